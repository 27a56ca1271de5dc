/*
 * Looks up a field of a pipeline value by a list of keys and returns it as text. Each step tries
 * five spellings of the key, so that a query in lower case finds keys written in title case or
 * capitals. The helpers above the lookup make those spellings and name value types for the debug
 * log.
 */
#include <array>

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::config {

namespace {

bool isWordRune(std::string_view rune, char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_' || r == '\'';
  // Beyond ASCII, a word is made of letters that have a case.
  return unicode::toLower(rune) != unicode::toUpper(rune);
}

// The first letter of every word in title case; the other letters lower-cased
// first when `lowerRest`.
std::string titleWords(std::string_view s, bool lowerRest) {
  std::string src = lowerRest ? unicode::toLower(s) : std::string(s);
  std::string out;
  bool inWord = false;
  size_t pos = 0;
  while (pos < src.size()) {
    size_t size = 0;
    char32_t r = unicode::decodeRune(src, pos, size);
    std::string rune = src.substr(pos, size);
    bool word = isWordRune(rune, r);
    // Only the first letter of a word is changed: "scmId" becomes "ScmId" without `lowerRest` and
    // "Scmid" with it.
    if (!inWord && word) out += unicode::toTitle(rune);
    else out += rune;
    inWord = word;
    pos += size;
  }
  return out;
}

std::string typeDescription(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return "map[string]interface {}";
    case Value::value_t::array: return "[]interface {}";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer: return "int";
    case Value::value_t::number_unsigned: return "uint64";
    case Value::value_t::number_float: return "float64";
    default: return "<nil>";
  }
}

}  // namespace

Result<std::string> getFieldValueByQuery(const Value& value, const std::vector<std::string>& path) {
  const Value* current = &value;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& element = path[i];
    // The order decides which key wins when several spellings exist, and the key as written comes
    // first. For "http" the last form, "HTTP", is the one in capitals.
    const std::array<std::string, 5> forms{element, unicode::toLower(element), titleWords(element, true),
                                           titleWords(element, false), unicode::toTitle(element)};
    const Value* found = nullptr;
    // Only objects have fields to look up, so a path that goes on into an array, a text or a null
    // fails with ErrNoKeyDefined.
    if (current->is_object()) {
      for (const auto& form : forms) {
        auto it = current->find(form);
        if (it != current->end()) {
          found = &*it;
          break;
        }
      }
    }
    if (found == nullptr) {
      log::Debugf("Configuration `%s` does not have the field `%s`", typeDescription(*current), element);
      return fail(ErrNoKeyDefined);
    }
    current = found;
  }
  if (current->is_string()) return current->get<std::string>();
  // A field that is present but null gives an empty text, whereas a missing field is an error.
  if (current->is_null()) return std::string();
  return formatValue(*current);
}

}  // namespace korvatine::core::pipeline::config
