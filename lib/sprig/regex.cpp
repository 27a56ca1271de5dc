// Regular-expression functions. The plain forms fail as Go's MustCompile
// panics do ("regexp: Compile(`x`): ..."); the must forms return Compile's error.

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::sprig::detail {

namespace {

using regexp::Regexp;

// strconv.CanBackquote.
bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    // Width 1 tells an invalid byte from a properly encoded U+FFFD, which takes three bytes and is
    // allowed. Control characters other than tab are refused, newline among them.
    if ((r == unicode::kRuneError && w == 1) || r == '`' || r == 0xFEFF || (r < ' ' && r != '\t') || r == 0x7F) {
      return false;
    }
    i += w;
  }
  return true;
}

Result<Regexp> compileFor(const std::string& expr, bool must) {
  auto re = Regexp::Compile(expr);
  // The must forms pass Compile's error on unchanged. For the plain forms the pattern is shown in
  // backquotes where it can be, and quoted with escapes otherwise.
  if (!re && !must) {
    std::string q = canBackquote(expr) ? "`" + expr + "`" : quote(expr);
    return fail("regexp: Compile(" + q + "): " + re.error().message());
  }
  return re;
}

// Regexp.Split.
std::vector<std::string> split(const Regexp& re, std::string_view s, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  // Empty text gives one empty piece, unless the pattern is empty too, in which case there are
  // none.
  if (!re.String().empty() && s.empty()) return {""};
  int beg = 0, end = 0;
  for (const auto& m : re.FindAllStringIndex(s, n)) {
    // Stops one piece short of a positive n so that the rest goes in whole: a,b,c split at commas
    // with n = 2 gives "a" and "b,c".
    if (n > 0 && static_cast<int>(out.size()) == n - 1) break;
    end = m[0];
    // An empty match at the very start adds no piece.
    if (m[1] != 0) out.emplace_back(s.substr(static_cast<size_t>(beg), static_cast<size_t>(end - beg)));
    beg = m[1];
  }
  // Here end is where the last used match began. An empty match at the end of the text adds no
  // trailing piece, but a real separator there does: "a," gives "a" and an empty text.
  if (end != static_cast<int>(s.size())) out.emplace_back(s.substr(static_cast<size_t>(beg)));
  return out;
}

// regexp.QuoteMeta.
std::string quoteMeta(std::string_view s) {
  static const std::string_view special = "\\.+*?()|[]{}^$";
  std::string out;
  for (char c : s) {
    // Working by bytes is enough for UTF-8, since the special characters are ASCII and don't occur
    // inside longer sequences.
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void addRegex(FuncMap& m) {
  m["regexMatch"] = fn([](std::string regex, std::string s) {
    auto re = Regexp::Compile(regex);
    // A pattern that doesn't compile counts as no match here, whereas mustRegexMatch reports the
    // error.
    return re && re->MatchString(s);
  });
  m["mustRegexMatch"] = fn([](std::string regex, std::string s) -> Result<bool> {
    auto re = Regexp::Compile(regex);
    if (!re) return fail(re.error());
    return re->MatchString(s);
  });
  for (bool must : {false, true}) {
    // The prefix carries the first letter of the name, giving regexFind and mustRegexFind from one
    // suffix.
    std::string p = must ? "mustR" : "r";
    m[p + "egexFindAll"] = fn([must](std::string regex, std::string s, int n) -> Result<std::vector<std::string>> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      // A negative n asks for all matches.
      return re->FindAllString(s, n);
    });
    m[p + "egexFind"] = fn([must](std::string regex, std::string s) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return re->FindString(s);
    });
    m[p + "egexReplaceAll"] = fn([must](std::string regex, std::string s, std::string repl) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      // References such as $1 in the replacement are expanded, unlike in the literal form below.
      return re->ReplaceAllString(s, repl);
    });
    m[p + "egexReplaceAllLiteral"] = fn([must](std::string regex, std::string s, std::string repl) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return re->ReplaceAllLiteralString(s, repl);
    });
    m[p + "egexSplit"] = fn([must](std::string regex, std::string s, int n) -> Result<std::vector<std::string>> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      // The Regexp argument selects the overload above, not the plain-text split declared in
      // internal.hpp.
      return split(*re, s, n);
    });
  }
  m["regexQuoteMeta"] = fn([](std::string s) { return quoteMeta(s); });
}

}  // namespace korvatine::sprig::detail
