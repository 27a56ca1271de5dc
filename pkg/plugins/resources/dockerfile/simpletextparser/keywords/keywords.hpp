#pragma once
// The line logics of the Dockerfile keywords the line-based parser handles:
// each splits one line of its keyword into tokens, tells whether the line
// matches a matcher, reads the line's value and writes the line again with a
// new value.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/errors/errors.hpp"
#include "lib/regexp/regexp.hpp"

namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords {

/// One build-argument reference ("${NAME}") inside a token.
struct FromTokenArgs {
  std::string Prefix;  ///< the text before the reference
  std::string Suffix;  ///< the text after it
  std::string Name;    ///< the argument's name
};

/// The tokens of one FROM line.
struct FromToken {
  std::string Keyword;   ///< the first word, as written
  std::string Platform;  ///< the value of a leading --platform= flag
  std::string Image;     ///< the image name
  std::string Tag;       ///< "latest" when the image word has neither tag nor digest
  std::string Digest;    ///< without its leading "@"
  std::string Alias;     ///< the stage name after AS
  std::string AliasKw;   ///< the AS word, as written
  std::string Comment;   ///< the trailing comment, words joined by single blanks
  /// "platform", "image", "tag" or "digest" to the one reference inside that token.
  std::map<std::string, FromTokenArgs> Args;

  /// Image, then ":" and Tag, then "@" and Digest, each when not empty.
  std::string getImageRef() const;
};

/// The tokens of one ARG, ENV or LABEL line.
struct SimpleTokens {
  std::string Keyword;  ///< the first word, as written
  std::string Name;
  std::string Value;  ///< outer double quotes trimmed
  std::string Comment;

  /// "KEYWORD NAME=VALUE COMMENT"; with an empty value only "KEYWORD NAME".
  std::string String() const;
};

/// The tokens of a line of either kind.
using Tokens = std::variant<FromToken, SimpleTokens>;

/// The line logic of one keyword. Implementations hold no state.
class Logic {
 public:
  virtual ~Logic() = default;
  virtual Result<Tokens> GetTokens(std::string_view line) const = 0;
  /// The line's value when it matches `matcher`.
  virtual Result<std::string> GetValue(std::string_view line, const std::string& matcher) const = 0;
  virtual bool IsLineMatching(std::string_view line, const std::string& matcher) const = 0;
  /// The line with `value` in place of its value; unchanged when it does not match.
  virtual std::string ReplaceLine(const std::string& value, std::string_view line, const std::string& matcher) const = 0;
};

/// FROM lines; the matcher is compared with the image name and with the
/// whole image reference, exactly.
class From : public Logic {
 public:
  Result<Tokens> GetTokens(std::string_view line) const override;
  Result<std::string> GetValue(std::string_view line, const std::string& matcher) const override;
  bool IsLineMatching(std::string_view line, const std::string& matcher) const override;
  /// A value "tag@digest" sets both; anything else is the tag alone.
  std::string ReplaceLine(const std::string& value, std::string_view line, const std::string& matcher) const override;
  /// The stage name after AS ("" without one), or the tokenizer's error.
  Result<std::string> GetStageName(std::string_view line) const;

  Result<FromToken> getTokens(std::string_view line) const;
};

/// ARG, ENV and LABEL lines; the matcher is a prefix of the name.
class SimpleKeyword : public Logic {
 public:
  explicit SimpleKeyword(std::string keyword) : Keyword(std::move(keyword)) {}
  Result<Tokens> GetTokens(std::string_view line) const override;
  Result<std::string> GetValue(std::string_view line, const std::string& matcher) const override;
  bool IsLineMatching(std::string_view line, const std::string& matcher) const override;
  std::string ReplaceLine(const std::string& value, std::string_view line, const std::string& matcher) const override;

  Result<SimpleTokens> getTokens(std::string_view line) const;

  /// "arg", "env" or "label".
  std::string Keyword;
};

/// A build-argument reference, "${NAME}".
const regexp::Regexp& regexVariableName();

/// The one reference inside `token`; none without one; the error "too many
/// arguments" with more than one.
Result<std::optional<FromTokenArgs>> parseArg(std::string_view token);

/// Lower-case keyword to its logic; null for a keyword that is known but not
/// handled. Built once, read-only.
const std::map<std::string, const Logic*>& supportedKeywordsInitializers();

}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords
