#include "lib/yaml/keyscan.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvatine::yaml {

namespace {

inline bool space(char c) { return c == ' ' || c == '\t'; }

bool in(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

bool haveAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

// A text's line ends, indentations and the bytes a key's end turns on
// (":" and "#"), 16 or 32 bytes at a time where the processor compares them at
// once (every x86-64 does): most lines are read by these alone. Places are
// offsets in the text.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // The first "\n" from `i`, or the text's end.
  size_t lineEnd(size_t i) const {
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    for (; i + 32 <= text_.size(); i += 32)
      if (auto m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), nl))) |
                   unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i + 16), nl))) << 16)
        return i + size_t(std::countr_zero(m));
    for (; i + 16 <= text_.size(); i += 16)
      if (auto m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), nl)))) return i + size_t(std::countr_zero(m));
#endif
    while (i < text_.size() && text_[i] != '\n') ++i;
    return i;
  }

  // The first byte from `i` that is not " ", or the text's end.
  size_t blanksEnd(size_t i) const {
#if defined(__SSE2__)
    const __m128i sp = _mm_set1_epi8(' ');
    for (; i + 32 <= text_.size(); i += 32)
      if (auto m = ~(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), sp))) |
                     unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i + 16), sp))) << 16))
        return i + size_t(std::countr_zero(m));
    for (; i + 16 <= text_.size(); i += 16)
      if (auto m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), sp))) ^ 0xFFFFu)
        return i + size_t(std::countr_zero(m));
#endif
    while (i < text_.size() && text_[i] == ' ') ++i;
    return i;
  }

  // The first ":" or "#" of `s` (a part of the text) from `i`, or its size.
  size_t mark(std::string_view s, size_t i) const {
#if defined(__SSE2__)
    const size_t at = size_t(s.data() - text_.data());
    const __m128i colon = _mm_set1_epi8(':'), hash = _mm_set1_epi8('#');
    for (; i < s.size() && at + i + 16 <= text_.size(); i += 16) {
      const __m128i b = load(at + i);
      if (auto m = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, colon), _mm_cmpeq_epi8(b, hash)))))
        return std::min(s.size(), i + size_t(std::countr_zero(m)));
    }
#endif
    for (; i < s.size(); ++i)
      if (s[i] == ':' || s[i] == '#') return i;
    return s.size();
  }

 private:
#if defined(__SSE2__)
  __m128i load(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i)); }
#endif
  std::string_view text_;
};

[[gnu::always_inline]] inline std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

[[gnu::always_inline]] inline std::string_view trimRight(std::string_view s) {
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
[[gnu::always_inline]] inline bool indicator(char c) {
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#': case '&':
    case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      return true;
    default:
      return false;
  }
}

std::optional<KeyLine> plainKey(const Lines& lines, std::string_view s) {
  if (s.empty() || indicator(s[0])) return {};
  for (size_t i = lines.mark(s, 1); i < s.size(); i = lines.mark(s, i + 1)) {
    if (s[i] == ':') {
      if (i + 1 == s.size() || space(s[i + 1])) return KeyLine{trimRight(s.substr(0, i)), trimLeft(s.substr(i + 1))};
    } else if (space(s[i - 1])) {
      // A comment before the ":" ends the scalar first.
      return {};
    }
  }
  return {};
}

enum class Value { Empty, Plain, Scalar, Flow, Block, Open, Unknown };

// Whether a value starting with `c` is a plain scalar to valueKind.
[[gnu::always_inline]] inline bool plainStart(char c) {
  switch (c) {
    case '#': case '*': case '&': case '!': case '?': case '%': case '@': case '`': case '|': case '>':
    case '"': case '\'': case '{': case '[':
      return false;
    default:
      return true;
  }
}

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

// Whether `text` holds a byte order mark (which may open any line, where
// the reader passes over it) or line breaks the reader takes besides "\n":
// a lone "\r", NEL, LS and PS. Where the processor compares 32 bytes at
// once, only the places holding the first byte of one are looked at.
bool oddBreakAt(std::string_view text, size_t i) {
  std::string_view s = text.substr(i);
  switch (s[0]) {
    case '\r': return s.size() == 1 || s[1] != '\n';
    case '\xEF': return s.starts_with("\xEF\xBB\xBF");
    case '\xC2': return s.starts_with("\xC2\x85");
    case '\xE2': return s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9");
    default: return false;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool avx2OddBreaks(std::string_view text) {
  const __m256i cr = _mm256_set1_epi8('\r'), ef = _mm256_set1_epi8(char(0xEF));
  const __m256i c2 = _mm256_set1_epi8(char(0xC2)), e2 = _mm256_set1_epi8(char(0xE2));
  size_t i = 0;
  for (; i + 64 <= text.size(); i += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + 32));
    // A "\r" or a byte of a character past ASCII.
    const __m256i any = _mm256_or_si256(_mm256_or_si256(lo, _mm256_cmpeq_epi8(lo, cr)),
                                        _mm256_or_si256(hi, _mm256_cmpeq_epi8(hi, cr)));
    if (_mm256_movemask_epi8(any) == 0) continue;
    const __m256i firstsLo = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(lo, ef)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(lo, c2), _mm256_cmpeq_epi8(lo, e2)));
    const __m256i firstsHi = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(hi, cr), _mm256_cmpeq_epi8(hi, ef)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(hi, c2), _mm256_cmpeq_epi8(hi, e2)));
    std::uint64_t m = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(firstsLo))) |
                      std::uint64_t(std::uint32_t(_mm256_movemask_epi8(firstsHi))) << 32;
    for (; m != 0; m &= m - 1)
      if (oddBreakAt(text, i + size_t(std::countr_zero(m)))) return true;
  }
  for (; i < text.size(); ++i)
    if (oddBreakAt(text, i)) return true;
  return false;
}
#endif

bool oddBreaks(std::string_view text) {
#if defined(__x86_64__)
  if (haveAvx2()) return avx2OddBreaks(text);
#endif
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) return true;
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1))
    if (i + 1 == text.size() || text[i + 1] != '\n') return true;
  for (std::string_view b : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(b) != std::string_view::npos) return true;
  return false;
}

constexpr long kNone = LONG_MAX;

// Where the blanks, line breaks and ":" or "#" of the 64 bytes from a place
// of a text are, one bit a byte (none past the text's end).
struct Window {
  std::uint64_t blanks = 0, breaks = 0, marks = 0;

  Window(std::string_view text, size_t pos) {
    char tail[64];
    const char* p = text.data() + pos;
    if (pos + 64 > text.size()) {
      std::memset(tail, 0, sizeof tail);
      p = static_cast<const char*>(std::memcpy(tail, p, text.size() - pos));
    }
#if defined(__SSE2__)
    const __m128i sp = _mm_set1_epi8(' '), nl = _mm_set1_epi8('\n');
    const __m128i colon = _mm_set1_epi8(':'), hash = _mm_set1_epi8('#');
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      blanks |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, sp)))) << (16 * k);
      breaks |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, nl)))) << (16 * k);
      marks |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, colon), _mm_cmpeq_epi8(b, hash)))))
               << (16 * k);
    }
#else
    for (unsigned i = 0; i < 64; ++i) {
      blanks |= std::uint64_t(p[i] == ' ') << i;
      breaks |= std::uint64_t(p[i] == '\n') << i;
      marks |= std::uint64_t(p[i] == ':' || p[i] == '#') << i;
    }
#endif
  }
};

#if defined(__x86_64__)
struct Avx2Window {
  std::uint64_t blanks, breaks, marks;

  __attribute__((target("avx2"))) Avx2Window(std::string_view text, size_t pos) {
    char tail[64];
    const char* p = text.data() + pos;
    if (pos + 64 > text.size()) {
      std::memset(tail, 0, sizeof tail);
      p = static_cast<const char*>(std::memcpy(tail, p, text.size() - pos));
    }
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i sp = _mm256_set1_epi8(' '), nl = _mm256_set1_epi8('\n');
    const __m256i colon = _mm256_set1_epi8(':'), hash = _mm256_set1_epi8('#');
    blanks = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, sp)))) |
             std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, sp)))) << 32;
    breaks = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, nl)))) |
             std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, nl)))) << 32;
    marks = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(lo, colon), _mm256_cmpeq_epi8(lo, hash))))) |
            std::uint64_t(std::uint32_t(_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(hi, colon), _mm256_cmpeq_epi8(hi, hash))))) << 32;
  }
};
#endif

// Most lines are "key: value", a plain scalar or a sequence entry of these
// below the levels looked at, where all that counts is that a plain value's
// lines are passed over: the quick reading takes those (and blank lines,
// comments, block scalar headers, quoted scalars and flow collections ending
// on their line) by the window of 64 bytes from the line's start, up to the
// first line it leaves to the whole reading, whose start it gives. Lines
// from `quickFrom` deep on, and sequence entries at any depth but 0, are its.
template <class W>
[[gnu::always_inline]] inline size_t quickLines(std::string_view text, size_t pos, long quickFrom, long& blockIndent,
                                                long& contentLines) {
  const Lines lines(text);
  while (pos < text.size()) {
    const W w(text, pos);
    const size_t n = size_t(std::countr_zero(~w.blanks));
    const size_t first = pos + n;
    if (n == 64 || first >= text.size()) return pos;
    if (text[first] == '\n') {
      pos = first + 1;
      continue;
    }
    if (text[first] == '\r') return pos;
    const std::uint64_t breaks = w.breaks >> n;
    const size_t nl = breaks != 0              ? first + size_t(std::countr_zero(breaks))
                      : pos + 64 >= text.size() ? text.size()
                                                : lines.lineEnd(pos + 64);
    const size_t next = nl == text.size() ? nl : nl + 1;
    if (long(n) > blockIndent) {
      pos = next;
      continue;
    }
    blockIndent = kNone;
    if (n == 0) return pos;
    const std::string_view rest(text.data() + first, nl - first - (text[nl - 1] == '\r' ? 1 : 0));
    if (rest[0] == '#') {
      pos = next;
      continue;
    }
    std::string_view item = rest;
    while (item.size() >= 2 && item[0] == '-' && space(item[1])) item = trimLeft(item.substr(2));
    const bool entry = item.size() != rest.size();
    if (entry && (item.empty() || item == "-")) {
      ++contentLines;
      pos = next;
      continue;
    }
    if ((!entry && long(n) < quickFrom) || indicator(item[0]) || item[0] == '\t') return pos;
    // The key's ":" (a ":" then a blank or the end), or a comment first.
    const size_t at = size_t(item.data() - text.data());
    size_t i = item.size();
    bool found = false;
    if (at + 1 < pos + 64) {
      for (std::uint64_t m = w.marks & (~std::uint64_t(0) << (at + 1 - pos)); m != 0 && !found; m &= m - 1) {
        const size_t k = pos + size_t(std::countr_zero(m)) - at;
        if (k >= item.size()) {
          found = true;
        } else if (item[k] == ':' ? k + 1 == item.size() || space(item[k + 1]) : space(item[k - 1])) {
          i = k;
          found = true;
        }
      }
    }
    if (!found && pos + 64 < at + item.size()) {
      // On past the window (the item may start past it, after its "- ").
      i = lines.mark(item, at + 1 < pos + 64 ? pos + 64 - at : 1);
      while (i < item.size() && (item[i] == ':' ? i + 1 < item.size() && !space(item[i + 1]) : !space(item[i - 1])))
        i = lines.mark(item, i + 1);
    }
    if (i == item.size() || item[i] == '#') {
      ++contentLines;
      blockIndent = long(n);
      pos = next;
      continue;
    }
    const std::string_view value = trimLeft(item.substr(i + 1));
    if (value.empty() || value[0] == '#') {
      ++contentLines;
      pos = next;
      continue;
    }
    if (plainStart(value[0])) {
      ++contentLines;
      blockIndent = long(n + size_t(item.data() - rest.data()));
      pos = next;
      continue;
    }
    // A block scalar header, a quoted scalar or a flow collection ending
    // on the line.
    bool ends = value[0] == '|' || value[0] == '>';
    if (value[0] == '"' || value[0] == '\'') {
      const size_t end = quotedEnd(value);
      const auto after = end == std::string_view::npos ? std::string_view("x") : trimLeft(value.substr(end));
      ends = after.empty() || after[0] == '#';
    } else if (value[0] == '{' || value[0] == '[') {
      ends = trimRight(value).back() == (value[0] == '{' ? '}' : ']');
    }
    if (!ends) return pos;
    ++contentLines;
    if (value[0] == '|' || value[0] == '>') blockIndent = long(n);
    pos = next;
  }
  return pos;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t avx2QuickLines(std::string_view text, size_t pos, long quickFrom,
                                                      long& blockIndent, long& contentLines) {
  return quickLines<Avx2Window>(text, pos, quickFrom, blockIndent, contentLines);
}
#endif

}  // namespace

KeyLayout::KeyLayout(std::string_view text) { rest_ = read(text); }

bool KeyLayout::read(std::string_view text) {
  if (oddBreaks(text)) return true;

  bool rootSeen = false;             // the document's first content line was read
  long contentLines = 0;             // of the document
  bool flowRoot = false;             // its first line was a whole flow collection at column 0
  bool inKey = false;                // below a root key with a block value
  long childIndent = -1;             // the indentation of that value's keys
  long blockIndent = kNone;          // lines deeper than this belong to a scalar
  // The least indentation of a line other than a sequence entry that the
  // quick reading takes (kNone: it takes none), from the state above as the
  // last line read whole left it.
  long quickFrom = kNone;
  bool whole = true;
  [[maybe_unused]] const bool avx2 = haveAvx2();
  Lines lines(text);
  size_t pos = 0;
  while (pos < text.size()) {
    if (whole) {
      whole = false;
      const bool quick = rootSeen && !flowRoot && (!inKey || childIndent >= 0);
      quickFrom = !quick ? kNone : inKey ? childIndent + 1 : 1;
    }
    if (quickFrom != kNone) {
#if defined(__x86_64__)
      if (avx2) {
        pos = avx2QuickLines(text, pos, quickFrom, blockIndent, contentLines);
      } else
#endif
      {
        pos = quickLines<Window>(text, pos, quickFrom, blockIndent, contentLines);
      }
      if (pos == text.size()) break;
    }
    const size_t start = pos, first = lines.blanksEnd(pos);
    const size_t n = first - start;
    // A blank line ("\r" here is always one of "\r\n").
    if (first == text.size()) break;
    if (text[first] == '\n' || text[first] == '\r') {
      pos = text[first] == '\n' ? first + 1 : first + 2;
      continue;
    }
    const size_t nl = lines.lineEnd(first);
    pos = nl == text.size() ? nl : nl + 1;
    // Lines deeper than a scalar's are passed over by their indentation.
    if (long(n) > blockIndent) continue;
    blockIndent = kNone;
    const std::string_view line(text.data() + start, nl - start - (text[nl - 1] == '\r' ? 1 : 0));
    whole = true;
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
    auto kl = plainKey(lines, item);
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
    if (!value.empty() && (value[0] == '&' || value[0] == '!' || value[0] == '*')) properties();
    Value kind = value.empty() ? Value::Empty : plainStart(value[0]) ? Value::Plain : valueKind(value);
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
      const size_t eol = lines.lineEnd(close);
      auto after = trimLeft(text.substr(close, eol - close));
      if (!after.empty() && after != "\r" && after[0] != '#') return true;
      pos = eol == text.size() ? eol : eol + 1;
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

bool KeyLayout::MayHold(std::initializer_list<std::string_view> keys,
                        std::initializer_list<std::string_view> children) const {
  for (const Root& root : roots_) {
    if (!in(root.key, keys)) continue;
    if (root.any || children.size() == 0) return true;
    for (size_t i = root.begin; i < root.end; ++i)
      if (in(children_[i], children)) return true;
  }
  return rest_;
}

bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  return KeyLayout(text).MayHold(keys, children);
}

namespace {

#if defined(__x86_64__)
// How many bytes from `i` on are, 64 at a time, ASCII from " " to "~" or
// "\n" (the rest of the text past the last whole 64 left for the caller).
__attribute__((target("avx2"))) size_t avx2PlainAscii(std::string_view text, size_t i) {
  const __m256i below = _mm256_set1_epi8(0x1f), above = _mm256_set1_epi8(0x7f), nl = _mm256_set1_epi8('\n');
  const size_t from = i;
  for (; i + 64 <= text.size(); i += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + 32));
    // Signed: bytes past ASCII are below " ".
    const __m256i okLo = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi8(lo, below), _mm256_cmpgt_epi8(above, lo)), _mm256_cmpeq_epi8(lo, nl));
    const __m256i okHi = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi8(hi, below), _mm256_cmpgt_epi8(above, hi)), _mm256_cmpeq_epi8(hi, nl));
    const std::uint64_t ok = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(okLo))) |
                             std::uint64_t(std::uint32_t(_mm256_movemask_epi8(okHi))) << 32;
    if (ok != ~std::uint64_t(0)) return i - from + size_t(std::countr_zero(~ok));
  }
  return i - from;
}
#endif

// Whether `text` is UTF-8 the reader takes as it is, line breaks "\n" only:
// printable characters, no tab, no byte order mark, no NEL, LS or PS.
bool printableText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  [[maybe_unused]] const bool avx2 = haveAvx2();
  size_t i = 0;
  while (i < n) {
#if defined(__x86_64__)
    if (avx2 && i + 64 <= n) {
      // Up to the first byte that is not plain ASCII, which the step below
      // takes (or the last bytes, which the steps of eight do).
      i += avx2PlainAscii(text, i);
      if (i + 64 > n) continue;
    } else
#endif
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
// there) up to its comment; `comment`: a comment ends it on this line.
[[gnu::always_inline]] inline bool plainValue(const Lines& lines, std::string_view v, bool* comment) {
  *comment = false;
  if (indicator(v[0]) && !(v[0] == '-' && !blankOrEnd(v, 1))) return false;
  for (size_t i = lines.mark(v, 1); i < v.size(); i = lines.mark(v, i + 1)) {
    if (v[i] == '#' && v[i - 1] == ' ') return *comment = true;
    if (v[i] == ':' && blankOrEnd(v, i + 1)) return false;
  }
  return true;
}

// A line going on with a plain scalar (or opening one below its key):
// nothing a parse could read as an indicator at its start.
bool plainLine(const Lines& lines, std::string_view s, bool* comment) {
  return !indicator(s[0]) && plainValue(lines, s, comment);
}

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
std::optional<KeyLine> entryKey(const Lines& lines, std::string_view s) {
  if (s[0] == '"' || s[0] == '\'') {
    size_t end = quotedEnd(s);
    if (end == std::string_view::npos) return {};
    std::string_view content = s.substr(1, end - 2);
    if (content.find(s[0] == '"' ? '\\' : '\'') != std::string_view::npos) return {};
    auto after = trimLeft(s.substr(end));
    if (after.empty() || after[0] != ':' || !blankOrEnd(after, 1)) return {};
    return KeyLine{content, trimLeft(after.substr(1))};
  }
  auto kl = plainKey(lines, s);
  if (!kl || kl->key.empty() || kl->key == "<<") return {};
  return kl;
}

bool sequenceEntry(std::string_view s) { return s[0] == '-' && blankOrEnd(s, 1); }

// A key's length and first and last eight bytes (all of a shorter one)
// folded: keys are compared whole only where these agree.
std::uint64_t fingerprint(std::string_view k) {
  std::uint64_t a = 0, b = 0;
  if (k.size() >= 8) {
    std::memcpy(&a, k.data(), 8);
    std::memcpy(&b, k.data() + k.size() - 8, 8);
  } else if (k.size() >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, k.data(), 4);
    std::memcpy(&y, k.data() + k.size() - 4, 4);
    a = x | std::uint64_t(y) << 32;
  } else if (!k.empty()) {
    auto byte = [&](size_t i) { return std::uint64_t(static_cast<unsigned char>(k[i])); };
    a = byte(0) | byte(k.size() / 2) << 8 | byte(k.size() - 1) << 16;
  }
  const std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL) ^ k.size()) * 0xC2B2AE3D27D4EB4FULL;
  return h ^ (h >> 32);
}

// The keys of the open mappings of the scan with their fingerprints, those
// of each after those of the mappings around it.
using Keys = std::vector<std::pair<std::uint64_t, std::string_view>>;

// An open block collection of the scan.
struct Level {
  long indent;
  bool mapping;
  bool indentless = false;  // a sequence at its mapping key's own column
  size_t begin = 0;         // its first key in Keys
  std::vector<std::uint32_t> table;  // once its keys grow long: their places in Keys + 1, by fingerprint

  // False when `key` was given before.
  bool add(Keys& keys, std::string_view key) {
    const std::uint64_t f = fingerprint(key);
    if (table.empty()) {
      for (size_t k = begin; k < keys.size(); ++k)
        if (keys[k].first == f && keys[k].second == key) return false;
      keys.emplace_back(f, key);
      if (keys.size() - begin > 16) index(keys, 64);
      return true;
    }
    const size_t mask = table.size() - 1;
    size_t i = f & mask;
    for (; table[i] != 0; i = (i + 1) & mask) {
      const auto& [g, k] = keys[table[i] - 1];
      if (g == f && k == key) return false;
    }
    keys.emplace_back(f, key);
    if ((keys.size() - begin) * 2 > table.size()) {
      index(keys, table.size() * 2);
    } else {
      table[i] = std::uint32_t(keys.size());
    }
    return true;
  }

 private:
  void index(const Keys& keys, size_t size) {
    table.assign(size, 0);
    for (size_t k = begin; k < keys.size(); ++k) {
      size_t i = keys[k].first & (size - 1);
      while (table[i] != 0) i = (i + 1) & (size - 1);
      table[i] = std::uint32_t(k + 1);
    }
  }
};

}  // namespace

std::optional<std::string> RootEntries(std::string_view text, std::initializer_list<std::string_view> keys) {
  if (!printableText(text)) return {};
  // Keys running longer than this up to their ":" (blanks and quotes
  // included) may fail the reader's simple-key limit.
  constexpr size_t kMaxKey = 1000;
  auto tooLong = [](std::string_view from, const KeyLine& kl) {
    return size_t(kl.value.data() - from.data()) > kMaxKey;
  };
  constexpr size_t kMaxDepth = 64;
  std::vector<Level> levels;
  Keys given;
  auto pop = [&] {
    given.resize(levels.back().begin);
    levels.pop_back();
  };
  bool pending = false;      // the last entry's value starts on a later line
  bool pendingInMap = false;
  long pendingIndent = 0;
  bool inBlock = false;      // lines of a block scalar follow
  long blockParent = 0, blockIndent = -1, blockLeading = 0;
  long plainAbove = kNone;   // a plain scalar goes on over lines deeper than this
  bool comment = false;
  std::string out;
  size_t spanStart = std::string_view::npos;
  Lines lines(text);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lineStart = pos, first = lines.blanksEnd(pos);
    const size_t nl = first < text.size() && text[first] == '\n' ? first : lines.lineEnd(first);
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl == text.size() ? nl : nl + 1;
    long n = long(first - lineStart);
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
    if (n > plainAbove) {
      // A comment ends the scalar; lines deeper than it after that fail the parse.
      if (rest[0] != '#' && !plainLine(lines, rest, &comment)) return {};
      if (rest[0] == '#' || comment) plainAbove = kNone;
      continue;
    }
    plainAbove = kNone;
    if (rest[0] == '#') continue;
    if (n == 0 && (rest.starts_with("---") || rest.starts_with("...") || rest[0] == '%')) return {};
    if (levels.empty()) {
      if (n != 0) return {};
      levels.push_back(Level{0, true, false, given.size()});
    }
    bool opened = false;  // a mapping for the value of the key above opens here
    if (pending) {
      pending = false;
      const bool entry = sequenceEntry(rest);
      if (n > pendingIndent) {
        if (levels.size() >= kMaxDepth) return {};
        levels.push_back(Level{n, !entry, false, given.size()});
        opened = !entry;
      } else if (n == pendingIndent && pendingInMap && entry) {
        levels.push_back(Level{n, false, true, given.size()});
      }
    }
    while (levels.back().indent > n) pop();
    if (levels.empty() || levels.back().indent != n) return {};
    if (!levels.back().mapping && !sequenceEntry(rest)) {
      if (!levels.back().indentless) return {};
      pop();
      if (levels.empty() || levels.back().indent != n) return {};
    }

    // The entry: its key, if any, and where its value starts.
    std::string_view value;
    long parent = n;
    if (levels.back().mapping) {
      auto kl = entryKey(lines, rest);
      if (!kl && opened && plainLine(lines, rest, &comment)) {
        // Not a key but the value of the one above, a plain scalar holding
        // no ": ", starting on this line.
        pop();
        plainAbove = comment ? kNone : pendingIndent;
        continue;
      }
      if (!kl || tooLong(rest, *kl) || !levels.back().add(given, kl->key)) return {};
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
        if (auto kl = entryKey(lines, item)) {
          // "- key: value": a mapping whose keys stand at the key's column.
          if (levels.size() >= kMaxDepth || tooLong(item, *kl)) return {};
          levels.push_back(Level{col, true, false, given.size()});
          levels.back().add(given, kl->key);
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
        if (!plainValue(lines, value, &comment)) return {};
        if (!comment) plainAbove = parent;
    }
  }
  if (levels.empty()) return std::string();
  if (spanStart != std::string_view::npos) out.append(text.substr(spanStart));
  return out;
}

}  // namespace korvatine::yaml
