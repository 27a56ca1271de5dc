#include "lib/regexp/regexp.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <stdexcept>

#include "lib/unicode/unicode.hpp"

namespace korvatine::regexp {

struct Regexp::Impl {
  std::string expr;
  std::unique_ptr<re2::RE2> re;
  std::vector<std::string> names;
};

namespace {

// Go's regexp/syntax error texts for RE2's error codes.
std::string goErrorText(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize: return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

bool isLetterOrDigit(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// Go's regexp extract: the name (or number) of a $ reference at the start
// of `str`; false when malformed.
bool extractRef(std::string_view str, std::string& name, int& num, std::string_view& rest) {
  if (str.empty()) return false;
  bool brace = false;
  if (str[0] == '{') {
    brace = true;
    str.remove_prefix(1);
  }
  size_t i = 0;
  while (i < str.size()) {
    size_t size = 1;
    char32_t r = unicode::decodeRune(str, i, size);
    if (!isLetterOrDigit(r) && r != '_') break;
    i += size;
  }
  if (i == 0) return false;
  name = std::string(str.substr(0, i));
  if (brace) {
    if (i >= str.size() || str[i] != '}') return false;
    ++i;
  }
  num = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (name[0] == '0' && name.size() > 1) num = -1;
  rest = str.substr(i);
  return true;
}

size_t runeWidthAt(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  size_t size = 1;
  unicode::decodeRune(s, pos, size);
  return size;
}

}  // namespace

Result<Regexp> Regexp::Compile(std::string_view expr) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(64 << 20);
  auto impl = std::make_shared<Impl>();
  impl->expr = std::string(expr);
  impl->re = std::make_unique<re2::RE2>(re2::StringPiece(expr.data(), expr.size()), opts);
  if (!impl->re->ok()) {
    std::string arg = impl->re->error_arg();
    if (impl->re->error_code() == re2::RE2::ErrorMissingParen || impl->re->error_code() == re2::RE2::ErrorPatternTooLarge)
      arg = impl->expr;
    return fail("error parsing regexp: " + goErrorText(impl->re->error_code()) + ": `" + arg + "`");
  }
  impl->names.assign(static_cast<size_t>(impl->re->NumberOfCapturingGroups()) + 1, "");
  for (const auto& [idx, name] : impl->re->CapturingGroupNames()) impl->names[static_cast<size_t>(idx)] = name;
  return Regexp(std::move(impl));
}

Regexp Regexp::MustCompile(std::string_view expr) {
  auto r = Compile(expr);
  if (!r) throw std::invalid_argument(r.error().message());
  return *r;
}

const std::string& Regexp::String() const { return impl_->expr; }
int Regexp::NumSubexp() const { return impl_->re->NumberOfCapturingGroups(); }
const std::vector<std::string>& Regexp::SubexpNames() const { return impl_->names; }

int Regexp::SubexpIndex(std::string_view name) const {
  if (name.empty()) return -1;
  for (size_t i = 1; i < impl_->names.size(); ++i)
    if (impl_->names[i] == name) return static_cast<int>(i);
  return -1;
}

// Runs one unanchored search from `pos` (the whole of `s` stays the context
// for ^, \b and the like); offsets of `ncap` groups plus the whole match.
std::vector<int> Regexp::execute(std::string_view s, size_t pos, int ncap) const {
  if (pos > s.size()) return {};
  int n = ncap + 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  // A null data pointer cannot be told from an unmatched group; give RE2 a
  // real (empty) buffer.
  static const char kEmpty[1] = {0};
  re2::StringPiece text(s.data() ? s.data() : kEmpty, s.size());
  if (!impl_->re->Match(text, pos, s.size(), re2::RE2::UNANCHORED, sub.data(), n)) return {};
  std::vector<int> out(static_cast<size_t>(2 * n), -1);
  for (int i = 0; i < n; ++i) {
    if (sub[static_cast<size_t>(i)].data() == nullptr) continue;
    out[static_cast<size_t>(2 * i)] = static_cast<int>(sub[static_cast<size_t>(i)].data() - text.data());
    out[static_cast<size_t>(2 * i + 1)] = out[static_cast<size_t>(2 * i)] + static_cast<int>(sub[static_cast<size_t>(i)].size());
  }
  return out;
}

bool Regexp::MatchString(std::string_view s) const { return !execute(s, 0, 0).empty(); }

std::string Regexp::FindString(std::string_view s) const {
  auto m = execute(s, 0, 0);
  if (m.empty()) return "";
  return std::string(s.substr(static_cast<size_t>(m[0]), static_cast<size_t>(m[1] - m[0])));
}

std::vector<int> Regexp::FindStringIndex(std::string_view s) const { return execute(s, 0, 0); }

std::vector<int> Regexp::FindStringSubmatchIndex(std::string_view s) const { return execute(s, 0, NumSubexp()); }

namespace {
std::vector<std::string> groupsOf(std::string_view s, const std::vector<int>& m) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < m.size(); i += 2) {
    if (m[i] < 0) out.emplace_back();
    else out.emplace_back(s.substr(static_cast<size_t>(m[i]), static_cast<size_t>(m[i + 1] - m[i])));
  }
  return out;
}
}  // namespace

std::vector<std::string> Regexp::FindStringSubmatch(std::string_view s) const {
  auto m = FindStringSubmatchIndex(s);
  if (m.empty()) return {};
  return groupsOf(s, m);
}

// Go's allMatches: an empty match right after the previous match is skipped.
void Regexp::allMatches(std::string_view s, int n, int ncap,
                        const std::function<void(const std::vector<int>&)>& deliver) const {
  if (n < 0) n = static_cast<int>(s.size()) + 1;
  size_t pos = 0;
  int found = 0;
  long prevMatchEnd = -1;
  while (found < n && pos <= s.size()) {
    auto m = execute(s, pos, ncap);
    if (m.empty()) break;
    bool accept = true;
    if (static_cast<size_t>(m[1]) == pos) {
      if (m[0] == prevMatchEnd) accept = false;
      size_t w = runeWidthAt(s, pos);
      pos += w > 0 ? w : 1;
    } else {
      pos = static_cast<size_t>(m[1]);
    }
    prevMatchEnd = m[1];
    if (accept) {
      deliver(m);
      ++found;
    }
  }
}

std::vector<std::string> Regexp::FindAllString(std::string_view s, int n) const {
  std::vector<std::string> out;
  allMatches(s, n, 0, [&](const std::vector<int>& m) {
    out.emplace_back(s.substr(static_cast<size_t>(m[0]), static_cast<size_t>(m[1] - m[0])));
  });
  return out;
}

std::vector<std::vector<int>> Regexp::FindAllStringIndex(std::string_view s, int n) const {
  std::vector<std::vector<int>> out;
  allMatches(s, n, 0, [&](const std::vector<int>& m) { out.push_back({m[0], m[1]}); });
  return out;
}

std::vector<std::vector<std::string>> Regexp::FindAllStringSubmatch(std::string_view s, int n) const {
  std::vector<std::vector<std::string>> out;
  allMatches(s, n, NumSubexp(), [&](const std::vector<int>& m) { out.push_back(groupsOf(s, m)); });
  return out;
}

std::vector<std::vector<int>> Regexp::FindAllStringSubmatchIndex(std::string_view s, int n) const {
  std::vector<std::vector<int>> out;
  allMatches(s, n, NumSubexp(), [&](const std::vector<int>& m) { out.push_back(m); });
  return out;
}

// Go's replaceAll: no replacement for an empty match that abuts the previous
// match; the search always advances by at least one character.
std::string Regexp::replaceAll(std::string_view src, int ncap,
                               const std::function<void(std::string&, const std::vector<int>&)>& repl) const {
  std::string buf;
  size_t lastMatchEnd = 0;
  size_t searchPos = 0;
  while (searchPos <= src.size()) {
    auto a = execute(src, searchPos, ncap);
    if (a.empty()) break;
    size_t start = static_cast<size_t>(a[0]), end = static_cast<size_t>(a[1]);
    buf.append(src.substr(lastMatchEnd, start - lastMatchEnd));
    if (end > lastMatchEnd || start == 0) repl(buf, a);
    lastMatchEnd = end;
    size_t width = runeWidthAt(src, searchPos);
    if (searchPos + width > end) searchPos += width;
    else if (searchPos + 1 > end) searchPos++;
    else searchPos = end;
  }
  buf.append(src.substr(lastMatchEnd));
  return buf;
}

std::string Regexp::ReplaceAllString(std::string_view src, std::string_view repl) const {
  bool hasDollar = repl.find('$') != std::string_view::npos;
  int ncap = hasDollar ? NumSubexp() : 0;
  return replaceAll(src, ncap, [&](std::string& buf, const std::vector<int>& m) {
    if (hasDollar) buf = ExpandString(std::move(buf), repl, src, m);
    else buf.append(repl);
  });
}

std::string Regexp::ReplaceAllLiteralString(std::string_view src, std::string_view repl) const {
  return replaceAll(src, 0, [&](std::string& buf, const std::vector<int>&) { buf.append(repl); });
}

std::string Regexp::ReplaceAllStringFunc(std::string_view src,
                                         const std::function<std::string(std::string_view)>& repl) const {
  return replaceAll(src, 0, [&](std::string& buf, const std::vector<int>& m) {
    buf.append(repl(src.substr(static_cast<size_t>(m[0]), static_cast<size_t>(m[1] - m[0]))));
  });
}

std::string Regexp::ExpandString(std::string dst, std::string_view tmpl, std::string_view src,
                                 const std::vector<int>& match) const {
  auto group = [&](size_t i) {
    if (2 * i + 1 < match.size() && match[2 * i] >= 0)
      dst.append(src.substr(static_cast<size_t>(match[2 * i]), static_cast<size_t>(match[2 * i + 1] - match[2 * i])));
  };
  while (!tmpl.empty()) {
    size_t d = tmpl.find('$');
    if (d == std::string_view::npos) break;
    dst.append(tmpl.substr(0, d));
    tmpl.remove_prefix(d + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string name;
    int num = -1;
    std::string_view rest;
    if (!extractRef(tmpl, name, num, rest)) {
      dst.push_back('$');
      continue;
    }
    tmpl = rest;
    if (num >= 0) {
      group(static_cast<size_t>(num));
    } else {
      const auto& names = impl_->names;
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name && 2 * i + 1 < match.size() && match[2 * i] >= 0) {
          group(i);
          break;
        }
      }
    }
  }
  dst.append(tmpl);
  return dst;
}

std::string QuoteMeta(std::string_view s) {
  static const std::string_view special = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace korvatine::regexp
