#pragma once
// The local git layer: every operation on a clone on disk, done by the `git`
// program. Each operation opens exactly the directory it is given (no search
// of parent directories), talks only to the remote "origin", and runs git with
// an argument vector, stdin on /dev/null, no controlling terminal and an
// environment of our making: of the GIT_* variables only GIT_SSH_COMMAND,
// GIT_SSH, GIT_SSL_CAINFO and GIT_SSL_CAPATH pass, git never prompts and ssh
// runs in batch mode. Credentials reach git only through a credential helper
// in that one child's environment, scoped to the scheme, host and port of the
// remote; they are never in an argument, an address or a configuration file.
// Every text git prints is URL-masked before it is logged or returned.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/io/writer.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/pipeline/scm/gitremotes.hpp"

namespace korvatine::plugins::utils::gitgeneric {

/// The options of SquashCommit.
struct SquashCommitOptions {
  /// Collect the squashed commits and hand them to the message builder.
  bool IncludeCommitTitles = false;
  /// How the collected commits are listed after the message; empty lists nothing.
  std::string Format;
  /// The message of the squashed commit.
  std::string Message;
  /// Armored OpenPGP key that signs the squashed commit; empty: unsigned.
  std::string SigninKey;
  /// Passphrase of SigninKey.
  std::string SigninPassphrase;
};

/// A local branch: short name, tip commit and that commit's committer time.
struct DatedBranch {
  timefmt::Time When;
  std::string Name;
  std::string Hash;
};
/// A tag: short name, the commit it points to and that commit's committer time.
struct DatedTag {
  timefmt::Time When;
  std::string Name;
  std::string Hash;
};
/// A commit found by SearchCommit.
struct DatedCommit {
  timefmt::Time When;
  std::string Hash;
};

/// No commit of the branch passed the filter.
inline const Error ErrNoCommitFound("no commit found");
/// The walk met a parent missing from the clone (a shallow clone).
inline const Error ErrTruncatedHistory("truncated history");

/// The local git operations of SCM handlers, git resources and the manifest
/// loader. Branch and tag arguments are short names ("main"); a directory is
/// the top of a clone's working tree; user name and password are basic
/// credentials for http(s) remotes.
class GitHandler : public core::pipeline::scm::GitRemotes {
 public:
  /// Stages exactly the given paths (ignored ones too); absolute paths are made relative to `directory`.
  virtual Status Add(const std::vector<std::string>& files, const std::string& directory) = 0;
  /// Leaves `branch` checked out: taken from the remote, or created from
  /// `baseBranch`, pulled once per process; with `force`, reset onto the base
  /// branch when the base is no longer contained in it.
  virtual Status Checkout(const std::string& username, const std::string& password, const std::string& baseBranch,
                          const std::string& branch, const std::string& directory, bool force,
                          std::optional<int> depth) = 0;
  /// Makes `directory` a current clone of `url`: clones it, or refreshes the
  /// clone already there when its origin is the same repository.
  virtual Status Clone(const std::string& username, const std::string& password, const std::string& url,
                       const std::string& directory, std::optional<bool> submodules, std::optional<int> depth,
                       const std::string& branch, bool singleBranch) = 0;
  /// Commits the tracked changes and what Add staged as `name <email>`, signed
  /// when `signingKey` (armored) is set.
  virtual Status Commit(const std::string& name, const std::string& email, const std::string& message,
                        const std::string& directory, const std::string& signingKey,
                        const std::string& passphrase) = 0;
  /// Deletes the branch locally and, when the remote has it, on the remote.
  virtual Status DeleteBranch(const std::string& branch, const std::string& directory, const std::string& username,
                              const std::string& password) = 0;
  /// Every path the status of the working tree lists, sorted.
  virtual Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) = 0;
  /// The commit of HEAD, 40 hexadecimal digits.
  virtual Result<std::string> GetLatestCommitHash(const std::string& directory) = 0;
  /// Whether the last forced Checkout reset the working branch.
  virtual bool IsForceReset() = 0;
  /// Whether the working branch holds nothing that still has to be pushed.
  virtual Result<bool> IsLocalBranchSyncedWithRemote(const std::string& baseBranch, const std::string& workingBranch,
                                                     const std::string& username, const std::string& password,
                                                     const std::string& directory) = 0;
  virtual Result<bool> IsRemoteBranchExist(const std::string& branch, const std::string& username,
                                           const std::string& password, const std::string& directory) = 0;
  /// Whether both branches point at the same commit.
  virtual Result<bool> IsSimilarBranch(const std::string& branch, const std::string& otherBranch,
                                       const std::string& directory) = 0;
  /// Creates `branch` at HEAD's commit without checking it out.
  virtual Result<bool> NewBranch(const std::string& branch, const std::string& directory) = 0;
  /// Creates the annotated tag on HEAD; the tagger comes from git's configuration.
  virtual Result<bool> NewTag(const std::string& tag, const std::string& message, const std::string& directory) = 0;
  /// Brings the checked-out branch up to the remote by fast-forward.
  virtual Status Pull(const std::string& username, const std::string& password, const std::string& directory,
                      const std::string& branch, bool singleBranch, bool force, std::optional<int> depth) = 0;
  /// Pushes the checked-out branch; `forced` tells that it went by a force push.
  virtual Result<bool> Push(const std::string& username, const std::string& password, const std::string& directory,
                            bool force) = 0;
  virtual Status PushBranch(const std::string& branch, const std::string& username, const std::string& password,
                            const std::string& directory, bool force) = 0;
  virtual Status PushTag(const std::string& tag, const std::string& username, const std::string& password,
                         const std::string& directory, bool force) = 0;
  // RemoteURLs comes from core's GitRemotes.
  /// The local branches, oldest tip first.
  virtual Result<std::vector<DatedBranch>> BranchRefs(const std::string& directory) = 0;
  /// The names of BranchRefs, in its order.
  virtual Result<std::vector<std::string>> Branches(const std::string& directory) = 0;
  /// The tags on commits, oldest commit first.
  virtual Result<std::vector<DatedTag>> TagRefs(const std::string& directory) = 0;
  /// The names of TagRefs, in its order.
  virtual Result<std::vector<std::string>> Tags(const std::string& directory) = 0;
  /// The commit hashes of TagRefs, in its order (one per tag).
  virtual Result<std::vector<std::string>> TagHashes(const std::string& directory) = 0;
  /// The text cleaned for use as a branch name.
  virtual std::string SanitizeBranchName(const std::string& branch) = 0;
  /// Replaces the commits of `featureBranch` after `baseBranch` by one commit.
  virtual Status SquashCommit(const std::string& directory, const std::string& baseBranch,
                              const std::string& featureBranch, const SquashCommitOptions& options) = 0;
};

/// The git handler that drives the `git` program.
class GoGit : public GitHandler {
 public:
  /// Set by a forced Checkout: true when it reset the working branch.
  bool ForceReset = false;

  Status Add(const std::vector<std::string>& files, const std::string& directory) override;
  Status Checkout(const std::string& username, const std::string& password, const std::string& baseBranch,
                  const std::string& branch, const std::string& directory, bool force,
                  std::optional<int> depth) override;
  Status Clone(const std::string& username, const std::string& password, const std::string& url,
               const std::string& directory, std::optional<bool> submodules, std::optional<int> depth,
               const std::string& branch, bool singleBranch) override;
  Status Commit(const std::string& name, const std::string& email, const std::string& message,
                const std::string& directory, const std::string& signingKey, const std::string& passphrase) override;
  Status DeleteBranch(const std::string& branch, const std::string& directory, const std::string& username,
                      const std::string& password) override;
  Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) override;
  Result<std::string> GetLatestCommitHash(const std::string& directory) override;
  bool IsForceReset() override { return ForceReset; }
  Result<bool> IsLocalBranchSyncedWithRemote(const std::string& baseBranch, const std::string& workingBranch,
                                             const std::string& username, const std::string& password,
                                             const std::string& directory) override;
  Result<bool> IsRemoteBranchExist(const std::string& branch, const std::string& username,
                                   const std::string& password, const std::string& directory) override;
  Result<bool> IsSimilarBranch(const std::string& branch, const std::string& otherBranch,
                               const std::string& directory) override;
  Result<bool> NewBranch(const std::string& branch, const std::string& directory) override;
  Result<bool> NewTag(const std::string& tag, const std::string& message, const std::string& directory) override;
  Status Pull(const std::string& username, const std::string& password, const std::string& directory,
              const std::string& branch, bool singleBranch, bool force, std::optional<int> depth) override;
  Result<bool> Push(const std::string& username, const std::string& password, const std::string& directory,
                    bool force) override;
  Status PushBranch(const std::string& branch, const std::string& username, const std::string& password,
                    const std::string& directory, bool force) override;
  Status PushTag(const std::string& tag, const std::string& username, const std::string& password,
                 const std::string& directory, bool force) override;
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) override;
  std::string SanitizeBranchName(const std::string& branch) override;
  Result<std::vector<DatedBranch>> BranchRefs(const std::string& directory) override;
  Result<std::vector<std::string>> Branches(const std::string& directory) override;
  Result<std::vector<DatedTag>> TagRefs(const std::string& directory) override;
  Result<std::vector<std::string>> Tags(const std::string& directory) override;
  Result<std::vector<std::string>> TagHashes(const std::string& directory) override;
  /// The newest commit of `branch` (HEAD when empty), by committer time,
  /// whose committer time `filter` accepts; ErrNoCommitFound (and
  /// ErrTruncatedHistory in a shallow clone) when none does.
  Result<DatedCommit> SearchCommit(const std::string& directory, const std::string& branch,
                                   const std::function<bool(const timefmt::Time&)>& filter);
  Status SquashCommit(const std::string& directory, const std::string& baseBranch, const std::string& featureBranch,
                      const SquashCommitOptions& options) override;

  /// The commit of `branch` (the local branch, else origin's remote-tracking
  /// one; HEAD when empty), 40 hexadecimal digits.
  Result<std::string> GetCommitHash(const std::string& directory, const std::string& branch);
  /// Whether `revision` names a commit of the clone; unknown ones give false.
  Result<bool> IsCommitExist(const std::string& directory, const std::string& revision);

 private:
  Status checkout(const std::string& username, const std::string& password, const std::string& baseBranch,
                  const std::string& branch, const std::string& directory, bool force, std::optional<int> depth,
                  bool fetchAllowed);
};

/// The content of the file at `path` (relative to the root, "/"-separated)
/// as it stands at `revision` (branch, tag, full reference or hash).
Result<std::string> ReadFileFromRevision(const std::string& directory, const std::string& revision,
                                         const std::string& path);

/// One reference of a remote listing: full name and hash.
struct RemoteRef {
  std::string Name;
  std::string Hash;
};
/// `git ls-remote` of `url` for the references under `prefix` ("refs/heads/",
/// "refs/tags/"), peeled "^{}" lines included; basic credentials only when
/// both are set. Sorted by name in byte order.
Result<std::vector<RemoteRef>> LsRemote(const std::string& url, const std::string& username,
                                        const std::string& password, const std::string& prefix);

/// The branch-name cleaning of every SCM kind: drops ":=+$&#!@*" and blanks,
/// turns "\\{}[]" into "_", drops one leading "/", keeps at most 255 bytes.
std::string SanitizeBranchName(const std::string& branch);

/// Basic credentials for one remote: given to git by a credential helper for
/// the scheme, host and port of `url` alone, and only when it is http(s).
struct Credentials {
  std::string url;
  std::string username;
  std::string password;
  bool empty() const { return username.empty() && password.empty(); }
};

/// `address` without the user information of an http(s) address; that user
/// name and password fill `username` and `password` when both are empty, so
/// that they travel as credentials, never inside the address. Other
/// addresses keep their user name and lose any password.
std::string SplitURLCredentials(const std::string& address, std::string& username, std::string& password);

/// How one run of `git` is made.
struct RunOptions {
  /// Runs as `git -C directory ...` and never looks above it for a repository.
  std::string directory;
  /// Fed on stdin; without it stdin is /dev/null.
  std::optional<std::string> input;
  /// Sent through the credential helper when not empty.
  Credentials credentials;
  /// Receives stderr (masked) as it arrives, besides GitOutput::err.
  io::Writer* progress = nullptr;
  /// Further NAME=value variables for the child.
  std::vector<std::string> environment;
};

/// What one run of the `git` program gave; `err` is URL-masked.
struct GitOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

/// Runs `git` with `args` (no shell) in the controlled environment described
/// above, plus LC_ALL=C. Fails only when the program cannot be started.
Result<GitOutput> runGit(const std::vector<std::string>& args, const RunOptions& options = {});

/// The error of a failed run: git's "fatal:"/"error:" lines, else its whole
/// stderr, else the exit status.
Error gitError(const GitOutput& output);

}  // namespace korvatine::plugins::utils::gitgeneric
