/*
 * Decides whether the running binary is new enough for a manifest. The development-build case
 * comes first, so with an empty binary version neither text is parsed.
 */
#include "pkg/core/version/version.hpp"

#include <mutex>

#include "buildinfo.hpp"
#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::version {

std::string Version = KORVATINE_VERSION;

Result<bool> IsGreaterThan(const std::string& binaryVersion, const std::string& manifestVersion) {
  if (binaryVersion.empty()) {
    static std::once_flag warned;
    std::call_once(warned, [] {
      log::Warning(
          "Korvatine binary version is unset. This means you are using a development version that ignores manifest "
          "version constraint.\n");
    });
    return true;
  }
  std::string wanted = manifestVersion.empty() ? "0.0.0" : manifestVersion;
  auto manifest = semver::Version::Parse(wanted);
  if (!manifest)
    return fail(format("can't parse Korvatine manifest version %q - %q", manifestVersion, manifest.error().message()));
  auto binary = semver::Version::Parse(binaryVersion);
  if (!binary)
    return fail(format("can't parse Korvatine binary version %q - %q", binaryVersion, binary.error().message()));
  // Only the binary loses its extra parts: 1.2.3-rc.1 becomes 1.2.3 and satisfies a manifest
  // asking for 1.2.3. The manifest's version is compared as written, so its own pre-release still
  // ranks below the release.
  semver::Version release = binary->WithPrerelease("").WithMetadata("");
  return release.Compare(*manifest) >= 0;
}

}  // namespace korvatine::core::version
