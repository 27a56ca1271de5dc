// CUE manifests run by the built binary: evaluated with the values under
// `#values`, run like YAML manifests, shown with the templating diff, and
// found as the default korvatine.cue only in experimental mode.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// A yaml source reading the release, and one yaml target per file of the values.
constexpr const char* kManifest = R"cue(package manifest

name: "cue-\(#values.who)"

sources: version: {
	name: "the release"
	kind: "yaml"
	spec: {file: "release.yaml", key: "$.version"}
}

#Target: {
	name:     string
	kind:     "yaml"
	sourceid: "version"
	spec: {
		file: string
		key:  *"$.image.tag" | string
	}
}

targets: {
	for f in #values.files {
		"update-\(f)": #Target & {name: "write \(f)", spec: file: f}
	}
}
)cue";

// Prepares a release file, two yaml files that lag behind it, and a manifest with its values. One
// source reads the release, and the manifest makes a target for each file the values list.
class CliCue : public CommandFixture {
 protected:
  void SetUp() override {
    s.write("release.yaml", "version: 1.2.3\n");
    s.write("a.yaml", "image:\n  tag: 1.0.0\n");
    s.write("b.yaml", "image:\n  tag: 1.0.0\n");
    // This is not a default manifest name, so the tests have to pass it with --config.
    s.write("m.cue", kManifest);
    // The two entries of files become the targets update-a.yaml and update-b.yaml, and who turns
    // the pipeline name into "cue-alice".
    s.write("values.yaml", "who: alice\nfiles: [a.yaml, b.yaml]\n");
  }
};

TEST_F(CliCue, DiffThenApplyUpdateEveryTargetOfTheComprehension) {
  RunResult r = run({"--experimental", "pipeline", "diff", "--config", "m.cue", "--values", "values.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  // The name is printed in capitals, so this text shows that the interpolation of #values.who took
  // place.
  EXPECT_TRUE(contains(output, "CUE-ALICE")) << output;
  // Both files must still hold the old tag after a diff, or the apply below would prove nothing.
  EXPECT_EQ(s.read("a.yaml"), "image:\n  tag: 1.0.0\n");
  EXPECT_EQ(s.read("b.yaml"), "image:\n  tag: 1.0.0\n");

  r = run({"--experimental", "pipeline", "apply", "--config", "m.cue", "--values", "values.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "CUE-ALICE")) << output;
  // The values give a file name but no key, so finding the tag relies on the default "$.image.tag"
  // in #Target.
  EXPECT_EQ(s.read("a.yaml"), "image:\n  tag: 1.2.3\n");
  EXPECT_EQ(s.read("b.yaml"), "image:\n  tag: 1.2.3\n");
}

// The same files and flags as in the diff above, without --experimental, must stop with a message
// that names the missing flag.
TEST_F(CliCue, NeedsExperimental) {
  RunResult r = run({"pipeline", "diff", "--config", "m.cue", "--values", "values.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "cuelang support is experimental, please use '--experimental' flag to enable it"))
      << output;
}

TEST_F(CliCue, ShowLogsTheTemplatingDiff) {
  RunResult r = run({"--debug", "--experimental", "manifest", "show", "--config", "m.cue", "--values", "values.yaml",
                     "--disable-prepare"});
  ASSERT_EQ(r.status, 0) << output;
  // The heading speaks of Golang templating for CUE manifests as well. The diff goes from the raw
  // text to the evaluated one, so the interpolation is on the minus side and the resolved name on
  // the plus side.
  EXPECT_TRUE(contains(output, "Golang templating change detected:")) << output;
  EXPECT_TRUE(contains(output, "--- raw manifest")) << output;
  EXPECT_TRUE(contains(output, "+name: \"cue-alice\"")) << output;
  EXPECT_TRUE(contains(output, "-name: \"cue-\\(#values.who)\"")) << output;

  // Without templating the values are not in scope.
  r = run({"--debug", "--experimental", "manifest", "show", "--config", "m.cue", "--values", "values.yaml",
           "--disable-prepare", "--disable-templating"});
  EXPECT_EQ(r.status, 1) << output;
  // The position points at the reference and not at the field: in the third line of m.cue, name:
  // "cue-\(#values.who)", the # is the 14th character.
  EXPECT_TRUE(contains(output, "m.cue:3:14: name: reference \"#values\" not found")) << output;
}

TEST_F(CliCue, UnsupportedConstructsNameTheirPlace) {
  // Replaces the manifest from SetUp. The import stands at the start of the third line, which
  // gives the 3:1 in the message.
  s.write("m.cue", "package manifest\n\nimport \"strings\"\n\nname: strings.ToUpper(\"x\")\n");
  RunResult r = run({"--experimental", "pipeline", "diff", "--config", "m.cue"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "m.cue:3:1: unsupported CUE construct: import")) << output;
}

TEST_F(CliCue, DefaultManifestOnlyInExperimentalMode) {
  // Needs no values, so it can be run without further flags once it is found.
  s.write("korvatine.cue", "name: \"default-cue\"\n");
  RunResult r = run({"pipeline", "diff"});
  // Without the flag the file is not even mentioned. The status is not checked, since this run is
  // about the search for a default manifest alone.
  EXPECT_FALSE(contains(output, "korvatine.cue")) << output;

  r = run({"--experimental", "pipeline", "diff"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Loading Pipeline \"korvatine.cue\"")) << output;
  EXPECT_TRUE(contains(output, "DEFAULT-CUE")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
