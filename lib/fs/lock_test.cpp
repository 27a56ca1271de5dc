#include "lib/fs/lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/locktesting.hpp"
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
  testing::OtherProcessLock otherRun(other);
  ASSERT_TRUE(otherRun.held());
  const pid_t pid = otherRun.pid();
  pid_t holder = 0;
  auto st = LockForProcess(other, &holder);
  ASSERT_FALSE(st);
  EXPECT_EQ(holder, pid);
  EXPECT_EQ(st.error().message(), other + " is locked by process " + std::to_string(pid));
  EXPECT_TRUE(st.error().is(ErrLocked));
  otherRun.release();
  // Once it has ended, the lock is free.
  EXPECT_TRUE(LockForProcess(other));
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
