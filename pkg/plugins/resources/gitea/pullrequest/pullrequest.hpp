#pragma once
// The "gitea/pullrequest" action (older name "gitea"): one pull request on a
// Gitea server per action, from the working branch of a gitea SCM to its
// target branch, with the pipeline's report as body, assignees, reviewers and
// optionally the server's automatic merge once checks pass. The clean pass
// closes a pull request that no longer changes any file.
//
//   auto pr = Gitea::New(specValue, giteaScm);   // nothing fetched yet
//   (*pr)->CreateAction(ctx, report, false);      // update or open, reviewers, auto-merge

#include <chrono>
#include <cstdint>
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
#include "pkg/plugins/scms/git/requestaction.hpp"
#include "pkg/plugins/scms/gitea/client/client.hpp"
#include "pkg/plugins/scms/gitea/gitea.hpp"

namespace korvatine::plugins::resources::gitea::pullrequest {

struct MergeSpec {
  /// "auto", "manual" or empty, any case.
  std::string Strategy;
  static const record::Fields<MergeSpec>& fields();
};

/// The keys under the `spec` of a "gitea/pullrequest" action.
struct Spec : scms::git::RequestOptions {
  /// url, username, token.
  scms::gitea::client::Spec ClientSpec;
  std::string Owner;
  std::string Repository;
  /// Logins assigned when the pull request is opened.
  std::vector<std::string> Assignees;
  std::vector<std::string> Reviewers;
  MergeSpec Merge;
  /// "merge", "rebase", "rebase-merge", "squash", "fast-forward-only" or
  /// empty (the repository's default), any case.
  std::string MergeMethod;

  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// One end of a pull request.
struct Branch {
  std::string Label;
  std::string Sha;
  std::int64_t RepoID = 0;
};

/// A pull request as the Gitea API gives it.
struct PullRequest {
  std::int64_t Number = 0;
  std::string Title;
  std::string Body;
  std::string HTMLURL;
  std::string State;
  bool Draft = false;
  bool Merged = false;
  bool HasMergedAt = false;
  bool HasClosedAt = false;
  std::optional<Branch> Head;
  std::optional<Branch> Base;
  std::optional<std::int64_t> ChangedFiles;

  static PullRequest FromJSON(const Value& v);
  /// What the action's report shows of it.
  scms::git::RequestShown Shown() const { return {Title, HTMLURL, Body}; }
};

inline constexpr int kPageSize = 30;
inline constexpr int kEmptinessChecks = 3;
inline constexpr const char* kClosedNoChangedFile = "Pull request closed as no changed file detected";

/// The draft prefix ("WIP:" or "[WIP]", any case) as written at the start of
/// `title`, or "".
std::string draftTitlePrefix(const std::string& title);
/// The title to give `existing` when updating it with `title`: a draft keeps
/// its prefix.
std::string existingPullRequestTitle(const std::string& title, const PullRequest& existing);

/// The pause between emptiness checks; tests replace it.
inline std::function<Status(std::chrono::nanoseconds, const http::Context&)> emptinessCheckSleep;

/// The handler of one "gitea/pullrequest" action.
class Gitea : public scms::git::RequestAction<Spec, scms::gitea::client::Client, scms::gitea::Gitea> {
 public:
  /// Decodes and checks `spec`, fills what it leaves empty from `scm` (may be
  /// null) and the environment, makes the client; nothing is fetched.
  static Result<std::shared_ptr<Gitea>> New(const Value& spec, std::shared_ptr<scms::gitea::Gitea> scm);

  Status CheckActionExist(const Context& ctx, core::reports::Action& report) override;
  Status CleanAction(const Context& ctx, core::reports::Action& report) override;
  Status CreateAction(const Context& ctx, core::reports::Action& report, bool resetDescription) override;

 private:
  std::string repoPath() const;
  Result<std::optional<PullRequest>> findExistingPullRequest(const http::Context& ctx);
  Result<std::string> pullRequestBody(const std::string& existingBody, core::reports::Action& report,
                                      bool resetDescription) const;
  Status requestReviewers(const http::Context& ctx, const PullRequest& pr);
  Status enableAutoMerge(const http::Context& ctx, const PullRequest& pr);
  Result<bool> isPullRequestEmpty(const http::Context& ctx, PullRequest pr, int checks);
  Status closePullRequest(const http::Context& ctx, std::int64_t index);
  Result<bool> isRemoteBranchesExist(const http::Context& ctx);
};

/// The action kind table row of "gitea/pullrequest".
core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::resources::gitea::pullrequest
