#pragma once
// Tags of a container image in an OCI or Docker registry, and the helpers
// crawlers call to turn an image found in a file into a ready spec.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/age/age.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"
#include "pkg/plugins/utils/version/version.hpp"

namespace korvatine::plugins::resources::dockerimage {

/// The manifest keys of the kind.
struct Spec {
  /// Platforms ("os/arch[/variant]" or "arch") the image must exist for.
  std::vector<std::string> Architectures;
  /// One platform; folded into Architectures.
  std::string Architecture;
  /// The image without tag: optional registry host, then the repository.
  std::string Image;
  /// Condition only: the tag to check; empty: the source value.
  std::string Tag;
  utils::docker::InlineKeyChain InlineKeyChain;
  utils::version::Filter VersionFilter;
  /// Only tags in which this expression finds a match are considered.
  std::string TagFilter;
  utils::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// A tag filter from the shape of `tag` (numbers, an optional "v", an
/// optional suffix kept literally).
Result<std::string> getTagFilterFromValue(const std::string& tag);
/// The registry host of an image ("docker.io" for Docker Hub); "" when the
/// image does not parse.
std::string sanitizeRegistryEndpoint(const std::string& image);
/// A source spec following `image` from `tag` on, with the credentials
/// `auths` holds for its registry; none when no tag filter fits the tag.
std::optional<Spec> NewDockerImageSpecFromImage(const std::string& image, const std::string& tag,
                                                const std::map<std::string, utils::docker::InlineKeyChain>& auths);

struct ReferenceInfo {
  std::string Name, Tag, Digest;
};
/// Name, tag and digest ("@algorithm:hex") of a reference; the tag is
/// "latest" when neither is given. Never fails.
ReferenceInfo ParseOCIReferenceInfo(const std::string& reference);

}  // namespace korvatine::plugins::resources::dockerimage
