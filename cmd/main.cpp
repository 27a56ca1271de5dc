// The korvatine program: hands its arguments to the command tree, with the
// run engine behind it; or runs one WebAssembly plug-in as the child of a
// korvatine process (a hidden first argument).
#include <cstdio>
#include <cstdlib>

#include "cmd/app.hpp"
#include "cmd/engine_core.hpp"
#include "cmd/wasm_runner.hpp"
#include "lib/fs/lock.hpp"
#include "pkg/kinds/kinds.hpp"

// The program's relative relocations are packed (RELR), which the C library
// loads only from a file that names its GLIBC_ABI_DT_RELR version; lld 14
// does not add that name itself, a reference to the version's symbol does.
extern "C" [[gnu::weak]] const char GLIBC_ABI_DT_RELR;
[[gnu::used]] static const char* const needsPackedRelocations = &GLIBC_ABI_DT_RELR;

int main(int argc, char** argv) {
  if (korvatine::cmd::IsWasmRunner(argc, argv)) return korvatine::cmd::RunWasmRunner();
  // Core looks kinds up in the tables it is given; the plug-in child needs none.
  korvatine::kinds::Install();
  korvatine::cmd::CoreEngine engine;
  int code = korvatine::cmd::Execute(argc, argv, &engine);
  // What exit would do beyond this is freeing memory, which the kernel takes
  // back at once: the streams are flushed and the clone locks given up here,
  // and the static tables and the engine are not taken apart piece by piece
  // (about 0.2 ms of a git refresh, a tenth of the program's own time).
  std::fflush(nullptr);
  korvatine::fs::ReleaseProcessLocks();
  std::_Exit(code);
}
