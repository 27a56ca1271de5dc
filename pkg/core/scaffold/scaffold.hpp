#pragma once
// The skeleton of a new policy: its metadata file, partial manifests that
// add an SCM and its pull-request action for five forges, an example
// manifest, default values, a README and a changelog. Files that exist are
// never overwritten, so running it again only adds what is missing.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::core::scaffold {

/// The data of the metadata template; empty fields get their placeholders.
struct PolicySpec {
  std::vector<std::string> Authors;
  std::string Description;
  std::string Documentation;
  std::string License;
  std::string Source;
  std::string Version;
  std::string Vendor;
  std::string URL;

  /// Fills every empty field with its default.
  void setDefaults();
};

/// One fixed file of the skeleton.
struct File {
  std::string path;  ///< relative to the root
  std::string content;
};

/// The nine fixed files, in the order written.
const std::vector<File>& Files();
/// The metadata template (named "policy").
const std::string& PolicyTemplate();

struct Scaffold {
  /// Default "Policy.yaml".
  std::string PolicyFile;

  /// Writes the skeleton below `root` (created when missing). Only the
  /// metadata file's failures are returned; a fixed file that cannot be
  /// written is logged and the others are still tried.
  Status Run(const std::string& root);
};

}  // namespace korvatine::core::scaffold
