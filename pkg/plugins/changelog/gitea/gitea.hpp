#pragma once
// Release notes from a Gitea-family forge (Gitea and forges with Gitea's REST
// API): the published releases of a repository between two versions, as
// result Changelog records. A process-wide catalogue lists each server,
// repository and token once, and again only for a version it has not seen.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/scms/gitea/client/client.hpp"

namespace korvatine::plugins::changelog::gitea {

/// The public Gitea-family hosting services whose repository references are recognised.
inline constexpr const char* CodebergHost = "codeberg.org";
inline constexpr const char* GiteaComHost = "gitea.com";
inline const std::vector<std::string> knownHosts = {CodebergHost, GiteaComHost};

/// Releases asked for on each page of a listing.
inline constexpr int kReleasesPerPage = 30;

/// One release as the Gitea API lists it; a time the server leaves out is the zero time.
struct Release {
  std::string TagName;
  std::string Name;
  std::string Body;
  /// The release's web page; may be empty.
  std::string HTMLURL;
  bool Draft = false;
  bool Prerelease = false;
  timefmt::Time CreatedAt;
  timefmt::Time PublishedAt;
};

/// The release of a Gitea API release object.
Release releaseFromJSON(const Value& object);

/// The error of a repository whose release list page 1 answered 403 or 404;
/// the error's text is that of `err`, and the error wraps `err`.
struct ReleaseListUnavailableError {
  Error err;
  Error error() const;
};

/// Builds a Gitea client (url, username, token).
using ClientFactory =
    std::function<Result<plugins::scms::gitea::client::Client>(const std::string&, const std::string&, const std::string&)>;

/// A release-notes query.
struct Changelog {
  /// The server's base URL with scheme; may carry user information, a path and a trailing "/".
  std::string URL;
  std::string Owner;
  std::string Repository;
  /// Empty: anonymous.
  std::string Token;
  /// Used as given (no Init); its Pattern is not read.
  core::versionfilter::Filter VersionFilter;
  /// Empty: the Gitea client's New.
  ClientFactory NewClient;

  /// The records of the releases selected from `from` to `to`.
  Result<core::result::Changelogs> Search(const std::string& from, const std::string& to) const;
};

/// Every release of owner/repository, drafts included, in the server's order.
Result<std::vector<Release>> ListReleases(const http::Context& ctx, const plugins::scms::gitea::client::Client& client,
                                          const std::string& owner, const std::string& repository);

/// (base URL "https://<host>", owner, repository, ok) of a reference on a known host.
std::tuple<std::string, std::string, std::string, bool> ParseRepositoryURL(std::string_view reference);
/// True when `host` (without port) is a known Gitea-family host.
bool IsKnownHost(std::string_view host);
/// Anonymous release notes of a reference on a known host; none when not
/// recognised, on error (debug line) or when nothing is found.
std::optional<core::result::Changelogs> SearchRepository(const std::string& reference, const std::string& from,
                                                         const std::string& to);

// Exposed for tests.
std::tuple<std::string, std::string, std::string, bool> parseRepositoryURL(const std::vector<std::string>& hosts,
                                                                           std::string_view reference);
std::optional<core::result::Changelogs> searchRepository(const std::vector<std::string>& hosts,
                                                         const ClientFactory& newClient, const std::string& reference,
                                                         const std::string& from, const std::string& to);
std::string catalogID(const Changelog& c);
Result<std::vector<Release>> publishedReleases(const std::string& key, const std::string& to,
                                               const std::function<Result<std::vector<Release>>()>& list);
std::vector<Release> selectReleases(const std::vector<Release>& releases, const std::string& from,
                                    const std::string& to, const core::versionfilter::Filter& filter);
std::vector<Release> filterReleases(const std::vector<Release>& releases, const std::string& from,
                                    const std::string& to);

}  // namespace korvatine::plugins::changelog::gitea
