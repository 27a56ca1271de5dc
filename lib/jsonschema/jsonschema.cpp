#include "lib/jsonschema/jsonschema.hpp"

#include <cmath>
#include <map>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"

namespace korvatine::jsonschema {

using PatternMap = std::map<std::string, regexp::Regexp>;

namespace {

const char* const kTypes[] = {"null", "boolean", "integer", "number", "string", "array", "object"};

bool knownType(const std::string& t) {
  for (const char* k : kTypes)
    if (t == k) return true;
  return false;
}

Status checkSchema(const Value& s, const std::string& at);

Status checkList(const Value& s, const char* key, const std::string& at) {
  if (!s.contains(key)) return {};
  const Value& list = s[key];
  if (!list.is_array() || list.empty()) return fail(format("%s/%s: must be a non-empty array", at, key));
  for (size_t i = 0; i < list.size(); ++i)
    if (auto st = checkSchema(list[i], format("%s/%s/%d", at, key, i)); !st) return st;
  return {};
}

Status checkSchema(const Value& s, const std::string& at) {
  if (s.is_boolean()) return {};
  if (!s.is_object()) return fail(format("%s: a schema must be an object or a boolean", at.empty() ? "/" : at));
  for (const char* unsupported : {"$ref", "$dynamicRef", "prefixItems", "if", "dependentSchemas"})
    if (s.contains(unsupported)) return fail(format("%s: keyword %s is not supported", at.empty() ? "/" : at, unsupported));
  if (s.contains("type")) {
    const Value& t = s["type"];
    bool ok = t.is_string() ? knownType(t.get<std::string>()) : t.is_array() && !t.empty();
    if (t.is_array())
      for (const auto& e : t) ok = ok && e.is_string() && knownType(e.get<std::string>());
    if (!ok) return fail(format("%s/type: not a type or list of types", at));
  }
  if (s.contains("enum") && !s["enum"].is_array()) return fail(format("%s/enum: must be an array", at));
  if (s.contains("required")) {
    const Value& r = s["required"];
    bool ok = r.is_array();
    if (ok)
      for (const auto& e : r) ok = ok && e.is_string();
    if (!ok) return fail(format("%s/required: must be an array of strings", at));
  }
  if (s.contains("properties")) {
    const Value& p = s["properties"];
    if (!p.is_object()) return fail(format("%s/properties: must be an object", at));
    for (auto it = p.begin(); it != p.end(); ++it)
      if (auto st = checkSchema(it.value(), format("%s/properties/%s", at, it.key())); !st) return st;
  }
  if (s.contains("patternProperties")) {
    const Value& p = s["patternProperties"];
    if (!p.is_object()) return fail(format("%s/patternProperties: must be an object", at));
    for (auto it = p.begin(); it != p.end(); ++it) {
      if (auto re = regexp::Regexp::Compile(it.key()); !re)
        return fail(format("%s/patternProperties: %s", at, re.error().message()));
      if (auto st = checkSchema(it.value(), format("%s/patternProperties/%s", at, it.key())); !st) return st;
    }
  }
  for (const char* key : {"additionalProperties", "items", "not"})
    if (s.contains(key))
      if (auto st = checkSchema(s[key], format("%s/%s", at, key)); !st) return st;
  for (const char* key : {"oneOf", "anyOf", "allOf"})
    if (auto st = checkList(s, key, at); !st) return st;
  return {};
}

std::string pointerToken(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

bool typeMatches(const std::string& want, const Value& v) {
  if (want == "number") return v.is_number();
  if (want == "integer") return TypeName(v) == "integer";
  return TypeName(v) == want;
}

// Equality of JSON values, numbers compared by value (1 equals 1.0).
bool equalJSON(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!equalJSON(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !equalJSON(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Every expression of every patternProperties in `s`, compiled (checkSchema
// has already compiled each once).
void collectPatterns(const Value& s, PatternMap& out) {
  if (s.is_array()) {
    for (const auto& e : s) collectPatterns(e, out);
    return;
  }
  if (!s.is_object()) return;
  for (auto it = s.begin(); it != s.end(); ++it) {
    // Values, not schemas.
    if (it.key() == "enum" || it.key() == "const" || it.key() == "default" || it.key() == "examples") continue;
    if (it.key() == "patternProperties" && it->is_object())
      for (auto p = it->begin(); p != it->end(); ++p)
        if (!out.contains(p.key()))
          if (auto re = regexp::Regexp::Compile(p.key())) out.emplace(p.key(), std::move(*re));
    collectPatterns(it.value(), out);
  }
}

class Walker {
 public:
  explicit Walker(const PatternMap& patterns) : patterns_(patterns) {}

  // Validates `v` against `s`; failures go into `out` (one node per failing keyword).
  void validate(const Value& s, const Value& v, std::vector<std::string>& loc, const std::string& kw,
                std::vector<ValidationError>& out) {
    if (s.is_boolean()) {
      if (!s.get<bool>()) out.push_back(leaf(ErrorKind::False, loc, kw, "false schema", v));
      return;
    }
    if (s.contains("type")) {
      std::vector<std::string> want;
      if (s["type"].is_string()) want.push_back(s["type"].get<std::string>());
      else
        for (const auto& t : s["type"]) want.push_back(t.get<std::string>());
      bool ok = false;
      for (const auto& w : want) ok = ok || typeMatches(w, v);
      if (!ok) {
        auto e = leaf(ErrorKind::Type, loc, kw + "/type", "", v);
        e.want = want;
        e.got = TypeName(v);
        std::string joined;
        for (const auto& w : want) joined += (joined.empty() ? "" : " or ") + w;
        e.message = format("expected %s, but got %s", joined, e.got);
        out.push_back(std::move(e));
      }
    }
    if (s.contains("enum")) {
      bool ok = false;
      for (const auto& a : s["enum"]) ok = ok || equalJSON(a, v);
      if (!ok) {
        auto e = leaf(ErrorKind::Enum, loc, kw + "/enum", format("value must be one of %s", s["enum"].dump()), v);
        e.allowed = s["enum"];
        out.push_back(std::move(e));
      }
    }
    if (s.contains("const") && !equalJSON(s["const"], v)) {
      auto e = leaf(ErrorKind::Const, loc, kw + "/const", format("value must be %s", s["const"].dump()), v);
      e.allowed = s["const"];
      out.push_back(std::move(e));
    }
    if (v.is_object()) object(s, v, loc, kw, out);
    if (v.is_array() && s.contains("items")) {
      for (size_t i = 0; i < v.size(); ++i) {
        loc.push_back(std::to_string(i));
        validate(s["items"], v[i], loc, kw + "/items", out);
        loc.pop_back();
      }
    }
    if (s.contains("allOf")) {
      std::vector<ValidationError> causes;
      for (size_t i = 0; i < s["allOf"].size(); ++i)
        validate(s["allOf"][i], v, loc, format("%s/allOf/%d", kw, i), causes);
      if (!causes.empty()) out.push_back(group(ErrorKind::AllOf, loc, kw + "/allOf", "allOf failed", v, std::move(causes)));
    }
    if (s.contains("anyOf")) {
      std::vector<ValidationError> causes;
      bool ok = false;
      for (size_t i = 0; i < s["anyOf"].size() && !ok; ++i) {
        std::vector<ValidationError> one;
        validate(s["anyOf"][i], v, loc, format("%s/anyOf/%d", kw, i), one);
        if (one.empty()) ok = true;
        else causes.push_back(wrap(loc, format("%s/anyOf/%d", kw, i), v, std::move(one)));
      }
      if (!ok) out.push_back(group(ErrorKind::AnyOf, loc, kw + "/anyOf", "anyOf failed", v, std::move(causes)));
    }
    if (s.contains("oneOf")) {
      std::vector<ValidationError> causes;
      std::vector<size_t> matched;
      for (size_t i = 0; i < s["oneOf"].size(); ++i) {
        std::vector<ValidationError> one;
        validate(s["oneOf"][i], v, loc, format("%s/oneOf/%d", kw, i), one);
        if (one.empty()) matched.push_back(i);
        else causes.push_back(wrap(loc, format("%s/oneOf/%d", kw, i), v, std::move(one)));
      }
      if (matched.empty()) {
        out.push_back(group(ErrorKind::OneOf, loc, kw + "/oneOf", "oneOf failed, none matched", v, std::move(causes)));
      } else if (matched.size() > 1) {
        out.push_back(leaf(ErrorKind::OneOf, loc, kw + "/oneOf",
                           format("oneOf failed, subschemas %d, %d matched", matched[0], matched[1]), v));
      }
    }
    if (s.contains("not")) {
      std::vector<ValidationError> one;
      validate(s["not"], v, loc, kw + "/not", one);
      if (one.empty()) out.push_back(leaf(ErrorKind::Not, loc, kw + "/not", "not failed", v));
    }
  }

  static ValidationError leaf(ErrorKind kind, const std::vector<std::string>& loc, std::string kw, std::string message,
                              const Value& v) {
    ValidationError e;
    e.kind = kind;
    e.instanceLocation = loc;
    e.keywordLocation = std::move(kw);
    e.message = std::move(message);
    e.value = v;
    return e;
  }
  static ValidationError group(ErrorKind kind, const std::vector<std::string>& loc, std::string kw, std::string message,
                               const Value& v, std::vector<ValidationError> causes) {
    auto e = leaf(kind, loc, std::move(kw), std::move(message), v);
    e.causes = std::move(causes);
    return e;
  }
  // One alternative's failures, as one node: the failure itself when there is one.
  static ValidationError wrap(const std::vector<std::string>& loc, std::string kw, const Value& v,
                              std::vector<ValidationError> causes) {
    if (causes.size() == 1) return std::move(causes.front());
    return group(ErrorKind::Group, loc, std::move(kw), "validation failed", v, std::move(causes));
  }

 private:
  const PatternMap& patterns_;

  void object(const Value& s, const Value& v, std::vector<std::string>& loc, const std::string& kw,
              std::vector<ValidationError>& out) {
    if (s.contains("required")) {
      std::vector<std::string> missing;
      for (const auto& k : s["required"])
        if (!v.contains(k.get<std::string>())) missing.push_back(k.get<std::string>());
      if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + format("%q", m);
        auto e = leaf(ErrorKind::Required, loc, kw + "/required", "missing properties " + list, v);
        e.want = std::move(missing);
        out.push_back(std::move(e));
      }
    }
    const Value* props = s.contains("properties") ? &s["properties"] : nullptr;
    const Value* patterned = s.contains("patternProperties") ? &s["patternProperties"] : nullptr;
    std::vector<std::string> extra;
    for (auto it = v.begin(); it != v.end(); ++it) {
      loc.push_back(it.key());
      bool matched = props != nullptr && props->contains(it.key());
      if (matched) validate((*props)[it.key()], it.value(), loc, kw + "/properties/" + pointerToken(it.key()), out);
      if (patterned != nullptr) {
        for (auto p = patterned->begin(); p != patterned->end(); ++p) {
          auto re = patterns_.find(p.key());
          if (re == patterns_.end() || !re->second.MatchString(it.key())) continue;
          matched = true;
          validate(p.value(), it.value(), loc, kw + "/patternProperties/" + pointerToken(p.key()), out);
        }
      }
      if (!matched && s.contains("additionalProperties")) {
        const Value& ap = s["additionalProperties"];
        if (ap.is_boolean() && !ap.get<bool>()) extra.push_back(it.key());
        else validate(ap, it.value(), loc, kw + "/additionalProperties", out);
      }
      loc.pop_back();
    }
    if (!extra.empty()) {
      std::string list;
      for (const auto& x : extra) list += (list.empty() ? "" : ", ") + format("%q", x);
      auto e = leaf(ErrorKind::AdditionalProperties, loc, kw + "/additionalProperties",
                    "additional properties " + list + " not allowed", v);
      e.want = std::move(extra);
      out.push_back(std::move(e));
    }
  }
};

}  // namespace

struct Schema::Patterns {
  PatternMap byText;
};

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: {
      double d = v.get<double>();
      return std::isfinite(d) && std::floor(d) == d ? "integer" : "number";
    }
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "unknown";
  }
}

Result<Schema> Compile(const Value& document) {
  if (auto st = checkSchema(document, ""); !st) return fail(st.error());
  Schema s;
  s.doc_ = document;
  auto patterns = std::make_shared<Schema::Patterns>();
  collectPatterns(document, patterns->byText);
  s.patterns_ = std::move(patterns);
  return s;
}

std::optional<ValidationError> Schema::Validate(const Value& value) const {
  std::vector<ValidationError> out;
  std::vector<std::string> loc;
  static const PatternMap none;
  Walker w(patterns_ ? patterns_->byText : none);
  w.validate(doc_, value, loc, "", out);
  if (out.empty()) return std::nullopt;
  return Walker::group(ErrorKind::Group, {}, "", "jsonschema validation failed", value, std::move(out));
}

}  // namespace korvatine::jsonschema
