#pragma once
// Go-compatible formatting: printf verbs (%s %d %q %v %t %T %x %X %f %e %g %c
// %o %b %w), flags and widths, Sprint/Sprintln joining, strconv-style quoting
// and float text. Format strings written for Go read the same here.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine {

/// One operand of a formatting call, with the Go type name %T prints.
class Arg {
 public:
  enum class Kind { Nil, Bool, Int, Uint, Float, String, Error, List, Map, Stringer };

  Arg() : kind_(Kind::Nil), type_("<nil>") {}
  Arg(std::nullptr_t) : Arg() {}
  Arg(bool b) : kind_(Kind::Bool), type_("bool"), b_(b) {}
  Arg(char c) : kind_(Kind::Int), type_("int32"), i_(static_cast<unsigned char>(c)) {}
  Arg(int v) : kind_(Kind::Int), type_("int"), i_(v) {}
  Arg(long v) : kind_(Kind::Int), type_("int"), i_(v) {}
  Arg(long long v) : kind_(Kind::Int), type_("int"), i_(v) {}
  Arg(unsigned v) : kind_(Kind::Uint), type_("uint"), u_(v) {}
  Arg(unsigned long v) : kind_(Kind::Uint), type_("uint"), u_(v) {}
  Arg(unsigned long long v) : kind_(Kind::Uint), type_("uint"), u_(v) {}
  Arg(double v) : kind_(Kind::Float), type_("float64"), f_(v) {}
  Arg(float v) : kind_(Kind::Float), type_("float32"), f_(v) {}
  Arg(const char* s) : kind_(s ? Kind::String : Kind::Nil), type_(s ? "string" : "<nil>"), s_(s ? s : "") {}
  Arg(std::string s) : kind_(Kind::String), type_("string"), s_(std::move(s)) {}
  Arg(std::string_view s) : kind_(Kind::String), type_("string"), s_(s) {}
  Arg(const Error& e);
  Arg(const Value& v);

  template <class T>
  Arg(const std::vector<T>& list) : kind_(Kind::List), type_("[]" + Arg(T{}).typeName()) {
    for (const auto& x : list) items_.emplace_back(Arg(x));
  }
  template <class T>
  Arg(const std::set<T>& set) : kind_(Kind::List), type_("[]" + Arg(T{}).typeName()) {
    for (const auto& x : set) items_.emplace_back(Arg(x));
  }
  template <class K, class V, class C>
  Arg(const std::map<K, V, C>& m)
      : kind_(Kind::Map), type_("map[" + Arg(K{}).typeName() + "]" + Arg(V{}).typeName()) {
    for (const auto& [k, v] : m) entries_.emplace_back(Arg(k), Arg(v));
    sortEntries();
  }
  template <class K, class V>
  Arg(const std::unordered_map<K, V>& m)
      : kind_(Kind::Map), type_("map[" + Arg(K{}).typeName() + "]" + Arg(V{}).typeName()) {
    for (const auto& [k, v] : m) entries_.emplace_back(Arg(k), Arg(v));
    sortEntries();
  }
  template <class T>
  Arg(const std::optional<T>& o) : Arg(o ? Arg(*o) : Arg()) {}
  /// Any type with a `std::string String() const` member prints through it.
  template <class T, class = std::enable_if_t<std::is_same_v<decltype(std::declval<const T&>().String()), std::string>>>
  Arg(const T& v) : kind_(Kind::Stringer), type_(goTypeNameOf<T>()), s_(v.String()) {}

  /// A value printed by a function, under the Go type name `typeName`.
  static Arg stringer(std::string text, std::string typeName);

  Kind kind() const { return kind_; }
  const std::string& typeName() const { return type_; }
  bool isString() const { return kind_ == Kind::String; }
  bool boolValue() const { return b_; }
  std::int64_t intValue() const { return i_; }
  std::uint64_t uintValue() const { return u_; }
  double floatValue() const { return f_; }
  const std::string& text() const { return s_; }
  const Error* error() const { return err_.get(); }
  const std::vector<Arg>& items() const { return items_; }
  const std::vector<std::pair<Arg, Arg>>& entries() const { return entries_; }

 private:
  template <class T>
  static std::string goTypeNameOf() {
    if constexpr (requires { T::kGoTypeName; }) return std::string(T::kGoTypeName);
    else return "struct";
  }
  void sortEntries();

  Kind kind_;
  std::string type_;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::shared_ptr<const Error> err_;
  std::vector<Arg> items_;
  std::vector<std::pair<Arg, Arg>> entries_;
};

/// Go's fmt.Sprintf over already converted operands.
std::string vformat(std::string_view fmt, const std::vector<Arg>& args);
/// Go's fmt.Sprint: operands joined, a blank between two that are both non-text.
std::string vsprint(const std::vector<Arg>& args);
/// Go's fmt.Sprintln: operands joined by blanks, with a final newline.
std::string vsprintln(const std::vector<Arg>& args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return vformat(fmt, std::vector<Arg>{Arg(args)...});
}
template <class... A>
std::string sprint(const A&... args) {
  return vsprint(std::vector<Arg>{Arg(args)...});
}
template <class... A>
std::string sprintln(const A&... args) {
  return vsprintln(std::vector<Arg>{Arg(args)...});
}

/// Go's fmt.Errorf: the formatted message, wrapping every operand of a %w verb.
Error verrorf(std::string_view fmt, const std::vector<Arg>& args);
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  return verrorf(fmt, std::vector<Arg>{Arg(args)...});
}

/// Go's strconv.Quote: double quotes, Go escapes, invalid bytes as \xNN.
std::string quote(std::string_view s);
/// Go's strconv.QuoteToASCII.
std::string quoteToASCII(std::string_view s);
/// Go's strconv.Unquote for "..." `...` and '...' literals.
Result<std::string> unquote(std::string_view s);

/// Go's float32(v): the nearest float, an infinity beyond the largest one
/// (a plain C++ conversion of such a value is undefined).
float toFloat32(double v);

/// Go's strconv.FormatFloat for 'e', 'E', 'f', 'g', 'G' (prec -1: shortest),
/// bitSize 64 or 32.
std::string formatFloat(double v, char fmt, int prec, int bitSize = 64);

/// Go's %v of a generic value: maps as map[k:v ...] in key order, lists as [a b].
std::string formatValue(const Value& v);

}  // namespace korvatine
