// systemd unit files: reading, and value edits that keep every other byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/unitfile/unitfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto options = korvatine::unitfile::Read(text);
  if (!options) return 0;
  std::vector<korvatine::unitfile::Edit> edits;
  for (size_t i = 0; i < options->size(); i += 2) edits.push_back({i, "v"});
  auto edited = korvatine::unitfile::Apply(text, *options, edits);
  if (!edited) std::abort();
  // The edited file reads back with the same options, the edited ones set.
  auto again = korvatine::unitfile::Read(*edited);
  if (!again || again->size() != options->size()) std::abort();
  for (size_t i = 0; i < again->size(); i += 2)
    if ((*again)[i].value != "v") std::abort();
  return 0;
}
