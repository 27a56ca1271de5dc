/*
 * Turns the program into a plug-in runner when its sole argument is the runner marker, and sends
 * the runner's log level and messages to the program's own logger.
 */
#include "cmd/wasm_runner.hpp"

#include <cstring>

#include "lib/wasm/plugin.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {

bool IsWasmRunner(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], wasm::kRunnerArgument) == 0; }

int RunWasmRunner() {
  wasm::RunnerHooks hooks;
  hooks.setLogLevel = [](int level) { core::log::SetLevel(level); };
  // The text is an argument of "%s", so a percent sign in it is printed as it stands.
  hooks.log = [](wasm::engine::Level level, const std::string& text) {
    switch (level) {
      case wasm::engine::Level::Debug: core::log::Debugf("%s", text); break;
      case wasm::engine::Level::Info: core::log::Infof("%s", text); break;
      case wasm::engine::Level::Warning: core::log::Warningf("%s", text); break;
      case wasm::engine::Level::Error: core::log::Errorf("%s", text); break;
    }
  };
  return wasm::RunnerMain(hooks);
}

}  // namespace korvatine::cmd
