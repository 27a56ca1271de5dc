/*
 * Holds compose data in two plain records, each paired with a static field table that ties members
 * to keys and descriptions. Decoding and schema generation work from these records, so a member
 * left out of its table is unknown to both.
 */
#pragma once
// The records of a compose file: the policies it runs, with their manifests,
// values and secrets, and the settings it gives all of them.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/record/record.hpp"

namespace korvatine::core::compose {

/// One policy of a compose file.
struct Policy {
  std::string Name;
  // Shares its name with the struct, which is why the code writes the type as `compose::Policy`.
  std::string Policy;
  std::vector<std::string> Config;
  std::vector<std::string> Values;
  // Tells an absent key from an empty map: `valuesinline: {}` holds a value and still counts as
  // content.
  std::optional<std::map<std::string, Value>> ValuesInline;
  std::vector<std::string> Secrets;
  std::string ID;

  /// No manifests, values, inline values, secrets nor bundle reference
  /// (name and id do not count).
  bool IsZero() const {
    // Inline values are tested with has_value(), so a policy with only `valuesinline: {}` is not
    // zero. A new content member must be added here too, or a policy using only it would be taken
    // for empty.
    return Config.empty() && Values.empty() && Secrets.empty() && !ValuesInline.has_value() && Policy.empty();
  }

  // The table is built on the first call and shared afterwards; the returned reference stays valid
  // until the program's static objects are destroyed.
  static const record::Fields<compose::Policy>& fields() {
    using record::field;
    using P = compose::Policy;
    static const record::Fields<P> f{
        field("Name", &P::Name).doc("display name of the policy").omitEmpty(),
        field("Policy", &P::Policy).doc("reference of a policy bundle in an OCI registry").omitEmpty(),
        field("Config", &P::Config).doc("manifest files or directories of the policy").omitEmpty(),
        field("Values", &P::Values).doc("values files of the policy").omitEmpty(),
        field("ValuesInline", &P::ValuesInline).doc("inline values of the policy").omitEmpty(),
        field("Secrets", &P::Secrets).doc("secrets files of the policy").omitEmpty(),
        field("ID", &P::ID).doc("identifier of the policy for the run and ignore lists").omitEmpty(),
    };
    return f;
  }
};

/// A compose file as decoded.
struct Spec {
  // Required by the schema, yet Validate reports its absence only as a warning.
  std::string Name;
  std::vector<compose::Policy> Policies;
  std::map<std::string, std::string> Environments;
  // The table entry is "Env_files", with an underscore, because the key in the file is
  // `env_files`.
  std::vector<std::string> EnvFiles;
  std::optional<std::map<std::string, Value>> ValuesInline;
  std::vector<std::string> Values;
  // Relative entries are taken from the directory of the file that lists them.
  std::vector<std::string> Include;
  std::vector<std::string> Secrets;

  static const record::Fields<Spec>& fields() {
    using record::field;
    static const record::Fields<Spec> f{
        field("Name", &Spec::Name).doc("display name of the compose").required().omitEmpty(),
        field("Policies", &Spec::Policies).doc("the policies to run, in this order").omitEmpty(),
        field("Environments", &Spec::Environments).doc("environment variables set before the policies run").omitEmpty(),
        field("Env_files", &Spec::EnvFiles).doc("dotenv files loaded into the environment").omitEmpty(),
        field("ValuesInline", &Spec::ValuesInline).doc("values given inline to every policy").omitEmpty(),
        field("Values", &Spec::Values).doc("values files applied to every policy").omitEmpty(),
        field("Include", &Spec::Include).doc("further compose files to load").omitEmpty(),
        field("Secrets", &Spec::Secrets).doc("secrets files applied to every policy").omitEmpty(),
    };
    return f;
  }
};

}  // namespace korvatine::core::compose
