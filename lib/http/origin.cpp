/*
 * Reduces an address to one comparable string, so different spellings of the same server compare
 * equal.
 */
#include "lib/http/origin.hpp"

#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"

namespace korvatine::http {

std::string OriginOf(std::string_view address) {
  auto u = url::Parse(std::string(address));
  if (!u || u->host.empty()) return "";
  std::string port = u->Port();
  if (port.empty()) port = u->scheme == "https" ? "443" : u->scheme == "http" ? "80" : "";
  return u->scheme + "://" + strings::ToLowerASCII(u->Hostname()) + ":" + port;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  std::string origin = OriginOf(a);
  // Two addresses without an origin both give "", which must not count as a match.
  return !origin.empty() && origin == OriginOf(b);
}

}  // namespace korvatine::http
