#pragma once
// The "git" SCM kind: any repository the git program reaches by address
// (http(s) with basic credentials, ssh, or file://), worked on through the
// local git layer in a clone below the run's temporary directory.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::scms::git {

/// The keys of an `scms` entry of kind "git".
struct Spec {
  /// The repository address.
  std::string URL;
  /// User name for basic authentication (http(s) only).
  std::string Username;
  /// Password or token for basic authentication; a secret.
  std::string Password;
  /// The source and target branch; "main" by default.
  std::string Branch;
  /// First part of the working-branch name; "korvatine" when absent.
  std::optional<std::string> WorkingBranchPrefix;
  /// Text between the parts of the working-branch name; "_" when absent.
  std::optional<std::string> WorkingBranchSeparator;
  /// Commit author name; "korvatine-bot" by default.
  std::string User;
  /// Commit author e-mail; the bot's address by default.
  std::string Email;
  /// Depth of clones and fetches; absent: the full history.
  std::optional<int> Depth;
  /// Clone only Branch.
  std::optional<bool> SingleBranch;
  /// The working copy; derived from URL below the run's temporary directory when empty.
  std::string Directory;
  /// Lets a checkout reset the working branch onto the source branch and a push replace a diverged remote branch.
  bool Force = false;
  /// Commit-message settings, squash included.
  commit::Commit CommitMessage;
  /// The OpenPGP key that signs commits.
  sign::GPGSpec GPG;
  /// Clone submodules (the default) or not.
  std::optional<bool> Submodules;
  /// Commit on a working branch instead of on Branch.
  std::optional<bool> WorkingBranch;

  /// Copies the given fields of `other` over this spec (see the kind's rules).
  Status Merge(const Spec& other);
  /// Fields from PREFIX_BRANCH, _DIRECTORY, _EMAIL, _URL, _USERNAME, _USER when set and not empty.
  void MergeFromEnv(const std::string& prefix);

  static const record::Fields<Spec>& fields();
};

/// The handler of one "git" SCM entry.
class Git : public core::pipeline::scm::ScmHandler {
 public:
  /// Applies the defaults and the force rule; creates the default directory.
  static Result<std::shared_ptr<Git>> New(Spec spec, const std::string& pipelineID);

  Status Add(const std::vector<std::string>& paths) override;
  Status Checkout() override;
  Status Clean() override;
  Result<bool> CleanWorkingBranch() override;
  Result<std::string> Clone() override;
  Status Commit(const core::pipeline::resource::Context& ctx, const std::string& message) override;
  core::result::GitBranch GetBranches() override;
  Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) override;
  std::string GetDirectory() override { return spec_.Directory; }
  /// The address as given (credentials moved out of it); callers mask it before showing it.
  std::string GetURL() override { return spec_.URL; }
  Result<bool> IsRemoteBranchUpToDate() override;
  Result<bool> IsRemoteWorkingBranchExist() override;
  Status Push(bool& forced) override;
  Status PushBranch(const std::string& branch) override;
  Status PushTag(const std::string& tag) override;
  std::string Summary() override;

  /// The settings with the defaults applied.
  const Spec& spec() const { return spec_; }
  /// The git handler this SCM owns.
  utils::gitgeneric::GitHandler& gitHandler() { return *native_; }

 private:
  Spec spec_;
  std::shared_ptr<utils::gitgeneric::GitHandler> native_;
  bool workingBranch_ = false;
  std::string workingBranchPrefix_;
  std::string workingBranchSeparator_;
  std::string pipelineID_;
};

/// The directory name derived from an address: no user information, no
/// scheme, no shell-special characters, separators and dots as "_".
std::string sanitizeDirectoryName(const std::string& address);
/// The default directory of `address` below the run's temporary directory, created when missing.
Result<std::string> newDirectory(const std::string& address);

/// The SCM kind table row of "git".
core::pipeline::scm::Kind KindRow();

// Shared by the SCM kinds that work through a local clone.

/// The branches of a handler: `branch` for all three, the working branch named
/// from prefix, branch and pipeline identifier when one is in use.
core::result::GitBranch branchesOf(utils::gitgeneric::GitHandler& git, const std::string& branch, bool workingBranch,
                                   const std::string& prefix, const std::string& separator,
                                   const std::string& pipelineID);
/// Removes the clone's directory with everything in it.
Status removeClone(const std::string& directory);
/// A local commit of the generated message, then the squash when `commitMessage` asks for it.
Status commitLocally(utils::gitgeneric::GitHandler& git, const commit::Commit& commitMessage,
                     const std::string& generated, const std::string& user, const std::string& email,
                     const std::string& directory, const sign::GPGSpec& gpg, const core::result::GitBranch& branches);
/// Deletes the working branch locally and on the remote when it carries
/// nothing over the target; `password` is read only then.
Result<bool> cleanWorkingBranch(utils::gitgeneric::GitHandler& git, const core::result::GitBranch& branches,
                                const std::string& shownURL, const std::string& directory,
                                const std::string& username, const std::function<Result<std::string>()>& password);

/// The settings of a kind as AutoGuess sees them.
template <class S>
class GuessedSpecOf final : public core::pipeline::scm::GuessedSpec {
 public:
  GuessedSpecOf(S spec, std::string wrongType) : spec_(std::move(spec)), wrongType_(std::move(wrongType)) {}
  void MergeFromEnv(const std::string& prefix) override { spec_.MergeFromEnv(prefix); }
  Status Merge(const core::pipeline::scm::GuessedSpec& other) override {
    const auto* o = dynamic_cast<const GuessedSpecOf*>(&other);
    if (!o) return fail(wrongType_);
    return spec_.Merge(o->spec_);
  }
  record::Any ToAny() const override { return record::Any::of(spec_); }

 private:
  S spec_;
  std::string wrongType_;
};

/// The kind table row of a kind whose handler H is built by H::New(S,
/// pipeline identifier), without a guess.
template <class S, class H>
core::pipeline::scm::Kind buildRowOf() {
  core::pipeline::scm::Kind row;
  row.New = [](const Value& value,
               const std::string& pipelineID) -> Result<std::shared_ptr<core::pipeline::scm::ScmHandler>> {
    auto spec = record::decodeAs<S>(value);
    if (!spec) return fail(spec.error());
    auto h = H::New(std::move(*spec), pipelineID);
    if (!h) return fail(h.error());
    return std::shared_ptr<core::pipeline::scm::ScmHandler>(std::move(*h));
  };
  row.ZeroSpec = [] { return record::Any::of(S{}); };
  return row;
}

/// buildRowOf with the guess of AutoGuess.
template <class S, class H>
core::pipeline::scm::Kind kindRowOf(std::string wrongType) {
  core::pipeline::scm::Kind row = buildRowOf<S, H>();
  row.Guess = [wrongType](const Value& value) -> Result<std::unique_ptr<core::pipeline::scm::GuessedSpec>> {
    auto spec = record::decodeAs<S>(value);
    if (!spec) return fail(spec.error());
    return std::unique_ptr<core::pipeline::scm::GuessedSpec>(
        std::make_unique<GuessedSpecOf<S>>(std::move(*spec), wrongType));
  };
  return row;
}

}  // namespace korvatine::plugins::scms::git
