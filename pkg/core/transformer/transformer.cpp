/*
 * Reshapes a text value through a list of steps. Transformers::Apply validates a copy of the list,
 * then feeds each step the result of the one before and stops at the first error. Within a step,
 * Transformer::Apply runs the keys that are set in a fixed order: add, trim, replace, find,
 * submatch, version increment, quote, unquote, JSON match. Validation moves former keys into the
 * current ones, so it must come before the keys are read. A regular expression that finds nothing
 * yields an empty text, while a bad pattern is an error.
 */
#include "pkg/core/transformer/transformer.hpp"

#include "lib/query/node.hpp"
#include "lib/query/selector.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::transformer {

namespace log = core::log;

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The expression is returned through a pointer because an RE2 object can be neither copied nor
// moved. Logging is off, so a bad pattern is reported only through the Result.
Result<std::unique_ptr<RE2>> compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return fail(format("error parsing regexp: %s", re->error()));
  return re;
}

// A former key moves to its lower-case form unless that one is set too.
void migrate(std::string& former, std::string& current, const char* formerKey, const char* currentKey) {
  if (former.empty()) return;
  log::Warningf("%q is deprecated in favor of %q", formerKey, currentKey);
  if (!current.empty()) {
    log::Warningf("Key %q and %q are mutually exclusive, ignoring %q ", formerKey, currentKey, formerKey);
  } else {
    current = former;
  }
  // Clearing the former key makes a second Validate silent, which matters because
  // Transformers::Apply validates the list and then each step validates itself again.
  former.clear();
}

// The former `findSubMatch` map, keys matched without regard to case; an
// exact key wins over one that only matches when case is ignored.
Result<FindSubMatch> decodeFindSubMatch(const Value& v) {
  FindSubMatch out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    out.Pattern = v.get<std::string>();
    return out;
  }
  if (!v.is_object()) return fail(format("findSubMatch: expected a pattern text or a map, got %s", v.type_name()));
  auto integer = [](const std::string& key, const Value& x) -> Result<std::int64_t> {
    if (x.is_number_integer()) return x.get<std::int64_t>();
    if (x.is_number_float()) {
      double d = x.get<double>();
      // The bound stays below 2^63, about 9.223e18, so the cast cannot overflow. 2.0 passes as 2;
      // 2.5, NaN and the infinities are refused.
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return fail(format("findSubMatch: %q expected an integer, got %s", key, x.type_name()));
  };
  const char* exact[] = {"pattern", "captureIndex", "captureindex", "capturepattern"};
  for (const auto& [key, val] : v.items()) {
    std::string field;
    for (const char* e : exact)
      if (key == e) field = e;
    if (field.empty()) {
      // "PATTERN" becomes "pattern". Another casing of the index, such as "CAPTUREINDEX", becomes
      // the current "captureindex", so just the exact "captureIndex" reaches the deprecated field.
      // Unknown keys are skipped.
      std::string l = strings::ToLowerASCII(key);
      if (l == "pattern" || l == "capturepattern") field = l;
      else if (l == "captureindex") field = "captureindex";
      else continue;
      // A key that differs only in case stands back for an exact one.
      if (v.contains(field)) continue;
    }
    if (field == "pattern" || field == "capturepattern") {
      if (!val.is_string() && !val.is_null())
        return fail(format("findSubMatch: %q expected a text, got %s", key, val.type_name()));
      (field == "pattern" ? out.Pattern : out.CapturePattern) = val.is_string() ? val.get<std::string>() : "";
    } else if (!val.is_null()) {
      auto n = integer(key, val);
      if (!n) return fail(n.error());
      (field == "captureIndex" ? out.DeprecatedCaptureIndex : out.CaptureIndex) = *n;
    }
  }
  return out;
}

Status increment(std::uint64_t& n, const std::string& version) {
  // Checked before the addition, because an unsigned number would wrap to 0 without notice.
  if (n == std::numeric_limits<std::uint64_t>::max())
    return fail(format("unable to increment semantic version %q: a number is already at its largest value", version));
  ++n;
  return {};
}

}  // namespace

std::vector<std::string> Replacer::Unmarshal() const { return {From, To}; }

std::vector<std::string> Replacers::Unmarshal() const {
  std::vector<std::string> out;
  out.reserve(size() * 2);
  for (const auto& r : *this) {
    out.push_back(r.From);
    out.push_back(r.To);
  }
  return out;
}

// Copies `s` in runs: `last` marks the end of what has been written or replaced, and each match
// appends the text from there up to `i` and then the replacement. With the pair "" and "x", "ab"
// gives "xaxbx": an empty match at 0, at 1 and at the end, which is why the loop includes
// s.size().
std::string replaceAll(const std::string& s, const std::vector<std::string>& oldNew) {
  std::string out;
  size_t last = 0;
  bool prevMatchEmpty = false;
  for (size_t i = 0; i <= s.size();) {
    // The first pair in list order that matches here; an empty `from`
    // matches everywhere, but not twice at the same place.
    const std::string* to = nullptr;
    size_t keylen = 0;
    for (size_t k = 0; k + 1 < oldNew.size(); k += 2) {
      const std::string& from = oldNew[k];
      if (from.empty() && prevMatchEmpty) continue;
      if (s.compare(i, from.size(), from) == 0 && i + from.size() <= s.size()) {
        to = &oldNew[k + 1];
        keylen = from.size();
        break;
      }
    }
    // An empty match does not move `i`. The flag makes the next round skip empty keys, so the loop
    // either takes a non-empty match at the same place or steps forward.
    prevMatchEmpty = to != nullptr && keylen == 0;
    if (to != nullptr) {
      out.append(s, last, i - last);
      out += *to;
      i += keylen;
      last = i;
      continue;
    }
    ++i;
  }
  if (last < s.size()) out.append(s, last, std::string::npos);
  return out;
}

Result<std::string> semverIncrement(const std::string& version, const std::string& rule) {
  if (rule.empty())
    return fail("no incremental semantic versioning rule, accept comma separated list of major,minor,patch");
  auto parsed = semver::Version::Parse(version);
  if (!parsed) return fail(format("wrong semantic version input: %q", version));
  std::uint64_t major = parsed->Major(), minor = parsed->Minor(), patch = parsed->Patch();
  std::string pre = parsed->Prerelease(), build = parsed->Metadata();
  std::vector<std::string> parts;
  size_t i = 0;
  // Running up to and including rule.size() keeps the empty part after a trailing comma, so
  // "minor," is refused below. Blanks are not trimmed either: "major, minor" fails on " minor".
  while (i <= rule.size()) {
    size_t j = rule.find(',', i);
    if (j == std::string::npos) j = rule.size();
    parts.push_back(rule.substr(i, j - i));
    i = j + 1;
  }
  for (const auto& p : parts) {
    if (p != "major" && p != "minor" && p != "patch")
      return fail(format(
          "unsupported incremental semantic versioning rule %q, only accept a comma separated list between major, "
          "minor, patch",
          rule));
  }
  // Parts apply in the order written: on 1.2.3, "minor,patch" goes to 1.3.0 and then 1.3.1, while
  // "patch,minor" goes to 1.2.4 and then 1.3.0.
  for (const auto& p : parts) {
    if (p == "major") {
      if (auto st = increment(major, version); !st) return fail(st.error());
      minor = patch = 0;
      pre.clear();
      build.clear();
    } else if (p == "minor") {
      if (auto st = increment(minor, version); !st) return fail(st.error());
      patch = 0;
      pre.clear();
      build.clear();
    } else if (!pre.empty()) {
      // A pre-release comes before its final version, so patch only drops the suffix: 1.2.3-rc.1
      // becomes 1.2.3, not 1.2.4.
      pre.clear();
      build.clear();
    } else {
      if (auto st = increment(patch, version); !st) return fail(st.error());
      build.clear();
    }
  }
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Status FindSubMatch::Validate() {
  // An index of 0 counts as not set. The former index is zeroed whether or not it was used, so a
  // second call stays silent.
  if (DeprecatedCaptureIndex != 0) {
    log::Warningf("captureIndex is deprecated in favor of captureindex");
    if (CaptureIndex != 0) {
      log::Warningf("Both captureIndex and captureindex are defined, ignoring the first one");
    } else {
      CaptureIndex = DeprecatedCaptureIndex;
    }
    DeprecatedCaptureIndex = 0;
  }
  if (CaptureIndex < 0) return fail(format("invalid capture index %d: it cannot be negative", CaptureIndex));
  return {};
}

Result<std::string> FindSubMatch::Apply(const std::string& input) const {
  if (Pattern.empty()) return fail("no regex provided");
  if (CaptureIndex < 0) return fail(format("invalid capture index %d: it cannot be negative", CaptureIndex));
  auto re = compile(Pattern);
  if (!re) return fail(re.error());
  const int groups = (*re)->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<size_t>(groups) + 1);
  if (!(*re)->Match(input, 0, input.size(), RE2::UNANCHORED, found.data(), groups + 1)) {
    log::Debugf("No result found after applying regex %q to %q", Pattern, input);
    return std::string();
  }
  std::vector<std::string> texts;
  // A group that took no part in the match has a null data pointer and becomes an empty text.
  for (const auto& g : found) texts.push_back(g.data() ? std::string(g.data(), g.size()) : std::string());
  // CapturePattern takes precedence over CaptureIndex. For "v1.2" matched by v(\d+)\.(\d+), the
  // template \2.\1 turns into \2.1 and then 2.1.
  if (!CapturePattern.empty()) {
    std::string result = CapturePattern;
    for (size_t i = 0; i < texts.size(); ++i) result = replaceAll(result, {"\\" + std::to_string(i), texts[i]});
    return result;
  }
  if (static_cast<std::uint64_t>(CaptureIndex) < texts.size()) return texts[static_cast<size_t>(CaptureIndex)];
  log::Debugf("No capture found at position %v after applying regex %q to %q, full result with CaptureIndex 0 would be %v",
              CaptureIndex, Pattern, input, texts);
  return std::string();
}

Status Transformer::Validate() {
  migrate(DeprecatedAddPrefix, AddPrefix, "addPrefix", "addprefix");
  migrate(DeprecatedAddSuffix, AddSuffix, "addSuffix", "addsuffix");
  migrate(DeprecatedTrimPrefix, TrimPrefix, "trimPrefix", "trimprefix");
  migrate(DeprecatedTrimSuffix, TrimSuffix, "trimSuffix", "trimsuffix");
  migrate(DeprecatedSemVerInc, SemVerInc, "semverInc", "semverinc");

  auto former = decodeFindSubMatch(DeprecatedFindSubMatch);
  if (!former) return fail(former.error());
  if (!former->empty()) {
    log::Warningf("%q is deprecated in favor of %q", "findSubMatch", "findsubmatch");
    if (FindSubMatch.empty()) {
      FindSubMatch.Pattern = former->Pattern;
      FindSubMatch.CaptureIndex = former->CaptureIndex;
      // Both indexes move across unresolved; the FindSubMatch.Validate call at the end picks
      // between them, so it must run after this block.
      FindSubMatch.DeprecatedCaptureIndex = former->DeprecatedCaptureIndex;
      DeprecatedFindSubMatch = Value();
    } else {
      log::Warningf("Key %q and %q are mutually exclusive, ignoring %q ", "findSubMatch", "findsubmatch",
                    "findSubMatch");
    }
  }
  return FindSubMatch.Validate();
}

Result<std::string> Transformer::Apply(const std::string& input) const {
  Transformer t = *this;
  if (auto st = t.Validate(); !st) return fail(st.error());
  // Checked before any key is applied, so a prefix is never added to nothing.
  if (input.empty()) return fail(ErrEmptyInput);
  std::string value = input;
  // Adding comes before trimming, so a trim can remove text just added: "1.2.3" with suffix "-x"
  // and trim suffix "3-x" gives "1.2.".
  if (!t.AddPrefix.empty()) value = t.AddPrefix + value;
  if (!t.AddSuffix.empty()) value += t.AddSuffix;
  if (!t.TrimPrefix.empty() && startsWith(value, t.TrimPrefix)) value.erase(0, t.TrimPrefix.size());
  if (!t.TrimSuffix.empty() && endsWith(value, t.TrimSuffix)) value.erase(value.size() - t.TrimSuffix.size());
  if (!t.Replacers.empty()) value = replaceAll(value, t.Replacers.Unmarshal());
  if (!t.Replacer.From.empty() || !t.Replacer.To.empty()) value = replaceAll(value, t.Replacer.Unmarshal());
  if (!t.Find.empty()) {
    auto re = compile(t.Find);
    if (!re) return fail(re.error());
    re2::StringPiece match;
    // `match` points into `value`, so the text is copied into a new string before `value` is
    // overwritten.
    value = (*re)->Match(value, 0, value.size(), RE2::UNANCHORED, &match, 1) ? std::string(match.data(), match.size())
                                                                           : std::string();
  }
  if (!t.FindSubMatch.empty()) {
    auto r = t.FindSubMatch.Apply(value);
    if (!r) return fail(r.error());
    value = std::move(*r);
  }
  if (!t.SemVerInc.empty()) {
    auto r = semverIncrement(value, t.SemVerInc);
    if (!r) return fail(r.error());
    value = std::move(*r);
  }
  if (t.Quote) value = quote(value);
  if (t.Unquote) {
    // Strips every quote at both ends and leaves escapes alone: ""x\"y"" becomes x\"y. Once `b` is
    // found, `e` is found too and does not lie before it.
    size_t b = value.find_first_not_of('"');
    if (b == std::string::npos) {
      value.clear();
    } else {
      size_t e = value.find_last_not_of('"');
      value = value.substr(b, e - b + 1);
    }
  }
  if (!t.JsonMatch.empty()) return t.JsonMatch.Apply(value);
  return value;
}

std::optional<long long> ParseMatchIndex(std::string_view selector) {
  if (selector.size() < 3 || selector.front() != '[' || selector.back() != ']') return std::nullopt;
  std::string_view body = selector.substr(1, selector.size() - 2);
  // from_chars takes a leading "-" but not a "+".
  bool plus = body.front() == '+';
  std::string_view digits = plus ? body.substr(1) : body;
  if (digits.empty()) return std::nullopt;
  // Just one sign is allowed: for "[+-1]" the plus is taken off and the minus stays in the
  // magnitude, which the digit check refuses.
  std::string_view magnitude = !plus && digits.front() == '-' ? digits.substr(1) : digits;
  if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long n = 0;
  // from_chars reports an integer out of range instead of throwing.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The digits were parsed with their minus sign, so the smallest 64-bit integer is accepted
  // though its magnitude alone would not fit.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

Result<std::string> JsonMatch::Apply(const std::string& input) const {
  auto doc = query::ParseJSON(input);
  if (!doc) return fail(doc.error());
  std::vector<std::string> matches;
  auto found = query::QueryV3((*doc)->root, Key);
  // A missing key or an index past the end counts as no match and falls through to NoMatchResult.
  // These two cases are told from other failures by the error text, so the wording here must stay
  // in step with the query engine.
  if (found) {
    for (const auto& n : *found) matches.push_back(query::Print(*n));
  } else if (found.error().message().find("map key not found") == std::string::npos &&
             found.error().message().find("index out of range") == std::string::npos) {
    return fail(found.error());
  }
  if (matches.empty()) {
    if (NoMatchResult == "<input>") return input;
    if (NoMatchResult == "<blank>") return std::string();
    if (!NoMatchResult.empty()) return NoMatchResult;
    return fail(format("could not find value for query %q", Key));
  }
  // A single match is returned at once, so neither the separator nor the selector is looked at;
  // even "[5]" is ignored.
  if (matches.size() == 1) return matches.front();
  if (!JoinMultipleMatches.empty()) {
    std::string out;
    for (size_t i = 0; i < matches.size(); ++i) out += (i ? JoinMultipleMatches : "") + matches[i];
    return out;
  }
  if (MultipleMatchSelector == "first") return matches.front();
  if (MultipleMatchSelector == "last") return matches.back();
  if (MultipleMatchSelector.empty()) return fail(format("multiple results found for query %q", Key));
  const std::string& sel = MultipleMatchSelector;
  auto parsed = ParseMatchIndex(sel);
  if (!parsed) return fail(format("invalid multiple match selector %q: expected \"first\", \"last\" or \"[n]\"", sel));
  long long index = *parsed;
  long long count = static_cast<long long>(matches.size());
  // Negative indexes count from the end. With 3 matches the valid range is -3 to 2: "[-1]" picks 3
  // - 1 = 2, and "[3]" and "[-4]" fail.
  if (index < -count || index >= count)
    return fail(format("selector out of range for query %q (%d vs %d)", Key, index, count));
  return matches[static_cast<size_t>(index < 0 ? count + index : index)];
}

Status Transformers::Validate() {
  std::vector<Error> errs;
  // Goes on after a failure so that every bad step is logged; the caller gets one general error.
  // Steps that passed stay migrated.
  for (auto& step : *this) {
    if (auto st = step.Validate(); !st) errs.push_back(st.error());
  }
  if (errs.empty()) return {};
  for (const auto& e : errs) log::Errorf("%s", e.message());
  return fail("transformers validation failed");
}

Result<std::string> Transformers::Apply(const std::string& input) const {
  Transformers steps = *this;
  if (auto st = steps.Validate(); !st) return fail(st.error());
  log::Debugf("[transformers]\n");
  std::string value = input;
  for (const auto& step : steps) {
    // An empty result from one step makes the next one fail with ErrEmptyInput; as the last result
    // it is returned.
    auto r = step.Apply(value);
    if (!r) return fail(r.error());
    log::Debugf("✔ Result correctly transformed from %q to %q", value, *r);
    value = std::move(*r);
  }
  if (value != input) log::Infof("✔ transformed %q into %q", input, value);
  return value;
}

}  // namespace korvatine::core::transformer
