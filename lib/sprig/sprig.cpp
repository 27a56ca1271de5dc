#include "lib/sprig/sprig.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "lib/format/format.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/template/numbers.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::sprig {

// ---------------------------------------------------------------- Host

std::string Host::getenv(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

timefmt::Time Host::now() const {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return timefmt::Time::Unix(ts.tv_sec, ts.tv_nsec, local());
}

timefmt::LocationPtr Host::local() const { return timefmt::LocalZone(); }

void Host::random(unsigned char* out, size_t n) const {
  if (n == 0) return;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) std::abort();  // carrying on without randomness would not be safe
}

std::vector<std::string> Host::lookupHost(const std::string& name) const {
  std::vector<std::string> out;
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
  for (auto* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (p->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (p->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    std::string a = buf;
    bool seen = false;
    for (const auto& x : out) seen = seen || x == a;
    if (!seen) out.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

std::shared_ptr<const Host> systemHost() {
  static const auto h = std::make_shared<const Host>();
  return h;
}

// ---------------------------------------------------------------- time values

namespace {

/// time.Month and time.Weekday: integers that print as names.
class EnumObject : public tmpl::Object {
 public:
  EnumObject(std::string type, std::string text, int value)
      : type_(std::move(type)), text_(std::move(text)), value_(value) {}
  std::string typeName() const override { return type_; }
  std::string string() const override { return text_; }
  std::string kind() const override { return "int"; }
  bool equals(const tmpl::Object& o) const override {
    auto e = dynamic_cast<const EnumObject*>(&o);
    return e && e->type_ == type_ && e->value_ == value_;
  }
  Value toValue() const override { return value_; }

 private:
  std::string type_, text_;
  int value_;
};

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

tmpl::Val timeVal(timefmt::Time t) { return tmpl::Val::object(std::make_shared<const TimeObject>(std::move(t))); }

std::optional<tmpl::Function> TimeObject::method(std::string_view name) const {
  using tmpl::fn;
  using TimeArg = tmpl::Obj<TimeObject>;
  const timefmt::Time t = t_;
  if (name == "Format") return fn([t](std::string layout) { return t.Format(layout); });
  if (name == "String") return fn([t]() { return t.String(); });
  if (name == "Unix") return fn([t]() { return t.Unix(); });
  if (name == "UnixMilli") return fn([t]() { return t.Unix() * 1000 + t.Nanosecond() / 1000000; });
  if (name == "UnixMicro") return fn([t]() { return t.Unix() * 1000000 + t.Nanosecond() / 1000; });
  if (name == "UnixNano") return fn([t]() { return t.UnixNano(); });
  if (name == "Year") return fn([t]() { return static_cast<int>(t.Year()); });
  if (name == "Month") {
    return fn([t]() {
      int m = t.Month();
      return tmpl::Val::object(std::make_shared<const EnumObject>("time.Month", kMonths[m - 1], m));
    });
  }
  if (name == "Weekday") {
    return fn([t]() {
      int d = t.Weekday();
      return tmpl::Val::object(std::make_shared<const EnumObject>("time.Weekday", kDays[d], d));
    });
  }
  if (name == "Day") return fn([t]() { return t.Day(); });
  if (name == "YearDay") return fn([t]() { return t.YearDay(); });
  if (name == "Hour") return fn([t]() { return t.Hour(); });
  if (name == "Minute") return fn([t]() { return t.Minute(); });
  if (name == "Second") return fn([t]() { return t.Second(); });
  if (name == "Nanosecond") return fn([t]() { return t.Nanosecond(); });
  if (name == "IsZero") return fn([t]() { return t.IsZero(); });
  if (name == "UTC") return fn([t]() { return timeVal(t.UTC()); });
  if (name == "Local") return fn([t]() { return timeVal(t.In(timefmt::LocalZone())); });
  if (name == "Add") return fn([t](std::int64_t d) { return timeVal(t.Add(timefmt::Duration(d))); });
  if (name == "AddDate") {
    return fn([t](int years, int months, int days) {
      return timeVal(timefmt::Time::Date(t.Year() + years, t.Month() + months, t.Day() + days, t.Hour(), t.Minute(),
                                         t.Second(), std::int64_t{t.Nanosecond()}, t.Location()));
    });
  }
  if (name == "Before") return fn([t](TimeArg o) { return t.Before(o->time()); });
  if (name == "After") return fn([t](TimeArg o) { return t.After(o->time()); });
  if (name == "Equal") return fn([t](TimeArg o) { return t.Equal(o->time()); });
  return std::nullopt;
}

bool TimeObject::equals(const tmpl::Object& other) const {
  auto o = dynamic_cast<const TimeObject*>(&other);
  return o && o->t_.Equal(t_) && o->t_.Location()->Name() == t_.Location()->Name();
}

Value TimeObject::toValue() const { return t_.Format(timefmt::RFC3339Nano); }

// ---------------------------------------------------------------- helpers

namespace detail {

std::string strval(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::String: return v.str();
    case Val::Kind::Object: return v.object()->string();
    default: return tmpl::sprintVal(v);
  }
}

namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

std::string trimZeroDecimal(const std::string& s) {
  bool foundZero = false;
  for (size_t i = s.size(); i > 0; --i) {
    switch (s[i - 1]) {
      case '.':
        if (foundZero) return s.substr(0, i - 1);
        break;
      case '0': foundZero = true; break;
      default: return s;
    }
  }
  return s;
}

}  // namespace

bool parseInt(std::string_view s0, int base, std::int64_t& out) {
  std::string_view s = s0;
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  bool allowUnderscore = false;
  if (base == 0) {
    allowUnderscore = true;
    base = tmpl::takeBasePrefix(s);
    if (base == 8 && s.empty()) {  // a lone "0"
      out = 0;
      return true;
    }
  }
  if (s.empty()) return false;
  unsigned __int128 n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_' && allowUnderscore) {
      underscores = true;
      continue;
    }
    int d = tmpl::digitValue(c);
    if (d < 0 || d >= base) return false;
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (n > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
  }
  if (underscores && !tmpl::underscoreOK(s0)) return false;
  if (!neg && n > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return false;
  out = neg ? static_cast<std::int64_t>(-static_cast<__int128>(n)) : static_cast<std::int64_t>(n);
  return true;
}

bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string body(s);
  std::string low;
  for (char c : body) low += lower(c);
  std::string_view l = low;
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) l = l.substr(1);
  if (l == "inf" || l == "infinity" || l == "nan") {
    double v = l == "nan" ? std::nan("") : std::numeric_limits<double>::infinity();
    out = (!body.empty() && body[0] == '-') ? -v : v;
    return true;
  }
  std::string clean;
  bool underscores = false;
  for (char c : body) {
    if (c == '_') underscores = true;
    else clean += c;
  }
  if (underscores && !tmpl::underscoreOK(s)) return false;
  std::string_view b = clean;
  if (!b.empty() && (b[0] == '+' || b[0] == '-')) b = b.substr(1);
  bool hex = b.size() >= 2 && b[0] == '0' && lower(b[1]) == 'x';
  if (hex && b.find_first_of("pP") == std::string_view::npos) return false;
  for (char c : b) {
    if (!((c >= '0' && c <= '9') || c == '.' || lower(c) == 'e' || (hex && ((lower(c) >= 'a' && lower(c) <= 'f') || lower(c) == 'x' || lower(c) == 'p')) || c == '+' || c == '-')) {
      return false;
    }
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size() || clean.empty()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

std::int64_t toInt64(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Int: return v.intValue();
    case Val::Kind::Uint: return static_cast<std::int64_t>(v.uintValue());
    case Val::Kind::Float: {
      double f = v.floatValue();
      if (std::isnan(f) || f >= 9.223372036854775807e18 || f < -9.223372036854775808e18) {
        return std::numeric_limits<std::int64_t>::min();
      }
      return static_cast<std::int64_t>(f);
    }
    case Val::Kind::String: {
      std::int64_t out;
      if (parseInt(trimZeroDecimal(v.str()), 0, out)) return out;
      return 0;
    }
    case Val::Kind::Bool: return v.boolean() ? 1 : 0;
    default: return 0;
  }
}

int toInt(const Val& v) { return static_cast<int>(toInt64(v)); }

double toFloat64(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Int: return static_cast<double>(v.intValue());
    case Val::Kind::Uint: return static_cast<double>(v.uintValue());
    case Val::Kind::Float: return v.floatValue();
    case Val::Kind::String: {
      double out;
      if (parseFloat(v.str(), out)) return out;
      return 0;
    }
    case Val::Kind::Bool: return v.boolean() ? 1 : 0;
    default: return 0;
  }
}

bool empty(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Invalid:
    case Val::Kind::Nil: return true;
    case Val::Kind::String:
    case Val::Kind::List: return v.length() == 0;
    case Val::Kind::Map: return !v.mapData() || v.mapData()->entries.empty();
    case Val::Kind::Bool: return !v.boolean();
    case Val::Kind::Complex: return v.floatValue() == 0 && v.imagValue() == 0;
    case Val::Kind::Int: return v.intValue() == 0;
    case Val::Kind::Uint: return v.uintValue() == 0;
    case Val::Kind::Float: return v.floatValue() == 0;
    case Val::Kind::Object: return false;
    case Val::Kind::Func: return false;
  }
  return false;
}

std::vector<std::string> strslice(const Val& v) {
  std::vector<std::string> out;
  if (v.kind() == Val::Kind::List) {
    for (const auto& x : v.items()) {
      if (x.isNil() && x.kind() != Val::Kind::Map) continue;
      out.push_back(strval(x.unboxed()));
    }
    return out;
  }
  if (v.isNil() && v.kind() != Val::Kind::Map) return out;
  out.push_back(strval(v));
  return out;
}

std::string kindOf(const Val& v) { return v.kindName(); }

Error nilDereference() { return Error("runtime error: invalid memory address or nil pointer dereference"); }

Error interfaceConversion(const Val& got, std::string_view want) {
  std::string g = got.isNil() && got.kind() != Val::Kind::Map ? "nil" : got.typeName();
  return Error("interface conversion: interface {} is " + g + ", not " + std::string(want));
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> a;
  if (n == 0) return a;
  if (sep.empty()) {
    // Explode into UTF-8 sequences, the last piece holding the rest.
    size_t l = unicode::runeCount(s);
    size_t count = n < 0 || static_cast<size_t>(n) > l ? l : static_cast<size_t>(n);
    for (size_t i = 0; i + 1 < count; ++i) {
      size_t w = 1;
      unicode::decodeRune(s, 0, w);
      a.emplace_back(s.substr(0, w));
      s = s.substr(w);
    }
    if (count > 0) a.emplace_back(s);
    return a;
  }
  size_t count = 0;
  for (size_t p = s.find(sep); p != std::string_view::npos; p = s.find(sep, p + sep.size())) ++count;
  size_t limit = n < 0 ? count + 1 : static_cast<size_t>(n);
  if (limit > s.size() + 1) limit = s.size() + 1;
  while (a.size() + 1 < limit) {
    size_t m = s.find(sep);
    if (m == std::string_view::npos) break;
    a.emplace_back(s.substr(0, m));
    s = s.substr(m + sep.size());
  }
  a.emplace_back(s);
  return a;
}

std::uint64_t randomBelow(const Host& host, std::uint64_t n) {
  if (n <= 1) return 0;
  // Rejection sampling keeps the distribution uniform.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  for (;;) {
    unsigned char b[8];
    host.random(b, sizeof b);
    std::uint64_t x = 0;
    for (unsigned char c : b) x = (x << 8) | c;
    if (x < limit) return x % n;
  }
}

}  // namespace detail

namespace {

tmpl::FuncMap makeFuncMap(const std::shared_ptr<const Host>& host) {
  tmpl::FuncMap m;
  detail::addStrings(m, host);
  detail::addLists(m);
  detail::addDicts(m);
  detail::addDefaults(m, host);
  detail::addDates(m, host);
  detail::addEncoding(m);
  detail::addCrypto(m, host);
  detail::addRegex(m);
  detail::addOS(m, host);
  detail::addSemver(m);
  return m;
}

}  // namespace

tmpl::FuncMap funcMap(std::shared_ptr<const Host> host) {
  if (host && host != systemHost()) return makeFuncMap(host);
  // Made once: every manifest rendering asks for it, and functions are shared.
  static const tmpl::FuncMap system = makeFuncMap(systemHost());
  return system;
}

}  // namespace korvatine::sprig
