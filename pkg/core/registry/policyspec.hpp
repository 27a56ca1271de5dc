#pragma once
// The policy metadata file: who made a policy, what it is and which version
// it is pushed as.

#include <string>
#include <vector>

#include "lib/record/record.hpp"

namespace korvatine::core::registry {

struct PolicySpec {
  /// Fills the default version "0.0.1" and writes the version in its
  /// normal form; "invalid policy version %q: %s" when it is none.
  Status Sanitize();

  std::vector<std::string> Authors;
  std::string Changelog;
  std::string Description;
  std::string Documentation;
  std::vector<std::string> Licenses;
  std::string Source;
  std::string Vendor;
  std::string Version;
  std::string URL;

  static const record::Fields<PolicySpec>& fields() {
    using record::field;
    using P = PolicySpec;
    static const record::Fields<P> f{
        field("Authors", &P::Authors).doc("people or teams responsible for the policy").omitEmpty(),
        field("Changelog", &P::Changelog).doc("changelog of the policy").omitEmpty(),
        field("Description", &P::Description).doc("short description of the policy").omitEmpty(),
        field("Documentation", &P::Documentation).doc("link to the documentation").omitEmpty(),
        field("Licenses", &P::Licenses).doc("license identifiers").omitEmpty(),
        field("Source", &P::Source).doc("where the policy's source is held").omitEmpty(),
        field("Vendor", &P::Vendor).doc("organisation or maintainer").omitEmpty(),
        field("Version", &P::Version).doc("semantic version of the policy, the tag it is pushed under; default 0.0.1").omitEmpty(),
        field("URL", &P::URL).doc("web page of the policy").omitEmpty(),
    };
    return f;
  }
};

}  // namespace korvatine::core::registry
