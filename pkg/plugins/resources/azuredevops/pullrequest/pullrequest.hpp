#pragma once
// The "azuredevops/pullrequest" action: one Azure DevOps pull request from
// the SCM's working branch to its branch, its description the Markdown
// report of the changed targets; abandoned in the cleanup pass once it no
// longer changes any file.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/azuredevops/azuredevops.hpp"
#include "pkg/plugins/scms/azuredevops/client/client.hpp"
#include "pkg/plugins/scms/git/requestaction.hpp"

namespace korvatine::plugins::resources::azuredevops::pullrequest {

/// The keys under the `spec` of an "azuredevops/pullrequest" action.
struct Spec : scms::git::RequestOptions {
  /// The connection keys; empty ones come from the SCM.
  scms::azuredevops::client::Spec ClientSpec;
  std::optional<bool> Draft;
  static const record::Fields<Spec>& fields();
};

/// A pull request, an iteration and a ref as the Git API gives them.
struct PullRequest {
  std::optional<int> PullRequestID;
  std::string Title, Description, SourceRefName, TargetRefName, Status;
  bool ForkSource = false;
};
struct Iteration {
  std::optional<int> ID;
  std::string SourceCommitID;
};
struct Ref {
  std::string Name, ObjectID;
};

/// The requests of the Git API this action uses; a test may pass its own.
class gitClient {
 public:
  virtual ~gitClient() = default;
  virtual Result<bool> GetPullRequestIterationChanges(const http::Context& ctx, const std::string& project,
                                                      const std::string& repositoryID, int number, int iteration) = 0;
  virtual Result<std::vector<Iteration>> GetPullRequestIterations(const http::Context& ctx, const std::string& project,
                                                                  const std::string& repositoryID, int number) = 0;
  virtual Result<std::vector<PullRequest>> GetPullRequests(const http::Context& ctx, const std::string& project,
                                                           const std::string& repositoryID, const std::string& source,
                                                           const std::string& target) = 0;
  virtual Result<std::vector<Ref>> GetRefs(const http::Context& ctx, const std::string& project,
                                           const std::string& repositoryID, const std::string& filterContains) = 0;
  virtual Result<PullRequest> UpdatePullRequest(const http::Context& ctx, const std::string& project,
                                                const std::string& repositoryID, int number, const Value& body) = 0;
};

/// The gitClient over a connection, plus the creation.
class restGitClient : public gitClient {
 public:
  explicit restGitClient(std::shared_ptr<scms::azuredevops::client::Connection> c) : c_(std::move(c)) {}
  Result<bool> GetPullRequestIterationChanges(const http::Context& ctx, const std::string& project,
                                              const std::string& repositoryID, int number, int iteration) override;
  Result<std::vector<Iteration>> GetPullRequestIterations(const http::Context& ctx, const std::string& project,
                                                          const std::string& repositoryID, int number) override;
  Result<std::vector<PullRequest>> GetPullRequests(const http::Context& ctx, const std::string& project,
                                                   const std::string& repositoryID, const std::string& source,
                                                   const std::string& target) override;
  Result<std::vector<Ref>> GetRefs(const http::Context& ctx, const std::string& project,
                                   const std::string& repositoryID, const std::string& filterContains) override;
  Result<PullRequest> UpdatePullRequest(const http::Context& ctx, const std::string& project,
                                        const std::string& repositoryID, int number, const Value& body) override;
  Result<PullRequest> CreatePullRequest(const http::Context& ctx, const std::string& project,
                                        const std::string& repositoryID, const Value& body);

 private:
  /// A JSON request whose answer is a pull request.
  Result<PullRequest> send(const http::Context& ctx, const std::string& method, const std::string& path,
                           const Value& body);
  std::shared_ptr<scms::azuredevops::client::Connection> c_;
};

/// The pause between head-match attempts; tests replace it.
extern std::function<void(std::chrono::nanoseconds)> cleanupHeadMatchSleep;

/// "refs/heads/" in front of a name that does not start with "refs/".
std::string refName(const std::string& branch);
/// The repository's id; "azure devops repository not found" without one.
Result<std::string> repositoryID(const scms::azuredevops::client::Repository& repository);

Status closePullRequest(const http::Context& ctx, gitClient& git, const std::string& project,
                        const std::string& repositoryID, int number);
Result<std::optional<Iteration>> getLatestPullRequestIteration(const http::Context& ctx, gitClient& git,
                                                               const std::string& project,
                                                               const std::string& repositoryID, int number);
Result<bool> isPullRequestEmpty(const http::Context& ctx, gitClient& git, const std::string& project,
                                const std::string& repositoryID, int number);
Result<std::optional<Ref>> getBranchRef(const http::Context& ctx, gitClient& git, const std::string& project,
                                        const std::string& repositoryID, const std::string& branch);
Result<bool> branchExists(const http::Context& ctx, gitClient& git, const std::string& project,
                          const std::string& repositoryID, const std::string& branch);

class AzureDevOps : public scms::git::RequestAction<Spec, scms::azuredevops::client::Client, scms::azuredevops::AzureDevOps> {
 public:
  static Result<std::shared_ptr<AzureDevOps>> New(const Value& spec,
                                                  std::shared_ptr<scms::azuredevops::AzureDevOps> scm);

  Status CheckActionExist(const Context& ctx, core::reports::Action& report) override;
  Status CleanAction(const Context& ctx, core::reports::Action& report) override;
  Status CreateAction(const Context& ctx, core::reports::Action& report, bool resetDescription) override;

  Result<std::optional<PullRequest>> findExistingPullRequest(const http::Context& ctx);
  Result<bool> isRemoteBranchesExist(const http::Context& ctx);
  Result<std::string> pullRequestBody(const std::string& current, core::reports::Action& report, bool reset);
  std::string pullRequestLink(const std::optional<PullRequest>& pr) const;
  Result<bool> doesPullRequestHeadMatchRemoteBranchHead(const http::Context& ctx, gitClient& git,
                                                        const std::string& repositoryID, int number);
  Result<bool> retryUntilPullRequestHeadMatchesRemoteBranchHead(const http::Context& ctx, gitClient& git,
                                                                const std::string& repositoryID, int number,
                                                                int attempts);

 private:
  /// The repository's id and a git client; a failed lookup of the
  /// repository is wrapped as `lookupError` ("%w").
  struct RepositoryGit {
    std::string id;
    restGitClient git;
  };
  Result<RepositoryGit> repositoryGit(const http::Context& ctx, const char* lookupError);
};

core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::resources::azuredevops::pullrequest
