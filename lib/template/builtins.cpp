// The builtin functions of templates, following Go's text/template/funcs.go.

#include <cstdio>

#include "lib/format/format.hpp"
#include "lib/template/internal.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::tmpl {

namespace {

// Folds a nil value into the invalid Val, so callers need one valid() test for both. Code that
// must tell them apart, such as length, looks at the kind first.
Val indirectInterface(const Val& v) {
  if (v.kind() == Val::Kind::Nil) return Val();
  return v.unboxed();
}

// ---------------------------------------------------------------- indexing

Result<size_t> indexArg(const Val& index, size_t cap) {
  std::int64_t x;
  switch (index.kind()) {
    case Val::Kind::Int: x = index.intValue(); break;
    case Val::Kind::Uint: x = static_cast<std::int64_t>(index.uintValue()); break;
    case Val::Kind::Invalid: return fail("cannot index slice/array with nil");
    default: return fail("cannot index slice/array with type " + index.typeName());
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) return fail(format("index out of range: %d", x));
  return static_cast<size_t>(x);
}

bool intLike(const Val& v) { return v.kind() == Val::Kind::Int || v.kind() == Val::Kind::Uint; }
bool intLike(const Type& t) { return t.isInt() || t.isUint(); }

// Go's prepareArg: checks (and converts integers for) one argument of a call.
Result<Val> prepareArg(Val value, const Type& argType) {
  if (!value.valid()) {
    if (!argType.canBeNil()) return fail("value is nil; should be of type " + argType.name());
    if (argType.kind() == Type::Kind::Any) return Val::nil();
    if (argType.kind() == Type::Kind::Map) return Val::nilMap(argType.elem());
    if (argType.kind() == Type::Kind::List) return Val::list({}, argType.elem());
    return Val::nil();
  }
  if (argType.kind() == Type::Kind::Any || argType.kind() == Type::Kind::Reflect) return value;
  if (value.type() == argType) return value;
  if (intLike(value) && intLike(argType)) {
    if (argType.isInt()) {
      std::int64_t i = value.kind() == Val::Kind::Int ? value.intValue() : static_cast<std::int64_t>(value.uintValue());
      return Val::integer(i, argType.kind());
    }
    std::uint64_t u = value.kind() == Val::Kind::Uint ? value.uintValue() : static_cast<std::uint64_t>(value.intValue());
    return Val::uinteger(u, argType.kind());
  }
  return fail("value has type " + value.typeName() + "; should be " + argType.name());
}

// Goes one level deeper per index, so indexes 1 and 2 read item[1][2], and no index returns the
// item itself. Each result becomes the item of the next round.
Result<Raw> index(Raw itemIn, Rest<Raw> indexes) {
  Val item = indirectInterface(itemIn.v);
  if (!item.valid()) return fail("index of untyped nil");
  for (const auto& idx : indexes) {
    Val index = indirectInterface(idx.v);
    // An earlier round can leave nil here, for example when a key is missing from a map whose
    // elements are not strings; indexing further then fails.
    if (item.kind() == Val::Kind::Nil) return fail("index of nil pointer");
    // Elements taken from a list or map may be boxed, so the switch needs the inner value.
    item = item.unboxed();
    switch (item.kind()) {
      case Val::Kind::List:
      case Val::Kind::String: {
        size_t len = static_cast<size_t>(item.length());
        auto x = indexArg(index, len);
        if (!x) return fail(x.error());
        if (*x == len) return fail(format("index out of range: %d", *x));
        if (item.kind() == Val::Kind::String) {
          // Strings are indexed by byte, not by character: index 1 of "abc" gives the uint8 98.
          item = Val::uinteger(static_cast<unsigned char>(item.str()[*x]), Type::Kind::Uint8);
        } else {
          item = item.items()[*x];
        }
        break;
      }
      case Val::Kind::Map: {
        // Map keys are strings, so an integer index fails here with a type error and is not turned
        // into text.
        auto key = prepareArg(index, Type::Kind::String);
        if (!key) return fail(key.error());
        const MapData* d = item.mapData();
        Type elem = item.type().elem();
        std::optional<Val> found;
        // A nil map has no data and is read as an empty one.
        if (d && key->kind() == Val::Kind::String) {
          auto it = d->entries.find(key->str());
          if (it != d->entries.end()) found = it->second;
        }
        if (found) {
          // A missing key is no error: it gives "" when the elements are strings and nil for other
          // element types.
          item = *found;
        } else if (elem.kind() == Type::Kind::String) {
          item = Val(std::string());
        } else {
          item = Val::nil();
        }
        break;
      }
      default: return fail("can't index item of type " + item.typeName());
    }
  }
  return Raw{item};
}

// Takes up to three bounds, where missing ones default to 0 and the length. "abcdef" with 1 and 3
// gives "bc". String bounds count bytes, so they can cut a UTF-8 character in two.
Result<Raw> slice(Raw itemIn, Rest<Raw> indexes) {
  Val item = indirectInterface(itemIn.v);
  if (!item.valid()) return fail("slice of untyped nil");
  if (indexes.size() > 3) return fail(format("too many slice indexes: %d", indexes.size()));
  size_t cap;
  switch (item.kind()) {
    case Val::Kind::String:
      if (indexes.size() == 3) return fail("cannot 3-index slice a string");
      cap = item.str().size();
      break;
    case Val::Kind::List: cap = item.items().size(); break;
    default: return fail("can't slice item of type " + item.typeName());
  }
  // The third entry is only read when three indexes are given. It is checked against the second
  // bound but does not change the result.
  size_t idx[3] = {0, static_cast<size_t>(item.length()), 0};
  for (size_t i = 0; i < indexes.size(); ++i) {
    auto x = indexArg(indirectInterface(indexes[i].v), cap);
    if (!x) return fail(x.error());
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) return fail(format("invalid slice index: %d > %d", idx[0], idx[1]));
  if (indexes.size() == 3 && idx[1] > idx[2]) return fail(format("invalid slice index: %d > %d", idx[1], idx[2]));
  if (item.kind() == Val::Kind::String) return Raw{Val(item.str().substr(idx[0], idx[1] - idx[0]))};
  const auto& items = item.items();
  // The chosen elements are copied into a new list that keeps the element type of the old one.
  std::vector<Val> out(items.begin() + static_cast<std::ptrdiff_t>(idx[0]),
                       items.begin() + static_cast<std::ptrdiff_t>(idx[1]));
  return Raw{Val::list(std::move(out), item.type().elem())};
}

// Nil and invalid have different messages, so the kind is tested before valid() and
// indirectInterface, which merges the two, is not used.
Result<int> length(Raw itemIn) {
  const Val& v = itemIn.v;
  if (v.kind() == Val::Kind::Nil) return fail("len of nil pointer");
  if (!v.valid()) return fail("reflect: call of reflect.Value.Type on zero Value");
  Val item = v.unboxed();
  switch (item.kind()) {
    case Val::Kind::String:
    case Val::Kind::List:
    case Val::Kind::Map: return static_cast<int>(item.length());
    default: return fail("len of type " + item.typeName());
  }
}

// ---------------------------------------------------------------- call

Result<Raw> call(std::vector<Val>& args) {
  std::string name = args[0].str();
  Val fn = indirectInterface(args[1]);
  if (!fn.valid()) return fail("call of nil");
  if (fn.kind() != Val::Kind::Func) return fail("non-function " + name + " of type " + fn.typeName());
  const Function& f = *fn.function();
  size_t numIn = f.params().size();
  size_t given = args.size() - 2;
  if (f.variadic()) {
    // numIn counts the variadic parameter, which may receive nothing, so one less is enough.
    if (given < numIn - 1) return fail(format("wrong number of args for %s: got %d want at least %d", name, given, numIn - 1));
  } else if (given != numIn) {
    return fail(format("wrong number of args for %s: got %d want %d", name, given, numIn));
  }
  std::vector<Val> argv;
  for (size_t i = 0; i < given; ++i) {
    Val arg = indirectInterface(args[i + 2]);
    // Arguments from the last parameter on share its type: with parameters (string, int...)
    // argument 0 is checked as string, and 1, 2 and later ones as int.
    const Type& argType = (!f.variadic() || i < numIn - 1) ? f.params()[i] : f.params().back();
    auto p = prepareArg(arg, argType);
    // The number in the message counts from 0 and leaves out the name and function. The first
    // error stays wrapped, so callers can still reach it.
    if (!p) return fail(Error::wrapping(format("arg %d: %s", i, p.error().message()), {p.error()}));
    argv.push_back(*p);
  }
  auto r = f.call(argv);
  if (!r) return fail(r.error());
  return Raw{*r};
}

// ---------------------------------------------------------------- escaping

// Go's evalArgs: one text as it is, else the operands printed as Sprint does,
// a missing value as "<no value>".
std::string evalArgs(const std::vector<Val>& args) {
  if (args.size() == 1 && args[0].kind() == Val::Kind::String) return args[0].str();
  std::vector<Arg> a;
  for (const auto& v : args) {
    // A nil map is left out of this case and is printed through toArg like other values.
    if (v.isNil() && v.kind() != Val::Kind::Map) a.emplace_back("<no value>");
    else a.push_back(v.toArg());
  }
  return vsprint(a);
}

// ---------------------------------------------------------------- comparison

enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

// Sorts a value for eq and lt. Lists, maps, functions, objects and nil all end as Invalid, which
// lt refuses and eq handles in a branch of its own.
BasicKind basicKind(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::Bool: return BasicKind::Bool;
    case Val::Kind::Int: return BasicKind::Int;
    case Val::Kind::Uint: return BasicKind::Uint;
    case Val::Kind::Float: return BasicKind::Float;
    case Val::Kind::Complex: return BasicKind::Complex;
    case Val::Kind::String: return BasicKind::String;
    default: return BasicKind::Invalid;
  }
}

// The three comparison errors are local statics: each is built on first use, so none depends on
// the order in which globals are initialized.
const Error& errBadComparisonType() {
  static const Error e("invalid type for comparison");
  return e;
}
const Error& errBadComparison() {
  static const Error e("incompatible types for comparison");
  return e;
}
const Error& errNoComparison() {
  static const Error e("missing argument for comparison");
  return e;
}

// The reflect kind, for the comparison of non-basic values.
int reflectKind(const Val& v) {
  if (!v.valid()) return 0;
  return static_cast<int>(v.kind()) + (v.kind() == Val::Kind::Object ? 100 : 0);
}

bool comparableKind(const Val& v) {
  return v.kind() != Val::Kind::List && v.kind() != Val::Kind::Map && v.kind() != Val::Kind::Func;
}

// True as soon as one of the later arguments equals the first. The rest are then not looked at: eq
// 1 1 "a" is true, but eq 1 "a" 1 fails on the text before it reaches the match.
Result<bool> eq(Raw a1, Rest<Raw> rest) {
  Val arg1 = indirectInterface(a1.v);
  if (rest.empty()) return fail(errNoComparison());
  BasicKind k1 = basicKind(arg1);
  for (const auto& r : rest) {
    Val arg = indirectInterface(r.v);
    BasicKind k2 = basicKind(arg);
    bool t = false;
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        // The sign is tested before the cast, since -1 as an unsigned number would equal
        // 18446744073709551615.
        t = arg1.intValue() >= 0 && static_cast<std::uint64_t>(arg1.intValue()) == arg.uintValue();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        // Here the signed operand is the second one, so the sign test is on it.
        t = arg.intValue() >= 0 && arg1.uintValue() == static_cast<std::uint64_t>(arg.intValue());
      } else if (arg1.valid() && arg.valid()) {
        // Different basic kinds are an error only when both values exist. Comparing nil with 1
        // leaves t false and goes on.
        return fail(errBadComparison());
      }
    } else {
      switch (k1) {
        case BasicKind::Bool: t = arg1.boolean() == arg.boolean(); break;
        case BasicKind::Complex:
          t = arg1.floatValue() == arg.floatValue() && arg1.imagValue() == arg.imagValue();
          break;
        case BasicKind::Float: t = arg1.floatValue() == arg.floatValue(); break;
        case BasicKind::Int: t = arg1.intValue() == arg.intValue(); break;
        case BasicKind::String: t = arg1.str() == arg.str(); break;
        case BasicKind::Uint: t = arg1.uintValue() == arg.uintValue(); break;
        case BasicKind::Invalid: {
          int r1 = reflectKind(arg1), r2 = reflectKind(arg);
          if (r1 != r2 && r1 != 0 && r2 != 0) {
            return fail(format("non-comparable types %s: %v, %s: %v", sprintVal(arg1), arg1.typeName(),
                               arg.typeName(), sprintVal(arg)));
          }
          // When either side is nil the answer is whether both are, which also lets a nil list or
          // map be compared without reaching the kind check below.
          bool n1 = arg1.isNil(), n2 = arg.isNil();
          if (n1 || n2) {
            t = n1 == n2;
          } else {
            if (!comparableKind(arg)) {
              return fail(format("non-comparable type %s: %v", sprintVal(arg), arg.typeName()));
            }
            if (arg1.kind() == Val::Kind::Object && arg.kind() == Val::Kind::Object) {
              // Type names must match before equals is asked, so a "*semver.Version" never equals
              // a "semver.Version". Other kinds that reach this point leave t false.
              t = arg1.object()->typeName() == arg.object()->typeName() && arg1.object()->equals(*arg.object());
            }
          }
          break;
        }
      }
    }
    if (t) return true;
  }
  return false;
}

// The order that le, gt and ge are built on. The first argument's kind is checked before the
// second one is unwrapped, and only signed and unsigned integers may be mixed.
Result<bool> lt(Raw a1, Raw a2) {
  Val arg1 = indirectInterface(a1.v);
  BasicKind k1 = basicKind(arg1);
  if (k1 == BasicKind::Invalid) return fail(errBadComparisonType());
  Val arg2 = indirectInterface(a2.v);
  BasicKind k2 = basicKind(arg2);
  if (k2 == BasicKind::Invalid) return fail(errBadComparisonType());
  if (k1 != k2) {
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
      // A negative number is below every unsigned one; past that test the cast keeps the value.
      return arg1.intValue() < 0 || static_cast<std::uint64_t>(arg1.intValue()) < arg2.uintValue();
    }
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
      // The mirrored case: nothing unsigned is below a negative number.
      return arg2.intValue() >= 0 && arg1.uintValue() < static_cast<std::uint64_t>(arg2.intValue());
    }
    return fail(errBadComparison());
  }
  switch (k1) {
    case BasicKind::Bool:
    case BasicKind::Complex: return fail(errBadComparisonType());
    case BasicKind::Float: return arg1.floatValue() < arg2.floatValue();
    case BasicKind::Int: return arg1.intValue() < arg2.intValue();
    case BasicKind::String: return arg1.str() < arg2.str();
    case BasicKind::Uint: return arg1.uintValue() < arg2.uintValue();
    default: return fail(errBadComparisonType());
  }
}

// An error or a true from lt is final; only a false leaves equality to be tested.
Result<bool> le(Raw a1, Raw a2) {
  auto l = lt(a1, a2);
  if (!l || *l) return l;
  return eq(a1, Rest<Raw>{a2});
}

// The negation of le. An error is handed on before negating, so a failed comparison never turns
// into a result.
Result<bool> gt(Raw a1, Raw a2) {
  auto l = le(a1, a2);
  if (!l) return l;
  return !*l;
}

Result<bool> ge(Raw a1, Raw a2) {
  auto l = lt(a1, a2);
  if (!l) return l;
  return !*l;
}

// Takes exactly two operands, unlike eq, and passes on its errors unchanged.
Result<bool> ne(Raw a1, Raw a2) {
  auto e = eq(a1, Rest<Raw>{a2});
  if (!e) return e;
  return !*e;
}

FuncMap makeBuiltins() {
  FuncMap m;
  // and/or are evaluated by the executor itself, which stops at the deciding operand.
  auto shortCircuit = [](Raw a, Rest<Raw>) { return a; };
  m["and"] = fn(shortCircuit);
  m["or"] = fn(shortCircuit);
  {
    Function::Callable c = [](std::vector<Val>& args) -> Result<Val> {
      auto r = call(args);
      if (!r) return std::unexpected(r.error());
      return r->v;
    };
    // Built by hand and not through fn, because call works on the whole argument vector. Its
    // Reflect parameters let values of different types through.
    m["call"] = Function({Type::Kind::Reflect, Type::Kind::Reflect}, true, Type::Kind::Reflect, true, c);
  }
  // The arguments are joined into one text first and escaped after that, so text added by the
  // joining is escaped too; js and urlquery do the same.
  m["html"] = fn([](Rest<Val> args) { return htmlEscapeString(evalArgs(args)); });
  m["index"] = fn(index);
  m["slice"] = fn(slice);
  m["js"] = fn([](Rest<Val> args) { return jsEscapeString(evalArgs(args)); });
  m["len"] = fn(length);
  m["not"] = fn([](Raw a) { return !isTrue(indirectInterface(a.v)); });
  m["print"] = fn([](Rest<Val> args) { return sprintVals(args); });
  m["printf"] = fn([](std::string f, Rest<Val> args) {
    std::vector<Arg> a;
    for (const auto& v : args) a.push_back(v.toArg());
    return vformat(f, a);
  });
  m["println"] = fn([](Rest<Val> args) {
    std::vector<Arg> a;
    for (const auto& v : args) a.push_back(v.toArg());
    return vsprintln(a);
  });
  m["urlquery"] = fn([](Rest<Val> args) { return urlQueryEscape(evalArgs(args)); });
  m["eq"] = fn(eq);
  m["ge"] = fn(ge);
  m["gt"] = fn(gt);
  m["le"] = fn(le);
  m["lt"] = fn(lt);
  m["ne"] = fn(ne);
  return m;
}

}  // namespace

const FuncMap& builtins() {
  // Built on the first call, which C++ makes safe between threads, and kept until the program
  // ends, so callers may hold the reference.
  static const FuncMap m = makeBuiltins();
  return m;
}

namespace {

// One pass over the input, so the & of an inserted entity is not escaped again: a<b&c becomes
// a&lt;b&amp;c. A zero byte becomes U+FFFD. Only htmlModeEscape asks for + to be escaped;
// otherwise it falls through and is copied.
std::string htmlEscape(std::string_view s, bool escapePlus) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\uFFFD"; break;
      case '+':
        if (escapePlus) {
          out += "&#43;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string htmlEscapeString(std::string_view s) { return htmlEscape(s, false); }

std::string htmlModeEscape(std::string_view s) { return htmlEscape(s, true); }

std::string jsEscapeString(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t w = 1;
    // decodeRune sets w to the bytes read, and the loop moves on by that much. A printable
    // character is copied in its original bytes, the others are written by code point.
    char32_t r = unicode::decodeRune(s, i, w);
    if (unicode::isPrint(r)) {
      out.append(s.substr(i, w));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    }
    i += w;
  }
  return out;
}

std::string urlQueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative
    // index into hex.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A space becomes + and a literal + becomes %2B, so the two stay distinct. Characters
      // outside ASCII are escaped byte by byte: U+00E9 gives %C3%A9.
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace korvatine::tmpl
