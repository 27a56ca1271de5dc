// Markdown changelogs: cutting sections, raw heading titles, rendering and
// converting back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/plugins/changelog/markdown/markdown.hpp"

// Parses up to 32768 bytes as a changelog, then looks each section up again by the title the
// parser gave it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 15) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sections = korvatine::plugins::changelog::markdown::ParseMarkdown(text);
  if (!sections) return 0;
  for (const auto& s : sections->list) {
    // Titles are cut from the input, so none may be longer than it.
    if (s.title.size() > text.size()) std::abort();
    (void)sections->GetSectionAsMarkdown(s.title);
  }
  return 0;
}
