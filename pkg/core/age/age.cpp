/*
 * Turns age texts into durations and tests release times against a minimum and a maximum age. The
 * limits stay stored as text and are parsed again on each check, so Validate is where a bad limit
 * becomes an error; the checks themselves only log it and let the release through. The crawler
 * form uses the same limits, together with its flag, to pick one of three pattern modes of the
 * version filter. The search functions work on plain version lists the caller has already split by
 * the window, and tell "nothing matches" from "a match exists but lies outside".
 */
#include "pkg/core/age/age.hpp"

#include <limits>
#include <set>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::age {

namespace log = core::log;
using timefmt::Duration;

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A whole number as Go's strconv.Atoi reads it, with its error texts.
Result<std::int64_t> atoi(const std::string& s) {
  auto syntax = [&] { return fail(format("strconv.Atoi: parsing %q: invalid syntax", s)); };
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // Reached with no digits left, for an empty text or a lone sign: "d" and "-w" end here once
  // their suffix is cut off.
  if (i == s.size()) return syntax();
  // The negative side reaches one further than the positive one: magnitudes up to 2^63 against
  // 2^63 - 1.
  std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t x = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return syntax();
    std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    // Tests x * 10 + d > limit without computing it, since the product itself could wrap. The loop
    // runs on after an overflow so that a later non-digit is still reported as a syntax error.
    if (x > (limit - d) / 10) overflow = true;
    else x = x * 10 + d;
  }
  if (overflow) return fail(format("strconv.Atoi: parsing %q: value out of range", s));
  // Negating while unsigned keeps the magnitude 2^63 well defined; it converts to the lowest
  // int64.
  return neg ? static_cast<std::int64_t>(0 - x) : static_cast<std::int64_t>(x);
}

}  // namespace

Result<Duration> parseReleaseAge(const std::string& text) {
  std::string s = trim(text);
  struct Unit {
    std::string_view suffix;
    std::int64_t hours;
  };
  // Checked in this order: "5m" is five minutes, "5mo" five months.
  static const Unit units[] = {{"d", 24}, {"w", 168}, {"y", 8760}, {"mo", 730}};
  for (const auto& u : units) {
    // The first matching suffix settles how the text is read: "1.5d" fails in atoi and is not
    // retried as a Go duration.
    if (!s.ends_with(u.suffix)) continue;
    auto n = atoi(s.substr(0, s.size() - u.suffix.size()));
    if (!n) return fail(n.error());
    // A count of hours beyond what a duration holds would wrap around.
    const std::int64_t maxCount = std::numeric_limits<std::int64_t>::max() / (u.hours * timefmt::Hour.count());
    // For days the largest count is 106751, so "106752d" is refused here although it is a valid
    // integer. The same bound applies to negative counts.
    if (*n > maxCount || *n < -maxCount) return fail(format("release age %q is out of range", s));
    return Duration(*n * u.hours * timefmt::Hour.count());
  }
  return timefmt::ParseDuration(s);
}

Status Spec::Validate() const {
  if (!Minimum.empty()) {
    if (auto d = parseReleaseAge(Minimum); !d) return fail(errorf("invalid MinimumReleaseAge %q: %w", Minimum, d.error()));
  }
  if (!Maximum.empty()) {
    if (auto d = parseReleaseAge(Maximum); !d) return fail(errorf("invalid MaximumReleaseAge %q: %w", Maximum, d.error()));
  }
  return {};
}

bool Spec::IsZero() const { return Minimum.empty() && Maximum.empty(); }

bool Spec::IsOlderThan(const timefmt::Time& release, std::optional<timefmt::Time> now) const {
  if (Minimum.empty()) return false;
  auto minimum = parseReleaseAge(Minimum);
  if (!minimum) {
    log::Errorf("invalid MinimumReleaseAge %q: %q\n", Minimum, minimum.error().message());
    return false;
  }
  timefmt::Time t = now ? *now : timefmt::Now();
  // Strict, so a release exactly as old as the minimum passes. One dated in the future has a
  // negative age and is held back by a minimum such as "7d".
  return t.Sub(release) < *minimum;
}

bool Spec::IsNewerThan(const timefmt::Time& release, std::optional<timefmt::Time> now) const {
  if (Maximum.empty()) return false;
  auto maximum = parseReleaseAge(Maximum);
  if (!maximum) {
    log::Errorf("invalid MaximumReleaseAge %q: %q\n", Maximum, maximum.error().message());
    return false;
  }
  timefmt::Time t = now ? *now : timefmt::Now();
  return t.Sub(release) > *maximum;
}

bool Spec::Matches(const timefmt::Time& release, std::optional<timefmt::Time> now) const {
  if (IsZero()) return true;
  // The one reading is handed to both checks; passing `now` on would let each read the clock for
  // itself.
  timefmt::Time t = now ? *now : timefmt::Now();
  return !IsOlderThan(release, t) && !IsNewerThan(release, t);
}

bool AutodiscoverySpec::IsZero() const { return Spec::IsZero() && !AllowDowngrade.has_value(); }

bool AutodiscoverySpec::DowngradeAllowed() const { return AllowDowngrade.value_or(false); }

// The qualified call asks about the limits alone. The IsZero of this class also counts the flag,
// so a spec with just the flag set would wrongly seem to have a window.
bool AutodiscoverySpec::MayDowngrade() const { return !Spec::IsZero() && DowngradeAllowed(); }

bool AutodiscoverySpec::NeverDowngrade() const {
  if (Spec::IsZero()) return false;
  return !DowngradeAllowed();
}

Result<std::string> AutodiscoverySpec::GreaterThanPattern(const versionfilter::Filter& filter,
                                                          const std::string& current) const {
  // Without limits both tests are false, whatever the flag says, and the filter's plain mode is
  // used.
  if (MayDowngrade()) return filter.GreaterThanPatternAllowingDowngrade(current);
  if (NeverDowngrade()) return filter.GreaterThanPatternWithoutDowngrade(current);
  return filter.GreaterThanPattern(current);
}

std::vector<std::string> missingFrom(const std::vector<std::string>& all, const std::vector<std::string>& subset) {
  // Repeats in `all` are kept, as each entry is looked up on its own: {a, b, a, c} without {b}
  // gives {a, a, c}.
  std::set<std::string, std::less<>> present(subset.begin(), subset.end());
  std::vector<std::string> out;
  for (const auto& v : all)
    if (!present.contains(v)) out.push_back(v);
  return out;
}

Result<versionfilter::Version> Search(const versionfilter::Filter& filter, const std::vector<std::string>& all,
                                const std::vector<std::string>& inWindow) {
  auto found = filter.Search(inWindow);
  if (found) return found;
  // Asked only after the search inside the window has failed. If the versions outside would not
  // match either, the filter's own error is returned unchanged.
  if (HeldBack(filter, all, inWindow))
    return fail(errorf("%w: every version matching %q is outside the age window", ErrNoVersionMatchingAge,
                       filter.Pattern));
  return found;
}

bool HeldBack(const versionfilter::Filter& filter, const std::vector<std::string>& all,
              const std::vector<std::string>& inWindow) {
  auto outside = missingFrom(all, inWindow);
  // With nothing outside the window the filter is not consulted.
  return !outside.empty() && filter.Matches(outside);
}

bool MatchesUndated(const versionfilter::Filter& filter, const std::vector<std::string>& all,
                    const std::vector<std::string>& dated) {
  // The dated versions take the place of the window, so what is left over are the versions without
  // a date.
  return HeldBack(filter, all, dated);
}

}  // namespace korvatine::core::age
