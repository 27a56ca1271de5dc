/*
 * Parses and orders versions, and evaluates constraints against them. Version::Parse and
 * ParseStrict reduce text to three numbers, a pre-release and metadata, and Compare orders those.
 * Constraints::Parse first rewrites hyphen ranges into comparators, then splits at "||", validates
 * each alternative as a whole and turns its pieces into Comparators whose wildcards are filled
 * with zeros and remembered in dirty flags. Constraints::Check runs a version through them, and
 * the operator functions read those flags to widen or narrow the match.
 */
#include "lib/semver/semver.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"

namespace korvatine::semver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Also true for empty text, so callers have to rule out an empty part themselves where that
// matters.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool validIdentifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!isIdentChar(c)) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot start equals s.size(), where substr still works and yields an empty
    // part, so "a." is refused.
    start = dot + 1;
  }
}

// Adds to the identifier check that a numeric identifier has no leading zero: "0" and "0a" pass,
// "01" does not. comparePrePart relies on this when it compares numbers by length.
Status validatePrerelease(std::string_view pre) {
  if (!validIdentifiers(pre)) return fail(ErrInvalidPrerelease);
  size_t start = 0;
  while (start <= pre.size()) {
    size_t dot = pre.find('.', start);
    if (dot == std::string_view::npos) dot = pre.size();
    std::string_view part = pre.substr(start, dot - start);
    if (allDigits(part) && part.size() > 1 && part[0] == '0') return fail(ErrSegmentStartsZero);
    // For the last part dot is pre.size(), so start goes one past the size and ends the loop.
    start = dot + 1;
  }
  return {};
}

Status validateMetadata(std::string_view meta) {
  if (!validIdentifiers(meta)) return fail(ErrInvalidMetadata);
  return {};
}

Result<std::uint64_t> parseSegment(std::string_view digits) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Callers pass only digits, so what fails here is a number beyond 64 bits. Leading zeros are
  // harmless: "02" gives 2.
  if (ec != std::errc() || p != digits.data() + digits.size())
    return fail(format("Error parsing version segment: strconv.ParseUint: parsing %q: value out of range", digits));
  return v;
}

// Reads [0-9]+ at `pos`; empty when there is none.
std::string_view takeDigits(std::string_view s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && isDigit(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// Compares two dot-separated pre-release parts: numbers numerically, numbers
// below words, words in byte order.
int comparePrePart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // The empty checks must come before allDigits, which would take an empty part for a number.
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger one, and equal lengths compare
    // correctly as text: 9 is below 10, 10 below 11. No conversion means no overflow, however long
    // the identifier.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : 1;
  }
  if (an) return -1;
  if (bn) return 1;
  return a < b ? -1 : 1;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

int comparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release ranks above its pre-releases
  if (b.empty()) return -1;
  auto pa = splitDots(a), pb = splitDots(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter list is padded with empty parts, which rank lowest, so "alpha" sorts before
    // "alpha.1".
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    int c = comparePrePart(x, y);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

// Works in two passes: the syntax of the whole text is checked first, then the pieces are
// converted. Malformed text therefore reports ErrInvalidSemVer even when one of its numbers would
// also overflow.
Result<Version> Version::Parse(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && text[pos] == 'v') ++pos;
  std::string_view major = takeDigits(text, pos);
  if (major.empty()) return fail(ErrInvalidSemVer);
  std::string_view minor, patch;
  if (pos < text.size() && text[pos] == '.') {
    // Once a dot is seen, digits must follow: "1." is an error, while "1" simply leaves minor and
    // patch empty.
    size_t p = pos + 1;
    minor = takeDigits(text, p);
    if (minor.empty()) return fail(ErrInvalidSemVer);
    pos = p;
    if (pos < text.size() && text[pos] == '.') {
      p = pos + 1;
      patch = takeDigits(text, p);
      if (patch.empty()) return fail(ErrInvalidSemVer);
      pos = p;
    }
  }
  std::string_view pre, meta;
  if (pos < text.size() && text[pos] == '-') {
    // The pre-release ends at the first "+", which no identifier may contain. Hyphens inside it
    // are ordinary characters, so "1.2.3-a-b+c" has the pre-release "a-b".
    size_t end = text.find('+', pos + 1);
    if (end == std::string_view::npos) end = text.size();
    pre = text.substr(pos + 1, end - pos - 1);
    if (!validIdentifiers(pre)) return fail(ErrInvalidSemVer);
    pos = end;
  }
  if (pos < text.size() && text[pos] == '+') {
    meta = text.substr(pos + 1);
    if (!validIdentifiers(meta)) return fail(ErrInvalidSemVer);
    pos = text.size();
  }
  if (pos != text.size()) return fail(ErrInvalidSemVer);

  Version v;
  v.original_ = std::string(text);
  auto ma = parseSegment(major);
  if (!ma) return fail(ma.error());
  v.major_ = *ma;
  // An empty view means the part was not written, and the field keeps its default of 0.
  if (!minor.empty()) {
    auto mi = parseSegment(minor);
    if (!mi) return fail(mi.error());
    v.minor_ = *mi;
  }
  if (!patch.empty()) {
    auto pa = parseSegment(patch);
    if (!pa) return fail(pa.error());
    v.patch_ = *pa;
  }
  if (!pre.empty()) {
    // The identifiers were already checked above, so only a leading zero can fail here: "1.2.3-01"
    // gives ErrSegmentStartsZero.
    if (auto st = validatePrerelease(pre); !st) return fail(st.error());
    v.pre_ = std::string(pre);
  }
  v.metadata_ = std::string(meta);
  return v;
}

Result<Version> Version::ParseStrict(std::string_view text) {
  if (text.empty()) return fail(ErrEmptyString);
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return fail(ErrInvalidSemVer);
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail(ErrInvalidSemVer);
  // Only the first two dots split, so dots in the pre-release or metadata stay in the third part:
  // "1.2.3-rc.1+b.7" gives "1", "2" and "3-rc.1+b.7".
  std::string_view parts[3] = {text.substr(0, d1), text.substr(d1 + 1, d2 - d1 - 1), text.substr(d2 + 1)};
  Version v;
  v.original_ = std::string(text);
  // Metadata must be cut off before looking for the dash, because it may contain one: in
  // "1.2.3+a-b" the dash does not start a pre-release.
  if (size_t plus = parts[2].find('+'); plus != std::string_view::npos) {
    std::string_view meta = parts[2].substr(plus + 1);
    if (auto st = validateMetadata(meta); !st) return fail(st.error());
    v.metadata_ = std::string(meta);
    parts[2] = parts[2].substr(0, plus);
  }
  if (size_t dash = parts[2].find('-'); dash != std::string_view::npos) {
    std::string_view pre = parts[2].substr(dash + 1);
    if (auto st = validatePrerelease(pre); !st) return fail(st.error());
    v.pre_ = std::string(pre);
    parts[2] = parts[2].substr(0, dash);
  }
  for (auto p : parts) {
    // A leading "v" ends up here, since "v1" is not all digits.
    if (p.empty() || !allDigits(p)) return fail(ErrInvalidCharacters);
    if (p.size() > 1 && p[0] == '0') return fail(ErrSegmentStartsZero);
  }
  std::uint64_t* fields[3] = {&v.major_, &v.minor_, &v.patch_};
  for (int i = 0; i < 3; ++i) {
    auto n = parseSegment(parts[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  return v;
}

// Built from the parsed fields, so missing parts and leading zeros are normalised: "v1.02" gives
// "1.2.0", while Original() keeps the text as written.
std::string Version::String() const {
  std::string s = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  if (!pre_.empty()) s += "-" + pre_;
  if (!metadata_.empty()) s += "+" + metadata_;
  return s;
}

Version Version::WithPrerelease(std::string pre) const {
  Version v = *this;
  v.pre_ = std::move(pre);
  // String() reads pre_, so this has to follow the assignment.
  v.original_ = v.String();
  return v;
}

Version Version::WithMetadata(std::string metadata) const {
  Version v = *this;
  v.metadata_ = std::move(metadata);
  v.original_ = v.String();
  return v;
}

// Starting from a default Version, not a copy, is what resets the lower numbers and drops the
// pre-release and metadata.
Version Version::IncMajor() const {
  Version v;
  v.major_ = major_ + 1;
  v.original_ = v.String();
  return v;
}

Version Version::IncMinor() const {
  Version v;
  v.major_ = major_;
  v.minor_ = minor_ + 1;
  v.original_ = v.String();
  return v;
}

Version Version::IncPatch() const {
  Version v;
  v.major_ = major_;
  v.minor_ = minor_;
  v.patch_ = pre_.empty() ? patch_ + 1 : patch_;
  v.original_ = v.String();
  return v;
}

int Version::Compare(const Version& o) const {
  if (major_ != o.major_) return major_ < o.major_ ? -1 : 1;
  if (minor_ != o.minor_) return minor_ < o.minor_ ? -1 : 1;
  if (patch_ != o.patch_) return patch_ < o.patch_ ? -1 : 1;
  return comparePrerelease(pre_, o.pre_);
}

// ---------------------------------------------------------------------------
// Constraints

namespace {

// The empty last alternative lets a version stand without an operator; the group then captures "".
const char* const kOps = R"((!=|>=|=>|<=|=<|~>|>|<|=|~|\^|))";
// Holds nine capture groups: major, ".minor", ".patch", three for the pre-release and three for
// the metadata. parseComparator and rewriteRanges address groups by fixed number, so adding or
// removing a group here means changing their indices too.
const char* const kVersion =
    R"(v?([0-9xX*]+)(\.[0-9xX*]+)?(\.[0-9xX*]+)?)"
    R"((-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)"
    R"((\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";

struct Grammar {
  regexp::Regexp one;    // one comparator, anchored
  regexp::Regexp find;   // comparators inside an alternative
  regexp::Regexp valid;  // a whole alternative
  regexp::Regexp range;  // "a - b"
};

// Compiled once, on first use; initialisation of a local static is thread-safe. MustCompile throws
// if an edit makes a pattern invalid.
const Grammar& grammar() {
  static const Grammar g = [] {
    std::string ops = kOps, ver = kVersion;
    return Grammar{
        regexp::Regexp::MustCompile(R"(^\s*)" + ops + R"(\s*()" + ver + R"()\s*$)"),
        regexp::Regexp::MustCompile(ops + R"(\s*()" + ver + ")"),
        regexp::Regexp::MustCompile(R"(^(\s*)" + ops + R"(\s*()" + ver + R"()\s*)((?:\s+|,\s*))" + ops +
                                    R"(\s*()" + ver + R"()\s*)*$)"),
        regexp::Regexp::MustCompile(R"(\s*()" + ver + R"()\s+-\s+()" + ver + R"()\s*)"),
    };
  }();
  return g;
}

// Only a single wildcard character counts. "1.xx" gets through the pattern but is refused later by
// Version::Parse.
bool isX(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// Group 1 is the operator, 2 the version as written, 3 to 5 its numeric parts (4 and 5 with their
// dot) and 6 the pre-release with its dash. "~1.2" has an empty group 5, so it becomes 1.2.0 with
// dirty and patchDirty set.
Result<Constraints::Comparator> parseComparator(std::string_view c) {
  auto m = grammar().one.FindStringSubmatch(c);
  if (m.empty()) return fail(format("improper constraint: %s", c));
  Constraints::Comparator out;
  out.op = m[1];
  out.text = m[2];
  std::string ver = m[2];
  auto trimDot = [](const std::string& s) { return s.empty() ? s : s.substr(1); };
  // The first wildcard or missing part decides, and what follows it is zeroed: "1.x.5" becomes
  // 1.0.0. A pre-release is kept. A wildcard major sets dirty alone, which tilde uses to tell "*"
  // from "0" and "0.0".
  if (isX(m[3]) || m[3].empty()) {
    ver = "0.0.0" + m[6];
    out.dirty = true;
  } else if (isX(trimDot(m[4])) || m[4].empty()) {
    ver = m[3] + ".0.0" + m[6];
    out.dirty = out.minorDirty = true;
  } else if (isX(trimDot(m[5])) || m[5].empty()) {
    ver = m[3] + m[4] + ".0" + m[6];
    out.dirty = out.patchDirty = true;
  }
  auto v = Version::Parse(ver);
  if (!v) return fail(format("improper constraint: %s", c));
  out.version = *v;
  return out;
}

using Comparator = Constraints::Comparator;

// With the lower bound met, the major must agree, and the minor too unless it was left open:
// ~1.2.3 takes 1.2.9 but not 1.3.0, ~1 takes 1.9.0.
bool tilde(const Version& v, const Comparator& c) {
  if (v.LessThan(c.version)) return false;
  // ~0.0.0 and ~* accept everything at or above zero.
  if (c.version.Major() == 0 && c.version.Minor() == 0 && c.version.Patch() == 0 && !c.minorDirty && !c.patchDirty)
    return true;
  if (v.Major() != c.version.Major()) return false;
  if (v.Minor() != c.version.Minor() && !c.minorDirty) return false;
  return true;
}

bool caret(const Version& v, const Comparator& c) {
  if (v.LessThan(c.version)) return false;
  if (c.version.Major() > 0 || c.minorDirty) return v.Major() == c.version.Major();
  if (v.Major() > 0) return false;
  if (c.version.Minor() > 0 || c.patchDirty) return v.Minor() == c.version.Minor();
  if (v.Minor() > 0) return false;
  return v.Patch() == c.version.Patch();
}

bool notEqual(const Version& v, const Comparator& c) {
  if (c.dirty) {
    if (c.version.Major() != v.Major()) return true;
    if (c.version.Minor() != v.Minor() && !c.minorDirty) return true;
    // !=1.x excludes every version with major 1, whatever its minor.
    if (c.minorDirty) return false;
    if (c.version.Patch() != v.Patch() && !c.patchDirty) return true;
    // !=1.2 excludes 1.2.5 as well; only differing pre-releases can still make the two unequal.
    if (c.patchDirty) {
      if (!v.Prerelease().empty() || !c.version.Prerelease().empty())
        return comparePrerelease(v.Prerelease(), c.version.Prerelease()) != 0;
      return false;
    }
  }
  return !v.Equal(c.version);
}

bool greaterThan(const Version& v, const Comparator& c) {
  if (!c.dirty) return v.Compare(c.version) > 0;
  if (v.Major() > c.version.Major()) return true;
  if (v.Major() < c.version.Major()) return false;
  if (c.minorDirty) return false;  // >1 needs 2 or higher
  // >1.2 means above the whole 1.2 line: 1.2.9 fails, 1.3.0 passes.
  if (c.patchDirty) return v.Minor() > c.version.Minor();
  return v.Compare(c.version) > 0;
}

bool lessThanEqual(const Version& v, const Comparator& c) {
  if (!c.dirty) return v.Compare(c.version) <= 0;
  if (v.Major() > c.version.Major()) return false;
  // An open part includes its whole line: <=1.2 takes 1.2.9 but not 1.3.0, and <=1 takes 1.9.0.
  if (v.Major() == c.version.Major() && v.Minor() > c.version.Minor() && !c.minorDirty) return false;
  return true;
}

bool check(const Version& v, const Comparator& c, bool includePre) {
  // Comes before any operator, so even !=1.2.3 rejects 1.3.0-rc.1 unless the alternative names a
  // pre-release.
  if (!v.Prerelease().empty() && !includePre) return false;
  const std::string& op = c.op;
  // With an open part, equality means the same as "~": both "1.2" and "=1.2" take 1.2.9.
  if (op.empty() || op == "=") return c.dirty ? tilde(v, c) : v.Equal(c.version);
  if (op == "!=") return notEqual(v, c);
  if (op == ">") return greaterThan(v, c);
  // Here and for ">=" the filled-in zeros are already the right bound: <1.2 means below 1.2.0.
  if (op == "<") return v.Compare(c.version) < 0;
  if (op == ">=" || op == "=>") return v.Compare(c.version) >= 0;
  if (op == "<=" || op == "=<") return lessThanEqual(v, c);
  if (op == "~" || op == "~>") return tilde(v, c);
  if (op == "^") return caret(v, c);
  return false;
}

// "1.2 - 1.4.5" becomes ">= 1.2, <= 1.4.5 ".
std::string rewriteRanges(std::string_view text) {
  const auto& range = grammar().range;
  auto idx = range.FindAllStringSubmatchIndex(text, -1);
  if (idx.empty()) return std::string(text);
  std::string out;
  size_t last = 0;
  for (const auto& m : idx) {
    out.append(text.substr(last, static_cast<size_t>(m[0]) - last));
    std::string_view lo = text.substr(static_cast<size_t>(m[2]), static_cast<size_t>(m[3] - m[2]));
    // Each version takes ten groups, its own and the nine of kVersion, so the upper bound is group
    // 11, with its offsets at 22 and 23.
    std::string_view hi = text.substr(static_cast<size_t>(m[22]), static_cast<size_t>(m[23] - m[22]));
    // The pattern swallows blanks after the range, so the trailing blank is needed: without it "1
    // - 2 3" would end in "<= 23".
    out += format(">= %s, <= %s ", lo, hi);
    last = static_cast<size_t>(m[1]);
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace

Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints cs;
  cs.original_ = std::string(text);
  std::string rewritten = rewriteRanges(text);
  std::string_view rest = rewritten;
  while (true) {
    size_t bar = rest.find("||");
    std::string_view alt = rest.substr(0, bar);
    // Checked as a whole first, because FindAllString below skips text it cannot match, and stray
    // characters would go unnoticed. An empty alternative, as in "1 ||", fails here too.
    if (!grammar().valid.MatchString(alt)) return fail(format("improper constraint: %s", alt));
    std::vector<Comparator> group;
    for (const auto& s : grammar().find.FindAllString(alt, -1)) {
      auto c = parseComparator(s);
      if (!c) return fail(c.error());
      group.push_back(std::move(*c));
    }
    cs.alternatives_.push_back(std::move(group));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 2);
  }
  return cs;
}

bool Constraints::Check(const Version& v) const {
  for (const auto& group : alternatives_) {
    // Decided over the whole alternative before any comparator runs, so in ">=1.2.3-0, <2" the
    // first comparator admits pre-releases for the second as well.
    bool includePre = false;
    for (const auto& c : group)
      if (!c.version.Prerelease().empty()) includePre = true;
    bool ok = true;
    for (const auto& c : group) {
      if (!check(v, c, includePre)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

bool IsValidConstraint(std::string_view text) { return Constraints::Parse(text).has_value(); }

}  // namespace korvatine::semver
