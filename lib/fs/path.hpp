#pragma once
// Slash-separated path names as Go's path/filepath handles them on Unix:
// purely lexical, no file system access.

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::fs {

/// The shortest equivalent path: doubled slashes, "." and resolvable ".."
/// elements removed; "." for the empty path.
std::string Clean(std::string_view path);
/// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }
/// All but the last element, cleaned ("." when there is none).
std::string Dir(std::string_view path);
/// The last element, trailing slashes dropped ("." for "", "/" for "/").
std::string Base(std::string_view path);
/// True when the path begins with "/".
inline bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }
/// `target` relative to `base`, lexically; fails when one is absolute and
/// the other not, or when `base` would need unknown "..".
Result<std::string> Rel(std::string_view base, std::string_view target);
/// The path made absolute against the working directory, cleaned.
Result<std::string> Abs(std::string_view path);

}  // namespace korvatine::fs
