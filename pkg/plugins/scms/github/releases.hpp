#pragma once
// The releases and tags of a GitHub repository as the GraphQL API lists them,
// oldest first, and the interface through which the release resource reads
// them from a GitHub SCM handler.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::plugins::scms::github {

/// Which kinds of releases a search keeps (the `typefilter` map).
struct ReleaseType {
  bool Draft = false;
  bool PreRelease = false;
  bool Release = false;
  /// Only the release GitHub marks as the latest; the other flags are then ignored.
  bool Latest = false;

  /// Turns `Release` on when none of Draft, PreRelease and Release is set.
  void Init();
  bool IsZero() const { return !Draft && !PreRelease && !Release && !Latest; }
  bool operator==(const ReleaseType&) const = default;

  static const record::Fields<ReleaseType>& fields();
};

struct TagCommit {
  /// The full hash of the commit the tag points to.
  std::string Oid;
};

/// One release as the GraphQL search returns it.
struct ReleaseNode {
  std::string Name;  ///< the release title
  std::string TagName;
  github::TagCommit TagCommit;
  bool IsDraft = false;
  bool IsLatest = false;
  bool IsPrerelease = false;
  timefmt::Time CreatedAt;
  /// The zero time for a release that was never published.
  timefmt::Time PublishedAt;

  /// PublishedAt, or CreatedAt for a release never published.
  timefmt::Time PublicationDate() const;
};

/// The release searches of a repository; `Github` implements it.
class GithubHandler {
 public:
  virtual ~GithubHandler() = default;
  /// The release note of one version as one text.
  virtual Result<std::string> Changelog(const core::versionfilter::Version& version) = 0;
  /// Every release the filter keeps, oldest (by creation) first.
  virtual Result<std::vector<ReleaseNode>> SearchReleases(const http::Context& ctx, const ReleaseType& releaseType,
                                                          int retry) = 0;
  /// SearchReleases reduced to the tags' commit hashes, the tag names or the titles.
  virtual Result<std::vector<std::string>> SearchReleasesByTagHash(const http::Context& ctx,
                                                                   const ReleaseType& releaseType) = 0;
  virtual Result<std::vector<std::string>> SearchReleasesByTagName(const http::Context& ctx,
                                                                   const ReleaseType& releaseType) = 0;
  virtual Result<std::vector<std::string>> SearchReleasesByTitle(const http::Context& ctx,
                                                                 const ReleaseType& releaseType) = 0;
  /// Every tag, oldest (by tag commit date) first.
  virtual Result<std::vector<std::string>> SearchTags(const http::Context& ctx, int retry) = 0;
};

}  // namespace korvatine::plugins::scms::github
