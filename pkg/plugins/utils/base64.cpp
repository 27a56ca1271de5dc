/*
 * Passes the path to the hash library's encoder and returns its result or error unchanged.
 */
#include "pkg/plugins/utils/base64.hpp"

#include "lib/hash/hash.hpp"

namespace korvatine::plugins::utils {

Result<std::string> Base64EncodeFile(const std::string& path) { return hash::Base64EncodeFile(path); }

}  // namespace korvatine::plugins::utils
