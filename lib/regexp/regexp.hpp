#pragma once
// Regular expressions with Go's regexp behaviour on top of RE2: RE2 syntax,
// leftmost-first matching, Go's rules for successive and empty matches in
// the Find*All and ReplaceAll operations, and Go's template expansion in
// replacements ($1, ${1}, $name, ${name}, $$).
//
// A Regexp is immutable and can be shared between threads.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace re2 {
class RE2;
}

namespace korvatine::regexp {

class Regexp {
 public:
  /// Compiles `expr`. Errors read as Go's: "error parsing regexp: missing
  /// closing ): `(a`".
  static Result<Regexp> Compile(std::string_view expr);
  /// Compiles an expression known to be valid (a constant of the program);
  /// throws std::invalid_argument otherwise.
  static Regexp MustCompile(std::string_view expr);

  /// The source text of the expression.
  const std::string& String() const;
  /// Number of capture groups.
  int NumSubexp() const;
  /// Group names by index; index 0 and unnamed groups are "".
  const std::vector<std::string>& SubexpNames() const;
  /// Index of the first group called `name`, or -1.
  int SubexpIndex(std::string_view name) const;

  /// True when the expression matches somewhere in `s`.
  bool MatchString(std::string_view s) const;
  /// The leftmost match, or "" when none (use FindStringIndex to tell apart).
  std::string FindString(std::string_view s) const;
  /// {start, end} of the leftmost match, or empty when none.
  std::vector<int> FindStringIndex(std::string_view s) const;
  /// The leftmost match and its groups (unmatched groups ""), or empty when none.
  std::vector<std::string> FindStringSubmatch(std::string_view s) const;
  /// Byte offsets {start0, end0, start1, end1, ...}; -1 for unmatched groups;
  /// empty when there is no match.
  std::vector<int> FindStringSubmatchIndex(std::string_view s) const;

  /// Successive non-overlapping matches; at most `n` when n >= 0.
  std::vector<std::string> FindAllString(std::string_view s, int n) const;
  std::vector<std::vector<int>> FindAllStringIndex(std::string_view s, int n) const;
  std::vector<std::vector<std::string>> FindAllStringSubmatch(std::string_view s, int n) const;
  std::vector<std::vector<int>> FindAllStringSubmatchIndex(std::string_view s, int n) const;

  /// Every match replaced by `repl` with its $ references expanded.
  std::string ReplaceAllString(std::string_view src, std::string_view repl) const;
  /// Every match replaced by `repl` taken literally.
  std::string ReplaceAllLiteralString(std::string_view src, std::string_view repl) const;
  /// Every match replaced by what `repl` returns for the matched text.
  std::string ReplaceAllStringFunc(std::string_view src, const std::function<std::string(std::string_view)>& repl) const;

  /// Appends `tmpl` to `dst` with its $ references replaced by the groups of
  /// `match` (offsets into `src`, as FindStringSubmatchIndex gives them).
  /// `$$` is a dollar; an unknown group or name gives ""; a malformed
  /// reference leaves the "$" as text.
  std::string ExpandString(std::string dst, std::string_view tmpl, std::string_view src,
                           const std::vector<int>& match) const;

 private:
  struct Impl;
  explicit Regexp(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::vector<int> execute(std::string_view s, size_t pos, int ncap) const;
  std::string replaceAll(std::string_view src, int ncap,
                         const std::function<void(std::string&, const std::vector<int>&)>& repl) const;
  void allMatches(std::string_view s, int n, int ncap, const std::function<void(const std::vector<int>&)>& deliver) const;

  std::shared_ptr<const Impl> impl_;
};

/// Escapes every regular-expression metacharacter of `s` (Go's QuoteMeta).
std::string QuoteMeta(std::string_view s);

}  // namespace korvatine::regexp
