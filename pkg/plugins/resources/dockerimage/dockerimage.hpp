#pragma once
// Tags of a container image in an OCI or Docker registry, and the helpers
// crawlers call to turn an image found in a file into a ready spec.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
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

/// "arch", "os/arch" or "os/arch/variant" (the OS defaults to linux).
oci::Platform parsePlatform(const std::string& text);

class DockerImage : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<DockerImage>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const core::pipeline::resource::Context& ctx, const std::string& source,
                   core::pipeline::scm::ScmHandler* scm, const utils::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the credentials.
  record::Any ReportConfig() override;
  Status Source(const core::pipeline::resource::Context& ctx, const utils::pathresolver::Resolver& resolver,
                core::result::Source& result) override;
  /// Always an error: the kind is no target.
  Status Target(const core::pipeline::resource::Context& ctx, const std::string& source,
                core::pipeline::scm::ScmHandler* scm, const utils::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }

 private:
  DockerImage() = default;
  oci::ClientOptions options(const oci::Reference& ref) const;
  /// Whether the tag exists (for `platform` when not empty).
  Result<bool> checkImage(const oci::Reference& ref, const std::string& platform);

  Spec spec_;
  utils::version::Filter versionFilter_;
  utils::version::Version foundVersion_;
  std::shared_ptr<oci::CredentialStore> credentials_;
  std::shared_ptr<http::HTTPClient> http_;
};

}  // namespace korvatine::plugins::resources::dockerimage
