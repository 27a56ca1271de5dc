#pragma once
// Maven's version order (that of its ComparableVersion) over a flat list of
// tokens, and the test for pre-releases. Pure functions over constant tables.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::utils::mavenversion {

/// One element of a parsed version.
struct token {
  /// The separator before the token: '.' or '-' (the first token has '.').
  char prefix = '.';
  /// Lower case; all digits or no digit at all.
  std::string value;
  bool numeric = false;

  bool operator==(const token&) const = default;
};

/// The normalised tokens of a version ("0" gives an empty list). Fails with
/// "invalid Maven version %q" for a text that is empty after trimming blanks.
Result<std::vector<token>> parse(std::string_view version);

/// -1, 0 or 1 as `x` sorts before, with or after `y`.
int compareTokens(const token& x, const token& y);

/// -1, 0 or 1 as `a` sorts before, with or after `b` in Maven's order; a
/// blank version gives 0 and the error of its parse (`a` is parsed first).
Result<int> Compare(std::string_view a, std::string_view b);

/// True when the version holds a known qualifier ranked below a release
/// (alpha, beta, milestone, rc, cr, snapshot); false for a blank text.
bool IsPrerelease(std::string_view version);

}  // namespace korvatine::plugins::utils::mavenversion
