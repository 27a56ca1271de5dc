#pragma once
// The "githubsearch" SCM kind: a GitHub search query for repositories and a
// branch pattern that stand for every matching repository and branch. It has
// no handler: while manifests load, the engine replaces it by one "github"
// SCM per repository and branch found, each carrying the search's shared
// settings. Searches and branch listings are remembered for the process, so
// several entries with the same query and credentials ask GitHub once.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"
#include "pkg/plugins/scms/github/client/client.hpp"
#include "pkg/plugins/scms/github/github.hpp"

namespace korvatine::plugins::scms::githubsearch {

/// The keys of an `scms` entry of kind "githubsearch".
struct Spec {
  std::string Search;
  std::optional<int> Limit;
  std::string Branch;
  std::optional<int> Depth;
  std::optional<std::string> WorkingBranchPrefix;
  std::optional<std::string> WorkingBranchSeparator;
  /// The parent of the clones: each repository gets <directory>/<owner>/<repository>.
  std::string Directory;
  std::string Email;
  /// A secret: never logged.
  std::string Token;
  std::string URL;
  std::string Username;
  std::string User;
  sign::GPGSpec GPG;
  std::optional<bool> Force;
  git::commit::Commit CommitMessage;
  std::optional<bool> Submodules;
  std::optional<bool> WorkingBranch;
  std::optional<bool> CommitUsingAPI;
  std::optional<utils::github::app::Spec> App;

  /// "GitHub search query is required" without a query.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

inline constexpr int kDefaultLimit = 10;
inline constexpr const char* kDefaultBranch = "^main$";

class GitHubSearch {
 public:
  /// Decodes and checks the settings and builds the GraphQL client.
  static Result<std::unique_ptr<GitHubSearch>> New(const Value& spec);
  /// Builds the search over `client` (tests).
  static Result<std::unique_ptr<GitHubSearch>> New(const Value& spec, std::shared_ptr<github::client::Client> client);

  /// One GitHub SCM spec per repository and matching branch, at most `limit` (0 or less: no limit).
  Result<std::vector<github::Spec>> ScmsGenerator(const http::Context& ctx);
  std::string Summary() const;

  const Spec& spec() const { return spec_; }
  int limit() const { return limit_; }
  const std::string& branch() const { return branch_; }
  const std::string& search() const { return search_; }

 private:
  GitHubSearch() = default;
  /// The list cached under `key` for these credentials, fetched on a miss.
  Result<std::vector<std::string>> cachedQuery(const std::string& key,
                                               const std::function<Result<std::vector<std::string>>()>& fetch) const;

  Spec spec_;
  int limit_ = kDefaultLimit;
  std::string branch_;
  std::string search_;
  std::shared_ptr<github::client::Client> client_;
};

}  // namespace korvatine::plugins::scms::githubsearch
