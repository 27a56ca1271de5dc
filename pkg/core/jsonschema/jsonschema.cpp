#include "pkg/core/jsonschema/jsonschema.hpp"

#include <cctype>
#include <cstdlib>

#include "buildinfo.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::jsonschema {

namespace js = korvatine::jsonschema;

std::string DefaultBaseSchemaID() { return KORVATINE_SCHEMA_BASE_ID; }

std::string& SchemaVersion() {
  static std::string v;
  return v;
}

std::string CommentDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  return base + "/korvatine/_comments";
}

Status CloneCommentDirectory() {
  log::Debugf("documentation comments are built in, nothing to clone");
  return {};
}

std::string SnakeCase(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    if (std::isupper(c)) {
      bool prevLower = i > 0 && (std::islower(static_cast<unsigned char>(name[i - 1])) ||
                                 std::isdigit(static_cast<unsigned char>(name[i - 1])));
      bool nextLower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      bool prevUpper = i > 0 && std::isupper(static_cast<unsigned char>(name[i - 1]));
      if (!out.empty() && (prevLower || (prevUpper && nextLower))) out += '_';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Status Schema::initSchemaDirectory() const {
  if (fs::Exists(SchemaDir)) return {};
  return fs::MkdirAll(SchemaDir, 0755);
}

Value Schema::finish(Value reflected, const std::string& typeName) const {
  std::string base = BaseSchemaID;
  if (auto hash = base.find('#'); hash != std::string::npos) base.resize(hash);
  while (!base.empty() && base.back() == '/') base.pop_back();
  Value out = Value::object();
  if (!SchemaVersion().empty()) out["$schema"] = SchemaVersion();
  out["$id"] = base + "/" + SnakeCase(typeName);
  for (auto it = reflected.begin(); it != reflected.end(); ++it) out[it.key()] = it.value();
  return out;
}

std::string Schema::String() const {
  try {
    return JsonSchema.dump(4);
  } catch (const std::exception& e) {
    log::Errorf("marshal indent the jsonschema: %s", e.what());
    return "";
  }
}

Status Schema::Save() const { return fs::WriteFile(SchemaDir + "/config.json", String(), 0600); }

KindSchemas SpecSchemas(const std::map<std::string, record::Any>& kinds) {
  KindSchemas out;
  for (const auto& [kind, spec] : kinds) out[kind] = spec.schema();
  return out;
}

std::optional<std::map<std::string, Value>> BuildKindSchemas(const std::optional<Value>& base, const KindSchemas& kinds) {
  if (!base) return std::nullopt;
  std::map<std::string, Value> out;
  for (const auto& [kind, spec] : kinds) {
    Value s = *base;
    if (!s.contains("properties")) s["properties"] = Value::object();
    if (spec) s["properties"]["spec"] = *spec;
    s["properties"]["kind"] = Value::object({{"enum", Value::array({kind})}});
    out[kind] = std::move(s);
  }
  return out;
}

std::optional<Value> AppendOneOfToJsonSchema(const std::optional<Value>& base, const KindSchemas& kinds) {
  auto schemas = BuildKindSchemas(base, kinds);
  if (!schemas) return std::nullopt;
  // An empty oneOf is no schema at all: without kinds the base stands alone.
  if (schemas->empty()) return *base;
  Value alternatives = Value::array();
  for (auto& [kind, s] : *schemas) alternatives.push_back(std::move(s));  // std::map: byte order
  return Value::object({{"oneOf", std::move(alternatives)}});
}

std::optional<Value> AppendMapToJsonSchema(const std::optional<Value>& base, const KindSchemas& entries) {
  if (!base) return std::nullopt;
  Value s = *base;
  if (!s.contains("properties")) s["properties"] = Value::object();
  for (const auto& [name, schema] : entries) s["properties"][name] = schema ? *schema : Value::object();
  return s;
}

void stripSchemaKeyword(Value& value) {
  if (value.is_object()) {
    value.erase("$schema");
    for (auto& [k, v] : value.items()) stripSchemaKeyword(v);
  } else if (value.is_array()) {
    for (auto& v : value) stripSchemaKeyword(v);
  }
}

Result<Compiled> Compile(const std::string& identifier, const std::optional<Value>& schema) {
  if (!schema) return fail(format("no schema to compile for %q", identifier));
  Value doc = *schema;
  stripSchemaKeyword(doc);
  auto compiled = js::Compile(doc);
  if (!compiled) return fail(errorf("compile schema %q: %w", identifier, compiled.error()));
  return std::move(*compiled);
}

std::string quoteAll(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ", ") + format("%q", s);
  return out;
}

std::string plainText(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + plainText(v[i]);
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "map[";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += (first ? "" : " ") + it.key() + ":" + plainText(it.value());
      first = false;
    }
    return out + "]";
  }
  return v.dump();
}

std::string DescribeError(const js::ValidationError& leaf) {
  switch (leaf.kind) {
    case js::ErrorKind::Type: {
      std::string want;
      for (const auto& w : leaf.want) want += (want.empty() ? "" : " or ") + w;
      return format("expected %s, got %s", want, leaf.got);
    }
    case js::ErrorKind::Required: return format("missing required key(s) %s", quoteAll(leaf.want));
    case js::ErrorKind::Enum: return format("value %s is not one of %s", plainText(leaf.value), plainText(leaf.allowed));
    case js::ErrorKind::AdditionalProperties: {
      std::string out;
      for (const auto& k : leaf.want) out += (out.empty() ? "" : ", ") + format("unknown key %q", k);
      return out;
    }
    default: return leaf.message;
  }
}

namespace {

std::string joinPath(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : ".") + t;
  return out;
}

void flatten(const js::ValidationError& e, std::vector<Problem>& out) {
  if (!e.causes.empty()) {
    for (const auto& c : e.causes) flatten(c, out);
    return;
  }
  out.push_back(Problem{joinPath(e.instanceLocation), DescribeError(e), e.kind == js::ErrorKind::Required});
}

}  // namespace

std::vector<Problem> Validate(const Compiled& schema, const Value& value) {
  std::vector<Problem> out;
  if (auto err = schema.Validate(NormalizeValue(value))) flatten(*err, out);
  return out;
}

std::string Problem::String() const { return Path.empty() ? Message : format("%s: %s", Path, Message); }

Value NormalizeValue(const Value& value) {
  // The YAML reader already writes every key as text; copy the structure.
  if (value.is_object()) {
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = NormalizeValue(it.value());
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& v : value) out.push_back(NormalizeValue(v));
    return out;
  }
  return value;
}

}  // namespace korvatine::core::jsonschema
