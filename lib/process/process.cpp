/*
 * Starts a child with its three standard streams redirected, pumps them in one poll loop, then
 * reaps it and turns the wait status into an Outcome. Argument arrays, pipes, file actions and
 * signal attributes are all prepared before the spawn. Afterwards the parent drops the child's
 * pipe ends, because end of file arrives only once no write end is open. The loop runs until both
 * outputs have ended and the input pipe is closed, unless a limit or a poll failure breaks it, and
 * waitpid follows either way. The PATH lookup is separate and starts nothing.
 */
#include "lib/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/format/format.hpp"

namespace korvatine::process {

namespace {

// The result points into the strings of `v`, so `v` must outlive it unmodified; the closing null
// marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // Resetting to -1 keeps the destructor from closing a descriptor number that may have been
  // reused since.
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

Result<Outcome> RealRunner::Run(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return fail("exec: no command");
  std::vector<std::string> argv = cmd.argv;
  std::vector<std::string> env = cmd.env;
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  Pipe out, err, in;
  // Without O_CLOEXEC the child would inherit the write end of its own input and never see end of
  // file. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0 ||
      (cmd.input && ::pipe2(in.fd, O_CLOEXEC) != 0))
    return fail(format("pipe: %s", std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (cmd.input) posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The file actions run before the exec, so a relative program path is resolved from this
  // directory.
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());
  // The child starts with default signal handling whatever ours is.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (cmd.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = cmd.program.empty()
               ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, argvp.data(), envp.data())
               : ::posix_spawn(&pid, cmd.program.c_str(), &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out.closeEnd(1);
  err.closeEnd(1);
  in.closeEnd(0);
  if (rc != 0) {
    // The spawn gives one code for a failed chdir and a failed exec, so the directory is probed to
    // name the right culprit.
    if (!cmd.dir.empty() && (rc == ENOENT || rc == ENOTDIR) && ::access(cmd.dir.c_str(), X_OK) != 0)
      return fail(format("chdir %s: %s", cmd.dir, std::strerror(rc)));
    return fail(format("fork/exec %s: %s", cmd.argv[0], std::strerror(rc)));
  }

  Outcome o;
  std::string_view toWrite = cmd.input ? std::string_view(*cmd.input) : std::string_view();
  if (cmd.input && toWrite.empty()) in.closeEnd(1);
  // A blocking write of a large input could wait on a child that is itself waiting for its output
  // to be read.
  if (in.fd[1] >= 0) ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
  int outFd = out.fd[0], errFd = err.fd[0];
  char buf[65536];
  const bool limited = cmd.timeout.count() > 0;
  const auto deadline = std::chrono::steady_clock::now() + cmd.timeout;
  while (outFd >= 0 || errFd >= 0 || in.fd[1] >= 0) {
    int wait = -1;
    // The time left is computed anew each round, so interrupted polls and trickling output do not
    // extend the deadline.
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Its own session makes it a group leader: end what it started too.
        ::kill(cmd.newSession ? -pid : pid, SIGKILL);
        o.timedOut = true;
        break;
      }
      wait = static_cast<int>(left.count());
    }
    pollfd fds[3];
    int n = 0, iOut = -1, iErr = -1, iIn = -1;
    if (outFd >= 0) fds[iOut = n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[iErr = n++] = {errFd, POLLIN, 0};
    if (in.fd[1] >= 0) fds[iIn = n++] = {in.fd[1], POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event leads to a read, hangups included, since buffered bytes may still precede the end
    // of file. Setting `fd` to -1 only stops the polling; the Pipe still closes the descriptor.
    auto drain = [&](int i, int& fd, std::string& sink, io::Writer* stream) {
      if (i < 0 || fds[i].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
        if (stream) stream->Write(std::string_view(buf, static_cast<size_t>(r)));
      } else if (r == 0 || errno != EINTR) {
        fd = -1;
      }
    };
    drain(iOut, outFd, o.out, nullptr);
    drain(iErr, errFd, o.err, cmd.errStream);
    // Tested after both reads, so the total can pass the limit by up to two buffers. The limit
    // itself is allowed: with 5, five bytes pass and six end the child.
    if (cmd.maxOutput > 0 && o.out.size() + o.err.size() > cmd.maxOutput) {
      ::kill(cmd.newSession ? -pid : pid, SIGKILL);
      o.outputExceeded = true;
      break;
    }
    if (iIn >= 0 && fds[iIn].revents != 0) {
      // A child that exits before reading all its input must not end this
      // process with SIGPIPE: it is blocked for the write and a pending one
      // is taken back.
      sigset_t pipeSet, oldSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
      ssize_t w = ::write(in.fd[1], toWrite.data(), toWrite.size());
      int writeErrno = errno;
      if (w < 0 && writeErrno == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
      if (w > 0) toWrite.remove_prefix(static_cast<size_t>(w));
      // EINTR and EAGAIN leave the rest of the input for the next round. Closing the pipe gives
      // the child its end of file and lets the loop finish.
      if ((w < 0 && writeErrno != EINTR && writeErrno != EAGAIN) || toWrite.empty() ||
          (fds[iIn].revents & (POLLERR | POLLHUP)))
        in.closeEnd(1);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(format("wait: %s", std::strerror(errno)));
  }
  if (WIFEXITED(status)) {
    o.exitCode = WEXITSTATUS(status);
  } else {
    o.exitCode = -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return o;
}

std::string LookPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  // What posix_spawnp searches when PATH is not set.
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/bin:/usr/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty entry means the working directory, so it counts as relative.
    if (dir.empty() || dir.front() != '/') return "";
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return "";
    path.remove_prefix(colon + 1);
  }
}

std::shared_ptr<Runner> Default() {
  static const std::shared_ptr<Runner> runner = std::make_shared<RealRunner>();
  return runner;
}

}  // namespace korvatine::process
