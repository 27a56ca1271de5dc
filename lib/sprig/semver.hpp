#pragma once
// Semantic versions and constraints with the rules template authors know from
// semverCompare: loose versions ("v1.2"), and constraints such as ">= 1.2, < 3",
// "~1.2", "^0.3", "1.x", "1.2 - 1.4.5" and "||" alternatives.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::sprig::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, metadata, original;

  /// "1.2.3-pre+meta".
  std::string string() const;
  /// -1, 0 or 1; metadata does not count.
  int compare(const Version& o) const;
  Version incMajor() const;
  Version incMinor() const;
  Version incPatch() const;
};

/// A loose version: optional "v", missing minor and patch taken as 0.
Result<Version> parseVersion(std::string_view v);

class Constraints {
 public:
  bool check(const Version& v) const;

  struct Constraint {
    Version con;
    std::string orig;
    std::string op;
    bool minorDirty = false, patchDirty = false, dirty = false;
  };
  std::vector<std::vector<Constraint>> ors;
};

/// Parses a constraint; fails with "improper constraint: %s".
Result<Constraints> parseConstraints(std::string_view c);

}  // namespace korvatine::sprig::semver
