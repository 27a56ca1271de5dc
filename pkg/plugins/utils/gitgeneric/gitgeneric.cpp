#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/format/format.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

extern char** environ;

namespace korvatine::plugins::utils::gitgeneric {

namespace {

std::vector<std::string> controlledEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_* and friends would point git at
    // another repository or configuration than the one asked about.
    if (kv.substr(0, 4) == "GIT_") continue;
    if (kv.substr(0, 7) == "LC_ALL=") continue;
    env.emplace_back(kv);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string trimSpace(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  return s.substr(i);
}

Error gitFailure(const GitOutput& o) {
  std::string text = trimSpace(o.err);
  if (text.empty()) text = format("git exited with status %d", o.exitCode);
  return Error(text);
}

}  // namespace

Result<GitOutput> runGit(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = controlledEnvironment();
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(format("running git: %s", std::strerror(errno)));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return fail(format("running git: %s", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return fail(format("running git: %s", std::strerror(rc)));
  }

  GitOutput o;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return o;
}

Result<std::map<std::string, std::string>> GoGit::RemoteURLs(const std::string& directory) {
  auto opened = runGit({"-C", directory, "rev-parse", "--absolute-git-dir"});
  if (!opened) return fail(errorf("opening %q git directory: %w", directory, opened.error()));
  if (opened->exitCode != 0) return fail(errorf("opening %q git directory: %w", directory, gitFailure(*opened)));

  auto listed = runGit({"-C", directory, "config", "--local", "--null", "--get-regexp", "^remote\\..*\\.url$"});
  if (!listed) return fail(errorf("listing remotes: %w", listed.error()));
  std::map<std::string, std::string> remotes;
  // Status 1 with nothing printed is git's way of saying "no such key".
  if (listed->exitCode == 1 && listed->out.empty()) return remotes;
  if (listed->exitCode != 0) return fail(errorf("listing remotes: %w", gitFailure(*listed)));

  std::string_view rest(listed->out);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t nl = entry.find('\n');
    if (nl == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, nl);
    std::string_view url = entry.substr(nl + 1);
    constexpr std::string_view prefix = "remote.", suffix = ".url";
    if (key.size() <= prefix.size() + suffix.size()) continue;
    std::string name(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    if (url.empty() || remotes.count(name)) continue;
    remotes.emplace(std::move(name), std::string(url));
  }
  return remotes;
}

std::pair<std::string, bool> RepositoryRoot(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty() || dir.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {"", false};
    dir = pathresolver::joinPath(cwd, dir);
  }
  dir = pathresolver::cleanPath(dir);
  const char* homeEnv = std::getenv("HOME");
  std::string home = homeEnv && *homeEnv ? pathresolver::cleanPath(homeEnv) : "";
  for (;;) {
    if (dir == "/" || (!home.empty() && dir == home)) return {"", false};
    struct stat st;
    if (::lstat(pathresolver::joinPath(dir, ".git").c_str(), &st) == 0) return {dir, true};
    size_t slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

}  // namespace korvatine::plugins::utils::gitgeneric
