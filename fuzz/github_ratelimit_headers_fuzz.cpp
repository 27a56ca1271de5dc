// Rate-limit headers of any text never fail and keep their promises: a hold
// from Retry-After seconds is at most an hour, and "ok" means both values read.
// The input is the three header values separated by newlines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/strings/strings.hpp"
#include "pkg/plugins/scms/github/client/client.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string values[3];
  for (int i = 0; i < 3; ++i) {
    size_t nl = in.find('\n');
    values[i] = std::string(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  http::Header h;
  h.Set("Retry-After", values[0]);
  h.Set("X-RateLimit-Remaining", values[1]);
  h.Set("X-RateLimit-Reset", values[2]);
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto parsed = plugins::scms::github::client::parseRateLimitHeaders(h, now);
  auto secs = strings::ParseInt(strings::TrimSpace(values[0]));
  if (secs && *secs >= 0 && parsed.retryAfter > now + std::chrono::hours(1)) std::abort();
  bool both = strings::ParseInt(strings::TrimSpace(values[1])).has_value() &&
              strings::ParseInt(strings::TrimSpace(values[2])).has_value();
  if (parsed.ok != both) std::abort();
  return 0;
}
