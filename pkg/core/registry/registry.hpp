#pragma once
// Policies in OCI registries: the policy metadata file, pushing a policy as
// one artifact to repositories, pulling a bundle into the local store and
// listing its files by kind, and fetching the manifest of any reference.
//
//   auto files = registry::Pull("127.0.0.1:5000/pol/demo", true);
//   // files->Manifests: $TMPDIR/korvatine/store/<digest>/korvatine.d/...

#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "pkg/core/registry/policyspec.hpp"

namespace korvatine::core::registry {

inline constexpr const char* PolicyArtifactType = "application/io.korvatine.policy.alpha";
inline constexpr const char* ManifestMediaType = "application/io.korvatine.policy.manifest.alpha";
inline constexpr const char* ValueMediaType = "application/io.korvatine.policy.value.alpha";
inline constexpr const char* SecretMediaType = "application/io.korvatine.policy.secret.alpha";
inline constexpr const char* AssetMediaType = "application/io.korvatine.policy.asset.alpha";
/// The default name of the policy metadata file.
inline constexpr const char* DefaultPolicyFile = "Policy.yaml";
/// Unnamed content held in memory per operation.
inline constexpr size_t MemoryLimit = 4194304;

inline const Error ErrNoValidSemverTags("no valid semver tags found");

/// Reads, decodes and sanitises a policy metadata file.
Result<PolicySpec> LoadPolicyFile(const std::string& path);

/// The ten manifest annotations of a bundle of `spec`, `created` as written.
std::map<std::string, std::string> Annotations(const PolicySpec& spec, const std::string& created);

/// What is pushed: paths relative to `Root` (empty: the working directory).
struct PushInput {
  std::string PolicyFile;
  std::vector<std::string> Manifests;
  std::vector<std::string> Values;
  std::vector<std::string> Secrets;
  std::vector<std::string> Assets;
  std::vector<std::string> References;
  bool DisableTLS = false;
  std::string Root;
  bool Overwrite = false;
};

/// Pushes the policy to every reference, tagged with its version. A
/// repository that has the version already is left alone (unless
/// Overwrite) and the next reference is pushed; references that do not
/// parse are skipped and named in the error at the end.
Status Push(const PushInput& in);

/// The files of a pulled bundle, by kind.
struct PolicyFiles {
  std::vector<std::string> Manifests;
  std::vector<std::string> Values;
  std::vector<std::string> Secrets;
  std::vector<std::string> Assets;
};

/// Pulls a bundle into its store directory (nothing is downloaded when
/// every file is there with its digest) and lists its files.
Result<PolicyFiles> Pull(const std::string& reference, bool disableTLS);

/// The image manifest `reference` names; nothing is stored. A reference
/// without tag or with "latest" reads the highest semantic-version tag.
Result<oci::Manifest> FetchManifest(const std::string& reference, bool disableTLS);
/// FetchManifest of the tag as given, "latest" included (image release notes).
Result<oci::Manifest> FetchImageManifest(const std::string& reference, bool disableTLS);

/// The store directory of the bundle holding `path`, and true; or "" and
/// false when the path is not inside the store root.
std::pair<std::string, bool> PolicyRootDir(const std::string& path);

/// $TMPDIR (or /tmp) joined with "korvatine" and "store".
std::string StoreRoot();
/// The store directory of a manifest digest ("sha256:" dropped).
std::string StoreDirectory(const std::string& digest);

/// The highest semantic-version tag of `name` (registry/repository), as listed.
Result<std::string> getLatestTagSortedBySemver(const std::string& name, bool disableTLS);

/// The client options of a repository: plain HTTP when TLS is disabled,
/// credentials of the container client, the program's User-Agent and the
/// log facility for warnings.
Result<oci::ClientOptions> clientOptions(bool disableTLS);

}  // namespace korvatine::core::registry
