/*
 * Carries Go's time values, zones, layouts and durations. An instant is held as seconds since 1970
 * plus nanoseconds, and its location only decides the wall clock shown for it. Location::lookup
 * finds the offset in force from the transitions of a zone file and, after the last of them, from
 * the POSIX rule at the file's end. Formatting and parsing both cut a layout into elements with
 * nextStdChunk: format fills them from civil(), parseInLocation reads them into fields and passes
 * these to Time::date. Zones loaded by name are kept in a cache behind a mutex, and the system
 * zone is determined once per process.
 */
#include "lib/sprig/gotime.hpp"

#include "lib/timefmt/duration.hpp"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

namespace korvatine::sprig::gotime {

// Layouts show how a fixed reference time would look; nextStdChunk recognises its parts by their
// spelling, so these digits must not be altered.
const char* const kRFC3339 = "2006-01-02T15:04:05Z07:00";
const char* const kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// These two stand for "since ever" and "for ever" as the bounds of the span in which an offset
// holds.
constexpr std::int64_t kAlpha = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kOmega = std::numeric_limits<std::int64_t>::max();

const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Days before each month in a common year. The thirteenth entry lets the length of December be had
// by subtraction, like that of the other months.
const int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12, as it indexes the table without a check.
int daysIn(int month, std::int64_t year) {
  if (month == 2 && isLeap(year)) return 29;
  return kDaysBefore[month] - kDaysBefore[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Day within the March-based year. The fraction 153/5 reproduces the pattern of 31 and 30 day
  // months: March starts at 0, April at 31, May at 61.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era 4, yoe
  // 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, by the same March-based years and 400-year eras; it holds for days
// before 1970 too.
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days that have gone by, so that dividing by 365 gives the year; the last
  // term keeps day 146096, the leap day closing the era, in year 399.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March = 0, so 10 and 11 are January and February, which the next step moves
  // back into the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds towards zero. One second before 1970 has to fall on day -1, not day 0, so
  // a quotient with a remainder and differing signs is lowered by one.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The width counts digits and not the sign: -5 at width 2 gives "-05". Longer numbers are never
// cut.
void appendInt(std::string& b, std::int64_t x, int width) {
  bool neg = x < 0;
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
  // positive counterpart.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
  std::string digits = std::to_string(u);
  if (neg) b += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) b += '0';
  b += digits;
}

// Go's time.quote for error messages.
std::string tquote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Each byte of a multibyte character is escaped on its own, so "é" in UTF-8 appears as
    // \xc3\xa9.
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

// ---------------------------------------------------------------- POSIX TZ rules

struct Rule {
  enum Kind { Julian, DOY, MonthWeekDay } kind = Julian;
  int day = 0, week = 0, mon = 0, time = 0;
};

// Takes a zone abbreviation off the front of s. Either form needs at least three characters, and s
// is left alone on failure.
bool tzsetName(std::string_view& s, std::string& name) {
  if (s.empty()) return false;
  if (s[0] != '<') {
    size_t i = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '0' || c == '1' || c == '2' || c == '3' || c == '4' || c == '5' || c == '6' || c == '7' || c == '8' ||
          c == '9' || c == ',' || c == '-' || c == '+') {
        break;
      }
    }
    if (i < 3) return false;
    name = std::string(s.substr(0, i));
    s = s.substr(i);
    return true;
  }
  // The form in angle brackets may hold digits and signs, as in <+03>; the brackets are not part
  // of the name.
  size_t close = s.find('>');
  if (close == std::string_view::npos || close < 4) return false;
  name = std::string(s.substr(1, close - 1));
  s = s.substr(close + 1);
  return true;
}

// Reads decimal digits off the front of s; s and out change only on success.
bool tzsetNum(std::string_view& s, int min, int max, int& out) {
  if (s.empty()) return false;
  int num = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    num = num * 10 + (s[i] - '0');
    // Testing after each digit refuses a long run of digits before num can overflow.
    if (num > max) return false;
  }
  if (i == 0 || num < min) return false;
  s = s.substr(i);
  out = num;
  return true;
}

// Reads [+-]hours[:minutes[:seconds]] into seconds. Unlike tzsetNum it may have consumed part of s
// when it fails, so callers give up at once.
bool tzsetOffset(std::string_view& s, int& off) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+') s = s.substr(1);
  else if (s[0] == '-') {
    s = s.substr(1);
    neg = true;
  }
  int hours;
  // Hours go up to a week because the same syntax gives the time of a rule, which may lie days
  // away from the named date.
  if (!tzsetNum(s, 0, 24 * 7, hours)) return false;
  off = hours * 3600;
  if (!s.empty() && s[0] == ':') {
    s = s.substr(1);
    int mins;
    if (!tzsetNum(s, 0, 59, mins)) return false;
    off += mins * 60;
    if (!s.empty() && s[0] == ':') {
      s = s.substr(1);
      int secs;
      if (!tzsetNum(s, 0, 59, secs)) return false;
      off += secs;
    }
  }
  // The sign covers the minutes and seconds as well: "-3:30" is -12600.
  if (neg) off = -off;
  return true;
}

// Reads Jn, n or Mm.w.d with an optional /time. M3.2.0 means the second Sunday of March.
bool tzsetRule(std::string_view& s, Rule& r) {
  if (s.empty()) return false;
  if (s[0] == 'J') {
    s = s.substr(1);
    if (!tzsetNum(s, 1, 365, r.day)) return false;
    r.kind = Rule::Julian;
  } else if (s[0] == 'M') {
    s = s.substr(1);
    if (!tzsetNum(s, 1, 12, r.mon) || s.empty() || s[0] != '.') return false;
    s = s.substr(1);
    if (!tzsetNum(s, 1, 5, r.week) || s.empty() || s[0] != '.') return false;
    s = s.substr(1);
    if (!tzsetNum(s, 0, 6, r.day)) return false;
    r.kind = Rule::MonthWeekDay;
  } else {
    if (!tzsetNum(s, 0, 365, r.day)) return false;
    r.kind = Rule::DOY;
  }
  if (s.empty() || s[0] != '/') {
    // A rule without a time switches at 02:00.
    r.time = 2 * 3600;
    return true;
  }
  s = s.substr(1);
  return tzsetOffset(s, r.time);
}

// Gives the switch moment in seconds after the UTC start of the year. off must be the offset in
// force before the switch, since the rule's time is read on that clock.
std::int64_t tzruleTime(std::int64_t year, const Rule& r, int off) {
  std::int64_t s = 0;
  switch (r.kind) {
    case Rule::Julian:
      s = (r.day - 1) * kSecondsPerDay;
      // Julian days skip February 29, so day 60 is March 1 in every year and lies a day later in a
      // leap year.
      if (isLeap(year) && r.day >= 60) s += kSecondsPerDay;
      break;
    case Rule::DOY: s = r.day * kSecondsPerDay; break;
    case Rule::MonthWeekDay: {
      // Zeller's congruence for the weekday of the first of the month, with March as month 1 and
      // January and February as months 11 and 12 of the year before. March 2021 gives -6, which
      // becomes 1, a Monday.
      int m1 = (r.mon + 9) % 12 + 1;
      std::int64_t yy0 = year;
      if (r.mon <= 2) --yy0;
      std::int64_t yy1 = yy0 / 100;
      std::int64_t yy2 = yy0 % 100;
      std::int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      // d is the zero-based day of the month of the first wanted weekday. For M3.2.0 in 2021 it
      // goes from -1 to 6, then one week on to 13, which is March 14.
      std::int64_t d = r.day - dow;
      if (d < 0) d += 7;
      for (int i = 1; i < r.week; ++i) {
        // Week 5 means the last such weekday, so the count stops before it would leave the month.
        if (d + 7 >= daysIn(r.mon, year)) break;
        d += 7;
      }
      d += kDaysBefore[r.mon - 1];
      if (isLeap(year) && r.mon > 2) ++d;
      s = d * kSecondsPerDay;
      break;
    }
  }
  return s + r.time - off;
}

// Evaluates a POSIX TZ string for the instant sec and fills out with the zone in force. It returns
// false on any syntax error, and lookup then keeps the zone of the last transition.
bool tzset(std::string_view s, std::int64_t lastTxSec, std::int64_t sec, Location::Lookup& out) {
  std::string stdName, dstName;
  int stdOffset = 0, dstOffset = 0;
  if (!tzsetName(s, stdName) || !tzsetOffset(s, stdOffset)) return false;
  // POSIX counts offsets west of Greenwich as positive, the reverse of this code: EST5 becomes
  // -18000.
  stdOffset = -stdOffset;
  if (s.empty() || s[0] == ',') {
    // Without a summer name the one offset holds from the last transition onwards.
    out = {stdName, stdOffset, lastTxSec, kOmega, false};
    return true;
  }
  if (!tzsetName(s, dstName)) return false;
  if (s.empty() || s[0] == ',') {
    // Summer time is an hour ahead unless the string says otherwise, so EST5EDT gives -14400.
    dstOffset = stdOffset + 3600;
  } else {
    if (!tzsetOffset(s, dstOffset)) return false;
    dstOffset = -dstOffset;
  }
  // A string that names summer time but has no rules gets the United States ones: second Sunday of
  // March to first Sunday of November.
  std::string_view rules = s.empty() ? std::string_view(",M3.2.0,M11.1.0") : s;
  if (rules[0] != ',' && rules[0] != ';') return false;
  rules = rules.substr(1);
  Rule startRule, endRule;
  if (!tzsetRule(rules, startRule) || rules.empty() || rules[0] != ',') return false;
  rules = rules.substr(1);
  if (!tzsetRule(rules, endRule) || !rules.empty()) return false;

  std::int64_t days = floorDiv(sec, kSecondsPerDay);
  std::int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  std::int64_t yearStart = daysFromCivil(year, 1, 1) * kSecondsPerDay;
  std::int64_t ysec = sec - yearStart;
  // The start is read on the standard clock and the end on the summer clock, each being the one
  // running just before its switch.
  std::int64_t startSec = tzruleTime(year, startRule, stdOffset);
  std::int64_t endSec = tzruleTime(year, endRule, dstOffset);
  bool dstIsDST = true, stdIsDST = false;
  // Where summer time spans the new year, its end comes first in the calendar year. After the swap
  // the std variables describe the two outer parts of the year and the dst variables the middle,
  // whichever of them is summer time.
  if (endSec < startSec) {
    std::swap(startSec, endSec);
    std::swap(stdName, dstName);
    std::swap(stdOffset, dstOffset);
    std::swap(stdIsDST, dstIsDST);
  }
  if (ysec < startSec) out = {stdName, stdOffset, yearStart, startSec + yearStart, stdIsDST};
  else if (ysec >= endSec) out = {stdName, stdOffset, endSec + yearStart, yearStart + 365 * kSecondsPerDay, stdIsDST};
  else out = {dstName, dstOffset, startSec + yearStart, endSec + yearStart, dstIsDST};
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Location

size_t Location::lookupFirstZone() const {
  // Picks the zone for instants before the first transition. If no transition leads to zone 0,
  // that zone is taken to describe the early time.
  bool firstUsed = false;
  for (const auto& t : tx_) firstUsed = firstUsed || t.index == 0;
  if (!firstUsed) return 0;
  if (!tx_.empty() && zones_[tx_[0].index].isDST) {
    // When the first switch goes into summer time, the nearest standard zone listed before it is
    // the likely one beforehand. The index is signed so that the loop can end below 0.
    for (int zi = static_cast<int>(tx_[0].index) - 1; zi >= 0; --zi) {
      if (!zones_[static_cast<size_t>(zi)].isDST) return static_cast<size_t>(zi);
    }
  }
  for (size_t zi = 0; zi < zones_.size(); ++zi) {
    if (!zones_[zi].isDST) return zi;
  }
  return 0;
}

Location::Lookup Location::lookup(std::int64_t sec) const {
  // An empty zone list means UTC; utc() builds its location that way.
  if (zones_.empty()) return {"UTC", 0, kAlpha, kOmega, false};
  if (tx_.empty() || sec < tx_[0].when) {
    const Zone& z = zones_[lookupFirstZone()];
    return {z.name, z.offset, kAlpha, tx_.empty() ? kOmega : tx_[0].when, z.isDST};
  }
  std::int64_t end = kOmega;
  size_t lo = 0, hi = tx_.size();
  // Binary search, which needs tx_ sorted by time. tx_[lo].when <= sec holds throughout, and sec
  // lies before tx_[hi].when unless hi is the size; end follows hi.
  while (hi - lo > 1) {
    size_t m = (lo + hi) / 2;
    if (sec < tx_[m].when) {
      end = tx_[m].when;
      hi = m;
    } else {
      lo = m;
    }
  }
  const Zone& z = zones_[tx_[lo].index];
  Lookup out{z.name, z.offset, tx_[lo].when, end, z.isDST};
  // The list of transitions is finite, so after its last entry the POSIX rule takes over.
  if (lo == tx_.size() - 1 && !extend_.empty()) {
    Lookup e;
    if (tzset(extend_, out.start, sec, e)) return e;
  }
  return out;
}

// unix is a wall clock reading counted as if it were UTC, which is why each candidate's own offset
// is subtracted before the lookup.
bool Location::lookupName(const std::string& zone, std::int64_t unix, int& offset) const {
  for (const auto& z : zones_) {
    if (z.name == zone) {
      Lookup l = lookup(unix - z.offset);
      // An abbreviation may occur with several offsets over the years, so the first pass wants the
      // zone that is really in force at that moment.
      if (l.name == z.name) {
        offset = l.offset;
        return true;
      }
    }
  }
  // No zone of that name was in force then, as with a winter abbreviation on a summer date; the
  // first one with the name decides.
  for (const auto& z : zones_) {
    if (z.name == zone) {
      offset = z.offset;
      return true;
    }
  }
  return false;
}

LocationPtr utc() {
  static const LocationPtr u = std::make_shared<const Location>("UTC", std::vector<Location::Zone>{},
                                                                std::vector<Location::Transition>{}, "");
  return u;
}

LocationPtr fixedZone(std::string name, int offset) {
  std::vector<Location::Zone> z{{name, offset, false}};
  // A single transition at the beginning of time puts the whole time line into zone 0.
  std::vector<Location::Transition> tx{{kAlpha, 0}};
  return std::make_shared<const Location>(std::move(name), std::move(z), std::move(tx), "");
}

// Decodes a TZif file: a 44-byte header, then transition times, their zone indexes, zone records
// and abbreviations. Sizes and indexes taken from the data are checked before use, and a bad one
// fails the whole load.
Result<LocationPtr> loadFromTZData(std::string name, std::string_view data) {
  const Error bad("malformed time zone information");
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= data.size(); };
  // The numbers are big-endian. Neither reader checks for the end of data, so need() must have
  // covered the bytes first.
  auto be32 = [&]() -> std::uint32_t {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[p++]);
    return v;
  };
  auto be64 = [&]() -> std::uint64_t {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(data[p++]);
    return v;
  };
  if (!need(44) || data.substr(0, 4) != "TZif") return fail(bad);
  char version = data[4];
  // The six counts follow the 4-byte mark, the version byte and 15 reserved bytes.
  p = 20;
  std::uint32_t n[6];
  for (auto& x : n) x = be32();
  // n: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  bool v2 = version == '2' || version == '3' || version == '4';
  size_t tsize = 4;
  // From version 2 on, the block with 4-byte times is followed by a second header and block with
  // 8-byte times. The first is skipped and n is read again from the second header.
  if (v2) {
    size_t skip = n[3] * 5 + n[4] * 6 + n[5] + n[2] * 8 + n[1] + n[0];
    if (!need(skip)) return fail(bad);
    p += skip;
    if (!need(44) || data.substr(p, 4) != "TZif") return fail(bad);
    p += 20;
    for (auto& x : n) x = be32();
    tsize = 8;
  }
  std::uint32_t timecnt = n[3], typecnt = n[4], charcnt = n[5], leapcnt = n[2], isstdcnt = n[1], isutcnt = n[0];
  if (typecnt == 0) return fail(bad);
  size_t total = timecnt * tsize + timecnt + typecnt * 6 + charcnt + leapcnt * (tsize + 4) + isstdcnt + isutcnt;
  if (!need(total)) return fail(bad);
  std::vector<std::int64_t> times(timecnt);
  // Short times are sign-extended, so moments before 1970 stay negative.
  for (auto& t : times) t = tsize == 8 ? static_cast<std::int64_t>(be64()) : static_cast<std::int32_t>(be32());
  std::vector<std::uint8_t> idx(timecnt);
  for (auto& i : idx) i = static_cast<std::uint8_t>(data[p++]);
  struct Raw {
    std::int32_t off;
    bool dst;
    std::uint8_t abbr;
  };
  std::vector<Raw> types(typecnt);
  for (auto& t : types) {
    t.off = static_cast<std::int32_t>(be32());
    t.dst = data[p++] != 0;
    t.abbr = static_cast<std::uint8_t>(data[p++]);
  }
  std::string_view chars = data.substr(p, charcnt);
  // Leap seconds and the two flag lists are not used; passing over them brings p to the footer.
  p += charcnt + leapcnt * (tsize + 4) + isstdcnt + isutcnt;
  std::string extend;
  // The footer is a POSIX TZ string between two line breaks. If the second break is absent, extend
  // stays empty and the last transition holds for good.
  if (v2 && p < data.size() && data[p] == '\n') {
    size_t end = data.find('\n', p + 1);
    if (end != std::string_view::npos) extend = std::string(data.substr(p + 1, end - p - 1));
  }
  std::vector<Location::Zone> zones;
  for (const auto& t : types) {
    if (t.abbr >= chars.size()) return fail(bad);
    // Abbreviations are NUL-terminated in one shared block, and a record may point into the middle
    // of another's text.
    size_t e = chars.find('\0', t.abbr);
    zones.push_back({std::string(chars.substr(t.abbr, e == std::string_view::npos ? e : e - t.abbr)), t.off, t.dst});
  }
  std::vector<Location::Transition> tx;
  for (size_t i = 0; i < times.size(); ++i) {
    if (idx[i] >= zones.size()) return fail(bad);
    tx.push_back({times[i], idx[i]});
  }
  // lookup returns before it looks at extend_ when there are no transitions, so a zone given by
  // its rule alone needs this entry.
  if (tx.empty()) tx.push_back({kAlpha, 0});
  return std::make_shared<const Location>(std::move(name), std::move(zones), std::move(tx), std::move(extend));
}

namespace {

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path + ": no such file or directory");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool containsDotDot(std::string_view s) {
  if (s.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find_first_of("/\\", start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only a whole path component counts: "a/../b" is refused, "a..b" is not.
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

// An empty name means UTC. local takes the place of the system zone for the name "Local" and is
// not used for other names.
Result<LocationPtr> loadLocation(const std::string& name, const LocationPtr& local) {
  if (name.empty() || name == "UTC") return utc();
  if (name == "Local") return local ? local : systemLocal();
  // A zone name is looked up below the zoneinfo directories, never as a path.
  if (containsDotDot(name) || name[0] == '/' || name[0] == '\\') return fail("time: invalid location name");
  // Zone files do not change while we run; each is read once.
  static std::mutex mu;
  static std::map<std::string, LocationPtr> cache;
  {
    // The lock is not held while files are read, so two threads may load the same zone at once;
    // the later store replaces the earlier one.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
  }
  std::vector<std::string> dirs;
  // The directory from the environment is tried before the system ones.
  if (const char* zi = std::getenv("ZONEINFO"); zi && *zi) dirs.emplace_back(zi);
  for (const char* d : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/", "/etc/zoneinfo/"}) {
    dirs.emplace_back(d);
  }
  for (const auto& dir : dirs) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    auto data = readFile(path + name);
    // A missing file and, further down, a malformed one both lead on to the next directory.
    // Failures are not cached, so an unknown name searches the directories again on each call.
    if (!data) continue;
    auto loc = loadFromTZData(name, *data);
    if (loc) {
      std::lock_guard<std::mutex> lock(mu);
      cache[name] = *loc;
      return loc;
    }
  }
  return fail("unknown time zone " + name);
}

LocationPtr systemLocal() {
  static std::once_flag once;
  static LocationPtr local;
  // Runs once per process; a later change of TZ or /etc/localtime has no effect.
  std::call_once(once, [] {
    auto named = [](Result<LocationPtr> r) -> LocationPtr {
      if (!r) return nullptr;
      return std::make_shared<const Location>((*r)->renamed("Local"));
    };
    const char* tz = std::getenv("TZ");
    LocationPtr found;
    // An unset TZ means the system's zone file, while a TZ that is set but empty matches neither
    // branch and ends as UTC.
    if (!tz) {
      auto data = readFile("/etc/localtime");
      if (data) found = named(loadFromTZData("Local", *data));
    } else if (*tz) {
      std::string z = tz;
      // POSIX allows a colon before the value. What follows is a file if it starts with a slash,
      // and otherwise a zone name.
      if (z[0] == ':') z = z.substr(1);
      if (!z.empty() && z[0] == '/') {
        auto data = readFile(z);
        if (data) found = named(loadFromTZData("Local", *data));
      } else if (!z.empty() && z != "UTC") {
        found = named(loadLocation(z, nullptr));
      }
    }
    // Without a usable zone the local time is UTC, still called "Local".
    local = found ? found : std::make_shared<const Location>(utc()->renamed("Local"));
  });
  return local;
}

// ---------------------------------------------------------------- Time

Time Time::unix(std::int64_t sec, std::int64_t nsec, const LocationPtr& loc) {
  // Brings nsec into 0..999999999 and moves whole seconds into sec: sec 5 with nsec -1 becomes 4
  // and 999999999.
  if (nsec < 0 || nsec >= 1000000000) {
    std::int64_t n = floorDiv(nsec, 1000000000);
    sec += n;
    nsec -= n * 1000000000;
  }
  return Time(sec, static_cast<std::int32_t>(nsec), loc);
}

// Fields may lie outside their usual ranges and carry over: month 13 is January of the next year,
// day 0 the last day of the month before.
Time Time::date(std::int64_t year, int month, int day, int hour, int min, int sec, std::int64_t nsec,
                const LocationPtr& locIn) {
  LocationPtr loc = locIn ? locIn : utc();
  // Normalise month into 1..12, carrying into the year.
  std::int64_t m = month - 1;
  year += floorDiv(m, 12);
  m -= floorDiv(m, 12) * 12;
  std::int64_t s = static_cast<std::int64_t>(sec) + static_cast<std::int64_t>(min) * 60 +
                   static_cast<std::int64_t>(hour) * 3600;
  std::int64_t nsCarry = floorDiv(nsec, 1000000000);
  s += nsCarry;
  nsec -= nsCarry * 1000000000;
  // Only the month needs normalising for daysFromCivil. Surplus days are simply added to the first
  // of the month, so January 32 comes out as February 1.
  std::int64_t days = daysFromCivil(year, static_cast<int>(m + 1), 1) + (day - 1);
  std::int64_t unixLocal = days * kSecondsPerDay + s;
  // The offset depends on the instant, which is not known yet. The wall time is looked up as if it
  // were UTC for a first guess.
  Location::Lookup l = loc->lookup(unixLocal);
  std::int64_t unixSec = unixLocal;
  if (l.offset != 0) {
    std::int64_t u = unixLocal - l.offset;
    int off = l.offset;
    // If the guess puts the instant outside the span in which that offset holds, a switch lies
    // between the two, and the offset at u is used instead.
    if (u < l.start || u >= l.end) off = loc->lookup(u).offset;
    unixSec = unixLocal - off;
  }
  return Time(unixSec, static_cast<std::int32_t>(nsec), loc);
}

// Compares the instant alone; the location plays no part.
bool Time::isZero() const {
  // Go's zero time is January 1, year 1, 00:00:00 UTC.
  return sec_ == -62135596800 && nsec_ == 0;
}

Time Time::add(Duration d) const {
  std::int64_t dsec = d / 1000000000;
  // The remainder has the sign of d, so the sum stays between -1 and 2 seconds and one carry is
  // enough. 200 ms plus -500 ms gives -300 ms, which becomes 700 ms with a second borrowed.
  std::int64_t nsec = nsec_ + d % 1000000000;
  if (nsec >= 1000000000) {
    ++dsec;
    nsec -= 1000000000;
  } else if (nsec < 0) {
    --dsec;
    nsec += 1000000000;
  }
  return Time(sec_ + dsec, static_cast<std::int32_t>(nsec), loc_);
}

Duration Time::sub(const Time& o) const {
  // Two distant times can differ by more than 64-bit nanoseconds hold, about 292 years. The
  // 128-bit result is clamped to the limits instead of wrapping.
  __int128 d = (static_cast<__int128>(sec_) - o.sec_) * 1000000000 + (nsec_ - o.nsec_);
  if (d > std::numeric_limits<Duration>::max()) return std::numeric_limits<Duration>::max();
  if (d < std::numeric_limits<Duration>::min()) return std::numeric_limits<Duration>::min();
  return static_cast<Duration>(d);
}

Time::Civil Time::civil() const {
  Location::Lookup z = zone();
  std::int64_t local = sec_ + z.offset;
  // Rounding down keeps the seconds of the day in 0..86399 for times before 1970 as well.
  std::int64_t days = floorDiv(local, kSecondsPerDay);
  std::int64_t secs = local - days * kSecondsPerDay;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  std::int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  c.weekday = static_cast<int>(wd);
  // Counts from 1, so January 1 is day 1 and December 31 of a leap year is day 366.
  c.yday = kDaysBefore[c.month - 1] + c.day + (isLeap(c.year) && c.month > 2 ? 1 : 0);
  return c;
}

namespace {

// The kinds of layout element. The ISO8601 kinds write Z for offset zero and accept Z when
// parsing; the Num kinds use digits in either case.
enum Std {
  stdNone = 0,
  stdLongMonth = 1, stdMonth, stdNumMonth, stdZeroMonth, stdLongWeekDay, stdWeekDay, stdDay, stdUnderDay,
  stdZeroDay, stdUnderYearDay, stdZeroYearDay, stdHour, stdHour12, stdZeroHour12, stdMinute, stdZeroMinute,
  stdSecond, stdZeroSecond, stdLongYear, stdYear, stdPM, stdpm, stdTZ, stdISO8601TZ, stdISO8601SecondsTZ,
  stdISO8601ShortTZ, stdISO8601ColonTZ, stdISO8601ColonSecondsTZ, stdNumTZ, stdNumSecondsTz, stdNumShortTZ,
  stdNumColonTZ, stdNumColonSecondsTZ, stdFracSecond0, stdFracSecond9,
};

// The first element of a layout with the text before and after it. Both texts are views into the
// layout, which must outlive the chunk. digits and sep matter only for fractional seconds.
struct Chunk {
  std::string_view prefix;
  int std = stdNone;
  int digits = 0;     // fractional seconds
  char sep = '.';     // fractional second separator
  std::string_view suffix;
};

bool startsWithLowerCase(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the leftmost element. Where spellings share a beginning, the longer one has to be tested
// first, or "January" would be read as "Jan" followed by literal text.
Chunk nextStdChunk(std::string_view layout) {
  auto at = [&](size_t i, int std, size_t len) {
    return Chunk{layout.substr(0, i), std, 0, '.', layout.substr(i + len)};
  };
  auto has = [&](size_t i, std::string_view w) { return layout.substr(i).starts_with(w); };
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (has(i, "Jan")) {
          if (has(i, "January")) return at(i, stdLongMonth, 7);
          // A lowercase letter after the short name makes it part of a word, so "Janet" is literal
          // text.
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, stdMonth, 3);
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return at(i, stdLongWeekDay, 6);
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, stdWeekDay, 3);
        }
        if (has(i, "MST")) return at(i, stdTZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          // Indexed by the second digit, 01 to 06: month, day, 12-hour hour, minute, second, year.
          static const int std0x[] = {stdZeroMonth, stdZeroDay, stdZeroHour12, stdZeroMinute, stdZeroSecond, stdYear};
          return at(i, std0x[layout[i + 1] - '1'], 2);
        }
        if (has(i, "002")) return at(i, stdZeroYearDay, 3);
        break;
      case '1':
        if (has(i, "15")) return at(i, stdHour, 2);
        // A 1 that does not begin "15" is always the month, so "10" means the month followed by a
        // literal 0.
        return at(i, stdNumMonth, 1);
      case '2':
        if (has(i, "2006")) return at(i, stdLongYear, 4);
        return at(i, stdDay, 1);
      case '_':
        if (has(i, "_2")) {
          // Here the underscore is literal text before a four-digit year, not the padding of a
          // day, so it goes into the prefix.
          if (has(i, "_2006")) return Chunk{layout.substr(0, i + 1), stdLongYear, 0, '.', layout.substr(i + 5)};
          return at(i, stdUnderDay, 2);
        }
        if (has(i, "__2")) return at(i, stdUnderYearDay, 3);
        break;
      case '3': return at(i, stdHour12, 1);
      case '4': return at(i, stdMinute, 1);
      case '5': return at(i, stdSecond, 1);
      case 'P':
        if (has(i, "PM")) return at(i, stdPM, 2);
        break;
      case 'p':
        if (has(i, "pm")) return at(i, stdpm, 2);
        break;
      case '-':
        // Ordered so that no shorter offset hides a longer one: "-07" would match all the others.
        if (has(i, "-070000")) return at(i, stdNumSecondsTz, 7);
        if (has(i, "-07:00:00")) return at(i, stdNumColonSecondsTZ, 9);
        if (has(i, "-0700")) return at(i, stdNumTZ, 5);
        if (has(i, "-07:00")) return at(i, stdNumColonTZ, 6);
        if (has(i, "-07")) return at(i, stdNumShortTZ, 3);
        break;
      case 'Z':
        if (has(i, "Z070000")) return at(i, stdISO8601SecondsTZ, 7);
        if (has(i, "Z07:00:00")) return at(i, stdISO8601ColonSecondsTZ, 9);
        if (has(i, "Z0700")) return at(i, stdISO8601TZ, 5);
        if (has(i, "Z07:00")) return at(i, stdISO8601ColonTZ, 6);
        if (has(i, "Z07")) return at(i, stdISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // The run of equal digits must not be followed by another digit. "05.000" has a fraction
          // of 3 digits, while ".001" has none.
          if (!isDigitAt(layout, j)) {
            Chunk c{layout.substr(0, i), ch == '9' ? stdFracSecond9 : stdFracSecond0, static_cast<int>(j - (i + 1)),
                    layout[i], layout.substr(j)};
            return c;
          }
        }
        break;
      default: break;
    }
  }
  return Chunk{layout, stdNone, 0, '.', {}};
}

// Cuts the fraction without rounding. 120000000 ns gives ".120" for .000 and ".12" for .999.
void appendNano(std::string& b, int nanosec, const Chunk& c) {
  bool trim = c.std == stdFracSecond9;
  int n = c.digits;
  if (trim && (n == 0 || nanosec == 0)) return;
  b += c.sep;
  std::string digits;
  appendInt(digits, nanosec, 9);
  // All nine digits are written first, so the leading zeros survive the cut: 5000000 ns at three
  // digits is "005".
  if (n < 9) digits.resize(static_cast<size_t>(n));
  b += digits;
  if (trim) {
    while (!b.empty() && b.back() == '0') b.pop_back();
    // When all kept digits were zeros, the separator goes too, so 5 ns with .999 adds nothing.
    if (!b.empty() && b.back() == c.sep) b.pop_back();
  }
}

}  // namespace

// Copies literal text and replaces each element in turn until a chunk without an element ends the
// layout.
std::string Time::format(std::string_view layout) const {
  Location::Lookup z = zone();
  Civil c = civil();
  std::string b;
  while (!layout.empty()) {
    Chunk ch = nextStdChunk(layout);
    b += ch.prefix;
    if (ch.std == stdNone) break;
    layout = ch.suffix;
    switch (ch.std) {
      case stdYear: appendInt(b, (c.year < 0 ? -c.year : c.year) % 100, 2); break;
      case stdLongYear: appendInt(b, c.year, 4); break;
      case stdMonth: b += kShortMonths[c.month - 1]; break;
      case stdLongMonth: b += kLongMonths[c.month - 1]; break;
      case stdNumMonth: appendInt(b, c.month, 0); break;
      case stdZeroMonth: appendInt(b, c.month, 2); break;
      case stdWeekDay: b += kShortDays[c.weekday]; break;
      case stdLongWeekDay: b += kLongDays[c.weekday]; break;
      case stdDay: appendInt(b, c.day, 0); break;
      case stdUnderDay:
        if (c.day < 10) b += ' ';
        appendInt(b, c.day, 0);
        break;
      case stdZeroDay: appendInt(b, c.day, 2); break;
      case stdUnderYearDay:
        if (c.yday < 100) {
          b += ' ';
          if (c.yday < 10) b += ' ';
        }
        appendInt(b, c.yday, 0);
        break;
      case stdZeroYearDay: appendInt(b, c.yday, 3); break;
      case stdHour: appendInt(b, c.hour, 2); break;
      // Hours 0 and 12 both show as 12 on a 12-hour clock.
      case stdHour12: appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
      case stdZeroHour12: appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case stdMinute: appendInt(b, c.minute, 0); break;
      case stdZeroMinute: appendInt(b, c.minute, 2); break;
      case stdSecond: appendInt(b, c.second, 0); break;
      case stdZeroSecond: appendInt(b, c.second, 2); break;
      case stdPM: b += c.hour >= 12 ? "PM" : "AM"; break;
      case stdpm: b += c.hour >= 12 ? "pm" : "am"; break;
      case stdISO8601TZ: case stdISO8601ColonTZ: case stdISO8601SecondsTZ: case stdISO8601ShortTZ:
      case stdISO8601ColonSecondsTZ: case stdNumTZ: case stdNumColonTZ: case stdNumSecondsTz: case stdNumShortTZ:
      case stdNumColonSecondsTZ: {
        bool iso = ch.std == stdISO8601TZ || ch.std == stdISO8601ColonTZ || ch.std == stdISO8601SecondsTZ ||
                   ch.std == stdISO8601ShortTZ || ch.std == stdISO8601ColonSecondsTZ;
        if (z.offset == 0 && iso) {
          b += 'Z';
          break;
        }
        // Offset in minutes with its sign, which is written first and then removed. -12600 seconds
        // is -210 minutes, printed as -0330 or -03:30.
        int zone = z.offset / 60;
        int absoffset = z.offset;
        if (zone < 0) {
          b += '-';
          zone = -zone;
          absoffset = -absoffset;
        } else {
          b += '+';
        }
        appendInt(b, zone / 60, 2);
        if (ch.std == stdISO8601ColonTZ || ch.std == stdNumColonTZ || ch.std == stdISO8601ColonSecondsTZ ||
            ch.std == stdNumColonSecondsTZ) {
          b += ':';
        }
        if (ch.std != stdNumShortTZ && ch.std != stdISO8601ShortTZ) appendInt(b, zone % 60, 2);
        if (ch.std == stdISO8601SecondsTZ || ch.std == stdNumSecondsTz || ch.std == stdNumColonSecondsTZ ||
            ch.std == stdISO8601ColonSecondsTZ) {
          if (ch.std == stdNumColonSecondsTZ || ch.std == stdISO8601ColonSecondsTZ) b += ':';
          appendInt(b, absoffset % 60, 2);
        }
        break;
      }
      case stdTZ: {
        // A zone without a name is shown by its offset in the form +hhmm.
        if (!z.name.empty()) {
          b += z.name;
          break;
        }
        int zone = z.offset / 60;
        if (zone < 0) {
          b += '-';
          zone = -zone;
        } else {
          b += '+';
        }
        appendInt(b, zone / 60, 2);
        appendInt(b, zone % 60, 2);
        break;
      }
      case stdFracSecond0:
      case stdFracSecond9: appendNano(b, nsec_, ch); break;
      default: break;
    }
  }
  return b;
}

std::string Time::string() const { return format("2006-01-02 15:04:05.999999999 -0700 MST"); }

// ---------------------------------------------------------------- parsing

namespace {

struct Bad {};

// Takes one or two digits off s; fixed insists on two. Ranges are left to the caller.
bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigitAt(s, 0)) return false;
  if (!isDigitAt(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s = s.substr(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s = s.substr(2);
  return true;
}

bool getnum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && isDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s = s.substr(i);
  return true;
}

// The whole of s must be a number, with an optional sign. The limit of 1000000000 is tested after
// each digit, so the result fits an int.
bool atoiS(std::string_view s, int& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s.empty()) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 1000000000LL) return false;
  }
  out = static_cast<int>(neg ? -v : v);
  return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares without regard to ASCII case and removes the matched name from val. Text after the name
// is left for the next element; idx is zero-based.
bool lookupName(const char* const* tab, int n, std::string_view& val, int& idx) {
  for (int i = 0; i < n; ++i) {
    std::string_view v = tab[i];
    if (val.size() >= v.size()) {
      bool match = true;
      for (size_t k = 0; k < v.size(); ++k) {
        if (lowerAscii(val[k]) != lowerAscii(v[k])) {
          match = false;
          break;
        }
      }
      if (match) {
        idx = i;
        val = val.substr(v.size());
        return true;
      }
    }
  }
  return false;
}

std::string_view cutspace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s = s.substr(1);
  return s;
}

bool skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A run of spaces in the layout matches a run of any length in the value, or the end of the
      // value.
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutspace(prefix);
      value = cutspace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix = prefix.substr(1);
    value = value.substr(1);
  }
  return true;
}

bool commaOrPeriod(char c) { return c == '.' || c == ','; }

// nbytes counts the separator too, and value must not be empty. Digits after the ninth are
// ignored.
bool parseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& rangeErr) {
  if (!commaOrPeriod(value[0])) return false;
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  if (!atoiS(value.substr(1, nbytes - 1), ns)) return false;
  // atoiS accepts a sign, so ".-5" read for a layout of .00 arrives here as -5.
  if (ns < 0) {
    rangeErr = "fractional second";
    return true;
  }
  // Scales to nanoseconds: ".5" has nbytes 2, so 5 is multiplied by ten eight times and becomes
  // 500000000.
  for (size_t i = 0; i < 10 - nbytes; ++i) ns *= 10;
  return true;
}

// Returns how many bytes the sign and the hours take, or 0 if there is no offset of at most 23
// hours.
size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  size_t i = 1;
  long x = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    x = x * 10 + (value[i] - '0');
    if (x > 1000) return 0;
  }
  if (i == 1) return 0;
  if (x > 23) return 0;
  return i;
}

size_t parseGMT(std::string_view value) {
  value = value.substr(3);
  if (value.empty()) return 3;
  // "GMT+3" has length 5. In "GMT+99" the offset is refused and only the three letters are taken.
  return 3 + parseSignedOffset(value);
}

// Recognises an abbreviation by its shape, not by a list of zones: three capitals, or four or five
// ending in T, with a few exceptions. A signed hour such as +03 also passes.
bool parseTimeZone(std::string_view value, size_t& length) {
  if (value.size() < 3) return false;
  // These two contain lowercase letters, so the count of capitals below would miss them.
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) {
    length = 4;
    return true;
  }
  if (value.substr(0, 3) == "GMT") {
    length = parseGMT(value);
    return true;
  }
  if (value[0] == '+' || value[0] == '-') {
    length = parseSignedOffset(value);
    return length > 0;
  }
  size_t nUpper = 0;
  // Counting as far as six shows that a word is too long to be an abbreviation.
  for (; nUpper < 6; ++nUpper) {
    if (nUpper >= value.size()) break;
    char c = value[nUpper];
    if (c < 'A' || c > 'Z') break;
  }
  switch (nUpper) {
    case 5:
      if (value[4] == 'T') {
        length = 5;
        return true;
      }
      return false;
    case 4:
      if (value[3] == 'T' || value.substr(0, 4) == "WITA") {
        length = 4;
        return true;
      }
      return false;
    case 3: length = 3; return true;
    default: return false;
  }
}

}  // namespace

// Reads the value along the layout, then settles the date, and last the zone. A UTC marker counts
// first, then a numeric offset, then an abbreviation, and defaultLoc only when there is none of
// these.
Result<Time> parseInLocation(std::string_view layoutIn, std::string_view valueIn, const LocationPtr& defaultLoc,
                             const LocationPtr& local) {
  std::string_view layout = layoutIn, value = valueIn;
  auto parseError = [&](std::string_view layoutElem, std::string_view valueElem, const std::string& msg) {
    if (!msg.empty()) return Error("parsing time " + tquote(valueIn) + msg);
    return Error("parsing time " + tquote(valueIn) + " as " + tquote(layoutIn) + ": cannot parse " +
                 tquote(valueElem) + " as " + tquote(layoutElem));
  };
  std::string rangeErr;
  bool amSet = false, pmSet = false;
  // For month, day and yday, -1 means that the layout had no such element, so that defaults and
  // contradictions can be told apart later.
  int year = 0, month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  LocationPtr z;
  int zoneOffset = -1;
  std::string zoneName;
  for (;;) {
    Chunk ch = nextStdChunk(layout);
    std::string_view stdstr = layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.suffix.size());
    if (!skip(value, ch.prefix)) return fail(parseError(ch.prefix, value, ""));
    if (ch.std == stdNone) {
      if (!value.empty()) return fail(parseError("", value, ": extra text: " + tquote(value)));
      break;
    }
    layout = ch.suffix;
    // Kept because a failing element may already have consumed part of value, and the error should
    // quote the text from the start of that element.
    std::string_view hold = value;
    bool ok = true;
    switch (ch.std) {
      case stdYear: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        ok = atoiS(value.substr(0, 2), year);
        value = value.substr(2);
        // Two digits cover 1969 to 2068: 69 becomes 1969 and 68 becomes 2068.
        if (ok) year += year >= 69 ? 1900 : 2000;
        break;
      }
      case stdLongYear:
        // atoiS would take a sign, so the first character has to be checked as a digit here.
        if (value.size() < 4 || !isDigitAt(value, 0)) {
          ok = false;
          break;
        }
        ok = atoiS(value.substr(0, 4), year);
        value = value.substr(4);
        break;
      case stdMonth:
        ok = lookupName(kShortMonths, 12, value, month);
        // lookupName counts from 0, months count from 1.
        ++month;
        break;
      case stdLongMonth:
        ok = lookupName(kLongMonths, 12, value, month);
        ++month;
        break;
      case stdNumMonth:
      case stdZeroMonth:
        ok = getnum(value, ch.std == stdZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case stdWeekDay: {
        // The weekday must be a valid name, but it is not compared with the date.
        int ignored;
        ok = lookupName(kShortDays, 7, value, ignored);
        break;
      }
      case stdLongWeekDay: {
        int ignored;
        ok = lookupName(kLongDays, 7, value, ignored);
        break;
      }
      case stdDay:
      case stdUnderDay:
      case stdZeroDay:
        if (ch.std == stdUnderDay && !value.empty() && value[0] == ' ') value = value.substr(1);
        ok = getnum(value, ch.std == stdZeroDay, day);
        break;
      case stdUnderYearDay:
      case stdZeroYearDay:
        // A day of the year may be padded with up to two spaces, as format writes it for days
        // below 10.
        for (int i = 0; i < 2; ++i) {
          if (ch.std == stdUnderYearDay && !value.empty() && value[0] == ' ') value = value.substr(1);
        }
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
        // A fractional second in the value but not in the layout.
        if (value.size() >= 2 && commaOrPeriod(value[0]) && isDigitAt(value, 1)) {
          // If the layout itself has a fraction next, the digits are left for that element;
          // otherwise they are read here although the layout does not mention them.
          Chunk nx = nextStdChunk(layout);
          if (nx.std == stdFracSecond0 || nx.std == stdFracSecond9) break;
          size_t n = 2;
          while (n < value.size() && isDigitAt(value, n)) ++n;
          ok = parseNanoseconds(value, n, nsec, rangeErr);
          value = value.substr(n);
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
        value = value.substr(2);
        bool upper = ch.std == stdPM;
        if (p == (upper ? "PM" : "pm")) pmSet = true;
        else if (p == (upper ? "AM" : "am")) amSet = true;
        else ok = false;
        break;
      }
      case stdISO8601TZ: case stdISO8601ShortTZ: case stdISO8601ColonTZ: case stdISO8601SecondsTZ:
      case stdISO8601ColonSecondsTZ:
        // A literal Z settles the zone as UTC; anything else falls through to the numeric forms.
        if (!value.empty() && value[0] == 'Z') {
          value = value.substr(1);
          z = utc();
          break;
        }
        [[fallthrough]];
      case stdNumTZ: case stdNumShortTZ: case stdNumColonTZ: case stdNumSecondsTz: case stdNumColonSecondsTZ: {
        // Each form first checks the length and any colons, then cuts out its parts by position.
        // Forms without seconds leave ss at "00".
        std::string_view sign, hh, mm, ss = "00";
        int s = ch.std;
        if (s == stdISO8601ColonTZ || s == stdNumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value = value.substr(6);
        } else if (s == stdNumShortTZ || s == stdISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value = value.substr(3);
        } else if (s == stdISO8601ColonSecondsTZ || s == stdNumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value = value.substr(9);
        } else if (s == stdISO8601SecondsTZ || s == stdNumSecondsTz) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value = value.substr(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value = value.substr(5);
        }
        int hr = 0, mn = 0, sc = 0;
        ok = getnum(hh, true, hr) && getnum(mm, true, mn) && getnum(ss, true, sc);
        if (hr > 24) rangeErr = "time zone offset hour";
        if (mn > 60) rangeErr = "time zone offset minute";
        if (sc > 60) rangeErr = "time zone offset second";
        zoneOffset = (hr * 60 + mn) * 60 + sc;
        if (sign[0] == '-') zoneOffset = -zoneOffset;
        else if (sign[0] != '+') ok = false;
        break;
      }
      case stdTZ: {
        if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
          z = utc();
          value = value.substr(3);
          break;
        }
        size_t n = 0;
        if (!parseTimeZone(value, n)) {
          ok = false;
          break;
        }
        zoneName = std::string(value.substr(0, n));
        value = value.substr(n);
        break;
      }
      case stdFracSecond0: {
        // The value must have just as many digits as the layout, plus the separator.
        size_t ndigit = 1 + static_cast<size_t>(ch.digits);
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = parseNanoseconds(value, ndigit, nsec, rangeErr);
        value = value.substr(ndigit);
        break;
      }
      case stdFracSecond9: {
        // This fraction is optional: without a separator and a digit nothing is consumed and ok
        // stays true.
        if (value.size() < 2 || !commaOrPeriod(value[0]) || value[1] < '0' || value[1] > '9') break;
        size_t i = 0;
        while (i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '9') ++i;
        ok = parseNanoseconds(value, 1 + i, nsec, rangeErr);
        value = value.substr(1 + i);
        break;
      }
      default: break;
    }
    // Tested before ok, so that a field with a readable but impossible number is reported as out
    // of range.
    if (!rangeErr.empty()) return fail(parseError(stdstr, value, ": " + rangeErr + " out of range"));
    if (!ok) return fail(parseError(stdstr, hold, ""));
  }
  // 12 PM stays 12 and 12 AM becomes 0; other PM hours gain twelve.
  if (pmSet && hour < 12) hour += 12;
  else if (amSet && hour == 12) hour = 0;

  if (yday >= 0) {
    int d = 0, m = 0;
    if (isLeap(year)) {
      // In a leap year day 60 is February 29. Later days move down by one so that the table for
      // common years fits them.
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        --yday;
      }
    }
    if (yday < 1 || yday > 365) return fail(parseError("", value, ": day-of-year out of range"));
    if (m == 0) {
      // Dividing by 31 gives a month that is right or one too low, which the table then corrects.
      // Day 61 of 2024 is lowered to 60, guessed as month 2, and since 59 < 60 becomes March 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) ++m;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that was also given must agree with the day of the year.
    if (month >= 0 && month != m) return fail(parseError("", value, ": day-of-year does not match month"));
    month = m;
    if (day >= 0 && day != d) return fail(parseError("", value, ": day-of-year does not match day"));
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // A layout without a year leaves year 0, which is a leap year, so February 29 is accepted there.
  if (day < 1 || day > daysIn(month, year)) return fail(parseError("", value, ": day out of range"));

  LocationPtr loc = local ? local : utc();
  if (z) return Time::date(year, month, day, hour, min, sec, nsec, z);
  if (zoneOffset != -1) {
    Time t = Time::date(year, month, day, hour, min, sec, nsec, utc());
    // The fields were read as UTC, so taking off the offset gives the real instant: 12:00 at
    // +02:00 is 10:00 UTC.
    t = Time(t.unix() - zoneOffset, t.nanosecond(), utc());
    Location::Lookup l = loc->lookup(t.unix());
    // If the local zone has the same offset at that instant, and the same name where one was
    // given, the result uses it instead of a made-up fixed zone.
    if (l.offset == zoneOffset && (zoneName.empty() || l.name == zoneName)) return t.in(loc);
    return t.in(fixedZone(zoneName, zoneOffset));
  }
  if (!zoneName.empty()) {
    Time t = Time::date(year, month, day, hour, min, sec, nsec, utc());
    int offset = 0;
    // An abbreviation alone has no offset; the local zone is asked what it means at that time.
    if (loc->lookupName(zoneName, t.unix(), offset)) return Time(t.unix() - offset, t.nanosecond(), loc);
    if (zoneName.size() > 3 && zoneName.substr(0, 3) == "GMT") {
      atoiS(std::string_view(zoneName).substr(3), offset);
      offset *= 3600;
    }
    return t.in(fixedZone(zoneName, offset));
  }
  return Time::date(year, month, day, hour, min, sec, nsec, defaultLoc ? defaultLoc : utc());
}

// ---------------------------------------------------------------- durations

std::string durationString(Duration d) { return timefmt::FormatDuration(timefmt::Duration(d)); }

Result<Duration> parseDuration(std::string_view s) {
  auto d = timefmt::ParseDuration(s);
  if (!d) return fail(d.error());
  // Takes the tick count of the parsed duration over as it stands.
  return static_cast<Duration>(d->count());
}

// Rounds to the nearest multiple of m, with halves going away from zero: 1500 and -1500 with m =
// 1000 give 2000 and -2000. A zero or negative m leaves d unchanged.
Duration roundDuration(Duration d, Duration m) {
  if (m <= 0) return d;
  auto lessThanHalf = [](Duration x, Duration y) {
    // Doubling in unsigned arithmetic cannot overflow for the non-negative remainders passed in.
    return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(y);
  };
  Duration r = d % m;
  if (d < 0) {
    r = -r;
    if (lessThanHalf(r, m)) return d + r;
    Duration d1 = d - m + r;
    if (d1 < d) return d1;
    return std::numeric_limits<Duration>::min();
  }
  if (lessThanHalf(r, m)) return d - r;
  Duration d1 = d + m - r;
  if (d1 > d) return d1;
  return std::numeric_limits<Duration>::max();
}

}  // namespace korvatine::sprig::gotime
