// uv workspace member globs against member paths, segment by segment: never
// fails badly, stays fast with many "**", and a glob without special
// characters matches exactly its own path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "lib/glob/glob.hpp"
#include "pkg/plugins/autodiscovery/pyproject/files.hpp"

using namespace korvatine;
using plugins::autodiscovery::pyproject::matchGlobSegments;

namespace {
std::vector<std::string> segments(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find('/', start)) != std::string::npos; start = at + 1) out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 2048) return 0;
  auto [text, first, second] = fuzz::splitFirstLine(bytes, size);
  const auto pattern = segments(first), path = segments(second);
  const bool matched = matchGlobSegments(pattern, path);
  bool plain = true;
  for (const auto& p : pattern) plain = plain && p != "**" && !glob::HasMeta(p);
  if (plain && matched != (pattern == path)) std::abort();
  // "**" first matches whatever the rest matches at some depth.
  std::vector<std::string> anyDepth{"**"};
  anyDepth.insert(anyDepth.end(), pattern.begin(), pattern.end());
  if (matched && !matchGlobSegments(anyDepth, path)) std::abort();
  return 0;
}
