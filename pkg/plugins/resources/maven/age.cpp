// The maven resource's release-age search: a version's release date is the
// Last-Modified date of its POM file, and a bounded list of candidates is
// searched newest first for one inside the window.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/maven/maven.hpp"
#include "pkg/plugins/utils/mavenversion/mavenversion.hpp"

namespace korvatine::plugins::resources::maven {

namespace mavenversion = utils::mavenversion;

namespace {

// The latest version and this many older ones are checked per repository.
constexpr size_t kOlderCandidates = 19;
constexpr int kRankedCandidates = 20;

}  // namespace

Result<std::string> Maven::pomURL(const std::string& metadataURL, const std::string& version) const {
  auto u = url::Parse(metadataURL);
  if (!u) return fail(u.error());
  u->path = fs::Join({fs::Dir(u->path), version, format("%s-%s.pom", spec.ArtifactID, version)});
  u->rawPath.clear();
  return u->String();
}

Result<headResult> Maven::request(const std::string& method, const std::string& address) {
  auto resp = webClient->Do(http::NewRequest(method, address));
  if (!resp) return fail(errorf("requesting %s: %w", redact::URL(address), resp.error()));
  // Read to the end so that the connection can serve the next request.
  (void)resp->ReadBody();
  return headResult{resp->statusCode, resp->status, resp->header};
}

Result<std::optional<timefmt::Time>> Maven::releaseDate(const std::string& metadataURL, const std::string& version) {
  auto pom = pomURL(metadataURL, version);
  if (!pom) return fail(pom.error());
  const std::string masked = redact::URL(*pom);
  auto answer = request("HEAD", *pom);
  if (!answer) return fail(answer.error());
  if (answer->code == 401 || answer->code == 403 || answer->code == 405 || answer->code == 501) {
    answer = request("GET", *pom);
    if (!answer) return fail(answer.error());
  }
  if (answer->code >= 200 && answer->code <= 299) {
    if (auto when = http::ParseHTTPDate(answer->header.Get("Last-Modified")))
      return std::optional<timefmt::Time>(timefmt::Time::FromSystem(*when).UTC());
    log::Debugf("no release date for version %q, %s returned no valid Last-Modified header", version, masked);
    return std::optional<timefmt::Time>();
  }
  if (answer->code == 404 || answer->code == 410) {
    log::Debugf("no release date for version %q, %s returned %s", version, masked, answer->status);
    return std::optional<timefmt::Time>();
  }
  return fail(format("retrieving the release date of version %q: %s returned %s", version, masked, answer->status));
}

std::vector<std::string> olderVersions(const std::vector<std::string>& versions, const std::string& latest,
                                       size_t limit) {
  std::vector<std::string> older;
  for (const auto& v : versions) {
    auto c = mavenversion::Compare(v, latest);
    if (c && *c < 0) older.push_back(v);
  }
  const bool releasesFirst = !mavenversion::IsPrerelease(latest);
  std::stable_sort(older.begin(), older.end(), [&](const std::string& a, const std::string& b) {
    if (releasesFirst) {
      bool pa = mavenversion::IsPrerelease(a), pb = mavenversion::IsPrerelease(b);
      if (pa != pb) return !pa;
    }
    return mavenversion::Compare(a, b).value_or(0) > 0;
  });
  if (older.size() > limit) older.resize(limit);
  return older;
}

Result<std::vector<std::string>> Maven::ageCandidates(utils::mavenmetadata::Handler& handler) {
  auto versions = handler.GetVersions();
  if (!versions) return fail(versions.error());
  if (spec.VersionFilter.IsZero() || spec.VersionFilter.Kind == "latest") {
    auto latest = handler.GetLatestVersion();
    if (!latest) return fail(latest.error());
    std::vector<std::string> out{*latest};
    for (auto& v : olderVersions(*versions, *latest, kOlderCandidates)) out.push_back(std::move(v));
    return out;
  }
  auto [filter, st] = spec.VersionFilter.Init();
  if (!st) return fail(st.error());
  auto ranked = filter.Rank(*versions, kRankedCandidates);
  if (!ranked) return fail(ranked.error());
  std::vector<std::string> out;
  for (const auto& v : *ranked) out.push_back(v.GetVersion());
  return out;
}

Error Maven::errNoVersionMatchingAge() const {
  return errorf("%w for the Maven artifact %s/%s", core::age::ErrNoVersionMatchingAge, spec.GroupID, spec.ArtifactID);
}

Result<std::string> Maven::versionMatchingAge(utils::mavenmetadata::Handler& handler) {
  auto candidates = ageCandidates(handler);
  if (!candidates) return fail(candidates.error());
  bool anyDated = false;
  for (const auto& v : *candidates) {
    auto date = releaseDate(handler.GetMetadataURL(), v);
    if (!date) return fail(date.error());
    if (!*date) continue;
    anyDated = true;
    if (spec.Age.Matches(**date)) return v;
    log::Debugf("ignoring version %q released on %s, outside the age filter", v, (*date)->String());
  }
  if (anyDated) return fail(errNoVersionMatchingAge());
  return fail(errorf("%w: none of the %d versions checked of the Maven artifact %s/%s has one on the repository %s, "
                     "so the age filter can't be applied: remove it for this repository",
                     errNoReleaseDate, candidates->size(), spec.GroupID, spec.ArtifactID,
                     repositoryURL(handler.GetMetadataURL())));
}

}  // namespace korvatine::plugins::resources::maven
