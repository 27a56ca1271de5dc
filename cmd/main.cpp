// The korvatine program: hands its arguments to the command tree, with the
// run engine behind it; or runs one WebAssembly plug-in as the child of a
// korvatine process (a hidden first argument).
#include "cmd/app.hpp"
#include "cmd/engine_core.hpp"
#include "cmd/wasm_runner.hpp"
#include "pkg/kinds/kinds.hpp"

int main(int argc, char** argv) {
  if (korvatine::cmd::IsWasmRunner(argc, argv)) return korvatine::cmd::RunWasmRunner();
  // Core looks kinds up in the tables it is given; the plug-in child needs none.
  korvatine::kinds::Install();
  korvatine::cmd::CoreEngine engine;
  return korvatine::cmd::Execute(argc, argv, &engine);
}
