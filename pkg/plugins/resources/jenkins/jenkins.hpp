#pragma once
// The "jenkins" resource kind: the releases of the Jenkins automation server,
// read from the Maven metadata of its WAR artifact. Weekly releases have two
// numeric parts (2.426), stable ones three (2.426.1). A source gives the
// newest release of a line, a condition checks that a release exists and
// belongs to the line, and the release notes link the project's changelog
// pages. There is no target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/mavenmetadata/mavenmetadata.hpp"

namespace korvatine::plugins::resources::jenkins {

/// The Jenkins project's artifact repository.
inline constexpr const char* kJenkinsRepository = "https://repo.jenkins-ci.org";
/// The Jenkins project's web site, home of the changelog pages.
inline constexpr const char* kJenkinsWebSite = "https://www.jenkins.io";
/// Test-only: a loopback address that stands in for the artifact repository's root.
inline constexpr const char* kTestRepositoryVariable = "KORVATINE_TEST_JENKINS_URL";
/// The WAR artifact's metadata below the repository root.
inline constexpr const char* kMetadataPath = "/releases/org/jenkins-ci/main/jenkins-war/maven-metadata.xml";

inline constexpr const char* WEEKLY = "weekly";
inline constexpr const char* STABLE = "stable";

/// The repository root (or its test stand-in), without trailing "/".
std::string JenkinsRepository();

struct Spec {
  /// "stable" (default) or "weekly".
  std::string Release;
  /// The version a condition checks; empty: the source value.
  std::string Version;

  /// The release line must be "weekly" or "stable".
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// The line of a version: "weekly" for two numeric parts, "stable" for three;
/// an error and "unknown" otherwise.
std::pair<std::string, Status> ReleaseType(const std::string& version);

/// The versions of `line` from `from` to `to`, newest first (see the source).
std::vector<std::string> filterReleases(const std::vector<std::string>& versions, const std::string& line,
                                        const std::string& from, const std::string& to);

class Jenkins : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Jenkins>> New(const Value& spec);

  /// Links to the changelog pages of the releases between `from` and `to`.
  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

 private:
  Jenkins();
  /// The latest version and the list.
  Result<std::pair<std::string, std::vector<std::string>>> getVersions();

  Spec spec;
  std::unique_ptr<utils::mavenmetadata::Handler> mavenMetaHandler;
  std::string foundVersion;
};

}  // namespace korvatine::plugins::resources::jenkins
