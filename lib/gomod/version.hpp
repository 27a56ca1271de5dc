#pragma once
// Go module versions: "v" followed by a semantic version, where "v1" and
// "v1.2" are short forms of "v1.0.0" and "v1.2.0"; their canonical form,
// their order, pseudo-versions (versions made from a commit), and the
// language versions a go.mod `go` directive may hold.

#include <string>
#include <string_view>
#include <vector>

namespace korvatine::gomod {

/// True when `v` is a valid module version ("v" required).
bool IsValid(std::string_view v);
/// The canonical form ("v1.2" becomes "v1.2.0", build metadata dropped), or
/// "" for an invalid version.
std::string Canonical(std::string_view v);
/// Canonical, keeping a "+incompatible" build suffix (the form go.mod holds).
std::string CanonicalVersion(std::string_view v);
/// "v1" for "v1.2.3"; "" when invalid.
std::string Major(std::string_view v);
/// "-rc.1" for "v1.2.3-rc.1+meta"; "" when none or invalid.
std::string Prerelease(std::string_view v);
/// "+meta" for "v1.2.3+meta"; "" when none or invalid.
std::string Build(std::string_view v);
/// Precedence order: -1, 0 or 1. Invalid versions are below every valid one
/// and equal to each other; build metadata does not count.
int Compare(std::string_view a, std::string_view b);
/// Sorts by precedence, equal precedence by text (invalid texts first).
void Sort(std::vector<std::string>& versions);
/// True for a pseudo-version such as v0.0.0-20240102150405-abcdef123456.
bool IsPseudoVersion(std::string_view v);
/// True when `v` may stand in a `go` directive: 1.21, 1.21.3, 1.22rc1.
bool IsGoVersion(std::string_view v);

}  // namespace korvatine::gomod
