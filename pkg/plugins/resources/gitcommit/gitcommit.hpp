#pragma once
// The "gitcommit" resource kind: the latest commit of a branch (optionally
// the latest one inside an age window) as a source, and whether a commit
// exists as a condition. It has no target.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/scms/git/resourceclone.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::resources::gitcommit {

struct Spec {
  std::string Path;
  std::string Branch;
  core::age::Spec Age;
  std::string Hash;
  std::optional<int> Depth;
  std::string URL;
  std::string Username;
  std::string Password;

  static const record::Fields<Spec>& fields();
};

class GitCommit : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<GitCommit>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context&, const std::string&, ScmHandler*, const Resolver&, bool,
                core::result::Target&) override {
    return fail("target not supported for the Git Commit resource");
  }

 private:
  GitCommit() = default;
  std::string endOfHistory(const Error& err) const;
  scms::git::ResourceLocation location() const {
    return {spec_.Path, spec_.URL, spec_.Username, spec_.Password, spec_.Depth};
  }

  Spec spec_;
  std::shared_ptr<utils::gitgeneric::GoGit> nativeGitHandler_ = std::make_shared<utils::gitgeneric::GoGit>();
  std::string directory_;
};

}  // namespace korvatine::plugins::resources::gitcommit
