#pragma once
// What an SCM is for the rest of the system: the manifest record of one
// `scms` entry, the contract every SCM kind implements, the kind table that
// turns an entry into its handler, and the guess of an SCM from a repository
// on disk.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/gitremotes.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::scm {

/// An `scms` entry that cannot be used as written.
inline const Error ErrWrongConfig("wrong scm configuration");
/// A write was asked of the read-only local checkout.
inline const Error ErrLocalCheckoutReadOnly("the local checkout is read only");
/// The local checkout cannot know what the remote holds.
inline const Error ErrLocalCheckoutRemoteUnknown("the local checkout can't tell the state of the remote working branch");

/// The commit author of every SCM kind when its spec names none.
inline constexpr const char* kBotUser = "korvatine-bot";
/// The bot's e-mail address, shared by every SCM kind (a reserved domain: it reaches no one).
inline constexpr const char* kBotEmail = "korvatine-bot@users.noreply.korvatine.invalid";

/// The public GitHub host: remotes there are guessed as `github` SCMs.
inline constexpr const char* kGitHubHost = "github.com";

/// The contract of every SCM kind, over a local clone of its repository.
class ScmHandler : public core::pathresolver::ScmDirectoryGetter {
 public:
  /// Stages the given files in the clone.
  virtual Status Add(const std::vector<std::string>& paths) = 0;
  /// Checks out the working branch, creating it from the source branch or resetting it.
  virtual Status Checkout() = 0;
  /// Removes the clone's directory.
  virtual Status Clean() = 0;
  /// Deletes the remote working branch when it no longer differs from the target branch.
  virtual Result<bool> CleanWorkingBranch() = 0;
  /// Clones the repository into its directory and gives the directory.
  virtual Result<std::string> Clone() = 0;
  /// Commits the staged files; the handler builds the final message from `message`.
  virtual Status Commit(const resource::Context& ctx, const std::string& message) = 0;
  /// The source branch read from, the working branch committed to, the target branch.
  virtual result::GitBranch GetBranches() = 0;
  /// The changed paths in the working tree of `directory`.
  virtual Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) = 0;
  /// The clone's directory.
  std::string GetDirectory() override = 0;
  /// The repository address.
  virtual std::string GetURL() = 0;
  /// Whether the remote working branch already holds the local commits.
  virtual Result<bool> IsRemoteBranchUpToDate() = 0;
  /// Whether the working branch exists on the remote.
  virtual Result<bool> IsRemoteWorkingBranchExist() = 0;
  /// Pushes the working branch. `forced` tells whether the push had to reset
  /// the remote branch; it is set also when the push fails.
  virtual Status Push(bool& forced) = 0;
  virtual Status PushBranch(const std::string& branch) = 0;
  virtual Status PushTag(const std::string& tag) = 0;
  /// A short text naming the repository and branch, for log headers.
  virtual std::string Summary() = 0;
};

/// Implemented by the Bitbucket Server handler, whose HTTP addresses carry a
/// "scm" path segment that its SSH addresses lack.
class BitbucketServerHandler {
 public:
  virtual ~BitbucketServerHandler() = default;
};

/// The `Spec` record of a kind that AutoGuess can guess ("git", "github").
class GuessedSpec {
 public:
  virtual ~GuessedSpec() = default;
  /// Replaces fields from the variables named prefix + "_" + field name.
  virtual void MergeFromEnv(const std::string& prefix) = 0;
  /// Copies every non-empty field of `other`, settings of the same kind.
  virtual Status Merge(const GuessedSpec& other) = 0;
  /// The record, to keep as an entry's spec.
  virtual record::Any ToAny() const = 0;
};

/// One row of the SCM kind table.
struct Kind {
  /// Builds the handler from the entry's `spec` settings and the pipeline identifier;
  /// empty for the search kinds, which the engine expands before pipelines exist.
  std::function<Result<std::shared_ptr<ScmHandler>>(const Value& spec, const std::string& pipelineID)> New;
  /// A fresh zero `Spec` record of the kind, for schemas.
  std::function<record::Any()> ZeroSpec;
  /// For the kinds AutoGuess may guess: the settings decoded into the kind's record.
  std::function<Result<std::unique_ptr<GuessedSpec>>(const Value& spec)> Guess;
};

/// The SCM kind table: kind to row, in kind order.
std::map<std::string, Kind> Kinds();
/// Adds a row until the returned function is called (test kinds, fakes).
std::function<void()> RegisterKind(const std::string& kind, Kind row);
/// Every SCM kind name (search kinds included) to a fresh zero `Spec` record,
/// or to no record while the kind is not built.
std::map<std::string, record::Any> GetScmMapping();

/// One `scms` entry.
struct Config {
  /// The SCM kind; required unless disabled.
  std::string Kind;
  /// The kind's own settings.
  record::Any Spec;
  /// Declared but not used: no handler.
  bool Disabled = false;

  /// The problems of the entry behind ErrWrongConfig; a kind in capitals only warns.
  Status Validate() const;
  /// One alternative per SCM kind, `spec` the kind's own settings.
  Value JSONSchema() const;
  /// Fills the entry from the repository holding `repositoryDir`: a `github`
  /// SCM for a GitHub origin, else a `git` one; then the KORVATINE_SCM_<ID>_*
  /// variables; then the settings the entry already has.
  Status AutoGuess(const std::string& scmID, const std::string& repositoryDir, const std::string& checkoutDir,
                   GitRemotes& git);

  static const record::Fields<Config>& fields() {
    using record::field;
    static const record::Fields<Config> f{
        field("Kind", &Config::Kind).doc("the SCM kind").omitEmptyYAML(),
        field("Spec", &Config::Spec).doc("the settings of the SCM kind").omitEmptyYAML(),
        field("Disabled", &Config::Disabled).doc("declares the SCM without using it"),
    };
    return f;
  }
};

/// An SCM of a pipeline.
struct Scm {
  scm::Config Config;
  /// Absent for disabled SCMs and search kinds.
  std::shared_ptr<ScmHandler> Handler;
  /// The owning pipeline; the handler names its working branch after it.
  std::string PipelineID;

  /// Sets Handler from the kind table.
  Status GenerateSCM();
};

/// An Scm for `config` with its handler built.
Result<Scm> New(const Config& config, const std::string& pipelineID);

/// The `spec` settings as a generic value: a record is written with its manifest keys.
Value SpecValue(const record::Any& spec);

}  // namespace korvatine::core::pipeline::scm
