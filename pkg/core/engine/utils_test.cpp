/*
 * Runs the path expansion and the default lookup on real files in a temporary directory and
 * compares the lists they return. The fixture makes that directory the working directory, so the
 * tests can pass relative paths and expect them back as spelled. Log output is captured in the
 * same fixture, which lets a test check what was reported about a path.
 */
#include "pkg/core/engine/utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::engine {
namespace {

// Changes the working directory of the whole process, so the old one is put back in TearDown,
// while `dir` still exists.
class InDirectory : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    CapturedLogTest::SetUp();
  }
  void TearDown() override {
    CapturedLogTest::TearDown();
    std::filesystem::current_path(old);
  }
  fs::testing::TempDir dir;
  std::filesystem::path old;
};

using Paths = std::vector<std::string>;

TEST_F(InDirectory, NamedFileBringsPartialFilesOfItsDirectory) {
  dir.write("m/a.yaml", "");
  dir.write("m/_common.yaml", "");
  dir.write("m/_other.yml", "");
  dir.write("m/_notes.txt", "");
  // A directory whose name fits the partial file pattern; the expected list shows that it is not
  // taken for a file.
  std::filesystem::create_directory("m/_dir.yaml");
  // The second path is also met while the directory of the first is searched, yet it appears once.
  auto [manifests, partials] = sanitizeKorvatineManifestFilePath({"m/a.yaml", "m/_common.yaml"});
  EXPECT_EQ(manifests, (Paths{"m/a.yaml"}));
  EXPECT_EQ(partials, (Paths{"m/_common.yaml", "m/_other.yml"}));
}

TEST_F(InDirectory, DirectoryWalkSortsEveryRegularFile) {
  dir.write("d/b.yaml", "");
  dir.write("d/a/z.yaml", "");
  dir.write("d/_x.txt", "");
  dir.write("d/README.md", "");
  std::filesystem::create_symlink("b.yaml", "d/link.yaml");
  auto [manifests, partials] = sanitizeKorvatineManifestFilePath({"d", "d/b.yaml"});
  // Names sort by byte, so "README.md" precedes "a/z.yaml". The walk does not filter by extension,
  // leaves out the link, and the file named again adds nothing.
  EXPECT_EQ(manifests, (Paths{"d/README.md", "d/a/z.yaml", "d/b.yaml"}));
  EXPECT_EQ(partials, (Paths{"d/_x.txt"}));
}

TEST_F(InDirectory, LinkedDirectoryAndMissingPathsYieldNothing) {
  dir.write("real/a.yaml", "");
  std::filesystem::create_directory_symlink("real", "linked");
  auto [manifests, partials] = sanitizeKorvatineManifestFilePath({"linked", "missing.yaml"});
  EXPECT_TRUE(manifests.empty());
  EXPECT_TRUE(partials.empty());
  EXPECT_NE(out_.str().find(R"(ERROR: Loading Korvatine manifest "missing.yaml": stat missing.yaml: no such file or directory)"),
            std::string::npos)
      << out_.str();
}

TEST_F(InDirectory, TwoSpellingsOfOneFileStayTwo) {
  dir.write("a.yaml", "");
  // Duplicates are found by comparing the text of the paths, not the files behind them.
  auto [manifests, partials] = sanitizeKorvatineManifestFilePath({"a.yaml", "./a.yaml", "a.yaml"});
  EXPECT_EQ(manifests, (Paths{"a.yaml", "./a.yaml"}));
}

TEST_F(InDirectory, DefaultManifestsFileFirstCueOnlyWhenExperimental) {
  manifest::Manifest none;
  EXPECT_FALSE(detectDefaultManifests(none, false));

  dir.write("korvatine.yaml", "");
  dir.write("korvatine.cue", "");
  dir.write("korvatine.d/x.yaml", "");
  manifest::Manifest set;
  EXPECT_TRUE(detectDefaultManifests(set, false));
  EXPECT_EQ(set.Manifests, (Paths{"korvatine.yaml", "korvatine.d"}));
  manifest::Manifest experimental;
  EXPECT_TRUE(detectDefaultManifests(experimental, true));
  EXPECT_EQ(experimental.Manifests, (Paths{"korvatine.yaml", "korvatine.cue", "korvatine.d"}));
  EXPECT_NE(out_.str().find(R"(Default Korvatine manifest directory detected "korvatine.d")"), std::string::npos);

  manifest::Manifest named;
  named.Manifests = {"other.yaml"};
  // The default files written above still exist here, but a set that names a manifest is left as
  // it was.
  EXPECT_TRUE(detectDefaultManifests(named, false));
  EXPECT_EQ(named.Manifests, (Paths{"other.yaml"}));
}

}  // namespace
}  // namespace korvatine::core::engine
