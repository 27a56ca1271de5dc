// The offline quick-start example: `pipeline diff` reports the tag update and
// writes nothing; `pipeline apply` rewrites the tag and nothing else.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"
#include "lib/process/process.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

std::string example(const std::string& name) {
  std::ifstream in(std::string(KORVATINE_SOURCE_DIR) + "/examples/quickstart/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class YamlQuickstart : public CommandFixture {
 protected:
  void SetUp() override {
    for (const char* f : {"korvatine.yaml", "release.yaml", "values.yaml"}) s.write(std::string("quickstart/") + f, example(f));
  }
  RunResult run(const std::string& command) {
    return CommandFixture::run({"pipeline", command, "--config", "quickstart/korvatine.yaml"});
  }
};

TEST_F(YamlQuickstart, DiffReportsTheUpdateAndWritesNothing) {
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "key \"$.image.tag\" should be updated from \"1.25.3\" to \"1.27.0\", in file \"values.yaml\""))
      << output;
  EXPECT_EQ(s.read("quickstart/values.yaml"), example("values.yaml"));
}

TEST_F(YamlQuickstart, ApplyRewritesOnlyTheTag) {
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  std::string want = example("values.yaml");
  want.replace(want.find("tag: 1.25.3"), 11, "tag: 1.27.0");
  EXPECT_EQ(s.read("quickstart/values.yaml"), want);
  EXPECT_EQ(s.read("quickstart/release.yaml"), example("release.yaml"));
}

// The quick start has no deprecated key: `manifest upgrade` has nothing to
// change, and `-i` leaves the file as it is.
TEST_F(YamlQuickstart, UpgradeHasNothingToChange) {
  for (bool inPlace : {false, true}) {
    std::vector<std::string> args{"manifest", "upgrade", "--config", "quickstart/korvatine.yaml"};
    if (inPlace) args.push_back("-i");
    RunResult r = CommandFixture::run(args);
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_TRUE(contains(output, "✔ No Korvatine manifest change required")) << output;
    EXPECT_FALSE(contains(output, "⚠ Korvatine manifest change required")) << output;
    EXPECT_EQ(s.read("quickstart/korvatine.yaml"), example("korvatine.yaml"));
  }
}

// `make demo` is a newcomer's first command: it builds the program alone,
// not the test suite (which `make test` builds).
TEST(MakeDemo, BuildsOnlyTheProgram) {
  std::string binary = KORVATINE_BINARY;
  std::string buildDir = binary.substr(0, binary.rfind('/'));
  process::RealRunner runner;
  auto ran = runner.Run(process::Command{{"make", "-n", "-C", KORVATINE_SOURCE_DIR, "demo", "BUILD=" + buildDir}, {}, ""});
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->exitCode, 0) << ran->err;
  int builds = 0;
  std::istringstream lines(ran->out);
  for (std::string line; std::getline(lines, line);) {
    if (!contains(line, "cmake --build")) continue;
    ++builds;
    EXPECT_TRUE(line.ends_with(" --target korvatine")) << line;
  }
  EXPECT_EQ(builds, 1) << ran->out;
  EXPECT_TRUE(contains(ran->out, "scripts/demo.sh " + buildDir + "/korvatine")) << ran->out;
}

}  // namespace
}  // namespace korvatine::e2e
