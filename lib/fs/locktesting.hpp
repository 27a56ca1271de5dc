#pragma once
// For tests: another process holding a lock file, as a second run would.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace korvatine::fs::testing {

/// A child process that holds the exclusive lock of `path` (written with its
/// process id) from construction until destruction.
class OtherProcessLock {
 public:
  explicit OtherProcessLock(const std::string& path) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      std::string text = std::to_string(::getpid()) + "\n";
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, text.data(), text.size()) < 0) ::_exit(1);
      (void)!::write(ready_[1], "r", 1);
      char c;
      (void)!::read(done_[0], &c, 1);
      ::_exit(0);
    }
    char c;
    held_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1;
  }
  ~OtherProcessLock() { release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  /// Whether the child holds the lock.
  bool held() const { return held_; }
  /// The child's process id.
  pid_t pid() const { return pid_; }
  /// Ends the child, and with it the lock.
  void release() {
    if (pid_ <= 0) return;
    (void)!::write(done_[1], "d", 1);
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
    pid_ = 0;
    held_ = false;
  }

 private:
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace korvatine::fs::testing
