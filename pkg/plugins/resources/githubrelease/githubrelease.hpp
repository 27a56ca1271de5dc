#pragma once
// The "githubrelease" resource kind: the releases of a GitHub repository. As a
// source it gives the tag name, the tag's commit hash or the title of the
// release the version filter picks (falling back to git tags when the
// repository has no release and no type was asked for); as a condition it
// checks that a release exists; it is never a target. Release notes come from
// the REST API.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/github/releases.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"

namespace korvatine::plugins::resources::githubrelease {

struct Spec {
  std::string Owner;
  std::string Repository;
  /// A secret: never logged or reported.
  std::string Token;
  std::string URL;
  std::string Username;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;
  scms::github::ReleaseType TypeFilter;
  std::string Tag;
  std::string Key;
  std::optional<utils::github::app::Spec> App;

  static const record::Fields<Spec>& fields();
};

class GitHubRelease : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<GitHubRelease>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }
  const scms::github::ReleaseType& typeFilter() const { return typeFilter_; }
  const core::versionfilter::Version& foundVersion() const { return foundVersion_; }
  /// Replaces the release searches (tests).
  void setHandler(std::shared_ptr<scms::github::GithubHandler> handler) { ghHandler_ = std::move(handler); }

 private:
  GitHubRelease();

  std::shared_ptr<scms::github::GithubHandler> ghHandler_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  Spec spec_;
  scms::github::ReleaseType typeFilter_;
};

}  // namespace korvatine::plugins::resources::githubrelease
