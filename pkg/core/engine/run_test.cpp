#include <gtest/gtest.h>

#include "pkg/core/engine/engine.hpp"
#include "pkg/core/engine/testing.hpp"
#include "pkg/core/pipeline/action/testing.hpp"
#include "pkg/core/telemetry/testing.hpp"

namespace korvatine::core::engine {
namespace {

using testing::Console;
using testing::EngineTest;
using testing::RemoteHandler;

// A manifest with targets t1..tn on one scm "repo".
std::string twoTargets(const std::string& name, const std::string& scmSpec) {
  std::string m = "name: " + name + "\nsources:\n  s:\n    kind: test\n    spec:\n      value: \"2\"\n";
  m += "targets:\n";
  for (const char* t : {"t1", "t2"})
    m += std::string("  ") + t + ":\n    name: " + t + "\n    kind: test\n    sourceid: s\n    scmid: repo\n"
         "    spec:\n      changed: true\n      message: bump\n      files: [f.txt]\n";
  m += "scms:\n  repo:\n    kind: enginescm\n    spec:\n" + scmSpec;
  return m;
}

class EnginePushTest : public EngineTest {
 protected:
  // Loads `m.yaml`, runs the pipelines with commit and push, and gives the engine.
  std::unique_ptr<Engine> apply(const std::string& manifest) {
    dir.write("m.yaml", manifest);
    auto e = std::make_unique<Engine>();
    e->Options.Manifests.push_back({.Manifests = {"m.yaml"}});
    e->Options.Pipeline.Target.Commit = true;
    e->Options.Pipeline.Target.Push = true;
    EXPECT_TRUE(e->Prepare({}));
    for (auto& p : e->Pipelines) EXPECT_TRUE(p->Run({}));
    return e;
  }
  std::shared_ptr<result::Target> result(Engine& e, const std::string& target) {
    return e.Pipelines[0]->Targets.at(target).Result;
  }
  int pushes() const {
    int n = 0;
    for (const auto& h : handlers)
      for (const auto& c : h->calls) n += c == "Push";
    return n;
  }
};

TEST_F(EnginePushTest, SecondTargetOfAPushedBranchIsNotPushedAgain) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: false\n"));
  ASSERT_TRUE(e->Pipelines[0]->Targets.at("t1").ToPush);
  ASSERT_TRUE(e->pushSCMCommits()) << console.str();
  EXPECT_EQ(pushes(), 1);
  EXPECT_TRUE(console.has(R"(Changes for target "t2" already pushed to "https://example.com/owner/repo.git" on branch "korvatine_)"))
      << console.str();
  EXPECT_TRUE(console.has("Pushed changes to 1 of 1 SCM repositories"));
}

TEST_F(EnginePushTest, FailedTargetPushIsWithdrawnWhenALaterPushOfTheBranchSucceeds) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: false\n"));
  auto& h = *handlers.back();
  h.pushScript = {Error("rejected"), Error()};
  h.pushForced = true;
  auto before = *result(*e, "t1");
  ASSERT_TRUE(e->pushSCMCommits()) << console.str();
  EXPECT_EQ(pushes(), 2);
  auto t1 = result(*e, "t1");
  EXPECT_EQ(t1->Result, before.Result);
  EXPECT_EQ(t1->Description, before.Description);
  EXPECT_TRUE(t1->Scm.BranchReset);
}

TEST_F(EnginePushTest, FailedTargetPushIsWithdrawnWhenTheRemoteHoldsTheBranch) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: true\n"));
  e->Pipelines[0]->Targets.at("t2").ToPush = false;
  handlers.back()->pushError = Error("connection reset");
  auto before = *result(*e, "t1");
  ASSERT_TRUE(e->pushSCMCommits()) << console.str();
  EXPECT_TRUE(console.has(R"(ERROR: pushing commits for target "t1": connection reset)")) << console.str();
  EXPECT_EQ(result(*e, "t1")->Result, before.Result);
  EXPECT_EQ(result(*e, "t1")->Description, before.Description);
}

TEST_F(EnginePushTest, FailedBranchPushIsReportedWithTheTargetFailures) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: false\n"));
  handlers.back()->pushError = Error("rejected");
  auto st = e->pushSCMCommits();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "errors occurred while pushing SCM commits:\n\t* pushing commits to \"https://example.com/owner/repo.git\" on "
            "branch \"" + handlers.back()->branches.Working + "\": rejected\n\t* pushing commits for target \"t1\": "
            "rejected\n\t* pushing commits for target \"t2\": rejected");
  EXPECT_EQ(result(*e, "t1")->Result, "✗");
}

TEST_F(EnginePushTest, CheckoutFailureStaysWhenTheRemoteBranchIsUpToDate) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: true\n"));
  handlers.back()->checkoutError = Error("locked index");
  auto st = e->pushSCMCommits();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "errors occurred while pushing SCM commits:\n\t* checking out git repository: locked index\n\t* "
            "checking out git repository: locked index");
  EXPECT_EQ(result(*e, "t1")->Result, "✗");
  EXPECT_EQ(pushes(), 0);
}

TEST_F(EnginePushTest, BranchWithAnUnfinishedTargetIsNotBranchPushed) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: false\n"));
  for (auto& [id, t] : e->Pipelines[0]->Targets) t.ToPush = false;
  result(*e, "t2")->Result = "-";
  ASSERT_TRUE(e->pushSCMCommits());
  EXPECT_EQ(pushes(), 0);
  EXPECT_TRUE(console.has("No SCM repositories have changes to push"));
  EXPECT_TRUE(console.has(R"(Not publishing branch "korvatine_)")) << console.str();
  auto table = e->inconclusiveSCMBranches();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second.size(), 1u);
}

TEST_F(EnginePushTest, BehindBranchWithoutTargetPushIsPushedAndCaptured) {
  Console console;
  auto e = apply(twoTargets("P", "      uptodate: false\n"));
  for (auto& [id, t] : e->Pipelines[0]->Targets) t.ToPush = false;
  ASSERT_TRUE(e->pushSCMCommits());
  EXPECT_EQ(pushes(), 1);
  e->Pipelines[0]->SaveConsoleOutput();
  EXPECT_NE(e->Pipelines[0]->Report.ConsoleOutput.find("According to the git history, some commits must be pushed"),
            std::string::npos);
}

TEST_F(EnginePushTest, PruningOnlyWithPushAndCleanBranchesOutsideDryRun) {
  struct Case {
    bool dryRun, push, clean;
    int cleaned;
  };
  for (const auto& c : std::vector<Case>{{false, true, true, 1}, {true, true, true, 0}, {false, false, true, 0},
                                        {false, true, false, 0}}) {
    Console console;
    handlers.clear();
    dir.write("m.yaml", twoTargets("P", "      uptodate: true\n"));
    Engine e;
    e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
    e.Options.Pipeline.Target.DryRun = c.dryRun;
    e.Options.Pipeline.Target.Push = c.push;
    e.Options.Pipeline.Target.CleanGitBranches = c.clean;
    ASSERT_TRUE(e.Prepare({}));
    ASSERT_TRUE(e.Run({})) << console.str();
    int cleaned = 0;
    for (const auto& h : handlers)
      for (const auto& call : h->calls) cleaned += call == "CleanWorkingBranch";
    EXPECT_EQ(cleaned, c.cleaned) << c.dryRun << c.push << c.clean;
  }
}

// ------------------------------------------------------------ gates

class EngineGateTest : public EngineTest {
 protected:
  // Tracks r0 and r1 of one gate; r0 changes something when `changed`.
  std::unique_ptr<Engine> tracks(bool changed, const std::string& r0Scm = "") {
    dir.write("r1.yaml", manifest("r1"));
    dir.write("r0.yaml", manifest("r0", "", changed, r0Scm));
    auto e = std::make_unique<Engine>();
    e->Options.Manifests.push_back({.Manifests = {"r1.yaml", "r0.yaml"}});
    EXPECT_TRUE(e->LoadConfigurations());
    for (auto& p : e->Pipelines) {
      auto g = std::make_shared<pipeline::Gate>();
      g->Key = "deps";
      g->Rank = p->Name == "r0" ? 0 : 1;
      g->Track = p->Name == "r0" ? "patch" : "minor";
      p->Gate = g;
    }
    EXPECT_TRUE(e->OrderPipelines());
    return e;
  }
};

TEST_F(EngineGateTest, LaterTrackWaitsWhileTheEarlierOneChanged) {
  Console console;
  auto e = tracks(true);
  ASSERT_EQ(e->Pipelines[0]->Name, "r0");
  ASSERT_TRUE(e->Run({})) << console.str();
  auto& r1 = *e->Pipelines[1];
  EXPECT_EQ(r1.Report.Result, "-");
  EXPECT_TRUE(r1.Gate->Waiting);
  EXPECT_EQ(r1.Targets.at("t").Result->Description, R"(waiting for the pending update of track "patch")");
  EXPECT_TRUE(console.has(R"(- Skipping pipeline "r1": waiting for the pending update of track "patch")"));
}

TEST_F(EngineGateTest, LaterTrackRunsWhenNothingIsPending) {
  Console console;
  auto e = tracks(false, "      remote: false\n      working: work\n");
  ASSERT_TRUE(e->Run({})) << console.str();
  EXPECT_EQ(e->Pipelines[1]->Report.Result, "✔");
  EXPECT_FALSE(e->Pipelines[1]->Gate->Waiting);
}

TEST_F(EngineGateTest, RemoteWorkingBranchOfAnEarlierTrackIsPending) {
  Console console;
  auto e = tracks(false, "      remote: true\n      working: work\n");
  std::map<std::string, bool> memo;
  auto& r0 = *e->Pipelines[0];
  r0.Report.Result = "✔";
  EXPECT_EQ(e->waitingTrack({}, *e->Pipelines[1], memo), R"(waiting for the pending update of track "patch")");
  EXPECT_EQ(memo.count("branch#https://example.com/owner/repo.git#work"), 1u);
  // The memo answers from now on.
  handlers.back()->remoteWorkingBranchExists = false;
  EXPECT_FALSE(e->waitingTrack({}, *e->Pipelines[1], memo).empty());
}

TEST_F(EngineGateTest, FailedEarlierTrackDoesNotHoldLaterOnesBack) {
  Console console;
  auto e = tracks(false);
  std::map<std::string, bool> memo;
  e->Pipelines[0]->Report.Result = "✗";
  EXPECT_EQ(e->waitingTrack({}, *e->Pipelines[1], memo), "");
  EXPECT_EQ(e->waitingTrack({}, *e->Pipelines[1], memo), "");
  const std::string warning =
      R"(WARNING: pipeline "r0", for track "patch", failed without changing anything: later tracks don't wait for it)";
  auto first = console.str().find(warning);
  ASSERT_NE(first, std::string::npos) << console.str();
  EXPECT_EQ(console.str().find(warning, first + 1), std::string::npos);
}

TEST_F(EngineGateTest, NoWaitTracksAndUngatedPipelinesNeverWait) {
  Console console;
  auto e = tracks(true);
  std::map<std::string, bool> memo;
  e->Pipelines[0]->Report.Result = "⚠";
  e->Pipelines[1]->Gate->NoWait = true;
  EXPECT_EQ(e->waitingTrack({}, *e->Pipelines[1], memo), "");
  e->Pipelines[1]->Gate.reset();
  EXPECT_EQ(e->waitingTrack({}, *e->Pipelines[1], memo), "");
}

// ------------------------------------------------------------ actions

// Actions scripted per pipeline name.
class ScriptedActions : public PipelineActions {
 public:
  struct Entry {
    std::string key;
    bool handler = true;
    bool published = false;
    std::string link;
    std::string runError, cleanError, checkError;
  };
  std::map<std::string, std::map<std::string, Entry>> actions;  // pipeline name -> id -> entry
  std::vector<std::string> calls;
  std::set<std::string> lastHandled;

  std::vector<std::string> Identifiers(pipeline::Pipeline& p) override {
    std::vector<std::string> ids;
    for (const auto& [id, a] : actions[p.Name]) ids.push_back(id);
    return ids;
  }
  bool HasHandler(pipeline::Pipeline& p, const std::string& id) override { return actions[p.Name][id].handler; }
  bool Published(pipeline::Pipeline& p, const std::string& id) override { return actions[p.Name][id].published; }
  std::string CleanupKey(pipeline::Pipeline& p, const std::string& id) override { return actions[p.Name][id].key; }
  Result<std::string> OpenRequestLink(const pipeline::resource::Context&, pipeline::Pipeline& p,
                                      const std::string& id) override {
    calls.push_back("check " + p.Name + "/" + id);
    auto& a = actions[p.Name][id];
    if (!a.checkError.empty()) return fail(a.checkError);
    return a.link;
  }
  Status RunActions(const pipeline::resource::Context&, pipeline::Pipeline& p) override {
    calls.push_back("run " + p.Name);
    log::Infof("running the actions of %s", p.Name);
    for (auto& [id, a] : actions[p.Name]) {
      if (!a.runError.empty()) return fail(a.runError);
      a.published = true;
    }
    return {};
  }
  Status RunCleanActions(const pipeline::resource::Context&, pipeline::Pipeline& p,
                         std::set<std::string>& handled) override {
    calls.push_back("clean " + p.Name);
    lastHandled = handled;
    for (auto& [id, a] : actions[p.Name]) {
      if (!a.cleanError.empty()) return fail(a.cleanError);
      if (!a.published && !handled.contains(a.key)) handled.insert(a.key);
    }
    return {};
  }
};

class EngineActionsTest : public EngineTest {
 protected:
  std::unique_ptr<Engine> load(std::vector<std::string> names) {
    auto e = std::make_unique<Engine>();
    manifest::Manifest set;
    for (const auto& n : names) {
      dir.write(n + ".yaml", manifest(n, "", true));
      set.Manifests.push_back(n + ".yaml");
    }
    e->Options.Manifests.push_back(set);
    e->Actions = scripted;
    EXPECT_TRUE(e->Prepare({}));
    return e;
  }
  std::shared_ptr<ScriptedActions> scripted = std::make_shared<ScriptedActions>();
};

TEST_F(EngineActionsTest, FailingActionTurnsItsPipelineFailedAndTheRunWithIt) {
  Console console;
  scripted->actions["A"]["pr"] = {.key = "k1", .runError = "forge said \"no\""};
  scripted->actions["B"]["pr"] = {.key = "k2"};
  auto e = load({"A", "B", "C"});
  auto st = e->Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 pipeline(s) failed during execution");
  EXPECT_EQ(scripted->calls, (std::vector<std::string>{"run A", "run B", "clean A", "clean B"}));
  EXPECT_EQ(e->Pipelines[0]->Report.Result, "✗");
  EXPECT_EQ(e->Pipelines[1]->Report.Result, "⚠");
  EXPECT_TRUE(console.has(R"(ERROR: action stage:	"forge said \"no\"")")) << console.str();
  EXPECT_TRUE(console.has("running actions failed: errors occurred while running actions:\n\t* forge said \"no\""));
  EXPECT_TRUE(console.has("Cleaning up actions published by previous executions"));
  // B's action was published in this run: its request is never cleaned.
  EXPECT_TRUE(scripted->lastHandled.contains("k2"));
  e->Pipelines[1]->SaveConsoleOutput();
  EXPECT_NE(e->Pipelines[1]->Report.ConsoleOutput.find("running the actions of B"), std::string::npos);
}

TEST_F(EngineActionsTest, WaitingAndUncloneablePipelinesKeepTheirRequests) {
  Console console;
  scripted->actions["A"]["pr"] = {.key = "shared"};
  scripted->actions["B"]["pr"] = {.key = "waiting"};
  auto e = load({"A", "B"});
  e->Pipelines[1]->Gate = std::make_shared<pipeline::Gate>();
  e->Pipelines[1]->Gate->Waiting = true;
  auto keys = e->handledCleanupKeys();
  EXPECT_EQ(keys, (std::set<std::string>{"waiting"}));
  ASSERT_TRUE(e->runActions({}));
  EXPECT_EQ(scripted->calls, (std::vector<std::string>{"run A", "clean A"}));
}

TEST_F(EngineActionsTest, CleanupFailureIsCollectedWithItsPrefix) {
  Console console;
  scripted->actions["A"]["pr"] = {.key = "k", .cleanError = "gone"};
  auto e = load({"A"});
  auto st = e->runActions({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "errors occurred while running actions:\n\t* cleaning: gone");
  EXPECT_TRUE(console.has("ERROR: cleaning action stage:\t\"gone\""));
  EXPECT_EQ(e->Pipelines[0]->Report.Result, "✗");
}

TEST_F(EngineActionsTest, OpenRequestOfAnEarlierTrackHoldsTheNextBack) {
  Console console;
  scripted->actions["r0"]["pr"] = {.key = "k", .link = "https://example.com/pr/7"};
  dir.write("r0.yaml", manifest("r0"));
  dir.write("r1.yaml", manifest("r1"));
  Engine e;
  e.Actions = scripted;
  e.Options.Manifests.push_back({.Manifests = {"r0.yaml", "r1.yaml"}});
  ASSERT_TRUE(e.LoadConfigurations());
  int rank = 0;
  for (auto& p : e.Pipelines) {
    p->Gate = std::make_shared<pipeline::Gate>();
    p->Gate->Key = "g";
    p->Gate->Rank = rank++;
    p->Gate->Track = p->Name;
  }
  e.Pipelines[0]->Report.Result = "✔";
  std::map<std::string, bool> memo;
  EXPECT_EQ(e.waitingTrack({}, *e.Pipelines[1], memo), R"(waiting for the pending update of track "r0")");
  EXPECT_EQ(e.waitingTrack({}, *e.Pipelines[1], memo), R"(waiting for the pending update of track "r0")");
  EXPECT_EQ(scripted->calls, (std::vector<std::string>{"check r0/pr"}));

  scripted->actions["r0"]["pr"].link = "";
  scripted->actions["r0"]["pr"].checkError = "timeout";
  memo.clear();
  EXPECT_FALSE(e.waitingTrack({}, *e.Pipelines[1], memo).empty());
  EXPECT_TRUE(console.has(R"(WARNING: checking if action "pr" of pipeline "r0" is still open: timeout)"));
}

// ------------------------------------------------------------ local checkout and clones

TEST_F(EngineTest, LocalCheckoutMustMatchAnScm) {
  Console console;
  auto local = std::make_shared<pipeline::scm::LocalCheckout>();
  local->Directory = "/src/repo";
  struct Case {
    std::string manifest;
    std::string want;
  };
  std::vector<Case> cases{
      {manifest("plain"),
       R"(--local-checkout needs a manifest declaring an scm for the git repository "/src/repo", but no manifest loaded declares any scm)"},
      {manifest("scm", "", false, "      url: https://example.com/other.git\n"),
       R"(no scm describes the git repository of the local checkout "/src/repo": compare the scm urls with its remotes (git remote -v))"},
  };
  for (const auto& c : cases) {
    dir.write("m.yaml", c.manifest);
    Engine e;
    e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
    e.Options.Pipeline.LocalCheckout = local;
    auto st = e.Prepare({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST_F(EngineTest, OneFailingRepositoryFailsOnlyItsPipelines) {
  Console console;
  dir.write("bad.yaml", manifest("bad", "", false,
                                 "      directory: " + (dir / "clones/bad") + "\n      cloneerror: refused\n"));
  dir.write("good.yaml", manifest("good", "", false, "      directory: " + (dir / "clones/good") + "\n"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"bad.yaml", "good.yaml"}});
  ASSERT_TRUE(e.Prepare({}));
  EXPECT_TRUE(console.has("\nSCM repository retrieved: 2"));
  auto st = e.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 pipeline(s) failed during execution");
  EXPECT_EQ(e.Pipelines[0]->Report.Result, "✗");
  EXPECT_EQ(e.Pipelines[1]->Report.Result, "✔");
  EXPECT_TRUE(console.has(R"(pipeline "bad" failed: scm "repo" failed to clone: refused)")) << console.str();
}

TEST_F(EngineTest, FailedPipelinesAreEventsOfTheRunSpanWithMaskedErrors) {
  Console console;
  dir.write("bad.yaml", manifest("bad", "", false,
                                 "      directory: " + (dir / "clones/bad") +
                                     "\n      cloneerror: \"fetch https://bot:s3cret@example.com/r.git: refused\"\n"));
  std::string broken = manifest("broken");
  broken.replace(broken.find("changed: false"), 14, "fail: broken");
  dir.write("broken.yaml", broken);
  dir.write("good.yaml", manifest("good"));
  telemetry::testing::RecordingTracer tracer;
  Engine e;
  e.SetTracer(&tracer);
  e.Options.Manifests.push_back({.Manifests = {"bad.yaml", "broken.yaml", "good.yaml"}});
  ASSERT_TRUE(e.Prepare({})) << console.str();
  ASSERT_FALSE(e.Run({}));

  auto run = tracer.find("korvatine.run");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->eventNames(), (std::vector<std::string>{"pipeline.failed", "pipeline.failed"}));
  std::map<std::string, std::string> errors;  // pipeline name to error attribute
  for (const auto& event : run->events) {
    ASSERT_EQ(event.attributes.size(), 2u);
    EXPECT_EQ(event.attributes[0].first, "pipeline.name");
    EXPECT_EQ(event.attributes[1].first, "error");
    errors[event.attributes[0].second.get<std::string>()] = event.attributes[1].second.get<std::string>();
  }
  ASSERT_EQ(errors.size(), 2u) << console.str();
  EXPECT_EQ(errors["bad"], R"(scm "repo" failed to clone: fetch https://****:****@example.com/r.git: refused)");
  EXPECT_EQ(errors["broken"], "something went wrong during pipeline execution");
  EXPECT_EQ(errors.count("good"), 0u);
}

TEST_F(EngineTest, DisabledScmIsNeitherClonedNorCounted) {
  Console console;
  std::string m = manifest("P") + "scms:\n  off:\n    disabled: true\n";
  dir.write("m.yaml", m);
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  ASSERT_TRUE(e.Prepare({})) << console.str();
  EXPECT_TRUE(console.has("\nSCM repository retrieved: 0"));
  for (const auto& h : handlers) EXPECT_EQ(h->clones, 0);
}

TEST_F(EngineTest, FailingPipelineCollectsItsErrorAndTheSummaryOne) {
  Console console;
  std::string m = manifest("P");
  m.replace(m.find("changed: false"), 14, "fail: broken");
  dir.write("m.yaml", m);
  dir.write("ok.yaml", manifest("ok"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml", "ok.yaml"}});
  ASSERT_TRUE(e.Prepare({}));
  auto st = e.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 pipeline(s) failed during execution");
  EXPECT_TRUE(console.has("Pipeline \"P\" failed\n")) << console.str();
  EXPECT_TRUE(console.has("ERROR: pipeline \"P\" failed: ")) << console.str();
  EXPECT_TRUE(console.has("ERROR: showing reports failed: 1 over 2 pipeline failed")) << console.str();
  EXPECT_EQ(e.Pipelines[1]->Report.Result, "✔");
  ASSERT_EQ(e.Reports.size(), 2u);
}

TEST_F(EngineTest, EmptyRunPrintsZeroSummary) {
  Console console;
  Engine e;
  e.Options.Pipeline.Target.Push = true;
  ASSERT_TRUE(e.Run({}));
  EXPECT_TRUE(console.has("No SCM repositories have changes to push"));
  EXPECT_TRUE(console.has("  * Total:\t0\n"));
}

// Every pipeline succeeded but the export failed: the final error says why,
// not that no pipeline failed.
TEST_F(EngineTest, FailedExportIsTheFinalError) {
  Console console;
  dir.write("m.yaml", manifest("P"));
  dir.write("tmp/korvatine/report", "a file where the report directory belongs");
  ::chmod((dir / "tmp/korvatine").c_str(), 0700);
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.Options.ExportReportToYAML = true;
  ASSERT_TRUE(e.Prepare({}));
  auto st = e.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("0 pipeline(s)"), std::string::npos) << st.error().message();
  EXPECT_EQ(st.error().message().rfind("exporting report to YAML failed: errors occurred while exporting report:", 0), 0u)
      << st.error().message();
  EXPECT_NE(st.error().message().find("exists and is not a directory"), std::string::npos) << st.error().message();
}

// A run with --clean removed the shared directory: the next export makes it
// again, private.
TEST_F(EngineTest, ExportRecreatesARemovedTemporaryDirectory) {
  Console console;
  dir.write("m.yaml", manifest("P"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.Options.ExportReportToYAML = true;
  ASSERT_TRUE(e.Prepare({}));
  ASSERT_TRUE(tmp::Clean());
  ASSERT_TRUE(e.Run({})) << console.str();
  struct stat st;
  ASSERT_EQ(::stat(tmp::Directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EngineTest, PublishingFailureLeavesTheRunSuccessful) {
  Console console;
  dir.write("m.yaml", manifest("P"));
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.PublishReports = [](Engine&, const pipeline::resource::Context&) -> Status { return fail("dashboard down"); };
  ASSERT_TRUE(e.Prepare({}));
  ASSERT_TRUE(e.Run({}));
  EXPECT_EQ(e.PublishError().message(), "dashboard down");
  EXPECT_TRUE(console.has("ERROR: dashboard down"));

  Engine off;
  off.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  off.Options.DisablePelmoReport = true;
  bool called = false;
  off.PublishReports = [&](Engine&, const pipeline::resource::Context&) -> Status {
    called = true;
    return {};
  };
  ASSERT_TRUE(off.Prepare({}));
  ASSERT_TRUE(off.Run({}));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace korvatine::core::engine

namespace korvatine::core::engine {
namespace {

// The pipelines' own actions, through the fake action kind over plain fake SCM handlers.
class EngineManifestActionsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    pipeline::scm::Kind k;
    k.New = [](const Value&, const std::string& pipelineID) -> Result<std::shared_ptr<pipeline::scm::ScmHandler>> {
      auto h = std::make_shared<pipeline::scm::FakeHandler>();
      h->branches.Working = "korvatine_" + pipelineID;
      return std::shared_ptr<pipeline::scm::ScmHandler>(h);
    };
    k.ZeroSpec = [] { return record::Any(Value::object()); };
    undoPlain = pipeline::scm::RegisterKind("plainscm", k);
    undoAction = pipeline::action::RegisterKind("fake/pullrequest", pipeline::action::FakeKind("plainscm", actionLog));
  }
  void TearDown() override {
    undoAction();
    undoPlain();
    EngineTest::TearDown();
  }
  std::shared_ptr<pipeline::action::FakeLog> actionLog = std::make_shared<pipeline::action::FakeLog>();
  std::function<void()> undoPlain, undoAction;
};

TEST_F(EngineManifestActionsTest, ApplyOpensTheRequestAndTheSummaryLinksIt) {
  Console console(log::LevelInfo);
  actionLog->link = "https://example.com/pr/1";
  std::string m = "name: P\nsources:\n  s:\n    kind: test\n    spec:\n      value: \"2\"\n"
                  "targets:\n  t:\n    name: t\n    kind: test\n    sourceid: s\n    scmid: repo\n"
                  "    spec:\n      changed: true\n      message: bump\n      files: [f.txt]\n"
                  "scms:\n  repo:\n    kind: plainscm\n    spec: {}\n"
                  "actions:\n  pr:\n    kind: fake/pullrequest\n    scmid: repo\n";
  dir.write("m.yaml", m);
  Engine e;
  e.Options.Manifests.push_back({.Manifests = {"m.yaml"}});
  e.Options.Pipeline.Target.Commit = true;
  e.Options.Pipeline.Target.Push = true;
  ASSERT_TRUE(e.Prepare({})) << console.str();
  ASSERT_TRUE(e.Run({})) << console.str();
  auto ops = actionLog->ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "CreateAction"), ops.end()) << console.str();
  EXPECT_TRUE(e.Pipelines[0]->Actions.at("pr").Published);
  EXPECT_TRUE(console.has("One action to follow up:\n  * https://example.com/pr/1\n")) << console.str();
}

}  // namespace
}  // namespace korvatine::core::engine
