/*
 * Covers the small helpers and option types of the config package: template detection, label
 * matching, file checksums, and the validation of manifest options and of the autodiscovery
 * grouping. Most cases are plain tables of input and expected result. The checksum test works on a
 * real file in the temporary directory, and the grouping test also captures the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg/core/pipeline/config/autodiscovery.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::pipeline::config {
namespace {

TEST(IsTemplatedString, Cases) {
  struct {
    const char* in;
    bool want;
  } cases[] = {
      {"", false},
      {"plain", false},
      {"{{ .x }}", true},
      {"a {{ source \"x\" }} b", true},
      {"}} before {{", false},
      {"{{ a }} and {{ open", false},
      {"{{}}", true},
      {"{{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemplatedString(c.in), c.want) << c.in;
}

TEST(IsMatchingLabel, Cases) {
  std::map<std::string, std::string> labels{{"team", "a"}, {"env", "prod"}};
  EXPECT_TRUE(IsMatchingLabel(labels, {}));
  EXPECT_TRUE(IsMatchingLabel({}, {}));
  EXPECT_TRUE(IsMatchingLabel(labels, {{"team", ""}}));
  EXPECT_TRUE(IsMatchingLabel(labels, {{"team", "a"}, {"env", "prod"}}));
  EXPECT_FALSE(IsMatchingLabel(labels, {{"team", "b"}}));
  // An empty filter value stands for any value, yet the label itself still has to be there.
  EXPECT_FALSE(IsMatchingLabel(labels, {{"owner", ""}}));
  EXPECT_FALSE(IsMatchingLabel({}, {{"team", ""}}));
  EXPECT_FALSE(IsMatchingLabel(labels, {{"team", "A"}}));
}

TEST(FileChecksum, DigestsRawContent) {
  auto dir = std::filesystem::temp_directory_path() / "korvatine-config-checksum";
  std::filesystem::create_directories(dir);
  auto path = (dir / "f.yaml").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is hashed.
  std::ofstream(path) << "abc";
  auto sum = FileChecksum(path);
  ASSERT_TRUE(sum) << sum.error().message();
  EXPECT_EQ(*sum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileChecksum((dir / "missing.yaml").string()));
  std::filesystem::remove_all(dir);
}

TEST(ManifestOptions, ValidateAndMerge) {
  for (const char* ok : {"", "workingdirectory", "manifest"}) EXPECT_TRUE(ManifestOptions{ok}.Validate()) << ok;
  auto bad = ManifestOptions{"Manifest"}.Validate();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "\"Manifest\" is not a valid value for \"relativepaths\", expecting one of \"workingdirectory\" or \"manifest\"");
  ManifestOptions o;
  o.Merge(ManifestOptions{"manifest"});
  EXPECT_EQ(o.RelativePaths, "manifest");
  // The first value set wins, so a second merge changes nothing.
  o.Merge(ManifestOptions{"workingdirectory"});
  EXPECT_EQ(o.RelativePaths, "manifest");
}

TEST(GroupBy, Validate) {
  using pipeline::autodiscovery::GroupBy;
  for (const char* ok : {"", "all", "individual"}) EXPECT_TRUE(GroupBy(ok).Validate()) << ok;
  // The capture has to be in place before Validate runs, as the failure is expected in the log as
  // well as in the returned error.
  log::ScopedLogCapture out(log::LevelInfo);
  auto bad = GroupBy("each").Validate();
  ASSERT_FALSE(bad);
  const std::string want =
      "autodiscovery key, 'groupby' is wrongly set to \"each\", and must be one of [\"\",\"all\",\"individual\"]";
  EXPECT_EQ(bad.error().message(), want);
  EXPECT_EQ(out.str(), "ERROR: " + want + "\n");
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
