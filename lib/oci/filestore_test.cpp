#include "lib/oci/filestore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"

namespace korvatine::oci {
namespace {

namespace stdfs = std::filesystem;

using fs::testing::TempDir;

TEST(OciFileStore, RefusesTitlesThatLeaveTheRoot) {
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "..", "."})
    EXPECT_TRUE(SafeJoin("/store/d", bad).error().is(ErrPathTraversal)) << bad;
  EXPECT_EQ(*SafeJoin("/store/d", "korvatine.d/a.yaml"), "/store/d/korvatine.d/a.yaml");
  EXPECT_EQ(*SafeJoin("/store/d", "./a//b"), "/store/d/a/b");
}

TEST(OciFileStore, WritesNamedContentAsFilesAndKeepsTheRestInMemory) {
  TempDir dir;
  auto store = FileStore::New(dir.path(), 8);
  ASSERT_TRUE(store);
  Descriptor a = DescriptorFor("x/a", "same");
  a.Annotations[AnnotationTitle] = "sub/a.txt";
  Descriptor b = a;
  b.Annotations[AnnotationTitle] = "b.txt";
  ASSERT_TRUE((*store)->Push(a, "same"));
  // The same content under another name is a file of its own.
  EXPECT_FALSE(*(*store)->Exists(b));
  ASSERT_TRUE((*store)->Push(b, "same"));
  std::ifstream in(dir.path() + "/sub/a.txt");
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "same");
  EXPECT_TRUE(stdfs::exists(dir.path() + "/b.txt"));

  Descriptor evil = DescriptorFor("x/a", "bad");
  evil.Annotations[AnnotationTitle] = "../escape.txt";
  EXPECT_TRUE((*store)->Push(evil, "bad").error().is(ErrPathTraversal));
  EXPECT_FALSE(stdfs::exists(stdfs::path(dir.path()).parent_path() / "escape.txt"));

  auto small = DescriptorFor("x/m", "1234");
  ASSERT_TRUE((*store)->Push(small, "1234"));
  auto big = DescriptorFor("x/m", "56789");
  EXPECT_TRUE((*store)->Push(big, "56789").error().is(ErrMemoryLimitExceeded));
  EXPECT_FALSE((*store)->Push(DescriptorFor("x/m", "abc"), "abd"));  // content is not what the descriptor says
  ASSERT_TRUE((*store)->Tag(small, "v1"));
  EXPECT_EQ((*store)->Resolve("v1")->Digest, small.Digest);
  EXPECT_EQ(*(*store)->Fetch(small), "1234");
}

TEST(OciFileStore, AddsFilesOnceByName) {
  TempDir dir;
  std::ofstream(dir.path() + "/m.yaml") << "name: x\n";
  stdfs::create_directories(dir.path() + "/d");
  auto store = FileStore::New(dir.path());
  auto d = (*store)->Add("m.yaml", "x/m", "m.yaml");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Title(), "m.yaml");
  EXPECT_EQ(d->Size, 8);
  EXPECT_TRUE((*store)->Add("m.yaml", "x/m", "m.yaml").error().is(ErrDuplicateName));
  EXPECT_FALSE((*store)->Add("d", "x/m", "d"));
  EXPECT_EQ(*(*store)->Fetch(*d), "name: x\n");
}

}  // namespace
}  // namespace korvatine::oci
