#pragma once
// What the fake GitHub lists, paged as GitHub pages its connections:
//
//   repository { releases(...) }   releases newest first (CREATED_AT DESC);
//                                  `isLatest` on the newest published
//                                  release that is not a pre-release
//   repository { refs(...) }       with refPrefix "refs/tags/": the tags
//                                  added, newest first; with "refs/heads/":
//                                  the branches of the bare repository in
//                                  name order
//   search(type: REPOSITORY)       the bare repositories below root() in
//                                  name order; "org:"/"user:"/"repo:"
//                                  qualifiers and words of the name filter
//   GET /api/v3/repos/<o>/<r>/releases?per_page=N&page=M
//                                  releases newest first with GitHub's
//                                  `Link` header (next, last, first, prev)
//
// Cursors are opaque; `first`, `last`, `after` and `before` select as GitHub
// does. The largest page the fake hands out is settable, so paging shows with
// a few entries. The repository field of ServeRepositories is kept and
// extended; install this after it.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/testservers/github/github.hpp"

namespace korvatine::testservers::github {

struct FakeRelease {
  std::string tagName;
  std::string name;  ///< the title
  std::string body;
  bool draft = false;
  bool prerelease = false;
  /// RFC 3339; empty: one minute after the release added before it.
  std::string createdAt;
  /// RFC 3339; empty: the creation time, or never for drafts.
  std::string publishedAt;
  /// The tag's commit; empty: the tag in the bare repository, else a made-up hash.
  std::string tagCommit;
};

class Listings {
 public:
  explicit Listings(FakeGitHub& gh);
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  /// Adds a release newer than those added before.
  void AddRelease(const std::string& owner, const std::string& repo, FakeRelease release);
  /// Adds a tag whose commit is newer than those of the tags added before.
  void AddTag(const std::string& owner, const std::string& repo, const std::string& name);
  void SetArchived(const std::string& owner, const std::string& repo, bool archived);
  /// The largest page of any connection or REST listing (default 100).
  void SetPageSize(int size);

 private:
  struct Repo {
    std::vector<FakeRelease> releases;  // oldest first
    std::vector<std::string> tags;      // oldest first
  };
  struct Snapshot {
    Repo data;
    bool known;  // releases or tags were added
    int pageSize;
  };
  Snapshot snapshot(const std::string& owner, const std::string& repo);
  Result<Value> repository(const GraphQLField& f, const GraphQLRequest& r, const FieldHandler& inner);
  Result<Value> search(const GraphQLField& f);
  RESTResponse restReleases(const RESTRequest& r);
  std::vector<std::pair<std::string, std::string>> bareRepositories();
  Value releaseNode(const std::string& owner, const std::string& repo, const FakeRelease& r, bool latest);

  FakeGitHub& gh_;
  std::mutex mu_;
  std::map<std::string, Repo> repos_;  // by "owner/repo"
  std::set<std::string> archived_;
  int pageSize_ = 100;
};

}  // namespace korvatine::testservers::github
