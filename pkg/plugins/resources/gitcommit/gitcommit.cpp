// The git commit resource: source and condition.

#include "pkg/plugins/resources/gitcommit/gitcommit.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/git/resourceclone.hpp"

namespace korvatine::plugins::resources::gitcommit {

using redact::URL;

namespace {
// Source and Condition both pass this value, so a failed clone reads the same from either, with
// the cause wrapped by %w.
const scms::git::DirectoryChoice kChoice{.cloneError = "cloning Git repository: %w"};
}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Path", &S::Path).doc("path is the local repository directory").omitEmpty(),
      field("Branch", &S::Branch).doc("branch whose latest commit a source looks up; default HEAD").omitEmpty(),
      field("Age", &S::Age).doc("age is the window on the commit date").omitEmpty(),
      field("Hash", &S::Hash).doc("hash is the commit a condition looks for; default: the source value").omitEmpty(),
      field("Depth", &S::Depth).doc("depth of the clone of url").omitEmpty(),
      field("URL", &S::URL).doc("url is the repository address").omitEmpty(),
      field("Username", &S::Username).doc("username for the clone").omitEmpty(),
      field("Password", &S::Password).doc("password or token for the clone; a secret").omitEmpty(),
  };
  return f;
}

Result<std::unique_ptr<GitCommit>> GitCommit::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // The age window is checked at construction, so a malformed one fails before Source touches a
  // repository.
  if (auto st = s->Age.Validate(); !st) return fail(scms::git::ValidationErrors({st.error().message()}).error());
  // The constructor is private, which rules out std::make_unique, so the new object goes straight
  // into a unique_ptr.
  std::unique_ptr<GitCommit> g(new GitCommit());
  g->spec_ = std::move(*s);
  return g;
}

record::Any GitCommit::ReportConfig() {
  // Username and Password are left out of the copied keys and so stay empty in the reported value.
  // URL is set separately because it passes through redact::URL first.
  Spec shown = OnlyKeys(spec_, &Spec::Path, &Spec::Branch, &Spec::Age, &Spec::Hash, &Spec::Depth);
  shown.URL = URL(spec_.URL);
  return record::Any::of(shown);
}

std::string GitCommit::endOfHistory(const Error& err) const {
  // The caller's error can match both ErrNoCommitFound and ErrTruncatedHistory; the second tells
  // that the search ran out of fetched commits, not of history.
  if (!err.is(utils::gitgeneric::ErrTruncatedHistory)) return "anywhere in its history";
  // Unset and 0 both leave no count to quote, so the message speaks of a shallow history without a
  // number. A depth of 5 goes on to the text about 5 fetched commits.
  if (!spec_.Depth || *spec_.Depth == 0)
    return "before the end of the shallow history available. A matching commit may exist further back, in commits "
           "which were never fetched";
  return format(
      "before the end of the %d commit(s) fetched by `spec.depth`. A matching commit may exist further back, consider "
      "raising it",
      *spec_.Depth);
}

Status GitCommit::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto dir = scms::git::SourceDirectory(location(), resolver, kChoice);
  if (!dir) return fail(dir.error());
  directory_ = *dir;
  const std::string shown = spec_.Branch.empty() ? "HEAD" : spec_.Branch;
  // One bound is enough to make this a search; with neither set, the branch's commit hash is taken
  // directly.
  if (!spec_.Age.Minimum.empty() || !spec_.Age.Maximum.empty()) {
    // Read once, so that each commit of the search is measured against the same instant.
    const auto now = timefmt::Now();
    auto found = nativeGitHandler_->SearchCommit(
        directory_, spec_.Branch, [&](const timefmt::Time& t) { return spec_.Age.Matches(t, now); });
    if (found) {
      result.Result = core::result::SUCCESS;
      result.Information = found->Hash;
      result.Description =
          format("Git commit %q found for branch %q, committed on %s and matching the age filter", found->Hash, shown,
                 found->When.Format(timefmt::RFC3339));
      return {};
    }
    // Finding no match is an outcome, not a failure: the result is SKIPPED with an OK status, and
    // Information is not set. Other errors are returned to the caller.
    if (found.error().is(utils::gitgeneric::ErrNoCommitFound)) {
      log::Debugf("no version matching the age filter");
      log::Warningf("no commit of branch %q matched the age filter %s", shown, endOfHistory(found.error()));
      result.Result = core::result::SKIPPED;
      result.Description = "no git commit matches the age filter yet";
      return {};
    }
    return fail(errorf("retrieving latest Git commit: %w", found.error()));
  }
  auto hash = nativeGitHandler_->GetCommitHash(directory_, spec_.Branch);
  if (!hash) return fail(errorf("retrieving latest Git commit: %w", hash.error()));
  result.Result = core::result::SUCCESS;
  result.Information = *hash;
  result.Description = format("Git commit %q found for branch %q", *hash, shown);
  return {};
}

Status GitCommit::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver,
                            bool& pass, std::string& message) {
  // The outputs and directory_ are reset first, so that an early return cannot leave a value from
  // a previous call behind.
  pass = false;
  message.clear();
  directory_.clear();
  auto dir = scms::git::ChosenDirectory(location(), scm, resolver, kChoice);
  if (!dir) return fail(dir.error());
  directory_ = *dir;
  if (directory_.empty())
    return fail("unknown Git working directory. Did you specify one of `spec.URL`, `scmid` or `spec.path`?");
  const std::string commit = spec_.Hash.empty() ? source : spec_.Hash;
  if (commit.empty()) return fail("unknown Git commit. Did you specify a source input or `spec.hash`?");
  auto exists = nativeGitHandler_->IsCommitExist(directory_, commit);
  if (!exists) return fail(errorf("checking Git commit existence: %w", exists.error()));
  // A missing commit gives pass = false, a message and an OK status; a check that could not be
  // carried out returned an error above.
  pass = *exists;
  message = format(*exists ? "git commit %q found" : "git commit %q not found", commit);
  return {};
}

}  // namespace korvatine::plugins::resources::gitcommit
