#pragma once
// One manifest set: what the command line (or a compose file) hands the run
// engine to load, manifests together with the values and secrets they are
// rendered with.

#include <string>
#include <vector>

#include "lib/record/record.hpp"

namespace korvatine::core::manifest {

/// A manifest set.
struct Manifest {
  /// Manifest files or directories of manifests.
  std::vector<std::string> Manifests;
  /// Values files, in the order they are merged.
  std::vector<std::string> Values;
  /// Inline values documents, each a YAML text.
  std::vector<std::string> ValuesInline;
  /// SOPS-encrypted values files.
  std::vector<std::string> Secrets;
  /// The graph output the command line asked for; the loader never reads it.
  std::string GraphOutput;

  /// True when no manifest, values, inline values or secrets are given
  /// (`GraphOutput` does not count).
  bool IsZero() const { return Manifests.empty() && Values.empty() && ValuesInline.empty() && Secrets.empty(); }

  static const record::Fields<Manifest>& fields() {
    using record::field;
    static const record::Fields<Manifest> f{
        field("Manifests", &Manifest::Manifests),
        field("Values", &Manifest::Values),
        field("ValuesInline", &Manifest::ValuesInline),
        field("Secrets", &Manifest::Secrets),
        field("GraphOutput", &Manifest::GraphOutput),
    };
    return f;
  }
};

}  // namespace korvatine::core::manifest
