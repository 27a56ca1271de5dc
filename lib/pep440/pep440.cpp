/*
 * Turns version and specifier text into values that can be compared and matched, in two stages. A
 * regular expression splits a version into groups, and parsing normalises them into numbers, short
 * labels and local parts, so ordering and printing work on the fields rather than on the spelling.
 * Specifiers keep their text, are checked against a stricter grammar when parsed, and parse that
 * text again on every check. Matching then rests on version ordering, after dropping the local
 * segment or suffixes where an operator calls for it.
 */
#include "lib/pep440/pep440.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::pep440 {

namespace {

// Built once, on first use. The named groups are the contract with Version::Parse, which looks
// them up by name; blanks around the version are accepted here and kept out of the groups.
const regexp::Regexp& versionRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(
      R"((?i)^\s*v?(?:(?:(?P<epoch>[0-9]+)!)?(?P<release>[0-9]+(?:\.[0-9]+)*))"
      R"((?P<pre>[-_\.]?(?P<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_\.]?(?P<pre_n>[0-9]+)?)?)"
      R"((?P<post>(?:-(?P<post_n1>[0-9]+))|(?:[-_\.]?(?P<post_l>post|rev|r)[-_\.]?(?P<post_n2>[0-9]+)?))?)"
      R"((?P<dev>[-_\.]?(?P<dev_l>dev)[-_\.]?(?P<dev_n>[0-9]+)?)?))"
      R"((?:\+(?P<local>[a-z0-9]+(?:[-_\.][a-z0-9]+)*))?\s*$)");
  return re;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives nothing for empty text, for a stray character or for a value above 64 bits, so an
// oversized number makes a version invalid instead of wrapping.
std::optional<std::uint64_t> toNumber(std::string_view digits) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Keeps the last digit even when it is zero: "007" gives "7" and "000" gives "0".
std::string stripZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

template <class T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Local parts: numbers above words, numbers by value, words in byte order.
int compareLocalPart(const std::string& a, const std::string& b) {
  bool an = allDigits(a), bn = allDigits(b);
  // Both sides were stripped of leading zeros at parsing, so the longer number is the larger: "10"
  // beats "9" by length, and equal lengths compare correctly as text. No conversion means no size
  // limit.
  if (an && bn) return a.size() != b.size() ? cmp(a.size(), b.size()) : cmp(a, b);
  if (an != bn) return an ? 1 : -1;
  return cmp(a, b);
}

Error invalidVersion(std::string_view text) { return Error(format("invalid version: %q", text)); }

}  // namespace

Result<Version> Version::Parse(std::string_view text) {
  const auto& re = versionRegex();
  auto m = re.FindStringSubmatch(text);
  if (m.empty()) return fail(invalidVersion(text));
  // A group that took no part in the match reads as empty text, which is how the code below tells
  // that a segment is absent.
  auto group = [&](const char* name) -> const std::string& { return m[static_cast<size_t>(re.SubexpIndex(name))]; };
  Version v;
  v.original_ = std::string(text);
  auto number = [&](std::string_view digits, std::uint64_t& out) {
    auto n = toNumber(digits);
    if (!n) return false;
    out = *n;
    return true;
  };
  if (!group("epoch").empty() && !number(group("epoch"), v.epoch_)) return fail(invalidVersion(text));
  std::string_view rel = group("release");
  while (true) {
    size_t dot = rel.find('.');
    std::uint64_t n = 0;
    if (!number(rel.substr(0, dot), n)) return fail(invalidVersion(text));
    // Trailing zeros are stored, so "1.0.0" prints as written; Compare is what ignores them.
    v.release_.push_back(n);
    if (dot == std::string_view::npos) break;
    rel.remove_prefix(dot + 1);
  }
  if (!group("pre").empty()) {
    // The spellings are folded to "a", "b" and "rc", whose byte order is also their release order,
    // and Compare relies on that.
    std::string l = strings::ToLowerASCII(group("pre_l"));
    if (l == "alpha") l = "a";
    else if (l == "beta") l = "b";
    else if (l == "c" || l == "pre" || l == "preview") l = "rc";
    // A label without a number counts as 0, so "1.0beta" becomes 1.0b0.
    std::uint64_t n = 0;
    if (!group("pre_n").empty() && !number(group("pre_n"), n)) return fail(invalidVersion(text));
    v.pre_ = std::make_pair(l, n);
  }
  // Tests the whole segment, not its number, because "1.0.post" has no digits yet is post release
  // 0. The digits come from the "-1" form or from the spelled-out form; one match can fill only
  // one of them.
  if (!group("post").empty()) {
    std::uint64_t n = 0;
    const std::string& digits = !group("post_n1").empty() ? group("post_n1") : group("post_n2");
    if (!digits.empty() && !number(digits, n)) return fail(invalidVersion(text));
    v.post_ = n;
  }
  if (!group("dev").empty()) {
    std::uint64_t n = 0;
    if (!group("dev_n").empty() && !number(group("dev_n"), n)) return fail(invalidVersion(text));
    v.dev_ = n;
  }
  if (!group("local").empty()) {
    std::string_view loc = group("local");
    size_t start = 0;
    // The bound includes the size so that the last part is taken; start then moves past the end
    // and stops the loop. "Ubuntu-1_007" yields "ubuntu", "1" and "7".
    while (start <= loc.size()) {
      size_t end = loc.find_first_of("-_.", start);
      if (end == std::string_view::npos) end = loc.size();
      std::string_view part = loc.substr(start, end - start);
      v.local_.push_back(allDigits(part) ? stripZeros(part) : strings::ToLowerASCII(part));
      start = end + 1;
    }
  }
  return v;
}

std::string Version::Local() const {
  std::string s;
  for (size_t i = 0; i < local_.size(); ++i) s += (i ? "." : "") + local_[i];
  return s;
}

std::string Version::BaseVersion() const {
  std::string s;
  if (epoch_ != 0) s += std::to_string(epoch_) + "!";
  for (size_t i = 0; i < release_.size(); ++i) s += (i ? "." : "") + std::to_string(release_[i]);
  return s;
}

// The segments must stay in the order pre, post, dev, since publicOf parses this text again and
// the grammar accepts no other order.
std::string Version::Public() const {
  std::string s = BaseVersion();
  if (pre_) s += pre_->first + std::to_string(pre_->second);
  if (post_) s += ".post" + std::to_string(*post_);
  if (dev_) s += ".dev" + std::to_string(*dev_);
  return s;
}

std::string Version::String() const {
  std::string s = Public();
  if (!local_.empty()) s += "+" + Local();
  return s;
}

// Compares from the most to the least significant field and returns at the first difference:
// epoch, release, pre-release, post, dev, local. Equality is defined through this too, so versions
// with different text can be equal.
int Version::Compare(const Version& o) const {
  if (int c = cmp(epoch_, o.epoch_)) return c;
  // Trailing zeros of the release do not count: 1.0 == 1.0.0.
  auto trimmed = [](const std::vector<std::uint64_t>& r) {
    size_t n = r.size();
    while (n > 0 && r[n - 1] == 0) --n;
    return n;
  };
  size_t na = trimmed(release_), nb = trimmed(o.release_);
  for (size_t i = 0; i < std::max(na, nb); ++i) {
    if (i >= na) return -1;
    if (i >= nb) return 1;
    if (int c = cmp(release_[i], o.release_[i])) return c;
  }
  // Pre-release rank: a bare dev release sorts before any pre-release of the
  // same release, a final (or post) release after them.
  auto preRank = [](const Version& v) { return v.pre_ ? 1 : (!v.post_ && v.dev_ ? 0 : 2); };
  // For release 1.0, 1.0.dev1 ranks 0, 1.0a1.dev1 ranks 1, and both 1.0 and 1.0.post1.dev1 rank 2;
  // the later fields settle ties within a rank.
  if (int c = cmp(preRank(*this), preRank(o))) return c;
  if (pre_ && o.pre_) {
    if (int c = cmp(pre_->first, o.pre_->first)) return c;
    if (int c = cmp(pre_->second, o.pre_->second)) return c;
  }
  // No post release sorts first; no dev release sorts last.
  if (post_.has_value() != o.post_.has_value()) return post_ ? 1 : -1;
  if (post_) {
    if (int c = cmp(*post_, *o.post_)) return c;
  }
  // Runs after the post comparison, so a dev release sorts just before the release it leads to:
  // 1.0a12.dev456 before 1.0a12, and 1.0.post456.dev34 before 1.0.post456.
  if (dev_.has_value() != o.dev_.has_value()) return dev_ ? -1 : 1;
  if (dev_) {
    if (int c = cmp(*dev_, *o.dev_)) return c;
  }
  // No local segment sorts first; then part by part, shorter first.
  for (size_t i = 0; i < std::max(local_.size(), o.local_.size()); ++i) {
    if (i >= local_.size()) return -1;
    if (i >= o.local_.size()) return 1;
    if (int c = compareLocalPart(local_[i], o.local_[i])) return c;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Specifiers

namespace {

const char* const kPre = R"((?:[-_\.]?(?:alpha|beta|preview|pre|a|b|c|rc)[-_\.]?[0-9]*)?)";
const char* const kPost = R"((?:(?:-[0-9]+)|(?:[-_\.]?(?:post|rev|r)[-_\.]?[0-9]*))?)";
const char* const kDev = R"((?:[-_\.]?dev[-_\.]?[0-9]*)?)";

struct SpecGrammar {
  regexp::Regexp equality;    // == and !=: wildcards and local versions allowed
  regexp::Regexp compatible;  // ~=: two release parts at least
  regexp::Regexp ordered;     // < > <= >=
};

// The patterns are anchored and allow no blanks, so callers trim first. A wildcard and a suffix
// are alternatives in the equality pattern, which therefore rejects "1.0rc1.*".
const SpecGrammar& specGrammar() {
  static const SpecGrammar g = [] {
    std::string head = R"((?i)^v?(?:[0-9]+!)?[0-9]+)";
    std::string pre = kPre, post = kPost, dev = kDev;
    return SpecGrammar{
        regexp::Regexp::MustCompile(head + R"((?:\.[0-9]+)*(?:\.\*|)" + pre + post + dev +
                                    R"((?:\+[a-z0-9]+(?:[-_\.][a-z0-9]+)*)?)$)"),
        regexp::Regexp::MustCompile(head + R"((?:\.[0-9]+)+)" + pre + post + dev + "$"),
        regexp::Regexp::MustCompile(head + R"((?:\.[0-9]+)*)" + pre + post + dev + "$"),
    };
  }();
  return g;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// True when `v` has the same epoch and its release, padded with zeros, starts
// with `prefix`.
bool prefixMatch(const Version& v, std::uint64_t epoch, const std::vector<std::uint64_t>& prefix) {
  if (v.Epoch() != epoch) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    std::uint64_t part = i < v.Release().size() ? v.Release()[i] : 0;
    if (part != prefix[i]) return false;
  }
  return true;
}

// Drops the local segment by printing and parsing again, so that 1.0+local can be compared as 1.0.
Version publicOf(const Version& v) {
  auto p = Version::Parse(v.Public());
  return p ? *p : v;
}

Version baseOf(const Version& v) {
  auto b = Version::Parse(v.BaseVersion());
  return b ? *b : v;
}

}  // namespace

Result<Specifier> Specifier::Parse(std::string_view text) {
  std::string_view s = trim(text);
  // Longer operators come before their own prefixes, as the first match wins: with "==" ahead of
  // "===", the text "===1.0" would leave "=1.0" as its version.
  static const char* const ops[] = {"===", "~=", "==", "!=", "<=", ">=", "<", ">"};
  Specifier spec;
  for (const char* op : ops) {
    if (s.substr(0, std::char_traits<char>::length(op)) == op) {
      spec.op_ = op;
      break;
    }
  }
  auto bad = [&] { return fail(format("invalid specifier: %q", text)); };
  if (spec.op_.empty()) return bad();
  std::string_view ver = trim(s.substr(spec.op_.size()));
  spec.version_ = std::string(ver);
  if (spec.op_ == "===") {
    // Arbitrary equality skips the version grammar, so the text need not be a valid version;
    // blanks, ";" and ")" are still refused.
    for (char c : ver)
      if (isSpace(c) || c == ';' || c == ')') return bad();
    return spec;
  }
  const auto& g = specGrammar();
  const regexp::Regexp& re = (spec.op_ == "==" || spec.op_ == "!=") ? g.equality : spec.op_ == "~=" ? g.compatible : g.ordered;
  if (!re.MatchString(ver)) return bad();
  // The grammar admits what the version parser reads, except numbers too big.
  std::string_view parsed = ver;
  // The version parser knows no wildcard, so "1.2.*" is tried as "1.2".
  if (parsed.size() >= 2 && parsed.substr(parsed.size() - 2) == ".*") parsed.remove_suffix(2);
  if (!Version::Parse(parsed)) return bad();
  return spec;
}

bool Specifier::Check(const Version& v) const {
  // A plain text comparison against the normal form of v, ignoring ASCII case, so 1.0.0 does not
  // satisfy "===1.0" although the two versions compare equal.
  if (op_ == "===") return strings::ToLowerASCII(v.String()) == strings::ToLowerASCII(version_);
  bool wildcard = version_.size() >= 2 && version_.substr(version_.size() - 2) == ".*";
  auto specVersion = Version::Parse(wildcard ? std::string_view(version_).substr(0, version_.size() - 2) : version_);
  if (!specVersion) return false;
  const Version& spec = *specVersion;
  if (op_ == "==" || op_ == "!=") {
    bool equal;
    if (wildcard) {
      equal = prefixMatch(v, spec.Epoch(), spec.Release());
    } else {
      // A specifier without a local segment ignores the one in v: "==1.0" accepts 1.0+local, while
      // "==1.0+local" needs that same segment.
      equal = spec.Local().empty() ? publicOf(v) == spec : v == spec;
    }
    return op_ == "==" ? equal : !equal;
  }
  if (op_ == "~=") {
    // Dropping the last release part gives the fixed prefix: ~=1.4.2 means at least 1.4.2 and
    // within 1.4, so 1.4.9 passes and 1.5.0 fails. The grammar guarantees two parts, so the prefix
    // is never empty here.
    std::vector<std::uint64_t> prefix(spec.Release().begin(), spec.Release().end() - 1);
    return publicOf(v) >= spec && prefixMatch(v, spec.Epoch(), prefix);
  }
  if (op_ == "<=") return publicOf(v) <= spec;
  if (op_ == ">=") return publicOf(v) >= spec;
  if (op_ == "<") {
    if (!(v < spec)) return false;
    // <3.1 must not let in 3.1.dev0 or 3.1rc1.
    if (!spec.IsPrerelease() && v.IsPrerelease() && baseOf(v) == baseOf(spec)) return false;
    return true;
  }
  if (op_ == ">") {
    if (!(v > spec)) return false;
    // >3.1 must not let in 3.1.post1 or 3.1+local.
    if (!spec.IsPostrelease() && v.IsPostrelease() && baseOf(v) == baseOf(spec)) return false;
    // Ordering alone puts 3.1+local above 3.1, so it is turned away by comparing base versions.
    if (!v.Local().empty() && baseOf(v) == baseOf(spec)) return false;
    return true;
  }
  return false;
}

Result<Specifiers> Specifiers::Parse(std::string_view text) {
  Specifiers out;
  std::string_view rest = text;
  while (true) {
    size_t bar = rest.find("||");
    std::string_view alt = rest.substr(0, bar);
    std::vector<Specifier> group;
    size_t start = 0;
    // Empty items between commas are skipped, so ">=1.0 ,, <2" parses, but an alternative with no
    // specifier at all is an error, as in ">=1.0 || ".
    while (start <= alt.size()) {
      size_t comma = alt.find(',', start);
      if (comma == std::string_view::npos) comma = alt.size();
      std::string_view item = trim(alt.substr(start, comma - start));
      if (!item.empty()) {
        auto spec = Specifier::Parse(item);
        if (!spec) return fail(spec.error());
        group.push_back(std::move(*spec));
      }
      start = comma + 1;
    }
    if (group.empty()) return fail(format("invalid specifier: %q", trim(alt)));
    out.alternatives_.push_back(std::move(group));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 2);
  }
  return out;
}

// An "or" over alternatives, each an "and" over its specifiers: "<1 || >=3" rejects 2 because it
// fails both. With no alternatives the answer is false.
bool Specifiers::Check(const Version& v) const {
  for (const auto& group : alternatives_) {
    bool ok = true;
    for (const auto& s : group) {
      if (!s.Check(v)) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace korvatine::pep440
