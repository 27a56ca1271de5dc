#pragma once
// `manifest validate` and `jsonschema`: the schema check of every manifest
// with its findings sorted and counted, and the schemas written for editors.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

/// Prints the problems sorted by file, then path (stably): errors, and every
/// problem in strict mode, at error level, the others at warning level.
/// Returns how many were printed as errors.
int reportProblems(std::vector<pipeline::config::SchemaProblem> problems, bool strict);

/// Loads every manifest of the engine's sets with the schema check on and
/// reports what it finds. Fails with "%d manifest problem(s) detected in %d
/// manifest(s)", or with ErrNoManifestDetected when no manifest was found.
Status ValidateManifests(Engine& e, bool strict);

/// Writes the schemas of the manifest, the policy metadata file and the
/// compose file into `directory`/policy/manifest, /policy/metadata and
/// /compose, identified under `baseID`.
Status GenerateSchema(const std::string& baseID, const std::string& directory);

}  // namespace korvatine::core::engine
