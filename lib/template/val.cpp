/*
 * Implements the Go-style types and tagged values that templates compute with, and the printing,
 * truth and equality rules over them. Data enters through the Value constructor, which converts
 * containers recursively, and leaves through toValue() as data or toArg() as a formatting operand.
 * kind_ decides which payload field is meaningful, while num_ holds the exact Go number type.
 * Copies of a Val share list, map, object and function storage through shared pointers, so an
 * entry written through one copy of a map shows in the others. boxed_ marks a value held by an
 * interface{}, which affects staticTypeName() but not type().
 */
#include "lib/template/val.hpp"

#include <cmath>

#include "lib/template/function.hpp"

namespace korvatine::tmpl {

// ---------------------------------------------------------------- Type

Type Type::list(Type elem) {
  Type t(Kind::List);
  // The element sits behind a pointer because a Type cannot contain itself by value; copies of the
  // list type share this one const element.
  t.elem_ = std::make_shared<const Type>(std::move(elem));
  return t;
}

Type Type::map(Type elem) {
  Type t(Kind::Map);
  t.elem_ = std::make_shared<const Type>(std::move(elem));
  return t;
}

Type Type::object(std::string name) {
  Type t(Kind::Object);
  t.name_ = std::move(name);
  return t;
}

Type Type::func(std::string signature) {
  Type t(Kind::Func);
  t.name_ = std::move(signature);
  return t;
}

const Type& Type::elem() const {
  // Must be static because the function returns a reference. A reference to *elem_ lasts only
  // while some Type still shares that element.
  static const Type any;
  return elem_ ? *elem_ : any;
}

std::string Type::name() const {
  switch (k_) {
    case Kind::Any: return "interface {}";
    case Kind::Reflect: return "reflect.Value";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Uintptr: return "uintptr";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    case Kind::String: return "string";
    // Containers spell themselves from the outside in, so a map of lists of int gives
    // map[string][]int.
    case Kind::List: return "[]" + elem().name();
    case Kind::Map: return "map[string]" + elem().name();
    case Kind::Object:
    case Kind::Func: return name_;
  }
  return "?";
}

bool Type::operator==(const Type& o) const {
  if (k_ != o.k_) return false;
  // Elements compare recursively, so []string and []interface {} differ. Objects and functions
  // compare by their spelled name, and the remaining kinds match on kind alone.
  if (k_ == Kind::List || k_ == Kind::Map) return elem() == o.elem();
  if (k_ == Kind::Object || k_ == Kind::Func) return name_ == o.name_;
  return true;
}

bool Type::canBeNil() const {
  switch (k_) {
    case Kind::Any:
    case Kind::Reflect:
    case Kind::List:
    case Kind::Map:
    case Kind::Func: return true;
    // The leading star of the spelled name marks a pointer: *semver.Version can be nil, time.Time
    // cannot.
    case Kind::Object: return !name_.empty() && name_[0] == '*';
    default: return false;
  }
}

std::string kindName(Type::Kind k) {
  switch (k) {
    case Type::Kind::Any: return "interface";
    case Type::Kind::Reflect: return "struct";
    case Type::Kind::List: return "slice";
    case Type::Kind::Map: return "map";
    case Type::Kind::Func: return "func";
    case Type::Kind::Object: return "struct";
    // The kinds left over are scalars, whose kind name is the same as their type name.
    default: return Type(k).name();
  }
}

// ---------------------------------------------------------------- Object

std::optional<Val> Object::field(std::string_view) const { return std::nullopt; }
std::optional<Function> Object::method(std::string_view) const { return std::nullopt; }
// Unless a subclass overrides this, an object becomes a plain string in data output.
Value Object::toValue() const { return string(); }

// ---------------------------------------------------------------- Val

Val::Val(bool b) : kind_(Kind::Bool), b_(b) {}
// int, long and long long all become Go int whatever their C++ width; integer() is the way to
// choose another type, such as int64.
Val::Val(int v) : kind_(Kind::Int), num_(Type::Kind::Int), i_(v) {}
Val::Val(long v) : kind_(Kind::Int), num_(Type::Kind::Int), i_(v) {}
Val::Val(long long v) : kind_(Kind::Int), num_(Type::Kind::Int), i_(v) {}
// Gives Go uint, whereas uinteger() defaults to uint64; deepEqual() treats the two as different
// types even for equal numbers.
Val::Val(unsigned long v) : kind_(Kind::Uint), num_(Type::Kind::Uint), u_(v) {}
Val::Val(double v) : kind_(Kind::Float), num_(Type::Kind::Float64), f_(v) {}
// A null pointer becomes an empty string, since constructing std::string from null is undefined.
Val::Val(const char* s) : kind_(Kind::String), s_(s ? s : "") {}
Val::Val(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
Val::Val(std::string_view s) : kind_(Kind::String), s_(s) {}

Val::Val(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: break;  // no data at all; a null inside data is a nil value

    case Value::value_t::boolean: kind_ = Kind::Bool; b_ = v.get<bool>(); break;
    case Value::value_t::number_integer:
      kind_ = Kind::Int;
      num_ = Type::Kind::Int;
      i_ = v.get<std::int64_t>();
      break;
    // Unsigned data that fits in int64 is stored as Go int, so 5 has the same type whether it
    // arrives signed or unsigned. 9223372036854775808 is one past INT64_MAX and stays a uint64.
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        kind_ = Kind::Int;
        num_ = Type::Kind::Int;
        i_ = static_cast<std::int64_t>(u);
      } else {
        kind_ = Kind::Uint;
        num_ = Type::Kind::Uint64;
        u_ = u;
      }
      break;
    }
    case Value::value_t::number_float:
      kind_ = Kind::Float;
      num_ = Type::Kind::Float64;
      f_ = v.get<double>();
      break;
    case Value::value_t::string: kind_ = Kind::String; s_ = v.get_ref<const std::string&>(); break;
    case Value::value_t::array: {
      std::vector<Val> items;
      items.reserve(v.size());
      // Nulls are tested before converting because Val(x) would turn them into Invalid, which
      // means a missing value, instead of Nil. Elements are boxed since the list built here holds
      // interface {}.
      for (const auto& x : v) items.push_back(x.is_null() ? nil() : Val(x).boxed());
      *this = list(std::move(items));
      break;
    }
    case Value::value_t::object: {
      std::map<std::string, Val> m;
      for (const auto& [k, x] : v.items()) m[k] = x.is_null() ? nil() : Val(x).boxed();
      *this = map(std::move(m));
      break;
    }
    default: kind_ = Kind::String; s_ = v.dump(); break;
  }
}

Val Val::data(const Value& v) { return Val(v); }

Val Val::nil() {
  Val v;
  v.kind_ = Kind::Nil;
  // A nil is boxed from the start, and unboxed() leaves it so, because it exists only as an
  // interface value.
  v.boxed_ = true;
  return v;
}

Val Val::integer(std::int64_t i, Type::Kind t) {
  Val v;
  v.kind_ = Kind::Int;
  v.num_ = t;
  v.i_ = i;
  return v;
}

Val Val::uinteger(std::uint64_t u, Type::Kind t) {
  Val v;
  v.kind_ = Kind::Uint;
  v.num_ = t;
  v.u_ = u;
  return v;
}

Val Val::floating(double f, Type::Kind t) {
  Val v;
  v.kind_ = Kind::Float;
  v.num_ = t;
  v.f_ = f;
  return v;
}

Val Val::complex(double re, double im, Type::Kind t) {
  Val v;
  v.kind_ = Kind::Complex;
  v.num_ = t;
  v.f_ = re;
  v.im_ = im;
  return v;
}

Val Val::list(std::vector<Val> items, Type elem) {
  Val v;
  v.kind_ = Kind::List;
  auto d = std::make_shared<ListData>();
  // Read before elem is moved away below. It makes every item's boxed flag agree with the
  // container: an interface {} list boxes its items, while a typed list such as []string unboxes
  // them, apart from nils.
  bool any = elem.kind() == Type::Kind::Any;
  for (auto& x : items) x = any ? x.boxed() : x.unboxed();
  d->elem = std::move(elem);
  d->items = std::move(items);
  v.list_ = std::move(d);
  return v;
}

Val Val::strings(const std::vector<std::string>& items) {
  std::vector<Val> out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return list(std::move(out), Type::Kind::String);
}

// Called without arguments this gives an empty map that still has MapData, so isNil() is false for
// it; nilMap() leaves map_ null.
Val Val::map(std::map<std::string, Val> entries, Type elem) {
  Val v;
  v.kind_ = Kind::Map;
  auto d = std::make_shared<MapData>();
  bool any = elem.kind() == Type::Kind::Any;
  for (auto& [k, x] : entries) x = any ? x.boxed() : x.unboxed();
  d->elem = std::move(elem);
  d->entries = std::move(entries);
  v.map_ = std::move(d);
  return v;
}

Val Val::nilMap(Type elem) {
  Val v;
  v.kind_ = Kind::Map;
  // With no MapData to hold the element type, its kind is kept in num_, where type() looks for
  // string elements.
  v.num_ = elem.kind();
  return v;
}

Val Val::object(std::shared_ptr<const Object> o) {
  Val v;
  // Turning null into nil keeps the rule that an Object value has a non-null obj_, which type(),
  // kindName(), toValue() and toArg() dereference unchecked. func() does the same for fn_.
  if (!o) return nil();
  v.kind_ = Kind::Object;
  v.obj_ = std::move(o);
  return v;
}

Val Val::func(std::shared_ptr<const Function> f) {
  Val v;
  if (!f) return nil();
  v.kind_ = Kind::Func;
  v.fn_ = std::move(f);
  return v;
}

bool Val::isNil() const {
  return kind_ == Kind::Invalid || kind_ == Kind::Nil || (kind_ == Kind::Map && !map_);
}

const std::vector<Val>& Val::items() const {
  static const std::vector<Val> none;
  return list_ ? list_->items : none;
}

Type Val::type() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return Type::Kind::Any;
    case Kind::Bool: return Type::Kind::Bool;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float:
    case Kind::Complex: return num_;
    case Kind::String: return Type::Kind::String;
    case Kind::List: return Type::list(list_ ? list_->elem : Type());
    case Kind::Map:
      if (map_) return Type::map(map_->elem);
      return Type::map(num_ == Type::Kind::String ? Type(Type::Kind::String) : Type());
    case Kind::Object: return Type::object(obj_->typeName());
    case Kind::Func: return Type::func(fn_->signature());
  }
  return Type();
}

std::string Val::typeName() const {
  if (kind_ == Kind::Invalid || kind_ == Kind::Nil) return "<nil>";
  return type().name();
}

std::string Val::staticTypeName() const {
  // The boxed test comes first, so an int read from an interface {} list reports "interface {}"
  // here while typeName() still says "int".
  if (boxed_ || kind_ == Kind::Nil) return "interface {}";
  if (kind_ == Kind::Invalid) return "<nil>";
  return type().name();
}

std::string Val::kindName() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return "invalid";
    // The object answers for itself because the free kindName() calls every object type a struct,
    // and a pointer type needs "ptr".
    case Kind::Object: return obj_->kind();
    default: return tmpl::kindName(type().kind());
  }
}

Val Val::boxed() const {
  Val v = *this;
  v.boxed_ = true;
  return v;
}

Val Val::unboxed() const& {
  if (kind_ == Kind::Nil) return *this;
  Val v = *this;
  v.boxed_ = false;
  return v;
}

Val Val::unboxed() && {
  // Clears the flag in place and moves the payload out, which avoids copying the string of a
  // temporary.
  if (kind_ != Kind::Nil) boxed_ = false;
  return std::move(*this);
}

std::int64_t Val::length() const {
  switch (kind_) {
    // Counts bytes, not characters: a UTF-8 "é" has length 2.
    case Kind::String: return static_cast<std::int64_t>(s_.size());
    case Kind::List: return static_cast<std::int64_t>(items().size());
    case Kind::Map: return map_ ? static_cast<std::int64_t>(map_->entries.size()) : 0;
    default: return -1;
  }
}

namespace {

std::string complexText(double re, double im) {
  std::string s = "(" + formatFloat(re, 'g', -1);
  std::string i = formatFloat(im, 'g', -1);
  // The two parts are joined without a separator, so the imaginary one needs a sign: texts 1 and 2
  // give (1+2i), while -2 already carries its sign and gives (1-2i).
  if (i[0] != '-' && i[0] != '+') i = "+" + i;
  return s + i + "i)";
}

}  // namespace

Value Val::toValue() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return nullptr;
    case Kind::Bool: return b_;
    case Kind::Int: return i_;
    case Kind::Uint: return u_;
    case Kind::Float: return f_;
    // JSON has no complex numbers, so the value goes out as text.
    case Kind::Complex: return complexText(f_, im_);
    case Kind::String: return s_;
    case Kind::List: {
      Value a = Value::array();
      for (const auto& x : items()) a.push_back(x.toValue());
      return a;
    }
    case Kind::Map: {
      // A nil map becomes null and an empty one becomes {}; printForm() shows both as an empty
      // object.
      if (!map_) return nullptr;
      Value o = Value::object();
      for (const auto& [k, x] : map_->entries) o[k] = x.toValue();
      return o;
    }
    case Kind::Object: return obj_->toValue();
    case Kind::Func: return nullptr;
  }
  return nullptr;
}

namespace {

// The print form of composite values: objects by their String text, complex
// numbers in Go's spelling, everything else as data.
Value printForm(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Object: return v.object()->string();
    case Val::Kind::Complex: return complexText(v.floatValue(), v.imagValue());
    case Val::Kind::Func: return "0x0";
    case Val::Kind::List: {
      Value a = Value::array();
      // Recurses through printForm() rather than toValue(), so objects nested in containers also
      // print by their string() text instead of their data form.
      for (const auto& x : v.items()) a.push_back(printForm(x));
      return a;
    }
    case Val::Kind::Map: {
      if (!v.mapData()) return Value::object();
      Value o = Value::object();
      for (const auto& [k, x] : v.mapData()->entries) o[k] = printForm(x);
      return o;
    }
    default: return v.toValue();
  }
}

}  // namespace

Arg Val::toArg() const {
  switch (kind_) {
    case Kind::Invalid:
    case Kind::Nil: return Arg();
    case Kind::Bool: return Arg(b_);
    case Kind::Int:
      if (num_ == Type::Kind::Int32 || num_ == Type::Kind::Int8 || num_ == Type::Kind::Int16) {
        return Arg(static_cast<long long>(i_));
      }
      return Arg(static_cast<long long>(i_));
    case Kind::Uint: return Arg(static_cast<unsigned long long>(u_));
    case Kind::Float:
      // f_ is a double, so a float32 is narrowed first to make the operand carry the precision of
      // its Go type.
      if (num_ == Type::Kind::Float32) return Arg(toFloat32(f_));
      return Arg(f_);
    case Kind::Complex: return Arg::stringer(complexText(f_, im_), type().name());
    case Kind::String: return Arg(s_);
    case Kind::List:
    case Kind::Map: return Arg(printForm(*this));
    case Kind::Object: return Arg::stringer(obj_->string(), obj_->typeName());
    case Kind::Func: return Arg::stringer("0x0", fn_->signature());
  }
  return Arg();
}

std::string sprintVal(const Val& v) {
  // Sprint of one string is the string.
  if (v.kind() == Val::Kind::String) return v.str();
  return vsprint({v.toArg()});
}

std::string sprintVals(const std::vector<Val>& vs) {
  std::vector<Arg> args;
  args.reserve(vs.size());
  for (const auto& v : vs) args.push_back(v.toArg());
  return vsprint(args);
}

bool isTrue(const Val& v, bool* ok) {
  if (ok) *ok = true;
  switch (v.kind()) {
    case Val::Kind::Invalid:
    case Val::Kind::Nil: return false;
    case Val::Kind::Bool: return v.boolean();
    case Val::Kind::Int: return v.intValue() != 0;
    case Val::Kind::Uint: return v.uintValue() != 0;
    // NaN compares unequal to 0 and therefore counts as true.
    case Val::Kind::Float: return v.floatValue() != 0;
    case Val::Kind::Complex: return v.floatValue() != 0 || v.imagValue() != 0;
    case Val::Kind::String:
    case Val::Kind::List: return v.length() > 0;
    case Val::Kind::Map: return v.mapData() && !v.mapData()->entries.empty();
    case Val::Kind::Func: return true;
    case Val::Kind::Object: return true;  // structs are true, non-nil pointers too
  }
  if (ok) *ok = false;
  return false;
}

bool deepEqual(const Val& a, const Val& b) {
  // Lets Invalid and Nil equal each other despite their different kinds. Nil maps are kept out so
  // that they go through the type check and the map case below.
  if (a.isNil() && b.isNil() && a.kind() != Val::Kind::Map && b.kind() != Val::Kind::Map) return true;
  if (a.kind() != b.kind()) return false;
  // Equal numbers of different Go types stop here: int 1 and int64 1 share Kind::Int but are not
  // deeply equal.
  if (!(a.type() == b.type())) return false;
  switch (a.kind()) {
    case Val::Kind::Invalid:
    case Val::Kind::Nil: return true;
    case Val::Kind::Bool: return a.boolean() == b.boolean();
    case Val::Kind::Int: return a.intValue() == b.intValue();
    case Val::Kind::Uint: return a.uintValue() == b.uintValue();
    case Val::Kind::Float: return a.floatValue() == b.floatValue();
    case Val::Kind::Complex: return a.floatValue() == b.floatValue() && a.imagValue() == b.imagValue();
    case Val::Kind::String: return a.str() == b.str();
    case Val::Kind::List: {
      const auto& x = a.items();
      const auto& y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!deepEqual(x[i], y[i])) return false;
      }
      return true;
    }
    case Val::Kind::Map: {
      // Two nil maps are equal, but a nil map and an empty one are not, because only one of the
      // pointers is null.
      if (!a.mapData() || !b.mapData()) return a.mapData() == b.mapData();
      const auto& x = a.mapData()->entries;
      const auto& y = b.mapData()->entries;
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        // With the sizes already equal, finding each key of x in y is enough to prove that the key
        // sets match.
        auto it = y.find(k);
        if (it == y.end() || !deepEqual(v, it->second)) return false;
      }
      return true;
    }
    // The type check above guarantees that both objects report the same typeName() before equals()
    // runs.
    case Val::Kind::Object: return a.object()->equals(*b.object());
    // Functions are unequal even to themselves, so a list or map containing one never equals its
    // own copy.
    case Val::Kind::Func: return false;
  }
  return false;
}

// ---------------------------------------------------------------- Function

std::string Function::signature() const {
  const auto& ps = params();
  std::string s = "func(";
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i) s += ", ";
    // The last parameter of a variadic function is its element type, not a list. Parameters string
    // and interface {} with a string result and an error give func(string, ...interface {})
    // (string, error).
    if (variadic() && i + 1 == ps.size()) s += "...";
    s += ps[i].name();
  }
  s += ")";
  if (returnsError()) s += " (" + result().name() + ", error)";
  else s += " " + result().name();
  return s;
}

}  // namespace korvatine::tmpl
