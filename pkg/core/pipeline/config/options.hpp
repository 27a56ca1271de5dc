#pragma once
// The `options` key of a manifest: what relative paths in the manifest are
// relative to.

#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::core::pipeline::config {

/// What relative resource paths are joined to: "workingdirectory" or "manifest".
using RelativePathBase = std::string;

/// Paths relative to the process's working directory (or the document's base directory).
inline constexpr const char* RelativePathWorkingDirectory = "workingdirectory";
/// Paths relative to the manifest file's own directory.
inline constexpr const char* RelativePathManifest = "manifest";

/// Manifest options.
struct ManifestOptions {
  /// Empty means unset; any value but "manifest" behaves as working-directory mode.
  RelativePathBase RelativePaths;

  /// Accepts "", "workingdirectory" and "manifest" (case-sensitive).
  Status Validate() const;
  /// Takes `other`'s value when this one is unset.
  void Merge(const ManifestOptions& other);

  static const record::Fields<ManifestOptions>& fields() {
    using record::field;
    static const record::Fields<ManifestOptions> f{
        field("RelativePaths", &ManifestOptions::RelativePaths)
            .doc("what relative paths are relative to: the working directory or the manifest's directory")
            .enumeration({RelativePathWorkingDirectory, RelativePathManifest})
            .omitEmpty(),
    };
    return f;
  }
};

}  // namespace korvatine::core::pipeline::config
