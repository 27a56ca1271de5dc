#pragma once
// The "temurin" resource kind: Eclipse Temurin JDK builds through the
// Adoptium API (version 3). A source gives the newest release name of a
// release line, or its installer, checksum or signature address for one
// platform; a condition checks that a release exists for one platform or for
// each of a list; release notes are a link to the release-notes page.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::temurin {

/// The public Temurin API, version 3.
inline constexpr const char* DefaultAPIURL = "https://api.adoptium.net/v3";
/// The API's documentation of its types (architectures, operating systems).
inline constexpr const char* TypesDocumentationURL = "https://api.adoptium.net/q/swagger-ui/#/Types";
/// The Temurin release-notes page; the query key `version` names a release.
inline constexpr const char* ReleaseNotesURL = "https://adoptium.net/temurin/release-notes/";
/// Test-only: an http(s) address on a loopback host used as the API base.
inline constexpr const char* TestURLVariable = "KORVATINE_TEST_TEMURIN_URL";

/// The API base: the loopback address of KORVATINE_TEST_TEMURIN_URL (any
/// other value is ignored), else DefaultAPIURL; no trailing "/".
std::string APIBase();

/// The manifest keys of the kind.
struct Spec {
  std::string ReleaseLine;
  std::string ReleaseType;
  long long FeatureVersion = 0;
  std::string Result;
  std::string Architecture;
  std::string ImageType;
  std::string OperatingSystem;
  std::string SpecificVersion;
  std::string Project;
  std::vector<std::string> Platforms;

  static const record::Fields<Spec>& fields();
};

/// The answer of "/info/available_releases".
struct apiInfoReleases {
  long long MostRecentLTS = 0;
  long long MostRecentFeatureRelease = 0;
  std::vector<long long> AvailableLTSReleases;
  std::vector<long long> AvailableReleases;
};

/// The answer of "/version/X".
struct parsedVersion {
  long long Major = 0, Minor = 0, Security = 0;
};

class Temurin : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Temurin>> New(const Value& spec);

  /// One link to the release notes of the release the last source found.
  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Every key (nothing here is secret).
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }

 private:
  /// What one release query is about: the condition passes its own values
  /// and leaves the settings as written.
  struct Query {
    std::string specificVersion;
    std::string operatingSystem;
    std::string architecture;
  };

  Temurin();
  Result<std::pair<std::string, std::string>> apiPerformHttpReq(const std::string& path, http::HTTPClient& client);
  Result<apiInfoReleases> apiGetInfoReleases();
  Result<std::vector<std::string>> apiGetNames(const std::string& path, const char* what, const char* decodeWhat);
  Result<parsedVersion> apiParseVersion(const std::string& version);
  Result<std::vector<std::string>> apiQueryReleaseNamesForRange(const std::string& range, const Query& q);
  Result<std::vector<std::string>> apiQueryReleaseNames(long long feature, const Query& q);
  Result<std::pair<long long, std::vector<long long>>> apiGetLastFeatureRelease();
  Result<std::vector<std::string>> apiGetReleaseNames(const Query& q);
  Result<std::string> apiGetDownloadUrl(const std::string& kindPath, const std::string& releaseName,
                                        const char* errorLine);
  Status checkRelease(const Query& q, bool& pass, std::string& message);

  Spec spec_;
  std::shared_ptr<http::HTTPClient> apiWebClient_;
  std::shared_ptr<http::HTTPClient> apiWebRedirectionClient_;
  std::string foundVersion_;
  std::string apiURL_;
};

}  // namespace korvatine::plugins::resources::temurin
