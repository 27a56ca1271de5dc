#include "pkg/plugins/scms/git/resourceclone.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/git/git.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::scms::git {

namespace log = core::log;

Result<std::string> CloneForResource(const std::string& url, const std::string& username,
                                     const std::string& password, std::optional<int> depth) {
  Spec spec;
  spec.URL = url;
  spec.Username = username;
  spec.Password = password;
  spec.Depth = depth;
  auto g = Git::New(spec, "");
  if (!g) return fail(g.error());
  auto dir = (*g)->Clone();
  if (!dir) return fail(dir.error());
  return *dir;
}

namespace {

// The clone of `url`, or "" when the choice does not clone it.
Result<std::string> cloneOf(const ResourceLocation& at, const DirectoryChoice& choice) {
  if (at.URL.empty() || !choice.cloneURL) return std::string();
  auto cloned = CloneForResource(at.URL, at.Username, at.Password, at.Depth);
  if (!cloned) return fail(*choice.cloneError ? errorf(choice.cloneError, cloned.error()) : cloned.error());
  return cloned;
}

}  // namespace

Result<std::string> SourceDirectory(const ResourceLocation& at, const core::pathresolver::Resolver& resolver,
                                    const DirectoryChoice& choice) {
  auto cloned = cloneOf(at, choice);
  if (!cloned || !cloned->empty()) return cloned;
  if (!at.Path.empty()) return resolver.Join(at.Path);
  return resolver.Dir();
}

Result<std::string> ChosenDirectory(const ResourceLocation& at, core::pipeline::scm::ScmHandler* scm,
                                    const core::pathresolver::Resolver& resolver, const DirectoryChoice& choice) {
  using redact::URL;
  if (scm && !at.Path.empty())
    log::Warningf("%s setting value %q is overriding the scm configuration (value %q)", choice.pathKey, at.Path,
                  scm->GetDirectory());
  if (scm && !at.URL.empty())
    log::Warningf("%s setting value %q is overriding the scm configuration (value %q)", choice.urlKey, URL(at.URL),
                  URL(scm->GetURL()));
  auto cloned = cloneOf(at, choice);
  if (!cloned || !cloned->empty()) return cloned;
  if (!at.Path.empty()) return resolver.Join(at.Path);
  if (scm) return scm->GetDirectory();
  return std::string();
}

Status ValidationErrors(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  return fail(format("validation error: the provided manifest configuration has the following validation errors:\n%s",
                     strings::Join(problems, "\n\n")));
}

void CheckKey(const std::string& key, std::vector<std::string>& problems) {
  if (!key.empty() && key != "name" && key != "hash")
    problems.emplace_back("The only valid values for Key are 'name', 'hash', or empty.");
}

Result<std::optional<core::versionfilter::Version>> SearchInWindow(const core::versionfilter::Filter& filter,
                                                               const std::vector<std::string>& all,
                                                               const std::vector<std::string>& inWindow,
                                                               const std::string& noun, const std::string& plural,
                                                               core::result::Source& result) {
  auto found = core::age::Search(filter, all, inWindow);
  if (found) return std::optional<core::versionfilter::Version>(*found);
  if (!found.error().is(core::age::ErrNoVersionMatchingAge))
    return fail(errorf("filtering " + plural + ": %w", found.error()));
  log::Debugf("%s", found.error().message());
  result.Result = core::result::SKIPPED;
  result.Description = "no git " + noun + " matching the version filter matches the age filter yet";
  return std::optional<core::versionfilter::Version>();
}

}  // namespace korvatine::plugins::scms::git
