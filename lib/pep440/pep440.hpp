#pragma once
// PEP 440 versions (Python package versions) and version specifiers.
//
// Versions parse with every spelling PEP 440 allows ("1.0-RC1", "v2.post",
// "1!2.0.dev3+local.7") and print in normal form. Specifier sets are
// comma-joined specifiers (~= == != <= >= < > ===, "==1.2.*" prefixes);
// several sets may be joined by "||", and a version then satisfies the whole
// when it satisfies one set.
//
// Check applies the operators only: pre-releases are not excluded here, so a
// caller can prefer final releases first and fall back to pre-releases.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::pep440 {

class Version {
 public:
  /// Parses any spelling PEP 440 allows; the error is "invalid version: %q".
  static Result<Version> Parse(std::string_view text);

  std::uint64_t Epoch() const { return epoch_; }
  const std::vector<std::uint64_t>& Release() const { return release_; }
  /// Pre-release label ("a", "b" or "rc") and number, when present.
  const std::optional<std::pair<std::string, std::uint64_t>>& Pre() const { return pre_; }
  const std::optional<std::uint64_t>& Post() const { return post_; }
  const std::optional<std::uint64_t>& Dev() const { return dev_; }
  /// Local segment in normal form ("ubuntu.1"), or "".
  std::string Local() const;
  /// The text this version was parsed from.
  const std::string& Original() const { return original_; }

  /// Normal form: "1!2.0rc1.post2.dev3+local.7".
  std::string String() const;
  /// Normal form without the local segment.
  std::string Public() const;
  /// Epoch and release only: "1!2.0".
  std::string BaseVersion() const;

  /// A pre-release or a development release.
  bool IsPrerelease() const { return pre_.has_value() || dev_.has_value(); }
  bool IsDevrelease() const { return dev_.has_value(); }
  bool IsPostrelease() const { return post_.has_value(); }

  /// PEP 440 ordering: -1, 0 or 1.
  int Compare(const Version& other) const;
  std::weak_ordering operator<=>(const Version& o) const {
    int c = Compare(o);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  bool operator==(const Version& o) const { return Compare(o) == 0; }

 private:
  std::uint64_t epoch_ = 0;
  std::vector<std::uint64_t> release_;
  std::optional<std::pair<std::string, std::uint64_t>> pre_;
  std::optional<std::uint64_t> post_;
  std::optional<std::uint64_t> dev_;
  // Local parts: numbers keep their digits normalised, words are lower-cased.
  std::vector<std::string> local_;
  std::string original_;
};

/// One specifier such as ">=1.4" or "==2.*".
class Specifier {
 public:
  /// Parses one specifier; the error is "invalid specifier: %q".
  static Result<Specifier> Parse(std::string_view text);
  const std::string& Operator() const { return op_; }
  /// The version text as written after the operator (blanks removed).
  const std::string& VersionText() const { return version_; }
  bool Check(const Version& v) const;
  std::string String() const { return op_ + version_; }

 private:
  std::string op_;
  std::string version_;
};

/// Specifier sets joined by "||".
class Specifiers {
 public:
  /// Parses "a, b || c"; every set must hold at least one specifier.
  static Result<Specifiers> Parse(std::string_view text);
  /// True when `v` satisfies every specifier of at least one set.
  bool Check(const Version& v) const;
  const std::vector<std::vector<Specifier>>& Alternatives() const { return alternatives_; }

 private:
  std::vector<std::vector<Specifier>> alternatives_;
};

}  // namespace korvatine::pep440
