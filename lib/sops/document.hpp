#pragma once
// Reading the YAML and JSON forms of a SOPS file into generic values. Kept
// private to lib/sops: it reads only what an encrypted file needs (mappings
// in key order, sequences, typed scalars) and drops comments.

#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::sops::detail {

/// Reads every document of a YAML stream. Mappings keep key order (duplicate
/// keys are an error), plain scalars are typed by the YAML 1.2 core schema,
/// quoted and block scalars are texts, aliases are followed, comments dropped.
Result<std::vector<Value>> readYaml(std::string_view text);

/// Reads a JSON text; a duplicate key in an object is an error.
Result<Value> readJson(std::string_view text);

/// The YAML 1.2 core schema value of a plain scalar: null, bool, int, float or text.
Value resolvePlainScalar(std::string_view text);

}  // namespace korvatine::sops::detail
