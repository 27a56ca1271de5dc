/*
 * Runs the file functions on a real disk and checks content, mode and the number of directory
 * entries, since a leftover temporary file shows only in that count. Tests that touch the disk
 * work in their own temporary directory. Permission cases run without root's rights, because root
 * passes the checks they rely on. Cases that need a signal, a size limit or a pipe writer fork a
 * child, whose outcome returns through a pipe or its wait status.
 */
#include "lib/fs/fs.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "lib/fs/testing.hpp"

namespace korvatine::fs {
namespace {

// Masks off the file type bits, so 0100644 becomes 0644, but keeps the set-ID and sticky bits.
// Links are followed, so this gives the mode of the file behind one.
mode_t modeOf(const std::string& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts hidden names too, which matters because temporary files are named ".<name>.tmp-<suffix>".
// It does not go into subdirectories.
size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FsWriteFile, NewFileTakesPermLessUmask) {
  testing::TempDir dir;
  // The mask belongs to the whole process, so it is put back after the writes. It turns the
  // default 0666 into 0644 and leaves 0600 as it is.
  mode_t old = ::umask(022);
  ASSERT_TRUE(WriteFile(dir / "new.txt", "hello\n"));
  ASSERT_TRUE(WriteFile(dir / "secret.txt", "s", 0600));
  ::umask(old);
  EXPECT_EQ(dir.read("new.txt"), "hello\n");
  EXPECT_EQ(modeOf(dir / "new.txt"), 0644u);
  EXPECT_EQ(modeOf(dir / "secret.txt"), 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 2u) << "no temporary file is left behind";
}

TEST(FsWriteFile, ReplacingKeepsModeAndLeavesNoTemporary) {
  testing::TempDir dir;
  dir.write("script.sh", "old content that is longer than the new one\n");
  ::chmod((dir / "script.sh").c_str(), 0751);
  // The new text is shorter, so any tail of the old one would show. Mode 0751 has execute bits
  // that the default 0666 could never give, so it must come from the replaced file.
  ASSERT_TRUE(WriteFile(dir / "script.sh", "new\n"));
  EXPECT_EQ(dir.read("script.sh"), "new\n");
  EXPECT_EQ(modeOf(dir / "script.sh"), 0751u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  ASSERT_TRUE(WriteFile(dir / "script.sh", ""));
  EXPECT_EQ(dir.read("script.sh"), "");
}

TEST(FsWriteFile, FollowsSymbolicLinks) {
  testing::TempDir dir;
  dir.write("real/target.yaml", "a: 1\n");
  std::filesystem::create_symlink("real/target.yaml", dir / "link.yaml");
  // The missing target is not an error: following the link ends at a path that does not exist, and
  // the write creates that file.
  std::filesystem::create_symlink("real/missing.yaml", dir / "dangling.yaml");
  ASSERT_TRUE(WriteFile(dir / "link.yaml", "a: 2\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.yaml")) << "the link stays a link";
  EXPECT_EQ(dir.read("real/target.yaml"), "a: 2\n");
  ASSERT_TRUE(WriteFile(dir / "dangling.yaml", "b\n"));
  EXPECT_EQ(dir.read("real/missing.yaml"), "b\n");
  // The temporary file is made beside the link's target, not beside the link, so this is the
  // directory to count.
  EXPECT_EQ(entriesIn(dir / "real"), 2u);
}

TEST(FsWriteFileNoFollow, ReplacesALinkWithAnExactModeFile) {
  testing::TempDir dir;
  dir.write("victim.txt", "keep\n");
  std::filesystem::create_symlink(dir / "victim.txt", dir / "script.sh");
  // This mask would cut 0644 down to 0600; the mode holds only because it is set again on the open
  // file after creation.
  mode_t old = ::umask(077);
  ASSERT_TRUE(WriteFileNoFollow(dir / "script.sh", "echo hi", 0644));
  ::umask(old);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "script.sh"));
  EXPECT_EQ(dir.read("script.sh"), "echo hi");
  EXPECT_EQ(dir.read("victim.txt"), "keep\n");
  EXPECT_EQ(modeOf(dir / "script.sh"), 0644u);
  ::chmod((dir / "script.sh").c_str(), 0777);
  // No mode is passed, so the default 0600 applies and the 0777 just set is dropped with the old
  // file.
  ASSERT_TRUE(WriteFileNoFollow(dir / "script.sh", "again"));
  EXPECT_EQ(modeOf(dir / "script.sh"), 0600u) << "the mode is the one asked for, not the old one";
  EXPECT_EQ(entriesIn(dir.path()), 2u);
  std::filesystem::create_directory(dir / "d");
  EXPECT_FALSE(WriteFileNoFollow(dir / "d", "x"));
}

TEST(FsWriteFile, Failures) {
  testing::TempDir dir;
  auto missing = WriteFile(dir / "no/such/dir/f.txt", "x");
  ASSERT_FALSE(missing);
  // What fails is the opening of the temporary file, yet the message names the path the caller
  // gave.
  EXPECT_EQ(missing.error().message(), "open " + (dir / "no/such/dir/f.txt") + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(ErrNotExist));

  std::filesystem::create_directory(dir / "adir");
  auto isDir = WriteFile(dir / "adir", "x");
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "open " + (dir / "adir") + ": is a directory");

  // The link names itself, so following it stops after 40 steps with an error instead of running
  // on.
  std::filesystem::create_symlink("loop", dir / "loop");
  EXPECT_FALSE(WriteFile(dir / "loop", "x"));
}

// A directory that takes no new files: the writable file in it is written in
// place; a new file there is refused.
TEST(FsWriteFile, UnwritableDirectoryWritesInPlace) {
  testing::TempDir dir;
  dir.write("ro/f.txt", "a longer old content\n");
  ::chmod((dir / "ro/f.txt").c_str(), 0666);
  ::chmod((dir / "ro").c_str(), 0555);
  std::string target = dir / "ro/f.txt";
  // The file is open to all but its directory is not, so the temporary file is refused and the
  // write falls back to the file itself. The old text is longer, so the cut to the new length is
  // tested too. The second call has no old file to fall back on, and the refusal stands.
  auto out = testing::RunUnprivileged([&] {
    auto st = WriteFile(target, "new\n");
    auto created = WriteFile(target + ".new", "x");
    return (st ? std::string("ok") : st.error().message()) + "|" +
           (created ? std::string("ok") : created.error().message());
  });
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, "ok|open " + target + ".new: permission denied");
  EXPECT_EQ(dir.read("ro/f.txt"), "new\n");
  EXPECT_EQ(modeOf(target), 0666u);
  EXPECT_EQ(entriesIn(dir / "ro"), 1u);
}

// A full disk during an in-place write (here a file-size limit, which the
// reservation meets as a full disk would): the write fails before any old
// byte is overwritten, and the file keeps its whole old text.
TEST(FsWriteFile, InPlaceWriteThatCannotGrowKeepsTheOldText) {
  testing::TempDir dir;
  const std::string old = "line 1\nline 2\nline 3\nline 4\nline 5\n";
  dir.write("ro/f.txt", old);
  ::chmod((dir / "ro/f.txt").c_str(), 0666);
  ::chmod((dir / "ro").c_str(), 0555);
  const std::string target = dir / "ro/f.txt";
  // This is 49 bytes against 35 old ones, with a limit of 39 set below. Without the reservation, a
  // plain write would overwrite the old text and stop at byte 39, leaving a mix of both.
  const std::string longer = "LINE 1\nLINE 2\nLINE 3\nLINE 4\nLINE 5\nLINE 6\nLINE 7\n";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Groups go before the user, since a process that has given up root can no longer change them.
    // Exit status 77 tells the parent to skip the test.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(77);
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored first, because its default action would kill the child before the error
    // could be reported.
    struct rlimit limit = {static_cast<rlim_t>(old.size() + 4), static_cast<rlim_t>(old.size() + 4)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(78);
    auto st = WriteFile(target, longer);
    std::string out = st ? std::string("ok") : st.error().message();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The loop ends only when every write end is closed, which is why the parent has closed its own.
  // Reading comes before waiting, so the child cannot stay blocked on a full pipe.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop privileges";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "write " + target + ": file too large");
  EXPECT_EQ(dir.read("ro/f.txt"), old);
  EXPECT_EQ(entriesIn(dir / "ro"), 1u);
}

// A file the user may not write is refused as a truncating open would refuse
// it, although the directory would let a rename replace it.
TEST(FsWriteFile, ReadOnlyFileIsRefused) {
  testing::TempDir dir;
  dir.write("f.txt", "keep\n");
  ::chmod((dir / "f.txt").c_str(), 0444);
  ::chmod(dir.path().c_str(), 0777);
  std::string target = dir / "f.txt";
  // With the directory at 0777 a rename would succeed, so the refusal must come from the access
  // check on the file. The error's kind is tested inside the call and sent back as the "[perm]"
  // mark, since the result is only text.
  auto out = testing::RunUnprivileged([&] {
    auto st = WriteFile(target, "lost\n");
    return st ? std::string("ok") : st.error().message() + (st.error().is(ErrPermission) ? " [perm]" : "");
  });
  ::chmod(dir.path().c_str(), 0755);
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, "open " + target + ": permission denied [perm]");
  EXPECT_EQ(dir.read("f.txt"), "keep\n");
  EXPECT_EQ(modeOf(target), 0444u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// SIGINT or SIGTERM during a write: the temporary file goes, the target stays.
TEST(FsWriteFile, SignalRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    testing::TempDir dir;
    dir.write("f.txt", "keep\n");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The hook runs once the temporary file is open and registered for clean-up. The handler
      // removes it, restores the default action and raises the signal again, which ends the child.
      // If the file were not there, no signal would be raised and the parent's WIFSIGNALED check
      // would fail.
      SetWriteHookForTesting([&](const std::string& temp) {
        if (::access(temp.c_str(), F_OK) == 0) ::raise(sig);
      });
      (void)WriteFile(dir / "f.txt", "lost\n");
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(dir.read("f.txt"), "keep\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file left after signal " << sig;
  }
}

TEST(FsReadFile, ContentAndErrors) {
  testing::TempDir dir;
  std::string big(200000, 'x');
  dir.write("big", big);
  auto r = ReadFile(dir / "big");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, big);
  auto missing = ReadFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(ErrNotExist));
  // A directory can be opened for reading, so the error comes from the first read and the message
  // starts with "read", not "open".
  auto isDir = ReadFile(dir.path());
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "read " + dir.path() + ": is a directory");
}

// Sizes about the first read's room and past it read whole, and a small
// text does not keep that room.
TEST(FsReadFile, SizesAboutTheFirstRead) {
  testing::TempDir dir;
  for (size_t size : {0, 1, 4095, 16383, 16384, 16385, 65536, 131072, 300001}) {
    std::string text(size, 'a');
    // A different letter at each 97th byte makes a lost, repeated or shifted piece show up, which
    // a text of one letter would hide.
    for (size_t i = 0; i < size; i += 97) text[i] = char('a' + i % 26);
    dir.write("f", text);
    auto r = ReadFile(dir / "f");
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(*r, text) << size;
    // This is the slack readAll allows before it shrinks the text: a 4095-byte file read into 16
    // KiB of room exceeds 1023 + 64 spare bytes and is cut down.
    EXPECT_LE(r->capacity(), size + size / 4 + 64) << size;
    // The fallback "-" keeps a failed read of the empty file from passing as an empty text.
    EXPECT_EQ(ReadRegularFile(dir / "f").value_or("-"), text) << size;
  }
}

// Only regular files are read: a device (also behind a link) or a FIFO is
// refused at once, without blocking or reading without end.
TEST(FsReadRegularFile, RefusesDevicesAndFifos) {
  testing::TempDir dir;
  dir.write("plain", "text\n");
  std::filesystem::create_symlink(dir / "plain", dir / "link");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  // Nothing writes to this FIFO, so a blocking open would hang the test here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadRegularFile(dir / "plain").value_or(""), "text\n");
  EXPECT_EQ(ReadRegularFile(dir / "link").value_or(""), "text\n");
  // Read by its size, and whole where the size says nothing (a kernel file).
  const std::string big(200000, 'y');
  dir.write("big", big);
  EXPECT_EQ(ReadRegularFile(dir / "big").value_or(""), big);
  // Such a file reports size 0 but has content, so it must be read to its end and not by its size.
  EXPECT_NE(ReadRegularFile("/proc/self/status").value_or("").find("Pid:"), std::string::npos);
  for (const std::string name : {"zero", "fifo"}) {
    auto r = ReadRegularFile(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "open " + (dir / name) + ": not a regular file");
  }
  auto isDir = ReadRegularFile(dir.path());
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "read " + dir.path() + ": is a directory");
  EXPECT_TRUE(ReadRegularFile(dir / "none").error().is(ErrNotExist));
}

// A pipe (a shell's "<(...)") may be read where asked for, up to a bound; a
// named FIFO and a device stay refused.
TEST(FsReadRegularFileOrPipe, ReadsPipesUpToABound) {
  testing::TempDir dir;
  dir.write("plain", "text\n");
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The text has five bytes and the bound is 4: the bound applies to pipes, not to regular files.
  EXPECT_EQ(ReadRegularFileOrPipe(dir / "plain", 4).value_or(""), "text\n");
  for (const std::string name : {"zero", "fifo"}) {
    auto r = ReadRegularFileOrPipe(dir / name, 1 << 20);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "open " + (dir / name) + ": not a regular file");
  }
  // Forks a writer and reads its pipe through a /dev/fd path. The parent closes its write end
  // first, or the read would never meet the end. A failure returns the message from its first
  // colon on, as the descriptor number before it varies.
  auto fromPipe = [](const std::string& content, size_t bound) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      (void)!::write(fds[1], content.data(), content.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string path = "/dev/fd/" + std::to_string(fds[0]);
    auto r = ReadRegularFileOrPipe(path, bound);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return r ? *r : r.error().message().substr(r.error().message().find(':'));
  };
  EXPECT_EQ(fromPipe("name: piped\n", 100), "name: piped\n");
  EXPECT_EQ(fromPipe(std::string(1000, 'x'), 100), ": more than 100 bytes from a pipe");
}

TEST(FsMkdirAll, CreatesParentsAndRefusesFiles) {
  testing::TempDir dir;
  // The trailing slash is skipped when the parent is looked for, so the parent of "a/b/c/" is
  // "a/b" and not "a/b/c".
  ASSERT_TRUE(MkdirAll(dir / "a/b/c/"));
  EXPECT_TRUE(IsDir(dir / "a/b/c"));
  EXPECT_TRUE(MkdirAll(dir / "a/b"));
  dir.write("file", "x");
  // The missing "sub" sends the call up to its parent, which exists but is a file, so the error
  // names "file".
  auto st = MkdirAll(dir / "file/sub");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + (dir / "file") + ": not a directory");
  EXPECT_TRUE(Exists(dir / "file"));
  EXPECT_FALSE(IsDir(dir / "file"));
  EXPECT_FALSE(Exists(dir / "none"));
}

TEST(FsErrors, Texts) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  // The C library starts this text with a capital; only that first letter is made small.
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
  EXPECT_TRUE(PathError("open", "/x", EEXIST).is(ErrExist));
  EXPECT_FALSE(PathError("open", "/x", EIO).is(ErrNotExist));
}

}  // namespace
}  // namespace korvatine::fs
