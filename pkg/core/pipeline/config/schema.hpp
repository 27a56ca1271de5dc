#pragma once
// The schema check of manifest documents: every document against the schema
// of the manifest's top level, every section entry against its own entry
// schema and the settings of its kind (keys matched without regard to case),
// with suggestions for misspelt keys and kinds, deprecated keys named with
// their replacement, and template text let through where a later rendering
// may still change it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/config/config.hpp"

namespace korvatine::core::pipeline::config {

/// Base of the identifiers the schemas are compiled under; internal only,
/// they never leave the process.
inline constexpr const char* SchemaBaseID = "https://schemas.korvatine.invalid/manifest/";

/// The findings of every document of `content`, in the order found. The error
/// is set when the schemas cannot be built or the YAML stream breaks.
Result<std::vector<SchemaProblem>> ValidateSchema(const std::string& file, std::string_view content);

/// One deprecated key that the check found, located for an edit in place.
struct DeprecatedKey {
  /// Zero-based index of the YAML document.
  int Document = 0;
  /// Keys and list indexes leading to the mapping that holds the key. Below
  /// an entry's `spec` they are lower-cased, as the check matches them.
  std::vector<std::string> Location;
  std::string Key;
  std::string Replacement;
};

/// The deprecated keys of every document of `content`, in the order found;
/// errors as for ValidateSchema.
Result<std::vector<DeprecatedKey>> FindDeprecatedKeys(std::string_view content);

/// Hands the findings to `receiver`, or logs each as a warning without one;
/// a check that cannot run is only logged at debug level.
void reportSchemaProblems(const std::string& file, std::string_view content,
                          const std::function<void(const SchemaProblem&)>& receiver);

/// ", did you mean %q?" for the unique candidate within edit distance 2 of
/// `key` (the key at least three times as long as that distance), else "".
std::string suggest(const std::string& key, const std::vector<std::string>& candidates);

/// Keys lower-cased at every depth; of keys equal but for case the first in byte order wins.
Value lowercaseKeys(const Value& value);

/// The schema of the top-level keys, the section entries as bare objects.
Value rootSchema();

}  // namespace korvatine::core::pipeline::config
