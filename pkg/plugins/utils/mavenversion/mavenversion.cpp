/*
 * Orders Maven versions by cutting each text into tokens and comparing the two lists position by
 * position. parse() lowers the case, splits at separators and at changes between digits and other
 * characters, and lets normalise() drop meaningless trailing parts; Compare() then pads the
 * shorter list and stops at the first difference. IsPrerelease() uses the same tokens and the same
 * qualifier table, so a change to either affects both the order and the pre-release test.
 */
#include "pkg/plugins/utils/mavenversion/mavenversion.hpp"

#include <map>

#include "lib/format/format.hpp"

namespace korvatine::plugins::utils::mavenversion {

namespace {

// Names that share a rank compare as equal, such as "rc" and "cr". A qualifier missing here sorts
// after all of these, even after "sp".
const std::map<std::string, int, std::less<>>& qualifiers() {
  static const std::map<std::string, int, std::less<>> table{
      {"alpha", 0}, {"beta", 1}, {"milestone", 2}, {"rc", 3}, {"cr", 3}, {"snapshot", 4},
      {"", 5},      {"final", 5}, {"ga", 5},       {"release", 5}, {"sp", 6},
  };
  return table;
}

// The rank of the empty qualifier: a release.
constexpr int kReleaseRank = 5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNullQualifier(std::string_view v) { return v.empty() || v == "final" || v == "ga" || v == "release"; }

bool isNull(const token& t) {
  if (t.numeric) return t.value.find_first_not_of('0') == std::string::npos;
  return isNullQualifier(t.value);
}

// Qualifiers before numbers after "-" before numbers after ".".
int rank(const token& t) {
  if (!t.numeric) return 0;
  return t.prefix == '-' ? 1 : 2;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

token makeToken(char prefix, std::string value) {
  // An empty piece counts as zero, so "1..1" reads as "1.0.1".
  if (value.empty()) return token{prefix, "0", true};
  const bool numeric = value.find_first_not_of("0123456789") == std::string::npos;
  return token{prefix, std::move(value), numeric};
}

// Trailing nulls of each "-" segment go; a segment of nulls only goes whole.
std::vector<token> normalise(const std::vector<token>& tokens) {
  std::vector<token> out;
  size_t i = 0;
  while (i < tokens.size()) {
    // Starts one past `i`, so each segment holds at least one token and the loop moves on even
    // when that token has the prefix '-'.
    size_t end = i + 1;
    while (end < tokens.size() && tokens[end].prefix != '-') ++end;
    // Works from the back, so inner zeros stay: "1.0.1" keeps its 0, while "1.0.0-rc" shrinks to 1
    // and rc.
    size_t last = end;
    while (last > i && isNull(tokens[last - 1])) --last;
    out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i),
               tokens.begin() + static_cast<std::ptrdiff_t>(last));
    i = end;
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

Result<std::vector<token>> parse(std::string_view version) {
  if (trimBlanks(version).empty()) return fail(format("invalid Maven version %q", std::string(version)));
  std::string s(version);
  // Lowers ASCII letters only, independent of the locale; other bytes stay as they are.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  std::vector<token> tokens;
  char prefix = '.';
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' || c == '-') {
      tokens.push_back(makeToken(prefix, s.substr(start, i - start)));
      prefix = c;
      start = i + 1;
      continue;
    }
    // A change between digit and non-digit ends a token as if a '-' stood there: "rc1" gives "rc"
    // and then 1 with prefix '-'. The check against `start` keeps s[i - 1] inside the current
    // token.
    if (i > start && isDigit(c) != isDigit(s[i - 1])) {
      std::string value = s.substr(start, i - start);
      if (isDigit(c)) {
        // The short forms count only with a digit right behind them: "1a1" holds alpha, but in
        // "1-a" the "a" stays an unknown qualifier and sorts above the release.
        if (value == "a") value = "alpha";
        else if (value == "b") value = "beta";
        else if (value == "m") value = "milestone";
      }
      tokens.push_back(makeToken(prefix, std::move(value)));
      prefix = '-';
      start = i;
    }
  }
  tokens.push_back(makeToken(prefix, s.substr(start)));
  return normalise(tokens);
}

int compareTokens(const token& x, const token& y) {
  if (x.numeric != y.numeric) return sign(rank(x) - rank(y));
  if (x.numeric) {
    // The separator decides before the value does: "1.0.1" beats "1.0-1" because its second token,
    // 0 after '.', outranks 1 after '-'.
    if (x.prefix != y.prefix) return sign(rank(x) - rank(y));
    std::string_view a = x.value, b = y.value;
    // Without leading zeros the longer number is the larger one, and equal lengths compare as
    // text, so numbers of any length work without overflow. For all zeros the search gives npos,
    // which std::min cuts to the size.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
  }
  const auto& q = qualifiers();
  auto qx = q.find(x.value), qy = q.find(y.value);
  if (qx != q.end() && qy != q.end()) return sign(qx->second - qy->second);
  if (qx != q.end()) return -1;
  if (qy != q.end()) return 1;
  return sign(x.value.compare(y.value));
}

Result<int> Compare(std::string_view a, std::string_view b) {
  auto ta = parse(a);
  if (!ta) return fail(ta.error());
  auto tb = parse(b);
  if (!tb) return fail(tb.error());
  const size_t n = std::max(ta->size(), tb->size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter list is padded with a zero of the other side's kind.
    auto pad = [](const token& other) { return other.numeric ? token{other.prefix, "0", true} : token{other.prefix, "", false}; };
    // "1" against "1-rc" pads with an empty qualifier, rank 5 against 3, so the release wins;
    // against "1-1" it pads with 0 and loses.
    token x = i < ta->size() ? (*ta)[i] : pad((*tb)[i]);
    token y = i < tb->size() ? (*tb)[i] : pad((*ta)[i]);
    if (int c = compareTokens(x, y); c != 0) return c;
  }
  return 0;
}

bool IsPrerelease(std::string_view version) {
  auto tokens = parse(version);
  if (!tokens) return false;
  const auto& q = qualifiers();
  for (const auto& t : *tokens) {
    if (t.numeric) continue;
    // Unknown qualifiers do not count, so "1.0-preview" is no pre-release.
    if (auto it = q.find(t.value); it != q.end() && it->second < kReleaseRank) return true;
  }
  return false;
}

}  // namespace korvatine::plugins::utils::mavenversion
