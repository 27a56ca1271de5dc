#pragma once
// The "stash/tag" and "stash/branch" resource kinds: the tags or branches of a
// Bitbucket Server repository. As a source they give the name the version
// filter picks; as a condition they check that a name exists; they have no
// release notes and are never a target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/scms/stash/client/client.hpp"
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

namespace korvatine::plugins::resources::stash::refs {

using Spec = utils::forgerefs::Spec;

/// The descriptions of the keys of both kinds.
inline constexpr utils::forgerefs::SpecDocs kSpecDocs{
    .url = "url is the Bitbucket Server address",
    .username = "username is the Bitbucket Server user name",
    .token = "token is a Bitbucket Server access token",
    .password = "password is not used, token is",
    .owner = "owner is the project key owning the repository",
};
using TagSpec = utils::forgerefs::KindSpec<kSpecDocs, true>;
using BranchSpec = utils::forgerefs::KindSpec<kSpecDocs, false>;

class Stash : public utils::forgerefs::RefResource {
 public:
  using RefResource::RefResource;
  /// "stash/tag".
  static Result<std::unique_ptr<Stash>> NewTag(const Value& spec);
  /// "stash/branch".
  static Result<std::unique_ptr<Stash>> NewBranch(const Value& spec);
};

/// The display names of the repository's "tags" or "branches", every page.
Result<std::vector<std::string>> SearchRefs(const scms::stash::client::Client& c, const Spec& spec, const std::string& what);

}  // namespace korvatine::plugins::resources::stash::refs
