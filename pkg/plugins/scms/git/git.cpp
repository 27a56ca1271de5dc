/*
 * Implements the plain git SCM and the clone helpers it shares with the forge handlers. Git::New
 * turns a Spec into a handler: it picks a directory from the address, moves credentials out of the
 * address, applies defaults and refuses an ambiguous force setup. Afterwards spec_ stays the
 * source of address, credentials and directory, and the methods forward to native_. branchesOf,
 * removeClone, commitLocally and cleanWorkingBranch take all they need as arguments and keep no
 * state, so both handler families behave alike.
 */
#include "pkg/plugins/scms/git/git.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/scms/git/forge.hpp"

namespace korvatine::plugins::scms::git {

namespace log = core::log;
using redact::URL;

namespace {


constexpr const char* kForceExplanation =
    "\nBetter safe than sorry.\n\nThe scm force option set to true means that Korvatine is going to run \"git push "
    "--force\"\nSome target plugin, like the shell one, run \"git commit -A\" to catch all changes done by that "
    "target.\nBecause the Git scm plugin has by default the workingBranch option set to false,\nKorvatine may be "
    "pushing unwanted changes to the branch %q.\n\nIf you know what you are doing, please set the workingBranch "
    "option to false in your configuration file to ignore this error message.\n";

}  // namespace

// The table is a function-local static: it is built at the first call, and the returned reference
// stays valid for the rest of the program.
const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("URL", &Spec::URL).doc("url is the address of the git repository").required().omitEmpty(),
      field("Username", &Spec::Username).doc("username is the user name for basic authentication").omitEmpty(),
      field("Password", &Spec::Password)
          .doc("password is the password or token for basic authentication")
          .omitEmpty(),
      field("Branch", &Spec::Branch).doc("branch is the source and target branch, main by default").omitEmpty(),
      field("WorkingBranchPrefix", &Spec::WorkingBranchPrefix)
          .doc("workingbranchprefix is the first part of the working branch name, korvatine by default")
          .omitEmpty(),
      field("WorkingBranchSeparator", &Spec::WorkingBranchSeparator)
          .doc("workingbranchseparator joins the parts of the working branch name, _ by default")
          .omitEmpty(),
      field("User", &Spec::User).doc("user is the commit author name, korvatine-bot by default").omitEmpty(),
      field("Email", &Spec::Email).doc("email is the commit author e-mail").omitEmpty(),
      field("Depth", &Spec::Depth).doc("depth limits the history of clones and fetches").omitEmpty(),
      field("SingleBranch", &Spec::SingleBranch).doc("singlebranch clones only branch").omitEmpty(),
      field("Directory", &Spec::Directory)
          .doc("directory is the working copy, derived from url below the temporary directory by default")
          .omitEmpty(),
      field("Force", &Spec::Force)
          .doc("force lets the working branch be reset onto branch and force-pushed when they diverged")
          .omitEmpty(),
      field("CommitMessage", &Spec::CommitMessage).doc("commitmessage sets how commit messages are built").omitEmpty(),
      field("GPG", &Spec::GPG).doc("gpg is the OpenPGP key that signs commits").omitEmpty(),
      field("Submodules", &Spec::Submodules).doc("submodules clones the submodules too (the default)").omitEmpty(),
      field("WorkingBranch", &Spec::WorkingBranch)
          .doc("workingbranch commits on a working branch instead of on branch")
          .omitEmpty(),
  };
  return f;
}

// Values set in `other` win, while its empty or unset ones leave this spec as it is. The status
// returned is always a success.
Status Spec::Merge(const Spec& other) {
  // The pairs hold pointers to members, so the loop writes straight into this spec although each
  // pair is a copy.
  for (auto [from, to] : {std::pair{&other.Branch, &Branch}, {&other.Directory, &Directory}, {&other.Email, &Email},
                          {&other.URL, &URL}, {&other.User, &User}, {&other.Username, &Username}}) {
    if (!from->empty()) *to = *from;
  }
  if (other.CommitMessage.IsGiven()) CommitMessage = other.CommitMessage;
  // Force is a plain bool, so a false in `other` cannot be told from one left out; merging can
  // turn force on but not off.
  if (other.Force) Force = true;
  if (other.GPG.IsGiven()) GPG = other.GPG;
  if (other.Submodules) Submodules = other.Submodules;
  return {};
}

// A variable that is set replaces the value already in the spec. The name is the prefix, "_" and
// the key: prefix "X" reads X_BRANCH, X_URL and so on.
void Spec::MergeFromEnv(const std::string& prefix) {
  for (auto [name, field] : {std::pair{"BRANCH", &Branch}, {"DIRECTORY", &Directory}, {"EMAIL", &Email},
                             {"URL", &URL}, {"USERNAME", &Username}, {"USER", &User}}) {
    // getenv gives null for an unset variable; one set to the empty string is skipped as well, so
    // it cannot clear a field.
    const char* value = std::getenv((prefix + "_" + name).c_str());
    if (value && *value) *field = value;
  }
}

// Turns an address into a single path segment: after the scheme is cut, "host:8080/grp/app.git"
// becomes "host_8080_grp_app_git". No "/" or "." survives, so the result can neither add a level
// nor climb out of the temporary directory.
std::string sanitizeDirectoryName(const std::string& address) {
  std::string s = address;
  // No credential ever becomes part of a path.
  if (size_t scheme = s.find("://"); scheme != std::string::npos) {
    size_t start = scheme + 3;
    // The search for user information ends at the first "/" after the scheme, so an "@" later in
    // the path is not mistaken for it.
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    // The last "@" before the host counts, so a password that itself contains "@" is cut as a
    // whole. rfind may also land before `start`, which the next check rules out.
    size_t at = s.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) s.erase(start, at + 1 - start);
  }
  // A scheme not listed here stays in the name, with its "://" turned into "___".
  for (const char* prefix : {"https://", "ssh://", "http://", "file://"})
    if (s.starts_with(prefix)) s.erase(0, std::string_view(prefix).size());
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // These characters vanish without a substitute, while the separators below become "_" to keep
    // the parts apart.
    if (std::string_view("@~%$* +?\"<>|").find(c) != std::string_view::npos) continue;
    if (c == '/' || c == '\\' || c == '.' || c == ':') out += '_';
    else out += c;
  }
  return out;
}

// Returns the default clone directory for an address and creates it when absent. A directory that
// already exists is reused with its contents.
Result<std::string> newDirectory(const std::string& address) {
  std::string path = core::tmp::Directory + "/" + sanitizeDirectoryName(address);
  struct stat st;
  // Only ENOENT leads to creation; after another lstat error the path is returned as it is, and
  // the git operation that uses it will meet the problem.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto made = fs::MkdirAll(path, 0755); !made) {
      log::Errorf("err - %s", made.error().message());
      // Unlike ensureCloneDirectory, a failure here is returned as well as logged, which makes
      // Git::New fail.
      return fail(made.error());
    }
  }
  return path;
}

// Works on its own copy of the spec, which it completes step by step and moves into the handler at
// the end. Unlike the forge kinds, the working branch is off by default here.
Result<std::shared_ptr<Git>> Git::New(Spec spec, const std::string& pipelineID) {
  // An empty name would make the temporary directory itself the clone, and
  // Clean would then remove every clone of the run.
  if (spec.URL.empty() && spec.Directory.empty()) return fail("git scm: url is required");
  // The directory comes from the address as written; sanitizeDirectoryName drops user information
  // itself, so this may run before the credentials are split off.
  if (spec.Directory.empty()) {
    auto dir = newDirectory(spec.URL);
    if (!dir) return fail(dir.error());
    spec.Directory = *dir;
  }
  // Credentials written into an http(s) address travel as credentials: the
  // address git gets, stores and prints carries none.
  spec.URL = utils::gitgeneric::SplitURLCredentials(spec.URL, spec.Username, spec.Password);
  // Set before the force check, so that its text names "main" rather than an empty branch.
  if (spec.Branch.empty()) spec.Branch = kDefaultBranch;

  auto g = std::make_shared<Git>();
  g->workingBranchPrefix_ = spec.WorkingBranchPrefix.value_or(kDefaultWorkingBranchPrefix);
  g->workingBranchSeparator_ = spec.WorkingBranchSeparator.value_or(kDefaultWorkingBranchSeparator);
  // Force without a word on the working branch is refused, because the default would force-push
  // the branch itself. An explicit true or false for the working branch passes.
  if (!spec.WorkingBranch.has_value() && spec.Force) {
    log::Errorf(kForceExplanation, spec.Branch);
    return fail("unclear configuration, better safe than sorry");
  }
  g->workingBranch_ = spec.WorkingBranch.value_or(false);
  if (spec.Email.empty()) spec.Email = core::pipeline::scm::kBotEmail;
  if (spec.User.empty()) spec.User = core::pipeline::scm::kBotUser;
  // From here on `spec` is moved from; later steps have to read g->spec_.
  g->spec_ = std::move(spec);
  g->native_ = std::make_shared<utils::gitgeneric::GoGit>();
  g->pipelineID_ = pipelineID;
  return g;
}

core::result::GitBranch Git::GetBranches() {
  return branchesOf(*native_, spec_.Branch, workingBranch_, workingBranchPrefix_, workingBranchSeparator_,
                    pipelineID_);
}

// Source and Target are always the given branch; only Working can differ. Prefix "korvatine",
// separator "_", branch "main" and pipeline "42" make "korvatine_main_42", which then goes through
// SanitizeBranchName.
core::result::GitBranch branchesOf(utils::gitgeneric::GitHandler& git, const std::string& branch, bool workingBranch,
                                   const std::string& prefix, const std::string& separator,
                                   const std::string& pipelineID) {
  core::result::GitBranch b{branch, branch, branch};
  // Without a pipeline ID there is nothing to tell one pipeline's branch from another's, so
  // Working stays equal to the branch even when working branches are on.
  if (workingBranch && !pipelineID.empty())
    b.Working = git.SanitizeBranchName(prefix + separator + branch + separator + pipelineID);
  return b;
}

// Deletes the directory with everything below it, so the path must belong to one clone only. A
// missing directory is no error, and a second call succeeds.
Status removeClone(const std::string& directory) {
  std::error_code ec;
  // The error_code overload reports file system errors through `ec` instead of throwing, which
  // lets them become a Status.
  std::filesystem::remove_all(directory, ec);
  if (ec) return fail(format("removing %q: %s", directory, ec.message()));
  return {};
}

// Makes the ordinary commit first and squashes afterwards, so that the new commit is part of what
// gets squashed. If the squash fails, the ordinary commit has already been made.
Status commitLocally(utils::gitgeneric::GitHandler& git, const commit::Commit& commitMessage,
                     const std::string& generated, const std::string& user, const std::string& email,
                     const std::string& directory, const sign::GPGSpec& gpg, const core::result::GitBranch& branches) {
  if (auto st = git.Commit(user, email, generated, directory, gpg.SigningKey, gpg.Passphrase); !st) return st;
  if (!commitMessage.IsSquash()) return {};
  utils::gitgeneric::SquashCommitOptions options;
  options.IncludeCommitTitles = true;
  options.Message = generated;
  // Squashing writes a new commit, so the signing key and passphrase are handed over again.
  options.SigninKey = gpg.SigningKey;
  options.SigninPassphrase = gpg.Passphrase;
  return git.SquashCommit(directory, branches.Source, branches.Working, options);
}

// The result tells whether the branch was deleted: false without an error means there was nothing
// to do. The checks run from cheap to costly: names first, then the comparison in the clone, then
// the password and the deletion.
Result<bool> cleanWorkingBranch(utils::gitgeneric::GitHandler& git, const core::result::GitBranch& b,
                                const std::string& shownURL, const std::string& directory,
                                const std::string& username, const std::function<Result<std::string>()>& password) {
  // This holds when working branches are off or the pipeline ID is empty. Going on would compare
  // the target with itself and then delete it.
  if (b.Working == b.Target) {
    log::Infof("Skipping cleaning working branch %q on %q (same as target branch)\n", b.Working, shownURL);
    return false;
  }
  auto similar = git.IsSimilarBranch(b.Working, b.Target, directory);
  if (!similar)
    return fail(errorf("failed to compare working branch %q with target branch %q: %w", b.Working, b.Target,
                       similar.error()));
  // A working branch that differs from the target still carries changes and is kept.
  if (!*similar) return false;
  // Asked for this late because getting it can fail, and a run that deletes nothing should not
  // fail for that.
  auto secret = password();
  if (!secret) return fail(secret.error());
  if (auto st = git.DeleteBranch(b.Working, directory, username, *secret); !st)
    return fail(errorf("failed to delete working branch %q from %q: %w", b.Working, directory, st.error()));
  return true;
}

Status Git::Add(const std::vector<std::string>& paths) { return native_->Add(paths, spec_.Directory); }

Status Git::Checkout() {
  auto b = GetBranches();
  // With working branches off, Source and Working are the same name here.
  return native_->Checkout(spec_.Username, spec_.Password, b.Source, b.Working, spec_.Directory, spec_.Force,
                           spec_.Depth);
}

Status Git::Clean() { return removeClone(spec_.Directory); }

Result<bool> Git::CleanWorkingBranch() {
  return cleanWorkingBranch(*native_, GetBranches(), URL(spec_.URL), spec_.Directory, spec_.Username,
                            [this]() -> Result<std::string> { return spec_.Password; });
}

Result<std::string> Git::Clone() {
  // Username and password travel beside the address, since New has taken them out of it. An unset
  // singlebranch counts as false, while submodules goes on as given.
  auto st = native_->Clone(spec_.Username, spec_.Password, spec_.URL, spec_.Directory, spec_.Submodules, spec_.Depth,
                           spec_.Branch, spec_.SingleBranch.value_or(false));
  if (!st) {
    log::Errorf("failed cloning git repository %q - %s", URL(spec_.URL), st.error().message());
    return fail(st.error());
  }
  return spec_.Directory;
}

Status Git::Commit(const core::pipeline::resource::Context&, const std::string& message) {
  // The message is generated before git is touched, so a failure here leaves the clone without a
  // new commit.
  auto generated = spec_.CommitMessage.Generate(message);
  if (!generated) return fail(generated.error());
  return commitLocally(*native_, spec_.CommitMessage, *generated, spec_.User, spec_.Email, spec_.Directory, spec_.GPG,
                       GetBranches());
}

Result<std::vector<std::string>> Git::GetChangedFiles(const std::string& directory) {
  // Looks at the directory the caller names, which need not be this SCM's own clone.
  return native_->GetChangedFiles(directory);
}

Result<bool> Git::IsRemoteBranchUpToDate() {
  auto b = GetBranches();
  return native_->IsLocalBranchSyncedWithRemote(b.Source, b.Working, spec_.Username, spec_.Password,
                                                spec_.Directory);
}

Result<bool> Git::IsRemoteWorkingBranchExist() {
  // With working branches off this asks about the configured branch itself.
  return native_->IsRemoteBranchExist(GetBranches().Working, spec_.Username, spec_.Password, spec_.Directory);
}

Status Git::Push(bool& forced) {
  // Cleared before the push, so `forced` is true only after a push that succeeded and reported it.
  forced = false;
  auto pushed = native_->Push(spec_.Username, spec_.Password, spec_.Directory, spec_.Force);
  if (!pushed) return fail(pushed.error());
  forced = *pushed;
  return {};
}

Status Git::PushBranch(const std::string& branch) {
  return native_->PushBranch(branch, spec_.Username, spec_.Password, spec_.Directory, spec_.Force);
}

Status Git::PushTag(const std::string& tag) {
  return native_->PushTag(tag, spec_.Username, spec_.Password, spec_.Directory, spec_.Force);
}

// Builds the display text: "host/grp/app.git" on branch "main" is shown as "host/grp/app@main".
std::string Git::Summary() {
  std::string address = spec_.URL;
  if (address.size() >= 4 && address.ends_with(".git")) address.resize(address.size() - 4);
  if (spec_.URL.empty()) return spec_.URL;
  auto text = hostAndPath(address);
  // An address that does not parse is returned unchanged, with its ".git" and without a branch.
  if (!text) return spec_.URL;
  return *text + "@" + spec_.Branch;
}

core::pipeline::scm::Kind KindRow() {
  return kindRowOf<Spec, Git>("git scm: only a git spec can be merged into a git spec");
}

}  // namespace korvatine::plugins::scms::git
