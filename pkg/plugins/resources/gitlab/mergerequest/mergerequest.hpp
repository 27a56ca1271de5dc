#pragma once
// The "gitlab/mergerequest" action (older name "gitlab"): one GitLab merge
// request per action, from the working branch of a gitlab SCM to its target
// branch, whose body is the pipeline's report merged with the report an
// earlier run left in it; on request GitLab merges it once its pipeline
// succeeds.
//
//   auto mr = Gitlab::New(specValue, gitlabScm);   // nothing fetched yet
//   (*mr)->CreateAction(ctx, report, false);        // update or open, then auto-merge

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/git/requestaction.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"
#include "pkg/plugins/scms/gitlab/gitlab.hpp"

namespace korvatine::plugins::resources::gitlab::mergerequest {

/// The keys under the `spec` of a "gitlab/mergerequest" action.
struct Spec : scms::git::RequestOptions {
  /// url, username, token.
  scms::gitlab::client::Spec ClientSpec;
  std::string Owner;
  std::string Repository;
  /// GitLab user ids.
  std::vector<std::int64_t> Assignees;
  std::vector<std::int64_t> Reviewers;
  /// Unset: not sent.
  std::optional<bool> Squash;
  std::optional<bool> RemoveSourceBranch;
  std::vector<std::string> Labels;
  /// Sent with the automatic-merge request only.
  std::optional<std::string> MergeCommitMessage;
  std::optional<std::string> SquashCommitMessage;
  std::optional<bool> AllowCollaboration;
  bool AutoMerge = false;

  static const record::Fields<Spec>& fields();
};

/// A merge request as GitLab lists it.
struct MergeRequest {
  std::int64_t IID = 0;
  std::string Title;
  std::string Description;
  std::string WebURL;
  std::string State;
  std::string SourceBranch;
  std::string TargetBranch;
  std::int64_t SourceProjectID = 0;
  std::int64_t TargetProjectID = 0;

  static MergeRequest FromJSON(const Value& v);
  /// What the action's report shows of it.
  scms::git::RequestShown Shown() const { return {Title, WebURL, Description}; }
};

/// Limits of the requests.
inline constexpr std::chrono::seconds kRequestTimeout{60};
inline constexpr int kPerPage = 30;
/// Repetitions of the accept request after the first attempt.
inline constexpr int kAcceptRetries = 5;

/// The accept request's retry check for one answer (`status` 0 after a
/// transport failure `transportError`): (true, none) to repeat; (false,
/// the context's or the transport's error) to stop with it; (false, none)
/// to let the answer decide.
std::pair<bool, Error> acceptRetryCheck(const http::Context& ctx, int status, const Error& transportError);

/// The wait before the `n`-th repetition (from 1) of an answer of `status`
/// and `header` at `now`; `random` in [0, 1) picks within the ranges.
std::chrono::nanoseconds acceptRetryWait(int n, int status, const http::Header& header,
                                         std::chrono::system_clock::time_point now, double random);

/// Sleeps between accept attempts; tests replace it. Gives the context's error when it ends first.
inline std::function<Status(std::chrono::nanoseconds, const http::Context&)> acceptRetrySleep;

/// The handler of one "gitlab/mergerequest" action.
class Gitlab : public scms::git::RequestAction<Spec, scms::gitlab::client::Client, scms::gitlab::Gitlab> {
 public:
  /// Decodes `spec`, fills what it leaves empty from `scm` (may be null) and
  /// makes the client; nothing is fetched.
  static Result<std::shared_ptr<Gitlab>> New(const Value& spec, std::shared_ptr<scms::gitlab::Gitlab> scm);

  Status CheckActionExist(const Context& ctx, core::reports::Action& report) override;
  /// Closes nothing.
  Status CleanAction(const Context& ctx, core::reports::Action& report) override;
  /// The reset flag is not used: an existing body is always merged.
  Status CreateAction(const Context& ctx, core::reports::Action& report, bool resetDescription) override;

  const scms::gitlab::client::Client& apiClient() const { return *client_; }

 private:
  /// The open merge request of the two branches from the project itself, or none.
  Result<std::optional<MergeRequest>> findExistingMR();
  Result<bool> isRemoteBranchesExist();
  /// The create and update parameters both send.
  void putCommonParameters(Value& body) const;
  Status acceptMergeRequest(std::int64_t iid);
  std::string projectPath() const { return Owner + "/" + Repository; }
};

/// The action kind table row of "gitlab/mergerequest" (older name "gitlab").
core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::resources::gitlab::mergerequest
