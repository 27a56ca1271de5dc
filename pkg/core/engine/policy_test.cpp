/*
 * Runs the policy commands against real files in the fixture's directory `dir` and checks both the
 * returned status and the captured console text. The compose test goes through a passing, a strict
 * and an empty selection on the same files, with a fresh engine each time because validation adds
 * to the engine's manifests. The push and scaffold tests provoke refusals and check how the error
 * begins or reads in full.
 */
#include "pkg/core/engine/policy.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {
namespace {

class PolicyCommands : public testing::EngineTest {};

TEST_F(PolicyCommands, ComposeValidationCountsProblemsAndChecksTheManifests) {
  ASSERT_TRUE(fs::WriteFile(dir / "ok.yaml", manifest("ok")));
  // The two files include each other. The loop is cut with one warning, and both files are
  // counted, hence "1 warning(s)" in "2 compose file(s)".
  ASSERT_TRUE(fs::WriteFile(dir / "a.yaml", "name: A\ninclude: [b.yaml]\npolicies:\n  - config: [ok.yaml]\n"));
  ASSERT_TRUE(fs::WriteFile(dir / "b.yaml", "name: B\ninclude: [a.yaml]\n"));
  {
    testing::Console console(log::LevelInfo);
    Engine e;
    ASSERT_TRUE(ValidateCompose(e, {.File = dir / "a.yaml"})) << console.str();
    EXPECT_TRUE(console.has("WARNING: " + (dir / "b.yaml") + " include.0: \"a.yaml\" is already being included, Korvatine skips it"))
        << console.str();
    EXPECT_TRUE(console.has("⚠ 1 warning(s) detected in 2 compose file(s)"));
    EXPECT_TRUE(console.has("1 manifest(s) successfully validated"));
  }
  {
    testing::Console console(log::LevelInfo);
    Engine e;
    // The same warning now fails the command. The manifest list stays empty because the command
    // returns before it resolves policies.
    auto st = ValidateCompose(e, {.File = dir / "a.yaml", .Strict = true, .ComposeOnly = true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "1 compose problem(s) detected in 2 compose file(s)");
    EXPECT_TRUE(e.Options.Manifests.empty());
  }
  {
    testing::Console console(log::LevelInfo);
    Engine e;
    // A filter that matches no policy leaves nothing to validate, which still succeeds.
    ASSERT_TRUE(ValidateCompose(e, {.File = dir / "a.yaml", .OnlyPolicyIDs = {"none"}}));
    EXPECT_TRUE(console.has("No policy selected, no manifest to validate"));
  }
}

TEST_F(PolicyCommands, PushRefusesFilesOutsideTheStore) {
  testing::Console console(log::LevelInfo);
  ASSERT_TRUE(fs::MkdirAll(dir / "store/korvatine.d"));
  ASSERT_TRUE(fs::WriteFile(dir / "store/Policy.yaml", "version: 1.0.0\n"));
  ASSERT_TRUE(fs::WriteFile(dir / "store/korvatine.d/a.yaml", manifest("a")));
  ASSERT_TRUE(fs::WriteFile(dir / "outside.yaml", "x: 1\n"));
  // The manifest directory is inside the store and passes; the value file is not. The error headed
  // "values:" shows that the refusal comes from the path check and not from contacting the
  // registry named in the reference.
  auto st = PushToRegistry({"korvatine.d"}, {dir / "outside.yaml"}, true, false,
                           {.References = {"127.0.0.1:1/never"}, .PolicyFile = "Policy.yaml", .FileStore = dir / "store"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            format("values: file %q is outside of %q", dir / "outside.yaml", dir / "store"));
  // The same file reached by a relative path: it is joined to the store directory first, so the
  // leading ".." climbs out of it.
  auto up = PushToRegistry({"korvatine.d"}, {"../outside.yaml"}, true, false,
                           {.References = {"127.0.0.1:1/never"}, .PolicyFile = "Policy.yaml", .FileStore = dir / "store"});
  ASSERT_FALSE(up);
  EXPECT_TRUE(up.error().message().starts_with("values: file ")) << up.error().message();
}

TEST_F(PolicyCommands, ScaffoldReportsWhereAndWhyNot) {
  testing::Console console(log::LevelInfo);
  ASSERT_TRUE(Scaffold(dir / "newpol"));
  EXPECT_TRUE(console.has("A new Korvatine policy has been scaffolded in " + (dir / "newpol")));
  // A regular file stands where the policy directory should go, so scaffolding has to fail.
  ASSERT_TRUE(fs::WriteFile(dir / "file", "x"));
  auto st = Scaffold(dir / "file");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("unable to scaffold a new Korvatine policy - ")) << st.error().message();
}

}  // namespace
}  // namespace korvatine::core::engine
