#include "lib/fs/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"

namespace korvatine::fs {

namespace {

std::mutex heldMu;
// Lock files held, by path, with their descriptors: kept open (and so
// locked) for the life of the process.
std::map<std::string, int>& held() {
  static auto* locks = new std::map<std::string, int>();
  return *locks;
}

pid_t holderOf(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::strtol(buf, nullptr, 10));
}

}  // namespace

Status LockForProcess(const std::string& path, pid_t* holder) {
  std::lock_guard lock(heldMu);
  if (held().count(path)) return {};
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(PathError("open", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      pid_t other = e == EWOULDBLOCK ? holderOf(fd) : 0;
      ::close(fd);
      if (e != EWOULDBLOCK) return fail(PathError("lock", path, e));
      if (holder) *holder = other;
      return fail(Error::wrapping(format("%s is locked by process %d", path, other), {ErrLocked}));
    }
    // The file may have been removed and made anew between the open and the
    // lock: only the lock of the file now at the path counts.
    struct stat mine, now;
    if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &now) != 0 || mine.st_ino != now.st_ino ||
        mine.st_dev != now.st_dev) {
      ::close(fd);
      continue;
    }
    std::string pid = format("%d\n", static_cast<int>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      int e = errno;
      ::close(fd);
      return fail(PathError("write", path, e));
    }
    held().emplace(path, fd);
    // No lock file is left beside a clone directory once the run is over.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(ReleaseProcessLocks); });
    return {};
  }
  return fail(PathError("lock", path, EAGAIN));
}

void ReleaseProcessLocks() {
  std::lock_guard lock(heldMu);
  for (const auto& [path, fd] : held()) {
    // Only the file still ours: another run may have made a new one there.
    struct stat mine, now;
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
        mine.st_dev == now.st_dev) {
      ::unlink(path.c_str());
      // Emptied before the last close: ext4 frees an unlinked inode that
      // still holds a written page at that close, about 0.1 ms at the end of
      // every run, where dropping the page first costs a few microseconds.
      // A run that opened this file before the unlink reads no holder from it,
      // as it does while the file is being claimed.
      [[maybe_unused]] int emptied = ::ftruncate(fd, 0);
    }
    ::close(fd);
  }
  held().clear();
}

}  // namespace korvatine::fs
