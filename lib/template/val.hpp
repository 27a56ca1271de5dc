#pragma once
// The values a template works on. Data comes in as `Value`, but a running
// template also holds things a Value cannot: Go-typed numbers (`int` versus
// `int64`), maps that functions mutate in place (Go maps are references),
// objects with fields and methods (times, semantic versions) and functions.
// `Val` is that value; `Type` is the Go static type that function parameters
// and container elements declare.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/format/format.hpp"
#include "lib/value/value.hpp"

namespace korvatine::tmpl {

class Val;
class Object;
class Function;

/// A Go static type, as far as templates need one.
class Type {
 public:
  enum class Kind : std::uint8_t {
    Any,      // interface {}
    Reflect,  // reflect.Value: the builtins see the raw value, missing included
    Bool,
    Int, Int8, Int16, Int32, Int64,
    Uint, Uint8, Uint16, Uint32, Uint64, Uintptr,
    Float32, Float64,
    Complex64, Complex128,
    String,
    List,    // []elem
    Map,     // map[string]elem
    Object,  // a named type (time.Time, *semver.Version, ...)
    Func,    // a function type, spelled by its signature
  };

  Type(Kind k = Kind::Any) : k_(k) {}
  static Type list(Type elem);
  static Type map(Type elem);
  static Type object(std::string name);
  static Type func(std::string signature);

  Kind kind() const { return k_; }
  /// Element type of a list or map (Any for others).
  const Type& elem() const;
  /// The Go spelling: "interface {}", "[]string", "map[string]interface {}".
  std::string name() const;
  bool operator==(const Type& o) const;

  bool isInt() const { return k_ >= Kind::Int && k_ <= Kind::Int64; }
  bool isUint() const { return k_ >= Kind::Uint && k_ <= Kind::Uintptr; }
  bool isFloat() const { return k_ == Kind::Float32 || k_ == Kind::Float64; }
  bool isComplex() const { return k_ == Kind::Complex64 || k_ == Kind::Complex128; }
  /// Go's canBeNil as the template engine uses it.
  bool canBeNil() const;

 private:
  Kind k_;
  std::shared_ptr<const Type> elem_;
  std::string name_;
};

/// Go's reflect kind names, as kindOf prints them ("string", "map", "slice", "ptr", ...).
std::string kindName(Type::Kind k);

/// A value with fields and methods that data cannot express (a time, a version).
class Object {
 public:
  virtual ~Object() = default;
  /// Go's %T spelling, e.g. "time.Time" or "*semver.Version".
  virtual std::string typeName() const = 0;
  /// The text %v prints (the value's String method).
  virtual std::string string() const = 0;
  /// reflect kind name for kindOf: "struct" or "ptr".
  virtual std::string kind() const { return "struct"; }
  /// An exported field, or nothing.
  virtual std::optional<Val> field(std::string_view name) const;
  /// A method bound to this object, or nothing.
  virtual std::optional<Function> method(std::string_view name) const;
  /// Go's == on two objects of the same type.
  virtual bool equals(const Object& other) const { return this == &other; }
  /// The value json.Marshal would write for it.
  virtual Value toValue() const;
};

struct ListData;
struct MapData;

class Val {
 public:
  enum class Kind : std::uint8_t { Invalid, Nil, Bool, Int, Uint, Float, Complex, String, List, Map, Object, Func };

  /// The invalid value: a missing map key, "no value".
  Val() = default;
  Val(bool b);
  Val(int v);
  Val(long v);
  Val(long long v);
  Val(unsigned long v);
  Val(double v);
  Val(const char* s);
  Val(std::string s);
  Val(std::string_view s);
  /// Converts data: objects become maps, arrays lists, integers Go `int`; a null
  /// inside the data is a nil value, a null as the whole data is no data (Go's nil).
  Val(const Value& v);

  /// A nil interface value (a null inside data, the `nil` constant).
  static Val nil();
  static Val integer(std::int64_t v, Type::Kind t = Type::Kind::Int);
  static Val uinteger(std::uint64_t v, Type::Kind t = Type::Kind::Uint64);
  static Val floating(double v, Type::Kind t = Type::Kind::Float64);
  static Val complex(double re, double im, Type::Kind t = Type::Kind::Complex128);
  static Val list(std::vector<Val> items, Type elem = Type());
  static Val strings(const std::vector<std::string>& items);
  static Val map(std::map<std::string, Val> entries = {}, Type elem = Type());
  /// A nil map of the given element type (writing into it fails).
  static Val nilMap(Type elem = Type());
  static Val object(std::shared_ptr<const Object> o);
  static Val func(std::shared_ptr<const Function> f);
  /// Template data; the same as the Value constructor.
  static Val data(const Value& v);

  Kind kind() const { return kind_; }
  bool valid() const { return kind_ != Kind::Invalid; }
  /// True for Invalid and Nil and for a nil map.
  bool isNil() const;

  bool boolean() const { return b_; }
  std::int64_t intValue() const { return i_; }
  std::uint64_t uintValue() const { return u_; }
  double floatValue() const { return f_; }
  double imagValue() const { return im_; }
  const std::string& str() const { return s_; }
  const std::vector<Val>& items() const;
  /// The map behind a map value (shared: writes are seen by every holder); null for a nil map.
  MapData* mapData() const { return map_.get(); }
  const std::shared_ptr<MapData>& mapPtr() const { return map_; }
  const Object* object() const { return obj_.get(); }
  const std::shared_ptr<const Object>& objectPtr() const { return obj_; }
  const Function* function() const { return fn_.get(); }
  const std::shared_ptr<const Function>& functionPtr() const { return fn_; }
  /// The Go number type of Int, Uint, Float and Complex values.
  Type::Kind numType() const { return num_; }

  /// The dynamic Go type.
  Type type() const;
  /// The static type's Go name: "interface {}" for a value read out of an
  /// interface container, else the dynamic type's name.
  std::string staticTypeName() const;
  /// The dynamic type's Go name (%T); "<nil>" for nil and invalid values.
  std::string typeName() const;
  /// Go's reflect kind name; "invalid" for nil.
  std::string kindName() const;

  /// Marks the value as held by an interface{} (read from a map or list of interface {}).
  Val boxed() const;
  Val unboxed() const&;
  Val unboxed() &&;
  bool isBoxed() const { return boxed_; }

  /// Length of a string, list or map; -1 for other kinds.
  std::int64_t length() const;
  /// Data form: maps to objects (sorted keys), lists to arrays, objects to their JSON form.
  Value toValue() const;
  /// The operand for the formatting library (Go's fmt sees the dynamic value).
  Arg toArg() const;

 private:
  Kind kind_ = Kind::Invalid;
  Type::Kind num_ = Type::Kind::Any;
  bool boxed_ = false;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  double im_ = 0;
  std::string s_;
  std::shared_ptr<const ListData> list_;
  std::shared_ptr<MapData> map_;
  std::shared_ptr<const Object> obj_;
  std::shared_ptr<const Function> fn_;
};

struct ListData {
  Type elem;
  std::vector<Val> items;
};

struct MapData {
  Type elem;
  /// Sorted by key, as Go prints and ranges over maps.
  std::map<std::string, Val> entries;
};

/// Go's fmt.Sprint of one value (%v).
std::string sprintVal(const Val& v);
/// Go's fmt.Sprint of several values.
std::string sprintVals(const std::vector<Val>& vs);

/// Go's truth of a value as `if` sees it; false in `ok` for kinds without truth.
bool isTrue(const Val& v, bool* ok = nullptr);
/// reflect.DeepEqual of two values.
bool deepEqual(const Val& a, const Val& b);

}  // namespace korvatine::tmpl
