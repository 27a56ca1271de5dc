/*
 * Carries out the condition and source of a tag or branch resource over a listing function, with
 * each text and several outcomes taken from the kind's wording. The condition asks for the listing
 * without the age window and compares exact names; the source asks for it with the window and lets
 * the version filter choose. Windowed applies that window to dated entries, and its error for a
 * window that leaves nothing is what lets a source end as skipped instead of failed.
 */
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::forgerefs {

namespace log = core::log;
namespace result = core::result;

Status RefResource::Condition(const core::pipeline::resource::Context&, const std::string& source,
                              core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver&, bool& pass,
                              std::string& message) {
  // Cleared first, so every early return below leaves a failed condition and no stale message.
  pass = false;
  message.clear();
  if (scm) {
    // A kind that rejects SCM handlers stops here, before the listing is fetched; the others only
    // warn and go on.
    if (wording_.scmFails) return fail(wording_.scmText);
    log::Warningf("%s", wording_.scmText);
  }
  std::string wanted = wanted_(source);
  auto names = list_(false);
  if (!names) {
    if (wording_.conditionSearchError.empty()) return fail(names.error());
    // The wording is itself the format string, so it needs a "%w" to keep the listing error in the
    // chain.
    return fail(errorf(wording_.conditionSearchError, names.error()));
  }
  if (names->empty()) {
    if (wording_.conditionEmptyFails) return fail(wording_.conditionEmpty);
    message = wording_.conditionEmpty;
    return {};
  }
  if (std::find(names->begin(), names->end(), wanted) != names->end()) {
    pass = true;
    message = wording_.found(wanted);
    return {};
  }
  // A missing name is an ordinary negative result, not an error; the filter only serves the text
  // and takes no part in the match.
  message = wording_.notFound(wanted, filter_);
  return {};
}

Status RefResource::Source(const core::pipeline::resource::Context&, const core::pathresolver::Resolver&,
                           core::result::Source& out) {
  auto names = list_(true);
  if (!names) {
    // Skipping needs both the kind's own wording and this particular error; a kind without the
    // wording reports it as a failed listing.
    if (!wording_.ageSkipped.empty() && names.error().is(core::age::ErrNoVersionMatchingAge)) {
      log::Debugf("%s", names.error().message());
      out.Result = result::SKIPPED;
      out.Description = wording_.ageSkipped;
      return {};
    }
    return fail(wording_.sourceSearchError(names.error()));
  }
  if (names->empty()) {
    if (!wording_.emptyInfo.empty()) log::Infof("%s", wording_.emptyInfo);
    return fail(wording_.sourceEmpty);
  }
  auto found = filter_.Search(*names);
  if (!found) {
    if (found.error().is(core::versionfilter::ErrNoVersionFound)) return fail(wording_.sourceNotFound(filter_));
    return fail(wording_.filterError(found.error(), filter_));
  }
  // Stored before the check for an empty version text, so foundVersion() changes even when that
  // check then fails the source.
  foundVersion_ = *found;
  out.Information = found->GetVersion();
  if (out.Information.empty()) return fail(wording_.sourceNotFound(filter_));
  out.Result = result::SUCCESS;
  out.Description = wording_.success(out.Information, filter_);
  return {};
}

Status RefResource::Target(const core::pipeline::resource::Context&, const std::string&,
                           core::pipeline::scm::ScmHandler*, const core::pathresolver::Resolver&, bool,
                           core::result::Target&) {
  return fail(wording_.target);
}

// With a window, one undated entry, one outside and one inside give a single name; without a
// window all three are returned in listing order.
Result<std::vector<std::string>> Windowed(const std::vector<DatedName>& entries, const core::age::Spec& window,
                                          const std::string& noun, const std::string& plural,
                                          const std::string& project) {
  bool hasWindow = !window.Minimum.empty() || !window.Maximum.empty();
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (!hasWindow) {
      names.push_back(e.Name);
      continue;
    }
    // A zero date cannot be judged against the window, so the entry is left out rather than let
    // through.
    if (e.Date.IsZero()) {
      log::Debugf("ignoring " + noun + " %q, which carries no date, as the age filter cannot be applied to it", e.Name);
      continue;
    }
    if (!window.Matches(e.Date)) {
      log::Debugf("ignoring " + noun + " %q, dated %s, as outside of the age window", e.Name, e.Date.String());
      continue;
    }
    names.push_back(e.Name);
  }
  // An empty listing is not an age error: it returns an empty list, which Source then reports with
  // its own wording for that case.
  if (hasWindow && !entries.empty() && names.empty())
    return fail(errorf("%w for the GitLab " + plural + " of %s", core::age::ErrNoVersionMatchingAge, project));
  return names;
}

std::string TextOf(const Value& v, const char* key) {
  // The checks run left to right, so the member is only read once it is known to exist.
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

timefmt::Time TimeOf(const Value& v, const char* key) {
  std::string s = TextOf(v, key);
  if (s.empty()) return timefmt::Time();
  auto t = timefmt::Parse(timefmt::RFC3339, s);
  // Unparsable text becomes the zero time, just like an absent member, and Windowed treats both as
  // undated.
  return t ? *t : timefmt::Time();
}

}  // namespace korvatine::plugins::utils::forgerefs
