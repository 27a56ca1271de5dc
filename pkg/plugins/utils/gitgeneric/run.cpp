// Running the `git` program: argument vector, controlled environment, no
// terminal, credentials through a helper, masked messages.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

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
  // ssh must never ask for a password or a host key confirmation.
  if (sshCommand && *sshCommand) env.push_back(std::string("GIT_SSH_COMMAND=") + sshCommand + " -o BatchMode=yes");
  else if (!sshProgram) env.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");

  // Command-level configuration: no askpass program (an empty one disables
  // GIT_ASKPASS, core.askPass and SSH_ASKPASS alike), and the helper.
  std::vector<std::pair<std::string, std::string>> config{{"core.askPass", ""}};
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
      if (::getcwd(cwd, sizeof cwd)) dir = pathresolver::joinPath(cwd, dir);
    }
    dir = pathresolver::cleanPath(dir);
    size_t slash = dir.rfind('/');
    std::string parent = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    env.push_back("GIT_CEILING_DIRECTORIES=" + parent);
  }
  for (const auto& extra : options.environment) env.push_back(extra);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string trimSpace(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  return std::string(s);
}

// Masks stderr line by line, so an address is never split across a mask.
class MaskedStream {
 public:
  MaskedStream(std::string& sink, io::Writer* progress) : sink_(sink), progress_(progress) {}
  void write(std::string_view data) {
    pending_.append(data);
    size_t end = pending_.find_last_of("\r\n");
    if (end == std::string::npos) return;
    emit(std::string_view(pending_).substr(0, end + 1));
    pending_.erase(0, end + 1);
  }
  void flush() {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view text) {
    std::string masked = url::RedactText(text);
    sink_ += masked;
    if (progress_) progress_->Write(masked);
  }
  std::string& sink_;
  io::Writer* progress_;
  std::string pending_;
};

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
  std::vector<std::string> argv{"git"};
  if (!options.directory.empty()) {
    argv.emplace_back("-C");
    argv.push_back(options.directory);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::string problem;
  std::vector<std::string> env = environmentFor(options, problem);
  if (!problem.empty()) return fail(problem);
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  auto closeAll = [](std::initializer_list<int> fds) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  };
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(format("running git: %s", std::strerror(errno)));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeAll({outPipe[0], outPipe[1]});
    return fail(format("running git: %s", std::strerror(errno)));
  }
  if (options.input && ::pipe2(inPipe, O_CLOEXEC) != 0) {
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1]});
    return fail(format("running git: %s", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session has no controlling terminal: nothing below git can open
  // /dev/tty to ask for a password or a host key.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeAll({outPipe[1], errPipe[1], inPipe[0]});
  if (rc != 0) {
    closeAll({outPipe[0], errPipe[0], inPipe[1]});
    return fail(format("running git: %s", std::strerror(rc)));
  }

  GitOutput o;
  MaskedStream errStream(o.err, options.progress);
  std::string_view toWrite = options.input ? std::string_view(*options.input) : std::string_view();
  int inFd = inPipe[1];
  if (inFd >= 0 && toWrite.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  if (inFd >= 0) ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[16384];
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idxOut = -1, idxErr = -1, idxIn = -1;
    if (outFd >= 0) fds[idxOut = n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[idxErr = n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[idxIn = n++] = {inFd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int& fd, auto&& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sink(std::string_view(buf, static_cast<size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(idxOut, outFd, [&](std::string_view d) { o.out.append(d); });
    drain(idxErr, errFd, [&](std::string_view d) { errStream.write(d); });
    if (idxIn >= 0 && fds[idxIn].revents != 0) {
      // A child that exits before reading all its input must not kill us
      // with SIGPIPE: block it for this write and swallow a pending one.
      sigset_t pipeSet, oldSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
      ssize_t w = ::write(inFd, toWrite.data(), toWrite.size());
      if (w < 0 && errno == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
      if (w > 0) toWrite.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EINTR && errno != EAGAIN) || toWrite.empty() || (fds[idxIn].revents & (POLLERR | POLLHUP))) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  closeAll({outFd, errFd, inFd});
  errStream.flush();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return o;
}

}  // namespace korvatine::plugins::utils::gitgeneric
