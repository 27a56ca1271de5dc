/*
 * Picks one version from a list of texts according to a filter's kind and pattern. Init fills in
 * defaults and validates; Search, Matches and Rank then go through search, which tests the kind
 * and either scans the list itself or hands it to Semver, Pep440 or Time. The regex/semver and
 * regex/time kinds first pass the list through capture, which rewrites entries, extracts a text
 * from them and remembers where it came from. The filter is not changed by these calls, so Init's
 * returned copy is the one to use. SemverOrder stands apart and sorts raw lists for callers.
 */
#include "pkg/core/versionfilter/version.hpp"

#include <algorithm>
#include <optional>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::versionfilter {

namespace log = core::log;

// The struct travels inside the Error as its payload, so a caller can read Pattern back through
// as<ErrNoVersionFoundForPattern>() instead of parsing the message.
Error ErrNoVersionFoundForPattern::error() const {
  return Error::withPayload(format("no version found matching pattern %q", Pattern), *this);
}
Error ErrUnsupportedVersionKind::error() const {
  return Error::withPayload(format("unsupported version kind %q", Kind), *this);
}
Error ErrUnsupportedVersionKindPattern::error() const {
  return Error::withPayload(format("unsupported version kind %q with pattern %q", Kind, Pattern), *this);
}
Error ErrIncorrectSemVerConstraint::error() const {
  return Error::withPayload(format("wrong semantic versioning constraint %q", SemVerConstraint), *this);
}

std::pair<Filter, Status> Filter::Init() const {
  Filter f = *this;
  // The kind must be settled first, because the default pattern below depends on it.
  if (f.Kind.empty()) f.Kind = "latest";
  if (f.Pattern.empty()) {
    if (f.Kind == "latest") f.Pattern = "latest";
    else if (f.Kind == "semver" || f.Kind == "pep440") f.Pattern = "*";
    else if (f.Kind == "regex") f.Pattern = ".*";
    else if (f.Kind == "time" || f.Kind == "regex/time") f.Pattern = DefaultTimeLayout;
    else log::Warningf("No default pattern provided for kind %q", f.Kind);
  }
  // Validation runs on the completed copy. An empty kind passes here as "latest", while calling
  // Validate directly on such a filter fails.
  Status st = f.Validate();
  return {std::move(f), std::move(st)};
}

// Pattern and Regex are not compiled here; a malformed one surfaces as an error from search.
Status Filter::Validate() const {
  if (std::find(SupportedKind.begin(), SupportedKind.end(), Kind) == SupportedKind.end())
    return fail(ErrUnsupportedVersionKind{Kind}.error());
  if (!ReplaceAll.Pattern.empty()) {
    auto re = regexp::Regexp::Compile(ReplaceAll.Pattern);
    if (!re) return fail(errorf("invalid replaceAll pattern %q: %w", ReplaceAll.Pattern, re.error()));
  }
  return {};
}

bool Filter::IsZero() const { return *this == Filter{}; }

Result<Version> Filter::Search(const std::vector<std::string>& versions) const {
  log::Infof("Searching for version matching pattern %q", Pattern);
  return search(versions);
}

bool Filter::Matches(const std::vector<std::string>& versions) const { return search(versions).has_value(); }

// Ranks by searching repeatedly and removing each winner from a private copy of the list. With n
// of zero or less the loop never runs and the result is an empty list, not an error.
Result<std::vector<Version>> Filter::Rank(const std::vector<std::string>& versions, int n) const {
  log::Infof("Searching for versions matching pattern %q", Pattern);
  std::vector<std::string> rest = versions;
  std::vector<Version> found;
  for (int i = 0; i < n; ++i) {
    auto v = search(rest);
    if (!v) {
      // Only a failure on the first round is reported. Later ones, including the list running
      // empty, just end the ranking.
      if (found.empty()) return fail(v.error());
      break;
    }
    if (v->OriginalVersion.empty()) {
      if (found.empty()) return fail(ErrNoVersionFoundForPattern{Pattern}.error());
      break;
    }
    // Removes every copy of the winner, so duplicates rank once. This has to come before the move
    // below, which empties the string.
    std::erase(rest, v->OriginalVersion);
    found.push_back(std::move(*v));
  }
  return found;
}

Result<std::string> Filter::applyReplaceAll(const std::string& text) const {
  if (ReplaceAll.Pattern.empty()) return text;
  auto re = regexp::Regexp::Compile(ReplaceAll.Pattern);
  if (!re) return fail(errorf("compiling replaceAll pattern %q: %w", ReplaceAll.Pattern, re.error()));
  return re->ReplaceAllString(text, ReplaceAll.Replacement);
}

namespace {

// The first capture of `re` in each rewritten entry, and the entry each
// captured text came from (the later entry wins a shared capture).
struct Captures {
  std::vector<std::string> texts;
  std::map<std::string, std::string> entryOf;
};

Result<Captures> capture(const Filter& f, const std::vector<std::string>& versions) {
  auto re = regexp::Regexp::Compile(f.Regex);
  if (!re) return fail(re.error());
  Captures out;
  for (const auto& entry : versions) {
    auto rewritten = f.applyReplaceAll(entry);
    if (!rewritten) return fail(rewritten.error());
    auto m = re->FindStringSubmatch(*rewritten);
    // Skips entries that do not match and also expressions without a group, where only the whole
    // match is present.
    if (m.size() < 2) continue;
    out.texts.push_back(m[1]);
    out.entryOf[m[1]] = entry;
  }
  return out;
}

}  // namespace

Result<Version> Filter::search(const std::vector<std::string>& versions) const {
  // Checked before the kind, so an empty list gives the same error even for an unsupported kind.
  // The back() and max_element uses below rely on it.
  if (versions.empty()) return fail(ErrNoVersionFound);

  if (Kind == "lex") {
    // The greatest entry in byte order; the caller's list keeps its order.
    const std::string& last = *std::max_element(versions.begin(), versions.end());
    return Version{last, last};
  }
  if (Kind == "latest") {
    if (Pattern == "latest") return Version{versions.back(), versions.back()};
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
      if (*it == Pattern) return Version{*it, *it};
    return fail(ErrNoVersionFoundForPattern{Pattern}.error());
  }
  if (Kind == "regex") {
    auto re = regexp::Regexp::Compile(Pattern);
    if (!re) return fail(re.error());
    // Scans from the end, so the last listed match wins.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      auto rewritten = applyReplaceAll(*it);
      if (!rewritten) return fail(rewritten.error());
      if (re->MatchString(*rewritten)) return Version{*rewritten, *it};
    }
    return fail(ErrNoVersionFoundForPattern{Pattern}.error());
  }
  if (Kind == "semver") {
    Semver s{Pattern, Strict, {}, {}};
    if (auto st = s.Search(versions); !st) return fail(st.error());
    return s.FoundVersion;
  }
  if (Kind == "pep440") {
    Pep440 p{Pattern, {}, {}};
    if (auto st = p.Search(versions); !st) return fail(st.error());
    return p.FoundVersion;
  }
  if (Kind == "time") {
    std::map<std::string, std::string> candidates;
    for (const auto& v : versions) candidates[v] = v;
    Time t{Pattern, {}, {}};
    if (auto st = t.Search(candidates); !st) return fail(st.error());
    return t.FoundVersion;
  }
  if (Kind == "regex/semver") {
    auto caps = capture(*this, versions);
    if (!caps) return fail(caps.error());
    Semver s{Pattern, Strict, {}, {}};
    if (auto st = s.Search(caps->texts); !st) return fail(st.error());
    // Semver saw only captured texts, so its original is mapped back to the listed entry:
    // "app-1_2_7" rewritten to "app-1.2.7" is captured as "1.2.7" and returned as "app-1_2_7".
    return Version{s.FoundVersion.ParsedVersion, caps->entryOf[s.FoundVersion.OriginalVersion]};
  }
  if (Kind == "regex/time") {
    auto caps = capture(*this, versions);
    if (!caps) return fail(caps.error());
    Time t{Pattern, {}, {}};
    if (auto st = t.Search(caps->entryOf); !st) return fail(st.error());
    return t.FoundVersion;
  }
  return fail(ErrUnsupportedVersionKindPattern{Kind, Pattern}.error());
}

std::vector<std::string> SemverOrder(std::vector<std::string> versions) {
  struct key {
    std::string text;
    std::optional<semver::Version> parsed;
  };
  std::vector<key> keys;
  keys.reserve(versions.size());
  for (auto& v : versions) {
    key k{std::move(v), std::nullopt};
    // Parses k.text because v has already been moved from.
    if (auto p = semver::Version::Parse(k.text)) k.parsed = *p;
    keys.push_back(std::move(k));
  }
  std::stable_sort(keys.begin(), keys.end(), [](const key& a, const key& b) {
    // Unparsable texts go first, which leaves the highest version at the end, where kind "latest"
    // looks: "1.10.0", "latest", "1.9.0" becomes "latest", "1.9.0", "1.10.0".
    if (a.parsed.has_value() != b.parsed.has_value()) return !a.parsed.has_value();
    if (a.parsed) {
      int c = a.parsed->Compare(*b.parsed);
      if (c != 0) return c < 0;
    }
    return a.text < b.text;
  });
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (auto& k : keys) out.push_back(std::move(k.text));
  return out;
}

}  // namespace korvatine::core::versionfilter
