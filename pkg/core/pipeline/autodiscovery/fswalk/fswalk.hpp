#pragma once
// The directory walk of the autodiscovery crawlers: lexical order, symbolic
// links not followed, and directories the process may not read stepped over
// with a warning instead of ending the search.

#include <string>

#include "lib/fs/walk.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {

/// `visit` wrapped so that an error on `root` itself ends the walk, a
/// permission refusal on any other path is logged as the warning
/// "skipping %q: %v" and stepped over, and any other error ends the walk;
/// `visit` is only ever called without error.
fs::WalkDirFunc SkipUnreadable(const std::string& root, fs::WalkDirFunc visit);

/// Walks the tree below `root` with `visit` wrapped by SkipUnreadable, the
/// listings from the run's store (files.hpp).
Status WalkDir(const std::string& root, fs::WalkDirFunc visit);

}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
