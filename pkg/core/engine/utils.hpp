#pragma once
// Turning the paths of a manifest set into manifest files and partial files,
// and the default manifests looked for when a set names none.

#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/manifest/manifest.hpp"

namespace korvatine::core::engine {

/// The default manifest file, looked up in the working directory.
inline constexpr const char* kDefaultManifestFile = "korvatine.yaml";
/// The default CUE manifest, taken only in experimental mode.
inline constexpr const char* kDefaultCueManifestFile = "korvatine.cue";
/// The default manifest directory.
inline constexpr const char* kDefaultManifestDirectory = "korvatine.d";

/// A named path that could not be read, with the reason.
struct unreadablePath {
  std::string path;
  Error error;
};

/// Expands `paths` into manifest files and partial files ("_" names), both
/// without duplicates, in the order found. Directories are walked without
/// following links; a named file brings the "_*.yaml"/"_*.yml" files of its
/// directory as partial files. Paths that cannot be read are logged and, when
/// `unreadable` is given, listed there, so that none is dropped unseen.
std::pair<std::vector<std::string>, std::vector<std::string>> sanitizeKorvatineManifestFilePath(
    const std::vector<std::string>& paths, std::vector<unreadablePath>* unreadable = nullptr);

/// When `set` names no manifest, adds the default manifests that exist in
/// the working directory. True when the set names at least one path then.
bool detectDefaultManifests(manifest::Manifest& set, bool experimental);

}  // namespace korvatine::core::engine
