// Date functions.

#include "lib/sprig/internal.hpp"

namespace korvatine::sprig::detail {

namespace {

using TimeArg = Obj<TimeObject>;

// The time a date argument stands for: a time, or Unix seconds (int, int32,
// int64); anything else means now.
timefmt::Time timeOf(const Val& v, const Host& host, bool allowInt32) {
  if (v.kind() == Val::Kind::Object) {
    if (auto t = dynamic_cast<const TimeObject*>(v.object())) return t->time();
  }
  if (v.kind() == Val::Kind::Int) {
    Type::Kind k = v.numType();
    // The flag decides about int32 alone: dateInZone passes true and ago passes false. An integer
    // of another type, such as uint8, falls through to the current time.
    if (k == Type::Kind::Int || k == Type::Kind::Int64 || (allowInt32 && k == Type::Kind::Int32)) {
      return timefmt::Time::Unix(v.intValue(), 0, host.local());
    }
  }
  return host.now();
}

std::string dateInZone(const std::string& layout, const Val& date, const std::string& zone, const Host& host) {
  // A date argument that timeOf cannot use gives the current time here, not an error.
  timefmt::Time t = timeOf(date, host, true);
  auto loc = timefmt::LoadLocation(zone, host.local());
  // A zone name that fails to load is not reported; the time is written in UTC instead.
  return t.In(loc ? *loc : timefmt::UTCZone()).Format(layout);
}

}  // namespace

// The lambdas capture the host pointer by value because they run after this function has returned,
// when the reference parameter may be gone.
void addDates(FuncMap& m, const HostPtr& host) {
  m["now"] = fn([host]() { return timeVal(host->now()); });
  m["date"] = fn([host](std::string layout, Val date) { return dateInZone(layout, date, "Local", *host); });
  auto inZone = fn([host](std::string layout, Val date, std::string zone) {
    return dateInZone(layout, date, zone, *host);
  });
  m["dateInZone"] = inZone;
  m["date_in_zone"] = inZone;
  m["htmlDate"] = fn([host](Val date) { return dateInZone("2006-01-02", date, "Local", *host); });
  m["htmlDateInZone"] = fn([host](Val date, std::string zone) { return dateInZone("2006-01-02", date, zone, *host); });
  auto modify = fn([](std::string f, TimeArg date) {
    auto d = timefmt::ParseDuration(f);
    // An unreadable duration hands the time back unchanged; mustDateModify returns the parse error
    // for the same input.
    if (!d) return timeVal(date->time());
    return timeVal(date->time().Add(*d));
  });
  m["dateModify"] = modify;
  m["date_modify"] = modify;
  auto mustModify = fn([](std::string f, TimeArg date) -> Result<Val> {
    auto d = timefmt::ParseDuration(f);
    if (!d) return fail(d.error());
    return timeVal(date->time().Add(*d));
  });
  m["mustDateModify"] = mustModify;
  m["must_date_modify"] = mustModify;
  m["ago"] = fn([host](Val date) {
    // With false, an int32 counts as now, so its age comes out as about zero.
    timefmt::Time t = timeOf(date, *host, false);
    return timefmt::FormatDuration(timefmt::RoundDuration(host->now().Sub(t), timefmt::Second));
  });
  // Only a string or an int64 is read as seconds. Other arguments, plain int included, and strings
  // that do not parse give a duration of zero.
  m["duration"] = fn([](Val sec) {
    std::int64_t n = 0;
    if (sec.kind() == Val::Kind::String) {
      if (!parseInt(sec.str(), 10, n)) n = 0;
    } else if (sec.kind() == Val::Kind::Int && sec.numType() == Type::Kind::Int64) {
      n = sec.intValue();
    }
    // The product is formed in unsigned arithmetic, where overflow wraps; in signed arithmetic it
    // would be undefined behaviour.
    return timefmt::FormatDuration(timefmt::Duration(static_cast<std::int64_t>(
        static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(timefmt::Second.count()))));
  });
  m["durationRound"] = fn([host](Val duration) {
    std::int64_t d = 0;
    if (duration.kind() == Val::Kind::String) {
      auto p = timefmt::ParseDuration(duration.str());
      d = p ? p->count() : 0;
    } else if (duration.kind() == Val::Kind::Int && duration.numType() == Type::Kind::Int64) {
      d = duration.intValue();
    } else if (duration.kind() == Val::Kind::Object) {
      // A time argument stands for its distance from now. Future times give a negative distance,
      // whose sign is dropped below.
      if (auto t = dynamic_cast<const TimeObject*>(duration.object())) d = host->now().Sub(t->time()).count();
    }
    std::uint64_t u = static_cast<std::uint64_t>(d);
    // Negating in unsigned arithmetic also works for the lowest int64, which has no positive
    // counterpart.
    if (d < 0) u = 0 - u;
    const std::uint64_t hour = static_cast<std::uint64_t>(timefmt::Hour.count());
    const std::uint64_t year = hour * 24 * 365, month = hour * 24 * 30, day = hour * 24;
    const std::uint64_t minute = static_cast<std::uint64_t>(timefmt::Minute.count());
    const std::uint64_t second = static_cast<std::uint64_t>(timefmt::Second.count());
    // The comparisons are strict and the division truncates, so 45 days give "1mo", 90 minutes
    // give "1h", and exactly one hour gives "60m". The order must run from the largest unit down,
    // as the first match wins.
    if (u > year) return std::to_string(u / year) + "y";
    if (u > month) return std::to_string(u / month) + "mo";
    if (u > day) return std::to_string(u / day) + "d";
    if (u > hour) return std::to_string(u / hour) + "h";
    if (u > minute) return std::to_string(u / minute) + "m";
    if (u > second) return std::to_string(u / second) + "s";
    return std::string("0s");
  });
  m["toDate"] = fn([host](std::string layout, std::string str) {
    auto t = timefmt::ParseInLocation(layout, str, host->local());
    // Text that does not fit the layout gives a default-constructed time; mustToDate returns the
    // error instead.
    return timeVal(t ? *t : timefmt::Time());
  });
  m["mustToDate"] = fn([host](std::string layout, std::string str) -> Result<Val> {
    auto t = timefmt::ParseInLocation(layout, str, host->local());
    if (!t) return fail(t.error());
    return timeVal(*t);
  });
  // The seconds are returned as decimal text, not as a number.
  m["unixEpoch"] = fn([](TimeArg date) { return std::to_string(date->time().Unix()); });
}

}  // namespace korvatine::sprig::detail
