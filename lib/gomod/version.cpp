// Module versions, parsed the way the go command reads them.

#include "lib/gomod/version.hpp"

#include <algorithm>

#include "lib/regexp/regexp.hpp"

namespace korvatine::gomod {

namespace {

// The numbers stay as text, so their length has no limit. prerelease and build keep their leading
// "-" or "+", and shortSuffix is what a short form lacks: ".0.0" for "v1", ".0" for "v1.2",
// otherwise empty.
struct parsed {
  std::string major, minor, patch, shortSuffix, prerelease, build;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A number without leading zeros; advances `v`.
bool parseInt(std::string_view& v, std::string& out) {
  size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  // Accepts "0" but not "01" or a missing number; on failure neither `v` nor `out` has changed.
  if (i == 0 || (v[0] == '0' && i != 1)) return false;
  out = std::string(v.substr(0, i));
  v.remove_prefix(i);
  return true;
}

// True for "01", but not for "0" or "0a": only an all-digit identifier counts as a number.
bool isBadNum(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i == s.size() && i > 1 && s[0] == '0';
}

// "-a.b" or "+a.b": dot-separated identifiers up to the next "+" (for a
// pre-release) or the end; numeric pre-release identifiers without leading zeros.
bool parseIdents(std::string_view& v, std::string& out, bool prerelease) {
  // v[0] is the "-" or "+", so the first identifier starts at 1. `start` moves behind each dot,
  // and start == i means an empty identifier, as in "-a..b".
  size_t i = 1, start = 1;
  while (i < v.size() && (!prerelease || v[i] != '+')) {
    if (!isIdentChar(v[i]) && v[i] != '.') return false;
    if (v[i] == '.') {
      if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) return false;
      start = i + 1;
    }
    ++i;
  }
  // The last identifier has no dot behind it and is checked here, which also refuses a lone "-" or
  // "+".
  if (start == i || (prerelease && isBadNum(v.substr(start, i - start)))) return false;
  out = std::string(v.substr(0, i));
  v.remove_prefix(i);
  return true;
}

bool parse(std::string_view v, parsed& p) {
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.major)) return false;
  // Short forms must end here or after the minor number, so "v1.2-rc1" fails at the next check for
  // a dot.
  if (v.empty()) {
    p.minor = p.patch = "0";
    p.shortSuffix = ".0.0";
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.minor)) return false;
  if (v.empty()) {
    p.patch = "0";
    p.shortSuffix = ".0";
    return true;
  }
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseInt(v, p.patch)) return false;
  if (!v.empty() && v[0] == '-' && !parseIdents(v, p.prerelease, true)) return false;
  if (!v.empty() && v[0] == '+' && !parseIdents(v, p.build, false)) return false;
  return v.empty();
}

// Without leading zeros the longer number is the larger one, so "9" is below "10" with no
// conversion that could overflow.
int compareInt(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : 1;
}

std::string_view nextIdent(std::string_view& s) {
  size_t i = s.find('.');
  std::string_view id = s.substr(0, i);
  s = i == std::string_view::npos ? std::string_view() : s.substr(i + 1);
  return id;
}

bool isNum(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

int comparePrerelease(std::string_view x, std::string_view y) {
  if (x == y) return 0;
  // No pre-release means a release, which ranks above its own pre-releases.
  if (x.empty()) return 1;
  if (y.empty()) return -1;
  x.remove_prefix(1);
  y.remove_prefix(1);
  while (!x.empty() && !y.empty()) {
    std::string_view dx = nextIdent(x), dy = nextIdent(y);
    if (dx == dy) continue;
    bool nx = isNum(dx), ny = isNum(dy);
    // A numeric identifier ranks below one with letters: "-1" before "-a".
    if (nx != ny) return nx ? -1 : 1;
    if (nx) {
      if (dx.size() != dy.size()) return dx.size() < dy.size() ? -1 : 1;
    }
    return dx < dy ? -1 : 1;
  }
  if (x.empty() && y.empty()) return 0;
  // All shared identifiers were equal, so the one that ran out first is lower: "-alpha" before
  // "-alpha.1".
  return x.empty() ? -1 : 1;
}

}  // namespace

bool IsValid(std::string_view v) {
  parsed p;
  return parse(v, p);
}

std::string Canonical(std::string_view v) {
  parsed p;
  if (!parse(v, p)) return "";
  // The build part is the tail of a parsed version, so cutting off its length is enough:
  // "v1.2.3-rc.1+meta" loses 5 characters. It can only follow a full three-part version, so no
  // short suffix is due here.
  if (!p.build.empty()) return std::string(v.substr(0, v.size() - p.build.size()));
  return std::string(v) + p.shortSuffix;
}

std::string CanonicalVersion(std::string_view v) {
  std::string cv = Canonical(v);
  if (!cv.empty() && Build(v) == "+incompatible") cv += "+incompatible";
  return cv;
}

std::string Major(std::string_view v) {
  parsed p;
  return parse(v, p) ? "v" + p.major : "";
}

std::string Prerelease(std::string_view v) {
  parsed p;
  return parse(v, p) ? p.prerelease : "";
}

std::string Build(std::string_view v) {
  parsed p;
  return parse(v, p) ? p.build : "";
}

int Compare(std::string_view a, std::string_view b) {
  parsed pa, pb;
  bool oka = parse(a, pa), okb = parse(b, pb);
  if (!oka && !okb) return 0;
  if (!oka) return -1;
  if (!okb) return 1;
  if (int c = compareInt(pa.major, pb.major)) return c;
  if (int c = compareInt(pa.minor, pb.minor)) return c;
  if (int c = compareInt(pa.patch, pb.patch)) return c;
  return comparePrerelease(pa.prerelease, pb.prerelease);
}

void Sort(std::vector<std::string>& versions) {
  // Compare gives 0 for "v1.2" and "v1.2.0" and for two invalid texts; ordering those by text
  // makes the result independent of the input order.
  std::stable_sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
    int c = Compare(a, b);
    if (c != 0) return c < 0;
    return a < b;
  });
}

bool IsPseudoVersion(std::string_view v) {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(
      R"(^v[0-9]+\.(0\.0-|\d+\.\d+-([^+]*\.)?0\.)\d{14}-[A-Za-z0-9]+(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  // The cheap hyphen count comes first and spares most plain versions the parse and the pattern.
  // The pattern wants 14 digits between the base and the revision.
  return std::count(v.begin(), v.end(), '-') >= 2 && IsValid(v) && re.MatchString(v);
}

bool IsGoVersion(std::string_view v) {
  // The minor number is required, so "1" fails, while the patch and a suffix such as "rc1" are
  // optional.
  static const regexp::Regexp re =
      regexp::Regexp::MustCompile(R"(^([1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?([a-z]+[0-9]+)?$)");
  return re.MatchString(v);
}

}  // namespace korvatine::gomod
