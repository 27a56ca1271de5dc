#pragma once
// The "gittag" resource kind: the tags of a git repository (a clone of `url`,
// a local `path`, the checkout of an SCM, or the remote listing of `url`) as a
// source and a condition; as a target it creates an annotated tag and pushes it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/git/resourceclone.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::resources::gittag {

struct Spec {
  std::string Path;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;
  std::string Tag;
  std::string Message;
  std::string Key;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string SourceBranch;
  std::optional<bool> LsRemote;
  std::optional<int> Depth;

  static const record::Fields<Spec>& fields();
};

class GitTag : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<GitTag>> New(const Value& spec);
  /// Every problem of the settings, joined under the validation heading.
  Status Validate() const;

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  /// The git handler; tests replace it.
  std::shared_ptr<utils::gitgeneric::GoGit> nativeGitHandler = std::make_shared<utils::gitgeneric::GoGit>();

 private:
  GitTag() = default;
  struct Listing {
    std::vector<std::string> inWindow;
    std::map<std::string, std::string> hashes;
    std::vector<std::string> all;
  };
  Result<Listing> listRemoteURLTags();
  Result<Listing> listRemoteDirectoryTags(const std::string& directory, const core::age::Spec& window,
                                          const Resolver& resolver);
  Status target(const std::string& tag, bool dryRun, core::result::Target& result);
  bool lsRemote() const { return spec_.LsRemote.value_or(false); }

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  std::string directory_;
};

}  // namespace korvatine::plugins::resources::gittag
