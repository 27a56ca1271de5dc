/*
 * Finds which zone offset and name apply at an instant, using transition tables read from TZif
 * data and, after the last transition, a POSIX TZ rule string. The loader checks the data and
 * builds an immutable Location, which is then shared by pointer; a lookup searches its transitions
 * and turns to the rule string only when the last one governs. Named zones are searched for in a
 * list of directories and cached for the life of the process, while the local zone is settled
 * once, at its first use.
 */
#include "lib/timefmt/location.hpp"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "lib/timefmt/calendar.hpp"

namespace korvatine::timefmt {

using namespace detail;

namespace {

// These two stand for a period without a beginning and one without an end.
constexpr std::int64_t kAlpha = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kOmega = std::numeric_limits<std::int64_t>::max();

// POSIX TZ rules (the extension string at the end of a TZif file).

struct Rule {
  // The kind decides how day is read: for Julian it runs from 1 to 365 and February 29 is not
  // counted, for DOY from 0 to 365 with that day counted, and for MonthWeekDay it is a weekday
  // with Sunday as 0. A week of 5 means the last such weekday of the month. The time is in seconds
  // from local midnight and may be negative or exceed a day.
  enum Kind { Julian, DOY, MonthWeekDay } kind = Julian;
  int day = 0, week = 0, mon = 0, time = 0;
};

// Takes a zone name off the front of s and leaves the rest for the next parser. A plain name ends
// at a digit, comma or sign; one in angle brackets may contain these, so "<+03>-3" gives "+03" and
// leaves "-3". Either form needs at least three characters.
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
  size_t close = s.find('>');
  if (close == std::string_view::npos || close < 4) return false;
  name = std::string(s.substr(1, close - 1));
  s = s.substr(close + 1);
  return true;
}

bool tzsetNum(std::string_view& s, int min, int max, int& out) {
  if (s.empty()) return false;
  int num = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    num = num * 10 + (s[i] - '0');
    // Stopping as soon as max is passed also keeps num from overflowing on a long run of digits.
    if (num > max) return false;
  }
  if (i == 0 || num < min) return false;
  s = s.substr(i);
  out = num;
  return true;
}

// Reads hours with optional minutes and seconds, giving seconds. The sign is applied at the end so
// that it covers all parts: "-3:30" is -(10800 + 1800) = -12600. The value keeps the sign as
// written; callers that need seconds east of UTC negate it.
bool tzsetOffset(std::string_view& s, int& off) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+') s = s.substr(1);
  else if (s[0] == '-') {
    s = s.substr(1);
    neg = true;
  }
  int hours;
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
  if (neg) off = -off;
  return true;
}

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
    // A rule without a time of day changes at 02:00 local time.
    r.time = 2 * 3600;
    return true;
  }
  s = s.substr(1);
  return tzsetOffset(s, r.time);
}

// Gives the moment of a rule's change in seconds from the start of the year in UTC. The rule's
// time is a local clock reading, so off must be the offset in force just before the change.
std::int64_t tzruleTime(std::int64_t year, const Rule& r, int off) {
  std::int64_t s = 0;
  switch (r.kind) {
    case Rule::Julian:
      s = (r.day - 1) * kSecondsPerDay;
      // Day 60 is always March 1 in this form, so in leap years it and later days move on by one.
      if (isLeap(year) && r.day >= 60) s += kSecondsPerDay;
      break;
    case Rule::DOY: s = r.day * kSecondsPerDay; break;
    case Rule::MonthWeekDay: {
      // Zeller's congruence gives the weekday of the first of the month, counting years from
      // March, so January and February belong to the year before. For March 2024, m1 is 1, yy1 20
      // and yy2 24: 2 + 1 + 24 + 6 + 5 - 40 = -2, which becomes 5, a Friday.
      int m1 = (r.mon + 9) % 12 + 1;
      std::int64_t yy0 = year;
      if (r.mon <= 2) --yy0;
      std::int64_t yy1 = yy0 / 100;
      std::int64_t yy2 = yy0 % 100;
      std::int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      // Here d is the zero-based day of the month. For the second Sunday of March 2024, 0 - 5 + 7
      // = 2 is March 3, and one more week gives 9, March 10.
      std::int64_t d = r.day - dow;
      if (d < 0) d += 7;
      for (int i = 1; i < r.week; ++i) {
        // Week 5 stops at the last week that still fits, so it works for months with only four
        // such weekdays.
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

bool tzset(std::string_view s, std::int64_t lastTxSec, std::int64_t sec, Location::Period& out) {
  std::string stdName, dstName;
  int stdOffset = 0, dstOffset = 0;
  if (!tzsetName(s, stdName) || !tzsetOffset(s, stdOffset)) return false;
  // POSIX counts offsets as positive to the west, the reverse of Period: "EST5" becomes -18000.
  stdOffset = -stdOffset;
  if (s.empty() || s[0] == ',') {
    out = {stdName, stdOffset, lastTxSec, kOmega, false};
    return true;
  }
  if (!tzsetName(s, dstName)) return false;
  if (s.empty() || s[0] == ',') {
    // Daylight time without an offset of its own is one hour ahead of standard time.
    dstOffset = stdOffset + 3600;
  } else {
    if (!tzsetOffset(s, dstOffset)) return false;
    dstOffset = -dstOffset;
  }
  std::string_view rules = s.empty() ? std::string_view(",M3.2.0,M11.1.0") : s;
  if (rules[0] != ',' && rules[0] != ';') return false;
  rules = rules.substr(1);
  Rule startRule, endRule;
  if (!tzsetRule(rules, startRule) || rules.empty() || rules[0] != ',') return false;
  rules = rules.substr(1);
  if (!tzsetRule(rules, endRule) || !rules.empty()) return false;

  std::int64_t days = floorDiv(sec, kSecondsPerDay);
  std::int64_t year = civilFromDays(days).year;
  std::int64_t yearStart = daysFromCivil(year, 1, 1) * kSecondsPerDay;
  std::int64_t ysec = sec - yearStart;
  // Daylight time starts while clocks show standard time and ends while they show daylight time,
  // hence the crossed offsets.
  std::int64_t startSec = tzruleTime(year, startRule, stdOffset);
  std::int64_t endSec = tzruleTime(year, endRule, dstOffset);
  bool dstIsDST = true, stdIsDST = false;
  // Where daylight time spans the new year, as in the southern hemisphere, it ends earlier in the
  // year than it starts. After the swap the std variables describe whatever holds at both edges of
  // the year and the dst variables the middle, so one set of comparisons serves both cases.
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
  // Picks the zone for instants before the first transition. Zone 0 is taken if no transition uses
  // it; otherwise, if the first transition enters daylight time, the nearest standard zone listed
  // before that one; failing that the first standard zone, and at last zone 0.
  bool firstUsed = false;
  for (const auto& t : tx_) firstUsed = firstUsed || t.index == 0;
  if (!firstUsed) return 0;
  if (!tx_.empty() && zones_[tx_[0].index].isDST) {
    for (int zi = static_cast<int>(tx_[0].index) - 1; zi >= 0; --zi) {
      if (!zones_[static_cast<size_t>(zi)].isDST) return static_cast<size_t>(zi);
    }
  }
  for (size_t zi = 0; zi < zones_.size(); ++zi) {
    if (!zones_[zi].isDST) return zi;
  }
  return 0;
}

Location::Period Location::Lookup(std::int64_t sec) const {
  if (zones_.empty()) return {"UTC", 0, kAlpha, kOmega, false};
  if (tx_.empty() || sec < tx_[0].when) {
    const Zone& z = zones_[lookupFirstZone()];
    return {z.name, z.offset, kAlpha, tx_.empty() ? kOmega : tx_[0].when, z.isDST};
  }
  std::int64_t end = kOmega;
  // The search relies on transitions in ascending order. Throughout, tx_[lo] is at or before sec,
  // and end is the time of tx_[hi], or kOmega while hi is past the last entry.
  size_t lo = 0, hi = tx_.size();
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
  Period out{z.name, z.offset, tx_[lo].when, end, z.isDST};
  // Past the last transition the rule string decides, and it is parsed anew on each such lookup.
  // If it cannot be parsed, the last transition's zone stands.
  if (lo == tx_.size() - 1 && !extend_.empty()) {
    Period e;
    if (tzset(extend_, out.start, sec, e)) return e;
  }
  return out;
}

bool Location::LookupName(const std::string& zone, std::int64_t unix, int& offset) const {
  // Here unix is a local clock reading: subtracting a candidate's offset gives the instant it
  // would mean, and the candidate counts only if its name is in effect then. This settles
  // abbreviations that had several offsets over time.
  for (const auto& z : zones_) {
    if (z.name == zone) {
      Period l = Lookup(unix - z.offset);
      if (l.name == z.name) {
        offset = l.offset;
        return true;
      }
    }
  }
  // The name exists but was not in effect around that time, so the first zone bearing it supplies
  // the offset.
  for (const auto& z : zones_) {
    if (z.name == zone) {
      offset = z.offset;
      return true;
    }
  }
  return false;
}

LocationPtr UTCZone() {
  // The zone list is left empty on purpose: Lookup answers for such a location with a fixed UTC
  // period.
  static const LocationPtr u = std::make_shared<const Location>("UTC", std::vector<Location::Zone>{},
                                                                std::vector<Location::Transition>{}, "");
  return u;
}

LocationPtr FixedZone(std::string name, int offset) {
  std::vector<Location::Zone> z{{name, offset, false}};
  // A single transition at the earliest instant makes the zone hold for all time.
  std::vector<Location::Transition> tx{{kAlpha, 0}};
  return std::make_shared<const Location>(std::move(name), std::move(z), std::move(tx), "");
}

Result<LocationPtr> LoadLocationFromTZData(std::string name, std::string_view data) {
  const Error bad("malformed time zone information");
  size_t p = 0;
  // The readers below advance p without any bounds check, so need must succeed for a whole block
  // before they are used.
  auto need = [&](size_t n) { return p + n <= data.size(); };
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
  p = 20;
  std::uint32_t n[6];
  for (auto& x : n) x = be32();
  // n: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  bool v2 = version == '2' || version == '3' || version == '4';
  size_t tsize = 4;
  if (v2) {
    // Later versions repeat the data with 64-bit times after the 32-bit block, which is skipped by
    // its size: 5 bytes per transition, 6 per type, 8 per leap second, plus the name characters
    // and flags.
    size_t skip = n[3] * 5 + n[4] * 6 + n[5] + n[2] * 8 + n[1] + n[0];
    if (!need(skip)) return fail(bad);
    p += skip;
    if (!need(44) || data.substr(p, 4) != "TZif") return fail(bad);
    p += 20;
    for (auto& x : n) x = be32();
    tsize = 8;
  }
  std::uint32_t timecnt = n[3], typecnt = n[4], charcnt = n[5], leapcnt = n[2], isstdcnt = n[1], isutcnt = n[0];
  // At least one type must exist because zone 0 serves as the fallback.
  if (typecnt == 0) return fail(bad);
  size_t total = timecnt * tsize + timecnt + typecnt * 6 + charcnt + leapcnt * (tsize + 4) + isstdcnt + isutcnt;
  if (!need(total)) return fail(bad);
  std::vector<std::int64_t> times(timecnt);
  // The 32-bit times go through a signed type so that those before 1970 stay negative when
  // widened.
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
  p += charcnt + leapcnt * (tsize + 4) + isstdcnt + isutcnt;
  std::string extend;
  // The rule string sits between two newlines after the second block; without it, extend stays
  // empty and the last transition holds for good.
  if (v2 && p < data.size() && data[p] == '\n') {
    size_t end = data.find('\n', p + 1);
    if (end != std::string_view::npos) extend = std::string(data.substr(p + 1, end - p - 1));
  }
  std::vector<Location::Zone> zones;
  for (const auto& t : types) {
    // The type holds a byte position in the shared name characters, and its name runs from there
    // to the next NUL.
    if (t.abbr >= chars.size()) return fail(bad);
    size_t e = chars.find('\0', t.abbr);
    zones.push_back({std::string(chars.substr(t.abbr, e == std::string_view::npos ? e : e - t.abbr)), t.off, t.dst});
  }
  std::vector<Location::Transition> tx;
  for (size_t i = 0; i < times.size(); ++i) {
    // Lookup indexes zones by this value without a check, so a bad index has to be refused here.
    if (idx[i] >= zones.size()) return fail(bad);
    tx.push_back({times[i], idx[i]});
  }
  // With no transitions, an entry at the earliest instant puts zone 0 in effect and lets Lookup
  // reach the rule string.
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
    // Whole path parts are compared, with both kinds of slash as separators, so a name like "a..b"
    // is not refused.
    size_t slash = s.find_first_of("/\\", start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

Result<LocationPtr> LoadLocation(const std::string& name, const LocationPtr& local) {
  if (name.empty() || name == "UTC") return UTCZone();
  if (name == "Local") return local ? local : LocalZone();
  // A zone name is looked up below the zoneinfo directories, never as a path.
  if (containsDotDot(name) || name[0] == '/' || name[0] == '\\') return fail("time: invalid location name");
  // Zone files do not change while we run; each is read once.
  static std::mutex mu;
  // Only successful loads are stored, so an unknown name is searched for again on every call. The
  // lock is not held while files are read; two threads may load the same name, and the later
  // result replaces the earlier.
  static std::map<std::string, LocationPtr> cache;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
  }
  std::vector<std::string> dirs;
  if (const char* zi = std::getenv("ZONEINFO"); zi && *zi) dirs.emplace_back(zi);
  for (const char* d : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/locale/TZ/", "/etc/zoneinfo/"}) {
    dirs.emplace_back(d);
  }
  for (const auto& dir : dirs) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    auto data = readFile(path + name);
    // A missing file, like a malformed one below, only moves the search on to the next directory.
    if (!data) continue;
    auto loc = LoadLocationFromTZData(name, *data);
    if (loc) {
      std::lock_guard<std::mutex> lock(mu);
      cache[name] = *loc;
      return loc;
    }
  }
  return fail("unknown time zone " + name);
}

LocationPtr LocalZone() {
  static std::once_flag once;
  static LocationPtr local;
  // The environment is read just once, so later changes to TZ have no effect on the local zone.
  std::call_once(once, [] {
    // A failed load becomes null, which leads to the UTC fallback. A good one is copied under the
    // new name, since the loaded Location may be shared through the cache.
    auto named = [](Result<LocationPtr> r) -> LocationPtr {
      if (!r) return nullptr;
      return std::make_shared<const Location>((*r)->Renamed("Local"));
    };
    const char* tz = std::getenv("TZ");
    LocationPtr found;
    if (!tz) {
      auto data = readFile("/etc/localtime");
      if (data) found = named(LoadLocationFromTZData("Local", *data));
    } else if (*tz) {
      std::string z = tz;
      // A leading colon is dropped; what follows is a file path if it begins with a slash and
      // otherwise a zone name.
      if (z[0] == ':') z = z.substr(1);
      if (!z.empty() && z[0] == '/') {
        auto data = readFile(z);
        if (data) found = named(LoadLocationFromTZData("Local", *data));
      } else if (!z.empty() && z != "UTC") {
        found = named(LoadLocation(z, nullptr));
      }
    }
    // Without a usable zone the local time is UTC, still called "Local".
    local = found ? found : std::make_shared<const Location>(UTCZone()->Renamed("Local"));
  });
  return local;
}

}  // namespace korvatine::timefmt
