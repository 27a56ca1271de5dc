/*
 * Takes a forge SCM from its raw options to git operations on one local clone. prepareForge checks
 * the path names, writes defaults into the options and returns the resolved settings; initForge
 * then stores those settings and creates the git handler. The ForgeHandler methods combine
 * forgeOptions(), the kind's credentials and settings_ and pass the work to nativeGitHandler_, so
 * initForge has to run before them. Branch names are not stored: GetBranches derives them at each
 * call, and resolveRequestEnds builds on it for request actions.
 */
#include "pkg/plugins/scms/git/forge.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::git {

namespace log = core::log;
using redact::URL;

namespace {

// Takes the branch, then the plug-in name, in that order; prepareForge logs it and returns a
// shorter error.
constexpr const char* kForceExplanation =
    "\nBetter safe than sorry.\n\nKorvatine may be pushing unwanted changes to the branch %q.\n\nThe %s scm plugin "
    "has by default the force option set to true,\nThe scm force option set to true means that Korvatine is going "
    "to run \"git push --force\"\nSome target plugin, like the shell one, run \"git commit -A\" to catch all changes "
    "done by that target.\n\nIf you know what you are doing, please set the force option to true in your "
    "configuration file to ignore this error message.\n";

}  // namespace

// Stops at the first bad pair and names its key in the error. An empty value passes here;
// prepareForge decides whether it may be empty.
Status checkPathNames(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [key, value] : names) {
    // A leading "/" matters because appending an absolute path to a std::filesystem::path replaces
    // what was there. A NUL would cut the path short once it reaches a C call such as lstat.
    bool bad = value.starts_with("/") || value.find('\0') != std::string::npos;
    // Whole segments are compared: "grp/../app" is refused, while "a..b" passes.
    for (const auto& segment : strings::Split(value, "/")) bad = bad || segment == "." || segment == "..";
    if (bad)
      return fail(format("%s scm: %s %q must not start with \"/\" nor have a \".\" or \"..\" part", kind, key, value));
  }
  return {};
}

// Changes `o` in place (Directory, Branch, Email, User) and returns the remaining options with
// their defaults applied. The names are checked even when Directory is given.
Result<ForgeSettings> prepareForge(const ForgeKind& kind, ForgeOptions& o,
                                   const std::vector<std::pair<std::string, std::string>>& directoryParts) {
  if (auto st = checkPathNames(kind.word, directoryParts); !st) return fail(st.error());
  if (o.Directory.empty()) {
    // Without its last part the clone would be a directory that holds other
    // clones, and Clean would remove them all.
    if (!directoryParts.empty() && directoryParts.back().second.empty())
      return fail(format("%s scm: %s is required", kind.word, directoryParts.back().first));
    // With the word "gitlab", owner "grp/sub" and repository "app" this gives gitlab/grp/sub/app
    // below the temporary directory.
    std::filesystem::path dir = std::filesystem::path(core::tmp::Directory) / kind.word;
    for (const auto& part : directoryParts) dir /= part.second;
    // Normalizing keeps a trailing "/", as from a repository written "app/"; the loop below drops
    // it but leaves a lone "/" alone.
    o.Directory = dir.lexically_normal().string();
    while (o.Directory.size() > 1 && o.Directory.ends_with("/")) o.Directory.pop_back();
  }
  // Called at one of two places, which decides what a failed force check prints: before the check
  // the text names "main", after it the text names an empty branch and no fallback warning is
  // logged.
  auto defaultBranch = [&] {
    if (!o.Branch.empty()) return;
    log::Warningf("no git branch specified, fallback to %q", kDefaultBranch);
    o.Branch = kDefaultBranch;
  };
  if (kind.branchDefaultBeforeForce) defaultBranch();

  ForgeSettings s;
  s.workingBranch = o.WorkingBranch.value_or(true);
  s.workingBranchPrefix = o.WorkingBranchPrefix.value_or(kDefaultWorkingBranchPrefix);
  s.workingBranchSeparator = o.WorkingBranchSeparator.value_or(kDefaultWorkingBranchSeparator);
  s.force = o.Force.value_or(true);
  // Fails only when force is left out and the working branch is explicitly off, since the default
  // would then force-push straight to the branch. Writing force as true or false settles the
  // matter and passes.
  if (!o.Force.has_value() && o.WorkingBranch.has_value() && !*o.WorkingBranch) {
    log::Errorf(kForceExplanation, o.Branch, kind.pluginName);
    return fail("unclear configuration, better safe than sorry");
  }
  if (!kind.branchDefaultBeforeForce) defaultBranch();
  if (o.Email.empty()) o.Email = core::pipeline::scm::kBotEmail;
  if (o.User.empty()) o.User = core::pipeline::scm::kBotUser;
  return s;
}

void ensureCloneDirectory(const std::string& directory) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as present. Errors other than ENOENT
  // also leave the path untouched.
  if (::lstat(directory.c_str(), &st) == 0 || errno != ENOENT) return;
  if (auto made = fs::MkdirAll(directory, 0755); !made) log::Errorf("err - %s", made.error().message());
}

std::optional<std::string> hostAndPath(const std::string& address) {
  auto u = url::Parse(address);
  if (!u) return std::nullopt;
  u->user.reset();
  // With the scheme gone the text starts with "//", which is cut below: user "bob" on "host" with
  // path "/grp/app" becomes "host/grp/app".
  u->scheme.clear();
  std::string text = u->String();
  if (text.starts_with("//")) text.erase(0, 2);
  return text;
}

std::string joinAddress(std::string base, const std::vector<std::string>& parts) {
  while (base.ends_with("/")) base.pop_back();
  // Base "x//" with parts "a" and "b" gives "x/a/b". The parts are appended as they are, without
  // escaping.
  for (const auto& p : parts) base += "/" + p;
  return base;
}

// Reads the directory through the virtual forgeOptions(), so it must run on a fully constructed
// handler whose spec is already in place; `build` moves the spec in first.
void ForgeHandler::initForge(ForgeKind kind, ForgeSettings settings, std::string pipelineID) {
  kind_ = std::move(kind);
  settings_ = std::move(settings);
  pipelineID_ = std::move(pipelineID);
  nativeGitHandler_ = std::make_shared<utils::gitgeneric::GoGit>();
  if (kind_.ensureDirectory) ensureCloneDirectory(forgeOptions().Directory);
}

Status ForgeHandler::Add(const std::vector<std::string>& paths) {
  return nativeGitHandler_->Add(paths, forgeOptions().Directory);
}

Status ForgeHandler::Checkout() {
  auto b = GetBranches();
  auto& o = forgeOptions();
  // The force flag comes from settings_, because the option itself may still be unset.
  return nativeGitHandler_->Checkout(GetUsername(), GetPassword(), b.Source, b.Working, o.Directory, settings_.force,
                                     o.Depth);
}

// Removes the whole directory, which is why prepareForge insists on a last part that belongs to
// this clone alone.
Status ForgeHandler::Clean() { return removeClone(forgeOptions().Directory); }

Result<bool> ForgeHandler::CleanWorkingBranch() {
  // The password goes in as a function, so it is read only when a branch is really about to be
  // deleted.
  return cleanWorkingBranch(*nativeGitHandler_, GetBranches(), URL(GetURL()), forgeOptions().Directory, GetUsername(),
                            [this]() -> Result<std::string> { return GetPassword(); });
}

Result<std::string> ForgeHandler::Clone() {
  auto& o = forgeOptions();
  // Repeated from initForge because Clean may have removed the directory since.
  if (kind_.ensureDirectory) ensureCloneDirectory(o.Directory);
  std::string address = GetURL();
  auto st = nativeGitHandler_->Clone(GetUsername(), GetPassword(), address, o.Directory, o.Submodules, o.Depth,
                                     o.Branch, o.SingleBranch.value_or(false));
  if (!st) {
    // cloneFailure serves as the format string, so it must match this single argument.
    log::Errorf(kind_.cloneFailure, URL(address));
    return fail(st.error());
  }
  return o.Directory;
}

Status ForgeHandler::Commit(const core::pipeline::resource::Context&, const std::string& message) {
  auto& o = forgeOptions();
  auto generated = o.CommitMessage.Generate(message);
  if (!generated) return fail(generated.error());
  return commitLocally(*nativeGitHandler_, o.CommitMessage, *generated, o.User, o.Email, o.Directory, o.GPG,
                       GetBranches());
}

// Depends on the pipeline ID given to initForge; with an empty one, Working is the plain branch.
core::result::GitBranch ForgeHandler::GetBranches() {
  return branchesOf(*nativeGitHandler_, forgeOptions().Branch, settings_.workingBranch, settings_.workingBranchPrefix,
                    settings_.workingBranchSeparator, pipelineID_);
}

Result<std::vector<std::string>> ForgeHandler::GetChangedFiles(const std::string& directory) {
  return nativeGitHandler_->GetChangedFiles(directory);
}

Result<bool> ForgeHandler::IsRemoteBranchUpToDate() {
  auto b = GetBranches();
  return nativeGitHandler_->IsLocalBranchSyncedWithRemote(b.Source, b.Working, GetUsername(), GetPassword(),
                                                          forgeOptions().Directory);
}

Result<bool> ForgeHandler::IsRemoteWorkingBranchExist() {
  return nativeGitHandler_->IsRemoteBranchExist(GetBranches().Working, GetUsername(), GetPassword(),
                                                forgeOptions().Directory);
}

Status ForgeHandler::Push(bool& forced) {
  // Reset first, so a failed push never leaves an old true with the caller.
  forced = false;
  auto pushed = nativeGitHandler_->Push(GetUsername(), GetPassword(), forgeOptions().Directory, settings_.force);
  if (!pushed) return fail(pushed.error());
  forced = *pushed;
  return {};
}

Status ForgeHandler::PushBranch(const std::string& branch) {
  return nativeGitHandler_->PushBranch(branch, GetUsername(), GetPassword(), forgeOptions().Directory, settings_.force);
}

Status ForgeHandler::PushTag(const std::string& tag) {
  return nativeGitHandler_->PushTag(tag, GetUsername(), GetPassword(), forgeOptions().Directory, settings_.force);
}

// Each field is settled on its own: if the SCM gives source "korvatine_main_42" and target "main"
// and `own` sets only the target "release", the result runs from "korvatine_main_42" to "release".
RequestEnds resolveRequestEnds(ForgeHandler* scm, const std::string& scmOwner, const std::string& scmRepository,
                               const RequestEnds& own) {
  RequestEnds ends;
  // Without an SCM its owner and repository arguments are ignored too, even when they are filled
  // in.
  if (scm) {
    auto b = scm->GetBranches();
    ends = {b.Working, b.Target, scmOwner, scmRepository};
  }
  if (!own.SourceBranch.empty()) ends.SourceBranch = own.SourceBranch;
  if (!own.TargetBranch.empty()) ends.TargetBranch = own.TargetBranch;
  if (!own.Owner.empty()) ends.Owner = own.Owner;
  if (!own.Repository.empty()) ends.Repository = own.Repository;
  return ends;
}

}  // namespace korvatine::plugins::scms::git
