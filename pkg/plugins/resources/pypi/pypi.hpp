#pragma once
// The "pypi" resource kind: the releases of one Python project on an index
// with the PyPI JSON API (the public index by default). A source gives the
// index's latest version or the filter's pick among installable releases
// (yanked files and development releases left out), optionally within a
// release-age window over upload times; a condition tells whether a release
// exists and lies in the window. Release notes come from the project's
// source repository, or are links to the index's release pages.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/pep440/pep440.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::pypi {

/// The public Python package index.
inline constexpr const char* DefaultIndexURL = "https://pypi.org/";

/// The manifest keys of the kind.
struct Spec {
  /// Project name, sent as written.
  std::string Name;
  /// The version a condition checks; empty: the source value.
  std::string Version;
  /// Base address of the index; "/" is appended when missing.
  std::string URL;
  /// Bearer token sent to the index.
  std::string Token;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;

  /// "pypi package name not defined" when the name is empty.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// One file of a release.
struct ReleaseFile {
  bool Yanked = false;
  std::string UploadTimeISO8601;
  std::string UploadTime;
};

/// The project document.
struct Data {
  std::string InfoName;
  /// The index's latest version.
  std::string InfoVersion;
  std::map<std::string, std::string> ProjectURLs;
  std::map<std::string, std::vector<ReleaseFile>> Releases;
};

/// Where a release stands against the age window.
enum releaseAgeStatus { statusInWindow = 0, statusTooYoung = 1, statusTooOld = 2, statusUndated = 3 };

/// One installable release.
struct release {
  std::string version;
  /// What the version filter sees.
  std::string candidate;
  releaseAgeStatus status = statusInWindow;
  std::optional<pep440::Version> parsed;
};

/// The installable releases by their listed text.
class releases {
 public:
  std::map<std::string, release> byVersion;

  /// Releases with one of `statuses`, in PEP 440 order (unparsed first,
  /// ties by text).
  std::vector<const release*> withStatus(const std::vector<releaseAgeStatus>& statuses) const;
  /// Their candidates, each once, at the place of its last release.
  std::vector<std::string> candidates(const std::vector<releaseAgeStatus>& statuses) const;
  /// The listed text of the last in-window release with this candidate;
  /// the text itself when none.
  std::string original(const std::string& candidate) const;
  /// The status of a listed text, else of the releases whose candidate it
  /// is (post-releases only when no other release has it).
  std::optional<releaseAgeStatus> lookup(const std::string& version) const;
  size_t count(const std::vector<releaseAgeStatus>& statuses) const;
};

/// The project document as the index answers it.
Result<Data> parseData(std::string_view body);
/// The candidate of a PEP 440 text for filters that order semantic
/// versions: 1.2rc1 -> 1.2.0-rc.1, 1.2.post3 -> 1.2.0, dev releases -> "".
std::string normalizePEP440(const std::string& version);
/// 1 -> 1.0.0, 1.2 -> 1.2.0; other texts unchanged.
std::string padShortRelease(const std::string& text);
/// The upload time of a file, if it has a usable one.
std::optional<timefmt::Time> uploadTime(const ReleaseFile& file);

class Pypi : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Pypi>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the token; the address masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }
  /// Replaces the HTTP client (tests).
  void setClient(std::shared_ptr<http::HTTPClient> client) { webClient_ = std::move(client); }
  /// Replaces the repository release-notes searches (tests).
  void setSearches(changelog::releasenotes::Searches s) { searches_ = std::move(s); }
  /// The clock reading the age window is measured from (tests).
  void setNow(timefmt::Time now) { now_ = now; }

 private:
  Pypi();
  Result<Data> getPackageData();
  Result<releases> availableVersions();
  Status checkLatestPublished(const releases& table) const;
  Result<std::string> latestVersion(const releases& table) const;
  Result<std::string> getVersions();
  std::optional<core::result::Changelogs> changelogFromGitHub(const std::string& url, const std::string& from,
                                                              const std::string& to) const;

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  Data data_;
  std::shared_ptr<http::HTTPClient> webClient_;
  changelog::releasenotes::Searches searches_;
  std::optional<timefmt::Time> now_;
};

}  // namespace korvatine::plugins::resources::pypi
