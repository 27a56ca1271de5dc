/*
 * Small helpers for manifests: spotting template text, matching labels against a filter, and
 * hashing a file.
 */
#include "pkg/core/pipeline/config/config.hpp"

#include "lib/hash/hash.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::config {

bool IsTemplatedString(std::string_view s) {
  // Only the last "{{" counts, so "{{ a }} and {{ open" is not templated.
  size_t open = s.rfind("{{");
  if (open == std::string_view::npos) return false;
  return s.find("}}", open + 2) != std::string_view::npos;
}

bool IsMatchingLabel(const std::map<std::string, std::string>& labels,
                     const std::map<std::string, std::string>& filter) {
  for (const auto& [key, want] : filter) {
    auto it = labels.find(key);
    if (it == labels.end()) return false;
    // An empty wanted value accepts any value, but the key must exist.
    if (!want.empty() && it->second != want) return false;
  }
  return true;
}

Result<std::string> FileChecksum(const std::string& path) {
  auto sum = hash::FileChecksum(path);
  if (!sum && sum.error().message().starts_with("open ")) log::Debugf("Can't open file %q", path);
  return sum;
}

}  // namespace korvatine::core::pipeline::config
