#pragma once
// The "gitbranch" resource kind: the branches of a git repository (a clone of
// `url`, a local `path`, the checkout of an SCM, or the remote listing of
// `url`) as a source and a condition; as a target it creates a branch and
// pushes it.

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

namespace korvatine::plugins::resources::gitbranch {

struct Spec {
  std::string Path;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;
  std::string Branch;
  std::optional<int> Depth;
  std::string SourceBranch;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string Key;
  std::optional<bool> LsRemote;

  static const record::Fields<Spec>& fields();
};

class GitBranch : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<GitBranch>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  GitBranch() = default;
  bool lsRemote() const { return spec_.LsRemote.value_or(false); }
  scms::git::ResourceLocation location() const {
    return {spec_.Path, spec_.URL, spec_.Username, spec_.Password, spec_.Depth};
  }
  Status chooseDirectory(ScmHandler* scm, const Resolver& resolver, bool cloneEvenWithLsRemote);
  Result<std::vector<utils::gitgeneric::DatedBranch>> branchRefs();
  Status target(bool dryRun, core::result::Target& result);

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  std::shared_ptr<utils::gitgeneric::GoGit> nativeGitHandler_ = std::make_shared<utils::gitgeneric::GoGit>();
  std::string branch_;
  std::string directory_;
};

}  // namespace korvatine::plugins::resources::gitbranch
