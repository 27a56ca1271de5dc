// The git branch resource: listings, source, condition and target.

#include "pkg/plugins/resources/gitbranch/gitbranch.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/git/resourceclone.hpp"

namespace korvatine::plugins::resources::gitbranch {

using redact::URL;
using utils::gitgeneric::DatedBranch;

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Initialised once, on first use, then returned by reference.
  static const record::Fields<S> f{
      field("Path", &S::Path).doc("path is the local repository directory").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks a branch name").omitEmpty(),
      field("Age", &S::Age).doc("age is the window on the date of a branch's tip commit").omitEmpty(),
      field("Branch", &S::Branch)
          .doc("branch a condition looks for or a target creates; default: the source value")
          .omitEmpty(),
      field("Depth", &S::Depth).doc("depth of the clone of url and of the checkout in a target").omitEmpty(),
      field("SourceBranch", &S::SourceBranch).doc("sourcebranch is the base of the branch a target creates").omitEmpty(),
      field("URL", &S::URL).doc("url is the repository address").required().omitEmpty(),
      field("Username", &S::Username).doc("username for the clone, the remote listing and the push").omitEmpty(),
      field("Password", &S::Password).doc("password or token; a secret").omitEmpty(),
      field("Key", &S::Key).doc("key is what a source returns: name (default) or hash").omitEmpty(),
      field("LsRemote", &S::LsRemote).doc("lsremote lists the branches of url without cloning").omitEmpty(),
  };
  return f;
}

// Setting errors are gathered in one list, so the user gets them together instead of one per run.
// The filter is initialised only after that list has been checked.
Result<std::unique_ptr<GitBranch>> GitBranch::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::vector<std::string> errs;
  scms::git::CheckKey(s->Key, errs);
  if (auto st = s->Age.Validate(); !st) errs.push_back(st.error().message());
  // An unset lsremote counts as false. When it is on, no clone exists and the listing has no
  // commit dates, which is what the three checks below guard.
  if (s->LsRemote.value_or(false)) {
    if (!s->Path.empty())
      errs.emplace_back(
          "The parameter `path` cannot be used when `lsremote` is set to true, as `lsremote` retrieves branches from "
          "the remote repository without cloning it.");
    if (s->URL.empty())
      errs.emplace_back(
          "The parameter `url` is required when `lsremote` is set to true, as it needs a git repository URL to "
          "retrieve branches without cloning it.");
    if (!s->Age.Minimum.empty() || !s->Age.Maximum.empty())
      errs.emplace_back(
          "The parameter `age` cannot be used when `lsremote` is set to true, as `lsremote` doesn't report the date "
          "of a branch.");
  }
  if (auto st = scms::git::ValidationErrors(errs); !st) return fail(st.error());
  std::unique_ptr<GitBranch> g(new GitBranch());
  g->spec_ = std::move(*s);
  // The spec has already been moved into the object, so the filter is read from there and no
  // longer from s. Source searches with versionFilter_.
  auto [filter, st] = g->spec_.VersionFilter.Init();
  if (!st) return fail(st.error());
  g->versionFilter_ = filter;
  return g;
}

// Username and Password are left out of the copy, and the URL is redacted because an address can
// carry credentials. A new field stays unreported until it is listed here.
record::Any GitBranch::ReportConfig() {
  Spec shown =
      OnlyKeys(spec_, &Spec::Path, &Spec::VersionFilter, &Spec::Age, &Spec::Branch, &Spec::SourceBranch, &Spec::Key);
  shown.URL = URL(spec_.URL);
  return record::Any::of(shown);
}

Status GitBranch::chooseDirectory(ScmHandler* scm, const Resolver& resolver, bool cloneEvenWithLsRemote) {
  // Cleared first so that a failed choice cannot leave the directory of an earlier call in place.
  directory_.clear();
  // A remote listing needs no clone, so Condition passes false and cloning follows the lsremote
  // setting. Target passes true, since creating a branch takes a working copy even when lsremote
  // is on. The chosen directory may be empty; both callers test for that.
  auto dir = scms::git::ChosenDirectory(location(), scm, resolver, {.cloneURL = cloneEvenWithLsRemote || !lsRemote()});
  if (!dir) return fail(dir.error());
  directory_ = *dir;
  return {};
}

Result<std::vector<DatedBranch>> GitBranch::branchRefs() {
  // Reads directory_, so the caller must have set it before this point unless lsremote is on.
  if (!lsRemote()) return nativeGitHandler_->BranchRefs(directory_);
  auto refs = utils::gitgeneric::LsRemote(spec_.URL, spec_.Username, spec_.Password, "refs/heads/");
  if (!refs) return fail(errorf("listing remote branches: %w", refs.error()));
  std::vector<DatedBranch> branches;
  // "refs/heads/" is 11 characters long, so "refs/heads/feature/x" becomes "feature/x". The date
  // stays zero because the listing has none; New refuses an age window together with lsremote, so
  // no window is ever tested against it.
  for (const auto& r : *refs) branches.push_back({timefmt::Time{}, r.Name.substr(11), r.Hash});
  // Without dates to sort by, the name gives a stable order that does not depend on the server.
  std::sort(branches.begin(), branches.end(),
            [](const DatedBranch& a, const DatedBranch& b) { return a.Name < b.Name; });
  return branches;
}

Status GitBranch::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto dir = scms::git::SourceDirectory(location(), resolver, {.cloneURL = !lsRemote()});
  if (!dir) return fail(dir.error());
  // Has to be stored before branchRefs runs, which takes the repository from this member.
  directory_ = *dir;
  auto refs = branchRefs();
  if (!refs) return fail(errorf("retrieving branches: %w", refs.error()));
  std::vector<std::string> all, inWindow;
  // Taken once, so every branch is measured against the same moment.
  const auto now = timefmt::Now();
  for (const auto& b : *refs) {
    all.push_back(b.Name);
    // Without a window every branch goes into both lists.
    if (spec_.Age.IsZero() || spec_.Age.Matches(b.When, now)) inWindow.push_back(b.Name);
    else log::Debugf("ignoring branch %q, dated %s, as outside of the age window", b.Name, b.When.String());
  }
  // Both lists are passed so that a pattern without a match can be told from a match outside the
  // window.
  auto found = scms::git::SearchInWindow(versionFilter_, all, inWindow, "branch", "branches", result);
  if (!found) return fail(found.error());
  // No error and no version: the search ends here without a value, and the result object stays as
  // the helper left it.
  if (!*found) return {};
  // Holds the version found by name, even when the key asks for the hash.
  foundVersion_ = **found;
  std::string value = foundVersion_.GetVersion();
  if (value.empty()) return fail(format("no Git Branch found matching pattern %q", versionFilter_.Pattern));
  if (spec_.Key == "hash") {
    for (const auto& b : *refs)
      if (b.Name == value) {
        // The variable is both the name being looked up and the output, so the loop must stop
        // here; going on would compare branch names with a hash.
        value = b.Hash;
        break;
      }
  }
  result.Result = core::result::SUCCESS;
  result.Information = value;
  result.Description = format("git branch %q found matching pattern %q", value, versionFilter_.Pattern);
  return {};
}

Status GitBranch::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver,
                            bool& pass, std::string& message) {
  pass = false;
  message.clear();
  if (auto st = chooseDirectory(scm, resolver, false); !st) return st;
  branch_ = spec_.Branch.empty() ? source : spec_.Branch;
  // An empty directory is acceptable only with lsremote, where branchRefs asks the server instead.
  if (directory_.empty() && !lsRemote())
    return fail("unknown Git working directory. Did you specify one of `spec.URL`, `scmid` or a `spec.path`?");
  auto refs = branchRefs();
  if (!refs) return fail(errorf("searching git branches: %w", refs.error()));
  // Looks for the exact name; the version filter and the age window play no part. A missing branch
  // is a condition not met, not an error.
  for (const auto& b : *refs)
    if (b.Name == branch_) {
      pass = true;
      message = format("git branch %q matching", branch_);
      return {};
    }
  message = format("git branch %q not found", branch_);
  return {};
}

// Decides and creates locally; pushing is left to Target. It expects directory_ and branch_ to be
// set, and the new branch starts from whatever is checked out, hence Target's earlier checkout of
// the base.
Status GitBranch::target(bool dryRun, core::result::Target& result) {
  result.Files = {""};
  auto names = nativeGitHandler_->Branches(directory_);
  if (!names) return fail(names.error());
  if (std::find(names->begin(), names->end(), branch_) != names->end()) {
    result.Result = core::result::SUCCESS;
    result.Information = branch_;
    result.NewInformation = branch_;
    result.Description = format("git branch %q already exists", branch_);
    return {};
  }
  result.Result = core::result::ATTENTION;
  result.Changed = true;
  result.Information.clear();
  result.NewInformation = branch_;
  log::Debugf("git branch %q does not exist: creating it.", branch_);
  if (dryRun) {
    result.Description = format("git branch %q should be created", branch_);
    return {};
  }
  auto created = nativeGitHandler_->NewBranch(branch_, directory_);
  if (!created) return fail(created.error());
  // Replaces the assumed change with what was really done. If nothing was created this becomes
  // false, and Target then skips the push.
  result.Changed = *created;
  result.Description = format("git branch %q created.", branch_);
  return {};
}

Status GitBranch::Target(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver,
                         bool dryRun, core::result::Target& result) {
  if (auto st = chooseDirectory(scm, resolver, true); !st) return st;
  if (directory_.empty()) {
    log::Errorf("unknown Git working directory. Did you specify one of `spec.URL`, `scmid` or a `spec.path`?");
    return fail("unknown Git working directory");
  }
  // With an SCM the base is its source branch and the spec's own value is not used, so it is
  // required only without one.
  if (spec_.SourceBranch.empty() && !scm) return fail("source branch is required");
  branch_ = spec_.Branch.empty() ? source : spec_.Branch;
  result.NewInformation = branch_;
  // Checked after the fallback, as the source value may be empty too.
  if (branch_.empty()) return fail("empty branch specified");
  const std::string base = scm ? scm->GetBranches().Source : spec_.SourceBranch;
  // The new branch starts at the base branch's tip, whatever the clone had
  // checked out: the clone is put on the base first.
  if (!dryRun && !base.empty()) {
    // With an SCM the credentials are passed empty; otherwise the ones in the spec are used. The
    // same split returns for the second checkout and the push.
    auto st = scm ? nativeGitHandler_->Checkout("", "", base, base, directory_, false, spec_.Depth)
                  : nativeGitHandler_->Checkout(spec_.Username, spec_.Password, base, base, directory_, false,
                                                spec_.Depth);
    if (!st) {
      log::Errorf("Git checkout branch error: %s", st.error().message());
      return st;
    }
  }
  if (auto st = target(dryRun, result); !st) return st;
  if (!dryRun && result.Changed) {
    log::Infof("git branch %q has been created.", branch_);
    // A branch that never reached the remote must not stay behind, or the
    // next run would take it for done.
    auto drop = [&] {
      // Git refuses to delete the branch that is checked out, so the base comes first. Both
      // outcomes are ignored so that the caller returns the checkout or push error that led here.
      auto back = utils::gitgeneric::runGit({"checkout", "-q", base}, {.directory = directory_});
      (void)back;
      // The "--" keeps a branch name that starts with a dash from being read as an option, and -D
      // deletes even when the branch is not merged.
      auto removed = utils::gitgeneric::runGit({"branch", "-D", "--", branch_}, {.directory = directory_});
      (void)removed;
    };
    auto st = scm ? nativeGitHandler_->Checkout("", "", base, branch_, directory_, false, spec_.Depth)
                  : nativeGitHandler_->Checkout(spec_.Username, spec_.Password, base, branch_, directory_, false,
                                                spec_.Depth);
    if (!st) {
      log::Errorf("Git checkout branch error: %s", st.error().message());
      drop();
      return st;
    }
    // An SCM pushes through its own handler; otherwise the spec's credentials are used. The
    // description claims a push only once this has succeeded.
    Status pushed = scm ? scm->PushBranch(branch_)
                        : nativeGitHandler_->PushBranch(branch_, spec_.Username, spec_.Password, directory_, false);
    if (!pushed) {
      log::Errorf("Git push branch error: %s", pushed.error().message());
      drop();
      return pushed;
    }
    result.Description = format("git branch %q created and pushed", branch_);
  } else if (!dryRun && !result.Changed) {
    result.Description = format("the git branch %q already exist on the specified remote.", branch_);
  }
  return {};
}

}  // namespace korvatine::plugins::resources::gitbranch
