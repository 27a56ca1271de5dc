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

struct Spec {
  std::string URL;
  std::string Username;
  /// A secret: never logged or reported.
  std::string Token;
  std::string Owner;
  std::string Repository;
  core::versionfilter::Filter VersionFilter;
  core::age::Spec Age;
  /// The tag (gitlab/tag) or branch (gitlab/branch) a condition looks for; default: the source value.
  std::string Tag;
  std::string Branch;

  /// "wrong GitLab configuration" after the error lines of what is missing or invalid.
  Status Validate() const;
};

struct TagSpec : Spec {
  static const record::Fields<TagSpec>& fields();
};
struct BranchSpec : Spec {
  static const record::Fields<BranchSpec>& fields();
};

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
