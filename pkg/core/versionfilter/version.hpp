#pragma once
// The version filter: turns a list of version texts found by a resource
// (tags, releases, image tags, package versions) into the one version the
// user wants, following the manifest's `versionfilter` map. The filter also
// ranks several best versions, tells whether any version matches, and
// derives bounded patterns above a current version for crawlers.

#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/pep440/pep440.hpp"
#include "lib/record/record.hpp"
#include "lib/semver/semver.hpp"
#include "lib/timefmt/time.hpp"

namespace korvatine::core::versionfilter {

/// The orderings a filter knows, in this order.
inline const std::vector<std::string> SupportedKind = {"regex",      "semver", "latest", "regex/semver",
                                                       "regex/time", "time",   "lex",    "pep440"};

/// The default date layout: four-digit year, two-digit month and day.
inline constexpr const char* DefaultTimeLayout = "2006-01-02";

inline const Error ErrNoVersionFound("no version found");
inline const Error ErrNoVersionsFound("versions list empty");
inline const Error ErrNoValidSemVerFound("no valid semantic version found");
inline const Error ErrNoValidDateFound("no valid date found");
inline const Error ErrNoValidPep440VersionFound("no valid PEP 440 version found");

/// Error types, recognised with `err.as<T>()`.
struct ErrNoVersionFoundForPattern {
  std::string Pattern;
  /// "no version found matching pattern %q".
  Error error() const;
};
struct ErrUnsupportedVersionKind {
  std::string Kind;
  /// "unsupported version kind %q".
  Error error() const;
};
struct ErrUnsupportedVersionKindPattern {
  std::string Kind;
  std::string Pattern;
  /// "unsupported version kind %q with pattern %q".
  Error error() const;
};
struct ErrIncorrectSemVerConstraint {
  std::string SemVerConstraint;
  /// "wrong semantic versioning constraint %q".
  Error error() const;
};

/// One version chosen from a list.
struct Version {
  /// The normalised form the kind produced.
  std::string ParsedVersion;
  /// The entry exactly as it stood in the list.
  std::string OriginalVersion;

  /// The entry as listed.
  const std::string& GetVersion() const { return OriginalVersion; }
  bool operator==(const Version&) const = default;
};

/// A rewrite applied to every listed text before matching.
struct ReplaceAll {
  /// Regular expression; empty means no rewrite.
  std::string Pattern;
  /// Replacement template: $1, ${1}, ${name} stand for capture groups.
  std::string Replacement;
  bool operator==(const ReplaceAll&) const = default;

  static const record::Fields<ReplaceAll>& fields() {
    using record::field;
    static const record::Fields<ReplaceAll> f{
        field("Pattern", &ReplaceAll::Pattern).doc("regular expression whose matches are replaced").omitEmpty(),
        field("Replacement", &ReplaceAll::Replacement)
            .doc("replacement text; $1, ${1} or ${name} stand for capture groups")
            .omitEmpty(),
    };
    return f;
  }
};

/// The `versionfilter` of a resource.
struct Filter {
  /// One of SupportedKind; "latest" after Init when empty.
  std::string Kind;
  /// A version text, a semantic-version constraint, a PEP 440 specifier set,
  /// a regular expression or a date layout, by kind.
  std::string Pattern;
  /// semver and regex/semver: accept only strictly formed semantic versions.
  bool Strict = false;
  /// regex/semver and regex/time: the first capture group extracts the
  /// version or date.
  std::string Regex;
  /// regex, regex/semver and regex/time: rewrite before matching.
  versionfilter::ReplaceAll ReplaceAll;

  bool operator==(const Filter&) const = default;

  static const record::Fields<Filter>& fields() {
    using record::field;
    static const record::Fields<Filter> f{
        field("Kind", &Filter::Kind)
            .doc("version ordering: latest, semver, pep440, regex, regex/semver, regex/time, time or lex")
            .omitEmpty(),
        field("Pattern", &Filter::Pattern)
            .doc("version, semantic-version constraint, PEP 440 specifiers, regular expression or date layout, "
                 "by kind")
            .omitEmpty(),
        field("Strict", &Filter::Strict).doc("semver and regex/semver: accept only strict semantic versions").omitEmpty(),
        field("Regex", &Filter::Regex)
            .doc("regex/semver and regex/time: regular expression whose first group extracts the version or date")
            .omitEmpty(),
        field("ReplaceAll", &Filter::ReplaceAll)
            .doc("regex, regex/semver and regex/time: rewrite applied to every version before matching")
            .omitEmpty(),
    };
    return f;
  }

  /// The filter with defaults filled in, and the validation error if any (the
  /// completed filter is returned either way).
  std::pair<Filter, Status> Init() const;
  /// The kind must be supported and a rewrite pattern must compile.
  Status Validate() const;
  /// True when no field is set (no versionfilter given).
  bool IsZero() const;

  /// Logs the pattern searched for, then searches.
  Result<Version> Search(const std::vector<std::string>& versions) const;
  /// True when a search would succeed (nothing logged at info level).
  bool Matches(const std::vector<std::string>& versions) const;
  /// Up to `n` best versions, best first.
  Result<std::vector<Version>> Rank(const std::vector<std::string>& versions, int n) const;

  /// Patterns above a current version (plain, without downgrade, allowing
  /// downgrade) for pipelines that crawlers generate.
  Result<std::string> GreaterThanPattern(const std::string& current) const;
  Result<std::string> GreaterThanPatternWithoutDowngrade(const std::string& current) const;
  Result<std::string> GreaterThanPatternAllowingDowngrade(const std::string& current) const;

  /// The kind dispatch behind Search, without the log line.
  Result<Version> search(const std::vector<std::string>& versions) const;
  /// The text with the rewrite applied.
  Result<std::string> applyReplaceAll(const std::string& text) const;
};

/// Highest semantic version satisfying a constraint.
struct Semver {
  std::string Constraint;
  bool Strict = false;
  /// The parsed versions, highest first (after Search).
  std::vector<semver::Version> versions;
  Version FoundVersion;

  Status Search(const std::vector<std::string>& list);
};

/// Highest PEP 440 version satisfying a specifier set, final releases first.
struct Pep440 {
  std::string Spec;
  /// The parsed versions, highest first (after Search).
  std::vector<pep440::Version> versions;
  Version FoundVersion;

  Status Search(const std::vector<std::string>& list);
};

/// Latest date among candidate texts read with a layout.
struct Time {
  std::string Layout;
  /// The parsed points in time, earliest first (after Search).
  std::vector<timefmt::Time> times;
  Version FoundVersion;

  /// `candidates` maps each date text to the entry it stands for.
  Status Search(const std::map<std::string, std::string>& candidates);
};

/// The texts in the order a filter expects from a registry that lists
/// versions in no useful order: texts that are no semantic version first (in
/// byte order), then semantic versions ascending (ties in byte order).
std::vector<std::string> SemverOrder(std::vector<std::string> versions);

/// Patterns bounded below by `current` for a semver constraint `pattern`;
/// input it cannot use comes back unchanged.
std::string BoundPattern(const std::string& pattern, const std::string& current);
/// The same, with a pre-release current version kept as the floor.
std::string BoundPatternAcceptingPrereleases(const std::string& pattern, const std::string& current);
/// ">=0.0.0-0" when `current` is a semantic version with a pre-release part,
/// else "*".
std::string UnboundedPattern(const std::string& current);

}  // namespace korvatine::core::versionfilter
