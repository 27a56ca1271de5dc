#pragma once
// The line-by-line reading of lib/yaml/keyscan.cpp as it was before it read
// blocks of bytes at once, kept so that the harness can check that the fast
// reading gives the same answers for every text.

#include <initializer_list>
#include <string>
#include <string_view>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

namespace korvatine::yaml::plain {

class KeyLayout {
 public:
  explicit KeyLayout(std::string_view text);
  bool MayHold(std::initializer_list<std::string_view> keys, std::initializer_list<std::string_view> children) const;

  bool read(std::string_view text);
  struct Root {
    std::string_view key;
    bool any = false;
    size_t begin = 0, end = 0;
  };
  std::vector<Root> roots_;
  std::vector<std::string_view> children_;
  bool rest_ = true;
};

namespace {

bool space(char c) { return c == ' ' || c == '\t'; }

bool in(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

// The blanks opening `line`, eight bytes at a time: deep YAML is indented
// by dozens of them.
size_t indentation(std::string_view line) {
  size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= line.size(); n += 8) {
      std::uint64_t w;
      std::memcpy(&w, line.data() + n, 8);
      if (std::uint64_t other = w ^ 0x2020202020202020ULL) return n + size_t(std::countr_zero(other) / 8);
    }
  }
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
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

// A character that cannot open a plain scalar (or that opens one only
// before a non-blank, which the scan does not follow).
bool indicator(char c) {
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&':
    case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      return true;
    default:
      return false;
  }
}

std::optional<KeyLine> plainKey(std::string_view s) {
  if (s.empty() || indicator(s[0])) return {};
  size_t i = 1;
  for (;; ++i) {
    i = s.find(':', i);
    if (i == std::string_view::npos) return {};
    if (i + 1 == s.size() || space(s[i + 1])) break;
  }
  // A comment before the ":" ends the scalar first.
  for (size_t h = s.find('#', 1); h < i; h = s.find('#', h + 1))
    if (space(s[h - 1])) return {};
  return KeyLine{trimRight(s.substr(0, i)), trimLeft(s.substr(i + 1))};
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

inline KeyLayout::KeyLayout(std::string_view text) { rest_ = read(text); }

inline bool KeyLayout::read(std::string_view text) {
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
  bool inKey = false;                // below a root key with a block value
  long childIndent = -1;             // the indentation of that value's keys
  long blockIndent = -1;             // lines deeper than this belong to a scalar
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t n = indentation(line);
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
      roots_.push_back({kl->key, marked || kind == Value::Flow, children_.size(), children_.size()});
      if (kind == Value::Empty) {
        inKey = true;
        childIndent = -1;
      }
      continue;
    }
    if (!inKey) continue;
    if (childIndent < 0) childIndent = long(n);
    if (long(n) > childIndent || entry) continue;
    Root& root = roots_.back();
    if (long(n) < childIndent || !kl || kl->key == "<<") {
      root.any = true;
      inKey = false;
      continue;
    }
    children_.push_back(kl->key);
    root.end = children_.size();
  }
  return flowRoot;
}

inline bool KeyLayout::MayHold(std::initializer_list<std::string_view> keys,
                        std::initializer_list<std::string_view> children) const {
  for (const Root& root : roots_) {
    if (!in(root.key, keys)) continue;
    if (root.any || children.size() == 0) return true;
    for (size_t i = root.begin; i < root.end; ++i)
      if (in(children_[i], children)) return true;
  }
  return rest_;
}

inline bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  return KeyLayout(text).MayHold(keys, children);
}

namespace {

// Whether `text` is UTF-8 the reader takes as it is, line breaks "\n" only:
// printable characters, no tab, no byte order mark, no NEL, LS or PS.
bool printableText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kLow = 0x7f7f7f7f7f7f7f7fULL;
      // Eight bytes of ASCII from " " to "~" or "\n" at once (a line break
      // among them would send each of eight places through the loop below).
      // Of bytes below 0x80, the high bit of each byte of `atLeast20` tells
      // it is " " or more, of `zero(y)` that it is 0 in y.
      auto zero = [&](std::uint64_t y) { return ~((y + kLow) | y) & kHigh; };
      const std::uint64_t atLeast20 = (w + 0x6060606060606060ULL) & kHigh;
      if ((w & kHigh) == 0 &&
          ((atLeast20 & ~zero(w ^ kLow)) | zero(w ^ 0x0a0a0a0a0a0a0a0aULL)) == kHigh) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
      ++i;
      continue;
    }
    auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    std::uint32_t cp;
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      cp = (std::uint32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return false;
      cp = (std::uint32_t(c & 0x0F) << 12) | (std::uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      cp = (std::uint32_t(c & 0x07) << 18) | (std::uint32_t(p[i + 1] & 0x3F) << 12) |
           (std::uint32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      len = 4;
    } else {
      return false;
    }
    if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

bool blankOrEnd(std::string_view s, size_t i) { return i >= s.size() || s[i] == ' '; }

// The rest of a line after a node: nothing, or a comment after a blank.
bool onlyComment(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] != ' ') return false;
  rest = trimLeft(rest);
  return rest.empty() || rest[0] == '#';
}

// A quoted scalar closing on its line, holding only escapes that stand for
// one character; `rest` gets what follows it on the line.
bool oneLineQuoted(std::string_view v, std::string_view* rest) {
  size_t end = quotedEnd(v);
  if (end == std::string_view::npos) return false;
  if (v[0] == '"') {
    for (size_t i = 1; i + 1 < end; ++i) {
      if (v[i] != '\\') continue;
      if (std::string_view("0abtnvfre \"/\\N_LP").find(v[i + 1]) == std::string_view::npos) return false;
      ++i;
    }
  }
  *rest = v.substr(end);
  return true;
}

// A plain scalar in block context holding no ": " (which a parse refuses
// there) up to its comment.
bool plainValue(std::string_view v, bool* comment) {
  *comment = false;
  if (indicator(v[0]) && !(v[0] == '-' && !blankOrEnd(v, 1))) return false;
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && v[i - 1] == ' ') return *comment = true;
    if (v[i] == ':' && blankOrEnd(v, i + 1)) return false;
  }
  return true;
}

// A line going on with a plain scalar, or opening one below its key.
bool plainLine(std::string_view s, bool* comment) { return !indicator(s[0]) && plainValue(s, comment); }

// A flow collection on one line: "{}" or a list of plain words and quoted
// scalars, then `onlyComment`.
bool simpleFlow(std::string_view v) {
  const char close = v[0] == '{' ? '}' : ']';
  size_t i = 1;
  auto blanks = [&] {
    while (i < v.size() && v[i] == ' ') ++i;
  };
  blanks();
  if (i < v.size() && v[i] == close) return onlyComment(v.substr(i + 1));
  if (close == '}') return false;
  while (true) {
    blanks();
    if (i >= v.size()) return false;
    if (v[i] == '"' || v[i] == '\'') {
      std::string_view rest;
      if (!oneLineQuoted(v.substr(i), &rest)) return false;
      i = v.size() - rest.size();
    } else {
      size_t b = i;
      while (i < v.size() && (std::isalnum(static_cast<unsigned char>(v[i])) ||
                              std::string_view("._/+-").find(v[i]) != std::string_view::npos))
        ++i;
      if (i == b || (v[b] == '-' && i == b + 1)) return false;
    }
    blanks();
    if (i >= v.size()) return false;
    if (v[i] == close) return onlyComment(v.substr(i + 1));
    if (v[i] != ',') return false;
    ++i;
  }
}

// A key starting a line's part: plain (as `plainKey` reads it) or quoted on
// its line, with the value after its ":".
std::optional<KeyLine> entryKey(std::string_view s) {
  if (s[0] == '"' || s[0] == '\'') {
    size_t end = quotedEnd(s);
    if (end == std::string_view::npos) return {};
    std::string_view content = s.substr(1, end - 2);
    if (content.find(s[0] == '"' ? '\\' : '\'') != std::string_view::npos) return {};
    auto after = trimLeft(s.substr(end));
    if (after.empty() || after[0] != ':' || !blankOrEnd(after, 1)) return {};
    return KeyLine{content, trimLeft(after.substr(1))};
  }
  auto kl = plainKey(s);
  if (!kl || kl->key.empty() || kl->key == "<<") return {};
  return kl;
}

bool sequenceEntry(std::string_view s) { return s[0] == '-' && blankOrEnd(s, 1); }

// An open block collection of the scan.
struct Level {
  long indent;
  bool mapping;
  bool indentless = false;  // a sequence at its mapping key's own column
  std::vector<std::string_view> keys;
  std::unordered_set<std::string_view> keySet;  // once keys grow long

  // False when `key` was given before.
  bool add(std::string_view key) {
    if (!keySet.empty()) return keySet.insert(key).second;
    for (auto k : keys)
      if (k == key) return false;
    keys.push_back(key);
    if (keys.size() > 16) keySet.insert(keys.begin(), keys.end());
    return true;
  }
};

}  // namespace

inline std::optional<std::string> RootEntries(std::string_view text, std::initializer_list<std::string_view> keys) {
  if (!printableText(text)) return {};
  // Keys running longer than this up to their ":" (blanks and quotes
  // included) may fail the reader's simple-key limit.
  constexpr size_t kMaxKey = 1000;
  auto tooLong = [](std::string_view from, const KeyLine& kl) {
    return size_t(kl.value.data() - from.data()) > kMaxKey;
  };
  constexpr size_t kMaxDepth = 64;
  std::vector<Level> levels;
  bool pending = false;      // the last entry's value starts on a later line
  bool pendingInMap = false;
  long pendingIndent = 0;
  bool inBlock = false;      // lines of a block scalar follow
  long blockParent = 0, blockIndent = -1, blockLeading = 0;
  bool inPlain = false;      // a plain scalar may go on, on lines deeper than plainParent
  long plainParent = 0;
  bool comment = false;
  std::string out;
  size_t spanStart = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lineStart = pos;
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    long n = long(indentation(line));
    if (size_t(n) == line.size()) {
      if (inBlock && blockIndent < 0) blockLeading = std::max(blockLeading, n);
      continue;
    }
    if (inBlock) {
      if (blockIndent < 0 && n > blockParent) {
        // Blank lines deeper than the first line would set the indentation.
        if (blockLeading > n) return {};
        blockIndent = n;
        continue;
      }
      if (blockIndent >= 0 && n >= blockIndent) continue;
      inBlock = false;
    }
    std::string_view rest = line.substr(n);
    if (inPlain) {
      inPlain = false;
      if (n > plainParent && rest[0] != '#') {
        if (!plainLine(rest, &comment)) return {};
        inPlain = !comment;
        continue;
      }
    }
    if (rest[0] == '#') continue;
    if (n == 0 && (rest.starts_with("---") || rest.starts_with("...") || rest[0] == '%')) return {};
    if (levels.empty()) {
      if (n != 0) return {};
      levels.push_back(Level{0, true});
    }
    if (pending) {
      pending = false;
      const bool entry = sequenceEntry(rest);
      if (n > pendingIndent && levels.size() < kMaxDepth && !entry && plainLine(rest, &comment)) {
        inPlain = !comment;
        plainParent = pendingIndent;
        continue;
      }
      if (n > pendingIndent) {
        if (levels.size() >= kMaxDepth) return {};
        levels.push_back(Level{n, !entry});
      } else if (n == pendingIndent && pendingInMap && entry) {
        levels.push_back(Level{n, false, true});
      }
    }
    while (levels.back().indent > n) levels.pop_back();
    if (levels.empty() || levels.back().indent != n) return {};
    if (!levels.back().mapping && !sequenceEntry(rest)) {
      if (!levels.back().indentless) return {};
      levels.pop_back();
      if (levels.empty() || levels.back().indent != n) return {};
    }

    // The entry: its key, if any, and where its value starts.
    std::string_view value;
    long parent = n;
    if (levels.back().mapping) {
      auto kl = entryKey(rest);
      if (!kl || tooLong(rest, *kl) || !levels.back().add(kl->key)) return {};
      if (levels.size() == 1) {
        // The source paths of a decode ("/image/tag") do not tell "image/tag"
        // apart from "image" then "tag".
        for (auto k : keys)
          if (kl->key.size() > k.size() && kl->key.starts_with(k) && kl->key[k.size()] == '/') return {};
        // A key of the root ends the entry before it.
        if (spanStart != std::string_view::npos) out.append(text.substr(spanStart, lineStart - spanStart));
        spanStart = in(kl->key, keys) ? lineStart : std::string_view::npos;
      }
      value = kl->value;
      pendingInMap = true;
    } else {
      std::string_view item = trimLeft(rest.substr(1));
      const long col = n + long(rest.size() - item.size());
      value = item;
      pendingInMap = false;
      if (!item.empty() && item[0] != '#') {
        if (sequenceEntry(item)) return {};
        if (auto kl = entryKey(item)) {
          // "- key: value": a mapping whose keys stand at the key's column.
          if (levels.size() >= kMaxDepth || tooLong(item, *kl)) return {};
          levels.push_back(Level{col, true});
          levels.back().add(kl->key);
          value = kl->value;
          parent = n = col;
          pendingInMap = true;
        }
      }
    }
    if (value.empty() || value[0] == '#') {
      pending = true;
      pendingIndent = n;
      continue;
    }
    switch (value[0]) {
      case '|': case '>': {
        size_t h = 1;
        if (h < value.size() && (value[h] == '-' || value[h] == '+')) ++h;
        if (!onlyComment(value.substr(h))) return {};
        inBlock = true;
        blockParent = parent;
        blockIndent = -1;
        blockLeading = 0;
        break;
      }
      case '"': case '\'': {
        std::string_view after;
        if (!oneLineQuoted(value, &after) || !onlyComment(after)) return {};
        break;
      }
      case '[': case '{':
        if (!simpleFlow(value)) return {};
        break;
      default:
        if (!plainValue(value, &comment)) return {};
        inPlain = !comment;
        plainParent = parent;
    }
  }
  if (levels.empty()) return std::string();
  if (spanStart != std::string_view::npos) out.append(text.substr(spanStart));
  return out;
}

}  // namespace korvatine::yaml::plain
