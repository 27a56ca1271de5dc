#pragma once
// The clone that the git resources work in: this SCM's clone of an address
// below the run's temporary directory, shared by every resource that clones
// the same address; the clone holds every branch of the remote as a local one.

#include <optional>
#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::scms::git {

/// The directory of a current clone of `url`.
Result<std::string> CloneForResource(const std::string& url, const std::string& username,
                                     const std::string& password, std::optional<int> depth);

}  // namespace korvatine::plugins::scms::git
