#pragma once
// Shell-style name patterns as Go's path/filepath.Match reads them on Unix:
// "*" any run of characters other than "/", "?" one character other than "/",
// "[a-z]" and "[^...]" classes of characters, "\\" quoting the next character;
// and the expansion of such patterns over the file system.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::glob {

/// The error of a malformed pattern.
inline const Error ErrBadPattern("syntax error in pattern");

/// True when the whole of `name` matches `pattern`. A malformed pattern fails
/// with ErrBadPattern, whether or not the name would have matched.
Result<bool> Match(std::string_view pattern, std::string_view name);

/// True when `s` holds a character that makes it a pattern ("*", "?", "[", "\\").
bool HasMeta(std::string_view s);

/// The paths that match `pattern`, as Go's filepath.Glob finds them: each
/// directory level expanded in turn, names in byte order; unreadable
/// directories give nothing. A malformed pattern fails with ErrBadPattern.
Result<std::vector<std::string>> Glob(std::string_view pattern);

}  // namespace korvatine::glob
