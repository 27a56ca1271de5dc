#pragma once
// A JSON Schema (draft 2020-12) validator for the schemas this program
// generates: type, enum, const, properties, patternProperties (Go regular
// expressions), required, additionalProperties, items, oneOf, anyOf, allOf, not and boolean schemas. Annotations
// (description, title, $id, default...) are accepted and ignored; format and
// content assertions are off. A failed validation is a tree: a group node
// whose causes are the failures below it, leaves naming the instance location.
//
//   auto schema = jsonschema::Compile(document);      // Result<Schema>
//   if (auto err = schema->Validate(value)) ...       // std::optional<ValidationError>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::jsonschema {

enum class ErrorKind {
  Group,                 ///< only causes
  Type,                  ///< `want` the allowed types, `got` the value's type
  Required,              ///< `want` the missing keys
  Enum,                  ///< `value` not among `allowed`
  Const,                 ///< `value` is not `allowed`
  AdditionalProperties,  ///< `want` the keys not allowed
  OneOf,                 ///< none or several alternatives matched
  AnyOf,                 ///< no alternative matched
  AllOf,
  Not,
  False,                 ///< the schema false
};

struct ValidationError {
  ErrorKind kind = ErrorKind::Group;
  /// Keys and list indexes leading to the offending value.
  std::vector<std::string> instanceLocation;
  /// "/properties/a/type" style path of the failing keyword.
  std::string keywordLocation;
  /// The validator's own wording.
  std::string message;
  std::vector<std::string> want;
  std::string got;
  Value value;
  Value allowed;
  std::vector<ValidationError> causes;
};

/// The JSON type name of a value: null, boolean, integer (a number with no
/// fractional part), number, string, array, object.
std::string TypeName(const Value& v);

class Schema {
 public:
  /// The failure tree, or nullopt when `value` is valid.
  std::optional<ValidationError> Validate(const Value& value) const;
  const Value& document() const { return doc_; }

 private:
  friend Result<Schema> Compile(const Value& document);
  Value doc_;
  /// The expressions of every patternProperties, compiled once.
  struct Patterns;
  std::shared_ptr<const Patterns> patterns_;
};

/// Checks that `document` is a schema of the supported vocabulary.
Result<Schema> Compile(const Value& document);

}  // namespace korvatine::jsonschema
