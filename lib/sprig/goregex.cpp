/*
 * Gives RE2 the matching, replacing and splitting behaviour of Go's regexp package. Objects come
 * from compile, which is the one caller of the private constructor here, and the methods that
 * follow only read the compiled pattern. matchAt turns RE2's string pieces into byte offsets, and
 * the find, replace and split methods are built on it directly or through findAll. The two loops
 * that search repeatedly, in findAll and replaceAll, must step past an empty match themselves,
 * since searching again from the same byte would find it again.
 */
#include "lib/sprig/goregex.hpp"

#include "lib/format/format.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::sprig {

namespace {

// Words an RE2 error code as Go's regexp/syntax does. Codes without a case, RE2's own internal
// error among them, get the default text.
std::string codeText(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// strconv.CanBackquote.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    // Width 1 marks a byte that does not decode. A U+FFFD properly encoded in the text takes three
    // bytes and is accepted.
    if (r == unicode::kRuneError && w == 1) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if (r < ' ' && r != '\t') return false;
    if (r == 0x7F) return false;
    i += w;
  }
  return true;
}

}  // namespace

// The expression stands between backquotes when it can do so unescaped; one that holds a backquote
// or a line break goes through quote instead.
std::string mustCompileMessage(std::string_view expr, const Error& err) {
  std::string q = canBackquote(expr) ? "`" + std::string(expr) + "`" : quote(expr);
  return "regexp: Compile(" + q + "): " + err.message();
}

Result<std::shared_ptr<const GoRegexp>> GoRegexp::compile(std::string_view expr) {
  RE2::Options opt;
  // RE2 logs failed compiles by default; here the caller gets the error as a value instead.
  opt.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(expr.data(), expr.size()), opt);
  if (!re->ok()) {
    return fail("error parsing regexp: " + codeText(re->error_code()) + ": `" + re->error_arg() + "`");
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<const GoRegexp>(new GoRegexp(std::string(expr), std::move(re)));
}

// Leaves m untouched when nothing matches, so callers must test the result before reading m[0].
bool GoRegexp::matchAt(std::string_view s, size_t pos, Match& m) const {
  // One slot more than the groups: slot 0 is the whole match, which lets group numbers index m
  // directly.
  int n = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  if (!re_->Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, sub.data(), n)) return false;
  m.assign(static_cast<size_t>(n), {-1, -1});
  for (int i = 0; i < n; ++i) {
    // A null pointer marks a group that took no part, and it keeps {-1, -1}. For (a)|(b) on "b", m
    // becomes {0,1}, {-1,-1}, {0,1}.
    if (sub[static_cast<size_t>(i)].data() == nullptr) continue;
    long b = sub[static_cast<size_t>(i)].data() - s.data();
    m[static_cast<size_t>(i)] = {b, b + static_cast<long>(sub[static_cast<size_t>(i)].size())};
  }
  return true;
}

bool GoRegexp::matchString(std::string_view s) const {
  // With no submatches requested, RE2 need not work out where the match lies.
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0);
}

// For a* on "baaac" the result is [0,0], [1,4], [5,5]: the empty match at 4 touches the end of the
// previous one and is dropped.
std::vector<GoRegexp::Match> GoRegexp::findAll(std::string_view s, long n) const {
  std::vector<Match> out;
  // There is at most one match per byte position plus one at the end, so this limit never cuts the
  // list short.
  if (n < 0) n = static_cast<long>(s.size()) + 1;
  long prevMatchEnd = -1;
  size_t pos = 0;
  while (static_cast<long>(out.size()) < n && pos <= s.size()) {
    Match m;
    if (!matchAt(s, pos, m)) break;
    bool accept = true;
    // The match cannot start before pos, so an end equal to pos means it is empty.
    if (m[0].second == static_cast<long>(pos)) {
      // An empty match right after the previous match does not count.
      if (m[0].first == prevMatchEnd) accept = false;
      // Stepping by a whole rune keeps the next search from starting inside a UTF-8 sequence. At
      // the end of s, pos goes one beyond it to end the loop.
      if (pos < s.size()) {
        size_t w = 1;
        unicode::decodeRune(s, pos, w);
        pos += w;
      } else {
        pos = s.size() + 1;
      }
    } else {
      pos = static_cast<size_t>(m[0].second);
    }
    prevMatchEnd = m[0].second;
    if (accept) out.push_back(std::move(m));
  }
  return out;
}

std::string GoRegexp::findString(std::string_view s) const {
  Match m;
  // The empty result also stands for a match of empty text; findStringSubmatch tells the two apart
  // through found.
  if (!matchAt(s, 0, m)) return "";
  return std::string(s.substr(static_cast<size_t>(m[0].first), static_cast<size_t>(m[0].second - m[0].first)));
}

std::vector<std::string> GoRegexp::findAllString(std::string_view s, long n) const {
  std::vector<std::string> out;
  for (const auto& m : findAll(s, n)) {
    out.emplace_back(s.substr(static_cast<size_t>(m[0].first), static_cast<size_t>(m[0].second - m[0].first)));
  }
  return out;
}

std::vector<std::string> GoRegexp::findStringSubmatch(std::string_view s, bool& found) const {
  std::vector<std::string> out;
  Match m;
  found = matchAt(s, 0, m);
  if (!found) return out;
  for (const auto& [b, e] : m) {
    // A group that took no part yields an empty string, so the indexes still agree with the group
    // numbers.
    out.emplace_back(b < 0 ? std::string() : std::string(s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b))));
  }
  return out;
}

// Appends tmpl to dst with its $ references filled in from m, whose offsets must refer to src. A
// reference to an unknown or unmatched group adds nothing.
void GoRegexp::expand(std::string& dst, std::string_view tmpl, std::string_view src, const Match& m) const {
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(tmpl.substr(0, dollar));
    tmpl = tmpl.substr(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst += '$';
      tmpl = tmpl.substr(1);
      continue;
    }
    // extract: a name or number, optionally in braces.
    std::string_view str = tmpl;
    bool brace = false;
    if (!str.empty() && str[0] == '{') {
      brace = true;
      str = str.substr(1);
    }
    size_t i = 0;
    while (i < str.size()) {
      size_t w = 1;
      char32_t r = unicode::decodeRune(str, i, w);
      // The name runs as far as letters, digits and underscores go, so $1st asks for a group named
      // "1st", while ${1}st is group 1 followed by "st".
      if (!tmpl::runes::isLetter(r) && !tmpl::runes::isDigit(r) && r != '_') break;
      i += w;
    }
    bool ok = i > 0;
    std::string_view name = str.substr(0, i);
    if (ok && brace) {
      if (i >= str.size() || str[i] != '}') ok = false;
      else ++i;
    }
    // A malformed reference keeps its dollar sign, and the text after it is scanned again as
    // ordinary template text.
    if (!ok) {
      dst += '$';
      continue;
    }
    long num = 0;
    for (char c : name) {
      // Anything but plain digits is treated as a name; the bound also stops num before it can
      // overflow.
      if (c < '0' || c > '9' || num >= 100000000) {
        num = -1;
        break;
      }
      num = num * 10 + (c - '0');
    }
    // A number with a leading zero, such as $01, counts as a name as well.
    if (name[0] == '0' && name.size() > 1) num = -1;
    tmpl = str.substr(i);
    long idx = num;
    if (num < 0) {
      idx = -1;
      const auto& names = re_->NamedCapturingGroups();
      auto it = names.find(std::string(name));
      if (it != names.end()) idx = it->second;
    }
    if (idx >= 0 && static_cast<size_t>(idx) < m.size() && m[static_cast<size_t>(idx)].first >= 0) {
      const auto& g = m[static_cast<size_t>(idx)];
      dst.append(src.substr(static_cast<size_t>(g.first), static_cast<size_t>(g.second - g.first)));
    }
  }
  dst.append(tmpl);
}

// With a* replaced by "-", "baaac" becomes "-b-c-". When literal is set, dollar signs in repl have
// no meaning.
std::string GoRegexp::replaceAll(std::string_view src, std::string_view repl, bool literal) const {
  std::string buf;
  long lastMatchEnd = 0;
  size_t searchPos = 0;
  while (searchPos <= src.size()) {
    Match a;
    if (!matchAt(src, searchPos, a)) break;
    buf.append(src.substr(static_cast<size_t>(lastMatchEnd), static_cast<size_t>(a[0].first - lastMatchEnd)));
    // No replacement for an empty match right after another match.
    if (a[0].second > lastMatchEnd || a[0].first == 0) {
      if (literal) buf.append(repl);
      else expand(buf, repl, src, a);
    }
    lastMatchEnd = a[0].second;
    size_t width = 0;
    if (searchPos < src.size()) unicode::decodeRune(src, searchPos, width);
    // An empty match at searchPos moves on by one rune. At the end of src width is 0, so the
    // second test steps beyond the end and stops the loop; otherwise the search resumes where the
    // match ended.
    if (static_cast<long>(searchPos + width) > a[0].second) searchPos += width;
    else if (static_cast<long>(searchPos + 1) > a[0].second) ++searchPos;
    else searchPos = static_cast<size_t>(a[0].second);
    if (width == 0 && searchPos > src.size()) break;
  }
  buf.append(src.substr(static_cast<size_t>(lastMatchEnd)));
  return buf;
}

std::vector<std::string> GoRegexp::split(std::string_view s, long n) const {
  std::vector<std::string> out;
  if (n == 0) return out;
  // Without this the empty subject would go through the loop, which can yield an empty list
  // instead of one empty piece.
  if (!expr_.empty() && s.empty()) return {""};
  auto matches = findAll(s, n);
  long beg = 0, end = 0;
  for (const auto& m : matches) {
    // The last permitted piece takes the whole rest: "a,b,c" split at "," with n = 2 gives "a" and
    // "b,c".
    if (n > 0 && static_cast<long>(out.size()) == n - 1) break;
    end = m[0].first;
    // A match that ends at byte 0 is empty and at the very start, and makes no leading piece.
    if (m[0].second != 0) out.emplace_back(s.substr(static_cast<size_t>(beg), static_cast<size_t>(end - beg)));
    beg = m[0].second;
  }
  // end is where the last match began. An empty match at the end of s leaves no tail, so splitting
  // "abc" at the empty pattern gives "a", "b", "c"; "a," split at "," still ends with an empty
  // piece.
  if (end != static_cast<long>(s.size())) out.emplace_back(s.substr(static_cast<size_t>(beg)));
  return out;
}

// Working byte by byte is enough, because the special characters are ASCII and never occur inside
// a multibyte UTF-8 sequence.
std::string quoteMeta(std::string_view s) {
  static const std::string_view special = "\\.+*?()|[]{}^$";
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace korvatine::sprig
