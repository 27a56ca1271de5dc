#pragma once
// The "azuredevopssearch" SCM kind: the projects, repositories and branches
// of an Azure DevOps organization whose names match patterns. It has no
// handler: while manifests load, the engine replaces it by one "azuredevops"
// SCM per repository and branch found.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/plugins/scms/azuredevops/azuredevops.hpp"
#include "pkg/plugins/scms/azuredevops/client/client.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"

namespace korvatine::plugins::scms::azuredevopssearch {

/// The keys of an `scms` entry of kind "azuredevopssearch".
struct Spec {
  std::string Organization;
  std::string URL;
  std::string Project;
  std::string Repository;
  std::optional<int> Limit;
  std::string Branch;
  std::string Username;
  /// A secret: never logged.
  std::string Token;
  std::optional<std::string> WorkingBranchPrefix;
  std::optional<std::string> WorkingBranchSeparator;
  /// The parent of the clones: each repository gets <directory>/<project>/<repository>.
  std::string Directory;
  std::string Email;
  std::string User;
  std::optional<int> Depth;
  sign::GPGSpec GPG;
  std::optional<bool> Force;
  std::optional<bool> Submodules;
  std::optional<bool> WorkingBranch;
  git::commit::Commit CommitMessage;

  /// "azure DevOps organization is required for azuredevopssearch SCM" without one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// One page of projects and the token of the next ("" on the last).
struct ProjectPage {
  std::vector<std::string> Names;
  std::string ContinuationToken;
};
struct RepositoryRef {
  std::string ID, Name;
  bool Disabled = false;
};

/// The three listings the search needs; a test may pass its own.
class client {
 public:
  virtual ~client() = default;
  virtual Result<ProjectPage> GetProjects(const http::Context& ctx, int top, const std::string& continuationToken) = 0;
  virtual Result<std::vector<RepositoryRef>> GetRepositories(const http::Context& ctx, const std::string& project) = 0;
  /// Branch names as the service gives them ("refs/heads/main" or "main").
  virtual Result<std::vector<std::string>> GetBranches(const http::Context& ctx, const std::string& repositoryID,
                                                       const std::string& project) = 0;
};

inline constexpr int kDefaultLimit = 10;
inline constexpr const char* kDefaultBranch = "^main$";

class AzureDevOpsSearch {
 public:
  static Result<std::unique_ptr<AzureDevOpsSearch>> New(const Value& spec);
  /// One Azure DevOps SCM spec per repository and matching branch, at most `limit` (0 or less: no limit).
  Result<std::vector<azuredevops::Spec>> ScmsGenerator(const http::Context& ctx);
  std::string Summary() const;

  const Spec& spec() const { return spec_; }
  void setClient(std::shared_ptr<client> c) { client_ = std::move(c); }

 private:
  AzureDevOpsSearch() = default;
  Spec spec_;
  int limit_ = kDefaultLimit;
  std::string branch_, projectPattern_, repositoryPattern_;
  std::shared_ptr<client> client_;
};

}  // namespace korvatine::plugins::scms::azuredevopssearch
