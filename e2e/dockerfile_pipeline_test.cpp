// Pipelines with dockerfile sources, conditions and targets run by the built
// binary on local files.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// A manifest whose yaml source reads $.v from values.yaml and whose
// dockerfile target writes it with `targetSpec` (indented lines of its settings).
std::string manifest(const std::string& targetSpec) {
  // targetSpec comes last and is appended as it is, so its lines need at least six spaces to fall
  // under spec.
  return "name: dockerfile pipeline\n"
         "sources:\n"
         "  v:\n"
         "    kind: yaml\n"
         "    spec:\n"
         "      file: values.yaml\n"
         "      key: $.v\n"
         "targets:\n"
         "  update:\n"
         "    name: write the version\n"
         "    kind: dockerfile\n"
         "    sourceid: v\n"
         "    spec:\n" +
         targetSpec;
}

const std::string kStages = "FROM node AS build\nARG V=1\nFROM alpine\nARG V=2\n";
// The text ends inside the instruction mapping. What is appended with eight spaces joins the
// instruction, and with six spaces it joins the spec; the tests use both.
const std::string kArgV = "      instruction:\n        keyword: ARG\n        matcher: V\n";

class DockerfilePipeline : public PipelineFixture {};

// With a stage only the ARG of that stage changes; without one every matching line does.
TEST_F(DockerfilePipeline, TargetByStage) {
  s.write("Dockerfile", kStages);
  s.write("values.yaml", "v: 3\n");
  s.write("manifest.yaml", manifest("      file: Dockerfile\n" + kArgV + "      stage: build\n"));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "changed lines [2] of file \"Dockerfile\"")) << output;
  // diff names the line it would change but leaves the file as it was.
  EXPECT_EQ(s.read("Dockerfile"), kStages);

  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "changed lines [2] of file \"Dockerfile\"")) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM node AS build\nARG V=3\nFROM alpine\nARG V=2\n");

  s.write("Dockerfile", kStages);
  s.write("manifest.yaml", manifest("      file: Dockerfile\n" + kArgV));
  r = run("diff");
  EXPECT_TRUE(contains(output, "changed lines [2 4] of file \"Dockerfile\"")) << output;
  // Both lines are reported, and the file must still be untouched for the apply that follows.
  EXPECT_EQ(s.read("Dockerfile"), kStages);
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("Dockerfile"), "FROM node AS build\nARG V=3\nFROM alpine\nARG V=3\n");
}

// Only the part after the image name is replaced; the platform flag, the alias and the comment on
// the line must survive.
TEST_F(DockerfilePipeline, FromLinesKeepPlatformAliasAndComment) {
  // In the first case the matcher is the bare image name, in the second it includes the old tag.
  // The second value also carries a digest, which follows the tag into the line: 20 becomes
  // 22@sha256:abc.
  const struct {
    std::string line, matcher, value, want;
  } cases[] = {
      {"FROM --platform=linux/amd64 node:20 AS build # builder", "node", "22",
       "FROM --platform=linux/amd64 node:22 AS build # builder"},
      {"FROM node:20", "node:20", "22@sha256:abc", "FROM node:22@sha256:abc"},
  };
  for (const auto& c : cases) {
    s.write("Dockerfile", c.line + "\nRUN true\n");
    // The quotes make yaml read a value such as 22 as text and not as a number.
    s.write("values.yaml", "v: \"" + c.value + "\"\n");
    s.write("manifest.yaml", manifest("      file: Dockerfile\n      instruction:\n        keyword: FROM\n"
                                      "        matcher: \"" + c.matcher + "\"\n"));
    RunResult r = run("apply");
    EXPECT_EQ(r.status, 0) << output;
    // The RUN line shows that the instruction after the match is left alone.
    EXPECT_EQ(s.read("Dockerfile"), c.want + "\nRUN true\n");
  }
}

TEST_F(DockerfilePipeline, UnsetValuesAndMissingLines) {
  s.write("Dockerfile", "ARG V\nENV GREETING hello\n");
  s.write("values.yaml", "v: hi\n");
  // ignoreUnsetValue has eight spaces of indent and so belongs to the instruction. `ARG V` has no
  // value and is passed over, which leaves no matching line, and the target fails without writing.
  s.write("manifest.yaml",
          manifest("      file: Dockerfile\n" + kArgV + "        ignoreUnsetValue: true\n"));
  RunResult r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✗ No line found matching the keyword \"ARG\" and the matcher \"V\"")) << output;
  EXPECT_EQ(s.read("Dockerfile"), "ARG V\nENV GREETING hello\n");

  s.write("manifest.yaml",
          manifest("      file: Dockerfile\n      instruction:\n        keyword: ENV\n        matcher: GREETING\n"));
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  // The older form with a space is recognised, and the line is written back with an equals sign.
  EXPECT_EQ(s.read("Dockerfile"), "ARG V\nENV GREETING=hi\n");
}

TEST_F(DockerfilePipeline, SourceAndCondition) {
  s.write("Dockerfile", "FROM node:20\nARG VERSION=1.2.3\n");
  // This file has no node image, so the condition holds for the first of its two files and not for
  // the second.
  s.write("other/Dockerfile", "FROM alpine\n");
  s.write("manifest.yaml",
          "name: read\n"
          "sources:\n"
          "  version:\n"
          "    kind: dockerfile\n"
          "    spec:\n"
          "      file: Dockerfile\n"
          "      instruction:\n        keyword: ARG\n        matcher: VERSION\n"
          "conditions:\n"
          "  node:\n"
          "    kind: dockerfile\n"
          "    disablesourceinput: true\n"
          "    spec:\n"
          "      files: [Dockerfile, other/Dockerfile]\n"
          "      instruction:\n        keyword: FROM\n        matcher: node\n");
  RunResult r = run("diff");
  // No stage is given, and the source then reads from the last one, here the only one.
  EXPECT_TRUE(contains(output, "value \"1.2.3\" found for last stage in the dockerfile file \"Dockerfile\"")) << output;
  // Each file is reported on its own, so one run shows both outcomes.
  EXPECT_TRUE(contains(output, "found in Dockerfile \"Dockerfile\"")) << output;
  EXPECT_TRUE(contains(output, "not found in Dockerfile \"other/Dockerfile\"")) << output;
}

// These settings are rejected whatever the Dockerfile contains, and the message has to say which
// one is at fault.
TEST_F(DockerfilePipeline, ConstructionErrors) {
  s.write("Dockerfile", kStages);
  s.write("values.yaml", "v: 3\n");
  // The cases are a known keyword without support, an unknown keyword, a value that is not
  // accepted as a boolean (`yes`), and two settings that exclude each other.
  const struct {
    std::string spec, expected;
  } cases[] = {
      {"      file: Dockerfile\n      instruction:\n        keyword: RUN\n        matcher: x\n",
       "✗ Provided keyword \"RUN\" not supported (yet). Feel free to open an issue explaining your use-case to help "
       "adding the implementation"},
      {"      file: Dockerfile\n      instruction:\n        keyword: FOO\n        matcher: x\n",
       "✗ Unknown keyword \"FOO\" provided for Dockerfile's instruction"},
      {"      file: Dockerfile\n" + kArgV + "        ignoreUnsetValue: yes\n",
       "cannot parse instruction: 'ignoreUnsetValue' \"yes\" is not a valid boolean: strconv.ParseBool"},
      {"      file: Dockerfile\n      files: [Dockerfile]\n" + kArgV,
       "parsing error: spec.file and spec.files are mutually exclusive"},
  };
  for (const auto& c : cases) {
    s.write("manifest.yaml", manifest(c.spec));
    RunResult r = run("diff");
    EXPECT_NE(r.status, 0) << output;
    EXPECT_TRUE(contains(output, c.expected)) << output;
  }
  // Here stage has eight spaces and lands in the instruction, where it has no meaning. Unlike the
  // cases above this only gives a warning, and the run still succeeds.
  s.write("manifest.yaml", manifest("      file: Dockerfile\n" + kArgV + "        stage: build\n"));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Unused directives found for instruction: map[stage:build].")) << output;
  EXPECT_EQ(s.read("Dockerfile"), kStages);
}

}  // namespace
}  // namespace korvatine::e2e
