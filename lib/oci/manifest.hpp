#pragma once
// The content records of OCI image-spec 1.1: descriptors, image manifests
// (also in their artifact form) and image indexes, with their JSON forms and
// digests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::oci {

inline constexpr const char* MediaTypeImageManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr const char* MediaTypeImageIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr const char* MediaTypeDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr const char* MediaTypeDockerManifestList = "application/vnd.docker.distribution.manifest.list.v2+json";
/// Docker schema 1, unsigned and signed: no platform is recorded in them.
inline constexpr const char* MediaTypeDockerManifestSchema1 = "application/vnd.docker.distribution.manifest.v1+json";
inline constexpr const char* MediaTypeDockerManifestSchema1Signed =
    "application/vnd.docker.distribution.manifest.v1+prettyjws";
inline constexpr const char* MediaTypeEmptyJSON = "application/vnd.oci.empty.v1+json";
inline constexpr const char* MediaTypeOctetStream = "application/octet-stream";
/// The annotation that names the file a layer holds.
inline constexpr const char* AnnotationTitle = "org.opencontainers.image.title";
inline constexpr const char* AnnotationCreated = "org.opencontainers.image.created";
/// The address of the release notes an image announces.
inline constexpr const char* AnnotationChangelog = "org.opencontainers.image.changelog";

/// True for the four manifest media types above (image, index, and their
/// Docker counterparts).
bool IsManifestMediaType(std::string_view mediaType);

/// The four manifest media types and both Docker schema 1 forms: the
/// accept list of clients that read whatever an image tag names.
const std::vector<std::string>& AllManifestMediaTypes();
/// True for a Docker schema 1 manifest.
bool IsSchema1MediaType(std::string_view mediaType);
/// True for an image index or a Docker manifest list.
bool IsIndexMediaType(std::string_view mediaType);

/// "sha256:" and the hex SHA-256 of `content`.
std::string Digest(std::string_view content);
/// True when `content` has `digest` (any supported algorithm).
bool MatchesDigest(std::string_view content, std::string_view digest);

struct Platform {
  std::string Architecture;
  std::string OS;
  std::string OSVersion;
  std::vector<std::string> OSFeatures;
  std::string Variant;
};

/// What points at one piece of content.
struct Descriptor {
  std::string MediaType;
  std::string Digest;
  std::int64_t Size = 0;
  std::vector<std::string> URLs;
  std::map<std::string, std::string> Annotations;
  /// Inline content, base64 in JSON; empty when absent.
  std::string Data;
  std::optional<oci::Platform> Platform;
  std::string ArtifactType;

  /// The title annotation, "" when none.
  std::string Title() const;
};

/// The descriptor of `content` with its digest and size.
Descriptor DescriptorFor(std::string mediaType, std::string_view content);
/// The empty config of artifacts: "{}".
Descriptor EmptyJSONDescriptor();
inline constexpr const char* EmptyJSON = "{}";

/// An image manifest (also a Docker schema 2 manifest).
struct Manifest {
  int SchemaVersion = 2;
  std::string MediaType;
  std::string ArtifactType;
  Descriptor Config;
  std::vector<Descriptor> Layers;
  std::optional<Descriptor> Subject;
  std::map<std::string, std::string> Annotations;
};

/// An image index (also a Docker manifest list).
struct Index {
  int SchemaVersion = 2;
  std::string MediaType;
  std::string ArtifactType;
  std::vector<Descriptor> Manifests;
  std::optional<Descriptor> Subject;
  std::map<std::string, std::string> Annotations;
};

/// What an image configuration says of the platform it was built for and
/// of its creation; the rest of the configuration is not read.
struct ImageConfig {
  std::string Architecture;
  std::string OS;
  std::string OSVersion;
  std::vector<std::string> OSFeatures;
  std::string Variant;
  /// As written (RFC 3339); empty when absent.
  std::string Created;
};
/// "unmarshal image config ..." errors for content that is not a JSON object
/// or whose fields have the wrong type.
Result<ImageConfig> UnmarshalImageConfig(std::string_view content);

/// The child of `index` for the wanted OS and architecture, and variant too
/// when `want` names one; a child without platform counts as linux/amd64.
/// Fails with "no child with platform ..." when none fits.
Result<Descriptor> SelectPlatform(const Index& index, const Platform& want);
/// "os/arch" and "/variant" when there is one.
std::string PlatformString(const Platform& p);

Value ToValue(const Descriptor& d);
Result<Descriptor> DescriptorFromValue(const Value& v);

/// Compact JSON in the image-spec field order; annotations in key order.
std::string Marshal(const Manifest& m);
std::string Marshal(const Index& i);
/// "unmarshal ..." errors for content that is not JSON or lacks a field's type.
Result<Manifest> UnmarshalManifest(std::string_view content);
Result<Index> UnmarshalIndex(std::string_view content);

/// The artifact form of image-spec 1.1: the empty config when `config` is
/// none, `artifactType` set, and the annotations given.
struct PackOptions {
  std::optional<Descriptor> Config;
  std::map<std::string, std::string> Annotations;
};
Manifest PackManifest(const std::string& artifactType, std::vector<Descriptor> layers, PackOptions options = {});

}  // namespace korvatine::oci
