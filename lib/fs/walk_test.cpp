#include "lib/fs/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lib/fs/testing.hpp"

namespace korvatine::fs {
namespace {

// "path kind" lines of a walk, relative to the root, with errors.
std::string walk(const std::string& root, const std::function<Status(const std::string&, const DirEntry*)>& steer = {}) {
  std::string out;
  auto st = WalkDir(root, [&](const std::string& path, const DirEntry* d, const Error& err) -> Status {
    std::string rel = path.size() > root.size() ? path.substr(root.size() + 1) : ".";
    if (!err.empty()) {
      out += rel + " error " + err.message() + "\n";
      return fail(err);
    }
    out += rel + (d->IsDir() ? " dir" : d->IsSymlink() ? " link" : d->IsRegular() ? " file" : " other") + "\n";
    return steer ? steer(path, d) : Status{};
  });
  if (!st) out += "=> " + st.error().message() + "\n";
  return out;
}

TEST(FsWalkDir, LexicalOrderLinksNotFollowed) {
  testing::TempDir dir;
  dir.write("b/z.txt", "");
  dir.write("b/a.txt", "");
  dir.write("a.txt", "");
  dir.write("B.txt", "");
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory_symlink(dir / "b", dir / "c-link");
  EXPECT_EQ(walk(dir.path()),
            ". dir\nB.txt file\na.txt file\nb dir\nb/a.txt file\nb/z.txt file\nc-link link\nempty dir\n");
}

TEST(FsWalkDir, SkipDirAndSkipAll) {
  testing::TempDir dir;
  dir.write("a/1", "");
  dir.write("b/1", "");
  dir.write("b/2", "");
  dir.write("c/1", "");
  EXPECT_EQ(walk(dir.path(), [](const std::string&, const DirEntry* d) -> Status {
              if (d->name == "a") return fail(SkipDir);
              if (d->name == "1" && !d->IsDir()) return fail(SkipDir);  // rest of this directory
              return {};
            }),
            ". dir\na dir\nb dir\nb/1 file\nc dir\nc/1 file\n");
  EXPECT_EQ(walk(dir.path(), [](const std::string&, const DirEntry* d) -> Status {
              if (d->name == "b") return fail(SkipAll);
              return {};
            }),
            ". dir\na dir\na/1 file\nb dir\n");
  EXPECT_EQ(walk(dir.path(), [](const std::string&, const DirEntry* d) -> Status {
              if (d->name == "b") return fail("stop here");
              return {};
            }),
            ". dir\na dir\na/1 file\nb dir\n=> stop here\n");
}

TEST(FsWalkDir, MissingRootAndUnreadableDirectory) {
  testing::TempDir dir;
  EXPECT_EQ(walk(dir / "none"), ". error lstat " + (dir / "none") + ": no such file or directory\n=> lstat " +
                                    (dir / "none") + ": no such file or directory\n");
  dir.write("locked/inner", "");
  dir.write("open/f", "");
  ::chmod((dir / "locked").c_str(), 0300);  // nobody may list it, not even its owner
  std::string root = dir.path();
  auto out = testing::RunUnprivileged([&] { return walk(root); });
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, ". dir\nlocked dir\nlocked error open " + (dir / "locked") + ": permission denied\n=> open " +
                      (dir / "locked") + ": permission denied\n");
}

TEST(FsWalkDir, PathsAreJoinedCleanAndListingsMayComeFromElsewhere) {
  testing::TempDir dir;
  dir.write("a/b/c.txt", "");
  // Each path as Join would make it, whatever the root looks like.
  for (const std::string& root : {dir / "a/./", dir / "a//b/.."}) {
    std::vector<std::string> paths;
    ASSERT_TRUE(WalkDir(root, [&](const std::string& path, const DirEntry*, const Error&) -> Status {
      paths.push_back(path);
      return {};
    }));
    EXPECT_EQ(paths, (std::vector<std::string>{root, dir / "a/b", dir / "a/b/c.txt"})) << root;
  }
  // The listing function is asked once per directory, and its word is taken.
  std::vector<std::string> asked, paths;
  auto listing = [&](const std::string& path) -> Result<std::vector<DirEntry>> {
    asked.push_back(path);
    if (path == dir.path()) return std::vector<DirEntry>{{"x", S_IFREG}, {"y", S_IFDIR}};
    return fail(Error("no listing"));
  };
  auto st = WalkDir(
      dir.path(),
      [&](const std::string& path, const DirEntry*, const Error& err) -> Status {
        paths.push_back(path + (err.empty() ? "" : " " + err.message()));
        return {};
      },
      listing);
  EXPECT_TRUE(st);
  EXPECT_EQ(asked, (std::vector<std::string>{dir.path(), dir / "y"}));
  EXPECT_EQ(paths, (std::vector<std::string>{dir.path(), dir / "x", dir / "y", dir / "y no listing"}));
}

TEST(FsWalkTree, LaterWalksGoOverTheFirstListingsAndAreSteeredAlike) {
  testing::TempDir dir;
  dir.write("a/1", "");
  dir.write("b/1", "");
  dir.write("b/2", "");
  std::vector<std::string> asked;
  WalkTree tree([&](const std::string& path) {
    asked.push_back(path);
    return ReadDir(path);
  });
  auto walk = [&](const std::function<Status(const DirEntry&)>& steer) {
    std::string out;
    auto st = tree.Walk(dir.path(), [&](const std::string& path, const DirEntry* d, const Error& err) -> Status {
      out += (path.size() > dir.path().size() ? path.substr(dir.path().size() + 1) : ".") + " ";
      return err.empty() ? steer(*d) : fail(err);
    });
    return st ? out : out + "=> " + st.error().message();
  };
  auto skipA = [](const DirEntry& d) -> Status { return d.name == "a" ? fail(SkipDir) : Status{}; };
  EXPECT_EQ(walk(skipA), ". a b b/1 b/2 ");
  EXPECT_EQ(asked, (std::vector<std::string>{dir.path(), dir / "b"}));
  dir.write("b/3", "");
  // What a walk skipped is listed when one enters it; the rest is not listed again.
  EXPECT_EQ(walk([](const DirEntry& d) -> Status { return d.name == "1" ? fail(SkipDir) : Status{}; }), ". a a/1 b b/1 ");
  EXPECT_EQ(asked, (std::vector<std::string>{dir.path(), dir / "b", dir / "a"}));
  EXPECT_EQ(walk([](const DirEntry& d) -> Status { return d.name == "b" ? fail("stop") : Status{}; }), ". a a/1 b => stop");
  EXPECT_EQ(walk([](const DirEntry& d) -> Status { return d.name == "a" ? fail(SkipAll) : Status{}; }), ". a ");
  // The root is looked at each time.
  std::filesystem::remove_all(dir / "a");
  std::filesystem::remove_all(dir / "b");
  std::filesystem::remove(dir.path());
  EXPECT_EQ(walk(skipA), ". => lstat " + dir.path() + ": no such file or directory");
}

}  // namespace
}  // namespace korvatine::fs
