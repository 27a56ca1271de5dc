#pragma once
// PEP 508 requirements as Python projects write them ("requests[socks]>=2.31,<3;
// python_version>'3.8'"): the name, the extras and the version constraint,
// and what a constraint says about versions (an exact pin, its lower bound).

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

/// One parsed requirement.
struct pythonDependency {
  /// The name as written.
  std::string Name;
  /// The text between the brackets, unparsed; may be empty.
  std::string Extras;
  /// The version specifier text; may be empty.
  std::string Constraint;
  /// The first version number found in Constraint; may be empty.
  std::string Version;
};

/// The requirement without its environment marker. Fails with "URL
/// dependency not supported: %q" for a direct reference (name @ URL) and
/// "could not parse dependency: %q" when no name leads the text.
Result<pythonDependency> parsePEP508(std::string_view requirement);

/// The version of an exact pin ("==1.2.3", "== 1.2.3"), else empty
/// ("===1.2.3", "==1.*" and ">=1.2" pin nothing).
std::string exactPinnedVersion(std::string_view constraint);

/// The greatest version that a "===", "==", "~=", ">=" or ">" clause names,
/// as its base version (">=1.0,<2,>=1.5rc1" gives "1.5"); a bound that is no
/// PEP 440 version stands only while no parsed bound was found. Empty when
/// no clause bounds the constraint from below.
std::string declaredLowerBound(std::string_view constraint);

}  // namespace korvatine::plugins::autodiscovery::pyproject
