/*
 * Checks a decoded Spec section by section and fills in what the manifest may leave out, such as
 * the source id when there is just one source. Validate runs the sections in a fixed order and
 * joins their errors, while a section stops at its own first bad entry. Conditions, actions,
 * sources and targets are checked on a copy that replaces the entry only once it has passed.
 * Details mostly go to the log, and the returned error tells the kind of failure. Config::Update
 * calls this after each decoding, so it must accept a Spec it has already completed.
 */
#include "lib/format/format.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::pipeline::config {

// A failing section does not stop the later ones: with a bad condition and a bad target, the
// result holds both messages, each under its own prefix, on separate lines.
Status Config::Validate() {
  std::vector<Error> errs;
  // Each prefix must contain one %w, which takes the section's error.
  auto step = [&](const char* prefix, Status st) {
    if (!st) errs.push_back(errorf(prefix, st.error()));
  };
  step("korvatine version compatibility error:\n%w", ValidateManifestCompatibility());
  if (!Spec.Title.empty()) log::Warningf("title is deprecated, please use name instead");
  step("options validation error:\n%w", Spec.Options.Validate());
  step("conditions validation error:\n%w", validateConditions());
  step("actions validation error:\n%w", validateActions());
  step("autodiscovery validation error:\n%w", validateAutodiscovery());
  step("scms validation error:\n%w", validateSCMs());
  step("sources validation error:\n%w", validateSources());
  step("targets validation error:\n%w", validateTargets());
  if (errs.empty()) return {};
  Error all = errs[0];
  // Folds from the left, so three errors read first, second, third; wrapping with %w keeps them
  // recognisable to callers that test for a certain error.
  for (size_t i = 1; i < errs.size(); ++i) all = errorf("%w\n%w", all, errs[i]);
  return fail(all);
}

Status Config::ValidateManifestCompatibility() const {
  // Two different failures: an error means the versions could not be compared, false means that
  // the running version is too old for the manifest.
  auto ok = version::IsGreaterThan(version::Version, Spec.Version);
  if (!ok) return fail(format("pipeline %q - %q", Spec.Name, ok.error().message()));
  if (!*ok)
    return fail(format("pipeline %q requires Korvatine version greater than or equal to %q, skipping", Spec.Name,
                       Spec.Version));
  return {};
}

Status Config::validateConditions() {
  for (auto& [id, entry] : Spec.Conditions) {
    // Validate may change the entry, so it works on a copy. On failure this entry stays as it was,
    // while those before it have already been replaced.
    auto c = entry;
    if (auto st = c.Validate(); !st) {
      log::Errorf("bad parameters for condition %q", id);
      return fail(ErrBadConfig);
    }
    // Comes before the default below, which takes its id from Spec.Sources and so needs no such
    // check.
    if (!c.SourceID.empty() && !Spec.Sources.contains(c.SourceID)) {
      log::Errorf("the specified sourceid %q for condition %q does not exist", c.SourceID, id);
      return fail(ErrBadConfig);
    }
    // With no source the id stays empty, with one it becomes that source's key, and with two or
    // more the choice would be ambiguous, so it fails. `DisableSourceInput` skips all of this.
    if (!c.DisableSourceInput && c.SourceID.empty()) {
      if (Spec.Sources.size() > 1) {
        log::Errorf("The condition %q has an empty 'sourceid' attribute.", id);
        return fail(ErrBadConfig);
      }
      if (Spec.Sources.size() == 1) c.SourceID = Spec.Sources.begin()->first;
    }
    // Other parts refer to entries by key, so a key must be fixed text. It has its own error,
    // which callers can tell from a bad parameter.
    if (IsTemplatedString(id)) {
      log::Errorf("condition key %q contains forbidden go template instruction", id);
      return fail(ErrNotAllowedTemplatedKey);
    }
    entry = std::move(c);
  }
  return {};
}

Status Config::validateActions() {
  for (auto& [id, entry] : Spec.Actions) {
    auto a = entry;
    if (auto st = a.Validate(); !st) {
      log::Errorf("bad parameters for action %q", id);
      // Passes the action's own error up, where conditions, sources and targets return
      // ErrBadConfig instead.
      return st;
    }
    if (!a.ScmID.empty() && !Spec.SCMs.contains(a.ScmID)) {
      log::Errorf("The action %q specifies a scm id %q which does not exist", id, a.ScmID);
      return fail(ErrBadConfig);
    }
    entry = std::move(a);
  }
  return {};
}

Status Config::validateAutodiscovery() {
  const auto& ad = Spec.AutoDiscovery;
  // An empty scm id is allowed and means that there is nothing to look up.
  if (!ad.ScmId.empty() && !Spec.SCMs.contains(ad.ScmId)) {
    log::Errorf("The autodiscovery specifies a scm id %q which does not exist", ad.ScmId);
    return fail(ErrBadConfig);
  }
  if (auto st = ad.GroupBy.Validate(); !st) return fail(ErrBadConfig);
  return {};
}

Status Config::validateSCMs() {
  // Entries are only read here, so no copy is made and nothing is written back.
  for (const auto& [id, entry] : Spec.SCMs) {
    if (auto st = entry.Validate(); !st) {
      log::Errorf("bad parameter(s) for scm %q", id);
      return st;
    }
  }
  return {};
}

Status Config::validateSources() {
  for (auto& [id, entry] : Spec.Sources) {
    // Sources refer to no other section, so only their own parameters and their key are checked;
    // conditions and targets look up these keys.
    auto s = entry;
    if (auto st = s.Validate(); !st) {
      log::Errorf("bad parameters for source %q", id);
      return fail(ErrBadConfig);
    }
    if (IsTemplatedString(id)) {
      log::Errorf("sources key %q contains forbidden go template instruction", id);
      return fail(ErrNotAllowedTemplatedKey);
    }
    entry = std::move(s);
  }
  return {};
}

Status Config::validateTargets() {
  for (auto& [id, entry] : Spec.Targets) {
    auto t = entry;
    if (auto st = t.Validate(); !st) {
      log::Errorf("bad parameters for target %q", id);
      return fail(ErrBadConfig);
    }
    if (!t.SourceID.empty() && !Spec.Sources.contains(t.SourceID)) {
      log::Errorf("the specified sourceid %q for target %q does not exist", t.SourceID, id);
      return fail(ErrBadConfig);
    }
    // Looks at the copy after t.Validate(), so it judges the values as that call left them.
    if (t.DisableConditions && !t.DeprecatedConditionIDs.empty()) {
      log::Errorf(
          "target %q has 'disableconditions' set to true and 'conditionids' defined (%v), it's not possible to "
          "disable conditions and define conditions at the same time",
          id, t.DeprecatedConditionIDs);
      return fail(ErrBadConfig);
    }
    // Collects all unknown ids before failing: for [a, b, c] with only b defined, the log names a
    // and c together.
    std::vector<std::string> undefined;
    for (const auto& c : t.DeprecatedConditionIDs)
      if (!Spec.Conditions.contains(c)) undefined.push_back(c);
    if (!undefined.empty()) {
      log::Errorf("target %q has undefined conditionids: %v", id, undefined);
      return fail(ErrBadConfig);
    }
    // Same rule as for conditions: one source is taken by default, several need an explicit
    // `sourceid`.
    if (!t.DisableSourceInput && t.SourceID.empty()) {
      if (Spec.Sources.size() > 1) {
        log::Errorf("empty 'sourceid' for target %q", id);
        return fail(ErrBadConfig);
      }
      if (Spec.Sources.size() == 1) t.SourceID = Spec.Sources.begin()->first;
    }
    if (IsTemplatedString(id)) {
      log::Errorf("target key %q contains forbidden go template instruction", id);
      return fail(ErrNotAllowedTemplatedKey);
    }
    // Stores the filled-in source id along with whatever t.Validate() changed; without this the
    // defaults would be lost with the copy.
    entry = std::move(t);
  }
  return {};
}

}  // namespace korvatine::core::pipeline::config
