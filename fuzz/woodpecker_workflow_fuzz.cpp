// The Woodpecker crawler's reading of a workflow and its file pattern rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/plugins/autodiscovery/woodpecker/woodpecker.hpp"

using namespace korvatine::plugins::autodiscovery::woodpecker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  // The first line is a pattern tried on the second, the whole input a workflow.
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    size_t nl2 = text.find('\n', nl + 1);
    std::string pattern(text.substr(0, nl));
    std::string path(text.substr(nl + 1, nl2 == std::string_view::npos ? std::string_view::npos : nl2 - nl - 1));
    (void)matchWorkflowPattern(pattern, path);
  }
  auto w = parseWorkflow(text);
  if (!w) return 0;
  for (const auto& image : getImagesFromWorkflow(*w))
    if (image.Image.empty() || image.Key.rfind("$.", 0) != 0) std::abort();
  return 0;
}
