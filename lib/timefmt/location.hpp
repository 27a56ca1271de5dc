#pragma once
// Time zones: fixed offsets, or the rules of a zoneinfo (TZif) file with its
// daylight-saving periods, as Go's time.Location.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::timefmt {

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
  /// The zone in effect at an instant and the span [start, end) it holds for.
  struct Period {
    std::string name;
    int offset = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool isDST = false;
  };

  Location() = default;
  Location(std::string name, std::vector<Zone> zones, std::vector<Transition> tx, std::string extend)
      : name_(std::move(name)), zones_(std::move(zones)), tx_(std::move(tx)), extend_(std::move(extend)) {}

  const std::string& Name() const { return name_; }
  /// The same rules under another name.
  Location Renamed(std::string name) const {
    Location c = *this;
    c.name_ = std::move(name);
    return c;
  }
  /// The zone in effect at `sec` seconds after the Unix epoch.
  Period Lookup(std::int64_t sec) const;
  /// The offset of the zone abbreviation `zone` around `unix`, if the location has it.
  bool LookupName(const std::string& zone, std::int64_t unix, int& offset) const;

 private:
  size_t lookupFirstZone() const;
  std::string name_;
  std::vector<Zone> zones_;
  std::vector<Transition> tx_;
  std::string extend_;
};

using LocationPtr = std::shared_ptr<const Location>;

/// UTC, named "UTC".
LocationPtr UTCZone();
/// A zone always `offset` seconds east of UTC, called `name`.
LocationPtr FixedZone(std::string name, int offset);
/// Parses zoneinfo (TZif) data.
Result<LocationPtr> LoadLocationFromTZData(std::string name, std::string_view data);
/// Go's LoadLocation: "" and "UTC" are UTC, "Local" is `local` (the system's
/// zone when null), anything else a file below the zoneinfo directories
/// ($ZONEINFO first). Names that would leave those directories are refused.
Result<LocationPtr> LoadLocation(const std::string& name, const LocationPtr& local = nullptr);
/// The process's local zone, from $TZ or /etc/localtime, named "Local".
LocationPtr LocalZone();

}  // namespace korvatine::timefmt
