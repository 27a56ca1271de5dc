/*
 * Checks manifests against JSON schemas built from the config records and reports problems and
 * deprecated keys. A Registry, built once per process, holds the schemas of the root and of the
 * five resource sections, and compiles the schema of a kind's spec on first use. For each
 * document, checkDocuments runs a Validator in three layers: the root with its sections emptied,
 * then each entry without its spec, then the spec against its kind. ValidateSchema and
 * FindDeprecatedKeys each keep one half of what the validators collect.
 */
#include "pkg/core/pipeline/config/schema.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::pipeline::config {

namespace js = korvatine::jsonschema;
namespace gen = core::jsonschema;

std::string SchemaProblem::String() const {
  // The document number is shown only from the second document on, as in "m.yaml[1]
  // targets.app.kind: ..."; the first one appears as plain "m.yaml".
  std::string out = Document > 0 ? format("%s[%d]", File, Document) : File;
  if (!Path.empty()) out = format("%s %s", out, Path);
  return format("%s: %s", out, Message);
}

namespace {

const char* const kBaseID = SchemaBaseID;

// Each name here needs a source in kindSources and its own branch in entrySchema and
// entryHiddenKeys, where any name not listed is treated as an action.
const std::vector<std::string>& resourceSections() {
  static const std::vector<std::string> s{"sources", "conditions", "targets", "scms", "actions"};
  return s;
}

// The settings record of one kind, as far as the check needs it.
struct KindSpec {
  // A function, so that the schema is built only when the kind is first used.
  std::function<std::optional<Value>()> schema;
  // Keys left out of the schema, which are reported as deprecated instead of unknown.
  std::vector<std::string> hidden;
};
using KindTable = std::map<std::string, std::optional<KindSpec>>;

KindTable fromRecords(const std::map<std::string, record::Any>& kinds) {
  KindTable out;
  for (const auto& [kind, spec] : kinds) {
    if (!spec.schema()) {  // no record: the kind's spec goes unchecked
      // An empty entry means the kind is known but has no schema, unlike a kind missing from the
      // table, which is unsupported.
      out[kind] = std::nullopt;
      continue;
    }
    // `spec` is captured by copy, because the function is kept in the registry and called later.
    out[kind] = KindSpec{[spec] { return spec.schema(); }, spec.hiddenKeys()};
  }
  return out;
}

KindTable actionKinds() {
  KindTable out;
  for (auto& [kind, schema] : pipeline::action::GetActionSpecSchemas()) {
    if (!schema) out[kind] = std::nullopt;
    else out[kind] = KindSpec{[s = *schema] { return std::optional<Value>(s); }, {}};
  }
  return out;
}

std::map<std::string, std::string> deprecatedFieldKeys(const std::vector<std::string>& hidden) {
  std::map<std::string, std::string> out;
  const auto& replacements = deprecatedReplacements();
  for (const auto& key : hidden) {
    std::string l = strings::ToLowerASCII(key);
    auto it = replacements.find(l);
    // A hidden key without a listed replacement points to its own lower-case form.
    out[key] = it != replacements.end() ? it->second : l;
  }
  return out;
}

// Schemas and key tables shared by all validators. `root`, `resources` and `kindSources` are
// filled while the registry is built and only read afterwards; the other tables can change on use
// and are accessed under `mutex`.
struct Registry {
  js::Schema root;
  std::map<std::string, js::Schema> resources;
  std::map<std::string, KindTable> kindSpecs;
  /// Where each section's kinds come from: a kind registered after the
  /// registry was built (test kinds) is picked up on its first use.
  std::map<std::string, std::function<KindTable()>> kindSources;
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::string>> deprecated;
  // Entries are added but not removed, and a std::map does not move its elements, so the pointers
  // given out by specSchema stay valid after the lock is released.
  std::map<std::string, js::Schema> compiled;

  // There are three outcomes: an error for an unknown section or kind or a schema that does not
  // compile, a null pointer for a kind whose spec goes unchecked, and otherwise the compiled
  // schema.
  Result<const js::Schema*> specSchema(const std::string& section, const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex);
    auto table = kindSpecs.find(section);
    if (table == kindSpecs.end()) return fail(format("unknown section %q", section));
    auto row = table->second.find(kind);
    if (row == table->second.end()) {
      // The whole table is read anew from its source before the kind is given up as unsupported.
      table->second = kindSources.at(section)();
      row = table->second.find(kind);
      if (row == table->second.end()) return fail(format("unsupported kind %q", kind));
    }
    if (!row->second) return static_cast<const js::Schema*>(nullptr);
    std::string name = section + "/" + kind;
    if (auto it = compiled.find(name); it != compiled.end()) return &it->second;
    auto s = gen::Compile(kBaseID + name, row->second->schema());
    if (!s) return fail(s.error());
    auto [it, _] = compiled.emplace(name, std::move(*s));
    // Stored under the same "section/kind" name that the validator later passes to deprecatedKey.
    deprecated[name] = deprecatedFieldKeys(row->second->hidden);
    return &it->second;
  }

  std::optional<std::string> deprecatedKey(const std::string& schemaName, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto table = deprecated.find(schemaName);
    if (table == deprecated.end()) return std::nullopt;
    auto it = table->second.find(key);
    if (it == table->second.end()) return std::nullopt;
    // Returned as a copy, so the caller needs no lock to use it.
    return it->second;
  }

  std::vector<std::string> kinds(const std::string& section) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    if (auto it = kindSpecs.find(section); it != kindSpecs.end())
      for (const auto& [kind, _] : it->second) out.push_back(kind);
    return out;
  }
};

// The schema of one section's entries: their own keys, `kind` the only
// required one in the resource sections and none in the others.
Value entrySchema(const std::string& section) {
  Value s;
  if (section == "sources") s = record::reflectSchema<pipeline::source::Config>();
  else if (section == "conditions") s = record::reflectSchema<pipeline::condition::Config>();
  else if (section == "targets") s = record::reflectSchema<pipeline::target::Config>();
  else if (section == "scms") s = record::reflectSchema<pipeline::scm::Config>();
  else s = record::reflectSchema<pipeline::action::Config>();
  if (section == "scms" || section == "actions") s.erase("required");
  else s["required"] = Value::array({"kind"});
  // The entry check asks only that `spec` be an object; what is inside depends on the kind and is
  // checked against that kind's own schema.
  if (s["properties"].contains("spec")) s["properties"]["spec"] = Value::object({{"type", "object"}});
  // The former `conditionids` of targets is decoded still, but only as a deprecated key.
  s["properties"].erase("deprecatedconditionids");
  return s;
}

std::vector<std::string> entryHiddenKeys(const std::string& section) {
  if (section == "sources") return record::hiddenKeys<pipeline::source::Config>();
  if (section == "conditions") return record::hiddenKeys<pipeline::condition::Config>();
  if (section == "targets") {
    auto keys = record::hiddenKeys<pipeline::target::Config>();
    // Its counterpart is the property that entrySchema removes, so the key is reported as
    // deprecated.
    keys.push_back("conditionids");
    return keys;
  }
  if (section == "scms") return record::hiddenKeys<pipeline::scm::Config>();
  return record::hiddenKeys<pipeline::action::Config>();
}

Result<std::unique_ptr<Registry>> newSchemaRegistry() {
  auto r = std::make_unique<Registry>();
  auto root = gen::Compile(std::string(kBaseID) + "root", rootSchema());
  if (!root) return fail(errorf("build the manifest schema: %w", root.error()));
  r->root = std::move(*root);
  for (const char* s : {"sources", "conditions", "targets"})
    r->kindSources[s] = [] { return fromRecords(pipeline::resource::GetResourceMapping()); };
  r->kindSources["scms"] = [] { return fromRecords(pipeline::scm::GetScmMapping()); };
  r->kindSources["actions"] = [] { return actionKinds(); };
  // A first reading of all kinds; specSchema reads a section again when it meets a kind that is
  // not there.
  for (const auto& [section, source] : r->kindSources) r->kindSpecs[section] = source();
  r->deprecated["root"] = deprecatedFieldKeys(record::hiddenKeys<Spec>());
  for (const auto& section : resourceSections()) {
    auto s = gen::Compile(kBaseID + section, entrySchema(section));
    if (!s) return fail(errorf("build the %q schema: %w", section, s.error()));
    r->resources.emplace(section, std::move(*s));
    r->deprecated[section] = deprecatedFieldKeys(entryHiddenKeys(section));
  }
  return r;
}

// Builds the registry on the first call, and concurrent callers wait for it. A failed build is
// remembered too: later calls return the same error without trying again. The registry is static,
// so the pointer may be kept.
Result<Registry*> getSchemaRegistry() {
  static std::once_flag once;
  static std::unique_ptr<Registry> registry;
  static Error error;
  std::call_once(once, [] {
    auto r = newSchemaRegistry();
    if (r) registry = std::move(*r);
    else error = r.error();
  });
  if (!registry) return fail(error);
  return registry.get();
}

std::string shape(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "a mapping";
    case Value::value_t::array: return "a sequence";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_float: return "float64";
    // Signed and unsigned integers both end up here.
    default: return "int";
  }
}

// Follows `tokens` down the schema and lists the keys allowed there, as candidates for a
// suggestion. A token is taken as a property name first, then as a position in a list, then as a
// free key of a map. The list is empty when the schema leads no further.
std::vector<std::string> propertyNames(const Value& schema, const std::vector<std::string>& tokens) {
  const Value* s = &schema;
  for (const auto& t : tokens) {
    if (s->is_object() && s->contains("properties") && (*s)["properties"].contains(t)) s = &(*s)["properties"][t];
    else if (s->is_object() && s->contains("items")) s = &(*s)["items"];
    else if (s->is_object() && s->contains("additionalProperties") && (*s)["additionalProperties"].is_object())
      s = &(*s)["additionalProperties"];
    else return {};
  }
  std::vector<std::string> out;
  if (s->is_object() && s->contains("properties"))
    for (auto it = (*s)["properties"].begin(); it != (*s)["properties"].end(); ++it) out.push_back(it.key());
  return out;
}

std::string extend(const std::string& path, const std::string& token) {
  return path.empty() ? token : path + "." + token;
}

// Checks a single document and gathers its findings in `problems` and `deprecated`. It holds a
// reference to the registry, which must outlive it, and is meant for one document, since both
// lists only grow.
class Validator {
 public:
  Validator(Registry& r, std::string file, int document) : registry_(r), file_(std::move(file)), document_(document) {}

  std::vector<SchemaProblem> problems;
  std::vector<DeprecatedKey> deprecated;

  void validateDocument(const Value& value) {
    if (!value.is_object()) {
      add("", SeverityError, format("expected a mapping, got %s", shape(value)));
      return;
    }
    // Sections that are mappings are emptied in the copy, so the root check does not look at their
    // entries. A section of another type stays as it is and is reported by the root check.
    Value copy = value;
    for (const auto& section : resourceSections())
      if (copy.contains(section) && copy[section].is_object()) copy[section] = Value::object();
    check(registry_.root, copy, "", {}, "root");
    for (const auto& section : resourceSections()) validateResources(value, section);
  }

 private:
  Registry& registry_;
  std::string file_;
  int document_;

  // Keys and values come from the manifest: credentials in addresses are masked.
  void add(const std::string& path, const Severity& severity, std::string message) {
    problems.push_back(SchemaProblem{file_, document_, telemetry::SanitizeError(Error(path)), severity,
                                     telemetry::SanitizeError(Error(std::move(message)))});
  }

  void validateResources(const Value& document, const std::string& section) {
    auto it = document.find(section);
    // A section that is not a mapping has been dealt with by the root check already.
    if (it == document.end() || !it->is_object()) return;
    std::vector<std::string> ids;
    for (auto e = it->begin(); e != it->end(); ++e) ids.push_back(e.key());
    // Sorting the ids gives the problems a fixed order.
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
      const Value& entry = (*it)[id];
      std::string path = section + "." + id;
      if (entry.is_object()) validateResource(entry, section, path);
      else add(path, SeverityError, format("expected a mapping, got %s", shape(entry)));
    }
  }

  // Checks the entry's own keys first, then its kind, and the spec last, because the kind decides
  // which schema the spec is checked against.
  void validateResource(const Value& entry, const std::string& section, const std::string& path) {
    Value own = entry;
    own.erase("spec");
    // A kind that is not a text is reported once, below.
    if (auto k = own.find("kind"); k != own.end() && !k->is_string()) own.erase("kind");
    // The id is cut off after the section name, not split at dots, so "targets.my.app" gives
    // "targets" and "my.app".
    const std::vector<std::string> tokens{section, path.substr(section.size() + 1)};
    check(registry_.resources.at(section), own, path, tokens, section);
    auto kindIt = entry.find("kind");
    if (section == "scms" && kindIt == entry.end()) {
      auto disabled = entry.find("disabled");
      // A disabled scm is the one entry that may go without a kind.
      if (disabled != entry.end() && disabled->is_boolean() && disabled->get<bool>()) return;
    }
    if (kindIt == entry.end()) {
      add(path, SeverityError, format("missing required key %q", "kind"));
      return;
    }
    if (!kindIt->is_string()) {
      add(path + ".kind", SeverityError, format("expected a string, got %s", shape(*kindIt)));
      return;
    }
    std::string written = kindIt->get<std::string>();
    std::string kind = strings::ToLowerASCII(written);
    // A kind in the wrong case gets a warning, and its spec is still checked under the lower-case
    // name.
    if (kind != written) add(path + ".kind", SeverityWarning, format("kind value %q must be lowercase", written));
    auto schema = registry_.specSchema(section, kind);
    if (!schema) {
      add(path + ".kind", SeverityError,
          format("unsupported kind %q%s", written, suggest(kind, registry_.kinds(section))));
      return;
    }
    auto spec = entry.find("spec");
    // With no schema for the kind, or with the spec absent or null, nothing is left to check.
    if (*schema == nullptr || spec == entry.end() || spec->is_null()) return;
    // Keys are lower-cased first, so a key that differs from the schema only in capitals is not
    // reported as unknown.
    check(**schema, lowercaseKeys(*spec), path + ".spec", {tokens[0], tokens[1], "spec"}, section + "/" + kind);
  }

  // `tokens` locates `path` for DeprecatedKey.
  void check(const js::Schema& schema, const Value& value, const std::string& path,
             const std::vector<std::string>& tokens, const std::string& name) {
    if (auto err = schema.Validate(value)) flatten(*err, path, tokens, name, schema);
  }

  // Walks down to the errors without causes and reports only those, as an error with causes merely
  // groups them. `at` is the path as shown, while `location` keeps the same keys as separate
  // tokens.
  void flatten(const js::ValidationError& e, const std::string& path, const std::vector<std::string>& tokens,
               const std::string& name, const js::Schema& schema) {
    if (!e.causes.empty()) {
      for (const auto& c : e.causes) flatten(c, path, tokens, name, schema);
      return;
    }
    std::string at = path;
    std::vector<std::string> location = tokens;
    for (const auto& t : e.instanceLocation) {
      at = extend(at, t);
      location.push_back(t);
    }
    auto [severity, message] = describe(e, at, location, name, schema);
    // An empty message means describe has nothing to add here, either because the error is dropped
    // or because it was reported in another way.
    if (!message.empty()) add(at, severity, std::move(message));
  }

  std::pair<Severity, std::string> describe(const js::ValidationError& e, const std::string& at,
                                            const std::vector<std::string>& location, const std::string& name,
                                            const js::Schema& schema) {
    switch (e.kind) {
      case js::ErrorKind::Type:
        // A text where another type is wanted fails the run's decoding,
        // unless a later rendering still makes it one.
        if (e.value.is_string() && IsTemplatedString(e.value.get<std::string>())) return {SeverityError, ""};
        return {SeverityError, gen::DescribeError(e)};
      case js::ErrorKind::Required: {
        std::vector<std::string> missing;
        for (const auto& k : e.want)
          if (k != "kind") missing.push_back(k);
        if (missing.empty()) return {SeverityError, ""};
        // Only the names of spec schemas hold a slash ("section/kind"), so a key missing from a
        // spec is a warning, and one missing elsewhere is an error.
        Severity sev = name.find('/') == std::string::npos ? SeverityError : SeverityWarning;
        return {sev, format("missing required key(s) %s", gen::quoteAll(missing))};
      }
      case js::ErrorKind::Enum:
        if (e.value.is_string() && IsTemplatedString(e.value.get<std::string>())) return {SeverityError, ""};
        return {SeverityError, gen::DescribeError(e)};
      case js::ErrorKind::AdditionalProperties: {
        std::string text;
        for (const auto& key : e.want) {
          if (auto replacement = registry_.deprecatedKey(name, key)) {
            // Each deprecated key becomes a warning of its own at its own path, while the unknown
            // keys of the same mapping are joined into one message.
            add(extend(at, key), SeverityWarning, format("%q is deprecated in favor of %q", key, *replacement));
            deprecated.push_back(DeprecatedKey{document_, location, key, *replacement});
            continue;
          }
          std::string one =
              format("unknown key %q%s", key, suggest(key, propertyNames(schema.document(), e.instanceLocation)));
          text += (text.empty() ? "" : ", ") + one;
        }
        return {SeverityError, text};
      }
      default: return {SeverityError, e.message};
    }
  }
};

// Number of single-byte insertions, deletions and replacements that turn `a` into `b`: "knd" to
// "kind" is 1. Only two rows of the table are kept; `prev` holds the costs for the previous length
// of `a`, starting with j insertions for an empty one.
size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The last swap has moved the finished row into `prev`.
  return prev[b.size()];
}

}  // namespace

std::string suggest(const std::string& key, const std::vector<std::string>& candidates) {
  // Sorted, so that the answer does not depend on where the names came from.
  std::vector<std::string> sorted = candidates;
  std::sort(sorted.begin(), sorted.end());
  // One more than the largest distance accepted, so a candidate 3 or more edits away cannot become
  // the best.
  size_t best = 3;
  std::string bestCandidate;
  bool tie = false;
  for (const auto& c : sorted) {
    size_t d = levenshtein(key, c);
    if (d < best) {
      best = d;
      bestCandidate = c;
      tie = false;
    } else if (d == best) {
      tie = true;
    }
  }
  // Every edit must be backed by three bytes of the key: one edit needs a key of at least 3 and
  // two edits one of at least 6, so "knd" leads to "kind" but "kn" does not. Two candidates at the
  // same distance give no suggestion, as neither is the better guess.
  if (bestCandidate.empty() || tie || best > 2 || key.size() < 3 * best) return "";
  return format(", did you mean %q?", bestCandidate);
}

// Returns a copy with the keys in lower case at every depth, inside lists too; the values
// themselves are not changed.
Value lowercaseKeys(const Value& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Value out = Value::object();
    for (const auto& k : keys) {
      std::string l = strings::ToLowerASCII(k);
      // Keys that become equal keep the first in sort order, and capitals sort before small
      // letters: {"File": 1, "file": 2} becomes {"file": 1}.
      if (out.contains(l)) continue;
      out[l] = lowercaseKeys(value[k]);
    }
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& v : value) out.push_back(lowercaseKeys(v));
    return out;
  }
  return value;
}

Value rootSchema() {
  // Stands in for the entry and crawler types, so the root schema asks only that they be objects;
  // resource entries have schemas of their own.
  const Value bare = Value::object({{"type", "object"}});
  // The mapping applies while `mapper` is in scope, so the schema has to be made before this
  // function returns.
  record::ScopedSchemaMapper mapper([bare](std::type_index t) -> std::optional<Value> {
    if (t == typeid(pipeline::source::Config) || t == typeid(pipeline::condition::Config) ||
        t == typeid(pipeline::target::Config) || t == typeid(pipeline::scm::Config) ||
        t == typeid(pipeline::action::Config) || t == typeid(pipeline::autodiscovery::CrawlersConfig))
      return bare;
    return std::nullopt;
  });
  return record::jsonSchema<Spec>();
}

namespace {

// Runs the check on every document of `content`; `each` takes every
// document's validator once it is done.
Status checkDocuments(const std::string& file, std::string_view content, const std::function<void(Validator&)>& each) {
  auto registry = getSchemaRegistry();
  if (!registry) return fail(registry.error());
  auto documents = yaml::DecodeAll(content);
  if (!documents) return fail(errorf("parsing %q: %w", file, documents.error()));
  for (size_t i = 0; i < documents->size(); ++i) {
    const Value& doc = (*documents)[i];
    // Empty documents are skipped but still counted, so the number in a problem is the document's
    // position in the file.
    if (doc.is_null()) continue;
    Validator v(**registry, file, static_cast<int>(i));
    v.validateDocument(gen::NormalizeValue(doc));
    // The validator goes away at the end of the round, so `each` has to copy what it wants to
    // keep.
    each(v);
  }
  return {};
}

}  // namespace

// Problems found are the result, not a failure; the error is for content that does not parse and
// for schemas that could not be built.
Result<std::vector<SchemaProblem>> ValidateSchema(const std::string& file, std::string_view content) {
  std::vector<SchemaProblem> out;
  auto st = checkDocuments(file, content,
                           [&](Validator& v) { out.insert(out.end(), v.problems.begin(), v.problems.end()); });
  if (!st) return fail(st.error());
  return out;
}

Result<std::vector<DeprecatedKey>> FindDeprecatedKeys(std::string_view content) {
  std::vector<DeprecatedKey> out;
  // The file name is used only in problems and in the parse error, and problems are dropped here,
  // so it can be empty.
  auto st = checkDocuments("", content,
                           [&](Validator& v) { out.insert(out.end(), v.deprecated.begin(), v.deprecated.end()); });
  if (!st) return fail(st.error());
  return out;
}

void reportSchemaProblems(const std::string& file, std::string_view content,
                          const std::function<void(const SchemaProblem&)>& receiver) {
  auto problems = ValidateSchema(file, content);
  if (!problems) {
    // The check is only advice, so content it cannot handle leaves a debug line and nothing
    // reaches the receiver.
    log::Debugf("skipping the schema validation of %q: %s", file, problems.error().message());
    return;
  }
  for (const auto& p : *problems) {
    if (receiver) receiver(p);
    else log::Warningf("%s", p.String());
  }
}

}  // namespace korvatine::core::pipeline::config
