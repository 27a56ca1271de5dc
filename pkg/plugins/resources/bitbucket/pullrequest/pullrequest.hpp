#pragma once
// The "bitbucket/pullrequest" action (older name "bitbucket"): one Bitbucket
// Cloud pull request from the SCM's working branch to its branch, its
// description the Markdown report of the changed targets. It never closes one.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/bitbucket/bitbucket.hpp"
#include "pkg/plugins/scms/bitbucket/client/client.hpp"
#include "pkg/plugins/scms/git/requestaction.hpp"

namespace korvatine::plugins::resources::bitbucket::pullrequest {

/// The keys under the `spec` of a "bitbucket/pullrequest" action.
struct Spec : scms::git::RequestOptions {
  /// The connection keys; empty ones come from the SCM.
  scms::bitbucket::client::Spec ClientSpec;
  static const record::Fields<Spec>& fields();
};

/// What the search found.
struct pullRequestDetails {
  int Number = 0;
  std::string Title, Description, Link;
  /// What the action's report shows of it.
  scms::git::RequestShown Shown() const { return {Title, Link, Description}; }
};

/// The update request's body: Go's JSON layout of title, description, source
/// and destination branch, then "\n".
std::string requestInput(const std::string& title, const std::string& description, const std::string& source,
                         const std::string& destination);

class Bitbucket : public scms::git::RequestAction<Spec, scms::bitbucket::client::Client, scms::bitbucket::Bitbucket> {
 public:
  static Result<std::shared_ptr<Bitbucket>> New(const Value& spec, std::shared_ptr<scms::bitbucket::Bitbucket> scm);

  Status CheckActionExist(const Context& ctx, core::reports::Action& report) override;
  Status CleanAction(const Context& ctx, core::reports::Action& report) override;
  Status CreateAction(const Context& ctx, core::reports::Action& report, bool resetDescription) override;

  Result<bool> isRemoteBranchesExist();
  Result<std::optional<pullRequestDetails>> isPullRequestExist();
  Result<pullRequestDetails> createPullRequest(const std::string& title, const std::string& body);
  Result<pullRequestDetails> updatePullRequest(int number, const std::string& title, const std::string& body);

 private:
  std::string repositoryPath() const;
};

core::pipeline::action::Kind ActionKindRow();

}  // namespace korvatine::plugins::resources::bitbucket::pullrequest
