// MODULE.bazel texts: the bazel_dep reader and the version rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/resources/bazelmod/modulefile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine::plugins::resources::bazelmod;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto mf = ParseModuleFile(text);
  if (!mf) return 0;
  for (const auto& dep : mf->Deps) {
    if (dep.Name.empty() || dep.LineNum < 1 || static_cast<size_t>(dep.LineNum) > mf->Lines.size()) std::abort();
    auto updated = mf->UpdateDepVersion(dep.Name, "9.9.9");
    if (!updated) continue;
    // Only the version's characters change: the bytes before and after stay.
    const BazelDep* first = mf->FindDepByName(dep.Name);
    size_t at = 0;
    for (int i = 0; i + 1 < first->LineNum; ++i) at += mf->Lines[static_cast<size_t>(i)].size() + 1;
    at += static_cast<size_t>(first->VersionOffset);
    const size_t oldLen = first->Version.size();
    if (updated->size() + oldLen != text.size() + 5) std::abort();
    if (updated->compare(0, at, text, 0, at) != 0) std::abort();
    if (updated->compare(at, 5, "9.9.9") != 0) std::abort();
    if (updated->compare(at + 5, std::string::npos, text, at + oldLen, std::string::npos) != 0) std::abort();
    // A version value may hold parentheses, so the new text need not parse the same way; it must not crash.
    (void)ParseModuleFile(*updated);
  }
  return 0;
}
