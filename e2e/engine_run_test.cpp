// Runs of manifests through the built program: which manifests load and in
// which order, failing manifests in the summary, the order of dependent
// documents, refused dependencies, diff without pushes, and the YAML export.
// The manifests hold no resources, so the scenarios need no resource kind.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

const std::map<std::string, std::string> kEnv{{"KORVATINE_DISABLE_VERSION_CHECK", "1"}};

// Runs korvatine with the version check off.
RunResult run(const Scratch& s, const std::vector<std::string>& args) {
  RunResult r = s.korvatine(args, kEnv);
  return r;
}

// The position of the pipeline title "# [i/n] NAME #" in the output (titles are upper case).
size_t titleOf(const std::string& out, int i, int n, std::string name) {
  // `name` is taken by value, so it can be changed in place. The cast to unsigned char is needed
  // because std::toupper is undefined for negative values, which a plain char can hold.
  for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // For i = 2, n = 3 and "a" this looks for "# [2/3] A #". The place in the run is part of the
  // text, so finding the title already proves the order; a missing title gives npos.
  return out.find("# [" + std::to_string(i) + "/" + std::to_string(n) + "] " + name + " #");
}

// Without --config the program takes korvatine.yaml first and then the files of korvatine.d by
// name. b.yaml is written before a.yaml, so the order of creation can't explain the result.
TEST(EngineRun, DefaultManifestFileThenDirectoryWithPartialFiles) {
  Scratch s;
  s.write("korvatine.yaml", "name: top\n");
  s.write("korvatine.d/b.yaml", "name: '{{ template \"who\" }}-b'\n");
  s.write("korvatine.d/a.yaml", "name: a\n");
  // A file starting with an underscore only supplies templates to the others. It turns the name in
  // b.yaml into "partial-b" but is no pipeline itself, so four files give a total of 3.
  s.write("korvatine.d/_who.yaml", "{{ define \"who\" }}partial{{ end }}\n");
  RunResult r = run(s, {"diff"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t top = titleOf(r.out, 1, 3, "top"), a = titleOf(r.out, 2, 3, "a"), b = titleOf(r.out, 3, 3, "partial-b");
  ASSERT_NE(top, std::string::npos) << r.out;
  ASSERT_NE(a, std::string::npos) << r.out;
  ASSERT_NE(b, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("Loading Pipeline \"korvatine.yaml\""), r.out.find("Loading Pipeline \"korvatine.d/a.yaml\""));
  EXPECT_TRUE(contains(r.out, "  * Total:\t3\n")) << r.out;
}

// Covers two ways of failing to load: bad.yaml has an unclosed YAML list, and gone.yaml is never
// written. Neither stops the good manifest, yet the run ends with status 1.
TEST(EngineRun, BrokenManifestIsReportedAndFailsTheRunWhileTheGoodOneRuns) {
  Scratch s;
  s.write("good.yaml", "name: good\n");
  s.write("bad.yaml", "name: [unclosed\n");
  RunResult r = run(s, {"pipeline", "diff", "--config", "good.yaml", "--config", "bad.yaml", "--config", "gone.yaml"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Manifests that didn't load are left out of the numbering, so the good one is 1 of 1, although
  // the summary still counts the other two as failed.
  EXPECT_NE(titleOf(r.out, 1, 1, "good"), std::string::npos) << r.out;
  EXPECT_TRUE(contains(r.out, "✗ Loading manifest \"bad.yaml\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "✗ Loading manifest \"gone.yaml\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "  * Failed:\t2\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 pipeline(s) failed during execution")) << r.out;
}

// The files are given as A, B, C, and A depends on C. A has to wait while B and C keep their given
// order, so the titles must read B, C, A.
TEST(EngineRun, DocumentsRunAfterTheDocumentsTheyDependOn) {
  Scratch s;
  s.write("a.yaml", "name: A\nid: a\ndependson: [c]\n");
  s.write("b.yaml", "name: B\nid: b\n");
  s.write("c.yaml", "name: C\nid: c\n");
  RunResult r = run(s, {"pipeline", "diff", "--config", "a.yaml", "--config", "b.yaml", "--config", "c.yaml"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t b = titleOf(r.out, 1, 3, "B"), c = titleOf(r.out, 2, 3, "C"), a = titleOf(r.out, 3, 3, "A");
  EXPECT_NE(b, std::string::npos) << r.out;
  EXPECT_NE(c, std::string::npos) << r.out;
  EXPECT_NE(a, std::string::npos) << r.out;
}

TEST(EngineRun, BadDependenciesAreRefusedBeforeAnythingRuns) {
  // `files` maps a file name to its content, and `message` is the error text after the "ERROR: ✗ "
  // mark. The map is sorted by name, so a.yaml comes before b.yaml on the command line, which
  // keeps the arguments the same on every run.
  struct Case {
    std::map<std::string, std::string> files;
    std::string message;
  };
  // The cases are a document depending on itself, one depending on an id that no document has, and
  // two depending on each other. In the cycle each id exists, so only a look at the whole graph
  // can find the error.
  const std::vector<Case> cases{
      {{{"a.yaml", "name: A\nid: a\ndependson: [a]\n"}},
       R"(manifest manifest "A" (id "a") cannot depend on its own id "a")"},
      {{{"a.yaml", "name: A\nid: a\ndependson: [nowhere]\n"}},
       R"(manifest manifest "A" (id "a") depends on unknown manifest id "nowhere")"},
      {{{"a.yaml", "name: A\nid: a\ndependson: [b]\n"}, {"b.yaml", "name: B\nid: b\ndependson: [a]\n"}},
       R"(manifest dependency cycle detected involving manifest "A" (id "a"), manifest "B" (id "b"))"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps files of the previous one out of the run.
    Scratch s;
    std::vector<std::string> args{"pipeline", "diff"};
    for (const auto& [name, text] : c.files) {
      s.write(name, text);
      args.insert(args.end(), {"--config", name});
    }
    RunResult r = run(s, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "ERROR: ✗ " + c.message)) << r.out;
    // The word must be absent from the output altogether, which shows that the refusal comes
    // before any pipeline is started.
    EXPECT_FALSE(contains(r.out, "PIPELINE")) << r.out;
  }
}

// The apply run is the control: it shows that the heading is printed when the push stage is
// reached, so its absence from diff means that the stage was skipped. The manifest changes
// nothing, so apply has nothing to push either.
TEST(EngineRun, DiffPushesNothing) {
  Scratch s;
  s.write("m.yaml", "name: P\n");
  RunResult diff = run(s, {"pipeline", "diff", "--config", "m.yaml"});
  ASSERT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_FALSE(contains(diff.out, "PUSHING GIT CHANGES")) << diff.out;
  RunResult apply = run(s, {"pipeline", "apply", "--config", "m.yaml"});
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  EXPECT_TRUE(contains(apply.out, "PUSHING GIT CHANGES")) << apply.out;
  EXPECT_TRUE(contains(apply.out, "No SCM repositories have changes to push")) << apply.out;
}

TEST(EngineRun, ExportWritesTheReportFile) {
  Scratch s;
  s.write("m.yaml", "name: P\n");
  RunResult r = run(s, {"pipeline", "diff", "--config", "m.yaml", "--export-report-to-yaml"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  namespace fs = std::filesystem;
  fs::path reports = fs::path(s.dir()) / ".tmp" / "korvatine" / "report";
  ASSERT_TRUE(fs::is_directory(reports)) << r.out;
  std::vector<fs::path> files;
  // The search is recursive because the report lies one level down, in a directory named after its
  // identifier.
  for (const auto& e : fs::recursive_directory_iterator(reports))
    if (e.is_regular_file()) files.push_back(e.path());
  // An ASSERT rather than an EXPECT, since the lines below use files[0] and must not run on an
  // empty list.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".yaml");
  EXPECT_EQ(files[0].parent_path().filename().string().size(), 64u);  // the report identifier
  EXPECT_TRUE(contains(r.out, "P:\n\t=> \"" + files[0].string() + "\"")) << r.out;
  // The path found is turned into one relative to the scratch directory, the form in which the
  // other tests name their files.
  std::string yaml = s.read(fs::relative(files[0], s.dir()).string());
  EXPECT_TRUE(contains(yaml, "name: P")) << yaml;
}

}  // namespace
}  // namespace korvatine::e2e
