// Version patterns above a current version, for the pipelines crawlers
// generate: nothing below the current version (unless a downgrade is
// allowed) and only within the update range the user chose.
#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::core::versionfilter {

namespace {

/// How the current version bounds a pattern.
enum lowerBoundMode : int {
  plainMode = 0,            // GreaterThanPattern
  withoutDowngradeMode = 1, // GreaterThanPatternWithoutDowngrade
  allowingDowngradeMode = 2 // GreaterThanPatternAllowingDowngrade
};

/// Operators that make a comparator a lower bound ("" is a bare version).
const std::vector<std::string> lowerBoundOperators = {"", "=", ">", ">=", "^", "~", "~>"};

const regexp::Regexp& prereleaseComparatorRegex() {
  static const auto re = regexp::Regexp::MustCompile("[0-9xX*]-[0-9A-Za-z]");
  return re;
}
// Build metadata may itself hold a hyphen: in 1.2.3+5-a the 5-a would pass for a pre-release, so
// it is cut before that test.
const regexp::Regexp& buildMetadataRegex() {
  static const auto re = regexp::Regexp::MustCompile("\\+[0-9A-Za-z.-]*");
  return re;
}
// Matches an operator and the blanks after it, so that ">= 1.3" can be glued into one comparator
// before the text is split at blanks.
const regexp::Regexp& operatorSpaceRegex() {
  static const auto re = regexp::Regexp::MustCompile("([<>=!~^]+)\\s+");
  return re;
}
// Matches an alpha, beta or candidate segment, as in 1.0rc1.post1; a .dev segment does not count
// here.
const regexp::Regexp& pep440PreSegmentRegex() {
  static const auto re = regexp::Regexp::MustCompile("\\d(a|b|rc)\\d+");
  return re;
}
const regexp::Regexp& pep440DevSegmentRegex() {
  static const auto re = regexp::Regexp::MustCompile("\\.dev\\d+$");
  return re;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Returns at least one part: text without the separator comes back whole, and neighbouring
// separators give empty parts. The separator must not be empty, or the search would never advance.
std::vector<std::string> splitOn(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Only the mode without downgrades adds the bound. It prints the parsed version, so a current
// v1.2.3 gives ">=1.2.3, 1.x" for the pattern 1.x.
std::string boundAt(const std::string& text, const semver::Version& v, int mode) {
  if (mode == withoutDowngradeMode) return format(">=%s, %s", v.String(), text);
  return text;
}

// The version below which alternative `alt` must not reach.
semver::Version floorFor(const std::string& alt, const semver::Version& v, bool acceptPrereleases) {
  // A release is its own floor. A pre-release stays the floor only if the caller accepts
  // pre-releases or the alternative names one: at 1.2.3-rc.1, ">=1.2.0-0" keeps 1.2.3-rc.1 while
  // "~1.2" gets 1.2.3.
  if (acceptPrereleases || v.Prerelease().empty()) return v;
  if (prereleaseComparatorRegex().MatchString(buildMetadataRegex().ReplaceAllString(alt, ""))) return v;
  return v.WithPrerelease("");
}

// Tells whether one alternative already starts at or above the floor. Its comparators must all
// hold together, so a single one that is high enough settles it. At floor 1.2.3, ">=1.3, <2"
// passes through 1.3.0, while ">1.2" fails because 1.2.0 lies below.
bool hasLowerBound(std::string alt, const semver::Version& floor) {
  // Only the left end of a hyphen range is a lower bound; the right end must not be taken for one.
  if (size_t range = alt.find(" - "); range != std::string::npos) alt = alt.substr(0, range);
  alt = operatorSpaceRegex().ReplaceAllString(alt, "$1");
  std::vector<std::string> comparators;
  std::string cur;
  for (char c : alt) {
    if (c == ',' || isBlank(c)) {
      if (!cur.empty()) comparators.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) comparators.push_back(cur);

  static const std::string_view opChars = "<>=!~^";
  for (const auto& c : comparators) {
    size_t n = 0;
    while (n < c.size() && opChars.find(c[n]) != std::string_view::npos) ++n;
    if (n == c.size()) continue;  // operator characters only
    std::string op = c.substr(0, n);
    if (std::find(lowerBoundOperators.begin(), lowerBoundOperators.end(), op) == lowerBoundOperators.end()) continue;
    auto v = semver::Version::Parse(c.substr(n));
    // Wildcards such as 1.x do not parse as a version, so they never count as a bound and the
    // caller adds one.
    if (!v) continue;
    // With a pre-release floor, a comparator that names no pre-release does not count, even if its
    // version is higher.
    if (!floor.Prerelease().empty() && v->Prerelease().empty()) continue;
    if (v->Compare(floor) >= 0) return true;
  }
  return false;
}

// Text that cannot be used, whether the current version or the pattern, gives the pattern back
// unchanged instead of an error.
std::string boundPattern(const std::string& pattern, const std::string& current, bool acceptPrereleases) {
  auto v = semver::Version::Parse(current);
  if (!v) return pattern;
  if (pattern.empty() || pattern == "*" || (pattern == ">=0.0.0-0" && !v->Prerelease().empty()))
    return ">=" + floorFor(pattern, *v, acceptPrereleases).String();
  if (!semver::IsValidConstraint(pattern)) return pattern;
  std::vector<std::string> alts;
  // Each alternative needs its own bound, since a comma binds tighter than "||": at 1.2.3, "~1.2
  // || >=2" becomes ">=1.2.3, ~1.2 || >=2".
  for (const auto& part : splitOn(pattern, "||")) {
    std::string alt = trim(part);
    semver::Version floor = floorFor(alt, *v, acceptPrereleases);
    if (hasLowerBound(alt, floor)) alts.push_back(alt);
    else alts.push_back(format(">=%s, %s", floor.String(), alt));
  }
  return join(alts, " || ");
}

std::string pep440ReleaseAbove(const pep440::Version& v) {
  std::string pub = v.Public();
  if (v.IsPostrelease() && !pep440PreSegmentRegex().MatchString(pub))
    return pep440DevSegmentRegex().ReplaceAllString(pub, "");
  return v.BaseVersion();
}

bool namesPEP440PreRelease(const std::string& alt) {
  static const std::string_view lead = "<>=!~ ";
  for (const auto& part : splitOn(alt, ",")) {
    std::string p = trim(part);
    size_t n = 0;
    while (n < p.size() && (lead.find(p[n]) != std::string_view::npos || isBlank(p[n]))) ++n;
    p = p.substr(n);
    // The wildcard suffix would keep the rest from parsing as a version.
    if (p.ends_with(".*")) p.resize(p.size() - 2);
    auto v = pep440::Version::Parse(p);
    if (v && v->IsPrerelease()) return true;
  }
  return false;
}

// Unlike the semver bounding, this adds the floor to every alternative, even one that already has
// it, and reports unusable input as an error.
Result<std::string> boundPEP440Pattern(const std::string& pattern, const std::string& current) {
  auto c = pep440::Version::Parse(current);
  if (!c) return fail(errorf("%q is not a PEP 440 version: %w", current, c.error()));
  auto floor = [&](const std::string& alt) {
    // A pre-release current version moves up to its release unless the alternative names a
    // pre-release: at 2.0rc1, "*" gives ">=2.0". Otherwise the public form is used, which leaves
    // out a local part such as +ubuntu1.
    if (c->IsPrerelease() && !namesPEP440PreRelease(alt)) return ">=" + pep440ReleaseAbove(*c);
    return ">=" + c->Public();
  };
  std::string p = trim(pattern);
  if (p.empty() || p == "*") return floor("");
  if (auto specs = pep440::Specifiers::Parse(p); !specs)
    return fail(errorf("%q is not a PEP 440 specifier: %w", p, specs.error()));
  std::vector<std::string> alts;
  for (const auto& part : splitOn(p, "||")) {
    std::string alt = trim(part);
    alts.push_back(floor(alt) + ", " + alt);
  }
  std::string out = join(alts, " || ");
  // The joined text is parsed again, so a pattern that the specifier parser refuses is never
  // returned.
  if (auto specs = pep440::Specifiers::Parse(out); !specs)
    return fail(errorf("bounding %q at %q: %w", pattern, current, specs.error()));
  return out;
}

Result<std::string> greaterThanPattern(const Filter& f, const std::string& current, int mode) {
  const std::string& kind = f.Kind;
  const std::string& pattern = f.Pattern;
  if (kind == "time" || kind == "regex" || kind == "regex/time" || kind == "regex/semver") return pattern;
  if (kind == "latest") return std::string("latest");
  if (kind == "pep440") {
    if (mode == withoutDowngradeMode) return boundPEP440Pattern(pattern, current);
    return pattern;
  }
  if (kind != "semver") return fail(ErrUnsupportedVersionKind{kind}.error());

  static const std::vector<std::string> words = {"major", "minor", "patch", "majoronly", "minoronly", "prerelease"};
  if (std::find(words.begin(), words.end(), pattern) != words.end()) {
    auto parsed = semver::Version::Parse(current);
    if (!parsed) return fail(parsed.error());
    const semver::Version& v = *parsed;
    bool pre = !v.Prerelease().empty();
    auto M = v.Major(), m = v.Minor(), p = v.Patch();
    if (pattern == "major") {
      if (pre) return boundAt(format(">=%d.x.x-0", M), v, mode);
      if (mode == withoutDowngradeMode) return ">=" + v.String();
      return format(">=%d", M);
    }
    if (pattern == "minor") return boundAt(pre ? format("%d.x.x-0", M) : format("%d.x", M), v, mode);
    if (pattern == "patch") return boundAt(pre ? format("%d.%d.x-0", M, m) : format("%d.%d.x", M, m), v, mode);
    // Both "only" words ignore the mode, as their first alternative is the current version and the
    // second starts above it. They use the current text as given, leading v included.
    if (pattern == "majoronly") return pre ? format("%s || >%s", current, current) : format("%s || >%d", current, M);
    if (pattern == "minoronly") {
      if (pre) return format("%s || >%d.%d.x-0 < %d", current, M, m, M + 1);
      return format("%s || >%d.%d < %d", current, M, m, M + 1);
    }
    // prerelease
    return boundAt(format(">=%d.%d.%d-%s <= %d.%d.%d", M, m, p, pre ? v.Prerelease() : std::string("0"), M, m, p), v,
                   mode);
  }
  if (pattern.empty() || pattern == "*") {
    // Here the plain mode bounds the pattern too. A current text that is no version but a valid
    // constraint, such as "~1.2", is itself the answer in every mode.
    auto v = semver::Version::Parse(current);
    if (v) {
      if (mode == allowingDowngradeMode) return UnboundedPattern(current);
      return ">=" + v->String();
    }
    if (semver::IsValidConstraint(current)) return current;
    return fail(ErrIncorrectSemVerConstraint{current}.error());
  }
  if (mode == withoutDowngradeMode) return boundPattern(pattern, current, false);
  return pattern;
}

}  // namespace

Result<std::string> Filter::GreaterThanPattern(const std::string& current) const {
  return greaterThanPattern(*this, current, plainMode);
}
Result<std::string> Filter::GreaterThanPatternWithoutDowngrade(const std::string& current) const {
  return greaterThanPattern(*this, current, withoutDowngradeMode);
}
Result<std::string> Filter::GreaterThanPatternAllowingDowngrade(const std::string& current) const {
  return greaterThanPattern(*this, current, allowingDowngradeMode);
}

std::string BoundPattern(const std::string& pattern, const std::string& current) {
  return boundPattern(pattern, current, false);
}

std::string BoundPatternAcceptingPrereleases(const std::string& pattern, const std::string& current) {
  return boundPattern(pattern, current, true);
}

// The text ">=0.0.0-0" ends in the lowest pre-release there is, so it names pre-releases, which
// "*" does not. A current text that does not parse gives "*".
std::string UnboundedPattern(const std::string& current) {
  auto v = semver::Version::Parse(current);
  if (v && !v->Prerelease().empty()) return ">=0.0.0-0";
  return "*";
}

}  // namespace korvatine::core::versionfilter
