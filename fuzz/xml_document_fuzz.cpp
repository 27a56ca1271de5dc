// XML documents: the token-keeping reader, the writer and element text edits.
// What was read and written reads again and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/xml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = korvatine::xml::Read(text);
  if (!doc) return 0;
  std::string once = korvatine::xml::Write(*doc);
  auto again = korvatine::xml::Read(once);
  if (!again) std::abort();
  if (korvatine::xml::Write(*again) != once) std::abort();
  if (auto* root = doc->root()) {
    korvatine::xml::setElemText(*root, "v<&'\"");
    if (!korvatine::xml::Read(korvatine::xml::Write(*doc))) std::abort();
  }
  return 0;
}
