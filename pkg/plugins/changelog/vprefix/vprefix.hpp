#pragma once
// Registries name versions without a prefix (1.2.3) while the releases of
// the source repository are often tagged v1.2.3: a release-notes search is
// tried with the versions as given and, when that finds nothing, once more
// with a "v" in front of them.

#include <functional>
#include <optional>
#include <string>

#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::changelog::vprefix {

/// A release-notes search for two versions; none when it finds nothing.
using Fetch = std::function<std::optional<core::result::Changelogs>(const std::string& from, const std::string& to)>;

/// fetch(from, to); when that answers none, fetch once more with "v" put
/// before each non-empty version that does not start with "v" (none again,
/// without a second call, when no version changes).
std::optional<core::result::Changelogs> Search(const std::string& from, const std::string& to, const Fetch& fetch);

}  // namespace korvatine::plugins::changelog::vprefix
