/*
 * Writes manifests to the scratch directory, runs ManifestUpgrade on them and checks three things:
 * the report marks, the console output and the bytes left on disk. The cases cover a manifest that
 * needs nothing, one that is only shown, one that is written back, and the ways in which loading
 * or writing can fail for some or all manifests.
 */
#include "pkg/core/engine/upgrade.hpp"

#include <gtest/gtest.h>

#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {
namespace {

using testing::EngineTest;

// Each upgrade call uses a new engine, so a second call in one test sees only what the first left
// on disk.
class ManifestUpgradeTest : public EngineTest {
 protected:
  Status upgrade(std::vector<std::string> manifests, bool inPlace) {
    Engine e;
    e.Options.Config.DisableTemplating = true;
    e.Options.Manifests.push_back({.Manifests = std::move(manifests)});
    auto st = ManifestUpgrade(e, inPlace);
    // Copied out because the engine ends with this call, while marks() reads the reports
    // afterwards.
    reports = e.Reports;
    return st;
  }
  std::vector<std::string> marks() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.Result);
    return out;
  }
  // A manifest with one deprecated key.
  static std::string deprecated(const std::string& name) { return manifest(name, "pullrequests: {}\n"); }
  reports::Reports reports;
};

TEST_F(ManifestUpgradeTest, NothingDeprecatedIsLeftUntouched) {
  testing::Console console(log::LevelInfo);
  dir.write("a.yaml", "# the quick start\n" + manifest("a"));
  ASSERT_TRUE(upgrade({"a.yaml"}, true)) << console.str();
  // Even with inPlace the file must stay identical, leading comment included: without a difference
  // nothing is written.
  EXPECT_EQ(dir.read("a.yaml"), "# the quick start\n" + manifest("a"));
  EXPECT_EQ(marks(), (std::vector<std::string>{"✔"}));
  EXPECT_TRUE(console.has("✔ No Korvatine manifest change required")) << console.str();
  EXPECT_FALSE(console.has("change required\n---")) << console.str();
}

TEST_F(ManifestUpgradeTest, ShowsTheChangeWithoutWritingIt) {
  testing::Console console(log::LevelInfo);
  dir.write("a.yaml", deprecated("a"));
  ASSERT_TRUE(upgrade({"a.yaml"}, false)) << console.str();
  // The change is reported with the attention mark, but the file keeps its old key.
  EXPECT_EQ(dir.read("a.yaml"), deprecated("a"));
  EXPECT_EQ(marks(), (std::vector<std::string>{"⚠"}));
  EXPECT_TRUE(console.has("== MANIFEST UPGRADE ==")) << console.str();
  EXPECT_TRUE(console.has("⚠ Korvatine manifest change required\n--- a.yaml(old)\n+++ a.yaml(updated)\n"))
      << console.str();
  EXPECT_TRUE(console.has("Manifest(s) upgrade:\n  * Changed:\t1\n  * Failed:\t0\n  * Skipped:\t0\n"
                          "  * Succeeded:\t0\n  * Total:\t1\n"))
      << console.str();
}

// The diff is shown as a manifest is: query values that carry keys are masked.
TEST_F(ManifestUpgradeTest, TheDiffMasksQuerySecrets) {
  testing::Console console(log::LevelInfo);
  // The comment line sits directly above the deprecated key, so it falls within the diff's context
  // and its query value would be printed.
  dir.write("a.yaml", manifest("a", "# from git::ssh://host/m?ref=v1&sshkey=c2VjcmV0\npullrequests: {}\n"));
  ASSERT_TRUE(upgrade({"a.yaml"}, false)) << console.str();
  EXPECT_FALSE(console.has("c2VjcmV0")) << console.str();
  EXPECT_TRUE(console.has("?ref=v1&sshkey=****")) << console.str();
}

TEST_F(ManifestUpgradeTest, InPlaceWritesTheChangeOnce) {
  testing::Console console(log::LevelInfo);
  dir.write("a.yaml", deprecated("a"));
  ASSERT_TRUE(upgrade({"a.yaml"}, true)) << console.str();
  EXPECT_EQ(marks(), (std::vector<std::string>{"⚠"}));
  std::string written = dir.read("a.yaml");
  // The deprecated key is renamed in place and the rest of the text is kept as it was.
  EXPECT_EQ(written, manifest("a", "actions: {}\n"));

  // The second run reads the migrated file, finds no difference and must leave it alone.
  ASSERT_TRUE(upgrade({"a.yaml"}, true)) << console.str();
  EXPECT_EQ(marks(), (std::vector<std::string>{"✔"}));
  EXPECT_EQ(dir.read("a.yaml"), written);
  EXPECT_TRUE(console.has("✔ No Korvatine manifest change required")) << console.str();
}

TEST_F(ManifestUpgradeTest, LoadFailureBesideGoodManifestsEndsWithTheLoadError) {
  testing::Console console(log::LevelInfo);
  dir.write("good.yaml", deprecated("good"));
  dir.write("bad.yaml", "name: [unclosed\n");
  auto st = upgrade({"good.yaml", "bad.yaml"}, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed loading pipeline(s)\n\t* bad.yaml:")) << st.error().message();
  // The good manifest is written although the call as a whole fails.
  EXPECT_NE(dir.read("good.yaml"), deprecated("good"));
  EXPECT_TRUE(console.has("\n1 pipeline(s) successfully loaded\n")) << console.str();
  // The failed count comes from bad.yaml, which did not load. No upgrade failed, so the error is
  // the loading one and not "1 over 2 manifest upgrade failed".
  EXPECT_TRUE(console.has("  * Changed:\t1\n  * Failed:\t1\n")) << console.str();
}

TEST_F(ManifestUpgradeTest, FailedWriteMarksOnlyThatManifest) {
  testing::Console console(log::LevelInfo);
  // A manifest rendered with partial files is not written back.
  dir.write("parts/a.yaml", deprecated("with partials"));
  // The leading underscore makes this a partial, picked up by the walk of "parts" and not loaded
  // as a manifest itself.
  dir.write("parts/_p.yaml", "# shared\n");
  dir.write("b.yaml", deprecated("plain"));
  auto st = upgrade({"parts", "b.yaml"}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 over 2 manifest upgrade failed");
  // The failure comes first, so the second mark shows that the loop went on and still wrote
  // b.yaml.
  EXPECT_EQ(marks(), (std::vector<std::string>{"✗", "⚠"}));
  EXPECT_EQ(dir.read("parts/a.yaml"), deprecated("with partials"));
  EXPECT_NE(dir.read("b.yaml"), deprecated("plain"));
  EXPECT_TRUE(console.has("ERROR: failed writing manifest change back to disk because of \"saving manifest")) << console.str();
}

TEST_F(ManifestUpgradeTest, NothingLoadedIsNoValidPipeline) {
  testing::Console console(log::LevelInfo);
  dir.write("bad.yaml", "name: [unclosed\n");
  auto st = upgrade({"bad.yaml"}, false);
  ASSERT_FALSE(st);
  // The loading error is only logged here; the returned error is the general one.
  EXPECT_EQ(st.error().message(), "no valid pipeline found");
  EXPECT_TRUE(console.has("ERROR: failed loading pipeline(s)\n\t* bad.yaml:")) << console.str();
}

}  // namespace
}  // namespace korvatine::core::engine
