#pragma once
// WebAssembly plug-ins: a module, loaded from a file or an address, runs in
// a child process of this program (the same binary, entered through a
// hidden first argument) on wabt's interpreter. The parent feeds it through
// a pipe and enforces the time limit (SIGKILL) and the output caps; a trap
// or a crash of the child fails the call and nothing else.
//
//   auto plugin = Plugin::New(manifest, options);     // reads/fetches, checks sha256
//   auto out = plugin->Call("_start", inputJSON);      // the block the module set as output
//
// The module's side of the interface (imports, blocks, WASI subset) is
// described in the README and in sdk/wasm/korvatine_plugin.h.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/wasm/engine/engine.hpp"

namespace korvatine::wasm {

/// What to run and what it may use.
struct Manifest {
  /// The module file; used when `url` is empty.
  std::string path;
  /// The module's address (https, or http on a loopback host).
  std::string url;
  /// The expected SHA-256 of the module, hex; empty: not checked.
  std::string sha256;
  /// Hosts the module may reach through http_request: a name, "*.domain"
  /// for its subdomains, or "*" for any.
  std::vector<std::string> allowedHosts;
  /// Host directory (absolute) to guest path; mounted read-only, in this order from fd 3.
  std::map<std::string, std::string> allowedPaths;
  /// Zero: no limit.
  std::chrono::milliseconds timeout{0};
};

/// A function of the user namespace: the input block's bytes (null when the
/// module passed no block) to the answer, or none (the module gets 0).
using HostFunction = std::function<std::optional<std::string>(const std::string* input)>;

/// Makes `fn` available to every plug-in of this program that names it in
/// Options::hostFunctions. Call at start-up (static registration), so that
/// the child process has it too.
void RegisterHostFunction(const std::string& name, HostFunction fn);

struct Options {
  /// Names of registered functions offered under the user namespace.
  std::vector<std::string> hostFunctions;
  /// Fetches modules given by address; null: a plain client.
  std::shared_ptr<http::HTTPClient> client;
  /// The log threshold of the child (the levels of pkg log: below 0 debug).
  int logLevel = 0;
  /// Receives the log output of the child, line by line.
  std::function<void(const std::string& line)> console;
  /// Messages of the parent side (the module's digest, at info level).
  std::function<void(engine::Level, const std::string&)> log;
  engine::Limits limits;
};

/// Carried by errors of modules that do not decode, validate or instantiate,
/// so that callers can tell them from failing calls.
inline const Error ErrLoad("module does not load");

class Plugin {
 public:
  /// Reads or fetches the module and checks its digest when one is expected.
  /// Nothing of the module runs here.
  static Result<Plugin> New(const Manifest& manifest, Options options);

  /// Runs exported function `function` with `input` as its input block in a
  /// child process; the bytes of the module's output block.
  Result<std::string> Call(const std::string& function, const std::string& input) const;

  /// SHA-256 of the module, hex.
  const std::string& digest() const { return digest_; }

 private:
  Manifest manifest_;
  Options options_;
  std::string module_;
  std::string digest_;
};

/// The first argument that makes the program a plug-in runner.
inline constexpr const char* kRunnerArgument = "__korvatine-wasm-runner";

/// The program run as child; default "/proc/self/exe" (tests name the built program).
void SetRunnerProgram(std::string path);

/// What the child needs of the program around it.
struct RunnerHooks {
  /// Sets the log threshold.
  std::function<void(int level)> setLogLevel;
  /// Logs one message of the module or of WASI fds 1 and 2.
  std::function<void(engine::Level, const std::string&)> log;
  /// Sends the module's HTTP requests; null: a plain client.
  std::shared_ptr<http::HTTPClient> client;
};

/// The child's side: reads the request from standard input, runs it, writes
/// the outcome to standard output (log output goes to standard error).
int RunnerMain(const RunnerHooks& hooks);

/// True when `host` is allowed by one of `allowed` (see Manifest::allowedHosts).
bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed);

}  // namespace korvatine::wasm
