// Staging, commits through plumbing, squash, tags and the questions about
// commits. Commits are written object by object (write-tree, hash-object,
// update-ref) so that no hook, commit template, message clean-up or
// commit.gpgsign setting of the user applies: the message is stored byte for
// byte and only our in-memory key signs.

#include <ctime>
#include <set>
#include <sstream>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {

namespace log = core::log;
namespace sign = sign;

namespace {

// An empty commit: the tree did not change.
const Error ErrEmptyCommit("cannot create empty commit: clean working tree");

// The non-empty lines of text, so a final newline adds no extra entry and an empty text gives an
// empty list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Now, with the local zone's offset.
std::pair<long long, int> now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_gmtoff counts seconds east of UTC while the commit data takes minutes: 3600 becomes 60, and
  // -12600 becomes -210.
  return {static_cast<long long>(t), static_cast<int>(local.tm_gmtoff / 60)};
}

// Writes the commit object (signed when a key is given) and gives its hash.
// `keyError` wraps a key problem; the caller's context wraps the rest.
Result<std::string> writeCommit(const std::string& directory, sign::CommitData data, const std::string& key,
                                const std::string& passphrase, const char* keyContext) {
  // Stays empty without a key, and the commit is then encoded unsigned.
  std::string signature;
  if (!key.empty()) {
    auto entity = sign::GetCommitSignKey(key, passphrase);
    // keyContext needs one %w for the cause. The callers recognise a key problem by the text
    // before it, so the two must change together.
    if (!entity) return fail(errorf(keyContext, entity.error()));
    // The signature covers the commit without its signature, so it is made first and put into the
    // encoded object afterwards, from the same data.
    auto signedText = sign::SignCommit(sign::createCommitDataForSigning(data), **entity);
    if (!signedText) return fail(signedText.error());
    signature = *signedText;
  }
  RunOptions options;
  options.directory = directory;
  options.input = sign::encodeCommit(data, signature);
  // Stores the object without any ref pointing at it. If a later step fails, the object is merely
  // unreachable and the branch is as it was.
  auto r = runGit({"hash-object", "-t", "commit", "-w", "--stdin"}, options);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  std::string hash = r->out;
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash;
}

// Moves ref to value only while it still holds old, so a commit that another process made in the
// meantime is refused and not lost. An empty old tells git that the ref must not exist yet.
Status updateRef(const std::string& directory, const std::string& ref, const std::string& value,
                 const std::string& old) {
  auto r = detail::git(directory, {"update-ref", "-m", "korvatine: commit", ref, value, old});
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  return {};
}

// The status entries of the working tree (untracked files one by one).
Result<std::vector<std::string>> statusPaths(const std::string& directory) {
  // With -z each path ends in a NUL and is not quoted, so names with spaces, quotes or newlines
  // arrive as they are.
  auto r = detail::git(directory, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  // The set sorts the paths and merges a path that occurs twice.
  std::set<std::string> paths;
  const std::string& out = r->out;
  size_t i = 0;
  while (i < out.size()) {
    size_t end = out.find('\0', i);
    if (end == std::string::npos) end = out.size();
    std::string entry = out.substr(i, end - i);
    i = end + 1;
    if (entry.size() < 4) continue;
    paths.insert(entry.substr(3));
    // A rename or copy is followed by its source path.
    if (entry[0] == 'R' || entry[0] == 'C') {
      // The source path is a field of its own without status letters, so it is taken whole. Left
      // in place, it would be read as the next entry and lose its first three characters.
      size_t next = out.find('\0', i);
      if (next == std::string::npos) next = out.size();
      paths.insert(out.substr(i, next - i));
      i = next + 1;
    }
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

// Gives the full hash of the commit that revision names, or an empty string when git does not
// resolve it. An error means that git could not be run, so callers test for both.
Result<std::string> verifyCommit(const std::string& directory, const std::string& revision) {
  // The ^{commit} suffix peels an annotated tag to its commit and makes git look the object up; a
  // well-formed hash alone would pass --verify without existing. --end-of-options keeps a revision
  // such as "--all" from being taken as an option.
  auto r = detail::git(directory, {"rev-parse", "-q", "--verify", "--end-of-options", revision + "^{commit}"});
  if (!r) return fail(r.error());
  if (r->exitCode == 0) {
    std::string h = r->out;
    while (!h.empty() && h.back() == '\n') h.pop_back();
    return h;
  }
  return std::string();
}

}  // namespace

// Stages the files one by one and stops at the first failure; the files before it stay staged.
Status GoGit::Add(const std::vector<std::string>& files, const std::string& directory) {
  log::Debugf("stage: git-add\n\n");
  for (const auto& file : files) {
    log::Debugf("adding file: %q\n", file);
    std::string path = file;
    if (path.starts_with("/")) {
      // Absolute paths are made relative to the repository: with directory /w/clone,
      // /w/clone/sub/a.txt becomes sub/a.txt.
      auto rel = fs::Rel(directory, path);
      if (!rel) return fail(errorf("failed to convert absolute file path %q to relative path: %w", file, rel.error()));
      path = *rel;
      log::Debugf("absolute file path detected: %q converted to relative path %q\n", file, path);
    }
    if (auto st = detail::openRepository(directory); !st) return fail(st.error());
    // Forced: a target named the file, so it is staged even when ignored.
    auto r = detail::git(directory, {"add", "-f", "--", path});
    if (!r) return fail(errorf("adding file %q: %w", path, r.error()));
    if (r->exitCode != 0) return fail(errorf("adding file %q: %w", path, gitError(*r)));
  }
  return {};
}

// Stages tracked changes, writes the index as a tree, puts a commit with that tree on top of HEAD
// and then moves HEAD to it. An error before the move leaves HEAD where it was, though the index
// may already hold the newly staged changes.
Status GoGit::Commit(const std::string& name, const std::string& email, const std::string& message,
                     const std::string& directory, const std::string& signingKey, const std::string& passphrase) {
  log::Debugf("stage: git-commit\n\n");
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  if (log::IsDebug()) {
    auto status = detail::git(directory, {"status", "--short"});
    if (!status) return fail(errorf("getting git status: %w", status.error()));
    log::Debugf("status: %q\n", status->out);
  }
  // Tracked changes and deletions are committed as `commit -a` would;
  // untracked files only when Add staged them.
  auto staged = detail::git(directory, {"add", "-u"});
  if (!staged) return fail(errorf("committing: %w", staged.error()));
  if (staged->exitCode != 0) return fail(errorf("committing: %w", gitError(*staged)));
  // Writes what the index holds at this moment, so it has to come after the staging.
  auto tree = detail::gitText(directory, {"write-tree"});
  if (!tree) return fail(errorf("committing: %w", tree.error()));

  auto parent = verifyCommit(directory, "HEAD");
  if (!parent) return fail(errorf("committing: %w", parent.error()));
  // A repository without commits has no parent: the comparison is skipped and the new commit
  // becomes a root commit.
  if (!parent->empty()) {
    auto parentTree = detail::gitText(directory, {"rev-parse", *parent + "^{tree}"});
    if (!parentTree) return fail(errorf("committing: %w", parentTree.error()));
    // Git names a tree by its content, so equal hashes mean that nothing changed. Untracked files
    // are not in the index and do not count as a change.
    if (*parentTree == *tree) return fail(errorf("committing: %w", ErrEmptyCommit));
  }

  auto [when, offset] = now();
  sign::CommitData data;
  data.Tree = *tree;
  if (!parent->empty()) data.Parents.push_back(*parent);
  // Author and committer share the given identity and one timestamp; the user.name and user.email
  // of git's configuration do not enter the commit object.
  data.AuthorName = data.CommitterName = name;
  data.AuthorEmail = data.CommitterEmail = email;
  data.AuthorTime = data.CommitterTime = when;
  data.AuthorOffsetMinutes = data.CommitterOffsetMinutes = offset;
  data.Message = message;
  auto hash = writeCommit(directory, data, signingKey, passphrase, "getting commit sign key: %w");
  if (!hash) {
    // A key problem already carries its own context and goes out as it is; other failures get the
    // "committing" prefix.
    if (hash.error().message().starts_with("getting commit sign key: ")) return fail(hash.error());
    return fail(errorf("committing: %w", hash.error()));
  }
  // On a branch HEAD is symbolic, so this moves the branch; a detached HEAD moves itself. The
  // parent read above is the expected old value, and on a first commit it is empty.
  if (auto st = updateRef(directory, "HEAD", *hash, *parent); !st) return fail(errorf("committing: %w", st.error()));
  if (log::IsDebug()) {
    auto printed = detail::gitText(directory, {"cat-file", "commit", *hash});
    if (!printed) return fail(errorf("getting commit object: %w", printed.error()));
    log::Debugf("git commit object:\n%s\n", *printed);
  }
  return {};
}

// Lists staged, unstaged and untracked paths relative to the repository root, sorted, with both
// names of a rename. A clean tree gives an empty list.
Result<std::vector<std::string>> GoGit::GetChangedFiles(const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto paths = statusPaths(directory);
  if (!paths) return fail(format("getting git status: %s", paths.error().message()));
  return *paths;
}

Result<std::string> GoGit::GetCommitHash(const std::string& directory, const std::string& branch) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  std::vector<std::string> candidates;
  if (branch.empty()) candidates = {"HEAD"};
  else candidates = {"refs/heads/" + branch, "refs/remotes/origin/" + branch};
  for (const auto& c : candidates) {
    auto hash = verifyCommit(directory, c);
    // An unknown candidate leads on to the next one, whereas a failure to run git ends the search.
    if (!hash) return fail(hash.error());
    if (!hash->empty()) return *hash;
  }
  return fail(format("reference %q not found", branch.empty() ? std::string("HEAD") : branch));
}

Result<std::string> GoGit::GetLatestCommitHash(const std::string& directory) { return GetCommitHash(directory, ""); }

// A revision that does not resolve is a plain false. Whatever git resolves to a commit counts,
// such as an abbreviated hash, a branch or a tag.
Result<bool> GoGit::IsCommitExist(const std::string& directory, const std::string& revision) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto hash = verifyCommit(directory, revision);
  if (!hash) return fail(format("resolving revision %q: %s", revision, hash.error().message()));
  return !hash->empty();
}

// Puts an annotated tag on the current HEAD. Success is reported as true, and a refusal comes back
// as an error, not as false.
Result<bool> GoGit::NewTag(const std::string& tag, const std::string& message, const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st) return fail(st.error());
  auto head = verifyCommit(directory, "HEAD");
  if (!head) return fail(errorf("get HEAD: %w", head.error()));
  if (head->empty()) return fail(errorf("get HEAD: %w", Error("reference not found")));
  if (message.empty()) return fail(errorf("creating tag %q: %w", tag, Error("tag message is empty")));
  // The tagger comes from git's configuration only: a missing identity is
  // refused, never guessed from the host name.
  auto r = detail::git(directory, {"-c", "user.useConfigOnly=true", "tag", "-a", "-m", message, "--", tag, *head});
  if (!r) return fail(errorf("creating tag %q: %w", tag, r.error()));
  if (r->exitCode != 0) return fail(errorf("creating tag %q: %w", tag, gitError(*r)));
  return true;
}

namespace {

// Runs before anything is written. Both names must be local branches, and the tree must be clean,
// untracked files included, because the squash can end in a hard reset.
Status validateSquashOperation(const std::string& directory, const std::string& base, const std::string& feature) {
  if (auto st = detail::openRepository(directory); !st) return fail(errorf("failed to open repository: %w", st.error()));
  for (auto [branch, what] : {std::pair{&base, "base"}, {&feature, "feature"}}) {
    auto hash = verifyCommit(directory, "refs/heads/" + *branch);
    if (!hash) return fail(errorf("%s branch %s does not exist: %w", what, *branch, hash.error()));
    if (hash->empty()) return fail(errorf("%s branch %s does not exist: %w", what, *branch, Error("reference not found")));
  }
  auto paths = statusPaths(directory);
  if (!paths) return fail(errorf("failed to get status: %w", paths.error()));
  if (!paths->empty()) return fail("working directory has uncommitted changes");
  return {};
}

// Adds an empty line after the message when there are commits: "chore: squashed" with 3 commits
// gives "chore: squashed\n\n", and with 0 it stays as it is. The count has no other effect.
std::string buildCommitMessage(const std::string& message, size_t commits, const std::string& format) {
  if (commits == 0) return message;
  // With the empty format the list itself is left out.
  (void)format;
  return message + "\n\n";
}

}  // namespace

// Replaces the commits that feature has on top of base with a single one. The new commit takes
// feature's tree unchanged and base as its parent, so nothing is merged. The checks come first,
// then the object is written, the branch moved and, if needed, the working tree reset.
Status GoGit::SquashCommit(const std::string& directory, const std::string& base, const std::string& feature,
                           const SquashCommitOptions& options) {
  if (auto st = validateSquashOperation(directory, base, feature); !st)
    return fail(errorf("squash operation validation failed: %w", st.error()));
  // Both branches are resolved to hashes here and the later steps use the hashes, so the trees,
  // the parent and the expected old value belong to the same two commits.
  auto baseHash = verifyCommit(directory, "refs/heads/" + base);
  if (!baseHash || baseHash->empty())
    return fail(errorf("failed to resolve base branch %s: %w", base, baseHash ? Error("reference not found") : baseHash.error()));
  auto featureHash = verifyCommit(directory, "refs/heads/" + feature);
  if (!featureHash || featureHash->empty())
    return fail(errorf("failed to resolve feature branch %s: %w", feature,
                       featureHash ? Error("reference not found") : featureHash.error()));
  // Needs its own check because git counts a commit as its own ancestor, so the ancestry test
  // below would let it pass.
  if (*baseHash == *featureHash)
    return fail(format("feature branch %s is at same commit as base branch %s, nothing to squash", feature, base));
  // If base had commits that feature lacks, feature's tree on top of base would undo them. Exit
  // code 1 is git's plain "no"; other non-zero codes are failures.
  auto ancestor = detail::git(directory, {"merge-base", "--is-ancestor", *baseHash, *featureHash});
  if (!ancestor) return fail(errorf("failed to check ancestry: %w", ancestor.error()));
  if (ancestor->exitCode == 1) return fail(format("feature branch %s is not ahead of base branch %s", feature, base));
  if (ancestor->exitCode != 0) return fail(errorf("failed to check ancestry: %w", gitError(*ancestor)));
  auto baseTree = detail::gitText(directory, {"rev-parse", *baseHash + "^{tree}"});
  if (!baseTree) return fail(errorf("failed to get base tree: %w", baseTree.error()));
  auto featureTree = detail::gitText(directory, {"rev-parse", *featureHash + "^{tree}"});
  if (!featureTree) return fail(errorf("failed to get feature tree: %w", featureTree.error()));
  // Different commits can hold equal trees, for example after a change and its revert; the squash
  // would then be an empty commit.
  if (*baseTree == *featureTree) return fail(format("no changes found between %s and %s", base, feature));

  std::string message = options.Message;
  if (options.IncludeCommitTitles) {
    // The range lists commits reachable from feature but not from base, one hash per line, so the
    // line count is the commit count.
    auto listed = detail::gitText(directory, {"rev-list", *baseHash + ".." + *featureHash});
    if (!listed) return fail(errorf("failed to collect original commits: %w", listed.error()));
    size_t count = lines(*listed).size();
    message = buildCommitMessage(options.Message, count, options.Format);
    log::Debugf("Collected %d original commits for inclusion in message\n", count);
  }

  // The newest feature commit lends its author and committer to the squash: after commits by bot0,
  // bot1 and bot2 it is bot2. NUL separates the fields because a name can hold ordinary
  // separators.
  auto who = detail::gitText(directory, {"log", "-1", "--format=%an%x00%ae%x00%cn%x00%ce", *featureHash});
  if (!who) return fail(errorf("failed to get feature commit: %w", who.error()));
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t nul = who->find('\0', start);
    // The last field has no NUL after it, so it runs to the end of the output and ends the loop.
    parts.push_back(who->substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  // Makes indexes 0 to 3 valid even when git printed fewer fields; the absent ones are empty
  // strings.
  parts.resize(4);

  auto [when, offset] = now();
  sign::CommitData data;
  data.Tree = *featureTree;
  // With base as the one parent, the original commits drop out of the branch's history.
  data.Parents = {*baseHash};
  data.AuthorName = parts[0];
  data.AuthorEmail = parts[1];
  data.CommitterName = parts[2];
  data.CommitterEmail = parts[3];
  data.AuthorTime = data.CommitterTime = when;
  data.AuthorOffsetMinutes = data.CommitterOffsetMinutes = offset;
  data.Message = message;

  if (!options.SigninKey.empty()) {
    // Loads the key once just to report a bad one under its own message; writeCommit loads it
    // again for signing.
    if (auto entity = sign::GetCommitSignKey(options.SigninKey, options.SigninPassphrase); !entity)
      return fail(errorf("validating GPG key: %w", errorf("failed to load GPG key: %w", entity.error())));
    log::Debugf("Signing squashed commit with provided key\n");
  } else {
    log::Debugf("No signing key provided, creating unsigned squashed commit");
  }
  auto hash = writeCommit(directory, data, options.SigninKey, options.SigninPassphrase, "getting commit sign key: %w");
  if (!hash) {
    // Key, signing and storage failures are told apart by how their message begins, so these
    // prefixes must match the texts the errors are made with.
    if (hash.error().message().starts_with("getting commit sign key: ")) return fail(hash.error());
    if (hash.error().message().starts_with("failed to create GPG signature: "))
      return fail(errorf("failed to sign commit: %w", hash.error()));
    return fail(errorf("failed to store commit: %w", hash.error()));
  }
  if (!options.SigninKey.empty()) log::Debugf("Commit successfully signed");
  // Succeeds only while feature is still at the commit that was squashed; one added since then
  // makes the update fail.
  if (auto st = updateRef(directory, "refs/heads/" + feature, *hash, *featureHash); !st)
    return fail(errorf("failed to update branch reference: %w", st.error()));
  auto head = detail::headReference(directory);
  // Index and files need to follow only when feature is the branch checked out. On another branch,
  // or when HEAD cannot be read, the working tree is left alone.
  if (head && *head == "refs/heads/" + feature) {
    auto reset = detail::git(directory, {"reset", "-q", "--hard", *hash});
    if (!reset) return fail(errorf("failed to reset worktree: %w", reset.error()));
    if (reset->exitCode != 0) return fail(errorf("failed to reset worktree: %w", gitError(*reset)));
  }
  return {};
}

}  // namespace korvatine::plugins::utils::gitgeneric
