// String functions.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/template/limits.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::sprig::detail {

namespace {

namespace runes = tmpl::runes;

// Decodes one rune at a time, passes it through `f` and encodes the result again, so the output
// may differ from the input in byte length.
std::string mapRunes(std::string_view s, char32_t (*f)(char32_t)) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    // A real U+FFFD in the text takes three bytes, so width 1 marks a byte that does not decode.
    // That byte is copied as it is instead of turning into three bytes.
    if (r == unicode::kRuneError && w == 1) out += s[i];
    else runes::append(out, f(r));
    i += w;
  }
  return out;
}

// `s` without the runes at its ends that `drop` holds for; a byte of an
// invalid sequence reads as U+FFFD, as Go's strings.TrimFunc reads it.
template <class Drop>
std::string trimRunes(std::string_view s, Drop drop) {
  // The kept range is [start, end). The front is settled first, and the second loop stops at
  // `start`, so a text made up entirely of dropped runes ends as an empty range.
  size_t start = 0, end = s.size();
  while (start < end) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, start, w);
    if (!drop(r)) break;
    start += w;
  }
  while (end > start) {
    // UTF-8 can only be decoded forwards, so this steps back over continuation bytes (10xxxxxx) to
    // a possible lead byte and decodes from there.
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, p, w);
    // The rune found must end exactly at `end`. In "a" followed by a lone 0x80, the step back
    // lands on "a" with width 1, which stops short of `end`, so just the last byte is judged, as
    // U+FFFD.
    if (p + w != end) {
      p = end - 1;
      r = unicode::kRuneError;
    }
    if (!drop(r)) break;
    end = p;
  }
  return std::string(s.substr(start, end - start));
}

std::string trimSpace(std::string_view s) { return trimRunes(s, runes::isSpace); }

// strings.Trim with a cutset of runes.
std::string trimCutset(std::string_view s, std::string_view cutset) {
  // The cutset is decoded once, before trimming, so that a multi-byte character in it matches as a
  // whole and not byte by byte. An empty cutset trims nothing.
  auto cut = runes::decode(cutset);
  return trimRunes(s, [&](char32_t r) { return std::find(cut.begin(), cut.end(), r) != cut.end(); });
}

std::string replaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  // An empty `old` needs its own branch: find() would match it at the same position each time and
  // the loop below would not advance. "ab" with "-" gives "-a-b-", and an empty text gives "-".
  if (old.empty()) {
    // Go inserts the replacement before every rune and at the end.
    std::string out(repl);
    for (size_t i = 0; i < s.size();) {
      size_t w = 1;
      unicode::decodeRune(s, i, w);
      out.append(s.substr(i, w));
      out.append(repl);
      i += w;
    }
    return out;
  }
  std::string out;
  size_t pos = 0;
  // The search resumes behind each match in the source, so matches do not overlap and inserted
  // text is not searched again: "aaa" with "aa" replaced by "b" gives "ba".
  for (size_t p = s.find(old); p != std::string_view::npos; p = s.find(old, pos)) {
    out.append(s.substr(pos, p - pos));
    out.append(repl);
    pos = p + old.size();
  }
  out.append(s.substr(pos));
  return out;
}

Result<std::string> repeat(std::string_view s, int count) {
  // This must come before the casts to size_t below, which would turn a negative count into a huge
  // one.
  if (count < 0) return fail("strings: negative Repeat count");
  // The size is checked before anything is reserved. A result of exactly the limit is still
  // allowed.
  if (s.size() * static_cast<size_t>(count) > tmpl::kMaxOutputBytes)
    return fail(format("the result would exceed the limit of %s of text", tmpl::kMaxOutputText));
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.append(s);
  return out;
}

// strings.Title: the first letter of every word in title case.
std::string title(std::string_view s) {
  // Decides whether a rune ends a word. ASCII letters, digits and the underscore do not, while
  // other ASCII does, so "don't" becomes "Don'T". Beyond ASCII only white space separates words.
  auto isSeparator = [](char32_t r) {
    if (r <= 0x7F) {
      if ((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_') return false;
      return true;
    }
    if (runes::isLetter(r) || runes::isDigit(r)) return false;
    return runes::isSpace(r);
  };
  std::string out;
  // Starting with a space makes the first rune of the text count as the start of a word.
  char32_t prev = ' ';
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    bool sep = isSeparator(prev);
    // `prev` keeps the rune as read, before any change of case, and must be set after `sep` has
    // been worked out from the old value.
    prev = r;
    if (r == unicode::kRuneError && w == 1) out += s[i];
    else runes::append(out, sep ? runes::toTitle(r) : r);
    i += w;
  }
  return out;
}

// Lowers the first rune after each stretch of white space and leaves the others alone: "HELLO
// World" gives "hELLO world". Unlike in title(), punctuation does not start a new word.
std::string untitle(std::string_view s) {
  auto rs = runes::decode(s);
  bool next = true;
  for (auto& r : rs) {
    if (runes::isSpace(r)) {
      next = true;
    } else if (next) {
      r = runes::toLower(r);
      next = false;
    }
  }
  return runes::encode(rs);
}

std::string swapcase(std::string_view s) {
  auto rs = runes::decode(s);
  for (auto& r : rs) {
    // Title-case runes, such as the single-rune digraphs, count as capitals here. Runes without
    // case pass through unchanged.
    if (runes::isUpper(r) || runes::isTitle(r)) r = runes::toLower(r);
    else if (runes::isLower(r)) r = runes::toUpper(r);
  }
  return runes::encode(rs);
}

std::string initials(std::string_view s) {
  std::string out;
  // Set at the start so that text without leading space still gives its first initial. Several
  // spaces in a row count as one gap: "ada  bee" gives "ab".
  bool lastWasGap = true;
  for (unsigned char c : s) {
    char32_t ch = c;
    if (runes::isSpace(ch)) {
      lastWasGap = true;
    } else if (lastWasGap) {
      runes::append(out, ch);
      lastWasGap = false;
    }
  }
  return out;
}

std::string deleteWhiteSpace(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    // Copies the source bytes and not the decoded rune, so a kept byte that does not decode stays
    // as it was.
    if (!runes::isSpace(r)) out.append(s.substr(i, w));
    i += w;
  }
  return out;
}

// goutils.AbbreviateFull.
std::string abbreviateFull(std::string s, int offset, int maxWidth) {
  if (s.empty()) return "";
  if (maxWidth < 4) return "";
  // Lengths, `offset` and `maxWidth` all count bytes, and `maxWidth` includes the markers.
  int len = static_cast<int>(s.size());
  if (len <= maxWidth) return s;
  if (offset > len) offset = len;
  // Moves the window back when too little text is left behind `offset` to fill it. With 15 bytes,
  // offset 12 and width 10, the offset becomes 15 - 7 = 8.
  if (len - offset < maxWidth - 3) offset = len - (maxWidth - 3);
  const std::string marker = "...";
  // A start this close to the front gets no leading marker: the text is shown from its beginning,
  // cut to leave room for the closing marker.
  if (offset <= 4) return s.substr(0, static_cast<size_t>(maxWidth - 3)) + marker;
  // Two markers and at least one byte of text need a width of 7. This also keeps the width passed
  // on below at 4 or more.
  if (maxWidth < 7) return "";
  // Text remains on both sides. The inner call has offset 0, so it cuts the end and goes no
  // deeper: "abcdefghijklmno" with offset 6 and width 10 gives "...ghij...".
  if (offset + maxWidth - 3 < len) return marker + abbreviateFull(s.substr(static_cast<size_t>(offset)), 0, maxWidth - 3);
  return marker + s.substr(static_cast<size_t>(len - (maxWidth - 3)));
}

// goutils.WrapCustom.
std::string wrapCustom(const std::string& str, int wrapLength, std::string newLine, bool wrapLongWords) {
  if (str.empty()) return "";
  if (newLine.empty()) newLine = "\n";
  if (wrapLength < 1) wrapLength = 1;
  size_t inputLineLength = str.size();
  size_t offset = 0;
  size_t wl = static_cast<size_t>(wrapLength);
  std::string out;
  // `offset` never passes the end of the text, so this unsigned subtraction cannot wrap around.
  // What is left when it fits on one line is appended after the loop.
  while (inputLineLength - offset > wl) {
    // Spaces at the start of a line are dropped. It also means a space found below lies behind at
    // least one byte of text, so no empty line is written.
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    // The window is one byte wider than the line, so a space right behind a full line still counts
    // as a break: "aaa bbb" at width 3 gives "aaa" and "bbb".
    size_t end = wl + offset + 1;
    size_t found = str.substr(offset, end - offset).rfind(' ');
    if (found != std::string::npos) {
      size_t spaceToWrapAt = found + offset;
      out += str.substr(offset, spaceToWrapAt - offset);
      out += newLine;
      offset = spaceToWrapAt + 1;
    } else if (wrapLongWords) {
      out += str.substr(offset, wl);
      out += newLine;
      offset += wl;
    } else {
      // The word is longer than the line and must stay whole, so the break moves to the next space
      // after it. Without one, the rest is written and `offset` set to the end, which stops the
      // loop.
      size_t e = wl + offset;
      size_t index = str.find(' ', e);
      if (index == std::string::npos) {
        out += str.substr(offset);
        offset = inputLineLength;
      } else {
        out += str.substr(offset, index - offset);
        out += newLine;
        offset = index + 1;
      }
    }
  }
  out += str.substr(offset);
  return out;
}

bool isConnector(char32_t r) { return r == '-' || r == '_' || runes::isSpace(r); }

// xstrings.ToCamelCase.
std::string toCamelCase(std::string_view s) {
  auto rs = runes::decode(s);
  if (rs.empty()) return "";
  std::string out;
  size_t i = 0;
  char32_t r0 = 0, r1;
  bool have = false;
  // Leading connectors stay.
  while (i < rs.size()) {
    r0 = rs[i++];
    if (!isConnector(r0)) {
      r0 = runes::toUpper(r0);
      have = true;
      break;
    }
    runes::append(out, r0);
  }
  // Reached when the text is nothing but connectors, already written above, or when its first
  // other rune is also its last: "_a" gives "_A".
  if (i >= rs.size()) {
    if (have) runes::append(out, r0);
    return out;
  }
  // Output runs one rune behind: `r0` is pending and each round decides whether the previous one,
  // `r1`, is written. A connector followed by another rune is dropped and that rune raised, so
  // "http_server" gives "HttpServer". Other runes are lowered.
  while (i < rs.size()) {
    r1 = r0;
    r0 = rs[i++];
    // Of a run of connectors all but the last are written here, so "a__b" gives "A_B".
    if (isConnector(r0) && isConnector(r1)) {
      runes::append(out, r1);
      continue;
    }
    if (isConnector(r1)) {
      r0 = runes::toUpper(r0);
    } else {
      r0 = runes::toLower(r0);
      runes::append(out, r1);
    }
  }
  // Writes the rune still pending, which may be a connector: "a_" gives "A_".
  runes::append(out, r0);
  return out;
}

// xstrings camelCaseToLowerCase: words split at case changes and connectors
// ("HTTPServer" -> "http_server"); a number joins the word before it unless
// lower-case letters follow it ("Bld4Floor" -> "bld4_floor", "http2xx" -> "http_2xx").
std::string camelCaseToLowerCase(std::string_view s, char32_t connector) {
  enum class Kind { Alpha, Number, Connector, Other };
  struct Token {
    Kind kind;
    std::vector<char32_t> runes;
  };
  auto kindOf = [](char32_t r) {
    if (runes::isLetter(r)) return Kind::Alpha;
    if (runes::isNumber(r)) return Kind::Number;
    if (isConnector(r)) return Kind::Connector;
    return Kind::Other;
  };
  std::vector<Token> tokens;
  for (char32_t r : runes::decode(s)) {
    Kind k = kindOf(r);
    // Neighbouring runes of one kind share a token, but each rune of kind Other gets its own. A
    // token is created with its first rune, so `runes[0]` further down exists.
    if (tokens.empty() || tokens.back().kind != k || k == Kind::Other) tokens.push_back({k, {}});
    tokens.back().runes.push_back(r);
  }
  std::string out;
  auto lowerWord = [&](const std::vector<char32_t>& w) {
    for (size_t i = 0; i < w.size(); ++i) {
      char32_t r = w[i];
      if (i > 0 && runes::isUpper(r)) {
        // A capital starts a new word after a rune that is not a capital, or when a lower-case
        // letter follows. In "HTTPServer" the second rule splits before "S" and leaves "HTTP"
        // together.
        bool prevLower = !runes::isUpper(w[i - 1]);
        bool nextLower = i + 1 < w.size() && runes::isLower(w[i + 1]);
        if (prevLower || nextLower) runes::append(out, connector);
      }
      runes::append(out, runes::toLower(r));
    }
  };
  auto word = [](const Token& t) { return t.kind == Kind::Alpha || t.kind == Kind::Number; };
  auto emit = [&](const Token& t) {
    if (t.kind == Kind::Alpha) lowerWord(t.runes);
    else out += runes::encode(t.runes);
  };
  size_t i = 0, n = tokens.size();
  while (i < n) {
    const Token& t = tokens[i];
    // A whole run of connectors is one token, so "a - b" gives a single connector between the
    // letters.
    if (t.kind == Kind::Connector) {
      runes::append(out, connector);
      ++i;
      continue;
    }
    if (t.kind == Kind::Other) {
      out += runes::encode(t.runes);
      ++i;
      continue;
    }
    if (t.kind == Kind::Alpha) {
      emit(t);
      ++i;
      if (i < n && tokens[i].kind == Kind::Number) {
        // Looks past the number to choose its side. In "http2xx" a lower-case "x" follows, so the
        // connector goes before "2"; in "Bld4Floor" the "F" does not qualify, so "4" is written
        // straight after "bld".
        bool lowerFollows = i + 1 < n && tokens[i + 1].kind == Kind::Alpha && runes::isLower(tokens[i + 1].runes[0]);
        if (lowerFollows) {
          runes::append(out, connector);
          while (i < n && word(tokens[i])) emit(tokens[i++]);
          continue;
        }
        emit(tokens[i++]);
      }
      // Adds a connector only if a word token comes next. Existing connectors and other runes
      // already separate the words.
      if (i < n && word(tokens[i])) runes::append(out, connector);
      continue;
    }
    // A number starts a run of letters and digits.
    while (i < n && word(tokens[i])) emit(tokens[i++]);
  }
  return out;
}

Result<std::string> randomString(const Host& host, int count, std::string_view chars) {
  if (count > 0 && static_cast<size_t>(count) > tmpl::kMaxOutputBytes)
    return fail(format("the result would exceed the limit of %s of text", tmpl::kMaxOutputText));
  std::string out;
  // Each character is drawn independently, so repeats are possible. A count of zero or less gives
  // an empty string. `chars` must not be empty, as there would be no index to draw.
  for (int i = 0; i < count; ++i) out += chars[randomBelow(host, chars.size())];
  return out;
}

// The arguments rendered and joined by spaces; nils are left out, but a nil map is kept.
template <typename Render>
std::string joinPresent(const Rest<Val>& args, Render render) {
  std::string out;
  // Tracks whether anything has been written, not the position, so a skipped nil at the front
  // leaves no leading space. An argument rendered as empty text still gets its separator.
  bool first = true;
  for (const auto& a : args) {
    if (a.isNil() && a.kind() != Val::Kind::Map) continue;
    if (!first) out += ' ';
    first = false;
    out += render(a);
  }
  return out;
}

}  // namespace

// Registers the template functions under their names. Those working on one text take it as the
// last parameter, where a template pipeline puts its value, while the helpers above mostly take it
// first, so the lambdas swap the order.
void addStrings(FuncMap& m, const HostPtr& host) {
  m["hello"] = fn([]() { return std::string("Hello!"); });
  m["abbrev"] = fn([](int width, std::string s) {
    // A width too small for the marker returns the text unchanged here; abbreviateFull() itself
    // would return an empty string.
    if (width < 4) return s;
    return abbreviateFull(s, 0, width);
  });
  m["abbrevboth"] = fn([](int left, int right, std::string s) {
    if (right < 4 || (left > 0 && right < 7)) return s;
    return abbreviateFull(s, left, right);
  });
  m["trunc"] = fn([](int c, std::string s) {
    int len = static_cast<int>(s.size());
    // A negative count keeps the end of the text: -3 on "abcdef" gives "def". If it covers the
    // whole length or more, the text is returned unchanged below.
    if (c < 0 && len + c > 0) return s.substr(static_cast<size_t>(len + c));
    if (c >= 0 && len > c) return s.substr(0, static_cast<size_t>(c));
    return s;
  });
  m["trim"] = fn([](std::string s) { return trimSpace(s); });
  m["upper"] = fn([](std::string s) { return mapRunes(s, runes::toUpper); });
  m["lower"] = fn([](std::string s) { return mapRunes(s, runes::toLower); });
  m["title"] = fn([](std::string s) { return title(s); });
  m["untitle"] = fn([](std::string s) { return untitle(s); });
  m["substr"] = fn([](int start, int end, std::string s) -> Result<std::string> {
    long len = static_cast<long>(s.size());
    // A negative start means from the beginning. In this case `end` must lie within the text,
    // whereas with a start of zero or more an `end` outside it means up to the end of the text.
    if (start < 0) {
      if (end < 0) return fail("runtime error: slice bounds out of range [:" + std::to_string(end) + "]");
      if (end > len) {
        return fail("runtime error: slice bounds out of range [:" + std::to_string(end) + "] with length " +
                    std::to_string(len));
      }
      return s.substr(0, static_cast<size_t>(end));
    }
    if (end < 0 || end > len) {
      // std::string::substr would throw for a start beyond the end, so this is returned as an
      // error. A start equal to the length gives an empty string.
      if (start > len) {
        return fail("runtime error: slice bounds out of range [" + std::to_string(start) + ":" +
                    std::to_string(len) + "]");
      }
      return s.substr(static_cast<size_t>(start));
    }
    // Here 0 <= end <= len holds, so ruling out start > end keeps both the start and the length
    // below in range.
    if (start > end) {
      return fail("runtime error: slice bounds out of range [" + std::to_string(start) + ":" + std::to_string(end) +
                  "]");
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  });
  m["repeat"] = fn([](int count, std::string s) { return repeat(s, count); });
  auto trimAll = fn([](std::string cut, std::string s) { return trimCutset(s, cut); });
  m["trimall"] = trimAll;
  m["trimAll"] = trimAll;
  m["trimSuffix"] = fn([](std::string suffix, std::string s) {
    // Removes the suffix once, even if the text before it ends the same way.
    if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
    return s;
  });
  m["trimPrefix"] = fn([](std::string prefix, std::string s) {
    if (s.starts_with(prefix)) s = s.substr(prefix.size());
    return s;
  });
  m["nospace"] = fn([](std::string s) { return deleteWhiteSpace(s); });
  m["initials"] = fn([](std::string s) { return initials(s); });
  const std::string alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string digits = "0123456789";
  std::string ascii;
  // Collects the printable ASCII characters, from space (32) to tilde (126).
  for (char c = 32; c < 127; ++c) ascii += c;
  m["randAlphaNum"] = fn([host, alpha, digits](int n) { return randomString(*host, n, alpha + digits); });
  m["randAlpha"] = fn([host, alpha](int n) { return randomString(*host, n, alpha); });
  m["randAscii"] = fn([host, ascii](int n) { return randomString(*host, n, ascii); });
  m["randNumeric"] = fn([host, digits](int n) { return randomString(*host, n, digits); });
  m["swapcase"] = fn([](std::string s) { return swapcase(s); });
  m["shuffle"] = fn([host](std::string s) {
    auto rs = runes::decode(s);
    // A Fisher-Yates shuffle: the last place still open is swapped with a random one at or before
    // it. It works on runes, so multi-byte characters stay whole.
    for (size_t i = rs.size(); i > 1; --i) std::swap(rs[i - 1], rs[randomBelow(*host, i)]);
    return runes::encode(rs);
  });
  m["snakecase"] = fn([](std::string s) { return camelCaseToLowerCase(s, '_'); });
  m["camelcase"] = fn([](std::string s) { return toCamelCase(s); });
  m["kebabcase"] = fn([](std::string s) { return camelCaseToLowerCase(s, '-'); });
  // The empty separator makes wrapCustom() use a newline. Long words stay whole here, while
  // `wrapWith` cuts them at the width.
  m["wrap"] = fn([](int l, std::string s) { return wrapCustom(s, l, "", false); });
  m["wrapWith"] = fn([](int l, std::string sep, std::string s) { return wrapCustom(s, l, sep, true); });
  m["contains"] = fn([](std::string sub, std::string s) { return s.find(sub) != std::string::npos; });
  m["hasPrefix"] = fn([](std::string p, std::string s) { return s.starts_with(p); });
  m["hasSuffix"] = fn([](std::string p, std::string s) { return s.ends_with(p); });
  m["quote"] = fn([](Rest<Val> args) { return joinPresent(args, [](const Val& a) { return quote(strval(a)); }); });
  m["squote"] = fn(
      [](Rest<Val> args) { return joinPresent(args, [](const Val& a) { return "'" + tmpl::sprintVal(a) + "'"; }); });
  m["cat"] = fn([](Rest<Val> args) { return joinPresent(args, tmpl::sprintVal); });
  m["indent"] = fn([](int spaces, std::string v) -> Result<std::string> {
    auto pad = repeat(" ", spaces);
    if (!pad) return pad;
    // The first line has no newline before it, so it gets its padding separately. Empty lines are
    // padded too, including the one after a final newline.
    return *pad + replaceAll(v, "\n", "\n" + *pad);
  });
  m["nindent"] = fn([](int spaces, std::string v) -> Result<std::string> {
    auto pad = repeat(" ", spaces);
    if (!pad) return pad;
    return "\n" + *pad + replaceAll(v, "\n", "\n" + *pad);
  });
  m["replace"] = fn([](std::string old, std::string repl, std::string src) { return replaceAll(src, old, repl); });
  m["plural"] = fn([](std::string one, std::string many, int count) { return count == 1 ? one : many; });
  m["split"] = fn([](std::string sep, std::string orig) {
    std::map<std::string, Val> res;
    auto parts = split(orig, sep);
    // Parts are keyed by position: "a,b" split at "," gives _0 = "a" and _1 = "b". The map sorts
    // keys as text, so _10 comes before _2.
    for (size_t i = 0; i < parts.size(); ++i) res["_" + std::to_string(i)] = Val(parts[i]);
    return Val::map(std::move(res), Type::Kind::String);
  });
  m["splitn"] = fn([](std::string sep, int n, std::string orig) {
    std::map<std::string, Val> res;
    auto parts = split(orig, sep, n);
    for (size_t i = 0; i < parts.size(); ++i) res["_" + std::to_string(i)] = Val(parts[i]);
    return Val::map(std::move(res), Type::Kind::String);
  });
  m["splitList"] = fn([](std::string sep, std::string orig) { return split(orig, sep); });
  m["toStrings"] = fn([](Val v) { return strslice(v); });
  m["join"] = fn([](std::string sep, Val v) {
    auto parts = strslice(v);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += sep;
      out += parts[i];
    }
    return out;
  });
  m["toString"] = fn([](Val v) { return strval(v); });
}

}  // namespace korvatine::sprig::detail
