#pragma once
// Go's time package, as far as the date functions need it: instants with a
// location (a named time zone read from the system's zoneinfo files, with its
// daylight-saving rules), formatted and parsed with Go layouts in that zone
// (ParseInLocation semantics). Durations are lib/timefmt's.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::sprig::gotime {

using Duration = std::int64_t;  // nanoseconds
constexpr Duration kNanosecond = 1;
constexpr Duration kMicrosecond = 1000;
constexpr Duration kMillisecond = 1000 * kMicrosecond;
constexpr Duration kSecond = 1000 * kMillisecond;
constexpr Duration kMinute = 60 * kSecond;
constexpr Duration kHour = 60 * kMinute;

/// A time zone: fixed, or the rules of a zoneinfo file.
class Location {
 public:
  struct Zone {
    std::string name;
    int offset = 0;  // seconds east of UTC
    bool isDST = false;
  };
  struct Transition {
    std::int64_t when = 0;
    std::uint8_t index = 0;
  };
  struct Lookup {
    std::string name;
    int offset = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool isDST = false;
  };

  Location() = default;
  Location(std::string name, std::vector<Zone> zones, std::vector<Transition> tx, std::string extend)
      : name_(std::move(name)), zones_(std::move(zones)), tx_(std::move(tx)), extend_(std::move(extend)) {}

  const std::string& name() const { return name_; }
  /// The same rules under another name.
  Location renamed(std::string name) const {
    Location c = *this;
    c.name_ = std::move(name);
    return c;
  }
  /// The zone in effect at `sec` seconds after the Unix epoch.
  Lookup lookup(std::int64_t sec) const;
  /// The offset of the zone abbreviation `zone` around `unix`, if the location has it.
  bool lookupName(const std::string& zone, std::int64_t unix, int& offset) const;

 private:
  size_t lookupFirstZone() const;
  std::string name_;
  std::vector<Zone> zones_;
  std::vector<Transition> tx_;
  std::string extend_;
};

using LocationPtr = std::shared_ptr<const Location>;

LocationPtr utc();
LocationPtr fixedZone(std::string name, int offset);
/// Parses zoneinfo (TZif) data.
Result<LocationPtr> loadFromTZData(std::string name, std::string_view data);
/// Go's LoadLocation: "" and "UTC" are UTC, "Local" is `local`, anything
/// else a file under the zoneinfo directories ($ZONEINFO first).
Result<LocationPtr> loadLocation(const std::string& name, const LocationPtr& local);
/// The process's local zone, from $TZ or /etc/localtime, named "Local".
LocationPtr systemLocal();

/// An instant with the location it is shown in.
class Time {
 public:
  Time() : loc_(utc()) {}
  Time(std::int64_t unixSec, std::int32_t nsec, LocationPtr loc)
      : sec_(unixSec), nsec_(nsec), loc_(loc ? std::move(loc) : utc()) {}
  /// Go's time.Date, normalising out-of-range fields.
  static Time date(std::int64_t year, int month, int day, int hour, int min, int sec, std::int64_t nsec,
                   const LocationPtr& loc);
  static Time unix(std::int64_t sec, std::int64_t nsec, const LocationPtr& loc);

  std::int64_t unix() const { return sec_; }
  std::int32_t nanosecond() const { return nsec_; }
  std::int64_t unixNano() const { return sec_ * 1000000000 + nsec_; }
  const LocationPtr& location() const { return loc_; }
  bool isZero() const;

  Time in(const LocationPtr& loc) const { return Time(sec_, nsec_, loc); }
  Time add(Duration d) const;
  /// this - other, saturated at the Duration range.
  Duration sub(const Time& other) const;
  bool equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }

  struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second, weekday, yday;  // yday 1-based, weekday 0 = Sunday
  };
  Civil civil() const;
  /// The zone name and offset at this instant.
  Location::Lookup zone() const { return loc_->lookup(sec_); }

  /// Go's Format with a reference-time layout.
  std::string format(std::string_view layout) const;
  /// Go's String: "2006-01-02 15:04:05.999999999 -0700 MST".
  std::string string() const;

 private:
  std::int64_t sec_ = 0;  // seconds since the Unix epoch
  std::int32_t nsec_ = 0;
  LocationPtr loc_;
};

/// Go's ParseInLocation (with `local` for zone names and offsets).
Result<Time> parseInLocation(std::string_view layout, std::string_view value, const LocationPtr& loc,
                             const LocationPtr& local);

/// Go's Duration.String: "1h2m3.5s", "1.5ms", "0s".
std::string durationString(Duration d);
/// Go's ParseDuration.
Result<Duration> parseDuration(std::string_view s);
/// Go's Duration.Round.
Duration roundDuration(Duration d, Duration m);

extern const char* const kRFC3339;
extern const char* const kRFC3339Nano;

}  // namespace korvatine::sprig::gotime
