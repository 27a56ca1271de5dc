#pragma once
// The "golang/module" resource kind: the versions of a Go module, asked of
// one or more Go module proxies (the version listing, the latest version and
// the information of one version, below the escaped module path). A source
// picks a version by its filter, pseudo-version bound and age window; a
// condition checks that a version exists. Release notes come from GitHub, a
// Gitea-family host, or the repository a `go-import` page names.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::go::gomodule {

/// The public Go module proxy.
inline constexpr const char* kPublicProxy = "https://proxy.golang.org";
/// The limits of one `go-import` page read.
inline constexpr long kGoImportTimeoutSeconds = 30;
inline constexpr size_t kGoImportMaxBytes = 1 << 20;

inline const Error ErrNoVersionNewerThanPseudo("no version newer than the pseudo version");

struct Spec {
  /// Comma-separated proxy addresses; empty: GOPROXY, else the public proxy.
  std::string Proxy;
  std::string Module;
  /// The version a condition checks; empty: the source input.
  std::string Version;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// The answer of the latest-version and one-version endpoints.
struct versionInfo {
  std::string Version;
  std::string Time;
};

/// The release-note searches of other hosts (tests hand the resource fakes).
using NoteSearches = changelog::releasenotes::Searches;

/// Every letter that is not lower case becomes "!" and its lower-case form.
std::string sanitizeGoModuleNameForProxy(const std::string& module);
/// The proxy entries to ask, in order (unusable and empty ones left out).
std::vector<std::string> proxyList(const std::string& setting);
/// The pseudo-version a semver pattern such as ">= v0.0.0-2024..." starts from; "" when none.
std::string pseudoVersionLowerBound(const core::versionfilter::Filter& filter);
/// The repository address of the last `go-import` meta tag naming git; "" when none.
std::string getGitRepositoryURL(const std::string& html);

class GoModule : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<GoModule>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Proxy addresses masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  /// Release notes of `path` from GitHub, a Gitea-family host or the
  /// repository its `go-import` page names (at most one page read).
  std::optional<core::result::Changelogs> DetectChangelogSource(const std::string& path, const std::string& from,
                                                                const std::string& to, bool noProxyLookup);

  /// Replaces the HTTP client of the proxies (tests).
  void setHttpClient(std::shared_ptr<http::HTTPClient> client) { httpClient_ = std::move(client); }
  /// Replaces the client of `go-import` pages (tests).
  void setPageClient(std::shared_ptr<http::HTTPClient> client) { pageClient_ = std::move(client); }
  void setNoteSearches(NoteSearches s) { notes_ = std::move(s); }
  const core::versionfilter::Version& foundVersion() const { return version_; }

 private:
  struct inWindowEntry {
    std::string version;
    std::string time;
  };
  struct listing {
    std::vector<std::string> all;
    std::vector<inWindowEntry> inWindow;
    std::vector<std::string> datedOutside;
  };

  GoModule();
  bool hasAge() const { return !spec_.Age.Minimum.empty() || !spec_.Age.Maximum.empty(); }
  Result<std::string> getFromProxy(const std::string& entry, const std::vector<std::string>& elems);
  Result<versionInfo> getInfo(const std::string& entry, const std::vector<std::string>& elems);
  Result<listing> getVersionsFromProxy(const std::string& entry);
  bool isVersionMatchingAge(const std::string& version, const std::string& time);
  Result<core::versionfilter::Version> searchVersion(const std::vector<std::string>& candidates, const std::string& bound);
  bool takesAnyVersion() const;
  /// The version search of the source.
  Result<std::string> versions();
  std::optional<core::result::Changelogs> getChangelogFromProxy(const std::string& path, const std::string& from,
                                                                const std::string& to);

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version version_;
  std::shared_ptr<http::HTTPClient> httpClient_;
  std::shared_ptr<http::HTTPClient> pageClient_;
  NoteSearches notes_;
};

}  // namespace korvatine::plugins::resources::go::gomodule
