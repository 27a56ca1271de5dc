#pragma once
// The "npm" resource kind: the published versions of one package in an npm
// registry (the public one, the settings' `url`, or the registry that the
// user's .npmrc assigns to the package's scope, with that registry's token).
// A source gives the `latest` dist-tag or the filter's pick, a condition
// tells whether a version is published; both honour a release-age window
// over the registry's publication times. Release notes come from the
// package's repository (GitHub, a Gitea-family host) or from the registry.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::npm {

/// The public npm registry; package names are appended to it.
inline constexpr const char* DefaultRegistryURL = "https://registry.npmjs.org/";
/// Hosts of the repository shorthands "github:", "gitlab:" and "bitbucket:".
inline constexpr const char* GitHubHost = changelog::releasenotes::PublicGitHubHost;
inline constexpr const char* GitLabHost = "gitlab.com";
inline constexpr const char* BitbucketHost = "bitbucket.org";

/// The manifest keys of the kind.
struct Spec {
  /// "name" or "@scope/name".
  std::string Name;
  /// The version a condition checks; empty: the source value.
  std::string Version;
  /// Base address of the default registry, ending in "/".
  std::string URL;
  /// Bearer token for the default registry.
  std::string RegistryToken;
  core::versionfilter::Filter VersionFilter;
  /// Keep versions the registry marks deprecated.
  bool AllowDeprecatedVersion = false;
  /// The .npmrc read for scope registries and tokens; empty: $HOME/.npmrc.
  std::string NpmrcPath;
  core::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// One registry: where package names are appended, and its token.
struct Registry {
  std::string AuthToken;
  std::string Url;
  bool operator==(const Registry&) const = default;
};

/// The registries known from the settings and the .npmrc. Keys of Registries are
/// "default" and registry locations ("host[:port]/path/", no scheme); Scopes
/// maps "@scope" to a location.
struct RcConfig {
  std::map<std::string, Registry> Registries;
  std::map<std::string, std::string> Scopes;
};

/// The key and value lines of the default section of an .npmrc (before any
/// "[section]"), in file order: each line split at its first "=", both sides
/// trimmed, a quoted value unquoted, comments (";", "#") and blank lines
/// skipped. Values are literal. An unterminated section header is an error.
Result<std::vector<std::pair<std::string, std::string>>> parseNpmrc(std::string_view text);

/// The registries of the settings and of the .npmrc at `npmrcPath` (or at
/// "<home>/.npmrc" when that path is empty or missing; no file: only the
/// default registry).
Result<RcConfig> getNpmrcConfig(const std::string& npmrcPath, const std::string& url, const std::string& token,
                                const std::string& home);

/// The registry that serves `name`: its scope's registry (with the token of
/// that location, if any; https only), else the default one.
Registry registryFor(const RcConfig& config, const std::string& name);

/// "name" or "@scope/name", each part of A-Za-z0-9-._~ and not starting
/// with "." or "_": the name is appended to a registry address unescaped.
Status validateName(const std::string& name);

/// One member of `versions`.
struct VersionEntry {
  std::string Name;
  std::string Version;
  /// Any JSON value; a non-empty string marks the version deprecated.
  Value Deprecated;
};

/// The source repository of a package document.
struct Repository {
  std::string Type;
  std::string URL;
};

/// The package document of the registry.
struct Data {
  std::map<std::string, VersionEntry> Versions;
  std::map<std::string, std::string> DistTags;
  Repository Repo;
  std::map<std::string, std::string> Time;
  /// Member names of `versions` in document order (publication order).
  std::vector<std::string> OrderedVersions;
};

/// The member names of the document's `versions` object in document order,
/// duplicates included.
Result<std::vector<std::string>> getOrderedVersions(std::string_view body);
/// The package document, its version order included.
Result<Data> parseData(std::string_view body);

/// "github:o/r", "o/r", "gitlab:g/p", "bitbucket:t/r" as a clone address
/// ("git+https://<host>/<path>.git"); other texts unchanged.
std::string repositoryShorthandURL(const std::string& text);
/// The versions of `ordered` from `from` through `to` (both included), in
/// publication order; all of them when both are empty.
std::vector<std::string> filterVersions(const std::vector<std::string>& ordered, const std::string& from,
                                        const std::string& to);
/// One note per version in the range, with its deprecation message.
std::optional<core::result::Changelogs> GetChangelogFromNPMRegistry(const Data& data, const std::string& from,
                                                                    const std::string& to);
/// The GitHub releases of "github.com/<owner>/<repository>[/...]".
std::optional<core::result::Changelogs> GetChangelogFromGitHub(const changelog::releasenotes::GitHubSearch& search,
                                                               const std::string& url, const std::string& from,
                                                               const std::string& to);

class Npm : public core::pipeline::resource::NoTarget {
 public:
  /// Reads the .npmrc (HOME from the environment); fetches nothing.
  static Result<std::unique_ptr<Npm>> New(const Value& spec);
  /// The same with the home directory given.
  static Result<std::unique_ptr<Npm>> New(const Value& spec, const std::string& home);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the token; the address masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }
  const RcConfig& rcConfig() const { return rcConfig_; }
  /// Replaces the HTTP client (tests).
  void setClient(std::shared_ptr<http::HTTPClient> client) { webClient_ = std::move(client); }
  /// Replaces the repository release-notes searches (tests).
  void setSearches(changelog::releasenotes::Searches s) { searches_ = std::move(s); }

 private:
  Npm();
  Result<Data> getPackageData(const std::string& name);
  /// The picked version and the versions considered (the in-window ones),
  /// also beside an error that wraps ErrNoVersionMatchingAge.
  std::pair<Result<std::string>, std::vector<std::string>> getVersions();

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  Data data_;
  std::shared_ptr<http::HTTPClient> webClient_;
  RcConfig rcConfig_;
  changelog::releasenotes::Searches searches_;
};

}  // namespace korvatine::plugins::resources::npm
