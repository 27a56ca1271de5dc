/*
 * Converts between nanosecond counts and texts such as "1h30m0s", and rounds counts to a multiple.
 * Parsing adds up number and unit pairs in an unsigned magnitude and applies the sign last;
 * formatting takes the magnitude apart again from its smallest digits, building the text from
 * right to left. Unsigned arithmetic runs through all three operations because the lowest count,
 * -2^63, has no positive counterpart in a signed 64-bit integer.
 */
#include "lib/timefmt/duration.hpp"

#include <cstdint>
#include <map>

#include "lib/format/format.hpp"

namespace korvatine::timefmt {

namespace detail {

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // The loop variable must be unsigned: the shift and mask below index the hex table, and a signed
  // char would turn bytes from 0x80 up into negative indices. The two bytes of "é" come out as
  // \xc3\xa9.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace detail

namespace {

using detail::quote;

// This is 2^63, one more than the largest positive count, so that the magnitude of the lowest
// duration still passes the checks while parsing.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t(1) << 63;

// The transparent comparator std::less<> lets a string_view be looked up without first building a
// string.
const std::map<std::string, std::uint64_t, std::less<>>& units() {
  static const std::map<std::string, std::uint64_t, std::less<>> m = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small mu
      {"ms", 1000 * 1000},
      {"s", 1000ULL * 1000 * 1000},
      {"m", 60ULL * 1000 * 1000 * 1000},
      {"h", 3600ULL * 1000 * 1000 * 1000},
  };
  return m;
}

// [0-9]* at the front of `s`; false on overflow.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Testing before the multiplication keeps x * 10 + 9 within 64 bits; the test after it then
    // refuses values above 2^63.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(c - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Digits after a decimal point: value and scale (10^digits kept); digits
// beyond what fits are dropped.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Once the value is full, further digits are still consumed, so that the unit is found behind
    // them, but they change neither x nor scale.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + static_cast<std::uint64_t>(c - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  auto invalid = [&] { return fail(format("time: invalid duration %s", quote(text))); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero is the one number allowed without a unit, and since the sign is already gone, "-0"
  // and "+0" pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    std::uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t b = s.size();
      leadingFraction(s, f, scale);
      post = b != s.size();
    }
    // Digits on one side of the point are enough: "1.h" and ".5h" pass, ".s" does not.
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    // The unit runs up to the next digit or point, so in "1h 30m" it is "h " with the space, which
    // is then unknown.
    if (i == 0) return fail(format("time: missing unit in duration %s", quote(text)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    auto it = units().find(u);
    if (it == units().end()) return fail(format("time: unknown unit %s in duration %s", quote(u), quote(text)));
    std::uint64_t unit = it->second;
    // Dividing the limit avoids overflow in the product: for hours the limit is 2562047, so
    // "3000000h" stops here.
    if (v > kMaxMagnitude / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5s", f is 5 and scale 10, which adds 5 * (1e9 / 10) = 500000000. The cast cuts off
      // anything below a nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    d += v;
    if (d > kMaxMagnitude) return invalid();
  }
  // Negating while unsigned lets a magnitude of exactly 2^63 become the lowest duration; the
  // positive path below has to refuse that same magnitude.
  if (neg) return Duration(static_cast<std::int64_t>(0 - d));
  if (d > kMaxMagnitude - 1) return invalid();
  return Duration(static_cast<std::int64_t>(d));
}

namespace {

// Writes v/10^prec's fraction (trailing zeros and a bare point left out) in
// front of `out`; returns v/10^prec.
std::uint64_t prependFrac(std::string& out, std::uint64_t v, int prec) {
  // Digits come off the low end, and print stays false until the first nonzero one, which drops
  // trailing zeros. With v = 2200000 and prec = 6 this puts ".2" before the unit and returns 2.
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(Duration d) {
  std::int64_t n = d.count();
  bool neg = n < 0;
  // Subtracting from an unsigned zero gives the right magnitude for the lowest count too, where a
  // signed negation would overflow.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000ULL * 1000 * 1000) {
    // Below a second: the largest fitting small unit, as in "1.2ms".
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1000) {
      out = "ns";
    } else if (u < 1000 * 1000) {
      prec = 3;
      out = "\xC2\xB5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFrac(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFrac(out, u, 9);
    // Seconds and minutes are written even when zero if a larger unit follows: 5400 seconds give
    // "0s", then "30m", then "1h".
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

Duration RoundDuration(Duration dur, Duration mult) {
  using Rep = Duration::rep;
  const Rep d = dur.count(), m = mult.count();
  if (m <= 0) return dur;
  auto lessThanHalf = [](Rep x, Rep y) {
    return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(y);
  };
  // Wrapping sums, as Go's, tell when the rounded value would overflow.
  auto wrap = [](std::uint64_t v) { return static_cast<Rep>(v); };
  using U = std::uint64_t;
  Rep r = d % m;
  if (d < 0) {
    // The remainder takes the sign of d, so it is made positive here; it is smaller than m, which
    // rules out overflow.
    r = -r;
    if (lessThanHalf(r, m)) return Duration(d + r);
    if (Rep d1 = wrap(U(d) - U(m) + U(r)); d1 < d) return Duration(d1);
    return Duration::min();
  }
  if (lessThanHalf(r, m)) return Duration(d - r);
  // For 1500ms and 1s, r is 500ms, which is not less than half, so the result is 1500 + 1000 - 500
  // = 2000ms. A sum that wrapped is not above d and yields the maximum instead.
  if (Rep d1 = wrap(U(d) + U(m) - U(r)); d1 > d) return Duration(d1);
  return Duration::max();
}

}  // namespace korvatine::timefmt
