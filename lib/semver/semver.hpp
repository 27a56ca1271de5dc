#pragma once
// Semantic versions (semver.org 2.0.0) and version constraints.
//
// Versions parse leniently (a leading "v", missing minor or patch parts,
// leading zeros in the numeric parts) or strictly (exactly major.minor.patch
// with optional pre-release and build parts). Constraints are the grammar Go
// and Helm users know: alternatives joined by "||", comparators joined by
// commas or blanks, the operators = != > >= < <= ^ ~ ~> (and => =<), the
// wildcards x, X and *, and hyphen ranges "1.2 - 1.4.5".
//
// Pre-release rule: a version with a pre-release part satisfies an
// alternative only when at least one comparator of that alternative itself
// names a pre-release (">=1.2.3-0" opts in, ">=1.2.3" does not).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::semver {

inline const Error ErrInvalidSemVer("Invalid Semantic Version");
inline const Error ErrEmptyString("Version string empty");
inline const Error ErrInvalidCharacters("Invalid characters in version");
inline const Error ErrSegmentStartsZero("Version segment starts with 0");
inline const Error ErrInvalidMetadata("Invalid Metadata string");
inline const Error ErrInvalidPrerelease("Invalid Prerelease string");

class Version {
 public:
  /// 0.0.0.
  Version() = default;

  /// Lenient parse: "v1", "1.2", "1.02.3-rc.1+build" are accepted.
  static Result<Version> Parse(std::string_view text);
  /// Strict parse: exactly three numeric parts without leading zeros or "v".
  static Result<Version> ParseStrict(std::string_view text);

  std::uint64_t Major() const { return major_; }
  std::uint64_t Minor() const { return minor_; }
  std::uint64_t Patch() const { return patch_; }
  const std::string& Prerelease() const { return pre_; }
  const std::string& Metadata() const { return metadata_; }
  /// The text this version was parsed from.
  const std::string& Original() const { return original_; }

  /// Normal form: major.minor.patch, then "-pre" and "+build" when present.
  std::string String() const;

  /// The same version with another pre-release or build part (original text
  /// becomes the new normal form). No validation: pass valid parts or "".
  Version WithPrerelease(std::string pre) const;
  Version WithMetadata(std::string metadata) const;

  /// The next versions, without pre-release and build parts. The next patch
  /// of a pre-release is its release (1.2.3-rc.1 gives 1.2.3); the next
  /// major and minor versions always count up (1.2.3-rc.1 gives 2.0.0, 1.3.0).
  Version IncMajor() const;
  Version IncMinor() const;
  Version IncPatch() const;

  /// Precedence order: -1, 0 or 1. Build metadata does not count.
  int Compare(const Version& other) const;
  bool LessThan(const Version& o) const { return Compare(o) < 0; }
  bool GreaterThan(const Version& o) const { return Compare(o) > 0; }
  /// Equal precedence (build metadata ignored).
  bool Equal(const Version& o) const { return Compare(o) == 0; }

  std::weak_ordering operator<=>(const Version& o) const {
    int c = Compare(o);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  bool operator==(const Version& o) const { return Compare(o) == 0; }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::string pre_, metadata_, original_;
};

/// A parsed constraint such as ">=1.2, <2 || ~3.1".
class Constraints {
 public:
  /// Parses a constraint; "improper constraint: %s" names a bad alternative.
  static Result<Constraints> Parse(std::string_view text);

  /// True when `v` satisfies at least one alternative.
  bool Check(const Version& v) const;

  /// The text this constraint was parsed from.
  const std::string& String() const { return original_; }

  struct Comparator {
    std::string op;        // "", "=", "!=", ">", ">=", "=>", "<", "<=", "=<", "~", "~>", "^"
    Version version;       // wildcards filled with zeros
    std::string text;      // the version text as written
    bool dirty = false;    // some part was a wildcard or missing
    bool minorDirty = false;
    bool patchDirty = false;
  };
  /// The alternatives, each a list of comparators that must all hold.
  const std::vector<std::vector<Comparator>>& Alternatives() const { return alternatives_; }

 private:
  std::string original_;
  std::vector<std::vector<Comparator>> alternatives_;
};

/// True when `text` parses as a constraint.
bool IsValidConstraint(std::string_view text);

}  // namespace korvatine::semver
