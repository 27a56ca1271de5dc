#pragma once
// Record metadata: a record declares its fields once and gets decoding from a
// generic Value (keys matched without regard to case, unknown keys ignored,
// type errors naming the key), output as JSON and YAML in field order, a
// Value keyed by the Go-style field names for templates, and a JSON schema.
//
// Declaring a record:
//
//   struct Spec {
//     std::string URL;
//     std::string Branch;
//     std::map<std::string, std::string> Labels;
//     std::optional<int> Depth;
//     Value Config;                       // any value
//
//     static const record::Fields<Spec>& fields() {
//       using record::field;
//       static const record::Fields<Spec> f{
//           field("URL", &Spec::URL).doc("repository address").required(),
//           field("Branch", &Spec::Branch).doc("branch to check out").omitEmpty(),
//           field("Labels", &Spec::Labels).yaml("labels"),   // "labels" is the default anyway
//           field("Depth", &Spec::Depth).json("depth").omitEmptyJSON(),
//           field("Config", &Spec::Config).hidden(),         // not in the schema
//       };
//       return f;
//     }
//   };
//
//   auto spec = record::decodeAs<Spec>(value);          // Result<Spec>
//   auto text = record::toJSON(*spec);                  // Result<std::string>, Go-compatible
//   Value data = record::toTemplateValue(*spec);        // {"URL":..., "Branch":..., ...}
//   Value schema = record::jsonSchema<Spec>();
//
// Keys: the manifest (YAML) key defaults to the lower-cased Go-style name, the
// JSON key to the Go-style name itself; "-" leaves a field out of that form.
// Field types: std::string, bool, integers, floating point, std::vector<T>
// (and types derived from it), std::map<std::string, T> (and derived types),
// std::optional<T>, std::shared_ptr<T>, nested records, Value (any value),
// record::Any (any value or any record), and custom types that provide
//   Status fromValue(const Value&);   Value toValue() const;
// and optionally `bool isEmpty() const` and `static Value jsonSchema()`.
// A record that cannot have a static `fields()` member (a type owned
// elsewhere) can specialise `record::Describe<T>` instead.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::record {

/// The form a record is written in.
enum class Format {
  JSON,      ///< JSON keys, JSON omit-when-empty rules
  YAML,      ///< manifest keys, YAML omit-when-empty rules
  Template,  ///< Go-style names, every field, for template data
};

/// Everything declared about one field.
struct FieldInfo {
  std::string name;      ///< Go-style name (`Sources`, `URL`): template access, error fallback
  std::string yamlKey;   ///< manifest key; "-" keeps the field out of YAML
  std::string jsonKey;   ///< JSON key; "-" keeps the field out of JSON
  std::vector<std::string> aliases;  ///< further keys accepted when decoding
  std::string description;           ///< documentation, written into the schema
  bool omitEmptyJSON = false;        ///< left out of JSON when empty
  bool omitEmptyYAML = false;        ///< left out of YAML when empty
  bool embedded = false;             ///< a nested record whose fields count as this record's own
  // Schema options.
  bool required = false;          ///< listed under "required"
  bool hidden = false;            ///< left out of the schema
  std::vector<Value> enumeration; ///< allowed values ("enum")
  Value schemaExtra;              ///< object merged over the generated schema (type overrides...)
  std::string schemaName;         ///< property name in the schema; empty: lower-cased JSON key
  /// The field as a GraphQL document writes it: name with arguments
  /// ("repository(owner: $owner, name: $name)"), an alias ("first: ref(...)")
  /// or an inline fragment ("... on Commit"); empty: the lower-camel-cased name.
  std::string graphql;

  /// The key under which the field is written in `format`; empty when it is left out.
  const std::string& keyFor(Format format) const;
  /// The property name in a generated schema.
  std::string schemaKey() const;
};

/// Settings of a decoding.
struct DecodeOptions {
  /// Match only the manifest key (and aliases), exactly as written: the rule of
  /// YAML manifest documents. Off: manifest key, Go-style name and aliases,
  /// first exactly, then without regard to case.
  bool exactKeys = false;
  /// Let text fields take numbers and booleans too, in their text form, as a
  /// YAML document decoded straight into a record does.
  bool scalarsToText = false;
  /// With scalarsToText: the source text of scalars by source path (keys and
  /// list indexes each preceded by "/": "/a/b/0"), so that a text field given
  /// 1.10 gets "1.10", not the number's "1.1".
  const std::map<std::string, std::string>* scalarTexts = nullptr;
  /// Keys of a record's map that no field takes are errors ("'path' has
  /// invalid keys: a, b"), in nested records too.
  bool rejectUnknown = false;
};

/// Identity carried by every decoding error, so callers can tell them apart.
inline const Error ErrDecode("decoding failed");

/// Collects the problems of one decoding; the messages name the key path.
class Decoder {
 public:
  explicit Decoder(DecodeOptions options) : options_(options) {}
  const DecodeOptions& options() const { return options_; }
  /// Records one problem.
  void addError(std::string message) { errors_.push_back(std::move(message)); }
  /// "'path' expected type 'want', got unconvertible type 'got', value: 'v'".
  void typeError(const std::string& path, std::string_view want, const Value& got);
  /// "'path' expected a map, got 'kind'".
  void mapError(const std::string& path, const Value& got);
  /// "'path': source data must be an array or slice, got kind".
  void sliceError(const std::string& path, const Value& got);
  /// The path of the value being decoded, as DecodeOptions::scalarTexts keys it.
  const std::string& sourcePath() const { return source_; }
  /// Steps into member or index `segment` for the life of the scope.
  class Scope {
   public:
    Scope(Decoder& d, std::string_view segment) : d_(d), size_(d.source_.size()) {
      d.source_ += '/';
      d.source_ += segment;
    }
    ~Scope() { d_.source_.resize(size_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Decoder& d_;
    size_t size_;
  };
  /// Empty when nothing went wrong; otherwise "N error(s) decoding:\n\n* ..."
  /// with the problems sorted.
  Status result() const;

 private:
  DecodeOptions options_;
  std::vector<std::string> errors_;
  std::string source_;
};

/// Settings of an encoding.
struct Encoding {
  Format format = Format::JSON;
  /// Leave every empty field out, whatever the fields declare (the manifest writer).
  bool omitEmpty = false;
};

/// The codec of a field type: decode, encode, emptiness, schema. Defined below
/// for the supported types; specialise it for a type of your own when the
/// `fromValue`/`toValue` members do not fit.
template <class T>
struct Codec;

template <class R>
class Fields;

/// Where the fields of a record come from: `R::fields()` by default.
template <class R, class = void>
struct Describe {};
template <class R>
struct Describe<R, std::void_t<decltype(R::fields())>> {
  static const Fields<R>& fields() { return R::fields(); }
};

/// A type with declared fields.
template <class R>
concept Record = requires { Describe<R>::fields(); };

/// A type with its own conversion members.
template <class T>
concept ValueHooks = !Record<T> && requires(T& t, const T& ct, const Value& v) {
  { t.fromValue(v) } -> std::same_as<Status>;
  { ct.toValue() } -> std::convertible_to<Value>;
};

// Helpers shared by the codecs (record.cpp).
namespace detail {
std::string joinPath(const std::string& path, const std::string& key);
std::string indexPath(const std::string& path, size_t index);
std::string keyPath(const std::string& path, const std::string& key);
/// The value under the field's key in `object`, with the key as written, or null.
const Value* findKey(const Value& object, const FieldInfo& info, const DecodeOptions& options, std::string& key);
/// True when a key written as `raw` would be taken by the field.
bool takesKey(const std::string& raw, const FieldInfo& info, const DecodeOptions& options);
/// "'path' has invalid keys: a, b" (keys sorted).
std::string invalidKeys(const std::string& path, std::vector<std::string> keys);
/// The text of a number or boolean, for text fields that take them.
std::string scalarText(const Value& v, const DecodeOptions& options, const std::string& path);
/// A copy with every object's members in ascending key order (Go map order).
Value sortedCopy(const Value& v);
/// Room for at least `size` members. The members' keys are const, so a
/// growing object would copy every value; this moves them.
inline void reserveMembers(Value::object_t& members, size_t size) {
  if (members.capacity() >= size) return;
  Value::object_t grown;
  grown.reserve(std::max(size, 2 * members.capacity()));
  for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
  members.swap(grown);
}
/// `object[key] = value`, without copying the key or the members before it.
inline void setMember(Value& object, const std::string& key, Value value) {
  if (object.is_null()) object = Value::object();
  auto& members = object.get_ref<Value::object_t&>();
  for (auto& member : members)
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  reserveMembers(members, members.size() + 1);
  members.emplace_back(key, std::move(value));
}
/// Merges the members of `extra` over `schema`.
void mergeSchema(Value& schema, const Value& extra);
std::string lower(std::string_view s);
}  // namespace detail

struct FieldShape;

/// One declared field of record R: its metadata and the operations on it.
/// Made by `field(name, &R::member)` and refined by the chained setters.
template <class R>
class Field {
 public:
  FieldInfo info;

  /// Decodes `in` (never null) into the field of `r`.
  void decode(R& r, const Value& in, Decoder& d, const std::string& path) const {
    ops_->decode(memberBytes_, r, in, d, path);
  }
  /// The field of `r` as a value of `e`'s form.
  Value encode(const R& r, const Encoding& e) const { return ops_->encode(memberBytes_, r, e); }
  /// True when the field of `r` counts as empty in `format`.
  bool empty(const R& r, Format format) const { return ops_->empty(memberBytes_, r, format); }
  // Embedded records only: decode from the parent's object, write into it.
  void decodeEmbedded(R& r, const Value& object, Decoder& d, const std::string& path) const {
    ops_->decodeEmbedded(memberBytes_, r, object, d, path);
  }
  void encodeEmbedded(const R& r, const Encoding& e, Value& object) const {
    ops_->encodeEmbedded(memberBytes_, r, e, object);
  }
  void schemaEmbedded(Value& properties, Value& required) const { ops_->schemaEmbedded(properties, required); }
  // The operations are plain functions of the member's type, and the member
  // pointer is data: a std::function per operation cost every field type
  // several more functions to compile, and every copy of a field its copies.
  Value (*schema)() = nullptr;
  bool (*takesEmbeddedKey)(const std::string& key, const DecodeOptions& options) = nullptr;
  /// Collects the manifest keys of hidden fields in the field's type (records
  /// nested in it at any depth up to 6).
  void (*hiddenKeys)(std::vector<std::string>& keys, int depth) = nullptr;

  /// The operations that need the member, made by `field` for its type.
  struct Ops {
    void (*decode)(const void* member, R&, const Value&, Decoder&, const std::string&);
    Value (*encode)(const void* member, const R&, const Encoding&);
    bool (*empty)(const void* member, const R&, Format);
    void (*decodeEmbedded)(const void* member, R&, const Value&, Decoder&, const std::string&);
    void (*encodeEmbedded)(const void* member, const R&, const Encoding&, Value&);
    void (*schemaEmbedded)(Value& properties, Value& required);
  };
  Field() = default;
  Field(const Field&) = default;
  Field(Field&&) = default;
  Field& operator=(const Field&) = default;
  // The setters hand back the field itself, so `f = std::move(f).required()`
  // assigns a field to itself, which a defaulted move would leave emptied.
  Field& operator=(Field&& other) noexcept {
    if (this == &other) return *this;
    info = std::move(other.info);
    schema = other.schema;
    takesEmbeddedKey = other.takesEmbeddedKey;
    hiddenKeys = other.hiddenKeys;
    nested = other.nested;
    ops_ = other.ops_;
    std::memcpy(memberBytes_, other.memberBytes_, sizeof(memberBytes_));
    return *this;
  }
  /// A field of the type the operations are for, stored in `member`.
  template <class M>
  Field(const Ops* ops, M R::*member) : ops_(ops) {
    static_assert(sizeof(member) == sizeof(memberBytes_));
    std::memcpy(memberBytes_, &member, sizeof(member));
  }
  /// The member pointer `M R::*` stored by the constructor.
  template <class M>
  static M R::*memberOf(const void* stored) {
    M R::*member;
    std::memcpy(&member, stored, sizeof(member));
    return member;
  }

  // The setters hand back the field itself rather than a moved copy, so a
  // chain of them makes no temporary fields to move and destroy.
  /// The manifest key.
  Field&& yaml(std::string key) && { info.yamlKey = std::move(key); return std::move(*this); }
  /// The JSON key.
  Field&& json(std::string key) && { info.jsonKey = std::move(key); return std::move(*this); }
  /// Another key accepted when decoding.
  Field&& alias(std::string key) && { info.aliases.push_back(std::move(key)); return std::move(*this); }
  /// Documentation of the field.
  Field&& doc(std::string text) && { info.description = std::move(text); return std::move(*this); }
  /// Left out of JSON and YAML when empty.
  Field&& omitEmpty() && { info.omitEmptyJSON = info.omitEmptyYAML = true; return std::move(*this); }
  Field&& omitEmptyJSON() && { info.omitEmptyJSON = true; return std::move(*this); }
  Field&& omitEmptyYAML() && { info.omitEmptyYAML = true; return std::move(*this); }
  /// The nested record's fields count as this record's own (Go embedding).
  Field&& embed() && {
    info.embedded = true;
    return std::move(*this);
  }
  Field&& required() && { info.required = true; return std::move(*this); }
  Field&& hidden() && { info.hidden = true; return std::move(*this); }
  Field&& enumeration(std::vector<Value> values) && { info.enumeration = std::move(values); return std::move(*this); }
  /// Members merged over the generated schema, e.g. {{"type", "object"}}.
  Field&& schemaOverride(Value extra) && { info.schemaExtra = std::move(extra); return std::move(*this); }
  Field&& schemaKey(std::string key) && { info.schemaName = std::move(key); return std::move(*this); }
  /// How GraphQL documents write the field. The key an answer gives it under
  /// (alias or field name) is accepted when decoding; an inline fragment's
  /// fields sit in the enclosing object, so the field counts as embedded.
  Field&& graphql(std::string text) && {
    info.graphql = std::move(text);
    std::string_view t = info.graphql;
    size_t paren = t.find('(');
    size_t colon = t.find(':');
    std::string_view key = colon < paren ? t.substr(0, colon) : t.substr(0, paren);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.starts_with("...")) info.embedded = true;
    else if (!key.empty()) info.aliases.emplace_back(key);
    return std::move(*this);
  }
  /// The fields of the record inside the field's type (through lists,
  /// optionals and pointers), each with its own; empty for other types. Lets
  /// writers of other document forms (GraphQL selections) walk a record type.
  std::vector<FieldShape> (*nested)() = nullptr;

 private:
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char memberBytes_[sizeof(int R::*)] = {};
};

/// One field of a record type and the fields of the record inside it.
struct FieldShape {
  FieldInfo info;
  std::vector<FieldShape> nested;
};

/// The declared fields of record R, in order.
template <class R>
class Fields {
 public:
  Fields(std::initializer_list<Field<R>> fields) : fields_(fields) {}
  /// Fields put together from shared parts.
  explicit Fields(std::vector<Field<R>> fields) : fields_(std::move(fields)) {}
  const std::vector<Field<R>>& list() const { return fields_; }
  /// The field with Go-style name `name`, or null (embedded records are not searched).
  const Field<R>* find(std::string_view name) const {
    for (const auto& f : fields_)
      if (f.info.name == name) return &f;
    return nullptr;
  }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field<R>> fields_;
};

// ------------------------------------------------------------------ codecs

/// A schema generation may answer the schema of some record types itself
/// (the schema checks of manifests map entry records to bare objects); it is
/// consulted before a record's own `JSONSchema` operation.
using SchemaMapper = std::function<std::optional<Value>(std::type_index)>;
namespace detail {
const SchemaMapper*& currentSchemaMapper();
}  // namespace detail
/// Installs `mapper` for the schemas generated on this thread during the scope.
class ScopedSchemaMapper {
 public:
  explicit ScopedSchemaMapper(SchemaMapper mapper) : mapper_(std::move(mapper)), previous_(detail::currentSchemaMapper()) {
    detail::currentSchemaMapper() = &mapper_;
  }
  ~ScopedSchemaMapper() { detail::currentSchemaMapper() = previous_; }
  ScopedSchemaMapper(const ScopedSchemaMapper&) = delete;
  ScopedSchemaMapper& operator=(const ScopedSchemaMapper&) = delete;

 private:
  SchemaMapper mapper_;
  const SchemaMapper* previous_;
};

/// A record that builds its own schema (one alternative per kind...).
template <class R>
concept OwnSchema = requires(const R& r) {
  { r.JSONSchema() } -> std::convertible_to<Value>;
};


template <>
struct Codec<std::string> {
  static void decode(const Value& in, std::string& out, Decoder& d, const std::string& path) {
    if (in.is_string()) out = in.get<std::string>();
    else if (d.options().scalarsToText && (in.is_boolean() || in.is_number())) out = detail::scalarText(in, d.options(), d.sourcePath());
    else d.typeError(path, "string", in);
  }
  static Value encode(const std::string& v, const Encoding&) { return v; }
  static bool empty(const std::string& v, Format) { return v.empty(); }
  static Value schema() { return Value::object({{"type", "string"}}); }
};

template <>
struct Codec<bool> {
  static void decode(const Value& in, bool& out, Decoder& d, const std::string& path) {
    if (in.is_boolean()) out = in.get<bool>();
    else d.typeError(path, "bool", in);
  }
  static Value encode(bool v, const Encoding&) { return v; }
  static bool empty(bool v, Format) { return !v; }
  static Value schema() { return Value::object({{"type", "boolean"}}); }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static std::string goType() {
    if constexpr (std::is_signed_v<T>) return sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int" : "int" + std::to_string(8 * sizeof(T));
    else return sizeof(T) == 8 ? "uint64" : sizeof(T) == 4 ? "uint" : "uint" + std::to_string(8 * sizeof(T));
  }
  static void decode(const Value& in, T& out, Decoder& d, const std::string& path) {
    if (in.is_number_integer() && !in.is_number_unsigned()) {
      auto v = in.get<std::int64_t>();
      if (!std::in_range<T>(v)) return rangeError(d, path, in);
      out = static_cast<T>(v);
    } else if (in.is_number_unsigned()) {
      auto v = in.get<std::uint64_t>();
      if (!std::in_range<T>(v)) return rangeError(d, path, in);
      out = static_cast<T>(v);
    } else if (in.is_number_float()) {
      // A float is truncated toward zero, as a Go conversion does.
      double v = in.get<double>();
      if (!(v > static_cast<double>(std::numeric_limits<T>::min()) - 1 &&
            v < static_cast<double>(std::numeric_limits<T>::max()) + 1))
        return rangeError(d, path, in);
      out = static_cast<T>(v);
    } else {
      d.typeError(path, goType(), in);
    }
  }
  static Value encode(T v, const Encoding&) { return v; }
  static bool empty(T v, Format) { return v == 0; }
  static Value schema() { return Value::object({{"type", "integer"}}); }

 private:
  static void rangeError(Decoder& d, const std::string& path, const Value& in) {
    d.addError("'" + path + "' value " + in.dump() + " is out of range for type '" + goType() + "'");
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static void decode(const Value& in, T& out, Decoder& d, const std::string& path) {
    if (in.is_number()) out = in.get<T>();
    else d.typeError(path, sizeof(T) == 4 ? "float32" : "float64", in);
  }
  static Value encode(T v, const Encoding&) { return static_cast<double>(v); }
  static bool empty(T v, Format) { return v == 0; }
  static Value schema() { return Value::object({{"type", "number"}}); }
};

/// Any value: written with object members sorted, as Go writes a map.
template <>
struct Codec<Value> {
  static void decode(const Value& in, Value& out, Decoder&, const std::string&) { out = in; }
  static Value encode(const Value& v, const Encoding& e) {
    return e.format == Format::Template ? v : detail::sortedCopy(v);
  }
  static bool empty(const Value& v, Format) { return v.is_null(); }
  static Value schema() { return Value::object(); }
};

template <class T>
concept VectorLike = !std::is_same_v<T, std::string> && requires {
  typename T::value_type;
  typename T::allocator_type;
} && std::derived_from<T, std::vector<typename T::value_type, typename T::allocator_type>>;

template <VectorLike T>
struct Codec<T> {
  using Elem = typename T::value_type;
  static void decode(const Value& in, T& out, Decoder& d, const std::string& path) {
    if (!in.is_array()) return d.sliceError(path, in);
    T result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      Elem e{};
      Decoder::Scope scope(d, std::to_string(i));
      if (!in[i].is_null()) Codec<Elem>::decode(in[i], e, d, detail::indexPath(path, i));
      result.push_back(std::move(e));
    }
    out = std::move(result);
  }
  static Value encode(const T& v, const Encoding& e) {
    // An empty list is Go's nil slice in JSON.
    if (v.empty() && e.format == Format::JSON) return nullptr;
    Value a = Value::array();
    a.get_ref<Value::array_t&>().reserve(v.size());
    for (const auto& x : v) a.push_back(Codec<Elem>::encode(x, e));
    return a;
  }
  static bool empty(const T& v, Format) { return v.empty(); }
  static Value schema() { return Value::object({{"items", Codec<Elem>::schema()}, {"type", "array"}}); }
};

template <class T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
} && std::is_same_v<typename T::key_type, std::string> &&
                  std::derived_from<T, std::map<std::string, typename T::mapped_type, typename T::key_compare,
                                                typename T::allocator_type>>;

template <MapLike T>
struct Codec<T> {
  using Elem = typename T::mapped_type;
  static void decode(const Value& in, T& out, Decoder& d, const std::string& path) {
    if (!in.is_object()) return d.mapError(path, in);
    for (auto it = in.begin(); it != in.end(); ++it) {
      Elem e{};
      Decoder::Scope scope(d, it.key());
      if (!it.value().is_null()) Codec<Elem>::decode(it.value(), e, d, detail::keyPath(path, it.key()));
      out[it.key()] = std::move(e);
    }
  }
  static Value encode(const T& v, const Encoding& e) {
    if (v.empty() && e.format == Format::JSON) return nullptr;
    Value o = Value::object();
    auto& members = o.get_ref<Value::object_t&>();
    members.reserve(v.size());
    // std::map keys are unique and already in ascending byte order.
    for (const auto& [k, x] : v) members.emplace_back(k, Codec<Elem>::encode(x, e));
    return o;
  }
  static bool empty(const T& v, Format) { return v.empty(); }
  static Value schema() {
    if (const SchemaMapper* m = detail::currentSchemaMapper(); m != nullptr && *m)
      if (auto s = (*m)(std::type_index(typeid(T)))) return *s;
    if constexpr (OwnSchema<T>) return T{}.JSONSchema();
    else return Value::object({{"additionalProperties", Codec<Elem>::schema()}, {"type", "object"}});
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void decode(const Value& in, std::optional<T>& out, Decoder& d, const std::string& path) {
    if (!out) out.emplace();
    Codec<T>::decode(in, *out, d, path);
  }
  static Value encode(const std::optional<T>& v, const Encoding& e) {
    return v ? Codec<T>::encode(*v, e) : Value(nullptr);
  }
  static bool empty(const std::optional<T>& v, Format) { return !v.has_value(); }
  static Value schema() { return Codec<T>::schema(); }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
  static void decode(const Value& in, std::shared_ptr<T>& out, Decoder& d, const std::string& path) {
    if (!out) out = std::make_shared<T>();
    Codec<T>::decode(in, *out, d, path);
  }
  static Value encode(const std::shared_ptr<T>& v, const Encoding& e) {
    return v ? Codec<T>::encode(*v, e) : Value(nullptr);
  }
  static bool empty(const std::shared_ptr<T>& v, Format) { return v == nullptr; }
  static Value schema() { return Codec<T>::schema(); }
};

template <ValueHooks T>
struct Codec<T> {
  static void decode(const Value& in, T& out, Decoder& d, const std::string& path) {
    if (auto st = out.fromValue(in); !st) d.addError("error decoding '" + path + "': " + st.error().message());
  }
  static Value encode(const T& v, const Encoding&) { return v.toValue(); }
  static bool empty(const T& v, Format) {
    if constexpr (requires { { v.isEmpty() } -> std::convertible_to<bool>; }) return v.isEmpty();
    else return v.toValue().is_null();
  }
  static Value schema() {
    if constexpr (requires { { T::jsonSchema() } -> std::convertible_to<Value>; }) return T::jsonSchema();
    else return Value::object();
  }
};

template <Record R>
struct Codec<R> {
  static void decode(const Value& in, R& out, Decoder& d, const std::string& path) {
    if (!in.is_object()) return d.mapError(path, in);
    decodeFields(in, out, d, path);
    if (d.options().rejectUnknown) {
      std::vector<std::string> unknown;
      for (auto it = in.begin(); it != in.end(); ++it)
        if (!takesKey(it.key(), d.options())) unknown.push_back(it.key());
      if (!unknown.empty()) d.addError(detail::invalidKeys(path, std::move(unknown)));
    }
  }
  /// True when some field (embedded records' included) takes `key`.
  static bool takesKey(const std::string& key, const DecodeOptions& options) {
    for (const auto& f : Describe<R>::fields()) {
      if (f.info.embedded ? f.takesEmbeddedKey && f.takesEmbeddedKey(key, options)
                          : detail::takesKey(key, f.info, options))
        return true;
    }
    return false;
  }
  static void decodeFields(const Value& object, R& out, Decoder& d, const std::string& path) {
    for (const auto& f : Describe<R>::fields()) {
      if (f.info.embedded) {
        f.decodeEmbedded(out, object, d, path);
        continue;
      }
      std::string key;
      const Value* in = detail::findKey(object, f.info, d.options(), key);
      if (in == nullptr || in->is_null()) continue;
      Decoder::Scope scope(d, key);
      f.decode(out, *in, d, detail::joinPath(path, key));
    }
  }
  static Value encode(const R& v, const Encoding& e) {
    Value o = Value::object();
    // Sized up front: growing an object copies its keys.
    o.get_ref<Value::object_t&>().reserve(Describe<R>::fields().list().size());
    encodeFields(v, e, o);
    return o;
  }
  static void encodeFields(const R& v, const Encoding& e, Value& o) {
    for (const auto& f : Describe<R>::fields()) {
      if (f.info.embedded) {
        if (e.format == Format::Template && !o.contains(f.info.name)) o[f.info.name] = f.encode(v, e);
        f.encodeEmbedded(v, e, o);
        continue;
      }
      const std::string& key = f.info.keyFor(e.format);
      if (key.empty()) continue;
      bool omit = e.format == Format::JSON   ? f.info.omitEmptyJSON
                  : e.format == Format::YAML ? f.info.omitEmptyYAML || e.omitEmpty
                                             : false;
      if (omit && f.empty(v, e.format)) continue;
      detail::setMember(o, key, f.encode(v, e));
    }
  }
  /// JSON: a record is never empty (as in Go). YAML: empty when all its fields are.
  static bool empty(const R& v, Format format) {
    if (format != Format::YAML) return false;
    for (const auto& f : Describe<R>::fields())
      if (!f.empty(v, format)) return false;
    return true;
  }
  static Value schema() {
    if (const SchemaMapper* m = detail::currentSchemaMapper(); m != nullptr && *m)
      if (auto s = (*m)(std::type_index(typeid(R)))) return *s;
    if constexpr (OwnSchema<R>) return R{}.JSONSchema();
    else return reflect();
  }
  /// The schema of the declared fields, without the record's own operation.
  static Value reflect() {
    Value properties = Value::object();
    Value required = Value::array();
    schemaFields(properties, required);
    Value s = Value::object();
    s["properties"] = std::move(properties);
    s["additionalProperties"] = false;
    s["type"] = "object";
    if (!required.empty()) s["required"] = std::move(required);
    return s;
  }
  static void schemaFields(Value& properties, Value& required) {
    for (const auto& f : Describe<R>::fields()) {
      if (f.info.hidden) continue;
      if (f.info.embedded) {
        f.schemaEmbedded(properties, required);
        continue;
      }
      Value s = f.schema();
      if (!f.info.enumeration.empty()) s["enum"] = f.info.enumeration;
      if (!f.info.description.empty()) s["description"] = f.info.description;
      if (f.info.schemaExtra.is_object()) detail::mergeSchema(s, f.info.schemaExtra);
      std::string key = f.info.schemaKey();
      properties[key] = std::move(s);
      if (f.info.required) required.push_back(key);
    }
  }
};

/// Any value or any record. A plain Value is written like a Go map (members
/// sorted); a record keeps its own keys and field order in every form.
class Any {
 public:
  Any() = default;
  Any(Value v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
  /// Holds a copy of record `r`.
  template <Record R>
  static Any of(R r) {
    Any a;
    a.record_ = std::make_shared<const Holder<R>>(std::move(r));
    return a;
  }
  /// True when it holds neither a record nor a non-null value.
  bool isNull() const { return !record_ && value_.is_null(); }
  /// The plain value; null when it holds a record.
  const Value& value() const { return value_; }
  /// The record of type R it holds, or null.
  template <Record R>
  const R* as() const {
    if (!record_ || record_->type() != std::type_index(typeid(R))) return nullptr;
    return static_cast<const R*>(record_->get());
  }
  /// The value in `encoding`'s form.
  Value encode(const Encoding& encoding) const {
    return record_ ? record_->encode(encoding) : Codec<Value>::encode(value_, encoding);
  }
  /// The schema of the record it holds; nullopt for a plain value.
  std::optional<Value> schema() const {
    if (!record_) return std::nullopt;
    return record_->schema();
  }
  /// The fields of the record it holds; nullopt for a plain value.
  std::optional<std::vector<FieldShape>> fieldShapes() const {
    if (!record_) return std::nullopt;
    return record_->fieldShapes();
  }
  /// The manifest keys of the hidden fields of the record it holds.
  std::vector<std::string> hiddenKeys() const {
    std::vector<std::string> keys;
    if (record_) record_->hiddenKeys(keys);
    return keys;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual Value encode(const Encoding&) const = 0;
    virtual std::type_index type() const = 0;
    virtual const void* get() const = 0;
    virtual Value schema() const = 0;
    virtual void hiddenKeys(std::vector<std::string>& keys) const = 0;
    virtual std::vector<FieldShape> fieldShapes() const = 0;
  };
  template <class R>
  struct Holder final : HolderBase {
    explicit Holder(R r) : value(std::move(r)) {}
    Value encode(const Encoding& e) const override { return Codec<R>::encode(value, e); }
    std::type_index type() const override { return std::type_index(typeid(R)); }
    const void* get() const override { return &value; }
    Value schema() const override { return Codec<R>::schema(); }
    void hiddenKeys(std::vector<std::string>& keys) const override;
    std::vector<FieldShape> fieldShapes() const override;
    R value;
  };
  std::shared_ptr<const HolderBase> record_;
  Value value_;
};

template <>
struct Codec<Any> {
  static void decode(const Value& in, Any& out, Decoder&, const std::string&) { out = Any(in); }
  static Value encode(const Any& v, const Encoding& e) { return v.encode(e); }
  static bool empty(const Any& v, Format) { return v.isNull(); }
  static Value schema() { return Value::object(); }
};

// ------------------------------------------------------------- hidden keys

namespace detail {
template <class T>
struct HiddenKeys {
  static void walk(std::vector<std::string>&, int) {}
};
template <Record R>
struct HiddenKeys<R> {
  static void walk(std::vector<std::string>& keys, int depth) {
    if (depth > 6) return;
    for (const auto& f : Describe<R>::fields()) {
      if (f.info.embedded && !f.info.hidden) {
        if (f.hiddenKeys) f.hiddenKeys(keys, depth);  // its fields count as the record's own
        continue;
      }
      if (f.info.yamlKey.empty() || f.info.yamlKey == "-") continue;
      if (f.info.hidden) keys.push_back(f.info.yamlKey);
      else if (f.hiddenKeys) f.hiddenKeys(keys, depth + 1);
    }
  }
};
template <VectorLike T>
struct HiddenKeys<T> : HiddenKeys<typename T::value_type> {};
template <MapLike T>
struct HiddenKeys<T> : HiddenKeys<typename T::mapped_type> {};
template <class T>
struct HiddenKeys<std::optional<T>> : HiddenKeys<T> {};
template <class T>
struct HiddenKeys<std::shared_ptr<T>> : HiddenKeys<T> {};
}  // namespace detail

template <class R>
void Any::Holder<R>::hiddenKeys(std::vector<std::string>& keys) const {
  detail::HiddenKeys<R>::walk(keys, 0);
}

/// The manifest keys of the hidden fields of T and of the records nested in
/// it (embedded ones at the same depth), as written, in declaration order.
template <class T>
std::vector<std::string> hiddenKeys() {
  std::vector<std::string> keys;
  detail::HiddenKeys<T>::walk(keys, 0);
  return keys;
}

// ------------------------------------------------------------- declaring

/// The shapes of the fields of the record inside T, or nothing.
template <class T>
struct ShapeOf {
  static std::vector<FieldShape> get() { return {}; }
};
template <Record R>
struct ShapeOf<R> {
  static std::vector<FieldShape> get() {
    std::vector<FieldShape> out;
    for (const auto& f : Describe<R>::fields()) out.push_back(FieldShape{f.info, f.nested()});
    return out;
  }
};
template <VectorLike T>
struct ShapeOf<T> : ShapeOf<typename T::value_type> {};
template <class T>
struct ShapeOf<std::optional<T>> : ShapeOf<T> {};
template <class T>
struct ShapeOf<std::shared_ptr<T>> : ShapeOf<T> {};

template <class R>
std::vector<FieldShape> Any::Holder<R>::fieldShapes() const {
  return ShapeOf<R>::get();
}

/// The fields of record R as a tree of shapes.
template <Record R>
std::vector<FieldShape> shapeOf() {
  return ShapeOf<R>::get();
}

namespace detail {
/// The operations of a field of type M in record R.
template <class R, class M>
struct FieldOps {
  using F = Field<R>;
  static void decode(const void* m, R& r, const Value& in, Decoder& d, const std::string& path) {
    Codec<M>::decode(in, r.*F::template memberOf<M>(m), d, path);
  }
  static Value encode(const void* m, const R& r, const Encoding& e) {
    return Codec<M>::encode(r.*F::template memberOf<M>(m), e);
  }
  static bool empty(const void* m, const R& r, Format format) {
    return Codec<M>::empty(r.*F::template memberOf<M>(m), format);
  }
  // Only records embed; for other types these fail as an empty std::function would.
  static void decodeEmbedded(const void* m, R& r, const Value& object, Decoder& d, const std::string& path) {
    if constexpr (Record<M>) Codec<M>::decodeFields(object, r.*F::template memberOf<M>(m), d, path);
    else throw std::bad_function_call();
  }
  static void encodeEmbedded(const void* m, const R& r, const Encoding& e, Value& object) {
    if constexpr (Record<M>) {
      Value inner = Value::object();
      Codec<M>::encodeFields(r.*F::template memberOf<M>(m), e, inner);
      if (object.is_null()) object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      reserveMembers(members, members.size() + inner.size());
      for (auto& [key, value] : inner.get_ref<Value::object_t&>())
        if (!object.contains(key)) members.emplace_back(key, std::move(value));
    } else {
      throw std::bad_function_call();
    }
  }
  static void schemaEmbedded(Value& properties, Value& required) {
    if constexpr (Record<M>) Codec<M>::schemaFields(properties, required);
    else throw std::bad_function_call();
  }
  static constexpr typename F::Ops ops{&decode, &encode, &empty, &decodeEmbedded, &encodeEmbedded, &schemaEmbedded};
};
}  // namespace detail

/// Declares field `name` (the Go-style name) stored in `member`. Manifest key:
/// the lower-cased name; JSON key: the name.
template <class R, class M>
Field<R> field(std::string name, M R::*member) {
  Field<R> f(&detail::FieldOps<R, M>::ops, member);
  f.info.name = name;
  f.info.yamlKey = detail::lower(name);
  f.info.jsonKey = std::move(name);
  f.schema = [] { return Codec<M>::schema(); };
  // Walked at depth + 1 by the caller's own walk: the field's type is one level down.
  f.hiddenKeys = [](std::vector<std::string>& keys, int depth) { detail::HiddenKeys<M>::walk(keys, depth); };
  f.nested = [] { return ShapeOf<M>::get(); };
  if constexpr (Record<M>) {
    f.takesEmbeddedKey = [](const std::string& key, const DecodeOptions& options) {
      return Codec<M>::takesKey(key, options);
    };
  }
  return f;
}

/// `RECORD_FIELD(Spec, URL)` is `record::field("URL", &Spec::URL)`.
#define RECORD_FIELD(R, member) ::korvatine::record::field(#member, &R::member)

// ------------------------------------------------------------- using

/// Decodes `in` into `out`. Keys are matched as DecodeOptions says, unknown
/// keys are ignored, a null input leaves `out` as it is. Every problem is
/// collected; the error lists them all.
template <class T>
Status decode(const Value& in, T& out, const DecodeOptions& options = {}) {
  Decoder d(options);
  if (!in.is_null()) Codec<T>::decode(in, out, d, "");
  return d.result();
}

/// Decodes `in` into a new T (default-constructed first, so defaults stay).
template <class T>
Result<T> decodeAs(const Value& in, const DecodeOptions& options = {}) {
  T out{};
  if (auto st = decode(in, out, options); !st) return fail(st.error());
  return out;
}

/// The value of `v` in `format`'s form; maps and any-values sorted, records in field order.
template <class T>
Value toValue(const T& v, Format format, bool omitEmpty = false) {
  return Codec<T>::encode(v, Encoding{format, omitEmpty});
}

/// Template data: every field under its Go-style name, nested records,
/// lists, maps and optional fields (null when absent) alike.
template <class T>
Value toTemplateValue(const T& v) {
  return Codec<T>::encode(v, Encoding{Format::Template, false});
}

/// Go's json.Marshal text of `v` (compact, field order, sorted maps, HTML-safe escapes).
Result<std::string> marshalJSONValue(const Value& encoded);
template <class T>
Result<std::string> toJSON(const T& v) {
  return marshalJSONValue(toValue(v, Format::JSON));
}

/// The JSON schema of T: properties named by the lower-cased JSON keys (or
/// `schemaKey`), required only where declared, records closed to other
/// properties, hidden fields left out, descriptions included.
template <class T>
Value jsonSchema() {
  return Codec<T>::schema();
}

/// The schema of record R's declared fields, without R's own `JSONSchema`
/// operation (what that operation builds on).
template <Record R>
Value reflectSchema() {
  return Codec<R>::reflect();
}

/// The template value of the field with Go-style name `name`, or nullopt
/// when R has no such field (embedded records searched too).
template <Record R>
std::optional<Value> fieldValue(const R& r, std::string_view name) {
  Value all = toTemplateValue(r);
  if (!all.contains(name)) return std::nullopt;
  return all[std::string(name)];
}

}  // namespace korvatine::record
