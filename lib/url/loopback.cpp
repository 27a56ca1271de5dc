/*
 * Narrows parsed addresses to http or https on this machine and lets one from an environment
 * variable replace a service's base address; a refused value simply leads to the fallback.
 */
#include "lib/url/loopback.hpp"

#include <cstdlib>

#include "lib/strings/strings.hpp"

namespace korvatine::url {

std::optional<URL> LoopbackAddress(std::string_view text) {
  auto u = Parse(strings::TrimSpace(text));
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->user) return std::nullopt;
  // Hostname drops the port and brackets, so "[::1]:9" is compared as "::1".
  const std::string host = u->Hostname();
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") return std::nullopt;
  return *u;
}

std::optional<URL> LoopbackAddressFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return LoopbackAddress(v);
}

std::string ServiceBaseAddress(const char* name, std::string_view fallback) {
  auto test = LoopbackAddressFromEnv(name);
  std::string s = test ? test->String() : std::string(fallback);
  while (s.ends_with("/")) s.pop_back();
  return s;
}

}  // namespace korvatine::url
