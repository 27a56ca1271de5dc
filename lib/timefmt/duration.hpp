#pragma once
// Go's duration texts: "1h30m", "1.5s", "-2m3.5ms", "300µs", read and printed
// exactly as Go's time.ParseDuration and Duration.String do.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::timefmt {

/// A span of time in nanoseconds (Go's time.Duration).
using Duration = std::chrono::nanoseconds;

constexpr Duration Nanosecond{1};
constexpr Duration Microsecond{1000};
constexpr Duration Millisecond{1000 * 1000};
constexpr Duration Second{1000 * 1000 * 1000};
constexpr Duration Minute{60 * Second};
constexpr Duration Hour{60 * Minute};

/// Reads a signed sequence of decimal numbers, each with an optional fraction
/// and a unit among "ns", "us" (or "µs"), "ms", "s", "m", "h". Errors read as
/// Go's: `time: invalid duration "x"`, `time: missing unit in duration "1"`,
/// `time: unknown unit "d" in duration "1d"`.
Result<Duration> ParseDuration(std::string_view text);

/// Go's Duration.String: "1h30m0s", "1.5s", "2ms", "0s".
std::string FormatDuration(Duration d);

/// Go's Duration.Round: `d` rounded to the nearest multiple of `m` (halfway
/// away from zero), saturated at the limits of Duration; `d` itself when m <= 0.
Duration RoundDuration(Duration d, Duration m);

namespace detail {
/// The time package's own quoting: bytes outside printable ASCII as \xNN.
std::string quote(std::string_view s);
}  // namespace detail

}  // namespace korvatine::timefmt
