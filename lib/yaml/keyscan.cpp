#include "lib/yaml/keyscan.hpp"

#include <cstddef>
#include <optional>

namespace korvatine::yaml {

namespace {

bool space(char c) { return c == ' ' || c == '\t'; }

bool in(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The end of a quoted scalar opening at s[0] ("'" or '"'), or npos when it
// runs past the line.
size_t quotedEnd(std::string_view s) {
  const char q = s[0];
  for (size_t i = 1; i < s.size(); ++i) {
    if (q == '"' && s[i] == '\\') {
      ++i;
    } else if (s[i] == q) {
      if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// A line's part split at its key: a plain key ("key:" then a space or the
// end), the rest after the ":". None when the line is not such a key.
struct KeyLine {
  std::string_view key, value;
};

std::optional<KeyLine> plainKey(std::string_view s) {
  if (s.empty() || std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return {};
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '#' && i > 0 && space(s[i - 1])) return {};
    if (s[i] == ':' && (i + 1 == s.size() || space(s[i + 1])))
      return KeyLine{trimRight(s.substr(0, i)), trimLeft(s.substr(i + 1))};
  }
  return {};
}

enum class Value { Empty, Scalar, Flow, Block, Open, Unknown };

// What starts a value: nothing (a block node may follow), a scalar or a flow
// collection ending on its line, a block scalar header, a quoted scalar
// running past its line, or what the scan cannot follow.
Value valueKind(std::string_view v) {
  if (v.empty() || v[0] == '#') return Value::Empty;
  switch (v[0]) {
    case '&': case '!': case '*': case '?': case '%': case '@': case '`':
      return Value::Unknown;
    case '|': case '>':
      return Value::Block;
    case '"': case '\'': {
      size_t end = quotedEnd(v);
      if (end == std::string_view::npos) return Value::Open;
      auto rest = trimLeft(v.substr(end));
      return rest.empty() || rest[0] == '#' ? Value::Scalar : Value::Unknown;
    }
    case '{': case '[': {
      // Flow collections are taken only when they close on their own line.
      auto t = trimRight(v);
      char close = v[0] == '{' ? '}' : ']';
      return t.back() == close ? Value::Flow : Value::Unknown;
    }
    default:
      return Value::Scalar;
  }
}

}  // namespace

bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  // Line breaks the reader takes besides "\n": a lone "\r", NEL, LS and PS.
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1))
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  for (std::string_view b : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(b) != std::string_view::npos) return true;

  bool rootSeen = false;             // the document's first content line was read
  bool inKey = false;                // below a key looked for, with a block value
  long childIndent = -1;             // the indentation of that value's keys
  long blockIndent = -1;             // lines deeper than this are a block scalar's
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    if (n == line.size()) continue;
    if (blockIndent >= 0) {
      if (long(n) > blockIndent) continue;
      blockIndent = -1;
    }
    if (line[n] == '\t') return true;
    std::string_view rest = line.substr(n);
    if (rest[0] == '#') continue;
    if (n == 0 && (rest.starts_with("---") || rest.starts_with("...")) &&
        (rest.size() == 3 || space(rest[3]))) {
      auto after = trimLeft(rest.substr(3));
      if (!after.empty() && after[0] != '#') return true;
      rootSeen = inKey = false;
      continue;
    }
    if (!rootSeen && n > 0) return true;
    rootSeen = true;

    // Every line read: where it starts a value, that value must end on the
    // line or be a block scalar whose lines are passed over.
    std::string_view item = rest;
    while (item.size() >= 2 && item[0] == '-' && space(item[1])) item = trimLeft(item.substr(2));
    if (item == "-") continue;
    auto kl = plainKey(item);
    std::string_view value = kl ? kl->value : item;
    Value kind = valueKind(value);
    if (!kl && kind != Value::Open && (item[0] == '"' || item[0] == '\'')) {
      // A quoted key: its value is checked like any other (the key itself
      // is never taken for one looked for).
      size_t end = quotedEnd(item);
      if (end == std::string_view::npos) return true;
      auto after = trimLeft(item.substr(end));
      if (after.starts_with(':') && (after.size() == 1 || space(after[1])))
        kind = valueKind(value = trimLeft(after.substr(1)));
    }
    if (kind == Value::Open) {
      // Its lines are its own up to the closing quote, after which the line
      // holds nothing more.
      const size_t open = size_t(value.data() - text.data());
      size_t close = quotedEnd(text.substr(open));
      if (close == std::string_view::npos) return true;
      close += open;
      size_t eol = text.find('\n', close);
      auto after = trimLeft(text.substr(close, eol == std::string_view::npos ? std::string_view::npos : eol - close));
      if (!after.empty() && after != "\r" && after[0] != '#') return true;
      pos = eol == std::string_view::npos ? text.size() : eol + 1;
      kind = Value::Scalar;
    }
    if (kind == Value::Unknown) return true;
    if (kind == Value::Block) blockIndent = long(n);

    // "- " at a key's own indentation: an entry of that key's sequence.
    const bool entry = item != rest;
    if (n == 0) {
      inKey = false;
      if (entry) continue;
      if (!kl || kl->key == "<<") return true;
      if (!in(kl->key, keys)) continue;
      if (children.size() == 0 || kind == Value::Flow) return true;
      if (kind == Value::Empty) {
        inKey = true;
        childIndent = -1;
      }
      continue;
    }
    if (!inKey) continue;
    if (childIndent < 0) childIndent = long(n);
    if (long(n) > childIndent || entry) continue;
    if (long(n) < childIndent) return true;
    if (!kl || kl->key == "<<" || in(kl->key, children)) return true;
  }
  return false;
}

}  // namespace korvatine::yaml
