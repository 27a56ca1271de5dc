#pragma once
// The "gitlab/tag" and "gitlab/branch" resource kinds: the tags or branches of
// a GitLab project. As a source they give the name the version filter picks
// among the names inside the `age` window; as a condition they check that a
// name exists; they have no release notes and are never a target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

namespace korvatine::plugins::resources::gitlab::refs {

using Spec = utils::forgerefs::Spec;

/// The descriptions of the keys of both kinds.
inline constexpr utils::forgerefs::SpecDocs kSpecDocs{
    .url = "url is the GitLab server address, the public GitLab service by default",
    .urlRequired = false,
    .username = "username is kept for git operations",
    .token = "token is a GitLab access token",
    .owner = "owner is the namespace (user or group path) of the project",
    .repository = "repository is the project name",
    .age = "age is the release-age window on the dates of the listed names",
};
using TagSpec = utils::forgerefs::KindSpec<kSpecDocs, true>;
using BranchSpec = utils::forgerefs::KindSpec<kSpecDocs, false>;

/// A GitLab tag or branch resource.
class Gitlab : public utils::forgerefs::RefResource {
 public:
  using RefResource::RefResource;
  /// "gitlab/tag".
  static Result<std::unique_ptr<Gitlab>> NewTag(const Value& spec);
  /// "gitlab/branch".
  static Result<std::unique_ptr<Gitlab>> NewBranch(const Value& spec);
};

/// The names of owner/repository's tags (reversed: GitLab's first tag last)
/// or branches (as listed), inside `window`; all pages, one 30 s deadline.
Result<std::vector<std::string>> SearchTags(const scms::gitlab::client::Client& c, const Spec& spec, const core::age::Spec& window);
Result<std::vector<std::string>> SearchBranches(const scms::gitlab::client::Client& c, const Spec& spec,
                                                const core::age::Spec& window);

}  // namespace korvatine::plugins::resources::gitlab::refs
