// Pipelines whose dockerfile resources address an argument by position
// (FROM[0][0]), run by the built binary on local files.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// The value comes from a shell source, so a test can feed any text into the target without
// preparing a file for it.
class DockerfilePosition : public PipelineFixture {
 protected:
  // A pipeline whose source echoes `value` and whose target sets `position`.
  void target(const std::string& position, const std::string& value) {
    // The value stands between single quotes in a shell command, so it must not contain one
    // itself; double quotes are fine, as one case below uses them. printf adds no newline that
    // would end up in the Dockerfile.
    s.write("manifest.yaml",
            "name: dockerfile\n"
            "sources:\n"
            "  value:\n"
            "    kind: shell\n"
            "    spec:\n"
            "      command: printf '%s' '" + value + "'\n"
            "targets:\n"
            "  dockerfile:\n"
            "    kind: dockerfile\n"
            "    sourceid: value\n"
            "    spec:\n"
            "      file: Dockerfile\n"
            "      instruction: \"" + position + "\"\n");
  }
};

// Runs diff, apply and apply again on the same file: the first must not write, the second writes,
// and the third finds the value in place.
TEST_F(DockerfilePosition, TargetRewritesOneArgumentThenHasNothingToDo) {
  s.write("Dockerfile", "FROM alpine:3.18\n");
  target("FROM[0][0]", "alpine:3.19");
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM alpine:3.18\n");
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM alpine:3.19\n");
  // Lines are counted from 0 here, so the first line is reported as 0, unlike the numbering from 1
  // when an instruction is given by keyword and matcher.
  EXPECT_TRUE(contains(output, "changed lines [0] of file \"Dockerfile\"")) << output;
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "✔ Instruction \"FROM[0][0]\" already set to \"alpine:3.19\", nothing else need to be done"))
      << output;
  // The last apply must leave the line exactly as the one before wrote it.
  EXPECT_EQ(s.read("Dockerfile"), "FROM alpine:3.19\n");
}

TEST_F(DockerfilePosition, TargetWritesEachFormAsItNeeds) {
  // The Dockerfile before and after, with the position to set and the value to put there.
  struct Case {
    std::string before, position, value, after;
  };
  // The first index counts the instructions with that keyword, the second the arguments, both from
  // 0. ENV[0][4] is the value of B, which fits three entries for each pair: 0 to 2 for A, 3 to 5
  // for B. In the JSON form of CMD each string is an argument, and quotes in the new value are
  // escaped. The shell form of RUN is a single argument, so replacing it also removes the
  // continuation line.
  for (const Case& c : std::vector<Case>{
           {"# syntax=docker/dockerfile:1\nENV A=1 B=2\n", "ENV[0][4]", "3",
            "# syntax=docker/dockerfile:1\nENV A=1 B=3\n"},
           {"CMD [\"sh\", \"-c\", \"x\"]\n", "CMD[0][2]", "a \"b\"", "CMD [\"sh\", \"-c\", \"a \\\"b\\\"\"]\n"},
           {"FROM alpine\n# build\nRUN apk add \\\n    curl\nUSER app\n", "RUN[0][0]", "make",
            "FROM alpine\n# build\nRUN make\nUSER app\n"},
       }) {
    // Failures inside the loop name the position, which tells the cases apart.
    SCOPED_TRACE(c.position);
    s.write("Dockerfile", c.before);
    target(c.position, c.value);
    RunResult r = run("apply");
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_EQ(s.read("Dockerfile"), c.after) << output;
  }
}

TEST_F(DockerfilePosition, BadPositionFailsTheTarget) {
  s.write("Dockerfile", "FROM alpine:3.18\n");
  // The index of the instruction is left empty, so the position cannot be parsed; the target has
  // to fail before it writes.
  target("FROM[][0]", "alpine:3.19");
  RunResult r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "ERROR: err - ")) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM alpine:3.18\n");
}

TEST_F(DockerfilePosition, ConditionComparesWithItsValue) {
  s.write("Dockerfile", "FROM alpine:3.18\n");
  // Source input is disabled because there is no source; the value to compare with is in the
  // condition itself.
  auto manifest = [&](const std::string& value) {
    s.write("manifest.yaml",
            "name: dockerfile\n"
            "conditions:\n"
            "  image:\n"
            "    kind: dockerfile\n"
            "    disablesourceinput: true\n"
            "    spec:\n"
            "      file: Dockerfile\n"
            "      instruction: FROM[0][0]\n"
            "      value: " + value + "\n");
  };
  // A condition that does not hold marks the pipeline's condition failed.
  manifest("alpine:3.19");
  RunResult r = run("apply");
  // A condition that does not hold is a result and not an error, so the run exits with 0 and only
  // the messages tell the two runs apart.
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✗ Instruction \"FROM[0][0]\" found but incorrectly set to \"alpine:3.18\" instead of "
                               "\"alpine:3.19\""))
      << output;
  EXPECT_TRUE(contains(output, "✗ key \"FROM[0][0]\" not found in Dockerfile \"Dockerfile\"")) << output;
  // The Dockerfile stays the same and only the expected value changes to the one it holds, which
  // turns both messages round.
  manifest("alpine:3.18");
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✔ Instruction \"FROM[0][0]\" is correctly set to \"alpine:3.18\"")) << output;
  EXPECT_TRUE(contains(output, "✔ key \"FROM[0][0]\" found in Dockerfile \"Dockerfile\"")) << output;
}

TEST_F(DockerfilePosition, SourceHasNoValue) {
  s.write("Dockerfile", "FROM alpine:3.18\n");
  s.write("manifest.yaml",
          "name: dockerfile\n"
          "sources:\n"
          "  image:\n"
          "    kind: dockerfile\n"
          "    spec:\n"
          "      file: Dockerfile\n"
          "      instruction: FROM[0][0]\n");
  // Positions work for targets and conditions but not for sources. The run fails with two
  // messages: the one from the parser, and the source's own that it found no value.
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Get Instruction is not yet supported for the MobyParser")) << output;
  EXPECT_TRUE(contains(output, "no value found for last stage in the dockerfile file")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
