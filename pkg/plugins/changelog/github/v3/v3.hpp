#pragma once
// Release notes from GitHub's REST API: the releases of a repository between
// two versions, newest first, as result Changelog records. Every release list
// fetched is kept for the rest of the process, so the same lookup is never
// sent twice; package resources of any kind call this for the release notes
// of a package's GitHub repository.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::plugins::changelog::github::v3 {

/// One release as the REST API lists it; any field may be absent.
struct Release {
  std::optional<std::string> TagName;
  std::optional<std::string> Body;
  /// RFC 3339, as sent.
  std::optional<std::string> PublishedAt;
  std::optional<std::string> HTMLURL;
};

/// The release lists of this process by catalogue identifier; filled by the
/// searches and never emptied. Safe for concurrent use.
class Catalog {
 public:
  static std::optional<std::vector<Release>> Find(const std::string& id);
  /// Replaces what was stored under `id`.
  static void Store(const std::string& id, std::vector<Release> releases);
};

/// A release-notes lookup; callers fill what they know.
struct Changelog {
  /// A GitHub Enterprise address; empty for the public service.
  std::string URL;
  std::string Owner;
  std::string Repository;
  /// Empty: a token from the environment, or none.
  std::string Token;
  /// Only the kind is read: "semver" asks for the semantic-version order.
  core::versionfilter::Filter VersionFilter;

  /// The notes of the releases from `to` down to `from`, both included;
  /// either may be empty. An unknown version is not an error.
  Result<core::result::Changelogs> Search(const std::string& from, const std::string& to) const;
};

/// The page number of the rel="next" address of a `Link` header value; 0 when there is none.
int NextPage(std::string_view link);
/// The REST root for `url` ending in "/": the public API for an empty address.
Result<std::string> apiRoot(const std::string& url);
/// The releases whose tags read as semantic versions, highest first (stable).
std::vector<Release> sortBySemver(const std::vector<Release>& releases);
/// The releases from `to` down to `from` of a newest-first list.
std::vector<Release> filterBetween(const std::vector<Release>& releases, const std::string& from,
                                   const std::string& to);
/// Go's default text of the release time; the zero time when absent or unreadable.
std::string publishedAtText(const std::optional<std::string>& rfc3339);

}  // namespace korvatine::plugins::changelog::github::v3
