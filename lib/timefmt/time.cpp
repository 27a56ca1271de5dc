#include "lib/timefmt/time.hpp"

#include <limits>
#include <optional>

#include "lib/timefmt/calendar.hpp"

namespace korvatine::timefmt {

using namespace detail;

namespace {

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kZeroUnix = -62135596800;

const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Layout elements.
enum Std {
  stdNone,
  stdLongMonth,
  stdMonth,
  stdNumMonth,
  stdZeroMonth,
  stdLongWeekDay,
  stdWeekDay,
  stdDay,
  stdUnderDay,
  stdZeroDay,
  stdUnderYearDay,
  stdZeroYearDay,
  stdHour,
  stdHour12,
  stdZeroHour12,
  stdMinute,
  stdZeroMinute,
  stdSecond,
  stdZeroSecond,
  stdLongYear,
  stdYear,
  stdPM,
  stdpm,
  stdTZ,
  stdISO8601TZ,
  stdISO8601SecondsTZ,
  stdISO8601ShortTZ,
  stdISO8601ColonTZ,
  stdISO8601ColonSecondsTZ,
  stdNumTZ,
  stdNumSecondsTz,
  stdNumShortTZ,
  stdNumColonTZ,
  stdNumColonSecondsTZ,
  stdFracSecond0,  // ".0", ".00", ... exactly that many digits
  stdFracSecond9,  // ".9", ".99", ... trailing zeros left out
};

struct Chunk {
  std::string_view prefix;
  Std std = stdNone;
  int digits = 0;  // fractional seconds
  char sep = '.';
  std::string_view suffix;
};

bool startsWithLowerCase(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
bool hasAt(std::string_view s, size_t i, std::string_view what) { return s.substr(i, what.size()) == what; }

// Go's nextStdChunk: the text before the first layout element, the element,
// and the rest.
Chunk nextChunk(std::string_view layout) {
  auto at = [&](size_t i, Std std, size_t len) {
    return Chunk{layout.substr(0, i), std, 0, '.', layout.substr(i + len)};
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    char c = layout[i];
    switch (c) {
      case 'J':
        if (hasAt(layout, i, "Jan")) {
          if (hasAt(layout, i, "January")) return at(i, stdLongMonth, 7);
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, stdMonth, 3);
        }
        break;
      case 'M':
        if (hasAt(layout, i, "Mon")) {
          if (hasAt(layout, i, "Monday")) return at(i, stdLongWeekDay, 6);
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, stdWeekDay, 3);
        }
        if (hasAt(layout, i, "MST")) return at(i, stdTZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static const Std std0x[] = {stdZeroMonth, stdZeroDay, stdZeroHour12, stdZeroMinute, stdZeroSecond, stdYear};
          return at(i, std0x[layout[i + 1] - '1'], 2);
        }
        if (hasAt(layout, i, "002")) return at(i, stdZeroYearDay, 3);
        break;
      case '1':
        if (hasAt(layout, i, "15")) return at(i, stdHour, 2);
        return at(i, stdNumMonth, 1);
      case '2':
        if (hasAt(layout, i, "2006")) return at(i, stdLongYear, 4);
        return at(i, stdDay, 1);
      case '_':
        if (hasAt(layout, i, "_2")) {
          // "_2006" is a literal "_" and a long year.
          if (hasAt(layout, i + 1, "2006")) return Chunk{layout.substr(0, i + 1), stdLongYear, 0, '.', layout.substr(i + 5)};
          return at(i, stdUnderDay, 2);
        }
        if (hasAt(layout, i, "__2")) return at(i, stdUnderYearDay, 3);
        break;
      case '3':
        return at(i, stdHour12, 1);
      case '4':
        return at(i, stdMinute, 1);
      case '5':
        return at(i, stdSecond, 1);
      case 'P':
        if (hasAt(layout, i, "PM")) return at(i, stdPM, 2);
        break;
      case 'p':
        if (hasAt(layout, i, "pm")) return at(i, stdpm, 2);
        break;
      case '-':
        if (hasAt(layout, i, "-070000")) return at(i, stdNumSecondsTz, 7);
        if (hasAt(layout, i, "-07:00:00")) return at(i, stdNumColonSecondsTZ, 9);
        if (hasAt(layout, i, "-0700")) return at(i, stdNumTZ, 5);
        if (hasAt(layout, i, "-07:00")) return at(i, stdNumColonTZ, 6);
        if (hasAt(layout, i, "-07")) return at(i, stdNumShortTZ, 3);
        break;
      case 'Z':
        if (hasAt(layout, i, "Z070000")) return at(i, stdISO8601SecondsTZ, 7);
        if (hasAt(layout, i, "Z07:00:00")) return at(i, stdISO8601ColonSecondsTZ, 9);
        if (hasAt(layout, i, "Z0700")) return at(i, stdISO8601TZ, 5);
        if (hasAt(layout, i, "Z07:00")) return at(i, stdISO8601ColonTZ, 6);
        if (hasAt(layout, i, "Z07")) return at(i, stdISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one digit that ends here is a fraction.
          if (!isDigitAt(layout, j)) {
            return Chunk{layout.substr(0, i), ch == '0' ? stdFracSecond0 : stdFracSecond9, static_cast<int>(j - (i + 1)),
                         c, layout.substr(j)};
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{layout, stdNone, 0, '.', {}};
}

void appendInt(std::string& b, std::int64_t x, int width) {
  std::uint64_t u = static_cast<std::uint64_t>(x);
  if (x < 0) {
    b.push_back('-');
    u = 0 - u;
  }
  std::string digits = std::to_string(u);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) b.push_back('0');
  b += digits;
}

void appendNano(std::string& b, int nanosec, int digits, char sep, bool trim) {
  std::string frac(9, '0');
  std::string d = std::to_string(nanosec);
  frac.replace(9 - d.size(), d.size(), d);
  if (digits > 9) digits = 9;
  std::string part = frac.substr(0, static_cast<size_t>(digits));
  if (trim) {
    while (!part.empty() && part.back() == '0') part.pop_back();
    if (part.empty()) return;
  }
  b.push_back(sep);
  b += part;
}

}  // namespace

Time::Time() : sec_(kZeroUnix), loc_(UTCZone()) {}

Time Time::Unix(std::int64_t sec, std::int64_t nsec) {
  Time t;
  sec += floorDiv(nsec, 1000000000);
  nsec -= floorDiv(nsec, 1000000000) * 1000000000;
  t.sec_ = sec;
  t.nsec_ = static_cast<int>(nsec);
  return t;
}

Time Time::Unix(std::int64_t sec, std::int64_t nsec, const LocationPtr& loc) {
  Time t = Unix(sec, nsec);
  if (loc) t.loc_ = loc;
  return t;
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Unix(0, ns);
}

Time Time::Date(std::int64_t year, int month, int day, int hour, int min, int sec, int nsec, int offsetSeconds,
                std::string zone) {
  std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  std::int64_t days = daysFromCivil(year, static_cast<int>(m0 + 1), 1) + (day - 1);
  std::int64_t wallSec = days * kSecondsPerDay + static_cast<std::int64_t>(hour) * 3600 +
                         static_cast<std::int64_t>(min) * 60 + sec;
  return Unix(wallSec - offsetSeconds, nsec).In(offsetSeconds, std::move(zone));
}

Time Time::Date(std::int64_t year, int month, int day, int hour, int min, int sec, std::int64_t nsec,
                const LocationPtr& locIn) {
  LocationPtr loc = locIn ? locIn : UTCZone();
  std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  std::int64_t s = static_cast<std::int64_t>(sec) + static_cast<std::int64_t>(min) * 60 +
                   static_cast<std::int64_t>(hour) * 3600 + floorDiv(nsec, 1000000000);
  nsec -= floorDiv(nsec, 1000000000) * 1000000000;
  std::int64_t unixLocal = (daysFromCivil(year, static_cast<int>(m0 + 1), 1) + (day - 1)) * kSecondsPerDay + s;
  // The offset at the wall reading taken as UTC, corrected when the instant it
  // gives falls outside that offset's span.
  timefmt::Location::Period l = loc->Lookup(unixLocal);
  std::int64_t unixSec = unixLocal;
  if (l.offset != 0) {
    std::int64_t u = unixLocal - l.offset;
    int off = l.offset;
    if (u < l.start || u >= l.end) off = loc->Lookup(u).offset;
    unixSec = unixLocal - off;
  }
  return Unix(unixSec, nsec, loc);
}

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

Time::Civil Time::civil() const {
  std::int64_t w = wall();
  std::int64_t days = floorDiv(w, kSecondsPerDay);
  std::int64_t secs = w - days * kSecondsPerDay;
  CivilDate d = civilFromDays(days);
  return {d.year, d.month, d.day, static_cast<int>(secs / 3600), static_cast<int>(secs % 3600 / 60),
          static_cast<int>(secs % 60)};
}

std::int64_t Time::Year() const { return civil().year; }
int Time::Month() const { return civil().month; }
int Time::Day() const { return civil().day; }
int Time::Hour() const { return civil().hour; }
int Time::Minute() const { return civil().minute; }
int Time::Second() const { return civil().second; }
int Time::Weekday() const {
  std::int64_t days = floorDiv(wall(), kSecondsPerDay);
  return static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}
int Time::YearDay() const {
  std::int64_t days = floorDiv(wall(), kSecondsPerDay);
  return static_cast<int>(days - daysFromCivil(civilFromDays(days).year, 1, 1) + 1);
}

Time Time::UTC() const { return In(UTCZone()); }

Time Time::In(int offsetSeconds, std::string zone) const {
  if (offsetSeconds == 0 && zone == "UTC") return In(UTCZone());
  return In(FixedZone(std::move(zone), offsetSeconds));
}

Time Time::In(const LocationPtr& loc) const {
  Time t = *this;
  t.loc_ = loc ? loc : UTCZone();
  return t;
}

Time Time::Add(Duration d) const {
  Time t = *this;
  std::int64_t ns = d.count();
  std::int64_t total = static_cast<std::int64_t>(nsec_) + ns % 1000000000;
  t.sec_ = sec_ + ns / 1000000000 + floorDiv(total, 1000000000);
  t.nsec_ = static_cast<int>(total - floorDiv(total, 1000000000) * 1000000000);
  return t;
}

Duration Time::Sub(const Time& o) const {
  // Beyond about ±292 years the answer saturates.
  __int128 d = (static_cast<__int128>(sec_) - o.sec_) * 1000000000 + (nsec_ - o.nsec_);
  if (d > std::numeric_limits<std::int64_t>::max()) return Duration::max();
  if (d < std::numeric_limits<std::int64_t>::min()) return Duration::min();
  return Duration(static_cast<std::int64_t>(d));
}

std::string Time::Format(std::string_view layout) const {
  const timefmt::Location::Period z = loc_->Lookup(sec_);
  const Civil civil = this->civil();
  const int hour = civil.hour, min = civil.minute, sec = civil.second;
  std::string b;
  while (!layout.empty()) {
    Chunk ch = nextChunk(layout);
    b += ch.prefix;
    if (ch.std == stdNone) break;
    layout = ch.suffix;
    switch (ch.std) {
      case stdYear: {
        std::int64_t y = civil.year < 0 ? -civil.year : civil.year;
        appendInt(b, y % 100, 2);
        break;
      }
      case stdLongYear: appendInt(b, civil.year, 4); break;
      case stdMonth: b += std::string(kLongMonths[civil.month - 1]).substr(0, 3); break;
      case stdLongMonth: b += kLongMonths[civil.month - 1]; break;
      case stdNumMonth: appendInt(b, civil.month, 0); break;
      case stdZeroMonth: appendInt(b, civil.month, 2); break;
      case stdWeekDay: b += std::string(kLongDays[Weekday()]).substr(0, 3); break;
      case stdLongWeekDay: b += kLongDays[Weekday()]; break;
      case stdDay: appendInt(b, civil.day, 0); break;
      case stdUnderDay:
        if (civil.day < 10) b.push_back(' ');
        appendInt(b, civil.day, 0);
        break;
      case stdZeroDay: appendInt(b, civil.day, 2); break;
      case stdUnderYearDay: {
        int yday = YearDay();
        if (yday < 100) {
          b.push_back(' ');
          if (yday < 10) b.push_back(' ');
        }
        appendInt(b, yday, 0);
        break;
      }
      case stdZeroYearDay: appendInt(b, YearDay(), 3); break;
      case stdHour: appendInt(b, hour, 2); break;
      case stdHour12: appendInt(b, hour % 12 == 0 ? 12 : hour % 12, 0); break;
      case stdZeroHour12: appendInt(b, hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case stdMinute: appendInt(b, min, 0); break;
      case stdZeroMinute: appendInt(b, min, 2); break;
      case stdSecond: appendInt(b, sec, 0); break;
      case stdZeroSecond: appendInt(b, sec, 2); break;
      case stdPM: b += hour >= 12 ? "PM" : "AM"; break;
      case stdpm: b += hour >= 12 ? "pm" : "am"; break;
      case stdISO8601TZ:
      case stdISO8601ColonTZ:
      case stdISO8601SecondsTZ:
      case stdISO8601ShortTZ:
      case stdISO8601ColonSecondsTZ:
      case stdNumTZ:
      case stdNumColonTZ:
      case stdNumSecondsTz:
      case stdNumShortTZ:
      case stdNumColonSecondsTZ: {
        bool iso = ch.std == stdISO8601TZ || ch.std == stdISO8601ColonTZ || ch.std == stdISO8601SecondsTZ ||
                   ch.std == stdISO8601ShortTZ || ch.std == stdISO8601ColonSecondsTZ;
        if (iso && z.offset == 0) {
          b.push_back('Z');
          break;
        }
        int zone = z.offset / 60;
        int absoffset = z.offset;
        if (zone < 0) {
          b.push_back('-');
          zone = -zone;
          absoffset = -absoffset;
        } else {
          b.push_back('+');
        }
        appendInt(b, zone / 60, 2);
        bool colon = ch.std == stdISO8601ColonTZ || ch.std == stdNumColonTZ || ch.std == stdISO8601ColonSecondsTZ ||
                     ch.std == stdNumColonSecondsTZ;
        if (colon) b.push_back(':');
        if (ch.std != stdNumShortTZ && ch.std != stdISO8601ShortTZ) appendInt(b, zone % 60, 2);
        if (ch.std == stdISO8601SecondsTZ || ch.std == stdNumSecondsTz || ch.std == stdNumColonSecondsTZ ||
            ch.std == stdISO8601ColonSecondsTZ) {
          if (colon) b.push_back(':');
          appendInt(b, absoffset % 60, 2);
        }
        break;
      }
      case stdTZ:
        if (!z.name.empty()) {
          b += z.name;
          break;
        }
        {
          int zone = z.offset / 60;
          if (zone < 0) {
            b.push_back('-');
            zone = -zone;
          } else {
            b.push_back('+');
          }
          appendInt(b, zone / 60, 2);
          appendInt(b, zone % 60, 2);
        }
        break;
      case stdFracSecond0: appendNano(b, nsec_, ch.digits, ch.sep, false); break;
      case stdFracSecond9: appendNano(b, nsec_, ch.digits, ch.sep, true); break;
      case stdNone: break;
    }
  }
  return b;
}

std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

Time Now() { return Time::FromSystem(std::chrono::system_clock::now()); }

// ---------------------------------------------------------------------------
// Parsing

namespace {

struct Bad {};

Error parseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                 std::string_view valueElem, std::string_view message) {
  if (message.empty())
    return Error("parsing time " + quote(value) + " as " + quote(layout) + ": cannot parse " + quote(valueElem) +
                 " as " + quote(layoutElem));
  return Error("parsing time " + quote(value) + std::string(message));
}

std::string_view cutspace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Consumes the literal `prefix` from `value`; a blank matches any run of blanks.
bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits (exactly two when `fixed`).
bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigitAt(s, 0)) return false;
  if (!isDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when `fixed`).
bool getnum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && isDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

bool atoi(std::string_view s, int& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
    if (x > std::numeric_limits<int>::max()) return false;
  }
  out = static_cast<int>(neg ? -x : x);
  return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Index of the name in `names` (cut to `len` characters when len > 0) that
// starts `value`, ignoring ASCII case.
bool lookup(const char* const* names, int count, size_t len, std::string_view& value, int& index) {
  for (int i = 0; i < count; ++i) {
    std::string_view name = names[i];
    if (len > 0) name = name.substr(0, len);
    if (value.size() >= name.size()) {
      bool eq = true;
      for (size_t k = 0; k < name.size(); ++k)
        if (lowerASCII(value[k]) != lowerASCII(name[k])) eq = false;
      if (eq) {
        index = i;
        value.remove_prefix(name.size());
        return true;
      }
    }
  }
  return false;
}

bool commaOrPeriod(char c) { return c == '.' || c == ','; }

// The fraction at the start of `value` (separator included, `nbytes` long).
bool parseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& rangeErr) {
  if (!commaOrPeriod(value[0])) return false;
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  int n = 0;
  if (!atoi(value.substr(1, nbytes - 1), n)) return false;
  if (n < 0) {
    rangeErr = "fractional second";
    return true;
  }
  for (size_t i = 0; i < 10 - nbytes; ++i) n *= 10;
  ns = n;
  return true;
}

// Leading sign and up to two-digit hour of "+07" zones; 0 when not one.
size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  size_t i = 1;
  std::int64_t x = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    x = x * 10 + (value[i] - '0');
    if (x > 1000) return 0;
    ++i;
  }
  if (i == 1 || x > 23) return 0;
  return i;
}

// Length of a zone abbreviation at the start of `value`.
std::optional<size_t> parseTimeZone(std::string_view value) {
  if (value.size() < 3) return std::nullopt;
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) return 4;
  if (value.substr(0, 3) == "GMT") {
    std::string_view rest = value.substr(3);
    if (rest.empty()) return 3;
    return 3 + parseSignedOffset(rest);
  }
  if (value[0] == '+' || value[0] == '-') {
    size_t n = parseSignedOffset(value);
    if (n == 0) return std::nullopt;
    return n;
  }
  size_t nUpper = 0;
  while (nUpper < 6 && nUpper < value.size() && value[nUpper] >= 'A' && value[nUpper] <= 'Z') ++nUpper;
  switch (nUpper) {
    case 5:
      if (value[4] == 'T') return 5;
      break;
    case 4:
      if (value[3] == 'T' || value.substr(0, 4) == "WITA") return 4;
      break;
    case 3:
      return 3;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

Result<Time> Parse(std::string_view layout, std::string_view value) {
  return ParseInLocation(layout, value, UTCZone());
}

Result<Time> ParseInLocation(std::string_view alayout, std::string_view avalue, const LocationPtr& locIn) {
  const LocationPtr loc = locIn ? locIn : UTCZone();
  std::string_view layout = alayout, value = avalue;
  std::string rangeErr;
  bool amSet = false, pmSet = false;
  int year = 0, month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  bool utc = false;
  std::optional<int> zoneOffset;
  std::string zoneName;

  while (true) {
    Chunk ch = nextChunk(layout);
    std::string_view stdstr = layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.suffix.size());
    if (!skip(value, ch.prefix)) return fail(parseError(alayout, avalue, ch.prefix, value, ""));
    if (ch.std == stdNone) {
      if (!value.empty()) return fail(parseError(alayout, avalue, "", value, ": extra text: " + quote(value)));
      break;
    }
    layout = ch.suffix;
    std::string_view hold = value;
    bool ok = true;
    switch (ch.std) {
      case stdYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        ok = atoi(p, year) && isDigitAt(p, 0);
        if (ok) year += year >= 69 ? 1900 : 2000;
        break;
      }
      case stdLongYear:
        if (value.size() < 4 || !isDigitAt(value, 0)) {
          ok = false;
          break;
        }
        ok = atoi(value.substr(0, 4), year);
        value.remove_prefix(4);
        break;
      case stdMonth:
        ok = lookup(kLongMonths, 12, 3, value, month);
        month++;
        break;
      case stdLongMonth:
        ok = lookup(kLongMonths, 12, 0, value, month);
        month++;
        break;
      case stdNumMonth:
      case stdZeroMonth:
        ok = getnum(value, ch.std == stdZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case stdWeekDay: {
        int wd;
        ok = lookup(kLongDays, 7, 3, value, wd);
        break;
      }
      case stdLongWeekDay: {
        int wd;
        ok = lookup(kLongDays, 7, 0, value, wd);
        break;
      }
      case stdDay:
      case stdUnderDay:
      case stdZeroDay:
        if (ch.std == stdUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum(value, ch.std == stdZeroDay, day);
        break;
      case stdUnderYearDay:
      case stdZeroYearDay:
        for (int i = 0; i < 2; ++i)
          if (ch.std == stdUnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum3(value, ch.std == stdZeroYearDay, yday);
        break;
      case stdHour:
        ok = getnum(value, false, hour);
        if (hour < 0 || hour >= 24) rangeErr = "hour";
        break;
      case stdHour12:
      case stdZeroHour12:
        ok = getnum(value, ch.std == stdZeroHour12, hour);
        if (hour < 0 || hour > 12) rangeErr = "hour";
        break;
      case stdMinute:
      case stdZeroMinute:
        ok = getnum(value, ch.std == stdZeroMinute, min);
        if (min < 0 || min >= 60) rangeErr = "minute";
        break;
      case stdSecond:
      case stdZeroSecond: {
        ok = getnum(value, ch.std == stdZeroSecond, sec);
        if (!ok) break;
        if (sec < 0 || sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction in the value that the layout does not name is read anyway.
        if (value.size() >= 2 && commaOrPeriod(value[0]) && isDigitAt(value, 1)) {
          Std next = nextChunk(layout).std;
          if (next == stdFracSecond0 || next == stdFracSecond9) break;
          size_t n = 2;
          while (n < value.size() && isDigitAt(value, n)) ++n;
          ok = parseNanoseconds(value, n, nsec, rangeErr);
          value.remove_prefix(n);
        }
        break;
      }
      case stdPM:
      case stdpm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        value.remove_prefix(2);
        if (p == (ch.std == stdPM ? "PM" : "pm")) pmSet = true;
        else if (p == (ch.std == stdPM ? "AM" : "am")) amSet = true;
        else ok = false;
        break;
      }
      case stdISO8601TZ:
      case stdISO8601ShortTZ:
      case stdISO8601ColonTZ:
      case stdISO8601SecondsTZ:
      case stdISO8601ColonSecondsTZ:
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        [[fallthrough]];
      case stdNumTZ:
      case stdNumShortTZ:
      case stdNumColonTZ:
      case stdNumSecondsTz:
      case stdNumColonSecondsTZ: {
        std::string_view sign, hh, mm, ss = "00";
        if (ch.std == stdISO8601ColonTZ || ch.std == stdNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (ch.std == stdNumShortTZ || ch.std == stdISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (ch.std == stdISO8601ColonSecondsTZ || ch.std == stdNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (ch.std == stdISO8601SecondsTZ || ch.std == stdNumSecondsTz) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int hr = 0, mi = 0, se = 0;
        ok = getnum(hh, true, hr) && getnum(mm, true, mi) && getnum(ss, true, se);
        if (hr > 24) rangeErr = "time zone offset hour";
        if (mi > 60) rangeErr = "time zone offset minute";
        if (se > 60) rangeErr = "time zone offset second";
        int off = (hr * 60 + mi) * 60 + se;
        if (sign == "-") off = -off;
        else if (sign != "+") ok = false;
        zoneOffset = off;
        break;
      }
      case stdTZ: {
        if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
          utc = true;
          value.remove_prefix(3);
          break;
        }
        auto n = parseTimeZone(value);
        if (!n) {
          ok = false;
          break;
        }
        zoneName = std::string(value.substr(0, *n));
        value.remove_prefix(*n);
        break;
      }
      case stdFracSecond0: {
        size_t ndigit = 1 + static_cast<size_t>(ch.digits);
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = parseNanoseconds(value, ndigit, nsec, rangeErr);
        value.remove_prefix(ndigit);
        break;
      }
      case stdFracSecond9: {
        if (value.size() < 2 || !commaOrPeriod(value[0]) || !isDigitAt(value, 1)) break;  // fraction left out
        size_t i = 0;
        while (i + 1 < value.size() && isDigitAt(value, i + 1)) ++i;
        ok = parseNanoseconds(value, 1 + i, nsec, rangeErr);
        value.remove_prefix(1 + i);
        break;
      }
      case stdNone: break;
    }
    if (!rangeErr.empty()) return fail(parseError(alayout, avalue, stdstr, value, ": " + rangeErr + " out of range"));
    if (!ok) return fail(parseError(alayout, avalue, stdstr, hold, ""));
  }
  if (pmSet && hour < 12) hour += 12;
  else if (amSet && hour == 12) hour = 0;

  if (yday >= 0) {
    int d = 0, m = 0;
    if (isLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    if (yday < 1 || yday > 365) return fail(parseError(alayout, avalue, "", value, ": day-of-year out of range"));
    if (m == 0) {
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) m++;
      d = yday - kDaysBefore[m - 1];
    }
    if (month >= 0 && month != m)
      return fail(parseError(alayout, avalue, "", value, ": day-of-year does not match month"));
    month = m;
    if (day >= 0 && day != d) return fail(parseError(alayout, avalue, "", value, ": day-of-year does not match day"));
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  if (day < 1 || day > daysIn(month, year)) return fail(parseError(alayout, avalue, "", value, ": day out of range"));

  if (utc) return Time::Date(year, month, day, hour, min, sec, nsec, UTCZone());
  if (zoneOffset) {
    Time t = Time::Date(year, month, day, hour, min, sec, nsec).Add(-*zoneOffset * Second);
    // An offset (and name) that the location has at that moment keeps the location.
    timefmt::Location::Period l = loc->Lookup(t.Unix());
    if (l.offset == *zoneOffset && (zoneName.empty() || l.name == zoneName)) return t.In(loc);
    return t.In(FixedZone(zoneName, *zoneOffset));
  }
  if (!zoneName.empty()) {
    Time t = Time::Date(year, month, day, hour, min, sec, nsec);
    int offset = 0;
    if (loc->LookupName(zoneName, t.Unix(), offset)) return Time::Unix(t.Unix() - offset, t.Nanosecond(), loc);
    if (zoneName.size() > 3 && zoneName.substr(0, 3) == "GMT") {
      atoi(std::string_view(zoneName).substr(3), offset);
      offset *= 3600;
    }
    // The reading stays the wall clock of the named zone.
    return Time::Date(year, month, day, hour, min, sec, nsec, offset, zoneName);
  }
  return Time::Date(year, month, day, hour, min, sec, nsec, loc);
}

}  // namespace korvatine::timefmt
