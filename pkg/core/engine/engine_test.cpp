#include "pkg/core/engine/engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "pkg/core/engine/search.hpp"
#include "pkg/core/engine/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::core::engine {
namespace {

using testing::EngineTest;
using testing::RemoteHandler;

TEST_F(EngineTest, DefaultManifestsLoadFileFirstWithPartialFiles) {
  testing::Console console(log::LevelInfo);
  dir.write("korvatine.yaml", manifest("top"));
  dir.write("korvatine.d/b.yaml", manifest("{{ template \"who\" }}-{{ .suffix }}"));
  dir.write("korvatine.d/a.yaml", manifest("a"));
  dir.write("korvatine.d/_who.yaml", "{{ define \"who\" }}partial{{ end }}\n");
  Engine e;
  e.Options.Manifests.emplace_back();
  e.Options.Manifests[0].ValuesInline = {"suffix: b"};
  ASSERT_TRUE(e.Prepare({})) << console.str();
  EXPECT_EQ(order(e), (std::vector<std::string>{"top", "a", "partial-b"}));
  EXPECT_EQ(e.Options.Manifests[0].Manifests, (std::vector<std::string>{"korvatine.yaml", "korvatine.d"}));
  EXPECT_TRUE(e.Reports.empty()) << e.Reports[0].Err;
}

TEST_F(EngineTest, BrokenManifestBesideAGoodOneFailsTheRunWhileTheGoodOneRuns) {
  testing::Console console(log::LevelInfo);
  dir.write("good.yaml", manifest("good"));
  dir.write("bad.yaml", "name: [unclosed\n");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"good.yaml", "bad.yaml", "missing.yaml"}});
  ASSERT_TRUE(e.Prepare({}));
  ASSERT_EQ(e.Pipelines.size(), 1u);
  ASSERT_EQ(e.Reports.size(), 2u);
  EXPECT_EQ(e.Reports[0].Name, R"(Loading manifest "missing.yaml")");
  EXPECT_EQ(e.Reports[0].Result, "✗");
  EXPECT_EQ(e.Reports[1].Name, R"(Loading manifest "bad.yaml")");
  EXPECT_EQ(e.Reports[1].Result, "✗");
  EXPECT_TRUE(e.Reports[1].Err.starts_with("bad.yaml:\n")) << e.Reports[1].Err;
  EXPECT_TRUE(console.has("ERROR: failed loading pipeline(s)\n\t* missing.yaml:\n")) << console.str();
  EXPECT_TRUE(console.has("\n1 pipeline(s) successfully loaded\n"));

  auto st = e.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "2 pipeline(s) failed during execution");
  EXPECT_EQ(e.Pipelines[0]->Report.Result, "✔");
  EXPECT_EQ(testKind.probe->targets, 1);
  EXPECT_TRUE(console.has("  * Failed:\t2\n")) << console.str();
  EXPECT_TRUE(console.has("showing reports failed: 2 over 3 pipeline failed")) << console.str();
}

TEST_F(EngineTest, OnlyFailingManifestsEndPreparation) {
  testing::Console console;
  dir.write("bad.yaml", "name: [unclosed\n");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"bad.yaml"}});
  auto st = e.Prepare({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no valid pipeline found");
  EXPECT_EQ(e.Reports.size(), 1u);
}

// A manifest that is a FIFO or a link to a device is reported with what it
// is, without waiting on it or reading it without end.
TEST_F(EngineTest, ManifestsThatAreNoRegularFilesAreReportedAsSuch) {
  testing::Console console;
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.yaml");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"fifo.yaml", "zero.yaml"}});
  auto st = e.Prepare({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no valid pipeline found");
  ASSERT_EQ(e.Reports.size(), 2u);
  for (const std::string name : {"fifo.yaml", "zero.yaml"})
    EXPECT_TRUE(console.has("open " + name + ": not a regular file")) << console.str();
}

TEST_F(EngineTest, NoManifestAnywhereRunsTheDefaultAutodiscovery) {
  testing::Console console;
  Engine e;
  e.Options.Manifests.emplace_back();
  e.Options.Manifests.emplace_back();
  std::optional<bool> defaults;
  e.AutoDiscovery = [&](Engine&, const pipeline::resource::Context&, bool on) -> Status {
    defaults = on;
    return {};
  };
  auto st = e.Prepare({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no valid pipeline found");
  EXPECT_EQ(defaults, true);
  EXPECT_TRUE(e.LoadConfigurations().error().is(ErrNoManifestDetected));
}

TEST_F(EngineTest, DocumentsRunInDependsOnOrder) {
  testing::Console console;
  dir.write("a.yaml", manifest("A", "id: a\ndependson: [c]\n"));
  dir.write("b.yaml", manifest("B", "id: b\n"));
  dir.write("c.yaml", manifest("C", "id: c\n"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"a.yaml", "b.yaml", "c.yaml"}});
  ASSERT_TRUE(e.Prepare({}));
  EXPECT_EQ(order(e), (std::vector<std::string>{"B", "C", "A"}));
  for (size_t i = 0; i < e.Pipelines.size(); ++i) EXPECT_EQ(e.Configurations()[i]->Spec.Name, e.Pipelines[i]->Name);
  ASSERT_TRUE(e.Run({}));
}

TEST_F(EngineTest, BadDependenciesAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> manifests;
    std::string want;
  };
  std::vector<Case> cases{
      {{manifest("A", "id: a\ndependson: [a]\n")}, R"(manifest manifest "A" (id "a") cannot depend on its own id "a")"},
      {{manifest("A", "id: a\ndependson: [zzz]\n")},
       R"(manifest manifest "A" (id "a") depends on unknown manifest id "zzz")"},
      {{manifest("A", "id: a\ndependson: [b]\n"), manifest("B", "id: b\ndependson: [a]\n")},
       R"(manifest dependency cycle detected involving manifest "A" (id "a"), manifest "B" (id "b"))"},
  };
  for (const auto& c : cases) {
    testing::Console console;
    Engine e;
    manifest::Manifest set;
    for (size_t i = 0; i < c.manifests.size(); ++i) {
      std::string name = "m" + std::to_string(i) + ".yaml";
      dir.write(name, c.manifests[i]);
      set.Manifests.push_back(name);
    }
    e.Options.Manifests.push_back(set);
    auto st = e.Prepare({});
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_EQ(testKind.probe->sources, 0);
    for (size_t i = 0; i < c.manifests.size(); ++i) std::filesystem::remove("m" + std::to_string(i) + ".yaml");
  }
}

TEST_F(EngineTest, DiffPushesNothingApplyPushesTheChangedBranch) {
  for (bool dryRun : {true, false}) {
    testing::Console console;
    handlers.clear();
    dir.write("m.yaml", manifest("P", "", true, "      url: https://example.com/o/r.git\n      uptodate: false\n"));
    Engine e;
    e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
    e.Options.Pipeline.Target.DryRun = dryRun;
    e.Options.Pipeline.Target.Commit = !dryRun;
    e.Options.Pipeline.Target.Push = true;
    ASSERT_TRUE(e.Prepare({})) << console.str();
    ASSERT_TRUE(e.Run({})) << console.str();
    int pushes = 0;
    for (const auto& h : handlers)
      for (const auto& c : h->calls) pushes += c == "Push";
    EXPECT_EQ(pushes, dryRun ? 0 : 1) << (dryRun ? "diff" : "apply");
    EXPECT_EQ(console.has("PUSHING GIT CHANGES") || console.has("Pushing Git changes"), !dryRun) << console.str();
  }
}

TEST_F(EngineTest, SharedCloneDirectoryIsClonedOnceAndItsFailureMarksEveryUser) {
  testing::Console console;
  std::string scm = "      directory: " + (dir / "clones/shared") + "\n      cloneerror: refused\n";
  dir.write("one.yaml", manifest("one", "", false, scm));
  dir.write("two.yaml", manifest("two", "", false, scm));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"one.yaml", "two.yaml"}});
  ASSERT_TRUE(e.Prepare({}));
  EXPECT_TRUE(console.has("\nSCM repository retrieved: 1")) << console.str();
  int clones = 0;
  for (const auto& h : handlers) clones += h->clones;
  EXPECT_EQ(clones, 1);
  auto st = e.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "2 pipeline(s) failed during execution");
  for (const auto& p : e.Pipelines) {
    EXPECT_EQ(p->Report.Result, "✗");
    EXPECT_EQ(p->Report.Err, R"(scm "repo" failed to clone: refused)");
  }
  EXPECT_EQ(testKind.probe->targets, 0);
}

TEST_F(EngineTest, ExportWritesOneReportFilePerPipeline) {
  testing::Console console;
  dir.write("m.yaml", manifest("P"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.Options.ExportReportToYAML = true;
  ASSERT_TRUE(e.Prepare({}));
  ASSERT_TRUE(e.Run({})) << console.str();
  const auto& report = e.Pipelines[0]->Report;
  ASSERT_EQ(report.ID.size(), 64u);
  std::string reportDir = tmp::ReportDirectory + "/" + report.ID;
  ASSERT_TRUE(std::filesystem::is_directory(reportDir)) << console.str();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(reportDir)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".yaml");
    EXPECT_TRUE(console.has("P:\n\t=> \"" + entry.path().string() + "\"")) << console.str();
  }
  EXPECT_EQ(files, 1);
}

TEST_F(EngineTest, RelativePathsChoiceIsValidatedFirst) {
  testing::Console console;
  dir.write("m.yaml", manifest("P"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.Options.ManifestOptions.RelativePaths = "elsewhere";
  auto st = e.LoadConfigurations();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("invalid manifest options: ")) << st.error().message();
  EXPECT_TRUE(e.Pipelines.empty());
}

// A search kind whose searcher finds the repositories the test names.
class FakeSearch : public ScmSearch {
 public:
  explicit FakeSearch(std::vector<std::string> repos) : repos(std::move(repos)) {}
  Result<std::vector<record::Any>> ScmsGenerator(const pipeline::resource::Context&) override {
    std::vector<record::Any> out;
    for (const auto& r : repos) out.push_back(record::Any(Value::object({{"url", "https://example.com/" + r}})));
    return out;
  }
  std::vector<std::string> repos;
};

TEST_F(EngineTest, SearchScmExpandsIntoOneDocumentPerRepository) {
  testing::Console console;
  SearchKind row;
  row.Replacement = "enginescm";
  row.New = [](const record::Any& spec) -> Result<std::unique_ptr<ScmSearch>> {
    std::vector<std::string> repos;
    for (const auto& r : spec.value().value("repos", Value::array())) repos.push_back(r.get<std::string>());
    return std::unique_ptr<ScmSearch>(std::make_unique<FakeSearch>(repos));
  };
  row.Repository = [](const record::Any& spec) {
    return std::pair<std::string, std::string>{"owner", spec.value().value("url", "")};
  };
  auto undo = RegisterSearchKind("githubsearch", row);

  std::string m = "name: S\nscms:\n  repo:\n    kind: githubsearch\n    spec:\n      repos: [r1, r2, r3]\n"
                  "sources:\n  s:\n    kind: test\n    scmid: repo\n    spec:\n      value: \"1\"\n";
  dir.write("s.yaml", m);
  dir.write("later.yaml", manifest("later"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"s.yaml"}});
  ASSERT_TRUE(e.LoadConfigurations()) << console.str();
  ASSERT_EQ(e.Pipelines.size(), 3u);
  std::vector<std::string> urls;
  for (const auto& p : e.Pipelines) urls.push_back(p->SCMs.at("repo").Handler->GetURL());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://example.com/r1", "https://example.com/r2", "https://example.com/r3"}));
  EXPECT_EQ(e.Configurations()[0]->ManifestID(), e.Configurations()[2]->ManifestID());
  EXPECT_FALSE(console.has("repository owner/https://example.com/r1"));
  EXPECT_TRUE(console.has("githubsearch scm \"repo\" added new pipeline configuration for repository owner/https://example.com/r3"));

  // Two search scms give one document per combination.
  std::string two = "name: T\nscms:\n  x:\n    kind: githubsearch\n    spec:\n      repos: [x1, x2]\n"
                    "  y:\n    kind: githubsearch\n    spec:\n      repos: [y1, y2]\n"
                    "sources:\n  s:\n    kind: test\n    scmid: x\n    spec:\n      value: \"1\"\n"
                    "  t:\n    kind: test\n    scmid: y\n    spec:\n      value: \"1\"\n";
  dir.write("two.yaml", two);
  Engine both;
  both.Options.Manifests.push_back({.Manifests = {"two.yaml"}});
  ASSERT_TRUE(both.LoadConfigurations()) << console.str();
  std::set<std::string> combinations;
  for (const auto& p : both.Pipelines)
    combinations.insert(p->SCMs.at("x").Handler->GetURL() + "+" + p->SCMs.at("y").Handler->GetURL());
  EXPECT_EQ(combinations.size(), 4u);
  EXPECT_EQ(both.Pipelines.size(), 4u);

  // A search that finds nothing stops the loading; the files it left unloaded are reported.
  dir.write("none.yaml", "name: N\nscms:\n  repo:\n    kind: githubsearch\n    spec:\n      repos: []\n");
  Engine stop;
  stop.Options.Manifests.push_back({.Manifests = {"none.yaml", "later.yaml"}});
  stop.Options.Manifests.push_back({.Manifests = {"s.yaml"}});
  auto st = stop.LoadConfigurations();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(no scm discovered for githubsearch scm "repo")");
  EXPECT_TRUE(stop.Pipelines.empty());
  std::vector<std::string> reported;
  for (const auto& r : stop.Reports) reported.push_back(r.Name);
  EXPECT_EQ(reported, (std::vector<std::string>{R"(Loading manifest "none.yaml")", R"(Loading manifest "later.yaml")",
                                                R"(Loading manifest "s.yaml")"}));
}

TEST_F(EngineTest, SearchKindThatRefusesItsSpecCannotExpand) {
  testing::Console console;
  dir.write("s.yaml", "name: S\nscms:\n  repo:\n    kind: gitlabsearch\n    spec: {}\n");
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"s.yaml"}});
  auto st = e.LoadConfigurations();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            R"(unable to instantiate gitlabsearch scm "repo": GitLab group is required for gitlabsearch SCM)");
}

}  // namespace
}  // namespace korvatine::core::engine

namespace korvatine::core::engine {
namespace {

TEST(LoadErrors, FileContextAndCombinedText) {
  Error twoLines("first line\nsecond line");
  EXPECT_EQ(withFileContext("a.yaml", {}, twoLines), "a.yaml:\nfirst line\nsecond line");
  EXPECT_EQ(withFileContext("d/a.yaml", {"d/_x.yaml", "d/_y.yaml"}, twoLines),
            "d/a.yaml:\n* Partial files:\n\t* d/_x.yaml\n\t* d/_y.yaml\n* Error:\n\tfirst line\n\tsecond line");
  EXPECT_EQ(withFileContext("a.yaml", {}, Error("fetching https://u:p@example.com/x: 401")),
            "a.yaml:\nfetching https://****:****@example.com/x: 401");

  auto combined = combineLoadErrors({Error(withFileContext("a.yaml", {}, twoLines)), Error("b.yaml:\nbroken")});
  EXPECT_EQ(combined.message(),
            "failed loading pipeline(s)\n\t* a.yaml:\n\t\tfirst line\n\t\tsecond line\n\t* b.yaml:\n\t\tbroken");
  auto none = combineLoadErrors({Error("x"), errorf("wrapped: %w", ErrNoManifestDetected)});
  EXPECT_TRUE(none.is(ErrNoManifestDetected));
  EXPECT_EQ(none.message(), "wrapped: no Korvatine manifest detected");
}

TEST_F(EngineTest, DocumentThatCannotBuildItsPipelineIsReportedWithoutName) {
  testing::Console console;
  std::string second = "name: two\nsources:\n  s:\n    kind: test\n    scmid: nowhere\n    spec:\n      value: \"1\"\n";
  dir.write("m.yaml", manifest("one") + "---\n" + second + "---\n" + manifest("three"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  auto st = e.LoadConfigurations();
  ASSERT_FALSE(st);
  ASSERT_EQ(e.Pipelines.size(), 2u) << console.str();
  ASSERT_EQ(e.Reports.size(), 1u);
  EXPECT_EQ(e.Reports[0].Name, "");
  EXPECT_EQ(e.Reports[0].Result, "✗");
  EXPECT_TRUE(e.Reports[0].Err.starts_with("m.yaml:\n")) << e.Reports[0].Err;
  EXPECT_TRUE(st.error().message().starts_with("failed loading pipeline(s)\n\t* m.yaml:\n\t\t")) << st.error().message();
}

}  // namespace
}  // namespace korvatine::core::engine
