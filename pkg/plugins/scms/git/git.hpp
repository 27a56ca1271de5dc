#pragma once
// The "git" SCM kind: any repository the git program reaches by address
// (http(s) with basic credentials, ssh, or file://), worked on through the
// local git layer in a clone below the run's temporary directory.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/scms/git/sign/sign.hpp"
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

  /// The spec with the defaults applied.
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

}  // namespace korvatine::plugins::scms::git
