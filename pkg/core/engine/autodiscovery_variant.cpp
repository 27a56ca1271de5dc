// What a crawler variant makes of a generated pipeline: its pipeline id,
// title suffix, rollout gate, labels, dependencies and action.

#include <set>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/engine/autodiscovery.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::engine {

namespace ad = pipeline::autodiscovery;

namespace {

// A grouping left empty counts the same as an explicit All, so callers needn't test for both.
bool groupsAll(const ad::GroupBy& g) { return g.value().empty() || g.value() == ad::GroupBy::All; }

// Keys the first map lacks or holds empty are taken from the second; nested maps likewise.
void fillEmpty(Value& into, const Value& from) {
  if (!into.is_object() || !from.is_object()) return;
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto mine = into.find(it.key());
    if (mine == into.end()) {
      into[it.key()] = it.value();
      continue;
    }
    Value& v = *mine;
    // A false boolean counts as empty, so a true from the other map replaces it, while the number
    // 0 counts as filled and stays.
    bool empty = v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
                 (v.is_object() && v.empty()) || (v.is_array() && v.empty()) || (v.is_boolean() && !v.get<bool>());
    // An empty object skips the recursion and is replaced whole by the branch below, which also
    // lets a value of another type take its place.
    if (v.is_object() && it.value().is_object() && !v.empty()) fillEmpty(v, it.value());
    else if (empty) v = it.value();
  }
}

}  // namespace

// IDs and gate keys are built from this form, as '/' already separates the parts of a gate key;
// titles and labels keep the kind unchanged.
std::string variantKindSegment(const std::string& kind) {
  std::string out = kind;
  for (char& c : out)
    if (c == '/') c = '-';
  return out;
}

std::string variantGroup(const Variant& v) { return v.Group.empty() ? "default" : v.Group; }

// A default variant keeps the parent's ID unchanged. Otherwise parent "p1", kind "a/b", no group
// and track "beta" give "p1_a-b_default_beta"; the group part is always present, the track part
// only when set.
std::string variantPipelineID(const std::string& parentID, const std::string& kind, const Variant& v) {
  if (v.IsDefault()) return parentID;
  std::vector<std::string> parts{parentID, variantKindSegment(kind), variantGroup(v)};
  if (!v.Track.empty()) parts.push_back(v.Track);
  return strings::Join(parts, "_");
}

// Unlike the ID, an unnamed group is left out here rather than shown as "default". Kind "a/b"
// grouped as All with track "beta" gives "(a/b, beta)".
std::string variantTitleSuffix(const std::string& kind, const Variant& v) {
  if (v.IsDefault()) return "";
  std::vector<std::string> parts;
  if (groupsAll(v.GroupBy)) parts.push_back(kind);
  if (!v.Group.empty()) parts.push_back(v.Group);
  if (!v.Track.empty()) parts.push_back(v.Track);
  return "(" + strings::Join(parts, ", ") + ")";
}

std::shared_ptr<pipeline::Gate> variantGate(const std::string& manifestID, const std::string& kind,
                                            const ad::GroupBy& groupBy, const std::string& name, const Variant& v) {
  // Without a track there is nothing to gate, so callers must expect a null pointer.
  if (v.Track.empty()) return nullptr;
  auto g = std::make_shared<pipeline::Gate>();
  g->Key = manifestID + "/" + variantKindSegment(kind) + "/" + variantGroup(v);
  // Manifests of one group share a key unless they are grouped individually; then the name is
  // added, as in "m1/a-b/default/name", and each name gets its own gate.
  if (groupBy.value() == ad::GroupBy::Individual) g->Key += "/" + name;
  g->Rank = v.Rank;
  g->Track = v.Track;
  g->NoWait = v.NoWait;
  return g;
}

// Takes the labels by value, so the caller's map stays as it was and the merged copy is returned.
std::map<std::string, std::string> withAutodiscoveryLabels(std::map<std::string, std::string> labels,
                                                           const std::string& parentID, const std::string& kind,
                                                           const std::string& name, const Variant& v) {
  const std::vector<std::pair<std::string, std::string>> wanted{
      {ad::kLabelAutodiscovery, kind}, {ad::kLabelParent, parentID}, {ad::kLabelGroup, v.Group},
      {ad::kLabelTrack, v.Track}};
  for (const auto& [key, value] : wanted) {
    // An empty group or track writes no label, and a label already there under that key survives.
    if (value.empty()) continue;
    // The warning must come before the assignment below, which overwrites the old value it
    // reports. A label that already holds the same value passes silently.
    if (auto it = labels.find(key); it != labels.end() && it->second != value)
      log::Warningf("Label %q set to %q in pipeline %q is replaced by %q, the value set by autodiscovery", key,
                    it->second, name, value);
    labels[key] = value;
  }
  return labels;
}

// Keeps the first occurrence of each entry and the order of the list; the set only remembers what
// was seen.
std::vector<std::string> uniqueManifestDependencies(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& d : list)
    if (seen.insert(d).second) out.push_back(d);
  return out;
}

// Parent entries come first: [a, b] merged with [b, c] gives [a, b, c].
std::vector<std::string> mergeManifestDependencies(const std::vector<std::string>& parent,
                                                   const std::vector<std::string>& generated) {
  std::vector<std::string> all = parent;
  all.insert(all.end(), generated.begin(), generated.end());
  return uniqueManifestDependencies(all);
}

// Starts from the parent's action and fills only its gaps from the generated one, so settings made
// in the parent win. The title suffix is added last, once the title is settled.
pipeline::action::Config generatedActionConfig(const std::string& kind, const std::function<std::string()>& defaultTitle,
                                               const std::string& name, const pipeline::action::Config& parent,
                                               const pipeline::action::Config& generated, const Variant& v) {
  pipeline::action::Config c = parent;
  // The default title comes ahead of the generated one when everything is grouped together, and
  // the callback runs only if the parent set no title.
  if (groupsAll(v.GroupBy) && c.Title.empty()) c.Title = defaultTitle();
  if (c.Title.empty()) c.Title = generated.Title;
  if (c.Kind.empty()) c.Kind = generated.Kind;
  if (c.ScmID.empty()) c.ScmID = generated.ScmID;
  if (c.DeprecatedScmID.empty()) c.DeprecatedScmID = generated.DeprecatedScmID;
  // Works as a logical or: either side can turn the URL off, and a false in the parent can't turn
  // it back on.
  if (!c.DisablePipelineURL) c.DisablePipelineURL = generated.DisablePipelineURL;
  if (c.Spec.isNull()) {
    c.Spec = generated.Spec;
  } else if (!generated.Spec.isNull()) {
    Value mine = pipeline::resource::SpecValue(c.Spec);
    Value theirs = pipeline::resource::SpecValue(generated.Spec);
    // Only two maps can be merged. On a mismatch the error is logged, the parent's spec stays as
    // it is and the function carries on.
    if (!mine.is_object() || !theirs.is_object()) {
      log::Errorf("merging autodiscovery action: %s",
                  format("cannot merge a %s spec with a %s one", mine.type_name(), theirs.type_name()));
    } else {
      fillEmpty(mine, theirs);
      c.Spec = record::Any(std::move(mine));
    }
  }
  std::string suffix = variantTitleSuffix(kind, v);
  if (!suffix.empty()) {
    // The suffix needs something to follow, so the pipeline name stands in when neither action nor
    // the default gave a title.
    if (c.Title.empty()) c.Title = name;
    c.Title = strings::TrimSpace(c.Title + " " + suffix);
  }
  return c;
}

Result<std::string> autodiscoveryManifestFingerprint(const std::string& parentID, const pipeline::config::Spec& spec) {
  return autodiscoveryManifestFingerprint(parentID, spec, nullptr);
}

// Hashes the JSON of a rewritten copy, in which resource configs are replaced by their report form
// and SCM specs by a short summary; the caller's spec is not modified. `built` may be null, and
// after a failure it still holds the entries added before it.
Result<std::string> autodiscoveryManifestFingerprint(const std::string& parentID, const pipeline::config::Spec& spec,
                                                     pipeline::BuiltReportConfigs* built) {
  auto wrap = [&](const Error& err) { return errorf("computing autodiscovery manifest fingerprint for %q: %w", spec.Name, err); };
  pipeline::config::Spec copy = spec;
  // Each copy is also kept in `built`, with what building it logged.
  auto report = [&](const char* what, const std::string& id, pipeline::resource::ResourceConfig& rc,
                    std::map<std::string, pipeline::BuiltReportConfigs::Built>* keep) -> Status {
    // Recording is done only when the caller wants the results kept, and it is stopped before the
    // error check so that a failed build ends it too.
    std::shared_ptr<log::Recording> logged;
    if (keep) logged = std::make_shared<log::Recording>();
    auto r = pipeline::resource::GetReportConfig(rc);
    if (logged) logged->Stop();
    if (!r) return fail(wrap(errorf("sanitizing %s %q: %w", what, id, r.error())));
    // Has to copy the result before the next line moves it into the spec being hashed.
    if (keep) keep->emplace(id, pipeline::BuiltReportConfigs::Built{*r, std::move(logged)});
    rc = std::move(*r);
    return {};
  };
  for (auto& [id, s] : copy.Sources)
    if (auto st = report("source", id, s.ResourceConfig, built ? &built->sources : nullptr); !st)
      return fail(st.error());
  for (auto& [id, c] : copy.Conditions)
    if (auto st = report("condition", id, c.ResourceConfig, built ? &built->conditions : nullptr); !st)
      return fail(st.error());
  for (auto& [id, t] : copy.Targets)
    if (auto st = report("target", id, t.ResourceConfig, built ? &built->targets : nullptr); !st)
      return fail(st.error());
  for (auto& [id, s] : copy.SCMs) {
    // Blanking the spec of a disabled SCM keeps changes to that spec out of the fingerprint.
    if (s.Disabled || s.Spec.isNull()) {
      s.Spec = record::Any();
      continue;
    }
    auto built = pipeline::scm::New(s, parentID);
    // The kind stands in for the summary when the handler can't be built, so a failure here does
    // not fail the fingerprint. This `built` is a local that hides the parameter of the same name.
    s.Spec = record::Any(Value(built && built->Handler ? built->Handler->Summary() : s.Kind));
  }
  auto json = record::toJSON(copy);
  if (!json) return fail(wrap(json.error()));
  return hash::Sha256Hex(*json);
}

}  // namespace korvatine::core::engine
