#pragma once
// The "maven" resource kind: the versions of one artifact (group id and
// artifact id) in one or more Maven repositories. A source gives the latest
// version, or with an age window the newest one whose POM date lies inside
// it; a condition checks that a version is published (and, with a window,
// old enough). There is no target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/mavenmetadata/mavenmetadata.hpp"

namespace korvatine::plugins::resources::maven {

/// The public Maven central repository.
inline constexpr const char* kMavenCentralRepository = "https://repo1.maven.org/maven2/";
/// Test-only: a loopback address (the whole repository URL) that stands in
/// for the central repository; any other value is ignored.
inline constexpr const char* kTestCentralVariable = "KORVATINE_TEST_MAVEN_CENTRAL_URL";

/// The central repository's URL (or its test stand-in).
std::string MavenCentralRepository();

inline const Error ErrWrongSpec("wrong spec content");
inline const Error errNoReleaseDate("no release date");

/// The manifest keys of the kind.
struct Spec {
  /// Deprecated: a repository root put in front of `repository`.
  std::string URL;
  /// The one repository searched, when set.
  std::string Repository;
  /// Repositories searched in order; the central one is added unless one is on its host.
  std::vector<std::string> Repositories;
  std::string GroupID;
  std::string ArtifactID;
  /// The version a condition looks for; empty: the source value.
  std::string Version;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// Joins URL parts: "https://" put in front of a first part without scheme
/// and one trailing "/" dropped from it; the others are joined as a clean path.
Result<std::string> joinURL(const std::vector<std::string>& parts);
/// A metadata location as shown: scheme, host without port, and path.
Result<std::string> trimUsernamePasswordFromURL(const std::string& metadataURL);
/// The repository of a metadata location, credentials masked.
std::string repositoryURL(const std::string& metadataURL);

/// The answer to one request of the release-age search.
struct headResult {
  int code = 0;
  std::string status;
  http::Header header;
};

class Maven : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Maven>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Repository addresses masked; no version filter.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  /// `repository` and `repositories` are mutually exclusive (not checked by New,
  /// which then uses `repository` alone).
  Status Validate() const;

  /// The metadata locations searched, in order.
  std::vector<std::string> metadataLocations() const;

  // The release-age search.
  Result<std::string> pomURL(const std::string& metadataURL, const std::string& version) const;
  Result<headResult> request(const std::string& method, const std::string& url);
  /// The POM's Last-Modified date; nullopt when the repository gives none.
  Result<std::optional<timefmt::Time>> releaseDate(const std::string& metadataURL, const std::string& version);
  Result<std::vector<std::string>> ageCandidates(utils::mavenmetadata::Handler& handler);
  Result<std::string> versionMatchingAge(utils::mavenmetadata::Handler& handler);
  Error errNoVersionMatchingAge() const;

 private:
  Maven();

  Spec spec;
  std::vector<std::unique_ptr<utils::mavenmetadata::Handler>> metadataHandlers;
  std::shared_ptr<http::HTTPClient> webClient;
};

/// The versions before `latest` in Maven's order, releases first when
/// `latest` is one, newest first, at most `limit`.
std::vector<std::string> olderVersions(const std::vector<std::string>& versions, const std::string& latest,
                                       size_t limit);

}  // namespace korvatine::plugins::resources::maven
