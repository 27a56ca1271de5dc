/*
 * Runs Show against manifests written to the scratch directory and reads the result from the
 * captured console. Two tests call Prepare first, so Show only prints what is loaded; the other
 * two skip it, so Show has to load the manifests itself and decide what a loading failure means.
 */
#include "pkg/core/engine/show.hpp"

#include <gtest/gtest.h>

#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {
namespace {

using testing::EngineTest;

TEST_F(EngineTest, ShowPrintsEveryDocumentUnderItsName) {
  testing::Console console(log::LevelInfo);
  dir.write("a.yaml", manifest("first"));
  dir.write("b.yaml", manifest("second"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"a.yaml", "b.yaml"}});
  ASSERT_TRUE(e.Prepare({})) << console.str();
  ASSERT_TRUE(Show(e)) << console.str();
  const std::string& out = console.str();
  size_t first = out.find("== FIRST ==\n"), second = out.find("== SECOND ==\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  // Searching from each title's offset ties the document text to the title above it; a match
  // earlier in the output would not count.
  EXPECT_NE(out.find("name: first\n", first), std::string::npos) << out;
  EXPECT_NE(out.find("    t:\n        name: set second\n", second), std::string::npos) << out;
}

TEST_F(EngineTest, ShowPrintsGraphsInTheChosenFlavor) {
  struct Case {
    std::string flavor;
    std::string expected;
  };
  const Case cases[] = {
      {"dot", "digraph G {\n"},
      {"mermaid", "graph TD\n"},
  };
  for (const auto& c : cases) {
    // A new console for each case keeps the dot output from being searched in the Mermaid case.
    testing::Console console(log::LevelInfo);
    dir.write("a.yaml", manifest("graphed"));
    Engine e;
    e.Options.Manifests.push_back({.Manifests = {"a.yaml"}});
    e.Options.GraphOutput = "graph";
    e.Options.GraphFlavor = c.flavor;
    ASSERT_TRUE(e.Prepare({})) << console.str();
    ASSERT_TRUE(Show(e)) << console.str();
    EXPECT_TRUE(console.has(c.expected)) << c.flavor << "\n" << console.str();
    EXPECT_TRUE(console.has("target#t")) << console.str();
    // The graph takes the place of the YAML, so the document's name line must not appear.
    EXPECT_FALSE(console.has("name: graphed")) << console.str();
  }
}

TEST_F(EngineTest, ShowWithoutPreparationLoadsTheManifestsItself) {
  testing::Console console(log::LevelInfo);
  dir.write("good.yaml", manifest("good"));
  dir.write("bad.yaml", "name: [unclosed\n");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"good.yaml", "bad.yaml"}});
  // One loaded pipeline is enough for success: the error about bad.yaml is logged and good.yaml is
  // still shown.
  ASSERT_TRUE(Show(e)) << console.str();
  EXPECT_FALSE(console.has("PREPARE")) << console.str();
  EXPECT_TRUE(console.has("ERROR: failed loading pipeline(s)\n\t* bad.yaml:\n")) << console.str();
  EXPECT_TRUE(console.has("\n1 pipeline(s) successfully loaded\n")) << console.str();
  EXPECT_TRUE(console.has("name: good\n")) << console.str();
}

TEST_F(EngineTest, ShowWithoutPreparationFailsWhenNothingLoads) {
  testing::Console console(log::LevelInfo);
  dir.write("bad.yaml", "name: [unclosed\n");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"bad.yaml"}});
  auto st = Show(e);
  // With no pipeline at all the loading error is returned instead of logged.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed loading pipeline(s)\n\t* bad.yaml:")) << st.error().message();
}

}  // namespace
}  // namespace korvatine::core::engine
