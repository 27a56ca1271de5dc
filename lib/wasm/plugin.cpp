/*
 * Loads a WebAssembly module from a file or URL and runs each call of it in a child process.
 * Plugin::New fetches the bytes, checks their digest and keeps them; Plugin::Call packs a JSON
 * header, the module and the input into one request and feeds it to the runner program. In the
 * child, RunnerMain unpacks that request, runs the engine with a ChildHost to serve it and answers
 * with a stage letter followed by text, which Call turns into a result or an error. Only the names
 * of host functions travel in the request, so the child must register the functions themselves
 * before RunnerMain starts.
 */
#include "lib/wasm/plugin.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"
#include "lib/io/writer.hpp"
#include "lib/process/process.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"

namespace korvatine::wasm {

namespace {

using json = nlohmann::json;

// 256 MiB. It bounds the client built here; a client supplied in the options follows its own
// settings.
constexpr size_t kMaxModuleBytes = 256u << 20;

// The map is built on first use, so registering from a static initializer works whatever the order
// in which source files are initialized.
std::map<std::string, HostFunction>& registry() {
  static std::map<std::string, HostFunction> functions;
  return functions;
}

// By default the child is this same binary, so its main has to recognise kRunnerArgument and go to
// RunnerMain.
std::string& runnerProgram() {
  static std::string program = "/proc/self/exe";
  return program;
}

/// Hands what the child logs to the console callback, one whole line at a time.
class LineRelay : public io::Writer {
 public:
  // Keeps a reference, not a copy: the function must outlive the relay.
  explicit LineRelay(const std::function<void(const std::string&)>& sink) : sink_(sink) {}
  // Chunks may split lines anywhere, so the unfinished tail stays in pending_. Writing "ab\ncd"
  // and then "e\n" hands over "ab" and later "cde". The full size is returned even without a sink,
  // so the data counts as consumed.
  size_t Write(std::string_view data) override {
    pending_.append(data);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      if (sink_) sink_(pending_.substr(start, nl - start));
    pending_.erase(0, start);
    return data.size();
  }
  // Hands over a last line that had no newline; Call does this once the child has finished.
  void Flush() {
    if (!pending_.empty() && sink_) sink_(pending_);
    pending_.clear();
  }

 private:
  const std::function<void(const std::string&)>& sink_;
  std::string pending_;
};

/// The variables the child needs to reach the network as this process does.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    // Unset variables are left out, while one set to nothing is still passed as "NAME=".
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

std::shared_ptr<http::HTTPClient> plainClient(size_t maxBody,
                                              http::Client::CheckRedirectFunc check = {}) {
  http::CurlOptions o;
  o.maxBodyBytes = maxBody;
  return std::make_shared<http::Client>(http::NewCurlTransport(o), std::move(check));
}

// A pipe may take less than it was offered, so the loop drops what was written and goes on. An
// interrupted write is retried; a return of zero counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

}  // namespace

// Registering a name again replaces the earlier function.
void RegisterHostFunction(const std::string& name, HostFunction fn) { registry()[name] = std::move(fn); }

void SetRunnerProgram(std::string path) { runnerProgram() = std::move(path); }

// Matching ignores ASCII case, and an empty list allows nothing. For "*.example.com" the suffix
// ".example.com" keeps its dot, so "api.example.com" and "a.b.example.com" match, but
// "badexample.com" and the bare "example.com" do not.
bool HostAllowed(const std::string& host, const std::vector<std::string>& allowed) {
  std::string h = strings::ToLowerASCII(host);
  for (const auto& entry : allowed) {
    std::string a = strings::ToLowerASCII(entry);
    if (a == "*" || a == h) return true;
    if (a.starts_with("*.") && h.size() > a.size() - 1 && h.ends_with(a.substr(1))) return true;
  }
  return false;
}

// A URL takes precedence over a path. The module is not compiled here, so a malformed one only
// shows up in Call, as an error wrapping ErrLoad.
Result<Plugin> Plugin::New(const Manifest& manifest, Options options) {
  Plugin p;
  p.manifest_ = manifest;
  p.options_ = std::move(options);
  std::string source;
  if (!manifest.url.empty()) {
    // Messages and the log use this redacted form, while the fetch itself needs the full address.
    source = url::Redact(manifest.url);
    auto u = url::Parse(manifest.url);
    if (!u) return fail(u.error());
    // Code fetched in the clear could be swapped on the way: only the
    // machine itself is trusted over plain http.
    if (u->scheme == "http") {
      if (!url::LoopbackAddress(manifest.url))
        return fail(format("refusing to fetch module %s over http from a host other than loopback; use https",
                           source));
    } else if (u->scheme != "https") {
      return fail(format("unsupported module address %s", source));
    }
    // A redirect may not take the module off to plain http elsewhere either.
    auto client = p.options_.client ? p.options_.client
                                    : plainClient(kMaxModuleBytes, [](const http::Request& next,
                                                                      const std::vector<http::Request>&) -> Status {
                                        if (next.url.starts_with("https://") || url::LoopbackAddress(next.url))
                                          return {};
                                        return fail(format("refusing a redirect of the module to %s",
                                                           url::Redact(next.url)));
                                      });
    auto resp = client->Get(manifest.url);
    if (!resp) return fail(resp.error());
    auto body = resp->ReadBody();
    if (!body) return fail(body.error());
    // Nothing but 200 will do: another success status such as 204 or 206 could come with no module
    // or just a part of it.
    if (resp->statusCode != 200) return fail(format("fetching module %s: %s", source, resp->status));
    p.module_ = std::move(*body);
  } else {
    source = manifest.path;
    auto content = fs::ReadFile(manifest.path);
    if (!content) return fail(content.error());
    p.module_ = std::move(*content);
  }
  // The digest covers the very bytes that Call later sends to the child. An empty sha256 in the
  // manifest skips the comparison, and an expected value may be in upper case.
  p.digest_ = hash::Sha256Hex(p.module_);
  if (!manifest.sha256.empty() && strings::ToLowerASCII(manifest.sha256) != p.digest_)
    return fail(format("module %s has sha256 %s, expected %s: not loaded", source, p.digest_, manifest.sha256));
  if (p.options_.log) p.options_.log(engine::Level::Info, format("Plugin %s sha256:%s", source, p.digest_));
  return p;
}

// Each call starts a new process, so nothing in the module's memory carries over from one call to
// the next.
Result<std::string> Plugin::Call(const std::string& function, const std::string& input) const {
  const auto& limits = options_.limits;
  json header = {
      {"entry", function},
      // Credentials of the module's address are the host's business, not the module's.
      {"args", json::array({manifest_.url.empty() ? manifest_.path : url::Redact(manifest_.url)})},
      {"preopens", json::array()},
      {"allowhosts", manifest_.allowedHosts},
      {"functions", options_.hostFunctions},
      {"loglevel", options_.logLevel},
      {"limits", {{"memory", limits.memoryBytes}, {"output", limits.outputBytes}, {"fd", limits.fdOutputBytes}}},
      {"module", module_.size()},
      {"input", input.size()},
  };
  // Each pair becomes an array such as ["/srv/data", "/data"], host path first; RunnerMain reads
  // it by position.
  for (const auto& [host, guest] : manifest_.allowedPaths) header["preopens"].push_back({host, guest});
  // By default dump throws on invalid UTF-8; here such bytes become replacement characters.
  std::string head = header.dump(-1, ' ', false, json::error_handler_t::replace);
  // The header's length in decimal and a newline come first, then header, module and input with no
  // separators. The sizes in the header are what lets the child split them, so this order must
  // match RunnerMain.
  std::string request = std::to_string(head.size()) + "\n" + head + module_ + input;

  process::Command cmd{{runnerProgram(), kRunnerArgument}, childEnvironment()};
  cmd.input = std::move(request);
  cmd.newSession = true;
  cmd.timeout = manifest_.timeout;
  // Output block, fd output and room for what the host side logs.
  cmd.maxOutput = limits.outputBytes + limits.fdOutputBytes + (8u << 20);
  LineRelay relay(options_.console);
  cmd.errStream = &relay;
  auto outcome = process::Default()->Run(cmd);
  relay.Flush();
  if (!outcome) return fail(outcome.error());
  // Timeout and overflow are checked before the output is looked at, because a child that was cut
  // short may have left a partial answer.
  if (outcome->timedOut) return fail(format("plugin timed out after %dms", manifest_.timeout.count()));
  if (outcome->outputExceeded) return fail(format("plugin wrote more than %d bytes", cmd.maxOutput));
  const std::string& out = outcome->out;
  // No output means the child ended before it could report a stage, so the signal or exit status
  // is all there is to tell.
  if (out.empty()) {
    if (outcome->signal != 0) return fail(format("plugin process ended by signal %d", outcome->signal));
    return fail(format("plugin process exited with status %d", outcome->exitCode));
  }
  std::string rest = out.substr(1);
  // "D42" yields "42", and "D" alone is a successful empty output. 'L' wraps ErrLoad so that
  // callers can tell a module that did not load from a call that failed; 'C' becomes a plain
  // error.
  switch (out[0]) {
    case 'D': return rest;
    case 'L': return fail(Error::wrapping(rest, {ErrLoad}));
    default: return fail(rest);
  }
}

namespace {

// Serves the engine's requests inside the child. The hooks are held by reference and must outlive
// it.
class ChildHost : public engine::Host {
 public:
  ChildHost(const RunnerHooks& hooks, std::vector<std::string> functions, std::vector<std::string> allowedHosts,
            size_t maxBody)
      : hooks_(hooks), functions_(std::move(functions)), allowedHosts_(std::move(allowedHosts)), maxBody_(maxBody) {}

  void log(engine::Level level, const std::string& text) override {
    if (hooks_.log) hooks_.log(level, text);
  }
  // A function is visible only if this process registered it and the request lists it.
  bool hasUserFunction(const std::string& name) const override {
    return registry().contains(name) && std::find(functions_.begin(), functions_.end(), name) != functions_.end();
  }
  // An unknown function and one that fails both give false and leave output untouched.
  bool callUserFunction(const std::string& name, const std::string* input, std::string& output) override {
    auto it = registry().find(name);
    if (it == registry().end()) return false;
    auto answer = it->second(input);
    if (!answer) return false;
    output = std::move(*answer);
    return true;
  }
  bool http(const std::string& request, std::string& response) override;

 private:
  const RunnerHooks& hooks_;
  std::vector<std::string> functions_;
  std::vector<std::string> allowedHosts_;
  size_t maxBody_;
};

// Takes a JSON object with a url and optional method, headers and body. On refusal it returns
// false, leaves response as it was and logs the reason at debug level.
bool ChildHost::http(const std::string& request, std::string& response) {
  auto refuse = [&](const std::string& why) {
    log(engine::Level::Debug, "http_request: " + url::RedactText(why));
    return false;
  };
  // With exceptions turned off, bad JSON gives a discarded value, which the object test below
  // rejects.
  json req = json::parse(request, nullptr, false);
  if (!req.is_object() || !req.contains("url") || !req["url"].is_string())
    return refuse("the request must be an object with a url");
  std::string address = req["url"].get<std::string>();
  auto u = url::Parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return refuse(format("unsupported address %q", address));
  if (!HostAllowed(u->Hostname(), allowedHosts_))
    return refuse(format("host %q is not in the allowed hosts", u->Hostname()));
  std::string method = req.value("method", std::string("GET"));
  // A body counts only when it is a string; header values of other types are skipped too.
  auto r = req.contains("body") && req["body"].is_string()
               ? http::NewRequest(method, address, req["body"].get<std::string>())
               : http::NewRequest(method, address);
  if (req.contains("headers") && req["headers"].is_object())
    for (const auto& [name, value] : req["headers"].items())
      if (value.is_string()) r.header.Add(name, value.get<std::string>());
  // An allowed host may answer with a redirect elsewhere, so the client built here checks every
  // hop against the same list.
  const auto& allowed = allowedHosts_;
  auto client = hooks_.client ? hooks_.client
                              : plainClient(maxBody_, [&allowed](const http::Request& next, const std::vector<http::Request>&) -> Status {
                                  auto n = url::Parse(next.url);
                                  if (!n || !HostAllowed(n->Hostname(), allowed))
                                    return fail("redirect to a host that is not allowed");
                                  return {};
                                });
  auto resp = client->Do(r);
  if (!resp) return refuse(resp.error().message());
  auto body = resp->ReadBody();
  if (!body) return refuse(body.error().message());
  json headers = json::object();
  // A JSON object holds one value per name, so repeated headers are joined: "a" and "b" become "a,
  // b".
  for (const auto& [name, value] : resp->header.Fields()) {
    if (headers.contains(name))
      headers[name] = headers[name].get<std::string>() + ", " + value;
    else
      headers[name] = value;
  }
  // An HTTP error status such as 404 is still a successful call; the module reads it from
  // "status".
  response = json{{"status", resp->statusCode}, {"headers", headers}, {"body", *body}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  return true;
}

void writeResult(int fd, char stage, const std::string& text) {
  std::string frame(1, stage);
  frame += text;
  writeAll(fd, frame);
}

}  // namespace

// Failures that can be reported go out as a frame with exit status 0; 70 means that not even the
// result descriptor could be set up.
int RunnerMain(const RunnerHooks& hooks) {
  // Standard output carries the outcome alone: everything that prints goes to standard error.
  int resultFd = ::dup(STDOUT_FILENO);
  // The duplicate must be taken first, since afterwards descriptor 1 leads to standard error.
  if (resultFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 70;
  // Beyond its linear memory the module cannot make the interpreter grow
  // without bound; this caps what a fault in the interpreter could take.
  rlimit as{8ull << 30, 8ull << 30};
  ::setrlimit(RLIMIT_AS, &as);

  std::string request;
  char buf[65536];
  // The request ends at end of file, so the parent has to close its end of the pipe. A read error
  // also stops the loop, and the length check below then catches a short request.
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    request.append(buf, static_cast<size_t>(r));
  }
  size_t nl = request.find('\n');
  json header;
  // strtoull stops at the newline, and substr clamps a length that runs past the end. Without a
  // newline the header stays null and is rejected next.
  if (nl != std::string::npos) header = json::parse(request.substr(nl + 1, std::strtoull(request.c_str(), nullptr, 10)), nullptr, false);
  if (!header.is_object()) {
    writeResult(resultFd, 'L', "malformed plug-in request");
    return 0;
  }
  size_t headLength = std::strtoull(request.c_str(), nullptr, 10);
  size_t moduleLength = header.value("module", size_t{0}), inputLength = header.value("input", size_t{0});
  size_t at = nl + 1 + headLength;
  // The sizes must add up exactly. With a 200-byte header, a 1000-byte module and 50 bytes of
  // input, nl is 3, at is 204 and the request must be 1254 bytes long.
  if (at + moduleLength + inputLength != request.size()) {
    writeResult(resultFd, 'L', "truncated plug-in request");
    return 0;
  }
  if (hooks.setLogLevel) hooks.setLogLevel(header.value("loglevel", 0));

  engine::Config config;
  config.entry = header.value("entry", std::string("_start"));
  config.args = header.value("args", std::vector<std::string>{});
  config.input = request.substr(at + moduleLength, inputLength);
  // A limit missing from the request keeps the engine's default.
  if (header.contains("limits")) {
    const auto& l = header["limits"];
    config.limits.memoryBytes = l.value("memory", config.limits.memoryBytes);
    config.limits.outputBytes = l.value("output", config.limits.outputBytes);
    config.limits.fdOutputBytes = l.value("fd", config.limits.fdOutputBytes);
  }
  std::vector<int> dirs;
  for (const auto& entry : header.value("preopens", json::array())) {
    std::string host = entry.at(0).get<std::string>(), guest = entry.at(1).get<std::string>();
    // O_DIRECTORY makes a regular file fail here, and one path that cannot be opened ends the call
    // before the module runs.
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      writeResult(resultFd, 'L', format("opening allowed path %q: %s", host, std::strerror(errno)));
      return 0;
    }
    dirs.push_back(fd);
    config.preopens.push_back({guest, fd});
  }
  // The output limit also caps the body of an HTTP response.
  ChildHost host(hooks, header.value("functions", std::vector<std::string>{}),
                 header.value("allowhosts", std::vector<std::string>{}), config.limits.outputBytes);
  auto outcome = engine::run(request.substr(at, moduleLength), config, host);
  // The engine works with these descriptors through config.preopens, so they are closed only after
  // the run.
  for (int fd : dirs) ::close(fd);
  // The letters must agree with the switch in Plugin::Call.
  switch (outcome.stage) {
    case engine::Outcome::Stage::Done: writeResult(resultFd, 'D', outcome.output); break;
    case engine::Outcome::Stage::Load: writeResult(resultFd, 'L', outcome.error); break;
    case engine::Outcome::Stage::Call: writeResult(resultFd, 'C', outcome.error); break;
  }
  return 0;
}

}  // namespace korvatine::wasm
