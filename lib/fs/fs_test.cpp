#include "lib/fs/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/fs/testing.hpp"

namespace korvatine::fs {
namespace {

mode_t modeOf(const std::string& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FsWriteFile, NewFileTakesPermLessUmask) {
  testing::TempDir dir;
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
  std::filesystem::create_symlink("real/missing.yaml", dir / "dangling.yaml");
  ASSERT_TRUE(WriteFile(dir / "link.yaml", "a: 2\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.yaml")) << "the link stays a link";
  EXPECT_EQ(dir.read("real/target.yaml"), "a: 2\n");
  ASSERT_TRUE(WriteFile(dir / "dangling.yaml", "b\n"));
  EXPECT_EQ(dir.read("real/missing.yaml"), "b\n");
  EXPECT_EQ(entriesIn(dir / "real"), 2u);
}

TEST(FsWriteFileNoFollow, ReplacesALinkWithAnExactModeFile) {
  testing::TempDir dir;
  dir.write("victim.txt", "keep\n");
  std::filesystem::create_symlink(dir / "victim.txt", dir / "script.sh");
  mode_t old = ::umask(077);
  ASSERT_TRUE(WriteFileNoFollow(dir / "script.sh", "echo hi", 0644));
  ::umask(old);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "script.sh"));
  EXPECT_EQ(dir.read("script.sh"), "echo hi");
  EXPECT_EQ(dir.read("victim.txt"), "keep\n");
  EXPECT_EQ(modeOf(dir / "script.sh"), 0644u);
  ::chmod((dir / "script.sh").c_str(), 0777);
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
  EXPECT_EQ(missing.error().message(), "open " + (dir / "no/such/dir/f.txt") + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(ErrNotExist));

  std::filesystem::create_directory(dir / "adir");
  auto isDir = WriteFile(dir / "adir", "x");
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "open " + (dir / "adir") + ": is a directory");

  std::filesystem::create_symlink("loop", dir / "loop");
  EXPECT_FALSE(WriteFile(dir / "loop", "x"));
}

TEST(FsWriteFile, UnwritableDirectoryLeavesFileIntact) {
  testing::TempDir dir;
  dir.write("ro/f.txt", "keep\n");
  ::chmod((dir / "ro/f.txt").c_str(), 0666);
  ::chmod((dir / "ro").c_str(), 0555);
  std::string target = dir / "ro/f.txt";
  auto out = testing::RunUnprivileged([&] {
    auto st = WriteFile(target, "lost\n");
    return st ? std::string("ok") : st.error().message() + (st.error().is(ErrPermission) ? " [perm]" : "");
  });
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, "open " + target + ": permission denied [perm]");
  EXPECT_EQ(dir.read("ro/f.txt"), "keep\n");
  EXPECT_EQ(entriesIn(dir / "ro"), 1u);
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
  auto isDir = ReadFile(dir.path());
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "read " + dir.path() + ": is a directory");
}

TEST(FsMkdirAll, CreatesParentsAndRefusesFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "a/b/c/"));
  EXPECT_TRUE(IsDir(dir / "a/b/c"));
  EXPECT_TRUE(MkdirAll(dir / "a/b"));
  dir.write("file", "x");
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
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
  EXPECT_TRUE(PathError("open", "/x", EEXIST).is(ErrExist));
  EXPECT_FALSE(PathError("open", "/x", EIO).is(ErrNotExist));
}

}  // namespace
}  // namespace korvatine::fs
