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

struct Spec {
  std::string URL;
  std::string Username;
  /// Secrets: never logged or reported.
  std::string Token;
  std::string Password;
  /// The project key.
  std::string Owner;
  std::string Repository;
  core::versionfilter::Filter VersionFilter;
  std::string Tag;
  std::string Branch;
};
struct TagSpec : Spec {
  static const record::Fields<TagSpec>& fields();
};
struct BranchSpec : Spec {
  static const record::Fields<BranchSpec>& fields();
};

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
