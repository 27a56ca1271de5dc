#pragma once
// The hidden entry point of the program that runs one WebAssembly plug-in
// in a child process (see lib/wasm).

namespace korvatine::cmd {

/// True when the arguments ask for the plug-in runner.
bool IsWasmRunner(int argc, char** argv);
/// Runs the plug-in request on standard input; the process's exit status.
int RunWasmRunner();

}  // namespace korvatine::cmd
