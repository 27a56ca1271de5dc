#pragma once
// What the SCM kinds of forges (GitLab, Gitea, Bitbucket Server and Cloud,
// Azure DevOps) share: the keys after their connection keys, the resolution
// of defaults and the force check of `New`, and a handler over a local clone
// that leaves each kind only its clone address, summary and credentials.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::scms::git {

/// The defaults of branch and working-branch names, shared by every SCM kind.
inline constexpr const char* kDefaultBranch = "main";
inline constexpr const char* kDefaultWorkingBranchPrefix = "korvatine";
inline constexpr const char* kDefaultWorkingBranchSeparator = "_";

/// The keys of a forge SCM entry after its connection keys.
struct ForgeOptions {
  commit::Commit CommitMessage;
  /// The clone; below the run's temporary directory by default.
  std::string Directory;
  std::optional<int> Depth;
  std::optional<bool> SingleBranch;
  std::string Email;
  /// True when unset.
  std::optional<bool> Force;
  sign::GPGSpec GPG;
  /// The namespace (GitLab: with its subgroups, "grp/sub").
  std::string Owner;
  std::string Repository;
  std::string User;
  /// Source and target branch; "main" by default.
  std::string Branch;
  std::optional<std::string> WorkingBranchPrefix;
  std::optional<std::string> WorkingBranchSeparator;
  std::optional<bool> Submodules;
  /// True when unset.
  std::optional<bool> WorkingBranch;
};

/// The fields of ForgeOptions as fields of S (a record deriving from it), in
/// their order; `owner` and `repository` only when the kind has its own.
template <class S>
std::vector<record::Field<S>> forgeOptionFields(bool ownerAndRepository) {
  using record::field;
  using O = ForgeOptions;
  std::vector<record::Field<S>> f;
  f.push_back(field("CommitMessage", static_cast<commit::Commit S::*>(&O::CommitMessage))
                  .doc("commitmessage sets how commit messages are built")
                  .omitEmpty());
  f.push_back(field("Directory", static_cast<std::string S::*>(&O::Directory))
                  .doc("directory is the working copy, below the temporary directory by default")
                  .omitEmpty());
  f.push_back(field("Depth", static_cast<std::optional<int> S::*>(&O::Depth))
                  .doc("depth limits the history of clones and checkouts")
                  .omitEmpty());
  f.push_back(field("SingleBranch", static_cast<std::optional<bool> S::*>(&O::SingleBranch))
                  .doc("singlebranch clones only branch")
                  .omitEmpty());
  f.push_back(field("Email", static_cast<std::string S::*>(&O::Email)).doc("email is the commit author e-mail").omitEmpty());
  f.push_back(field("Force", static_cast<std::optional<bool> S::*>(&O::Force))
                  .doc("force resets the working branch at checkout and force-pushes it, true by default")
                  .omitEmpty());
  f.push_back(field("GPG", static_cast<sign::GPGSpec S::*>(&O::GPG)).doc("gpg is the OpenPGP key that signs commits").omitEmpty());
  if (ownerAndRepository) {
    f.push_back(field("Owner", static_cast<std::string S::*>(&O::Owner))
                    .doc("owner is the namespace owning the repository")
                    .required()
                    .omitEmpty());
    f.push_back(field("Repository", static_cast<std::string S::*>(&O::Repository))
                    .doc("repository is the repository name")
                    .required()
                    .omitEmpty());
  }
  f.push_back(field("User", static_cast<std::string S::*>(&O::User))
                  .doc("user is the commit author name, korvatine-bot by default")
                  .omitEmpty());
  f.push_back(field("Branch", static_cast<std::string S::*>(&O::Branch))
                  .doc("branch is the source and target branch, main by default")
                  .omitEmpty());
  f.push_back(field("WorkingBranchPrefix", static_cast<std::optional<std::string> S::*>(&O::WorkingBranchPrefix))
                  .doc("workingbranchprefix is the first part of the working branch name, korvatine by default")
                  .omitEmpty());
  f.push_back(field("WorkingBranchSeparator", static_cast<std::optional<std::string> S::*>(&O::WorkingBranchSeparator))
                  .doc("workingbranchseparator joins the parts of the working branch name, _ by default")
                  .omitEmpty());
  f.push_back(field("Submodules", static_cast<std::optional<bool> S::*>(&O::Submodules))
                  .doc("submodules clones the submodules too (the default)")
                  .omitEmpty());
  f.push_back(field("WorkingBranch", static_cast<std::optional<bool> S::*>(&O::WorkingBranch))
                  .doc("workingbranch commits on a working branch instead of on branch, true by default")
                  .omitEmpty());
  return f;
}

/// The fields of a forge SCM spec S: its connection keys (the member
/// `clientSpec`, embedded), then forgeOptionFields.
template <class S, class C>
std::vector<record::Field<S>> forgeSpecFields(C S::*clientSpec, bool ownerAndRepository) {
  std::vector<record::Field<S>> v;
  v.push_back(record::field("Spec", clientSpec).embed());
  for (auto& f : forgeOptionFields<S>(ownerAndRepository)) v.push_back(std::move(f));
  return v;
}

/// The field table of a forge SCM's settings S, made once (see forgeSpecFields).
template <class S, class C>
const record::Fields<S>& forgeFieldsOf(C S::*clientSpec, bool ownerAndRepository) {
  static const record::Fields<S> f(forgeSpecFields(clientSpec, ownerAndRepository));
  return f;
}

/// How one forge kind words and orders what the family shares.
struct ForgeKind {
  /// The directory part below the temporary directory ("gitlab").
  std::string word;
  /// The plug-in named by the force-check text ("GitLab").
  std::string pluginName;
  /// The error line of a failed clone, with the masked address for %q.
  std::string cloneFailure;
  /// The "main" default comes before the force check (else after it).
  bool branchDefaultBeforeForce = true;
  /// New and Clone make sure the clone directory exists.
  bool ensureDirectory = true;
};

/// The options of a handler once New resolved them.
struct ForgeSettings {
  bool force = true;
  bool workingBranch = true;
  std::string workingBranchPrefix;
  std::string workingBranchSeparator;
};

/// Refuses a name that would leave its place in the clone's path: one that
/// starts with "/" or has a "." or ".." segment. `names` are (key, value).
Status checkPathNames(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& names);

/// The shared steps of New: the path-name check, the default directory (the
/// temporary directory, the kind's word and `directoryParts`, whose last part
/// must then be set), the branch
/// default, the options, the force check, the bot's identity.
Result<ForgeSettings> prepareForge(const ForgeKind& kind, ForgeOptions& options,
                                   const std::vector<std::pair<std::string, std::string>>& directoryParts);

/// Creates `directory` (mode 0755, with its parents) when it does not exist;
/// a failure is only logged ("err - %s").
void ensureCloneDirectory(const std::string& directory);

/// The address without user information and scheme ("host/path"); nullopt
/// when it does not parse.
std::optional<std::string> hostAndPath(const std::string& address);

/// `base` without trailing "/", then "/" and each part: a base address
/// written with a trailing "/" never doubles a slash.
std::string joinAddress(std::string base, const std::vector<std::string>& parts);

/// Puts into `to` (forge options, or the settings of a GitHub SCM) what the
/// settings `from` of a search SCM give each SCM it makes: the commit and
/// clone options, the working-branch naming, and a clone directory of `below`
/// under `from.Directory` when that is set.
template <class From, class To>
void copySearchOptions(const From& from, To& to, const std::vector<std::string>& below) {
  to.CommitMessage = from.CommitMessage;
  if (!from.Directory.empty()) to.Directory = joinAddress(from.Directory, below);
  to.Depth = from.Depth;
  to.Email = from.Email;
  to.Force = from.Force;
  to.GPG = from.GPG;
  to.User = from.User;
  to.WorkingBranchPrefix = from.WorkingBranchPrefix;
  to.WorkingBranchSeparator = from.WorkingBranchSeparator;
  to.Submodules = from.Submodules;
  to.WorkingBranch = from.WorkingBranch;
}

/// The summary of an SCM on `address`: "host/path@<branch>"; "" when the
/// address does not parse.
std::string summaryOf(const std::string& address, const std::string& branch);

class ForgeHandler;

/// The branches, owner and repository a request action of a forge works on.
struct RequestEnds {
  std::string SourceBranch;
  std::string TargetBranch;
  std::string Owner;
  std::string Repository;
};

/// The working and target branch of `scm` with `scmOwner` and
/// `scmRepository` (all empty without `scm`), each replaced by the value
/// `own` sets.
RequestEnds resolveRequestEnds(ForgeHandler* scm, const std::string& scmOwner, const std::string& scmRepository,
                               const RequestEnds& own);

/// The handler of a forge kind over a local clone.
class ForgeHandler : public core::pipeline::scm::ScmHandler {
 public:
  Status Add(const std::vector<std::string>& paths) override;
  Status Checkout() override;
  Status Clean() override;
  Result<bool> CleanWorkingBranch() override;
  Result<std::string> Clone() override;
  Status Commit(const core::pipeline::resource::Context& ctx, const std::string& message) override;
  core::result::GitBranch GetBranches() override;
  Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) override;
  std::string GetDirectory() override { return forgeOptions().Directory; }
  Result<bool> IsRemoteBranchUpToDate() override;
  Result<bool> IsRemoteWorkingBranchExist() override;
  Status Push(bool& forced) override;
  Status PushBranch(const std::string& branch) override;
  Status PushTag(const std::string& tag) override;

  /// The user name and password of every remote git operation.
  virtual std::string GetUsername() const = 0;
  virtual std::string GetPassword() const = 0;

  /// The git handler this SCM owns.
  utils::gitgeneric::GitHandler& gitHandler() { return *nativeGitHandler_; }
  const ForgeSettings& settings() const { return settings_; }

 protected:
  /// Called by the kind's New once the options are resolved; makes sure of
  /// the directory when the kind does.
  void initForge(ForgeKind kind, ForgeSettings settings, std::string pipelineID);
  virtual ForgeOptions& forgeOptions() = 0;

  std::shared_ptr<utils::gitgeneric::GitHandler> nativeGitHandler_;

 private:
  ForgeKind kind_;
  ForgeSettings settings_;
  std::string pipelineID_;
};

/// A forge handler holding its spec S (deriving from ForgeOptions) and its API client C.
template <class S, class C>
class ForgeHandlerOf : public ForgeHandler {
 public:
  const S& spec() const { return Spec_; }
  const C& client() const { return *client_; }

 protected:
  ForgeOptions& forgeOptions() override { return Spec_; }

  /// The shared end of New: prepareForge, the client from `makeClient`, the
  /// handler H (deriving from this class), the directory made sure of.
  template <class H, class MakeClient>
  static Result<std::shared_ptr<H>> build(const ForgeKind& kind, S spec,
                                          const std::vector<std::pair<std::string, std::string>>& directoryParts,
                                          const MakeClient& makeClient, const std::string& pipelineID) {
    auto settings = prepareForge(kind, spec, directoryParts);
    if (!settings) return fail(settings.error());
    Result<C> c = makeClient(spec);
    if (!c) return fail(c.error());
    auto h = std::make_shared<H>();
    h->Spec_ = std::move(spec);
    h->client_ = std::move(*c);
    h->initForge(kind, *settings, pipelineID);
    return h;
  }
  /// The build above, with the owner and repository of the settings as the directory parts.
  template <class H, class MakeClient>
  static Result<std::shared_ptr<H>> build(const ForgeKind& kind, S spec, const MakeClient& makeClient,
                                          const std::string& pipelineID) {
    std::vector<std::pair<std::string, std::string>> parts{{"owner", spec.Owner}, {"repository", spec.Repository}};
    return build<H>(kind, std::move(spec), parts, makeClient, pipelineID);
  }

  S Spec_;
  std::optional<C> client_;
};

}  // namespace korvatine::plugins::scms::git
