#pragma once
// The program's own release version and the check of a manifest's version
// constraint against it.

#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::core::version {

/// The program's release version, fixed when the program is built; empty in
/// a development build.
extern std::string Version;

/// True when `binaryVersion` is at least `manifestVersion` (an empty
/// manifest version counts as 0.0.0; the pre-release and build parts of the
/// program version are dropped). An empty program version is a development
/// build: it warns once per process and answers true.
Result<bool> IsGreaterThan(const std::string& binaryVersion, const std::string& manifestVersion);

}  // namespace korvatine::core::version
