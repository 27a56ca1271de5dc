#pragma once
// JSON schemas of the program's records: generation from the record metadata
// (descriptions compiled in), the kind alternatives of the section entries,
// compilation into validators and validation into findings.
//
//   Schema s{dir, "https://example.test/k/policy/manifest"};
//   s.GenerateSchema<config::Spec>("Spec");  s.Save();       // dir/config.json
//   auto compiled = Compile("internal://root", record::jsonSchema<T>());
//   for (auto& p : Validate(*compiled, value)) ... p.String();

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/jsonschema/jsonschema.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"

namespace korvatine::core::jsonschema {

/// Default directory of the `jsonschema` command.
inline constexpr const char* defaultSchemaDir = "../../../../schema";
/// The build's default base identifier (the KORVATINE_SCHEMA_BASE_ID setting).
std::string DefaultBaseSchemaID();
/// Meta-schema written as "$schema" by GenerateSchema; empty: none.
std::string& SchemaVersion();
/// The JSON Schema draft-04 meta-schema address.
inline constexpr const char* Draft04 = "http://json-schema.org/draft-04/schema#";

/// Where documentation comments would be cloned. Descriptions are compiled
/// into the program, so nothing is ever cloned there.
std::string CommentDir();
/// Clones nothing and succeeds: the descriptions come from the record
/// metadata, so schema generation needs no network.
Status CloneCommentDirectory();

/// One schema to generate and save.
struct Schema {
  std::string SchemaDir;
  std::string BaseSchemaID;
  Value JsonSchema;

  /// Creates SchemaDir when missing and reflects record T; `typeName` names
  /// the record ("PolicySpec" gives the identifier suffix "policy_spec").
  template <class T>
  Status GenerateSchema(const std::string& typeName) {
    if (auto st = initSchemaDirectory(); !st) return st;
    Value reflected = record::jsonSchema<T>();
    JsonSchema = finish(std::move(reflected), typeName);
    return {};
  }
  /// Writes String() to SchemaDir/config.json (0600, atomically).
  Status Save() const;
  /// The schema as JSON indented by four blanks.
  std::string String() const;

 private:
  Status initSchemaDirectory() const;
  Value finish(Value reflected, const std::string& typeName) const;
};

/// "PolicySpec" → "policy_spec".
std::string SnakeCase(const std::string& name);

/// Kind name to the schema of its spec record, none for a kind without one.
using KindSchemas = std::map<std::string, std::optional<Value>>;
/// The schemas of the records of a kind mapping (a kind holding no record maps to none).
KindSchemas SpecSchemas(const std::map<std::string, record::Any>& kinds);

/// One schema per kind: the base with "spec" replaced by the kind's record
/// schema (kept when none) and "kind" pinned to the kind's name.
std::optional<std::map<std::string, Value>> BuildKindSchemas(const std::optional<Value>& base, const KindSchemas& kinds);
/// {"oneOf": the kind schemas in byte order of the kind names}.
std::optional<Value> AppendOneOfToJsonSchema(const std::optional<Value>& base, const KindSchemas& kinds);
/// The base with one property per entry (any value for an entry without a record).
std::optional<Value> AppendMapToJsonSchema(const std::optional<Value>& base, const KindSchemas& entries);

/// One finding of Validate.
struct Problem {
  std::string Path;  ///< keys and indexes joined by "."
  std::string Message;
  bool Missing = false;  ///< about missing required keys
  std::string String() const;
};

using Compiled = korvatine::jsonschema::Schema;

/// Compiles `schema` as draft 2020-12, every "$schema" removed first.
Result<Compiled> Compile(const std::string& identifier, const std::optional<Value>& schema);
/// The findings of validating `value`, in the validator's order.
std::vector<Problem> Validate(const Compiled& schema, const Value& value);
/// The message of a leaf finding.
std::string DescribeError(const korvatine::jsonschema::ValidationError& leaf);
/// What the validator takes of a YAML value (text keys throughout).
Value NormalizeValue(const Value& value);
/// Every element %q-quoted, joined by ", ".
std::string quoteAll(const std::vector<std::string>& list);
/// Removes "$schema" from every mapping of `value`.
void stripSchemaKeyword(Value& value);
/// A value in its default text form, as "%v" writes it ("[a b]" for a list).
std::string plainText(const Value& v);

}  // namespace korvatine::core::jsonschema
