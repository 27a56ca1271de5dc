// lib/yaml: a parse that leaves whole comment lines out of what the scanner
// reads must give the trees, positions and errors of the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/yaml/internal.hpp"
#include "lib/yaml/treedump.hpp"
#include "lib/yaml/yaml.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<yaml::PathStep> path = {yaml::PathStep{false, "a", 0}};
  using Path = const std::vector<yaml::PathStep>*;
  for (Path only : {static_cast<Path>(nullptr), static_cast<Path>(&path)}) {
    yaml::ParseOptions options;
    options.only = only;
    if (yaml::DumpTrees(yaml::ParseLeavingOutComments(text, options, yaml::CommentLines::Never)) !=
        yaml::DumpTrees(yaml::ParseLeavingOutComments(text, options, yaml::CommentLines::Always)))
      std::abort();
  }
  return 0;
}
