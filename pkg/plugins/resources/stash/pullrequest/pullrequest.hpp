#pragma once
// The "stash/pullrequest" action (older name "stash"): the Bitbucket Server
// pull request from the working branch of a stash SCM to its target branch,
// with the pipeline's report in Markdown as body. A pull request that already
// exists is only reported, never changed.
//
//   auto pr = Stash::New(specValue, stashScm);   // nothing fetched yet
//   (*pr)->CreateAction(ctx, report, false);      // report the open one, or open one

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/git/requestaction.hpp"
#include "pkg/plugins/scms/stash/client/client.hpp"
#include "pkg/plugins/scms/stash/stash.hpp"

namespace korvatine::plugins::resources::stash::pullrequest {

/// The keys under the `spec` of a "stash/pullrequest" action.
struct Spec : scms::git::RequestOptions {
  /// url, username, token, password, owner, repository.
  scms::stash::client::Spec ClientSpec;

  static const record::Fields<Spec>& fields();
};

/// A pull request as Bitbucket Server gives it.
struct PullRequest {
  std::string Title;
  std::string Description;
  std::string Link;
  std::string State;
  std::string FromBranch;
  std::string ToBranch;
  /// The repositories of both ends, as compared: project key and slug.
  std::string FromRepository;
  std::string ToRepository;

  static PullRequest FromJSON(const Value& v);
  /// What the action's report shows of it.
  scms::git::RequestShown Shown() const { return {Title, Link, Description}; }
};

inline constexpr int kPageSize = 30;
inline constexpr std::chrono::seconds kRequestTimeout{30};

/// The handler of one "stash/pullrequest" action.
class Stash : public scms::git::RequestAction<Spec, scms::stash::client::Client, scms::stash::Stash> {
 public:
  /// Decodes `spec`, fills what it leaves empty from `scm` (may be null),
  /// checks the address and makes the client; nothing is fetched.
  static Result<std::shared_ptr<Stash>> New(const Value& spec, std::shared_ptr<scms::stash::Stash> scm);

  Status CheckActionExist(const Context& ctx, core::reports::Action& report) override;
  /// Closes nothing.
  Status CleanAction(const Context& ctx, core::reports::Action& report) override;
  /// The reset flag is not used: an existing pull request is left as it is.
  Status CreateAction(const Context& ctx, core::reports::Action& report, bool resetDescription) override;

 private:
  std::string repoPath() const;
  /// The open pull request between the two branches within the repository, or none.
  Result<std::optional<PullRequest>> isPullRequestExist();
  Result<bool> isRemoteBranchesExist();
  /// Every entry of a paged listing below the repository.
  Result<Value> listAll(const std::string& path, const url::Values& query);
};

/// The action kind table row of "stash/pullrequest" (older name "stash").
core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::resources::stash::pullrequest
