#pragma once
// The "github/pullrequest" action: one GitHub pull request per action, from
// the pipeline's working branch to its target branch, whose body reports what
// the targets changed. Every request goes through the GraphQL client of the
// github SCM handler; nothing here runs git.
//
//   auto pr = std::make_shared<PullRequest>(githubHandler, spec);  // spec validated
//   pr->CreateAction(ctx, report, false);   // find or open, then update and merge
//   pr->CleanAction(ctx, report);           // merge late, or close when empty

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/scms/git/requestaction.hpp"
#include "pkg/plugins/scms/github/github.hpp"

namespace korvatine::plugins::scms::github {

/// How and when the pull request gets merged.
struct MergeSpec {
  /// "auto" (GitHub merges once checks pass), "client" (this program merges
  /// after `After`), "manual" or empty; any case.
  std::string Strategy;
  /// Go duration text for the client strategy; "24h" when empty.
  std::string After;
  static const record::Fields<MergeSpec>& fields();
};

/// The keys under the `spec` of a "github/pullrequest" action.
struct ActionSpec {
  /// Deprecated: true is merge strategy "auto", false "manual".
  std::optional<bool> AutoMerge;
  std::string Title;
  std::string Description;
  std::vector<std::string> Labels;
  /// Create the wanted labels the repository lacks; true when unset.
  std::optional<bool> ForceLabelCreation;
  bool Draft = false;
  bool MaintainerCannotModify = false;
  /// "squash", "merge", "rebase" in any case, or empty.
  std::string MergeMethod;
  bool UseTitleForAutoMerge = false;
  /// The pull request lives in the parent of the SCM's repository (a fork).
  bool Parent = false;
  /// User logins, or "organisation/team-slug".
  std::vector<std::string> Reviewers;
  std::vector<std::string> Assignees;
  MergeSpec Merge;

  /// Checks the merge method and strategy; turns the deprecated `automerge`
  /// into the strategy.
  Status Validate();

  static const record::Fields<ActionSpec>& fields();
};

inline const Error ErrBadMergeMethod("wrong merge method defined, accepting one of 'squash', 'merge', 'rebase', or ''");
inline const Error ErrAutomergeNotAllowOnRepository("automerge is not allowed on repository");

/// Valid when empty or one of the three methods in any case; else ErrBadMergeMethod.
std::pair<bool, Status> isMergeMethodValid(const std::string& method);

/// A pull request as GitHub gives it.
struct PullRequestApi {
  int ChangedFiles = 0;
  std::string BaseRefName;
  std::string Body;
  std::string CreatedAt;  ///< RFC 3339
  std::string HeadRefName;
  std::string HeadRefOid;
  std::string ID;  ///< empty: no pull request
  std::string State;
  std::string Title;
  std::string Url;
  int Number = 0;
  static const record::Fields<PullRequestApi>& fields();
  /// What the action's report shows of it.
  git::RequestShown Shown() const { return {Title, Url, Body}; }
};

struct repositoryLabelApi {
  std::string ID;
  std::string Name;
  std::string Description;
  static const record::Fields<repositoryLabelApi>& fields();
};

/// Whether the notice of an existing pull request was given for `id` in
/// this process; marks it given. Guarded by a lock.
bool AnnouncedExistingPullRequest(const std::string& id);

/// Labels created by the action get this colour and description.
inline constexpr const char* kLabelColor = "ededed";
inline constexpr const char* kLabelDescription = "Created by Korvatine";
inline constexpr const char* kDefaultMergeAfter = "24h";
inline constexpr const char* kClosedNoChangedFile = "Pull request closed as no changed file detected";

/// The handler of one "github/pullrequest" action.
class PullRequest : public core::pipeline::action::ActionHandler {
 public:
  /// `clock` times rate-limit pauses, the age of `merge.after` and the
  /// pauses between emptiness checks.
  PullRequest(std::shared_ptr<Github> scm, ActionSpec spec, http::Clock& clock = http::SystemClock())
      : gh_(std::move(scm)), spec_(std::move(spec)), clock_(&clock) {}

  Status CheckActionExist(const core::pipeline::resource::Context& ctx, core::reports::Action& report) override;
  Status CleanAction(const core::pipeline::resource::Context& ctx, core::reports::Action& report) override;
  Status CreateAction(const core::pipeline::resource::Context& ctx, core::reports::Action& report,
                      bool resetDescription) override;

  Status getRemotePullRequest(const http::Context& ctx, bool resetDescription, int attempt);
  Result<PullRequestApi> queryRemotePullRequest(const http::Context& ctx, int attempt);
  Status OpenPullRequest(const http::Context& ctx, int attempt);
  Status updatePullRequest(const http::Context& ctx, int attempt);
  Result<std::vector<repositoryLabelApi>> GetPullRequestLabelsInformation(const http::Context& ctx, int attempt);
  Status addPullrequestReviewers(const http::Context& ctx, const std::string& pullRequestID, int attempt);
  Status EnablePullRequestAutoMerge(const http::Context& ctx, int attempt);
  Result<bool> isAutoMergedEnabledOnRepository(const http::Context& ctx, int attempt);
  Status mergeAfterDuration();
  Status MergePullRequest(int attempt);
  Result<bool> isPullRequestEmpty(const http::Context& ctx, int checks);
  Status closePullRequest(const http::Context& ctx, int attempt);
  Status addComment(const http::Context& ctx, const std::string& text, int attempt);
  struct labelRepo {
    std::string ID, Owner, Name;
  };
  /// The repository the pull request and its labels live in.
  labelRepo labelRepository() const;

  const ActionSpec& spec() const { return spec_; }
  ActionSpec& spec() { return spec_; }
  const PullRequestApi& remotePullRequest() const { return remotePullRequest_; }
  void setRemotePullRequest(PullRequestApi pr) { remotePullRequest_ = std::move(pr); }
  const std::string& report() const { return Report; }
  void setReport(std::string report) { Report = std::move(report); }
  void setTitle(std::string title) { Title = std::move(title); }
  void setRepository(github::Repository repo) { repository_ = std::move(repo); }

 private:
  /// The rate-limit check before a mutation: false to go on, true to start
  /// the operation again; an error ends it.
  Result<bool> checkRateLimitFirst(const http::Context& ctx, int attempt, bool ignoreQueryFailure,
                                   std::string_view queryErrorFormat = "unable to query GitHub API rate limit: %w");
  /// After a read refused for rate limits: true to try again.
  bool retryRefusedRead(const http::Context& ctx, int attempt);
  Result<std::vector<repositoryLabelApi>> labelPages(const http::Context& ctx, const std::string& owner,
                                                     const std::string& name, std::optional<int> number,
                                                     int attempt);
  std::optional<std::string> mergeHeadline() const;
  std::string mergeMethod() const;

  std::shared_ptr<Github> gh_;
  std::string Report;
  std::string Title;
  ActionSpec spec_;
  PullRequestApi remotePullRequest_;
  github::Repository repository_;
  http::Clock* clock_;

  friend Result<repositoryLabelApi> createLabel(const http::Context&, PullRequest&, const std::string&,
                                                const std::string&, int);
  friend Result<std::vector<repositoryLabelApi>> getRepositoryLabels(const http::Context&, PullRequest&,
                                                                     const std::string&, const std::string&, int);
};

/// The new label.
Result<repositoryLabelApi> createLabel(const http::Context& ctx, PullRequest& pr, const std::string& repositoryID,
                                       const std::string& name, int attempt);
/// Every label of the repository, read 5 at a time from the last.
Result<std::vector<repositoryLabelApi>> getRepositoryLabels(const http::Context& ctx, PullRequest& pr,
                                                            const std::string& owner, const std::string& name,
                                                            int attempt);
/// The node ID of team `team` of organisation `org`; the client's error unchanged.
Result<std::string> getTeamID(const http::Context& ctx, client::Client& c, const std::string& org,
                              const std::string& team, int attempt, http::Clock& clock = http::SystemClock());

/// The action kind table row of "github/pullrequest" (older name "github").
core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::scms::github
