#pragma once
// Functions callable from templates. A `Function` has a Go signature (the
// engine checks and converts arguments against it exactly as Go's reflection
// does, with Go's error texts) and a callable on `Val`s. `fn(lambda)` derives
// the signature from a C++ lambda's parameter and return types:
//
//   funcs["repeat"] = fn([](int count, std::string s) { ... return text; });
//   funcs["toYaml"] = fn([](const Value& v) -> Result<std::string> { ... });
//
// Parameter types: Val (interface {}), Value (interface {}, converted to data),
// Raw (the unconverted value, missing values included), std::string, bool,
// int, std::int64_t, std::uint64_t, double, std::vector<std::string>
// ([]string), std::vector<Val> ([]interface {}), Dict (map[string]interface {}),
// Obj<T> (a named object type); Rest<T> as the last parameter makes the
// function variadic. Return types: the same, plus Result<T> for (T, error).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/template/val.hpp"

namespace korvatine::tmpl {

class Function {
 public:
  using Callable = std::function<Result<Val>(std::vector<Val>& args)>;

  Function() = default;
  /// `params` lists fixed parameters; with `variadic` the last one is the element type of the `...` part.
  Function(std::vector<Type> params, bool variadic, Type result, bool returnsError, Callable call)
      : impl_(std::make_shared<const Impl>(
            Impl{std::move(params), variadic, std::move(result), returnsError, std::move(call)})) {}

  explicit operator bool() const { return impl_ && static_cast<bool>(impl_->call); }
  const std::vector<Type>& params() const { return impl_ ? impl_->params : none().params; }
  bool variadic() const { return impl_ && impl_->variadic; }
  const Type& result() const { return impl_ ? impl_->result : none().result; }
  bool returnsError() const { return impl_ && impl_->returnsError; }
  /// Calls with arguments already converted to the parameter types.
  Result<Val> call(std::vector<Val>& args) const { return impl_ ? impl_->call(args) : none().call(args); }
  /// Go's spelling of the function type: "func(string, ...interface {}) string".
  std::string signature() const;

 private:
  // Never changed once made: function maps copied into every template share it.
  struct Impl {
    std::vector<Type> params;
    bool variadic = false;
    Type result;
    bool returnsError = false;
    Callable call;
  };
  static const Impl& none() {
    static const Impl empty;
    return empty;
  }
  std::shared_ptr<const Impl> impl_;
};

/// Name → function, as Go's template.FuncMap.
using FuncMap = std::map<std::string, Function, std::less<>>;

/// The variadic tail of a parameter list.
template <class T>
struct Rest : std::vector<T> {
  using std::vector<T>::vector;
};

/// A reflect.Value parameter: the argument exactly as evaluated.
struct Raw {
  Val v;
};

/// A map[string]interface {} parameter or result, shared with the caller.
struct Dict {
  Val v;  // a Map value (possibly a nil map)
  Dict() : v(Val::map()) {}
  explicit Dict(Val m) : v(std::move(m)) {}
  MapData* data() const { return v.mapData(); }
};

/// A parameter or result of a named object type T (T::kTypeName is its Go name).
template <class T>
struct Obj {
  std::shared_ptr<const T> ptr;
  const T& operator*() const { return *ptr; }
  const T* operator->() const { return ptr.get(); }
};

namespace detail {

template <class T>
struct IsRest : std::false_type {};
template <class T>
struct IsRest<Rest<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

template <class T>
struct Conv;

template <>
struct Conv<Val> {
  static Type type() { return Type::Kind::Any; }
  static Val get(const Val& v) { return v; }
  static Val make(Val v) { return v.boxed(); }
};
template <>
struct Conv<Raw> {
  static Type type() { return Type::Kind::Reflect; }
  static Raw get(const Val& v) { return Raw{v}; }
  static Val make(Raw r) { return r.v; }
};
template <>
struct Conv<Value> {
  static Type type() { return Type::Kind::Any; }
  static Value get(const Val& v) { return v.toValue(); }
  static Val make(const Value& v) { return v.is_null() ? Val::nil() : Val(v).boxed(); }
};
template <>
struct Conv<std::string> {
  static Type type() { return Type::Kind::String; }
  static std::string get(const Val& v) { return v.str(); }
  static Val make(std::string s) { return Val(std::move(s)); }
};
template <>
struct Conv<bool> {
  static Type type() { return Type::Kind::Bool; }
  static bool get(const Val& v) { return v.boolean(); }
  static Val make(bool b) { return Val(b); }
};
template <>
struct Conv<int> {
  static Type type() { return Type::Kind::Int; }
  static int get(const Val& v) { return static_cast<int>(v.intValue()); }
  static Val make(int i) { return Val::integer(i, Type::Kind::Int); }
};
template <>
struct Conv<std::int64_t> {
  static Type type() { return Type::Kind::Int64; }
  static std::int64_t get(const Val& v) { return v.intValue(); }
  static Val make(std::int64_t i) { return Val::integer(i, Type::Kind::Int64); }
};
template <>
struct Conv<std::uint32_t> {
  static Type type() { return Type::Kind::Uint32; }
  static std::uint32_t get(const Val& v) { return static_cast<std::uint32_t>(v.uintValue()); }
  static Val make(std::uint32_t u) { return Val::uinteger(u, Type::Kind::Uint32); }
};
template <>
struct Conv<std::uint64_t> {
  static Type type() { return Type::Kind::Uint64; }
  static std::uint64_t get(const Val& v) { return v.uintValue(); }
  static Val make(std::uint64_t u) { return Val::uinteger(u, Type::Kind::Uint64); }
};
template <>
struct Conv<double> {
  static Type type() { return Type::Kind::Float64; }
  static double get(const Val& v) { return v.floatValue(); }
  static Val make(double f) { return Val::floating(f, Type::Kind::Float64); }
};
template <>
struct Conv<std::vector<std::string>> {
  static Type type() { return Type::list(Type::Kind::String); }
  static std::vector<std::string> get(const Val& v) {
    std::vector<std::string> out;
    for (const auto& x : v.items()) out.push_back(x.str());
    return out;
  }
  static Val make(const std::vector<std::string>& s) { return Val::strings(s); }
};
template <>
struct Conv<std::vector<Val>> {
  static Type type() { return Type::list(Type::Kind::Any); }
  static std::vector<Val> get(const Val& v) {
    std::vector<Val> out;
    for (const auto& x : v.items()) out.push_back(x.unboxed());
    return out;
  }
  static Val make(std::vector<Val> items) { return Val::list(std::move(items)); }
};
template <>
struct Conv<std::vector<int>> {
  static Type type() { return Type::list(Type::Kind::Int); }
  static std::vector<int> get(const Val& v) {
    std::vector<int> out;
    for (const auto& x : v.items()) out.push_back(static_cast<int>(x.intValue()));
    return out;
  }
  static Val make(const std::vector<int>& items) {
    std::vector<Val> out;
    for (int i : items) out.push_back(Val::integer(i));
    return Val::list(std::move(out), Type::Kind::Int);
  }
};
template <>
struct Conv<Dict> {
  static Type type() { return Type::map(Type::Kind::Any); }
  static Dict get(const Val& v) { return Dict(v.unboxed()); }
  static Val make(Dict d) { return d.v.unboxed(); }
};
template <class T>
struct Conv<Obj<T>> {
  static Type type() { return Type::object(std::string(T::kTypeName)); }
  static Obj<T> get(const Val& v) { return Obj<T>{std::dynamic_pointer_cast<const T>(v.objectPtr())}; }
  static Val make(Obj<T> o) { return Val::object(std::move(o.ptr)); }
};

template <class T, size_t I>
T getArg(std::vector<Val>& args) {
  if constexpr (IsRest<T>::value) {
    T rest;
    for (size_t k = I; k < args.size(); ++k) rest.push_back(Conv<typename T::value_type>::get(args[k]));
    return rest;
  } else {
    return Conv<T>::get(args[I]);
  }
}

template <class R>
struct ResultOf {
  using type = R;
};
template <class T>
struct ResultOf<std::expected<T, Error>> {
  using type = T;
};

template <class F, class R, class... A>
Function make(F f) {
  std::vector<Type> params;
  bool variadic = false;
  (
      [&] {
        using T = std::decay_t<A>;
        if constexpr (IsRest<T>::value) {
          variadic = true;
          params.push_back(Conv<typename T::value_type>::type());
        } else {
          params.push_back(Conv<T>::type());
        }
      }(),
      ...);
  using Plain = typename ResultOf<R>::type;
  Function::Callable call = [f = std::move(f)](std::vector<Val>& args) -> Result<Val> {
    auto invoke = [&]<size_t... I>(std::index_sequence<I...>) -> R {
      return f(getArg<std::decay_t<A>, I>(args)...);
    };
    if constexpr (IsResult<R>::value) {
      auto r = invoke(std::index_sequence_for<A...>{});
      if (!r) return std::unexpected(r.error());
      return Conv<Plain>::make(std::move(*r));
    } else {
      return Conv<Plain>::make(invoke(std::index_sequence_for<A...>{}));
    }
  };
  return Function(std::move(params), variadic, Conv<Plain>::type(), IsResult<R>::value, std::move(call));
}

template <class M>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  template <class F>
  static Function build(F f) {
    return make<F, R, A...>(std::move(f));
  }
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  template <class F>
  static Function build(F f) {
    return make<F, R, A...>(std::move(f));
  }
};

}  // namespace detail

/// A template function from a lambda or function object; see the top of this file.
template <class F>
Function fn(F f) {
  return detail::Signature<decltype(&F::operator())>::build(std::move(f));
}

/// A template function from a plain function pointer.
template <class R, class... A>
Function fn(R (*f)(A...)) {
  return detail::make<R (*)(A...), R, A...>(f);
}

}  // namespace korvatine::tmpl
