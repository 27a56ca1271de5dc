#pragma once
// Pins a tag of a container image to its content digest: the digest of the
// index (or of one platform's image), with or without the tag.

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::resources::dockerdigest {

/// The manifest keys of the kind.
struct Spec {
  /// The platform whose image digest is wanted; empty: whatever the tag names.
  std::string Architecture;
  /// The image without tag: optional registry host, then the repository.
  std::string Image;
  /// The tag to resolve ("latest" when empty); a leading ":" and a trailing
  /// "@digest" are ignored.
  std::string Tag;
  /// Condition only: the digest to check instead of the source value.
  std::string Digest;
  utils::docker::InlineKeyChain InlineKeyChain;
  /// The source gives "@digest" without the tag.
  bool HideTag = false;

  static const record::Fields<Spec>& fields();
};

/// (OS, architecture, variant) of "arch", "os/arch" or "os/arch/variant";
/// linux/amd64 for an empty text.
std::tuple<std::string, std::string, std::string> getOSArch(const std::string& architecture);
/// The reference text of `value` on `image`: ":tag", "@sha256..." and
/// "tag@sha256..." forms are joined as such, anything else as a digest.
std::string joinImageTagWithName(const std::string& image, const std::string& value);

class DockerDigest : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<DockerDigest>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the credentials.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }

 private:
  DockerDigest();
  oci::ClientOptions options(const oci::Reference& ref) const;

  Spec spec_;
  oci::Platform platform_;
  utils::docker::RegistryAccess access_;
};

}  // namespace korvatine::plugins::resources::dockerdigest
