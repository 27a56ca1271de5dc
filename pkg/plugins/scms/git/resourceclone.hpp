#pragma once
// What the git resources (gitbranch, gittag, gitcommit) share: the clone
// they work in (this SCM's clone of an address below the run's temporary
// directory, shared by every resource that clones the same address, holding
// every branch of the remote as a local one), the choice of their working
// directory, the heading of their settings' errors, and the age-window
// search of a source.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::plugins::scms::git {

/// The directory of a current clone of `url`.
Result<std::string> CloneForResource(const std::string& url, const std::string& username,
                                     const std::string& password, std::optional<int> depth);

/// The keys that say where a git resource works.
struct ResourceLocation {
  std::string Path;
  std::string URL;
  std::string Username;
  std::string Password;
  std::optional<int> Depth;
};

/// How a resource words and takes the choice of its working directory.
struct DirectoryChoice {
  /// The keys as the warnings name them.
  const char* pathKey = "Path";
  const char* urlKey = "URL";
  /// Whether `url` is cloned (an lsremote listing needs no clone).
  bool cloneURL = true;
  /// Wraps a failed clone's error ("%w"); empty: the error itself.
  const char* cloneError = "";
};

/// The working directory of a source: the clone of `url`, else `path`
/// below the resolver's directory, else the resolver's directory.
Result<std::string> SourceDirectory(const ResourceLocation& at, const core::pathresolver::Resolver& resolver,
                                    const DirectoryChoice& choice = {});

/// The working directory of a condition or target: the clone of `url`, else
/// `path` below the resolver's directory, else the SCM's clone (may be
/// null), else ""; warns when `path` or `url` overrides the SCM.
Result<std::string> ChosenDirectory(const ResourceLocation& at, core::pipeline::scm::ScmHandler* scm,
                                    const core::pathresolver::Resolver& resolver, const DirectoryChoice& choice = {});

/// Nothing without `problems`; else the validation heading and the problems,
/// a blank line between them.
Status ValidationErrors(const std::vector<std::string>& problems);

/// The problem of a `key` other than "name", "hash" or empty, in `problems`.
void CheckKey(const std::string& key, std::vector<std::string>& problems);

/// The version `filter` picks among `all` within `inWindow` (see age::Search);
/// nullopt when none is inside the age window yet, with `result` skipped
/// ("no git <noun> matching the version filter matches the age filter yet").
/// Another error is wrapped as "filtering <plural>: %w".
Result<std::optional<core::versionfilter::Version>> SearchInWindow(const core::versionfilter::Filter& filter,
                                                               const std::vector<std::string>& all,
                                                               const std::vector<std::string>& inWindow,
                                                               const std::string& noun, const std::string& plural,
                                                               core::result::Source& result);

}  // namespace korvatine::plugins::scms::git
