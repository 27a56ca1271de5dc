#pragma once
// The one-letter escapes of JSON strings, for the readers that decode them.

#include <optional>

namespace korvatine::json {

/// The character the escape "\" `e` stands for in a JSON string, for the
/// one-letter escapes (`"`, `\`, `/`, b, f, n, r, t); none for other letters.
inline std::optional<char> SimpleEscape(char e) {
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

}  // namespace korvatine::json
