/*
 * Follows HCL files through their whole handling: Index turns paths into a map of entries, Read
 * loads the content of each, and Finish writes the changed ones and fills a result target. The
 * disk tests work in a temporary directory of their own.
 */
#include "pkg/plugins/utils/hclfiles/hclfiles.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"

namespace korvatine::plugins::utils::hclfiles {
namespace {

TEST(HclFiles, IndexDropsTheSchemeAndRepeats) {
  Files files = Index("file://main.tf", {"main.tf", "other.tf"});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("main.tf").originalFilePath, "main.tf");
  EXPECT_EQ(files.at("other.tf").filePath, "other.tf");
  EXPECT_TRUE(Index("", {}).empty());
}

TEST(HclFiles, ReadNamesAMissingFile) {
  fs::testing::TempDir dir;
  const std::string present = dir / "a.tf", missing = dir / "b.tf";
  ASSERT_TRUE(fs::WriteFile(present, "a = 1\n"));
  core::text::Text text;
  Files files = Index(present, {});
  ASSERT_TRUE(Read(files, text));
  EXPECT_EQ(files.at(present).content, "a = 1\n");
  files = Index(missing, {});
  auto st = Read(files, text);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "✗ The specified file \"" + missing + "\" does not exist");
}

TEST(HclFiles, FinishWritesAndReportsOnlyTheChangedFiles) {
  fs::testing::TempDir dir;
  const std::string a = dir / "a.tf", b = dir / "b.tf";
  core::text::Text text;
  // The dry run comes first, while `a` does not exist yet; after the real pass the "<missing>"
  // check could no longer hold.
  for (bool dryRun : {true, false}) {
    Files files = Index(b, {a});
    files.at(a).content = "x = 2\n";
    core::result::Target result;
    // The notes go in unsorted and the description below expects them sorted.
    ASSERT_TRUE(Finish({"z note", "a note"}, {a}, files, text, dryRun, result));
    EXPECT_TRUE(result.Changed);
    EXPECT_EQ(result.Result, core::result::ATTENTION);
    EXPECT_EQ(result.Description, "changes detected:\n\ta note\n\tz note");
    EXPECT_EQ(result.Files, std::vector<std::string>{a});
    EXPECT_EQ(fs::ReadFile(a).value_or("<missing>"), dryRun ? "<missing>" : "x = 2\n");
    // `b` is indexed but not named as changed, so even the real pass must not create it.
    EXPECT_EQ(fs::ReadFile(b).value_or("<missing>"), "<missing>");
  }
  core::result::Target unchanged;
  ASSERT_TRUE(Finish({"kept"}, {}, Index(a, {}), text, false, unchanged));
  EXPECT_FALSE(unchanged.Changed);
  EXPECT_EQ(unchanged.Result, core::result::SUCCESS);
  EXPECT_EQ(unchanged.Description, "no changes detected:\n\tkept");
}

}  // namespace
}  // namespace korvatine::plugins::utils::hclfiles
