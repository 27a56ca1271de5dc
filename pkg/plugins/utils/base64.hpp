#pragma once
// A file's content in base64, for commits made through forge APIs that take
// file contents that way.

#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::utils {

/// The bytes of the file at `path` in standard base64 ("+" and "/", "="
/// fill, no line breaks). Open and read errors are returned unchanged.
Result<std::string> Base64EncodeFile(const std::string& path);

}  // namespace korvatine::plugins::utils
