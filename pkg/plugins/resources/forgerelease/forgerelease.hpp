#pragma once
// The "gitea/release" and "gitlab/release" resource kinds: the releases of a
// Gitea-family or GitLab repository. As a source they give the tag the version
// filter picks (inside an optional `age` window); as a condition they check
// that a release exists; as a target they create a missing release. Gitea
// releases also give release notes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/gitea/client/client.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"

namespace korvatine::plugins::resources::forgerelease {

/// The line put below the description of every release created.
inline constexpr const char* kFooter = "Made with \u2764\uFE0F\uFE0F by korvatine";

struct Spec {
  std::string URL;
  std::string Username;
  /// A secret: never logged or reported.
  std::string Token;
  std::string Owner;
  std::string Repository;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;
  std::string Title;
  std::string Tag;
  std::string Commitish;
  std::string Description;
  bool Draft = false;
  bool Prerelease = false;

  static const record::Fields<Spec>& fields();
};

class Release : public core::pipeline::resource::Resource {
 public:
  record::Any ReportConfig() override;
  const core::versionfilter::Version& foundVersion() const { return foundVersion_; }

 protected:
  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
};

/// "gitea/release".
class Gitea : public Release {
 public:
  static Result<std::unique_ptr<Gitea>> New(const Value& spec);
  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  Gitea() = default;
  /// (tags inside the window, all tags), oldest first, drafts left out.
  Result<std::pair<std::vector<std::string>, std::vector<std::string>>> searchReleases(const core::age::Spec& window);
  bool releasesDisabled();
  std::shared_ptr<scms::gitea::client::Client> client_;
};

/// "gitlab/release".
class Gitlab : public Release {
 public:
  static Result<std::unique_ptr<Gitlab>> New(const Value& spec);
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  Gitlab() = default;
  /// Every page of the project's releases, upcoming ones left out, newest first.
  Result<std::vector<Value>> listReleases();
  /// The tags inside the window, oldest first.
  Result<std::vector<std::string>> SearchReleases(const core::age::Spec& window);
  std::shared_ptr<scms::gitlab::client::Client> client_;
};

}  // namespace korvatine::plugins::resources::forgerelease
