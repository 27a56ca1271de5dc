// The three ordered searches: semantic versions, PEP 440 versions, dates.
#include <algorithm>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::core::versionfilter {

namespace log = core::log;

// Sorts the parsed entries from newest to oldest, so the first one that meets the constraint is
// the highest. FoundVersion is written only on success; after a failure it still holds its earlier
// value.
Status Semver::Search(const std::vector<std::string>& list) {
  if (list.empty()) return fail(ErrNoVersionsFound);
  versions.clear();
  for (const auto& entry : list) {
    auto v = Strict ? semver::Version::ParseStrict(entry) : semver::Version::Parse(entry);
    if (!v) {
      log::Debugf("Skipping %q because %s, skipping", entry, v.error().message());
      continue;
    }
    versions.push_back(std::move(*v));
  }
  if (versions.empty()) {
    log::Errorf("%s", ErrNoValidSemVerFound.message());
    return fail(ErrNoValidSemVerFound);
  }
  // Equal versions keep their order in the list, so of two spellings such as 1.2 and 1.2.0 the one
  // listed first wins.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const semver::Version& a, const semver::Version& b) { return a.GreaterThan(b); });

  const semver::Version* chosen = nullptr;
  // Without a constraint the highest version wins, even if it is a pre-release.
  if (Constraint.empty()) {
    chosen = &versions.front();
  } else {
    auto cs = semver::Constraints::Parse(Constraint);
    if (!cs) return fail(cs.error());
    for (const auto& v : versions) {
      if (cs->Check(v)) {
        chosen = &v;
        break;
      }
    }
    if (!chosen) return fail(ErrNoVersionFound);
  }
  FoundVersion = Version{chosen->String(), chosen->Original()};
  return {};
}

Status Pep440::Search(const std::vector<std::string>& list) {
  if (list.empty()) return fail(ErrNoVersionsFound);
  versions.clear();
  for (const auto& entry : list) {
    auto v = pep440::Version::Parse(entry);
    if (!v) {
      log::Debugf("Skipping %q because %s", entry, v.error().message());
      continue;
    }
    versions.push_back(std::move(*v));
  }
  if (versions.empty()) {
    log::Errorf("%s", ErrNoValidPep440VersionFound.message());
    return fail(ErrNoValidPep440VersionFound);
  }
  std::stable_sort(versions.begin(), versions.end(),
                   [](const pep440::Version& a, const pep440::Version& b) { return a > b; });

  const pep440::Version* chosen = nullptr;
  if (Spec.empty() || Spec == "*") {
    // Final releases first; pre-releases only when there is nothing else.
    for (const auto& v : versions) {
      if (!v.IsPrerelease()) {
        chosen = &v;
        break;
      }
    }
    if (!chosen) chosen = &versions.front();
  } else {
    auto specs = pep440::Specifiers::Parse(Spec);
    // Only the message is passed on, not the parser's error itself.
    if (!specs) return fail(Error(specs.error().message()));
    // Finals are tried before pre-releases: with ">=1.0" and the entries 1.5 and 2.0rc1, the
    // answer is 1.5. The second pass runs only when no final version fits.
    for (const auto& v : versions) {
      if (!v.IsPrerelease() && specs->Check(v)) {
        chosen = &v;
        break;
      }
    }
    if (!chosen) {
      for (const auto& v : versions) {
        if (specs->Check(v)) {
          chosen = &v;
          break;
        }
      }
    }
    if (!chosen) return fail(ErrNoVersionFound);
  }
  FoundVersion = Version{chosen->String(), chosen->Original()};
  return {};
}

Status Time::Search(const std::map<std::string, std::string>& candidates) {
  if (candidates.empty()) return fail(ErrNoVersionsFound);
  times.clear();
  std::vector<std::pair<timefmt::Time, const std::string*>> parsed;
  for (const auto& [text, entry] : candidates) {
    auto t = timefmt::Parse(Layout, text);
    if (!t) {
      log::Debugf("Skipping %q because %s, skipping", text, t.error().message());
      continue;
    }
    // The pointer refers to the map's own key, which stays valid because the map is not changed
    // during the search.
    parsed.emplace_back(*t, &text);
  }
  if (parsed.empty()) return fail(ErrNoValidDateFound);
  // Oldest first, so the latest date is at the back. For equal times the key that sorts last as
  // text ends up there.
  std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& p : parsed) times.push_back(p.first);

  const auto& [latest, latestText] = parsed.back();
  auto it = candidates.find(latest.Format(Layout));
  // A candidate written otherwise than the layout prints it (another
  // spelling of the zone, say) stands for itself.
  if (it == candidates.end()) it = candidates.find(*latestText);
  // An empty entry for the latest date ends the search with an error; older dates are not tried in
  // its place.
  if (it == candidates.end() || it->second.empty()) return fail(ErrNoVersionFound);
  FoundVersion = Version{it->second, it->second};
  return {};
}

}  // namespace korvatine::core::versionfilter
