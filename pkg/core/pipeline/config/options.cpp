/*
 * Checks the manifest options and fills them from defaults. An unset value is valid and is the
 * only one Merge replaces, so when several sets are merged in turn, the first one set wins.
 */
#include "pkg/core/pipeline/config/options.hpp"

#include "lib/format/format.hpp"

namespace korvatine::core::pipeline::config {

Status ManifestOptions::Validate() const {
  if (RelativePaths.empty() || RelativePaths == RelativePathWorkingDirectory || RelativePaths == RelativePathManifest)
    return {};
  return fail(format("%q is not a valid value for %q, expecting one of %q or %q", RelativePaths, "relativepaths",
                     RelativePathWorkingDirectory, RelativePathManifest));
}

void ManifestOptions::Merge(const ManifestOptions& other) {
  if (RelativePaths.empty()) RelativePaths = other.RelativePaths;
}

}  // namespace korvatine::core::pipeline::config
