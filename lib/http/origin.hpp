#pragma once
// The origin of an address (scheme, host and port), which layers that add
// credentials compare before they add them: a token given for one server
// never reaches another, also when a redirect points there.

#include <string>
#include <string_view>

namespace korvatine::http {

/// "scheme://host:port" of `address`, the host lower-cased and the port
/// spelt out ("http://h" and "http://H:80" are one origin); "" when the
/// address does not parse or has no host.
std::string OriginOf(std::string_view address);

/// Whether `a` and `b` have the same origin; false when either has none.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace korvatine::http
