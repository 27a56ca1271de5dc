#pragma once
// The "gitlabsearch" SCM kind: the projects of a GitLab group and their
// branches that match a pattern. It has no handler: while manifests load,
// the engine replaces it by one "gitlab" SCM per project and branch found.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"
#include "pkg/plugins/scms/gitlab/gitlab.hpp"

namespace korvatine::plugins::scms::gitlabsearch {

/// The keys of an `scms` entry of kind "gitlabsearch".
struct Spec {
  std::string URL;
  std::string Username;
  /// A secret: never logged.
  std::string Token;
  std::string Group;
  std::string Search;
  std::optional<bool> IncludeSubgroups;
  std::optional<int> Limit;
  std::string Branch;
  std::optional<std::string> WorkingBranchPrefix;
  std::optional<std::string> WorkingBranchSeparator;
  /// The parent of the clones: each project gets <directory>/<owner>/<repository>.
  std::string Directory;
  std::optional<int> Depth;
  std::string Email;
  std::string User;
  sign::GPGSpec GPG;
  std::optional<bool> Force;
  std::optional<bool> Submodules;
  std::optional<bool> WorkingBranch;
  git::commit::Commit CommitMessage;

  /// "GitLab group is required for gitlabsearch SCM" without a group.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

inline constexpr int kDefaultLimit = 10;
inline constexpr const char* kDefaultBranch = "^main$";

class GitLabSearch {
 public:
  static Result<std::unique_ptr<GitLabSearch>> New(const Value& spec);
  /// One GitLab SCM spec per project and matching branch, at most `limit` (0 or less: no limit).
  Result<std::vector<gitlab::Spec>> ScmsGenerator(const http::Context& ctx);
  std::string Summary() const;

 private:
  GitLabSearch() = default;
  /// The project's branches matching `pattern`, at most `budget` (0 or less: all).
  Result<std::vector<std::string>> branches(const http::Context& ctx, const std::string& project,
                                            const regexp::Regexp& pattern, int budget);
  Spec spec_;
  int limit_ = kDefaultLimit;
  std::string branch_, group_, search_;
  bool includeSubgroups_ = true;
  std::optional<plugins::scms::gitlab::client::Client> client_;
};

}  // namespace korvatine::plugins::scms::gitlabsearch
