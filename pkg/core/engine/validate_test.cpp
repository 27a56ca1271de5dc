/*
 * Checks the order, level and count of printed problems by comparing console text, and then a
 * whole validation run on a manifest that cannot be loaded.
 */
#include "pkg/core/engine/validate.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {

namespace config = pipeline::config;

namespace {

TEST(ReportProblems, SortedByFileThenPathStably) {
  testing::Console console(log::LevelInfo);
  std::vector<config::SchemaProblem> problems{
      {"b.yaml", 0, "x", config::SeverityWarning, "w1"},
      {"a.yaml", 1, "z", config::SeverityError, "e1"},
      {"a.yaml", 0, "", config::SeverityWarning, "w2"},
      {"a.yaml", 2, "z", config::SeverityWarning, "w3"},
  };
  EXPECT_EQ(reportProblems(problems, false), 1);
  // The empty path sorts before "z", and e1 stays ahead of w3 because both have file "a.yaml" and
  // path "z" and e1 came first.
  EXPECT_EQ(console.str(),
            "WARNING: a.yaml: w2\nERROR: a.yaml[1] z: e1\nWARNING: a.yaml[2] z: w3\nWARNING: b.yaml x: w1\n");
}

TEST(ReportProblems, StrictCountsWarnings) {
  testing::Console console(log::LevelInfo);
  EXPECT_EQ(reportProblems({{"a.yaml", 0, "t", config::SeverityWarning, "w"}}, true), 1);
  EXPECT_EQ(console.str(), "ERROR: a.yaml t: w\n");
}

class ValidateManifestsTest : public testing::EngineTest {};

TEST_F(ValidateManifestsTest, LoadFailureIsAnErrorProblem) {
  testing::Console console(log::LevelInfo);
  // The unclosed bracket makes the load itself fail, so the one problem counted comes from the
  // loader's error and the file still counts as a manifest.
  ASSERT_TRUE(fs::WriteFile(dir / "bad.yaml", "name: [\n"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {dir / "bad.yaml"}});
  auto st = ValidateManifests(e, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 manifest problem(s) detected in 1 manifest(s)");
  EXPECT_TRUE(console.has("ERROR: " + (dir / "bad.yaml") + ": ")) << console.str();
}

}  // namespace
}  // namespace korvatine::core::engine
