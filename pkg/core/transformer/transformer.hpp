#pragma once
// Steps that reshape a text value on its way out of a source or into a
// condition or target: prefixes and suffixes, replacements, regular
// expressions, semantic-version increments, quoting.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::core::transformer {

/// A step was given nothing to work on.
inline const Error ErrEmptyInput("validation error: transformer input is empty");

/// One replacement.
struct Replacer {
  std::string From;
  std::string To;
  /// From and To, as the argument list of a replacement pass.
  std::vector<std::string> Unmarshal() const;
};

/// Several replacements applied in one pass.
struct Replacers : std::vector<Replacer> {
  using std::vector<Replacer>::vector;
  /// From and To of every pair, in order.
  std::vector<std::string> Unmarshal() const;
};

/// A regular expression with capture groups.
struct FindSubMatch {
  std::string Pattern;
  /// Former key `captureIndex`; moved to CaptureIndex by Validate.
  std::int64_t DeprecatedCaptureIndex = 0;
  /// The group to keep; 0 is the whole match.
  std::int64_t CaptureIndex = 0;
  /// A template in which "\0", "\1", ... stand for the groups.
  std::string CapturePattern;

  bool empty() const {
    return Pattern.empty() && DeprecatedCaptureIndex == 0 && CaptureIndex == 0 && CapturePattern.empty();
  }
  /// Migrates the former capture index.
  Status Validate();
  /// The match of Pattern in `input`, shaped by CapturePattern or CaptureIndex.
  Result<std::string> Apply(const std::string& input) const;
};

/// Selection from a JSON document by a query of the structured-data engine.
struct JsonMatch {
  std::string Key;
  std::string NoMatchResult;
  std::string JoinMultipleMatches;
  std::string MultipleMatchSelector;

  bool empty() const {
    return Key.empty() && NoMatchResult.empty() && JoinMultipleMatches.empty() && MultipleMatchSelector.empty();
  }
};

/// One step; every key is optional and the keys set are applied in a fixed order.
struct Transformer {
  std::string AddPrefix;
  std::string DeprecatedAddPrefix;
  std::string AddSuffix;
  std::string DeprecatedAddSuffix;
  std::string TrimPrefix;
  std::string DeprecatedTrimPrefix;
  std::string TrimSuffix;
  std::string DeprecatedTrimSuffix;
  transformer::Replacers Replacers;
  transformer::Replacer Replacer;
  std::string Find;
  transformer::FindSubMatch FindSubMatch;
  /// Former key `findSubMatch`: a pattern text or a map.
  Value DeprecatedFindSubMatch;
  transformer::JsonMatch JsonMatch;
  std::string SemVerInc;
  std::string DeprecatedSemVerInc;
  bool Quote = false;
  bool Unquote = false;

  /// Migrates the former keys in place.
  Status Validate();
  /// Validates a copy of this step and applies it to `input`.
  Result<std::string> Apply(const std::string& input) const;
};

/// The steps of one resource, applied in list order.
struct Transformers : std::vector<Transformer> {
  using std::vector<Transformer>::vector;
  /// Validates every step and keeps the migrated steps.
  Status Validate();
  /// Validates, then applies every step to the result of the previous one.
  Result<std::string> Apply(const std::string& input) const;
};

/// One pass of replacements over `s`: at each position the first pair whose
/// `from` matches is replaced, and replaced text is not scanned again.
std::string replaceAll(const std::string& s, const std::vector<std::string>& oldNew);

/// `version` raised by `rule`, a comma-separated list of major, minor, patch.
Result<std::string> semverIncrement(const std::string& version, const std::string& rule);

}  // namespace korvatine::core::transformer
