// Running the `git` program: argument vector, controlled environment, no
// terminal, credentials through a helper, masked messages.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/format/format.hpp"
#include "lib/http/curl.hpp"
#include "lib/process/process.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

extern char** environ;

namespace korvatine::plugins::utils::gitgeneric {

namespace {

// The variables the helper reads; inherited ones never pass.
constexpr std::string_view kUsernameVar = "KORVATINE_GIT_USERNAME";
constexpr std::string_view kPasswordVar = "KORVATINE_GIT_PASSWORD";

// Answers only "get", so nothing is ever stored by git; printf, not echo,
// so that no backslash in a password is interpreted.
constexpr const char* kCredentialHelper =
    "!f() { test \"$1\" = get || exit 0; printf 'username=%s\\npassword=%s\\n' \"$KORVATINE_GIT_USERNAME\" "
    "\"$KORVATINE_GIT_PASSWORD\"; }; f";

bool passes(std::string_view kv) {
  if (kv.starts_with("LC_ALL=")) return false;
  if (kv.starts_with(kUsernameVar) || kv.starts_with(kPasswordVar)) return false;
  if (!kv.starts_with("GIT_")) return true;
  // GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_*, GIT_ASKPASS and the rest would point
  // git at another repository, configuration or prompt.
  for (std::string_view keep : {"GIT_SSH_COMMAND=", "GIT_SSH=", "GIT_SSL_CAINFO=", "GIT_SSL_CAPATH="})
    if (kv.starts_with(keep)) return true;
  return false;
}

// "scheme://host[:port]" of an http(s) address, or "" for any other.
std::string credentialScope(const std::string& address) {
  auto u = url::Parse(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return "";
  return u->scheme + "://" + u->host;
}

std::vector<std::string> environmentFor(const RunOptions& options, std::string& problem) {
  std::vector<std::string> env;
  const char* sshCommand = nullptr;
  bool sshProgram = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (!passes(kv)) continue;
    if (kv.starts_with("GIT_SSH_COMMAND=")) {
      sshCommand = *e + std::strlen("GIT_SSH_COMMAND=");
      continue;
    }
    if (kv.starts_with("GIT_SSH=")) sshProgram = true;
    env.emplace_back(kv);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("LC_ALL=C");
  // Output is read whole: no flush after every record of rev-list or log.
  env.emplace_back("GIT_FLUSH=0");
  // ssh must never ask for a password or a host key confirmation.
  if (sshCommand && *sshCommand) env.push_back(std::string("GIT_SSH_COMMAND=") + sshCommand + " -o BatchMode=yes");
  else if (!sshProgram) env.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");

  // Command-level configuration: no askpass program (an empty one disables
  // GIT_ASKPASS, core.askPass and SSH_ASKPASS alike), and the helper.
  std::vector<std::pair<std::string, std::string>> config{{"core.askPass", ""}};
  // A server that stops sending is left after the same limit as every other request.
  const auto stall = std::chrono::ceil<std::chrono::seconds>(http::StallTimeout());
  config.emplace_back("http.lowSpeedLimit", "1");
  config.emplace_back("http.lowSpeedTime", std::to_string(stall.count()));
  const Credentials& c = options.credentials;
  if (!c.empty()) {
    std::string scope = credentialScope(c.url);
    if (c.username.find_first_of("\n\r", 0) != std::string::npos ||
        c.password.find_first_of("\n\r", 0) != std::string::npos ||
        c.username.find('\0') != std::string::npos || c.password.find('\0') != std::string::npos) {
      problem = "credentials must not contain line breaks";
    } else if (!scope.empty()) {
      // The empty helper first drops every helper configured elsewhere for
      // this remote, so only ours answers and nothing stores the secret.
      config.emplace_back("credential." + scope + ".helper", "");
      config.emplace_back("credential." + scope + ".helper", kCredentialHelper);
      env.push_back(std::string(kUsernameVar) + "=" + c.username);
      env.push_back(std::string(kPasswordVar) + "=" + c.password);
    }
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(config.size()));
  for (size_t i = 0; i < config.size(); ++i) {
    env.push_back(format("GIT_CONFIG_KEY_%d=%s", i, config[i].first));
    env.push_back(format("GIT_CONFIG_VALUE_%d=%s", i, config[i].second));
  }
  if (!options.directory.empty()) {
    // The directory itself is the repository or nothing is.
    std::string dir = options.directory;
    if (dir.front() != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) dir = core::pathresolver::joinPath(cwd, dir);
    }
    dir = core::pathresolver::cleanPath(dir);
    size_t slash = dir.rfind('/');
    std::string parent = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    env.push_back("GIT_CEILING_DIRECTORIES=" + parent);
  }
  for (const auto& extra : options.environment) env.push_back(extra);
  return env;
}

std::string trimSpace(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  return std::string(s);
}

// Passes stderr on line by line, masked, so that an address is never split
// across a mask.
class MaskedWriter : public io::Writer {
 public:
  explicit MaskedWriter(io::Writer* target) : target_(target) {}
  size_t Write(std::string_view data) override {
    pending_.append(data);
    size_t end = pending_.find_last_of("\r\n");
    if (end != std::string::npos) {
      target_->Write(url::RedactText(std::string_view(pending_).substr(0, end + 1)));
      pending_.erase(0, end + 1);
    }
    return data.size();
  }
  void flush() {
    if (!pending_.empty()) target_->Write(url::RedactText(pending_));
    pending_.clear();
  }

 private:
  io::Writer* target_;
  std::string pending_;
};

// The git program of this PATH, looked up once: each command would otherwise
// try every PATH entry before it in turn.
std::string gitProgram() {
  static std::mutex mu;
  static std::optional<std::string> lookedUpFor;
  static std::string program;
  const char* env = std::getenv("PATH");
  std::optional<std::string> path = env ? std::optional<std::string>(env) : std::nullopt;
  std::lock_guard lock(mu);
  if (program.empty() || path != lookedUpFor || ::access(program.c_str(), X_OK) != 0) {
    program = process::LookPath("git");
    lookedUpFor = std::move(path);
  }
  return program;
}

}  // namespace

Error gitError(const GitOutput& o) {
  std::string picked;
  size_t start = 0;
  const std::string& err = o.err;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + start, end - start);
    if (size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
    if (line.starts_with("fatal: ") || line.starts_with("error: ")) {
      if (!picked.empty()) picked += "\n";
      picked += trimSpace(line);
    }
    start = end + 1;
  }
  if (picked.empty()) picked = trimSpace(err);
  if (picked.empty()) picked = format("git exited with status %d", o.exitCode);
  return Error(picked);
}

Result<GitOutput> runGit(const std::vector<std::string>& args, const RunOptions& options) {
  process::Command cmd;
  cmd.argv = {"git"};
  cmd.program = gitProgram();
  if (!options.directory.empty()) cmd.argv.insert(cmd.argv.end(), {"-C", options.directory});
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  std::string problem;
  cmd.env = environmentFor(options, problem);
  if (!problem.empty()) return fail(problem);
  cmd.input = options.input;
  // A session of its own: no controlling terminal, so nothing below git can
  // open /dev/tty to ask for a password or a host key.
  cmd.newSession = true;
  std::optional<MaskedWriter> progress;
  if (options.progress) cmd.errStream = &progress.emplace(options.progress);
  auto ran = process::Default()->Run(cmd);
  if (progress) progress->flush();
  if (!ran) return fail(errorf("running git: %w", ran.error()));
  GitOutput o;
  o.exitCode = ran->exitCode >= 0 ? ran->exitCode : 128 + ran->signal;
  o.out = std::move(ran->out);
  o.err = url::RedactText(ran->err);
  return o;
}

}  // namespace korvatine::plugins::utils::gitgeneric
