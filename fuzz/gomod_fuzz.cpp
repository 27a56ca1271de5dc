// go.mod texts: the strict reader, the edits and the formatter. What the
// formatter writes must read back to the same directives and keep its layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/gomod/modfile.hpp"
#include "lib/gomod/version.hpp"

namespace {

void sameDirectives(const korvatine::gomod::File& a, const korvatine::gomod::File& b) {
  if (a.Module != b.Module || a.Go != b.Go || a.HasGo != b.HasGo || a.Requires.size() != b.Requires.size() ||
      a.Replaces.size() != b.Replaces.size())
    std::abort();
  for (size_t i = 0; i < a.Requires.size(); ++i)
    if (a.Requires[i].Path != b.Requires[i].Path || a.Requires[i].Version != b.Requires[i].Version ||
        a.Requires[i].Indirect != b.Requires[i].Indirect)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gomod = korvatine::gomod;
  const std::string text(reinterpret_cast<const char*>(data), size);
  gomod::Compare(text, "v1.2.3");
  gomod::IsPseudoVersion(text);
  auto f = gomod::Parse("go.mod", text);
  if (!f) return 0;
  gomod::File g = *f;
  g.Cleanup();
  const std::string out = g.Format();
  auto again = gomod::Parse("go.mod", out);
  if (!again) std::abort();
  sameDirectives(g, *again);
  // Several suffix comments of a collapsed block stand on lines of their
  // own once written, so the layout may move once; then it stays.
  gomod::File h = *again;
  h.Cleanup();
  const std::string out2 = h.Format();
  auto third = gomod::Parse("go.mod", out2);
  if (!third) std::abort();
  sameDirectives(g, *third);
  third->Cleanup();
  if (third->Format() != out2) std::abort();
  // Edits never crash (a version the path does not allow may make the file unreadable).
  if (f->HasGo) (void)f->SetGo("1.99");
  if (!f->Requires.empty()) f->SetRequire(f->Requires.front().Path, "v0.0.1");
  if (!f->Replaces.empty())
    f->SetReplace(f->Replaces.front().OldPath, f->Replaces.front().OldVersion, "example.com/fork", "v1.0.0");
  f->Cleanup();
  (void)gomod::Parse("go.mod", f->Format());
  return 0;
}
