// Clone, fetch, checkout and pull, and the helpers every operation shares.

#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {

namespace log = core::log;
using redact::URL;

namespace {

// A process-wide set of "directory NUL branch" keys that only grows.
class KeySet {
 public:
  /// True when the key was not there and is now.
  bool add(const std::string& key) {
    // The lock covers lookup and insertion as one step, so when two threads add the same key at
    // once exactly one of them gets true.
    std::lock_guard lock(mu_);
    return keys_.insert(key).second;
  }
  bool has(const std::string& key) {
    std::lock_guard lock(mu_);
    return keys_.count(key) > 0;
  }

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
};

// Directory and branch pairs that checkout has already pulled, fetched or created. A key in this
// set makes later checkouts of that branch in this process skip the pull. The local static is
// built on first use, which C++ makes thread-safe.
KeySet& pulledBranches() {
  static KeySet s;
  return s;
}
// Pairs whose base branch needs no further fetch in this process. Clone adds the branch it has
// just brought up to date, and fetchBaseBranch adds each pair it is asked for.
KeySet& fetchedBaseBranches() {
  static KeySet s;
  return s;
}

// A NUL can occur neither in a path nor in a branch name, so directory "a" with branch "bc" and
// directory "ab" with branch "c" get different keys. The directory is taken as spelled: "x" and
// "x/" count as two.
std::string cacheKey(const std::string& directory, const std::string& branch) {
  std::string key = directory;
  key += '\0';
  key += branch;
  return key;
}

bool exists(const std::string& path) { return fs::Exists(path); }

// The casts matter because isspace is undefined for negative char values, which bytes above 127
// can be. A text of nothing but white space gives "".
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Git object names are 40 hex digits with SHA-1 and 64 with SHA-256. headReference uses this to
// recognise a detached HEAD.
bool isHexHash(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The origin address of a plain .git/config, so that the common case costs
// no process.
std::optional<std::string> plainOriginURL(const std::string& directory) {
  // In a linked worktree or a submodule .git is a file, not a directory. The config is then
  // elsewhere, and nullopt sends originURL to git for the answer.
  if (!fs::IsDir(directory + "/.git")) return std::nullopt;
  auto text = fs::ReadFile(directory + "/.git/config");
  if (!text) return std::nullopt;
  return detail::originURLFromConfig(*text);
}

// The branch part of a reference under refs/heads/, or "".
std::string shortBranch(const std::string& reference) {
  // "refs/heads/feature/x" gives "feature/x". The plain "HEAD" that headReference returns for a
  // detached HEAD gives "", which callers read as "not on a branch".
  constexpr std::string_view heads = "refs/heads/";
  return reference.starts_with(heads) ? reference.substr(heads.size()) : "";
}

// How a pull ended when git itself did not fail. NonFastForward means the local branch has commits
// the remote one lacks; it is left as it was and the callers carry on. NoMatchingRefspec means the
// remote has no such branch: a warning in pullCheckedOutBranch, an error in Pull.
enum class Outcome { Success, UpToDate, NonFastForward, NoMatchingRefspec };

// fetchBranch: the remote branch straight into `localReference`, forced.
Result<bool> fetchBranch(const std::string& directory, const Credentials& credentials, const std::string& branch,
                         const std::string& localReference, std::optional<int> depth) {
  // True means fetched, false means the remote has no such branch, and anything else is an error.
  // The plus sign in the refspecs lets the remote win even over local commits, so call this only
  // where localReference may be overwritten.
  auto depthArgs = detail::depthArguments(depth);
  if (!depthArgs) return fail(depthArgs.error());
  // Git refuses to fetch into the checked-out branch without --update-head-ok. With it the
  // reference moves but the index and files do not, so a caller that may hit the checked-out
  // branch has to reset or check out afterwards.
  std::vector<std::string> args{"fetch", "--update-head-ok"};
  args.insert(args.end(), depthArgs->begin(), depthArgs->end());
  // The remote-tracking copy records what this clone last saw of the remote
  // branch: the lease of a later forced push.
  args.insert(args.end(), {"origin", "+refs/heads/" + branch + ":" + localReference,
                           "+refs/heads/" + branch + ":refs/remotes/origin/" + branch});
  auto r = detail::git(directory, args, credentials);
  if (!r) return fail(errorf("fetching branch %q: %w", branch, r.error()));
  if (r->exitCode == 0) return true;
  // Absence is kept apart from failure because callers differ: checkout goes on to create the
  // branch from its base, while updateSingleBranchClone gives up.
  if (detail::isMissingRemoteRef(*r)) return false;
  return fail(errorf("fetching branch %q: %w", branch, gitError(*r)));
}

// The pull of one branch into the checked-out one: fetch the remote branch,
// then move HEAD's branch only by fast-forward. Never `git pull`: no merge,
// no rebase, no hooks, no user setting changes what happens.
Result<Outcome> pullBranch(const std::string& directory, const Credentials& credentials, const std::string& branch,
                           const std::vector<std::string>& depthArgs, std::string& progress) {
  // The fetch writes only the remote-tracking reference. The local branch stays where it is until
  // the ancestor test below has shown that moving it loses no commit.
  std::string tracking = "refs/remotes/origin/" + branch;
  std::vector<std::string> args{"fetch"};
  args.insert(args.end(), depthArgs.begin(), depthArgs.end());
  args.insert(args.end(), {"origin", "+refs/heads/" + branch + ":" + tracking});
  auto fetched = detail::git(directory, args, credentials);
  if (!fetched) return fail(fetched.error());
  // Git reports progress on its error stream. It is collected before the status is looked at, so
  // that the caller can log it for a failed fetch too.
  progress += fetched->err;
  if (fetched->exitCode != 0) {
    if (detail::isMissingRemoteRef(*fetched)) return Outcome::NoMatchingRefspec;
    return fail(gitError(*fetched));
  }
  // One call resolves both names and prints one hash per line in argument order. gitText trims
  // only the ends, so the newline between them survives: "aaa\nbbb" splits into ours "aaa" and
  // theirs "bbb".
  auto hashes = detail::gitText(directory, {"rev-parse", "HEAD", tracking});
  if (!hashes) return fail(hashes.error());
  size_t nl = hashes->find('\n');
  if (nl == std::string::npos) return fail(format("resolving %q: unexpected answer from git", tracking));
  std::string ours = hashes->substr(0, nl), theirs = trim(hashes->substr(nl + 1));
  if (ours == theirs) return Outcome::UpToDate;
  // Status 0 says that ours is contained in theirs, 1 that it is not, and other values are real
  // errors. A local branch that is merely ahead of the remote also gives 1, so unpushed commits
  // stay in place.
  auto ancestor = detail::git(directory, {"merge-base", "--is-ancestor", ours, theirs});
  if (!ancestor) return fail(ancestor.error());
  if (ancestor->exitCode == 1) return Outcome::NonFastForward;
  if (ancestor->exitCode != 0) return fail(gitError(*ancestor));
  // --keep moves the branch and the files it changes, keeping other local
  // edits, and refuses rather than overwrite a local edit.
  auto reset = detail::git(directory, {"reset", "-q", "--keep", theirs});
  if (!reset) return fail(reset.error());
  if (reset->exitCode != 0) return fail(gitError(*reset));
  return Outcome::Success;
}

// The pull of Checkout, the refresh of Clone and Pull: the checked-out
// branch is pulled from its own namesake on the remote, never from the
// remote's default branch.
Result<Outcome> pullCheckedOutBranch(const std::string& directory, const Credentials& credentials,
                                     const std::string& branch, const std::vector<std::string>& depthArgs,
                                     std::string& progress) {
  auto outcome = pullBranch(directory, credentials, branch, depthArgs, progress);
  if (!outcome) return outcome;
  // A branch that was created locally and never pushed has no namesake on the remote. That is an
  // ordinary state for Clone and checkout, so it counts as up to date.
  if (*outcome == Outcome::NoMatchingRefspec) {
    log::Warningf("a reference to fetch for branch %q doesn't exist on the remote, nothing to pull: %s", branch,
                  format("couldn't find remote ref %q", "refs/heads/" + branch));
    return Outcome::UpToDate;
  }
  return outcome;
}

Result<bool> isSingleBranchClone(const std::string& directory) {
  auto r = detail::git(directory, {"config", "--get-all", "remote.origin.fetch"});
  if (!r) return fail(errorf("getting repository configuration: %w", r.error()));
  if (r->exitCode == 1) return false;
  if (r->exitCode != 0) return fail(errorf("getting repository configuration: %w", gitError(*r)));
  std::string refspecs = trim(r->out);
  if (refspecs.empty()) return false;
  return refspecs.find('*') == std::string::npos;
}

Status fetchBaseBranch(const std::string& directory, const Credentials& credentials, const std::string& baseBranch,
                       std::optional<int> depth) {
  // The key goes in before the work, so each pair is tried at most once per process, whether or
  // not the fetch succeeds.
  if (!fetchedBaseBranches().add(cacheKey(directory, baseBranch))) return {};
  auto single = isSingleBranchClone(directory);
  if (!single) return fail(single.error());
  // Only a single-branch clone is fetched for; with a wildcard refspec the local base branch is
  // used as it is.
  if (!*single) return {};
  auto found = fetchBranch(directory, credentials, baseBranch, "refs/heads/" + baseBranch, depth);
  // Neither a failed fetch nor a missing branch stops the caller. If there is no local base branch
  // to fall back on, the checkout or the comparison that follows reports it.
  if (!found) {
    log::Warningf("failed fetching base branch %q from the remote, using the local one: %s", baseBranch,
                  found.error().message());
  } else if (!*found) {
    log::Warningf("base branch %q not found on the remote, using the local one", baseBranch);
  }
  return {};
}

Status updateSingleBranchClone(const std::string& directory, const Credentials& credentials,
                               const std::string& branch, std::optional<int> depth) {
  // The local branch is overwritten with the remote one, including any local commits. Unlike in
  // fetchBaseBranch, a missing branch is an error here, since it is the one that was asked for.
  auto found = fetchBranch(directory, credentials, branch, "refs/heads/" + branch, depth);
  if (!found) return fail(found.error());
  if (!*found) return fail(format("branch %q not found on the remote", branch));
  auto head = detail::headReference(directory);
  if (!head) return fail(errorf("getting HEAD: %w", head.error()));
  // When another branch is checked out, moving the reference was all there was to do and the
  // working tree is not concerned.
  if (*head != "refs/heads/" + branch) return {};
  // The fetch moved the checked-out branch beneath its working tree. The hard reset brings index
  // and files up to it and discards local edits to tracked files.
  auto reset = detail::git(directory, {"reset", "-q", "--hard", "refs/heads/" + branch});
  if (!reset) return fail(reset.error());
  if (reset->exitCode != 0) return fail(gitError(*reset));
  return {};
}

Result<bool> localBranchExists(const std::string& directory, const std::string& branch) {
  // The full refs/heads/ prefix keeps a tag or a remote-tracking branch of the same name from
  // counting. With -q and --verify a missing reference ends in a silent status 1, which is an
  // answer and not a failure.
  auto r = detail::git(directory, {"rev-parse", "-q", "--verify", "refs/heads/" + branch + "^{commit}"});
  if (!r) return fail(r.error());
  if (r->exitCode == 0) return true;
  if (r->exitCode == 1) return false;
  return fail(gitError(*r));
}

Status checkoutBranch(const std::string& directory, const std::string& branch, bool create) {
  // With -f, local changes to tracked files are thrown away instead of blocking the switch.
  std::vector<std::string> args{"checkout", "-q", "-f"};
  // A new branch starts at the current HEAD, so the base must be checked out first. --no-track
  // keeps git from recording an upstream for it. For an existing branch, the closing "--" makes
  // git read the name as a revision and not as a file.
  if (create) args.insert(args.end(), {"--no-track", "-b", branch});
  else args.insert(args.end(), {branch, "--"});
  auto r = detail::git(directory, args);
  if (!r) return fail(format("checking out branch %q - %s", branch, r.error().message()));
  if (r->exitCode != 0) return fail(format("checking out branch %q - %s", branch, gitError(*r).message()));
  return {};
}

// True when the branch contains the whole base. With base A and branch A-B it is true; with base
// A-C and branch A-B, or branch A alone, it is false, because C is missing from the branch.
Result<bool> isBranchCommonAncestor(const std::string& branchRef, const std::string& baseRef,
                                    const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st) return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto branchHash = detail::gitText(directory, {"rev-parse", "--verify", "-q", branchRef + "^{commit}"});
  if (!branchHash) return fail(format("getting new branch reference %q: %s", branchRef, branchHash.error().message()));
  auto baseHash = detail::gitText(directory, {"rev-parse", "--verify", "-q", baseRef + "^{commit}"});
  if (!baseHash) return fail(format("getting based branch reference %q: %s", baseRef, baseHash.error().message()));
  // Equal hashes settle the question without starting another process.
  if (*branchHash == *baseHash) return true;
  auto r = detail::git(directory, {"merge-base", "--is-ancestor", *baseHash, *branchHash});
  if (!r) return fail(r.error());
  if (r->exitCode == 0) return true;
  if (r->exitCode == 1) return false;
  return fail(gitError(*r));
}

// True means that the branch was reset, false that it already contains the base and was left
// alone. branchRef must be the checked-out branch, because the reset below acts on HEAD and uses
// branchRef only in messages.
Result<bool> resetNewBranchToBaseBranch(const std::string& branchRef, const std::string& baseRef,
                                        const std::string& directory) {
  auto contained = isBranchCommonAncestor(branchRef, baseRef, directory);
  if (!contained)
    return fail(format("checking if %q has common ancestor with %q - %s", branchRef, baseRef, contained.error().message()));
  if (*contained) return false;
  log::Warningf("branch %q diverged from %q, resetting it to %q", branchRef, baseRef, baseRef);
  if (auto st = detail::openRepository(directory); !st) {
    std::string message = format("opening %q git directory: %s", directory, st.error().message());
    log::Errorf("%s", message);
    return fail(message);
  }
  auto baseHash = detail::gitText(directory, {"rev-parse", "--verify", "-q", baseRef + "^{commit}"});
  if (!baseHash) return fail(format("reference %q - %s", baseRef, baseHash.error().message()));
  // After this the branch points at the base commit. Commits that were only on the branch are no
  // longer part of it, and local edits to tracked files are gone.
  auto reset = detail::git(directory, {"reset", "-q", "--hard", *baseHash});
  if (!reset) return fail(format("resetting branch %q to %q - %s", branchRef, baseRef, reset.error().message()));
  if (reset->exitCode != 0)
    return fail(format("resetting branch %q to %q - %s", branchRef, baseRef, gitError(*reset).message()));
  return true;
}

}  // namespace

namespace detail {

// Reads only the simple form of a git config. nullopt means "ask git", not "there is no origin",
// so giving up on anything unusual costs a process but never yields a wrong address.
std::optional<std::string> originURLFromConfig(std::string_view text) {
  bool inOrigin = false;
  std::optional<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string t = trim(text.substr(start, end - start));
    start = end + 1;
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // An included file may set the address as well, and only git can resolve that. The prefix
      // test also catches "[includeIf".
      if (lower(t).starts_with("[include")) return std::nullopt;
      inOrigin = t == "[remote \"origin\"]";
      continue;
    }
    // The loop does not stop once an address is found: section headers are still looked at,
    // because a later include makes the result void.
    if (!inOrigin || found) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (lower(trim(std::string_view(t).substr(0, eq))) != "url") continue;
    std::string value = trim(std::string_view(t).substr(eq + 1));
    // Quotes, escapes and trailing comments need git's own parser, so a value with one of these
    // characters is left to it.
    if (value.find_first_of("\"\\;#") != std::string::npos) return std::nullopt;
    found = value;
  }
  return found;
}

// Accepts .git as a directory or as a file, and does not look in parent directories. An empty
// directory is refused first, since the test would otherwise look for "/.git" at the root of the
// file system.
Status openRepository(const std::string& directory) {
  if (!directory.empty() && exists(directory + "/.git")) return {};
  return fail(format("opening %q git directory: %s", directory, "repository does not exist"));
}

// There are two levels of failure. An error in the Result comes from runGit itself, while a
// non-zero exit status arrives in a successful Result. Callers have to check both, and several
// read status 1 as a plain "no".
Result<GitOutput> git(const std::string& directory, const std::vector<std::string>& args,
                      const Credentials& credentials, io::Writer* progress) {
  RunOptions options;
  options.directory = directory;
  options.credentials = credentials;
  options.progress = progress;
  return runGit(args, options);
}

// For commands where any non-zero status is a failure. Only the ends are trimmed, so output of
// several lines keeps its inner newlines.
Result<std::string> gitText(const std::string& directory, const std::vector<std::string>& args) {
  auto r = git(directory, args);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  return trim(r->out);
}

// Gives the full reference, such as "refs/heads/main", or the word "HEAD" when it is detached. A
// name does not prove that the branch has a commit yet: in an empty repository HEAD already names
// one.
Result<std::string> headReference(const std::string& directory) {
  if (fs::IsDir(directory + "/.git")) {
    // Reading the file saves a process in the common case. Content of another form, or a .git that
    // is not a directory, falls through to git.
    if (auto text = fs::ReadFile(directory + "/.git/HEAD")) {
      std::string t = trim(*text);
      if (t.starts_with("ref: ")) return trim(std::string_view(t).substr(5));
      if (isHexHash(t)) return std::string("HEAD");
    }
  }
  auto r = git(directory, {"symbolic-ref", "-q", "HEAD"});
  if (!r) return fail(r.error());
  if (r->exitCode == 0) return trim(r->out);
  if (r->exitCode == 1) return std::string("HEAD");
  return fail(gitError(*r));
}

// An empty string means that no origin is configured, which is not an error. Clone relies on this
// for its message about a directory that holds something else.
Result<std::string> originURL(const std::string& directory) {
  if (auto plain = plainOriginURL(directory)) return *plain;
  auto r = git(directory, {"config", "--get", "remote.origin.url"});
  if (!r) return fail(r.error());
  if (r->exitCode == 1) return std::string();
  if (r->exitCode != 0) return fail(gitError(*r));
  return trim(r->out);
}

Result<Credentials> originCredentials(const std::string& directory, const std::string& username,
                                      const std::string& password) {
  // Without a user name and password there is nothing to bind to an address, so origin is not even
  // looked up.
  if (username.empty() && password.empty()) return Credentials{};
  auto origin = originURL(directory);
  if (!origin) return fail(origin.error());
  return Credentials{*origin, username, password};
}

// Unset and 0 both ask for the full history and give no arguments, 5 gives "--depth" and "5", and
// a negative value fails before git is run. Clone also uses the empty list as the sign that the
// clone is not shallow.
Result<std::vector<std::string>> depthArguments(std::optional<int> depth) {
  if (!depth || *depth == 0) return std::vector<std::string>{};
  if (*depth < 0) return fail(format("invalid depth value: %d, depth should be a positive integer", *depth));
  return std::vector<std::string>{"--depth", std::to_string(*depth)};
}

// The buffer is emptied because Clone reuses it for several steps; otherwise each step would log
// the output of the earlier ones again.
void logProgress(std::string& buffer) {
  if (!buffer.empty()) log::Debugln(buffer);
  buffer.clear();
}

// The test depends on git's English wording, so git has to run with untranslated messages for it
// to work.
bool isMissingRemoteRef(const GitOutput& output) {
  return output.exitCode != 0 && output.err.find("couldn't find remote ref") != std::string::npos;
}

}  // namespace detail

// Returns the address without its credentials and may fill in username and password, which are
// both input and output. An address that does not parse, or that has no user part, comes back
// unchanged.
std::string SplitURLCredentials(const std::string& address, std::string& username, std::string& password) {
  auto u = url::Parse(address);
  if (!u || !u->user) return address;
  if (u->scheme != "http" && u->scheme != "https") {
    // Other transports take no basic credentials: a user name stays (ssh
    // logs in as it), a password is dropped rather than handed to git.
    if (!u->user->passwordSet) return address;
    u->user->password.clear();
    u->user->passwordSet = false;
    return u->String();
  }
  // Given values win. The pair from the address is used only when both are empty; with just one
  // given, the two sources are not mixed.
  if (username.empty() && password.empty()) {
    username = u->user->username;
    password = u->user->password;
  }
  // The user part goes even when its values were not used, because git stores the clone address in
  // the repository's config. The credentials travel separately in Credentials.
  u->user.reset();
  return u->String();
}

// Clones into a directory without .git, otherwise refreshes the clone found there. Unless
// singleBranch is set, both paths then copy the other remote branches and the tags onto the local
// ones.
Status GoGit::Clone(const std::string& givenUsername, const std::string& givenPassword, const std::string& address,
                    const std::string& directory, std::optional<bool> submodules, std::optional<int> depth,
                    const std::string& branch, bool singleBranch) {
  std::string username = givenUsername, password = givenPassword;
  std::string cloneURL = SplitURLCredentials(address, username, password);
  Credentials credentials{cloneURL, username, password};
  auto depthArgs = detail::depthArguments(depth);
  if (!depthArgs) return fail(depthArgs.error());

  std::string progress = format("cloning git repository: %s in %s\n", URL(cloneURL), directory);
  if (!exists(directory + "/.git")) {
    std::vector<std::string> args{"clone"};
    args.insert(args.end(), depthArgs->begin(), depthArgs->end());
    // For git, --depth implies --single-branch, so a shallow clone that should hold all branches
    // has to say --no-single-branch. The same applies when singleBranch is set but no branch is
    // named.
    if (singleBranch && !branch.empty()) args.insert(args.end(), {"--single-branch", "--branch", branch});
    else if (!depthArgs->empty()) args.emplace_back("--no-single-branch");
    // After "--" an address or directory that begins with a dash cannot be taken for an option.
    args.insert(args.end(), {"--", cloneURL, directory});
    RunOptions options;
    options.credentials = credentials;
    auto r = runGit(args, options);
    if (!r) return fail(errorf("cloning: %w", r.error()));
    progress += r->err;
    detail::logProgress(progress);
    if (r->exitCode != 0) {
      Error cause = gitError(*r);
      if (!password.empty() && username.empty())
        return fail(errorf(
            "cloning: %w\n\tIt appears that a password has been specified without a username, could it be related?",
            cause));
      return fail(errorf("cloning: %w", cause));
    }
    // Only a tree that declares submodules pays for the submodule machinery.
    if (submodules.value_or(true) && exists(directory + "/.gitmodules")) {
      auto sub = detail::git(directory, {"submodule", "update", "--init", "--recursive"}, credentials);
      if (!sub) return fail(errorf("cloning: %w", sub.error()));
      progress += sub->err;
      detail::logProgress(progress);
      if (sub->exitCode != 0) return fail(errorf("cloning: %w", gitError(*sub)));
    }
  } else {
    detail::logProgress(progress);
    log::Debugf("repository already exists, trying to pull changes");
    // Two addresses can derive one directory name: a clone of another
    // repository is never refreshed from this one.
    auto origin = detail::originURL(directory);
    if (!origin) return fail(errorf("opening %q git directory: %w", directory, origin.error()));
    if (core::pipeline::scm::repositoryKey(*origin) != core::pipeline::scm::repositoryKey(cloneURL))
      return fail(format("the directory %q holds a clone of %q, not of %q", directory,
                         origin->empty() ? std::string("no origin") : URL(*origin), URL(cloneURL)));
    if (log::IsDebug()) {
      auto status = detail::git(directory, {"status", "--short", "--branch"});
      if (!status) return fail(errorf("getting git status: %w", status.error()));
      progress += status->out;
    }
    // The result is held back instead of returned at once, so that git's output is logged before
    // the error goes out.
    Status refreshed;
    // The two ways treat local commits differently. A single-branch clone is forced to the remote
    // state, while otherwise the checked-out branch moves only by fast-forward. With a detached
    // HEAD nothing is pulled here.
    if (singleBranch && !branch.empty()) {
      refreshed = updateSingleBranchClone(directory, credentials, branch, depth);
    } else {
      auto head = detail::headReference(directory);
      if (!head) return fail(errorf("opening %q git directory: %w", directory, head.error()));
      if (std::string current = shortBranch(*head); !current.empty()) {
        auto outcome = pullCheckedOutBranch(directory, credentials, current, *depthArgs, progress);
        if (!outcome) refreshed = fail(outcome.error());
      }
    }
    detail::logProgress(progress);
    if (!refreshed) return fail(errorf("pulling: %w", refreshed.error()));
  }

  if (singleBranch) {
    // The branch is fresh now, so fetchBaseBranch need not fetch it again when a checkout in this
    // process uses it as its base.
    if (!branch.empty()) fetchedBaseBranches().add(cacheKey(directory, branch));
    return {};
  }

  auto remotes = detail::gitText(directory, {"remote"});
  if (!remotes) return fail(errorf("listing remotes: %w", remotes.error()));
  log::Debugf("Fetching remote branches for resetting local ones");
  auto head = detail::headReference(directory);
  if (!head) return fail(errorf("listing remotes: %w", head.error()));
  std::istringstream names(*remotes);
  std::string remote;
  while (std::getline(names, remote)) {
    remote = trim(remote);
    if (remote.empty()) continue;
    std::vector<std::string> args{"fetch", "--force"};
    args.insert(args.end(), depthArgs->begin(), depthArgs->end());
    // Remote branches are written straight onto the local ones, and --force drops local commits
    // that the remote lacks. With main checked out, the negative refspec "^refs/heads/main" spares
    // that branch; with a detached HEAD there is none to spare.
    args.insert(args.end(), {remote, "+refs/heads/*:refs/heads/*", "+refs/tags/*:refs/tags/*"});
    // The checked-out branch was pulled above; moving it here would leave
    // the working tree behind its branch.
    if (!shortBranch(*head).empty()) args.push_back("^" + *head);
    auto r = detail::git(directory, args, credentials);
    if (!r) return fail(errorf("fetching remote %q: %w", remote, r.error()));
    progress += r->err;
    detail::logProgress(progress);
    // With --depth, git ends a fetch whose refspecs match nothing (a remote
    // with the checked-out branch alone) with status 1 and no message.
    const bool nothingToFetch = !depthArgs->empty() && r->exitCode == 1 && trim(r->err).empty();
    if (r->exitCode != 0 && !nothingToFetch)
      return fail(errorf("fetching remote %q: %w", remote, gitError(*r)));
  }
  return {};
}

Status GoGit::Checkout(const std::string& username, const std::string& password, const std::string& baseBranch,
                       const std::string& branch, const std::string& directory, bool force,
                       std::optional<int> depth) {
  return checkout(username, password, baseBranch, branch, directory, force, depth, true);
}

// An existing branch is checked out and pulled, and a missing one is fetched from the remote or
// else created from the base. fetchAllowed bounds the recursion: the inner call gets false, so the
// fetch is tried at most once.
Status GoGit::checkout(const std::string& username, const std::string& password, const std::string& baseBranch,
                       const std::string& branch, const std::string& directory, bool force,
                       std::optional<int> depth, bool fetchAllowed) {
  log::Debugf("checkout git branch %q, based on %q", branch, baseBranch);
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto credentials = detail::originCredentials(directory, username, password);
  if (!credentials) return fail(errorf("opening %q git directory: %w", directory, credentials.error()));
  std::string key = cacheKey(directory, branch);

  auto present = localBranchExists(directory, branch);
  if (!present) return fail(format("checking out branch %q - %s", branch, present.error().message()));
  if (!*present) {
    if (fetchAllowed) {
      // The branch does not exist locally at this point, so the forced fetch has no local commits
      // to overwrite.
      auto found = fetchBranch(directory, *credentials, branch, "refs/heads/" + branch, depth);
      if (!found) {
        log::Warningf("failed fetching new branch %q from the remote, continuing without it: %s", branch,
                      found.error().message());
      } else if (*found) {
        log::Debugf("new branch %q already exists on the remote, using it", branch);
        // The key is added before the inner call, which then skips the pull: the branch was
        // fetched a moment ago.
        pulledBranches().add(key);
        return checkout(username, password, baseBranch, branch, directory, force, depth, false);
      }
    }
    log::Debugf("new branch %q doesn't exist, creating it from branch %q", branch, baseBranch);
    // The order matters: refresh the base, check it out, then branch off from HEAD. The forced
    // checkout also brings the files in line if the fetch moved a base that was already checked
    // out.
    if (auto st = fetchBaseBranch(directory, *credentials, baseBranch, depth); !st) return st;
    if (auto st = checkoutBranch(directory, baseBranch, false); !st) return st;
    if (auto st = checkoutBranch(directory, branch, true); !st) return st;
    log::Debugf("branch %q successfully created", branch);
    pulledBranches().add(key);
    return {};
  }
  if (auto st = checkoutBranch(directory, branch, false); !st) return st;

  std::string progress;
  auto depthArgs = detail::depthArguments(depth);
  if (!depthArgs) return fail(depthArgs.error());
  // UpToDate stands in when this process has already pulled the branch.
  Result<Outcome> outcome = Outcome::UpToDate;
  if (!pulledBranches().has(key)) outcome = pullCheckedOutBranch(directory, *credentials, branch, *depthArgs, progress);
  detail::logProgress(progress);
  if (!outcome) {
    log::Debugf("%s", outcome.error().message());
    return fail(outcome.error());
  }
  // Added only after a pull without error, so a failed one is tried again at the next checkout.
  pulledBranches().add(key);
  if (!force) return {};

  // Fetching the checked-out branch here would move it without its files. When both names are the
  // same, the comparison below finds equal hashes and resets nothing.
  if (baseBranch != branch) {
    if (auto st = fetchBaseBranch(directory, *credentials, baseBranch, depth); !st) return st;
  }
  log::Debugf("Checking if branch %q diverged from %q:", branch, baseBranch);
  auto reset = resetNewBranchToBaseBranch("refs/heads/" + branch, "refs/heads/" + baseBranch, directory);
  // Set before the error check, so a failed comparison leaves false. The paths that return earlier
  // do not touch it.
  ForceReset = reset ? *reset : false;
  if (!reset) return fail(reset.error());
  if (*reset) log::Debugf("\tbranch %q reset to %q", branch, baseBranch);
  else log::Debugf("\tall good,branch %q is ahead of %q", branch, baseBranch);
  return {};
}

Status GoGit::Pull(const std::string& username, const std::string& password, const std::string& directory,
                   const std::string& branch, bool singleBranch, bool force, std::optional<int> depth) {
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto head = detail::headReference(directory);
  if (!head) return fail(format("get branch head: %s", head.error().message()));
  log::Debugf("Pulling git branch %q", *head);
  auto credentials = detail::originCredentials(directory, username, password);
  if (!credentials) return fail(errorf("opening %q git directory: %w", directory, credentials.error()));
  auto depthArgs = detail::depthArguments(depth);
  if (!depthArgs) return fail(depthArgs.error());
  // A given branch need not be the checked-out one: its remote state is then fast-forwarded into
  // whatever HEAD is on. Without one, the checked-out branch pulls its namesake, which a detached
  // HEAD does not have.
  std::string from = branch.empty() ? shortBranch(*head) : branch;
  if (from.empty()) return fail(format("pulling remote branch %s", "HEAD is not on a branch"));
  std::string progress;
  auto outcome = pullBranch(directory, *credentials, from, *depthArgs, progress);
  detail::logProgress(progress);
  if (!outcome) return fail(format("pulling remote branch %s", outcome.error().message()));
  // Here a branch missing on the remote is an error, unlike in Clone and checkout, which go
  // through pullCheckedOutBranch.
  if (*outcome == Outcome::NoMatchingRefspec)
    return fail(format("pulling remote branch %s", format("couldn't find remote ref %q", "refs/heads/" + from)));
  auto hash = detail::gitText(directory, {"rev-parse", "HEAD"});
  if (!hash) return fail(format("get branch head: %s", hash.error().message()));
  log::Debugf("branch %q is now at %s", *head, *hash);
  return {};
}

Result<bool> GoGit::NewBranch(const std::string& branch, const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto head = detail::headReference(directory);
  if (!head) return fail(head.error());
  if (shortBranch(*head).empty()) return fail(format("branch %q is not a branch", *head));
  // Writes the reference directly: HEAD and the working tree stay as they are, and an existing
  // branch of that name is moved to the current commit.
  auto r = detail::git(directory, {"update-ref", "refs/heads/" + branch, "HEAD"});
  if (!r) return fail(format("create git branch: %s", r.error().message()));
  if (r->exitCode != 0) return fail(format("create git branch: %s", gitError(*r).message()));
  return true;
}

Result<std::map<std::string, std::string>> GoGit::RemoteURLs(const std::string& directory) {
  std::map<std::string, std::string> remotes;
  // Only this operation looks for the repository in parent directories too.
  auto opened = runGit({"-C", directory, "rev-parse", "--absolute-git-dir"});
  if (!opened) return fail(errorf("opening %q git directory: %w", directory, opened.error()));
  if (opened->exitCode != 0) return fail(errorf("opening %q git directory: %w", directory, gitError(*opened)));

  // With --null git ends each entry with a NUL and puts a newline between key and value, so the
  // first newline in an entry is the separator whatever the value contains.
  auto listed = runGit({"-C", directory, "config", "--null", "--get-regexp", "^remote\\..*\\.url$"});
  if (!listed) return fail(errorf("listing remotes: %w", listed.error()));
  // Status 1 with nothing printed is git's way of saying "no such key".
  if (listed->exitCode == 1 && listed->out.empty()) return remotes;
  if (listed->exitCode != 0) return fail(errorf("listing remotes: %w", gitError(*listed)));

  std::string_view rest(listed->out);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t nl = entry.find('\n');
    // A key written without "=" has no value and therefore no newline.
    if (nl == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, nl);
    std::string_view address = entry.substr(nl + 1);
    constexpr std::string_view prefix = "remote.", suffix = ".url";
    // The prefix has 7 characters and the suffix 4. "remote.origin.url" has 17, which leaves 6
    // from position 7: "origin". Requiring more than 11 rules out an empty name and keeps the
    // subtraction from wrapping around. Dots inside a name are kept.
    if (key.size() <= prefix.size() + suffix.size()) continue;
    std::string name(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    // A remote may list several addresses; the first non-empty one is used.
    if (address.empty() || remotes.count(name)) continue;
    remotes.emplace(std::move(name), std::string(address));
  }
  return remotes;
}

// "/feat: add [x]" becomes "featadd_x_": colon and spaces are dropped, brackets turn into
// underscores, and the leading slash goes last. Different inputs can therefore give the same name.
std::string SanitizeBranchName(const std::string& branch) {
  std::string out;
  out.reserve(branch.size());
  for (char c : branch) {
    // strchr also finds the terminating NUL of its list, so without the second test a NUL in the
    // name would count as a listed character.
    if (std::strchr(":=+$&#!@* ", c) && c != '\0') continue;
    if (c == '\\' || c == '{' || c == '}' || c == '[' || c == ']') out += '_';
    else out += c;
  }
  // Only one slash is removed, so "//a" becomes "/a". It is done after the filter, because dropped
  // characters may have stood before the slash.
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  if (out.size() > 255) out.resize(255);
  return out;
}

// The namespace is spelled out because a bare call would find this member first and recurse
// without end.
std::string GoGit::SanitizeBranchName(const std::string& branch) { return gitgeneric::SanitizeBranchName(branch); }

}  // namespace korvatine::plugins::utils::gitgeneric
