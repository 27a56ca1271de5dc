// The pre-commit crawler's reading of a configuration: the hook repositories,
// their revs and the line comment after each rev.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/plugins/autodiscovery/precommit/precommit.hpp"

using namespace korvatine::plugins::autodiscovery::precommit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto data = parsePrecommitData(text);
  if (!data) return 0;
  for (const auto& r : data->Repos) {
    // A comment is one line, trimmed, without its "#".
    const std::string& c = r.RevComment;
    if (c.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!c.empty() && (c.front() == ' ' || c.back() == ' ')) std::abort();
    std::string v = extractVersionFromComment(c);
    if (!v.empty() && c.find(v) == std::string::npos) std::abort();
    (void)revKey(r.Repo);
  }
  return 0;
}
