#pragma once
// Points in time with Go's layout-based formatting and parsing.
//
// A layout is the reference moment Mon Jan 2 15:04:05 MST 2006 (zone offset
// -0700) written the way the wanted text should look: "2006-01-02",
// "Jan _2 15:04:05.000", time.RFC3339 and the other Go layouts below. Every
// element of Go's layouts is known, fractional seconds included.
//
// A time is shown in a location: UTC, a fixed offset, or a named zone read
// from the zoneinfo files (lib/timefmt/location.hpp). Parse never consults
// the machine's time zone: a value is UTC or carries the fixed offset (and
// zone abbreviation) it was written with. A zone abbreviation other than UTC
// that comes without a numeric offset is kept as a name with offset zero, as
// Go does for zones it does not know.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/timefmt/duration.hpp"
#include "lib/timefmt/location.hpp"

namespace korvatine::timefmt {

inline constexpr std::string_view Layout = "01/02 03:04:05PM '06 -0700";
inline constexpr std::string_view ANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view UnixDate = "Mon Jan _2 15:04:05 MST 2006";
inline constexpr std::string_view RubyDate = "Mon Jan 02 15:04:05 -0700 2006";
inline constexpr std::string_view RFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view RFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view RFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view RFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view RFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view RFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view RFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view Kitchen = "3:04PM";
inline constexpr std::string_view Stamp = "Jan _2 15:04:05";
inline constexpr std::string_view StampMilli = "Jan _2 15:04:05.000";
inline constexpr std::string_view StampMicro = "Jan _2 15:04:05.000000";
inline constexpr std::string_view StampNano = "Jan _2 15:04:05.000000000";
inline constexpr std::string_view DateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view DateOnly = "2006-01-02";
inline constexpr std::string_view TimeOnly = "15:04:05";

class Time {
 public:
  /// Go's zero time: January 1, year 1, 00:00:00 UTC.
  Time();

  /// The moment `sec` seconds and `nsec` nanoseconds after 1970-01-01 UTC.
  static Time Unix(std::int64_t sec, std::int64_t nsec = 0);
  /// The same, shown in `loc` (UTC when null).
  static Time Unix(std::int64_t sec, std::int64_t nsec, const LocationPtr& loc);
  /// A clock reading.
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  /// The given wall-clock reading in the zone `offsetSeconds` east of UTC
  /// called `zone` ("" prints the offset where a zone name is asked for).
  /// Values out of range are normalised: month 13 is January of the next year.
  static Time Date(std::int64_t year, int month, int day, int hour, int min, int sec, int nsec = 0,
                   int offsetSeconds = 0, std::string zone = "UTC");
  /// The given wall-clock reading in `loc` (Go's time.Date): a reading that a
  /// daylight-saving change skips or repeats gets one of the offsets around it.
  static Time Date(std::int64_t year, int month, int day, int hour, int min, int sec, std::int64_t nsec,
                   const LocationPtr& loc);

  std::int64_t Unix() const { return sec_; }
  std::int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }
  int Nanosecond() const { return nsec_; }
  /// Seconds east of UTC and the zone name in effect at this moment.
  int Offset() const { return loc_->Lookup(sec_).offset; }
  std::string Zone() const { return loc_->Lookup(sec_).name; }
  const LocationPtr& Location() const { return loc_; }
  bool IsZero() const;

  /// Wall-clock fields in the time's own zone.
  std::int64_t Year() const;
  int Month() const;    // 1..12
  int Day() const;      // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1..366

  /// The same moment in UTC, in a fixed zone, or in a location.
  Time UTC() const;
  Time In(int offsetSeconds, std::string zone) const;
  Time In(const LocationPtr& loc) const;

  Time Add(Duration d) const;
  /// this − other, saturated at the limits of Duration.
  Duration Sub(const Time& other) const;

  bool Before(const Time& o) const { return (*this <=> o) < 0; }
  bool After(const Time& o) const { return (*this <=> o) > 0; }
  /// Same moment, whatever the zones.
  bool Equal(const Time& o) const { return (*this <=> o) == 0; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  bool operator==(const Time& o) const { return Equal(o); }

  /// The time written with a layout.
  std::string Format(std::string_view layout) const;
  /// "2006-01-02 15:04:05.999999999 -0700 MST".
  std::string String() const;

 private:
  struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
  };
  Civil civil() const;
  std::int64_t wall() const { return sec_ + Offset(); }
  std::int64_t sec_;  // since 1970-01-01 UTC
  int nsec_ = 0;
  LocationPtr loc_;
};

/// Reads `value` written with `layout`. A value without zone information is
/// UTC. Errors read as Go's: `parsing time "x" as "2006-01-02": cannot parse
/// "x" as "2006"`, `parsing time "2023-02-30": day out of range`.
Result<Time> Parse(std::string_view layout, std::string_view value);

/// Go's ParseInLocation: a value without zone information is a wall-clock
/// reading in `loc`; a zone abbreviation or offset that `loc` uses at that
/// moment gives a time in `loc`, another one a fixed zone.
Result<Time> ParseInLocation(std::string_view layout, std::string_view value, const LocationPtr& loc);

/// The system clock, in UTC.
Time Now();

}  // namespace korvatine::timefmt
