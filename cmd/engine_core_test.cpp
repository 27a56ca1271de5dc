/*
 * Checks the engine behind the command line at three depths: option translation as a plain
 * function, switches and policy calls on a bare CoreEngine, and whole command lines passed through
 * Execute. The fixture's run builds a new engine and Runtime each time, so no engine state passes
 * from one run to the next, while the tracer, the output writer and the working directory last for
 * the whole test. Spans reach the assertions because SetUp installs the recording tracer before a
 * run starts and the tracer keeps what it handed out.
 */
#include "cmd/engine_core.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "cmd/app.hpp"
#include "pkg/core/compose/compose.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/engine/testing.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::cmd {
namespace {

TEST(CoreEngine, OptionsReachTheRunEngine) {
  EngineOptions o;
  o.Manifests.push_back({.Manifests = {"m.yaml"}, .Values = {"v.yaml"}});
  o.Pipeline.Commit = true;
  o.Pipeline.Push = true;
  o.Pipeline.Clean = true;
  o.Pipeline.CleanGitBranches = true;
  o.Pipeline.ExistingOnly = true;
  o.Pipeline.DisableChangelog = true;
  o.Config.ValidateSchema = true;
  o.Config.DisableTemplating = true;
  o.ManifestOptions.RelativePaths = "manifest";
  // The blank in " b" must survive: IDs are handed over as given, without trimming.
  o.PipelineIDs = {"a", " b"};
  o.Labels = std::map<std::string, std::string>{{"team", "core"}};
  o.ExportReportToYAML = true;
  o.DisablePelmoReport = true;
  o.GraphOutput = "graph";
  o.GraphFlavor = "mermaid";

  auto c = toCoreOptions(o);
  ASSERT_EQ(c.Manifests.size(), 1u);
  EXPECT_EQ(c.Manifests[0].Manifests, std::vector<std::string>{"m.yaml"});
  EXPECT_EQ(c.Manifests[0].Values, std::vector<std::string>{"v.yaml"});
  const auto& t = c.Pipeline.Target;
  EXPECT_TRUE(t.Commit && t.Push && t.Clean && t.CleanGitBranches && t.ExistingOnly);
  // DryRun was left unset above, so a true value here would mean that one of its neighbours had
  // been copied into it.
  EXPECT_FALSE(t.DryRun);
  EXPECT_TRUE(c.Pipeline.DisableChangelog);
  // The one switch here that changes its name on the way: Config.ValidateSchema arrives as
  // Config.CheckSchema.
  EXPECT_TRUE(c.Config.CheckSchema);
  EXPECT_TRUE(c.Config.DisableTemplating);
  EXPECT_EQ(c.ManifestOptions.RelativePaths, "manifest");
  EXPECT_EQ(c.PipelineIDs, (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(c.Labels, (std::map<std::string, std::string>{{"team", "core"}}));
  EXPECT_TRUE(c.ExportReportToYAML);
  EXPECT_TRUE(c.DisablePelmoReport);
  EXPECT_EQ(c.GraphOutput, "graph");
  EXPECT_EQ(c.GraphFlavor, "mermaid");

  // No label filter stays no filter; dry run is the diff's.
  EngineOptions diff;
  diff.Pipeline.DryRun = true;
  auto d = toCoreOptions(diff);
  EXPECT_TRUE(d.Labels.empty());
  EXPECT_TRUE(d.Pipeline.Target.DryRun);
}

// The switches are process-wide variables, so they must be false again at the end or they would
// leak into later tests. The second half also shows that the setters pass their argument on and
// don't merely switch on.
TEST(CoreEngine, SwitchesReachTheManifestLoader) {
  CoreEngine e;
  e.SetExperimental(true);
  e.SetTemplatingDiff(true);
  EXPECT_TRUE(core::pipeline::config::Experimental);
  EXPECT_TRUE(core::pipeline::config::TemplatingDiff);
  e.SetExperimental(false);
  e.SetTemplatingDiff(false);
  EXPECT_FALSE(core::pipeline::config::Experimental);
  EXPECT_FALSE(core::pipeline::config::TemplatingDiff);
}

TEST(CoreEngine, PolicyOperationsReachTheirServices) {
  CoreEngine e;
  auto pulled = e.PullPolicy("no-registry-host", false);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().message().starts_with("parse reference: ")) << pulled.error().message();
  auto sets = e.ComposePolicies("/nonexistent/korvatine-compose.yaml", false, {}, {});
  ASSERT_FALSE(sets);
  EXPECT_TRUE(sets.error().message().starts_with("opening Korvatine compose file")) << sets.error().message();
  // Set and then put back, since the compose loader's switch outlives this engine.
  e.SetComposeValidateSchema(true);
  EXPECT_TRUE(core::compose::ValidateSchema);
  e.SetComposeValidateSchema(false);
  EXPECT_FALSE(core::compose::ValidateSchema);
}

// Spans as the run made them: name, parent name, attributes, ended.
struct RecordedSpan : core::telemetry::Span {
  // The parent is kept by name, so a span says where it belonged without holding its parent alive.
  std::string name, parent;
  std::map<std::string, Value> attributes;
  bool ended = false;
  void setAttribute(const std::string& key, const Value& value) override { attributes[key] = value; }
  void End() override { ended = true; }
};

// Shares ownership of each span it starts, so a test can still read spans after the run has
// dropped them. The mutex guards the list only; attributes and the ended flag are written without
// it, so read them once the run is over.
class RecordingTracer : public core::telemetry::TracerProvider {
 public:
  std::shared_ptr<core::telemetry::Span> Start(const std::string& name,
                                               const std::shared_ptr<core::telemetry::Span>& parent) override {
    auto s = std::make_shared<RecordedSpan>();
    s->name = name;
    // A null parent makes the cast yield null, which leaves the name empty: that is how a root
    // span is recognised.
    if (auto* p = dynamic_cast<RecordedSpan*>(parent.get())) s->parent = p->name;
    std::lock_guard lock(mu);
    spans.push_back(s);
    return s;
  }
  // Gives the earliest started span of that name, or null when there is none; later spans with the
  // same name are not reachable this way.
  std::shared_ptr<RecordedSpan> find(const std::string& name) {
    std::lock_guard lock(mu);
    for (auto& s : spans)
      if (s->name == name) return s;
    return nullptr;
  }
  std::mutex mu;
  std::vector<std::shared_ptr<RecordedSpan>> spans;
};

// The command line with the run engine behind it, in a scratch working
// directory with the "test" resource kind.
class CoreEngineRun : public core::engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    core::telemetry::SetTracerProvider(tracer);
  }
  void TearDown() override {
    // Uninstalls the recorder before the base class cleans up, so later tests don't record into
    // this one's list.
    core::telemetry::SetTracerProvider(nullptr);
    EngineTest::TearDown();
  }
  // The Runtime holds only a pointer to the engine, so the engine is declared first and lives
  // until Execute has returned its exit status. Normal and error output share one writer.
  int run(const std::vector<std::string>& args) {
    CoreEngine engine;
    Runtime rt;
    rt.engine = &engine;
    rt.out = &out;
    rt.err = &out;
    // Reports each variable as unset, so the environment of the machine running the tests can't
    // change a flag's default.
    rt.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    rt.version = "0.126.0";
    return Execute(args, std::move(rt));
  }
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  io::StringWriter out;
};

TEST_F(CoreEngineRun, DiffTracesTheCommandAroundPreparationAndRun) {
  core::engine::testing::Console console(core::log::LevelInfo);
  dir.write("m.yaml", manifest("traced", "", true));
  ASSERT_EQ(run({"pipeline", "diff", "--config", "m.yaml", "--disable-version-check"}), 0) << console.str();
  auto root = tracer->find("korvatine");
  // Must stop the test on null, because the following lines dereference the span.
  ASSERT_TRUE(root);
  EXPECT_EQ(root->parent, "");
  // The subcommand words are joined with a slash and the flags are left out.
  EXPECT_EQ(root->attributes["korvatine.command"], "pipeline/diff");
  EXPECT_EQ(root->attributes["korvatine.version"], "0.126.0");
  EXPECT_TRUE(root->ended);
  // Both phases hang directly below the root: the run span is a sibling of the prepare span, not
  // its child.
  for (const char* phase : {"korvatine.prepare", "korvatine.run"}) {
    auto span = tracer->find(phase);
    ASSERT_TRUE(span) << phase;
    EXPECT_EQ(span->parent, "korvatine") << phase;
  }
  // A diff writes nothing.
  EXPECT_EQ(testKind.probe->targets, 1);
  EXPECT_TRUE(console.has("Dry Run\t\t: enabled")) << console.str();
}

// Each row overwrites m.yaml and runs one command; only the row whose source fails expects status
// 1.
TEST_F(CoreEngineRun, ExitStatusFollowsTheRun) {
  struct Case {
    std::string manifest;
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {manifest("fine"), {"pipeline", "apply"}, 0, "  * Succeeded:\t1\n"},
      {manifest("fine"), {"prepare"}, 0, "Deprecated command, please instead use `korvatine pipeline prepare`"},
      {"name: broken\nsources:\n  s:\n    kind: test\n    spec:\n      fail: no network\n",
       {"pipeline", "diff"},
       1,
       "ERROR: ✗ 1 pipeline(s) failed during execution\nERROR: command failed: 1 pipeline(s) failed during execution\n"},
      {manifest("fine"), {"manifest", "validate"}, 0, "✔ 1 manifest(s) successfully validated"},
  };
  for (const auto& c : cases) {
    // A new console for each row, so text logged by an earlier row can't satisfy this row's check.
    core::engine::testing::Console console(core::log::LevelInfo);
    dir.write("m.yaml", c.manifest);
    std::vector<std::string> args = c.args;
    // The shared flags follow the subcommand words: {"prepare"} becomes prepare --config m.yaml
    // --disable-version-check.
    for (const char* a : {"--config", "m.yaml", "--disable-version-check"}) args.push_back(a);
    EXPECT_EQ(run(args), c.status) << testing::PrintToString(c.args) << "\n" << console.str();
    EXPECT_TRUE(console.has(c.output)) << testing::PrintToString(c.args) << "\n" << console.str();
  }
}

}  // namespace
}  // namespace korvatine::cmd
