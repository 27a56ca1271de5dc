#pragma once
// Go's regexp package on top of RE2 (which shares Go's syntax): compile
// errors worded as Go words them, and Go's rules for repeated matching,
// replacement templates ($1, ${name}) and splitting.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "lib/errors/errors.hpp"

namespace korvatine::sprig {

class GoRegexp {
 public:
  /// regexp.Compile; the error reads "error parsing regexp: CODE: `ARG`".
  static Result<std::shared_ptr<const GoRegexp>> compile(std::string_view expr);

  /// Byte offsets of the whole match and of each group; -1 for a group that did not take part.
  using Match = std::vector<std::pair<long, long>>;

  bool matchString(std::string_view s) const;
  /// The leftmost match starting the search at byte `pos` (the text before it still counts as context).
  bool matchAt(std::string_view s, size_t pos, Match& m) const;
  /// Up to n matches (n < 0: all), Go's rule for empty matches included.
  std::vector<Match> findAll(std::string_view s, long n) const;
  std::string findString(std::string_view s) const;
  std::vector<std::string> findAllString(std::string_view s, long n) const;
  /// The submatches of the leftmost match, or nothing.
  std::vector<std::string> findStringSubmatch(std::string_view s, bool& found) const;
  std::string replaceAll(std::string_view src, std::string_view repl, bool literal) const;
  std::vector<std::string> split(std::string_view s, long n) const;
  const std::string& expr() const { return expr_; }

 private:
  GoRegexp(std::string expr, std::unique_ptr<RE2> re) : expr_(std::move(expr)), re_(std::move(re)) {}
  void expand(std::string& dst, std::string_view tmpl, std::string_view src, const Match& m) const;

  std::string expr_;
  std::unique_ptr<RE2> re_;
};

/// regexp.QuoteMeta.
std::string quoteMeta(std::string_view s);
/// The text regexp.MustCompile panics with: "regexp: Compile(`x`): error parsing regexp: ...".
std::string mustCompileMessage(std::string_view expr, const Error& err);

}  // namespace korvatine::sprig
