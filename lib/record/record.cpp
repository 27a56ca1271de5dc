/*
 * Holds the parts of record decoding and encoding that do not depend on the record type. The
 * codecs look up each field with findKey, report a mismatch to the Decoder under the field's path
 * and carry on, and result turns the collected problems into one Status. findKey and takesKey have
 * to accept the same names for a field, since the second decides which keys are reported as
 * unknown. On the way out keyFor names the members and sortedCopy orders free-form values. The
 * schema mapper pointer is kept per thread.
 */
#include "lib/record/record.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::record {

namespace {

// The Go type a decoded generic value has, as error messages name it.
std::string goTypeOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer: return "int";
    case Value::value_t::number_unsigned:
      // The JSON reader makes every non-negative integer unsigned; only those
      // beyond int64 would be unsigned in Go.
      return v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? "uint64"
                                                                                                            : "int";
    case Value::value_t::number_float: return "float64";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "[]interface {}";
    case Value::value_t::object: return "map[string]interface {}";
    default: return "<nil>";
  }
}

// The Go kind of a decoded generic value.
std::string goKindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::array: return "slice";
    case Value::value_t::object: return "map";
    case Value::value_t::null: return "invalid";
    default: return goTypeOf(v);
  }
}

}  // namespace

const std::string& FieldInfo::keyFor(Format format) const {
  // Lets the function return a reference for a field that is left out. Template does not look at
  // the "-" keys, so there a field is written under its name regardless.
  static const std::string kLeftOut;
  const std::string* key = nullptr;
  switch (format) {
    case Format::JSON: key = &jsonKey; break;
    case Format::YAML: key = &yamlKey; break;
    case Format::Template: return name;
  }
  if (*key == "-") return kLeftOut;
  return *key;
}

std::string FieldInfo::schemaKey() const {
  if (!schemaName.empty()) return schemaName;
  // Falls back to the name when JSON leaves the field out: JSON key "-" and name URL give url. A
  // schemaName is used exactly as declared.
  return detail::lower(jsonKey == "-" || jsonKey.empty() ? name : jsonKey);
}

void Decoder::typeError(const std::string& path, std::string_view want, const Value& got) {
  addError(format("'%s' expected type '%s', got unconvertible type '%s', value: '%s'", path, std::string(want),
                  goTypeOf(got), formatValue(got)));
}

void Decoder::mapError(const std::string& path, const Value& got) {
  addError(format("'%s' expected a map, got '%s'", path, goKindOf(got)));
}

void Decoder::sliceError(const std::string& path, const Value& got) {
  addError(format("'%s': source data must be an array or slice, got %s", path, goKindOf(got)));
}

Status Decoder::result() const {
  if (errors_.empty()) return {};
  std::vector<std::string> points;
  points.reserve(errors_.size());
  for (const auto& e : errors_) points.push_back("* " + e);
  // Sorted so that the message does not depend on the order of decoding. Equal problems are all
  // kept and counted.
  std::sort(points.begin(), points.end());
  std::string msg = std::to_string(errors_.size()) + " error(s) decoding:\n\n";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) msg += '\n';
    msg += points[i];
  }
  return fail(Error::wrapping(std::move(msg), {ErrDecode}));
}

namespace detail {

std::string lower(std::string_view s) { return unicode::toLower(s); }

std::string joinPath(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string indexPath(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string keyPath(const std::string& path, const std::string& key) { return path + "[" + key + "]"; }

// Tries exact spellings in order of preference, then, unless exactKeys is set, compares without
// regard to case. The result points into object, and key is written only on a match, with the
// spelling found there.
const Value* findKey(const Value& object, const FieldInfo& info, const DecodeOptions& options, std::string& key) {
  // The keys a field answers to, in order of preference; stops at the first
  // for which `f` holds. No list is built: this runs for every field of
  // every record decoded.
  auto anyCandidate = [&](auto&& f) -> bool {
    if (info.yamlKey != "-" && !info.yamlKey.empty() && f(info.yamlKey)) return true;
    if (!options.exactKeys && f(info.name)) return true;
    for (const auto& a : info.aliases)
      if (f(a)) return true;
    return false;
  };
  const Value* found = nullptr;
  if (anyCandidate([&](const std::string& c) {
        auto it = object.find(c);
        if (it == object.end()) return false;
        key = c;
        found = &*it;
        return true;
      }))
    return found;
  if (options.exactKeys) return nullptr;

  auto ascii = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Between ASCII texts folding is ASCII case folding, compared in place.
  auto equalFoldASCII = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  bool asciiCandidates = !anyCandidate([&](const std::string& c) { return !ascii(c); });
  std::vector<std::string> folded;
  bool foldedMade = false;
  // Here the order of the object decides: the first member that folds to one of the candidates
  // wins. For a field that answers to url and URL, a member Url is found in this pass and key
  // becomes Url.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& raw = it.key();
    if (asciiCandidates && ascii(raw)) {
      if (anyCandidate([&](const std::string& c) { return equalFoldASCII(c, raw); })) {
        key = raw;
        return &it.value();
      }
      continue;
    }
    // Lowered candidates are needed only when a candidate or a member's key is not ASCII, so they
    // are made at most once, on first need. The callback returns false to visit them all.
    if (!foldedMade) {
      anyCandidate([&](const std::string& c) {
        folded.push_back(lower(c));
        return false;
      });
      foldedMade = true;
    }
    std::string k = lower(raw);
    if (std::find(folded.begin(), folded.end(), k) != folded.end()) {
      key = raw;
      return &it.value();
    }
  }
  return nullptr;
}

// Asks about a single key, not about which one wins. If an object has both url and URL, findKey
// reads one for the field, but both count as taken and neither is reported as unknown.
bool takesKey(const std::string& raw, const FieldInfo& info, const DecodeOptions& options) {
  std::vector<const std::string*> candidates;
  if (info.yamlKey != "-" && !info.yamlKey.empty()) candidates.push_back(&info.yamlKey);
  if (!options.exactKeys) candidates.push_back(&info.name);
  for (const auto& a : info.aliases) candidates.push_back(&a);
  for (const std::string* c : candidates)
    if (*c == raw) return true;
  if (options.exactKeys) return false;
  std::string folded = lower(raw);
  for (const std::string* c : candidates)
    if (lower(*c) == folded) return true;
  return false;
}

std::string invalidKeys(const std::string& path, std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) joined += (i ? ", " : "") + keys[i];
  return "'" + path + "' has invalid keys: " + joined;
}

std::string scalarText(const Value& v, const DecodeOptions& options, const std::string& path) {
  if (options.scalarTexts != nullptr) {
    auto it = options.scalarTexts->find(path);
    if (it != options.scalarTexts->end()) return it->second;
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Unsigned is tested first because is_number_integer holds for unsigned values too;
  // 18446744073709551615 read as int64_t would become -1.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return formatFloat(v.get<double>(), 'g', -1);
  return v.is_string() ? v.get<std::string>() : "";
}

// Returns a reference to the slot, so that ScopedSchemaMapper can install its mapper and later put
// the previous one back. Null means no mapper.
const SchemaMapper*& currentSchemaMapper() {
  thread_local const SchemaMapper* mapper = nullptr;
  return mapper;
}

Value sortedCopy(const Value& v) {
  if (v.is_object()) {
    // Sorting pointers avoids moving whole values about; each is copied when its place is known.
    // Array elements keep their order.
    std::vector<std::pair<const std::string*, const Value*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    Value o = Value::object();
    auto& out = o.get_ref<Value::object_t&>();
    out.reserve(members.size());
    for (const auto& [k, x] : members) out.emplace_back(*k, sortedCopy(*x));
    return o;
  }
  if (v.is_array()) {
    Value a = Value::array();
    for (const auto& x : v) a.push_back(sortedCopy(x));
    return a;
  }
  return v;
}

// The merge is shallow: a member of extra replaces the whole member of the same name, nested
// objects included, and the others stay.
void mergeSchema(Value& schema, const Value& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it) schema[it.key()] = it.value();
}

}  // namespace detail

// Stored order keeps the fields as declared; map members were already put in order when they were
// encoded.
Result<std::string> marshalJSONValue(const Value& encoded) { return json::Marshal(encoded, json::KeyOrder::Stored); }

}  // namespace korvatine::record
