#pragma once
// The "gitea/tag" and "gitea/branch" resource kinds: the tags or branches of a
// repository on Gitea (or a forge with Gitea's API). As a source they give the
// name the version filter picks; as a condition they check that a name exists;
// they have no release notes and are never a target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/scms/gitea/client/client.hpp"
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

namespace korvatine::plugins::resources::gitea::refs {

struct Spec {
  std::string URL;
  std::string Username;
  /// A secret: never logged or reported.
  std::string Token;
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

class Gitea : public utils::forgerefs::RefResource {
 public:
  using RefResource::RefResource;
  /// "gitea/tag".
  static Result<std::unique_ptr<Gitea>> NewTag(const Value& spec);
  /// "gitea/branch".
  static Result<std::unique_ptr<Gitea>> NewBranch(const Value& spec);
};

/// The short names of the repository's tag references, in one request.
Result<std::vector<std::string>> SearchTags(const scms::gitea::client::Client& c, const Spec& spec);
/// The repository's branch names, page by page while a last page lies beyond.
Result<std::vector<std::string>> SearchBranches(const scms::gitea::client::Client& c, const Spec& spec);

}  // namespace korvatine::plugins::resources::gitea::refs
