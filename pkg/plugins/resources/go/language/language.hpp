#pragma once
// The "golang" resource kind: releases of the Go toolchain. A source returns
// the release a pipeline should move to, a condition checks that a release
// exists, and release notes link to the Go site. Without an age window the
// releases come from the Go site's download feed; with one from the tags of
// the Go source repository, each dated by the commit it tags.

#include <memory>
#include <optional>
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

namespace korvatine::plugins::resources::go::language {

/// The Go site: download feed and release notes pages.
inline constexpr const char* kGoSiteURL = "https://go.dev";
/// The path and query of the download feed below the site.
inline constexpr const char* kDownloadFeedPath = "/dl/?mode=json&include=all";
/// The Go source repository, whose tags date the releases.
inline constexpr const char* kGoSourceURL = "https://go.googlesource.com/go";
/// Test-only: a loopback http(s) address standing in for the Go site.
inline constexpr const char* kTestSiteVariable = "KORVATINE_TEST_GO_SITE_URL";
/// Test-only: a file:// or loopback address standing in for the source repository.
inline constexpr const char* kTestSourceVariable = "KORVATINE_TEST_GO_SOURCE_URL";

/// The Go site in use, without trailing "/".
std::string SiteURL();
/// The Go source repository in use.
std::string SourceURL();

struct Spec {
  /// The version a condition checks; empty: the source input.
  std::string Version;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// One entry of the download feed.
struct Info {
  bool Stable = false;
  std::string Version;
};

/// A release version and the committer time of the commit its tag names.
struct datedVersion {
  semver::Version version;
  timefmt::Time released;
};

/// Feed versions without "go", with three numbers ("go1.20" is "1.20.0").
std::string normalizeFeedVersion(const std::string& version);

class Language : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Language>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  /// Replaces the HTTP client (tests).
  void setHttpClient(std::shared_ptr<http::HTTPClient> client) { httpClient_ = std::move(client); }
  const core::versionfilter::Version& foundVersion() const { return version_; }

 private:
  Language();
  bool hasAge() const { return !spec_.Age.Minimum.empty() || !spec_.Age.Maximum.empty(); }
  /// The stable feed versions in version order; runs the filter search.
  Result<std::vector<std::string>> versions(const Context& ctx);
  Result<std::vector<datedVersion>> getTagsFromRepository();
  /// The versions inside the age window; the error may wrap ErrNoVersionMatchingAge.
  std::pair<std::vector<std::string>, Status> searchDatedVersions(std::vector<datedVersion> dated);

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version version_;
  std::shared_ptr<http::HTTPClient> httpClient_;
};

}  // namespace korvatine::plugins::resources::go::language
