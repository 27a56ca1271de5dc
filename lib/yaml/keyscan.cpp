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

// Whether `s` is one flow collection closing at its last byte (brackets in
// quoted parts left out).
bool oneFlowNode(std::string_view s) {
  s = trimRight(s);
  long depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      size_t end = quotedEnd(s.substr(i));
      if (end == std::string_view::npos) return false;
      i += end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1 == s.size();
    }
  }
  return false;
}

// A line's part split at its key: a plain key ("key:" then a space or the
// end), the rest after the ":". None when the line is not such a key.
struct KeyLine {
  std::string_view key, value;
};

std::optional<KeyLine> plainKey(std::string_view s) {
  if (s.empty() || std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return {};
  for (size_t i = s.find(':'); i != std::string_view::npos; i = s.find(':', i + 1)) {
    if (i + 1 < s.size() && !space(s[i + 1])) continue;
    // A comment before it ends the scalar first.
    size_t hash = s.substr(0, i).find('#');
    while (hash != std::string_view::npos && !space(s[hash - 1])) hash = s.substr(0, i).find('#', hash + 1);
    if (hash != std::string_view::npos) return {};
    return KeyLine{trimRight(s.substr(0, i)), trimLeft(s.substr(i + 1))};
  }
  return {};
}

enum class Value { Empty, Plain, Scalar, Flow, Block, Open, Unknown };

// What starts a value (after its properties): nothing (a block node may
// follow), a plain scalar, a quoted scalar, flow collection or alias ending
// on its line, a block scalar header, a quoted scalar running past its line,
// or what the scan cannot follow.
Value valueKind(std::string_view v) {
  if (v.empty() || v[0] == '#') return Value::Empty;
  switch (v[0]) {
    case '*': {
      size_t e = v.find_first_of(" \t");
      auto rest = e == std::string_view::npos ? std::string_view() : trimLeft(v.substr(e));
      return rest.empty() || rest[0] == '#' ? Value::Scalar : Value::Unknown;
    }
    case '&': case '!': case '?': case '%': case '@': case '`':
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
      return Value::Plain;
  }
}

}  // namespace

bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  // A byte order mark may open any line, where the reader passes over it.
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) return true;
  // Line breaks the reader takes besides "\n": a lone "\r", NEL, LS and PS.
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1))
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  for (std::string_view b : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(b) != std::string_view::npos) return true;

  bool rootSeen = false;             // the document's first content line was read
  long contentLines = 0;             // of the document
  bool flowRoot = false;             // its first line was a whole flow collection at column 0
  bool inKey = false;                // below a key looked for, with a block value
  long childIndent = -1;             // the indentation of that value's keys
  long blockIndent = -1;             // lines deeper than this belong to a scalar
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
      if (flowRoot) return true;
      rootSeen = inKey = false;
      contentLines = 0;
      continue;
    }
    if (!rootSeen && n > 0) return true;
    // A "- " entry inside a flow collection fails the parse of the whole
    // text (a Helm template's "{{- /*" licence comment).
    if (!rootSeen && (rest[0] == '{' || rest[0] == '[')) {
      size_t i = 0;
      while (i < rest.size() && (rest[i] == '{' || rest[i] == '[' || space(rest[i]))) ++i;
      if (i < rest.size() && rest[i] == '-' && (i + 1 == rest.size() || space(rest[i + 1]))) return false;
    }
    rootSeen = true;
    // Anything after a root flow collection fails the parse of the whole
    // text, which then holds nothing (a Helm template's "{{ ... }}" lines).
    if (flowRoot) return false;
    ++contentLines;

    // Every line read: where it starts a value, that value must end on the
    // line or be a block scalar whose lines are passed over.
    std::string_view item = rest;
    while (item.size() >= 2 && item[0] == '-' && space(item[1])) item = trimLeft(item.substr(2));
    if (item.empty() || item == "-") continue;
    auto kl = plainKey(item);
    std::string_view value = kl ? kl->value : item;
    // An anchor or tag changes nothing of the layout below the levels looked
    // at; there, a tagged or aliased value is not followed.
    bool marked = false;
    auto properties = [&] {
      while (!value.empty() && (value[0] == '&' || value[0] == '!')) {
        marked = true;
        size_t e = value.find_first_of(" \t");
        value = e == std::string_view::npos ? std::string_view() : trimLeft(value.substr(e));
      }
      marked = marked || (!value.empty() && value[0] == '*');
    };
    properties();
    Value kind = valueKind(value);
    if (!kl && kind != Value::Open && (item[0] == '"' || item[0] == '\'')) {
      // A quoted key: its value is checked like any other (the key itself
      // is never taken for one looked for).
      size_t end = quotedEnd(item);
      if (end == std::string_view::npos) return true;
      auto after = trimLeft(item.substr(end));
      if (after.starts_with(':') && (after.size() == 1 || space(after[1]))) {
        value = trimLeft(after.substr(1));
        properties();
        kind = valueKind(value);
      }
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
    // The lines of a block scalar, and those continuing a plain one, are
    // deeper than the line (or the key) holding it.
    if (kind == Value::Block) blockIndent = long(n);
    if (kind == Value::Plain) blockIndent = kl ? long(n + size_t(item.data() - rest.data())) : long(n);

    // "- " at a key's own indentation: an entry of that key's sequence.
    const bool entry = item != rest;
    if (n == 0) {
      inKey = false;
      if (entry) continue;
      if (!kl && (rest[0] == '{' || rest[0] == '[') && kind == Value::Flow && oneFlowNode(rest)) {
        if (contentLines > 1) return false;
        flowRoot = true;
        continue;
      }
      if (!kl || kl->key == "<<") return true;
      if (!in(kl->key, keys)) continue;
      if (marked) return true;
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
  return flowRoot;
}

}  // namespace korvatine::yaml
