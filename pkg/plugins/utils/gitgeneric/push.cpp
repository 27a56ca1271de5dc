// Pushes, branch deletion and the questions about the remote. Pushes run
// with --porcelain so that a refusal is read from git's per-reference status
// ("non-fast-forward", "fetch first", "stale info"), whatever its wording on
// stderr; remote listings use `git ls-remote origin`.

#include <sstream>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {

namespace log = core::log;

namespace {

// Runs git push and git ls-remote against origin and turns what they print into answers for
// callers. Each push goes through push(), which hands git's output to readPush(), and the
// PushOutcome found there separates done, nothing to do, force needed and error. A failed Result
// comes from the run itself, while a refused push is a successful Result whose Pushed carries the
// error. Push tries a plain push before a leased one, whereas PushBranch takes its lease up front.
// Questions about the remote compare the hashes origin lists with those of local branches.
enum class PushOutcome { Success, UpToDate, NonFastForward, Failed };

// One push as read from git. The error is filled for NonFastForward and Failed and has no meaning
// for the other two. The default is Failed, so an outcome that was not set does not pass for a
// success.
struct Pushed {
  PushOutcome outcome = PushOutcome::Failed;
  Error error;
};

// Reads the porcelain status lines ("<flag>\t<from>:<to>\t<summary>").
Pushed readPush(const GitOutput& o) {
  Pushed p;
  // any records that a status line was seen; without it, output holding none would leave
  // allUpToDate true and pass for up to date.
  bool any = false, allUpToDate = true;
  std::string rejected;
  std::istringstream lines(o.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only status lines have a tab as their second character. This drops the "To" and "Done" lines
    // around them, and lines too short to index.
    if (line.size() < 2 || line[1] != '\t') continue;
    any = true;
    char flag = line[0];
    if (flag != '=') allUpToDate = false;
    if (flag == '!') {
      // The search starts at 2 to pass the tab after the flag. For flag "!", pair
      // "refs/heads/wb:refs/heads/wb" and text "[rejected] (fetch first)", the tab found is the
      // one after the pair, so the summary is "[rejected] (fetch first)". With no second tab,
      // everything after the flag is used.
      std::string summary = line.substr(line.find('\t', 2) == std::string::npos ? 2 : line.find('\t', 2) + 1);
      // Three forms of one refusal: the remote tip is known here but is no ancestor, is a commit
      // this clone lacks, or differs from what the lease expects. Returning a separate outcome
      // lets Push tell a refusal that force may overcome from other failures.
      if (summary.find("non-fast-forward") != std::string::npos || summary.find("fetch first") != std::string::npos ||
          summary.find("stale info") != std::string::npos) {
        p.outcome = PushOutcome::NonFastForward;
        p.error = Error("non-fast-forward update: " + summary);
        return p;
      }
      // Other refusals, such as a hook declining the update, are gathered so that the error
      // carries git's reason.
      if (!rejected.empty()) rejected += "; ";
      rejected += summary;
    }
  }
  if (o.exitCode == 0) {
    // A zero exit without status lines counts as Success, and one reference that moved rules out
    // UpToDate.
    p.outcome = any && allUpToDate ? PushOutcome::UpToDate : PushOutcome::Success;
    return p;
  }
  p.outcome = PushOutcome::Failed;
  // Git's own error is the fallback when no reference was refused, for example when the remote
  // could not be reached.
  p.error = rejected.empty() ? gitError(o) : Error(rejected);
  return p;
}

// Runs one push to origin and reads its outcome. progressWriter is handed to the run, while
// progressBuffer gets stderr appended once the run is over; callers here pass one of them and null
// for the other.
Result<Pushed> push(const std::string& directory, const Credentials& credentials, std::vector<std::string> options,
                    const std::string& refspec, io::Writer* progressWriter, std::string* progressBuffer) {
  std::vector<std::string> args{"push", "--porcelain"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"origin", refspec});
  auto r = detail::git(directory, args, credentials, progressWriter);
  if (!r) return fail(r.error());
  // Appended before the outcome is read, so a refused push leaves its output for the log too.
  if (progressBuffer) *progressBuffer += r->err;
  return readPush(*r);
}

// The lease of a forced push: the remote tip this clone last fetched, or
// "the branch must not exist" when it never saw one.
Result<std::string> lease(const std::string& directory, const std::string& branch) {
  // The tracking reference is what this clone last knew of the branch. It must not be refreshed
  // here: a fetch would take in the very commits the lease is meant to protect.
  auto r = detail::git(directory, {"rev-parse", "-q", "--verify", "refs/remotes/origin/" + branch + "^{commit}"});
  if (!r) return fail(r.error());
  // A failed lookup leaves the expected value empty, and git then refuses the push if the branch
  // exists on the remote.
  std::string expect = r->exitCode == 0 ? r->out : "";
  while (!expect.empty() && expect.back() == '\n') expect.pop_back();
  // For branch wb last seen at 1a2b this gives "--force-with-lease=refs/heads/wb:1a2b".
  return "--force-with-lease=refs/heads/" + branch + ":" + expect;
}

// Asks the remote itself and not the tracking references, so the answer is current. Keys are full
// names such as refs/heads/main, so lookups must add the prefix.
Result<std::map<std::string, std::string>> listRemote(const std::string& directory, const Credentials& credentials) {
  auto r = detail::git(directory, {"ls-remote", "origin"}, credentials);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  std::map<std::string, std::string> refs;
  std::istringstream lines(r->out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    refs.emplace(line.substr(tab + 1), line.substr(0, tab));
  }
  return refs;
}

// Gives the commit hash of a local branch. A missing branch is an empty string and not an error,
// so callers have to test for it.
Result<std::string> localBranchHash(const std::string& directory, const std::string& branch) {
  auto r = detail::git(directory, {"rev-parse", "-q", "--verify", "refs/heads/" + branch + "^{commit}"});
  if (!r) return fail(r.error());
  // With -q and --verify git exits with 1 for a name that does not resolve; other non-zero codes
  // are real failures.
  if (r->exitCode == 1) return std::string();
  if (r->exitCode != 0) return fail(gitError(*r));
  std::string h = r->out;
  while (!h.empty() && h.back() == '\n') h.pop_back();
  return h;
}

// Takes the branch first and the directory second, the reverse of localBranchHash. Both are
// strings, so the compiler does not notice a swap.
Result<bool> isLocalBranchExist(const std::string& branch, const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto hash = localBranchHash(directory, branch);
  if (!hash) return fail(errorf("reference %q - %w", branch, hash.error()));
  return !hash->empty();
}

// Credentials scoped to origin; `both` asks for them only when both are set.
Result<Credentials> credentialsFor(const std::string& directory, const std::string& username,
                                   const std::string& password, bool both) {
  // Half a pair counts as no credentials here; DeleteBranch is the caller that asks for this.
  if (both && (username.empty() || password.empty())) return Credentials{};
  return detail::originCredentials(directory, username, password);
}

// The references origin lists (with the credentials when either is set);
// none when the clone has no remote "origin".
Result<std::optional<std::map<std::string, std::string>>> originReferences(const std::string& directory,
                                                                          const std::string& username,
                                                                          const std::string& password) {
  auto origin = detail::originURL(directory);
  if (!origin) return fail(format("remote %q - %s", "origin", origin.error().message()));
  // No origin is an answer and not a failure. nullopt stays distinct from an empty map, which
  // means that origin lists no references.
  if (origin->empty()) return std::nullopt;
  auto credentials = credentialsFor(directory, username, password, false);
  if (!credentials) return fail(format("listing remote %q - %s", "origin", credentials.error().message()));
  auto refs = listRemote(directory, *credentials);
  if (!refs) return fail(format("listing remote %q - %s", "origin", refs.error().message()));
  return std::optional(std::move(*refs));
}

}  // namespace

// Publishes the branch HEAD is on under the same name. The bool tells whether a forced push was
// needed: false after a plain push, even with force allowed, and true after the leased one.
Result<bool> GoGit::Push(const std::string& username, const std::string& password, const std::string& directory,
                         bool force) {
  log::Debugf("stage: git-push\n\n");
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto head = detail::headReference(directory);
  if (!head) return fail(format("getting HEAD: %s", head.error().message()));
  // A detached HEAD comes back as "HEAD" and stops here, as it gives no branch name to push to.
  if (!head->starts_with("refs/heads/")) return fail("not pushing from a branch");
  std::string branch = head->substr(std::string_view("refs/heads/").size());
  // With HEAD on refs/heads/wb, the refspec is "refs/heads/wb:refs/heads/wb". Full names on both
  // sides keep a tag of the same name from being picked.
  std::string refspec = format("%s:refs/heads/%s", *head, branch);
  auto credentials = credentialsFor(directory, username, password, false);
  if (!credentials) return fail(format("opening %q git directory: %s", directory, credentials.error().message()));

  std::string progress;
  auto first = push(directory, *credentials, {}, refspec, nullptr, &progress);
  detail::logProgress(progress);
  if (!first) {
    log::Errorf("push: %s", first.error().message());
    return fail(first.error());
  }
  if (first->outcome == PushOutcome::Success || first->outcome == PushOutcome::UpToDate) return false;
  // Force does not apply to these failures, such as refused credentials, so they end here whatever
  // its value.
  if (first->outcome == PushOutcome::Failed) {
    log::Errorf("push: %s", first->error.message());
    return fail(first->error);
  }
  if (!force) return fail("force push needed, use scm parameter \"force\" to true");

  // A forced push replaces only the remote tip this clone has seen: a commit
  // pushed by someone else since (or made through a forge API) is never lost.
  auto leaseOption = lease(directory, branch);
  if (!leaseOption) return fail(format("push to remote origin: %s", leaseOption.error().message()));
  auto forced = push(directory, *credentials, {*leaseOption}, refspec, nullptr, &progress);
  detail::logProgress(progress);
  if (!forced) return fail(format("push to remote origin: %s", forced.error().message()));
  if (forced->outcome == PushOutcome::Success || forced->outcome == PushOutcome::UpToDate) return true;
  // A lease that no longer holds ends up here too, since readPush turns "stale info" into
  // NonFastForward with a message.
  return fail(format("push to remote origin: %s", forced->error.message()));
}

// Pushes a named local branch, which need not be checked out. It makes a single attempt: without
// force, a non-fast-forward is an ordinary error.
Status GoGit::PushBranch(const std::string& branch, const std::string& username, const std::string& password,
                         const std::string& directory, bool force) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  log::Debugf("Pushing git branch: %q", branch);
  auto credentials = credentialsFor(directory, username, password, false);
  if (!credentials) return fail(format("push to remote origin: %s", credentials.error().message()));
  std::vector<std::string> options;
  if (force) {
    auto leaseOption = lease(directory, branch);
    if (!leaseOption) return fail(format("push to remote origin: %s", leaseOption.error().message()));
    options.push_back(*leaseOption);
  }
  auto pushed = push(directory, *credentials, options, "refs/heads/" + branch + ":refs/heads/" + branch,
                     &log::progress(), nullptr);
  if (!pushed) return fail(format("push to remote origin: %s", pushed.error().message()));
  if (pushed->outcome == PushOutcome::UpToDate) {
    log::Infof("origin remote was up to date, no push done");
    return {};
  }
  if (pushed->outcome == PushOutcome::Success) return {};
  return fail(format("push to remote origin: %s", pushed->error.message()));
}

Status GoGit::PushTag(const std::string& tag, const std::string& username, const std::string& password,
                      const std::string& directory, bool force) {
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  log::Debugf("Pushing git Tag: %q", tag);
  auto credentials = credentialsFor(directory, username, password, false);
  if (!credentials) return fail(format("push to remote %q: %s", "origin", credentials.error().message()));
  std::string progress;
  // The leading "+" lets git replace an existing tag, as in "+refs/tags/v1:refs/tags/v1"; no lease
  // is involved. Without it, a different tag of that name on the remote is refused, which readPush
  // reports as Failed with git's summary.
  auto pushed = push(directory, *credentials, {}, std::string(force ? "+" : "") + "refs/tags/" + tag + ":refs/tags/" + tag,
                     nullptr, &progress);
  log::Debugln(progress);
  if (!pushed) return fail(format("push to remote %q: %s", "origin", pushed.error().message()));
  if (pushed->outcome == PushOutcome::UpToDate) {
    log::Infof("%q remote was up to date, no push done", "origin");
    return {};
  }
  if (pushed->outcome == PushOutcome::Success) return {};
  return fail(format("push to remote %q: %s", "origin", pushed->error.message()));
}

// Removes the local branch first, then the remote one. Nothing is rolled back: when the listing or
// the push fails, the error comes back with the local branch already gone.
Status GoGit::DeleteBranch(const std::string& branch, const std::string& directory, const std::string& username,
                           const std::string& password) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  // update-ref drops the reference without the merge check of "git branch -d", so unmerged commits
  // do not stop it.
  auto removed = detail::git(directory, {"update-ref", "-d", "refs/heads/" + branch});
  if (!removed) return fail(format("deleting branch %q - %s", branch, removed.error().message()));
  if (removed->exitCode != 0) return fail(format("deleting branch %q - %s", branch, gitError(*removed).message()));
  auto credentials = credentialsFor(directory, username, password, true);
  if (!credentials) return fail(format("getting origin remote: %s", credentials.error().message()));
  // Calls listRemote directly, so a clone without origin is an error here and not an empty answer.
  auto refs = listRemote(directory, *credentials);
  if (!refs) return fail(format("listing remote references: %s", refs.error().message()));
  if (!refs->contains("refs/heads/" + branch)) return {};
  // An empty source side asks git for a deletion: ":refs/heads/side" removes side on the remote.
  auto pushed = push(directory, *credentials, {}, ":refs/heads/" + branch, &log::progress(), nullptr);
  if (!pushed) return fail(format("push to remote origin: %s", pushed.error().message()));
  if (pushed->outcome == PushOutcome::Failed || pushed->outcome == PushOutcome::NonFastForward)
    return fail(format("push to remote origin: %s", pushed->error.message()));
  return {};
}

// Answers whether there is nothing left to publish. Local questions come first, so a missing
// branch is settled without contacting the remote.
Result<bool> GoGit::IsLocalBranchSyncedWithRemote(const std::string& baseBranch, const std::string& workingBranch,
                                                  const std::string& username, const std::string& password,
                                                  const std::string& directory) {
  log::Debugf("Checking if local changes have been done that should be published");
  auto base = isLocalBranchExist(baseBranch, directory);
  if (!base) return fail(errorf("is base branch exist? %w", base.error()));
  if (!*base) return true;
  auto working = isLocalBranchExist(workingBranch, directory);
  if (!working) {
    log::Errorf("%s", working.error().message());
    return fail(errorf("is working branch exist? %w", working.error()));
  }
  if (!*working) return true;
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  // Needed only when origin does not list the working branch, where sitting at the base's commit
  // means there is nothing to publish.
  auto similar = IsSimilarBranch(baseBranch, workingBranch, directory);
  if (!similar)
    return fail(format("checking if branch %q and %q are similar - %s", baseBranch, workingBranch,
                       similar.error().message()));
  auto refs = originReferences(directory, username, password);
  if (!refs) return fail(refs.error());
  if (!*refs) return false;
  auto local = localBranchHash(directory, workingBranch);
  if (!local) return fail(format("reference %q - %s", workingBranch, local.error().message()));
  if (local->empty()) return false;
  auto remote = (*refs)->find("refs/heads/" + workingBranch);
  // Only equal hashes count, so a local branch that is ahead, behind or diverged gives false
  // alike.
  if (remote != (*refs)->end()) return remote->second == *local;
  return *similar;
}

Result<bool> GoGit::IsRemoteBranchExist(const std::string& branch, const std::string& username,
                                        const std::string& password, const std::string& directory) {
  log::Debugf("Checking if remote branch %q exists", branch);
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto refs = originReferences(directory, username, password);
  if (!refs) return fail(refs.error());
  if (!*refs) return false;
  return (*refs)->contains("refs/heads/" + branch);
}

// Similar means pointing to the same commit; different commits with equal files do not count. A
// missing branch gives false and not an error.
Result<bool> GoGit::IsSimilarBranch(const std::string& branch, const std::string& otherBranch,
                                    const std::string& directory) {
  // Decided before the repository is opened, so a name compared with itself is similar even when
  // no such branch exists.
  if (branch == otherBranch) return true;
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto a = localBranchHash(directory, branch);
  if (!a) return fail(errorf("reference %q - %w", branch, a.error()));
  if (a->empty()) return false;
  auto b = localBranchHash(directory, otherBranch);
  if (!b) return fail(errorf("reference %q - %w", otherBranch, b.error()));
  if (b->empty()) return false;
  if (*a != *b) return false;
  log::Debugf("no changes detected between branches %q and %q", branch, otherBranch);
  return true;
}

}  // namespace korvatine::plugins::utils::gitgeneric
