#pragma once
// Helpers shared by the files of the dashboard client.

#include <string>
#include <vector>

#include "lib/http/http.hpp"
#include "lib/url/url.hpp"

namespace korvatine::core::pelmo {

/// `base` with `segments` appended to its path, each escaped as one segment.
std::string joinPath(const url::URL& base, const std::vector<std::string>& segments);
/// Sends `req` with the dashboard client, giving up after the call limit.
Result<http::Response> send(http::Request req);

}  // namespace korvatine::core::pelmo
