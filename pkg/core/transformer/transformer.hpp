#pragma once
// Steps that reshape a text value on its way out of a source or into a
// condition or target: prefixes and suffixes, replacements, regular
// expressions, semantic-version increments, quoting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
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

  static const record::Fields<Replacer>& fields() {
    using record::field;
    static const record::Fields<Replacer> f{
        field("From", &Replacer::From).doc("text to replace").required(),
        field("To", &Replacer::To).doc("replacement text").required(),
    };
    return f;
  }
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

  static const record::Fields<FindSubMatch>& fields() {
    using record::field;
    static const record::Fields<FindSubMatch> f{
        field("Pattern", &FindSubMatch::Pattern).doc("regular expression with capture groups").required(),
        field("DeprecatedCaptureIndex", &FindSubMatch::DeprecatedCaptureIndex).yaml("captureIndex").hidden().omitEmpty(),
        field("CaptureIndex", &FindSubMatch::CaptureIndex)
            .doc("the capture group to keep; 0 is the whole match")
            .omitEmpty(),
        field("CapturePattern", &FindSubMatch::CapturePattern)
            .doc("template of the result in which \\0, \\1, ... stand for the capture groups")
            .omitEmpty(),
    };
    return f;
  }
};

/// The integer n of a "[n]" multiple-match selector (a sign allowed); none
/// for any other text, or for an n beyond a 64-bit integer.
std::optional<long long> ParseMatchIndex(std::string_view selector);

/// Selection from a JSON document by a query of the structured-data engine.
struct JsonMatch {
  std::string Key;
  std::string NoMatchResult;
  std::string JoinMultipleMatches;
  std::string MultipleMatchSelector;

  bool empty() const {
    return Key.empty() && NoMatchResult.empty() && JoinMultipleMatches.empty() && MultipleMatchSelector.empty();
  }
  /// Reads `input` as JSON and selects from it with Key, a "sift" selector.
  Result<std::string> Apply(const std::string& input) const;

  static const record::Fields<JsonMatch>& fields() {
    using record::field;
    static const record::Fields<JsonMatch> f{
        field("Key", &JsonMatch::Key).doc("query selecting the value in the JSON document").required(),
        field("NoMatchResult", &JsonMatch::NoMatchResult)
            .doc("result when nothing matches: \"<input>\" for the input, \"<blank>\" for the empty text, or a text")
            .omitEmpty(),
        field("JoinMultipleMatches", &JsonMatch::JoinMultipleMatches)
            .doc("separator that joins several matches")
            .omitEmpty(),
        field("MultipleMatchSelector", &JsonMatch::MultipleMatchSelector)
            .doc("match kept among several: \"first\", \"last\" or an index such as \"[-1]\"")
            .omitEmpty(),
    };
    return f;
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

  static const record::Fields<Transformer>& fields() {
    using record::field;
    using T = Transformer;
    static const record::Fields<T> f{
        field("AddPrefix", &T::AddPrefix).doc("text put in front of the value").omitEmpty(),
        field("DeprecatedAddPrefix", &T::DeprecatedAddPrefix).yaml("addPrefix").hidden().omitEmpty(),
        field("AddSuffix", &T::AddSuffix).doc("text appended to the value").omitEmpty(),
        field("DeprecatedAddSuffix", &T::DeprecatedAddSuffix).yaml("addSuffix").hidden().omitEmpty(),
        field("TrimPrefix", &T::TrimPrefix).doc("text removed once from the front of the value").omitEmpty(),
        field("DeprecatedTrimPrefix", &T::DeprecatedTrimPrefix).yaml("trimPrefix").hidden().omitEmpty(),
        field("TrimSuffix", &T::TrimSuffix).doc("text removed once from the end of the value").omitEmpty(),
        field("DeprecatedTrimSuffix", &T::DeprecatedTrimSuffix).yaml("trimSuffix").hidden().omitEmpty(),
        field("Replacers", &T::Replacers).doc("replacements applied in one pass").omitEmpty(),
        field("Replacer", &T::Replacer).doc("one replacement").omitEmpty(),
        field("Find", &T::Find).doc("regular expression; the value becomes its leftmost match").omitEmpty(),
        field("FindSubMatch", &T::FindSubMatch).doc("regular expression with capture groups").omitEmpty(),
        field("DeprecatedFindSubMatch", &T::DeprecatedFindSubMatch).yaml("findSubMatch").hidden().omitEmpty(),
        field("JsonMatch", &T::JsonMatch).doc("reads the value as JSON and selects from it").omitEmpty(),
        field("SemVerInc", &T::SemVerInc)
            .doc("raises a semantic version: a comma-separated list of major, minor, patch")
            .omitEmpty(),
        field("DeprecatedSemVerInc", &T::DeprecatedSemVerInc).yaml("semverInc").hidden().omitEmpty(),
        field("Quote", &T::Quote).doc("wraps the value in double quotes with escapes").omitEmpty(),
        field("Unquote", &T::Unquote).doc("strips double quotes from both ends").omitEmpty(),
    };
    return f;
  }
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
