#pragma once
// The interpreter side of a plug-in run: loads a WebAssembly module into
// wabt's interpreter, gives it the host interface and a read-only subset of
// WASI preview 1, and calls its entry point once. C++17 on purpose: the wabt
// headers do not compile as C++20, so this header includes none of them and
// only standard types cross it.

#include <cstdint>
#include <string>
#include <vector>

namespace korvatine::wasm::engine {

/// Import namespaces of the host interface.
inline constexpr const char* kEnvModule = "korvatine:host/env";
inline constexpr const char* kUserModule = "korvatine:host/user";
inline constexpr const char* kWasiModule = "wasi_snapshot_preview1";

/// Log levels a module (or its fds 1 and 2) logs at.
enum class Level { Debug, Info, Warning, Error };

/// A directory the module sees: an open descriptor of the host directory
/// (owned by the caller) under its guest path.
struct Preopen {
  std::string guestPath;
  int dirFd = -1;
};

/// What a run may use at most.
struct Limits {
  /// Linear memory of the module.
  uint64_t memoryBytes = 256ull << 20;
  /// The output block, and all host blocks together.
  uint64_t outputBytes = 16ull << 20;
  /// What fds 1 and 2 take in; the rest is dropped.
  uint64_t fdOutputBytes = 1ull << 20;
};

/// What the host offers beyond the module's own memory.
class Host {
 public:
  virtual ~Host() = default;
  virtual void log(Level level, const std::string& text) = 0;
  /// True when `name` is a function of the user namespace.
  virtual bool hasUserFunction(const std::string& name) const = 0;
  /// Calls user function `name` with the block the module passed (null when
  /// it names no block); false: no answer (the module gets 0).
  virtual bool callUserFunction(const std::string& name, const std::string* input, std::string& output) = 0;
  /// One HTTP exchange, request and response as JSON documents; false: refused
  /// or failed (the module gets 0).
  virtual bool http(const std::string& request, std::string& response) = 0;
};

struct Config {
  /// Arguments the module reads through WASI (the first is its name).
  std::vector<std::string> args;
  /// fd 3 onwards, in this order.
  std::vector<Preopen> preopens;
  /// The block `input_offset` answers.
  std::string input;
  /// The exported function to call.
  std::string entry = "_start";
  Limits limits;
};

struct Outcome {
  enum class Stage {
    /// The entry point ran and returned normally.
    Done,
    /// The module did not decode, validate or instantiate.
    Load,
    /// The call trapped, exited with a non-zero status or reported an error.
    Call,
  };
  Stage stage = Stage::Done;
  std::string error;
  /// The block the module set as output; empty when it set none.
  std::string output;
};

/// Decodes, instantiates and calls `module` under `config`.
Outcome run(const std::string& module, const Config& config, Host& host);

}  // namespace korvatine::wasm::engine
