#pragma once
// JSON text exactly as Go's encoding/json writes it. Report identifiers are
// SHA-256 digests of this text, so every byte matters: compact form, "<", ">"
// and "&" as \u003c \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8
// as \ufffd, and Go's float text (1e21 is "1e+21", 1e20 is
// "100000000000000000000").
//
// Objects are written either with their keys sorted (what Go does for a map)
// or in the order the Value holds them (what Go does for a struct, whose
// fields come in declaration order). Records encoded by lib/record arrive with
// their members already in the right order and use KeyOrder::Stored.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::json {

/// How the members of a JSON object are ordered on output.
enum class KeyOrder {
  Sorted,  ///< ascending byte order of the keys, as Go writes a map
  Stored,  ///< the order the Value holds, as Go writes a struct
};

/// Go's json.Marshal of a value: compact, no trailing line feed. Fails only
/// for NaN and infinities ("json: unsupported value: NaN").
Result<std::string> Marshal(const Value& value, KeyOrder order = KeyOrder::Sorted);

/// Go's json.MarshalIndent: every element on its own line, `prefix` before
/// each line after the first, `indent` once per nesting level, ": " between
/// key and value; empty objects and arrays stay "{}" and "[]".
Result<std::string> MarshalIndent(const Value& value, std::string_view prefix, std::string_view indent,
                                  KeyOrder order = KeyOrder::Sorted);

/// Appends `s` as a JSON string literal, quotes included, with Go's escapes
/// (HTML characters escaped as well).
void AppendString(std::string& out, std::string_view s);

/// Go's text of a float64 in JSON; NaN and infinities are an error.
Result<std::string> FormatFloat(double v);

/// Parses one JSON text into a Value; object key order is kept. A syntax
/// error becomes an Error naming the offset, never an exception.
Result<Value> Parse(std::string_view text);

/// The string member `key` of the object `v`; "" when `v` is no object or
/// the member is absent or not a string.
std::string StringMember(const Value& v, const std::string& key);

}  // namespace korvatine::json
