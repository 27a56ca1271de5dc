/*
 * Checks how the temporary paths follow TMPDIR and how the directories are created, refused and
 * removed, working on the real file system. Directory, BinDirectory and ReportDirectory are shared
 * by the tests, so a test calls Reset after it changes TMPDIR and before it reads them. The
 * fixture supplies a scratch directory and puts the environment back afterwards.
 */
#include "pkg/core/tmp/tmp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvatine::core::tmp {
namespace {

class TmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // An unset variable and an empty one both save as ""; hadTmp_ tells them apart for TearDown.
    saved_ = old ? old : "";
    hadTmp_ = old != nullptr;
    // mkdtemp writes over the six X in place, so it needs a writable array.
    char templ[] = "/tmp/korvatine-tmptest-XXXXXX";
    base_ = mkdtemp(templ);
  }
  void TearDown() override {
    // The variable comes back before Reset, so the paths are worked out from the restored value.
    if (hadTmp_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
    Reset();
    std::filesystem::remove_all(base_);
  }
  std::string base_, saved_;
  bool hadTmp_ = false;
};

TEST_F(TmpTest, PathsFollowTMPDIR) {
  unsetenv("TMPDIR");
  Reset();
  EXPECT_EQ(Directory, "/tmp/korvatine");
  setenv("TMPDIR", "", 1);
  Reset();
  EXPECT_EQ(Directory, "/tmp/korvatine");
  setenv("TMPDIR", "/tmp/x/", 1);
  Reset();
  EXPECT_EQ(Directory, "/tmp/x/korvatine");
  EXPECT_EQ(BinDirectory, "/tmp/x/korvatine/bin");
  EXPECT_EQ(ReportDirectory, "/tmp/x/korvatine/report");
}

TEST_F(TmpTest, CreateIsPrivateAndRefusesForeignOrOddPaths) {
  setenv("TMPDIR", base_.c_str(), 1);
  Reset();
  ASSERT_TRUE(Create().has_value());
  struct stat st;
  ASSERT_EQ(stat(Directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Create().has_value()) << "an existing private directory is fine";

  auto bin = InitBin();
  ASSERT_TRUE(bin.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*bin));

  // chmod is not subject to the umask, so the directory really is open to others here.
  chmod(Directory.c_str(), 0777);
  auto open = Create();
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().message().find("--unique-tmp-dir"), std::string::npos);
  chmod(Directory.c_str(), 0700);

  ASSERT_TRUE(Clean().has_value());
  EXPECT_FALSE(std::filesystem::exists(Directory));
  EXPECT_TRUE(Clean().has_value()) << "cleaning a missing directory is no error";

  std::ofstream(Directory) << "plain file";
  EXPECT_FALSE(Create().has_value());
  std::filesystem::remove(Directory);

  // The link leads to a real directory, so a check that follows links would accept it.
  std::filesystem::create_directory(base_ + "/elsewhere");
  std::filesystem::create_directory_symlink(base_ + "/elsewhere", Directory);
  EXPECT_FALSE(Create().has_value());
}

TEST_F(TmpTest, UniqueDirectoriesDiffer) {
  setenv("TMPDIR", base_.c_str(), 1);
  Reset();
  ASSERT_TRUE(InitUnique().has_value());
  std::string first = Directory;
  ASSERT_TRUE(InitUnique().has_value());
  EXPECT_NE(first, Directory);
  std::string name = std::filesystem::path(Directory).filename().string();
  ASSERT_EQ(name.rfind("korvatine-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("korvatine-").size() + 6);
  EXPECT_EQ(name.find("XXXX"), std::string::npos) << "only random characters follow the prefix: " << name;
  EXPECT_EQ(BinDirectory, Directory + "/bin");
  struct stat st;
  ASSERT_EQ(stat(Directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace korvatine::core::tmp
