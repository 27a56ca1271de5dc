#pragma once
// The general function library of templates: the function names and
// semantics of the Sprig library that template authors know (strings,
// lists, dictionaries, encoding, hashes and crypto, dates, math, semantic
// versions, defaults, type conversion and reflection, regular expressions,
// paths, URLs, environment, network).
//
//   tmpl::Template t("cfg");
//   t.funcs(sprig::funcMap());
//
// The environment, the clock, the local time zone, randomness and name
// lookups come from a `Host`, so tests can fix them.

#include <memory>
#include <string>
#include <vector>

#include "lib/timefmt/time.hpp"
#include "lib/template/function.hpp"

namespace korvatine::sprig {

/// What the functions take from the outside world.
class Host {
 public:
  virtual ~Host() = default;
  /// os.Getenv: the variable's value, "" when unset.
  virtual std::string getenv(const std::string& name) const;
  /// time.Now.
  virtual timefmt::Time now() const;
  /// time.Local.
  virtual timefmt::LocationPtr local() const;
  /// Cryptographically strong random bytes.
  virtual void random(unsigned char* out, size_t n) const;
  /// net.LookupHost: the addresses of a host name (empty when unknown).
  virtual std::vector<std::string> lookupHost(const std::string& name) const;
};

/// The process's real environment, clock, zone, random source and resolver.
std::shared_ptr<const Host> systemHost();

/// Every library function, by name.
tmpl::FuncMap funcMap(std::shared_ptr<const Host> host = systemHost());

/// A time value as templates see it (time.Time): printed with Go's String,
/// with Go's methods (Format, Unix, Year, ...).
class TimeObject : public tmpl::Object {
 public:
  static constexpr std::string_view kTypeName = "time.Time";
  explicit TimeObject(timefmt::Time t) : t_(std::move(t)) {}
  const timefmt::Time& time() const { return t_; }

  std::string typeName() const override { return std::string(kTypeName); }
  std::string string() const override { return t_.String(); }
  std::optional<tmpl::Function> method(std::string_view name) const override;
  bool equals(const tmpl::Object& other) const override;
  Value toValue() const override;

 private:
  timefmt::Time t_;
};

/// A template value holding a time.
tmpl::Val timeVal(timefmt::Time t);

}  // namespace korvatine::sprig
