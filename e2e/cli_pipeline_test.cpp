// The pipeline and manifest commands run by the built binary on yaml
// manifests in a scratch directory: exit statuses, the rendered documents
// and graphs of `manifest show`, `manifest upgrade`, and the switches that
// reach the engine (--experimental, --clean, --local-checkout).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// A yaml source reading $.version of `from`, and a yaml target writing it
// into image.tag of values.yaml.
std::string manifest(const std::string& name, const std::string& from = "release.yaml") {
  // The fragment continues a target's spec, so its six leading spaces must match the nesting of
  // the text it is appended to.
  return releaseToYaml(name, from, "      file: values.yaml\n      key: $.image.tag\n");
}

// GoogleTest builds a new fixture for each test, so files left by one test are not seen by the
// next. Within a test the files persist from run to run, while `output` holds the latest run
// alone; the checks that a text is absent after an earlier run printed it depend on that.
class CliPipeline : public CommandFixture {
 protected:
  // The two versions differ on purpose: the source yields 1.2.3 and the target holds 1.0.0, so a
  // pipeline that works has exactly one change to make.
  void SetUp() override {
    s.write("release.yaml", "version: 1.2.3\n");
    s.write("values.yaml", kValues);
  }

  // Also the expected content after a command that must not write; comparing the whole file
  // catches any stray edit, not just a changed tag.
  static constexpr const char* kValues = "image:\n  tag: 1.0.0\n";
};

// missing.yaml is never written, so the source cannot be read. The run must then exit with 1,
// count the failure in its summary and leave the target file alone, under both spellings of the
// command.
TEST_F(CliPipeline, DiffOfAFailingSourceFails) {
  s.write("m.yaml", manifest("broken", "missing.yaml"));
  // The first element names its type because the loop deduces the list's element type from it; the
  // second is a bare brace list, which gives nothing to deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pipeline", "diff", "--config", "m.yaml"}, {"diff", "--config", "m.yaml"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_TRUE(contains(output, "✗ broken:\n")) << output;
    EXPECT_TRUE(contains(output, "  * Failed:\t1\n")) << output;
    EXPECT_TRUE(contains(output, "ERROR: ✗ 1 pipeline(s) failed during execution\n"
                                 "ERROR: command failed: 1 pipeline(s) failed during execution\n"))
        << output;
    EXPECT_EQ(s.read("values.yaml"), kValues);
  }
  // After the loop `output` still holds the last run, the short `diff`, which is the one that
  // prints the deprecation warning.
  EXPECT_TRUE(contains(output, "WARNING: Deprecated command, please instead use `korvatine pipeline diff`\n")) << output;
}

TEST_F(CliPipeline, StatusOfEachPipelineCommand) {
  s.write("m.yaml", manifest("good"));
  // One row of the table: the command words, a fragment its output must contain, and the full text
  // of values.yaml once it has run.
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string values;  // values.yaml afterwards
  };
  // kValues with the tag replaced by the version from release.yaml.
  const std::string applied = "image:\n  tag: 1.2.3\n";
  // The order of rows matters because values.yaml is not reset between them. The prepare and diff
  // rows need the tag still at 1.0.0, so they come before the first apply; the last row finds
  // 1.2.3 already in place and shows that the deprecated spelling keeps it there.
  const Case cases[] = {
      {{"pipeline", "prepare"}, "== PREPARE ==", kValues},
      {{"prepare"}, "WARNING: Deprecated command, please instead use `korvatine pipeline prepare`\n", kValues},
      {{"pipeline", "diff"}, "should be updated from \"1.0.0\" to \"1.2.3\"", kValues},
      {{"pipeline", "apply"}, "updated from \"1.0.0\" to \"1.2.3\"", applied},
      {{"apply"}, "WARNING: Deprecated command, please instead use `korvatine pipeline apply`\n", applied},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The options go after the command words, so the same row works for one-word and two-word
    // commands.
    args.insert(args.end(), {"--config", "m.yaml"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << "\n" << output;
    // `c.output` is the expected fragment of the row, the plain `output` the text captured by the
    // fixture.
    EXPECT_TRUE(contains(output, c.output)) << testing::PrintToString(c.args) << "\n" << output;
    EXPECT_EQ(s.read("values.yaml"), c.values) << testing::PrintToString(c.args);
  }
}

// The output must name both the file that could not be read, with the system's reason, and the
// overall result that no pipeline was left to run.
TEST_F(CliPipeline, MissingConfigFileFailsClearly) {
  RunResult r = run({"pipeline", "diff", "--config", "gone.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "* gone.yaml:\n\t\tstat gone.yaml: no such file or directory\n")) << output;
  EXPECT_TRUE(contains(output, "ERROR: command failed: no valid pipeline found\n")) << output;
}

TEST_F(CliPipeline, ManifestShowPrintsTheRenderedDocument) {
  // Everything up to the first newline of the generated manifest, its name line, is cut off and
  // replaced by a templated name. The single quotes keep the line valid yaml when it is not
  // rendered, since a bare `{{` would open a flow mapping.
  s.write("m.yaml", "name: '{{ .app }} pipeline'\n" + manifest("x").substr(manifest("x").find('\n') + 1));
  s.write("v.yaml", "app: nginx\n");
  RunResult r = run({"manifest", "show", "--config", "m.yaml", "--values", "v.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  // The title is the rendered name in capitals, so finding it already proves that v.yaml was
  // applied. It is asserted because substr would throw on npos.
  size_t title = output.find("== NGINX PIPELINE ==\n");
  ASSERT_NE(title, std::string::npos) << output;
  // Searching from the title onwards makes sure the name line belongs to the printed document. The
  // quotes of the written manifest are gone, as the document is printed anew from its parsed form.
  EXPECT_TRUE(contains(output.substr(title), "\nname: nginx pipeline\n")) << output;
  // Twelve spaces pin the printed nesting of four spaces a level: sources, the source id, spec,
  // then file.
  EXPECT_TRUE(contains(output, "            file: release.yaml\n")) << output;
  EXPECT_TRUE(contains(output, "== PREPARE ==")) << output;

  // The deprecated spelling shows the same, and --disable-prepare shows without preparing.
  r = run({"show", "--config", "m.yaml", "--values", "v.yaml", "--disable-prepare"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "WARNING: Deprecated command, please instead use `korvatine manifest show`\n"));
  EXPECT_TRUE(contains(output, "\nname: nginx pipeline\n")) << output;
  // The first run printed this heading, so its absence here is the effect of --disable-prepare.
  EXPECT_FALSE(contains(output, "== PREPARE ==")) << output;

  // Without templating the document is shown as written.
  r = run({"manifest", "show", "--config", "m.yaml", "--disable-templating"});
  ASSERT_EQ(r.status, 0) << output;
  // No values file is passed, and the template comes out with its braces and quotes intact.
  EXPECT_TRUE(contains(output, "name: '{{ .app }} pipeline'\n")) << output;
}

// With --graph the graph takes the place of the document, in the dot language by default and in
// mermaid when that flavor is asked for.
TEST_F(CliPipeline, ManifestShowGraph) {
  s.write("m.yaml", manifest("graphed"));
  RunResult r = run({"manifest", "show", "--config", "m.yaml", "--graph"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "== GRAPHED ==\n\ndigraph G {\n")) << output;
  // Nodes are named by stage and id, and the edge runs from the source to the target that consumes
  // it.
  EXPECT_TRUE(contains(output, "    \"source#version\" -> \"target#update\";\n")) << output;
  // The name line would appear if the document were printed along with the graph.
  EXPECT_FALSE(contains(output, "name: graphed")) << output;

  r = run({"manifest", "show", "--config", "m.yaml", "--graph", "--graph-flavor", "mermaid"});
  ASSERT_EQ(r.status, 0) << output;
  // The mermaid label joins the name of the resource with its kind in parentheses.
  EXPECT_TRUE(contains(output, "graph TD\n    source#version([\"the release (yaml)\"])\n")) << output;

  // A flavor without --graph is not looked at.
  r = run({"manifest", "show", "--config", "m.yaml", "--graph-flavor", "svg"});
  EXPECT_EQ(r.status, 0) << output;
}

TEST_F(CliPipeline, ManifestUpgrade) {
  // One deprecated key: only it changes.
  const std::string written = "pullrequests: {}  # the former name\n" + manifest("old");
  s.write("m.yaml", written);
  RunResult r = run({"manifest", "upgrade", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "== MANIFEST UPGRADE ==")) << output;
  EXPECT_TRUE(contains(output, "⚠ Korvatine manifest change required\n--- m.yaml(old)\n+++ m.yaml(updated)\n"))
      << output;
  EXPECT_TRUE(contains(output, "  * Changed:\t1\n  * Failed:\t0\n")) << output;
  // Without --in-place the command only prints the difference, so the file must still be what was
  // written.
  EXPECT_EQ(s.read("m.yaml"), written);

  r = run({"manifest", "upgrade", "--config", "m.yaml", "--in-place"});
  ASSERT_EQ(r.status, 0) << output;
  // The key pullrequests becomes actions; its value, the comment and the rest of the manifest stay
  // byte for byte.
  EXPECT_EQ(s.read("m.yaml"), "actions: {}  # the former name\n" + manifest("old"));
  // Upgrading the upgraded file finds nothing more to do, and the summary counts it under
  // Succeeded instead of Changed.
  r = run({"manifest", "upgrade", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✔ No Korvatine manifest change required\n")) << output;
  EXPECT_TRUE(contains(output, "  * Succeeded:\t1\n")) << output;

  // Templates are kept as written: upgrading never renders them into the file.
  s.write("t.yaml", "title: '{{ .app }}'\n");
  // No values are passed, yet the run succeeds: title becomes name and the template beside it is
  // left alone.
  r = run({"manifest", "upgrade", "--config", "t.yaml", "--in-place"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("t.yaml"), "name: '{{ .app }}'\n");

  r = run({"manifest", "upgrade", "--config", "gone.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "ERROR: command failed: no valid pipeline found\n")) << output;
}

TEST_F(CliPipeline, ExperimentalReachesTheManifestLoader) {
  // Only in experimental mode is korvatine.cue a default manifest.
  s.write("korvatine.cue", "name: \"cue\"\n");
  // No --config is given, so the binary looks for its default manifests by itself.
  RunResult r = run({"pipeline", "diff"});
  // No manifest: the default crawlers run over the directory instead.
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "LOCAL AUTODISCOVERY")) << output;
  // The cue file must not even be mentioned, which rules out that it was tried and rejected.
  EXPECT_FALSE(contains(output, "korvatine.cue")) << output;

  // The directory is the same as before, so the switch alone explains the different result.
  r = run({"pipeline", "diff", "--experimental"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Experimental Mode Enabled\n")) << output;
  EXPECT_TRUE(contains(output, "Loading Pipeline \"korvatine.cue\"")) << output;
}

// Each --clean run is preceded by one that leaves the directory behind; otherwise its absence
// afterwards would prove nothing.
TEST_F(CliPipeline, CleanRemovesTheTemporaryDirectory) {
  s.write("m.yaml", manifest("good"));
  const std::filesystem::path tmp = std::filesystem::path(s.dir()) / ".tmp" / "korvatine";
  ASSERT_EQ(run({"pipeline", "diff", "--config", "m.yaml"}).status, 0) << output;
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  ASSERT_EQ(run({"pipeline", "diff", "--config", "m.yaml", "--clean"}).status, 0) << output;
  EXPECT_FALSE(std::filesystem::exists(tmp));

  // Also when the run fails.
  s.write("bad.yaml", manifest("broken", "missing.yaml"));
  // The earlier --clean removed the directory, so this run creates it again for the failing run to
  // remove.
  ASSERT_EQ(run({"pipeline", "prepare", "--config", "m.yaml"}).status, 0) << output;
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  // The status must stay 1: cleaning up does not hide the failure of the pipeline.
  ASSERT_EQ(run({"pipeline", "apply", "--config", "bad.yaml", "--clean"}).status, 1) << output;
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST_F(CliPipeline, LocalCheckoutNeedsAnScmOfTheRepository) {
  // system returns 0 only if the shell could run git and git succeeded, so a machine without it
  // skips the test.
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  s.write("m.yaml", manifest("local"));
  // The scratch directory becomes a repository with an origin. Adding a remote only records its
  // address, so nothing is contacted. The single quotes keep a directory name with spaces in one
  // piece.
  ASSERT_EQ(std::system(("git init -q '" + s.dir() + "' && git -C '" + s.dir() +
                         "' remote add origin https://example.test/o/r.git")
                            .c_str()),
            0);
  // The search for a repository stops at the home directory, which the
  // harness makes the scratch directory: move it elsewhere.
  RunResult r = run({"pipeline", "diff", "--config", "m.yaml", "--local-checkout", "--debug"}, {{"HOME", s.dir() + "/home"}});
  // The repository is found, but the manifest declares no scm that could stand for it, so the run
  // must stop with an error and not go on with plain files.
  EXPECT_EQ(r.status, 1) << output;
  // This line is logged at debug level, which is why the run passes --debug.
  EXPECT_TRUE(contains(output, "DEBUG: not publishing reports to Pelmo: scms read the local checkout \"" + s.dir() +
                                   "\"\n"))
      << output;
  EXPECT_TRUE(contains(output, "ERROR: ✗ --local-checkout needs a manifest declaring an scm for the git repository \"" +
                                   s.dir() + "\", but no manifest loaded declares any scm\n"))
      << output;
  // The target would have set 1.2.3, so an unchanged file shows that it never wrote.
  EXPECT_EQ(s.read("values.yaml"), kValues);
}

}  // namespace
}  // namespace korvatine::e2e
