#pragma once
// Compose files: several policies, local or pulled from a registry, run
// together with shared environment, values and secrets. A compose file is
// loaded with the files it includes (each once), checked for problems, and
// turned into the manifest sets the run engine loads.
//
//   std::set<std::string> loaded;
//   auto composes = compose::New("korvatine-compose.yaml", loaded);
//   for (auto& c : *composes) auto sets = c.GetPolicies(false, {}, {});

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/compose/spec.hpp"
#include "pkg/core/manifest/manifest.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"

namespace korvatine::core::compose {

inline constexpr const char* DefaultComposeFilename = "korvatine-compose.yaml";
inline constexpr const char* DeprecatedDefaultComposeFilename = "update-compose.yaml";

/// Compose files loaded from now on are also checked against the compose
/// schema, the findings logged as warnings.
extern bool ValidateSchema;

using Manifest = manifest::Manifest;
using Environments = std::map<std::string, std::string>;
using EnvFiles = std::vector<std::string>;

/// Sets every variable, replacing values already set; failures joined as
/// "error setting environment variables: %s".
Status SetEnv(const Environments& env);
/// Reads the dotenv files in order; a variable already in the environment
/// keeps its value.
Status SetEnv(const EnvFiles& files);

/// One loaded compose file.
struct Compose {
  compose::Spec spec;
  /// The path it was loaded under.
  std::string file;
  /// Its `name`.
  std::string name;

  /// One manifest set per selected policy, pulling bundles where named. The
  /// sets of the policies that worked come back also beside a
  /// "policies errors: %s" error.
  Result<std::vector<Manifest>> GetPolicies(bool disableTLS, const std::vector<std::string>& policyIDs,
                                            const std::vector<std::string>& ignorePolicyIDs,
                                            std::vector<Manifest>* partial = nullptr) const;
};

/// The compose file to use when none is named: "korvatine-compose.yaml",
/// or the deprecated "update-compose.yaml" whenever that exists (warned).
std::string GetDefaultComposeFilename();

/// Reads, decodes and prepares one compose file (no includes).
Result<compose::Spec> LoadFile(const std::string& path);

/// Loads `path` and, depth first, the files it includes; a path in
/// `loaded` is skipped (ends include cycles). Every path loaded is added.
Result<std::vector<Compose>> New(const std::string& path, std::set<std::string>& loaded);

/// One finding of Validate.
struct Problem {
  std::string File;
  std::string Path;
  bool Warning = false;
  std::string Message;
};

/// The problems of a compose file and of the files it includes, and the
/// number of compose files checked. Only an unreadable top-level file is
/// an error.
Result<std::pair<std::vector<Problem>, int>> Validate(const std::string& path);

/// The findings of the compose schema (built once per process) on a
/// compose file's decoded content.
Result<std::vector<jsonschema::Problem>> SchemaProblems(const Value& value);

}  // namespace korvatine::core::compose
