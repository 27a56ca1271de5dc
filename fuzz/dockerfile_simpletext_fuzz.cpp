// Dockerfile texts through the line-based parser: "keyword matcher stage"
// on the first line, the Dockerfile after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerfile/simpletextparser/simpletextparser.hpp"

namespace sp = korvatine::plugins::resources::dockerfile::simpletextparser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvatine::core::log::SetLevel(korvatine::core::log::LevelError + 1);
  auto in = korvatine::fuzz::splitFirstLine(data, size);
  auto words = korvatine::strings::Fields(in.first);
  std::string keyword = words.size() > 0 ? words[0] : "ARG";
  std::string matcher = words.size() > 1 ? words[1] : "";
  std::string stage = words.size() > 2 ? words[2] : "";
  auto p = sp::SimpleTextDockerfileParser::New({{"keyword", keyword}, {"matcher", matcher}});
  if (!p) return 0;
  const std::string& content = in.second;
  bool found = p->FindInstruction(content, stage);
  p->GetInstruction(content, stage);
  p->GetInstructionTokens(content);
  p->GetImages(content);
  auto r = p->ReplaceInstructions(content, "1.2.3@sha256:ab", stage);
  if (found != r.has_value()) std::abort();
  if (r) {
    // Lines are rewritten in place: the same number of lines, and an
    // unchanged text when no line changed.
    if (sp::splitLines(r->Content).size() != sp::splitLines(content).size()) std::abort();
    if (r->Lines.empty() && r->Content != content) std::abort();
    for (const auto& [n, d] : r->Lines)
      if (n < 1 || d.Original == d.New) std::abort();
  }
  return 0;
}
