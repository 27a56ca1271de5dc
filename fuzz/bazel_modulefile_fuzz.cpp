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
    // Only the version's characters change, and the result parses again.
    const BazelDep* first = mf->FindDepByName(dep.Name);
    if (updated->size() + first->Version.size() != text.size() + 5) std::abort();
    auto again = ParseModuleFile(*updated);
    if (!again || again->Deps.size() != mf->Deps.size()) std::abort();
  }
  return 0;
}
