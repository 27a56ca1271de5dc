#pragma once
// The file search behind the `searchpattern` setting of file resources.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::utils {

/// The regular files below `rootDir` (the working directory when empty) whose
/// path relative to it matches the shell pattern `pattern` ("*" and "?" do
/// not cross "/"), in lexical walk order, as relative paths. An http(s)
/// address is returned as it stands; "manifest://" patterns are refused; a
/// "file://" prefix is dropped. An absolute pattern is searched from its
/// leading directories without pattern characters and gives absolute paths.
Result<std::vector<std::string>> FindFilesMatchingPathPattern(const std::string& rootDir, std::string pattern);

}  // namespace korvatine::plugins::utils
