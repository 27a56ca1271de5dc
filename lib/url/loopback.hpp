#pragma once
// Test stand-ins for public services: an address given in a test-only
// variable counts only when it stays on this machine.

#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace korvatine::url {

/// The parsed address when `text` (blanks around it ignored) is an http or
/// https address on 127.0.0.1, ::1 or localhost without user information;
/// nullopt for anything else.
std::optional<URL> LoopbackAddress(std::string_view text);

/// LoopbackAddress of the environment variable `name`; nullopt when unset.
std::optional<URL> LoopbackAddressFromEnv(const char* name);

/// The base address of a public service: the loopback address of the
/// test-only variable `name` when it holds one, else `fallback`; without
/// trailing "/" either way.
std::string ServiceBaseAddress(const char* name, std::string_view fallback);

}  // namespace korvatine::url
