#include "lib/fs/lock.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"

namespace korvatine::fs {
namespace {

// A lock is this process's until it ends: taking it again succeeds, another
// process is refused at once and told who holds it.
TEST(FsLockForProcess, NamesTheProcessHoldingIt) {
  testing::TempDir dir;
  const std::string path = dir / "x.lock";
  ASSERT_TRUE(LockForProcess(path));
  ASSERT_TRUE(LockForProcess(path));
  EXPECT_EQ(dir.read("x.lock"), std::to_string(::getpid()) + "\n");

  // Another process holding a second lock file.
  const std::string other = dir / "y.lock";
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(other.c_str(), O_RDWR | O_CREAT, 0644);
    std::string text = std::to_string(::getpid()) + "\n";
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, text.data(), text.size()) < 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  pid_t holder = 0;
  auto st = LockForProcess(other, &holder);
  ASSERT_FALSE(st);
  EXPECT_EQ(holder, pid);
  EXPECT_EQ(st.error().message(), other + " is locked by process " + std::to_string(pid));
  EXPECT_TRUE(st.error().is(ErrLocked));
  (void)!::write(done[1], "d", 1);
  ::waitpid(pid, nullptr, 0);
  // Once it has ended, the lock is free.
  EXPECT_TRUE(LockForProcess(other));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// Once released (at exit), the lock files are gone and free to take again.
TEST(FsLockForProcess, ReleasedLocksLeaveNoFile) {
  testing::TempDir dir;
  const std::string path = dir / "z.lock";
  ASSERT_TRUE(LockForProcess(path));
  ReleaseProcessLocks();
  EXPECT_FALSE(Exists(path));
  ASSERT_TRUE(LockForProcess(path));
  ReleaseProcessLocks();
}

}  // namespace
}  // namespace korvatine::fs
