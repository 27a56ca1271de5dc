#include "pkg/core/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/action/testing.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"
#include "pkg/core/telemetry/testing.hpp"

namespace korvatine::core::pipeline {
namespace {

// ------------------------------------------------------------ fixtures

using RecordedSpan = telemetry::testing::RecordingSpan;

struct RecordingTracer : telemetry::testing::RecordingTracer {
  std::shared_ptr<RecordedSpan> resourceSpan(const std::string& vertex) const {
    std::lock_guard lock(mu);
    for (const auto& s : spans) {
      const Value* id = s->attribute("korvatine.resource.id");
      if (id && *id == vertex) return s;
    }
    return nullptr;
  }
};

resource::ResourceConfig rc(Value spec, std::string kind = "test", std::string name = "") {
  resource::ResourceConfig r;
  r.Kind = std::move(kind);
  r.Spec = record::Any(std::move(spec));
  r.Name = std::move(name);
  return r;
}

scm::Config fakeScm(std::string url = "https://example.com/owner/repo.git") {
  scm::Config c;
  c.Kind = "fakescm";
  c.Spec = record::Any(Value::object({{"url", std::move(url)}}));
  return c;
}

source::Config src(Value spec, std::string name = "") {
  source::Config c;
  c.ResourceConfig = rc(std::move(spec), "test", std::move(name));
  return c;
}

condition::Config cond(Value spec, std::string sourceID = "") {
  condition::Config c;
  c.ResourceConfig = rc(std::move(spec));
  c.SourceID = std::move(sourceID);
  return c;
}

target::Config tgt(Value spec, std::string sourceID = "", std::string name = "") {
  target::Config c;
  c.ResourceConfig = rc(std::move(spec), "test", std::move(name));
  c.SourceID = std::move(sourceID);
  return c;
}

// Registers the "test" resource kind and a fake SCM kind "fakescm" whose
// handlers are kept for inspection.
class PipelineTest : public log::CapturedLogTest {
 protected:
  PipelineTest() : CapturedLogTest(log::LevelInfo) {}
  void SetUp() override {
    CapturedLogTest::SetUp();
    telemetry::SetTracerProvider(tracer_);
    scm::Kind fake;
    fake.New = [this](const Value& spec, const std::string& pipelineID) -> Result<std::shared_ptr<scm::ScmHandler>> {
      specs_.push_back(spec);
      if (spec.is_object() && spec.value("fail", false)) return fail("fake scm refused its spec");
      auto h = std::make_shared<scm::FakeHandler>();
      if (spec.is_object()) {
        h->url = spec.value("url", h->url);
        h->directory = spec.value("directory", h->directory);
      }
      h->branches.Working = "korvatine_" + pipelineID;
      handlers_.push_back(h);
      return std::shared_ptr<scm::ScmHandler>(h);
    };
    fake.ZeroSpec = [] { return record::Any(Value::object()); };
    undoScm_ = scm::RegisterKind("fakescm", fake);
  }
  void TearDown() override {
    undoScm_();
    telemetry::SetTracerProvider(nullptr);
    CapturedLogTest::TearDown();
  }
  // Checks that `st`, a run of `p`, failed as a run whose resources went wrong does.
  static void expectRunFailed(const Status& st, const Pipeline& p) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error() == ErrRunTargets);
    EXPECT_EQ(p.Report.Result, result::FAILURE);
  }
  // A document built in memory.
  std::shared_ptr<config::Config> document() {
    auto d = std::make_shared<config::Config>();
    d->Spec.Name = "demo";
    d->Spec.PipelineID = "pid";
    return d;
  }

  resource::ScopedTestKind kind_;
  std::shared_ptr<RecordingTracer> tracer_ = std::make_shared<RecordingTracer>();
  std::vector<Value> specs_;
  std::vector<std::shared_ptr<scm::FakeHandler>> handlers_;
  std::function<void()> undoScm_;
};

// ------------------------------------------------------------ model

TEST_F(PipelineTest, NameComesFromNameThenTitle) {
  auto d = document();
  d->Spec.Name = "";
  d->Spec.Title = "the title";
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  EXPECT_EQ(p.Name, "the title");
  EXPECT_EQ(p.Report.Name, "the title");
  EXPECT_EQ(p.UnrenderedName(), "the title");

  auto both = document();
  both->Spec.Title = "ignored";
  Pipeline q;
  ASSERT_TRUE(q.Init(both, {}));
  EXPECT_EQ(q.Name, "demo");
}

TEST_F(PipelineTest, InitBuildsResourcesAndReport) {
  auto d = document();
  d->Spec.Labels = {{"team", "a"}};
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.SCMs["repo"].Spec = record::Any(Value::object({{"url", "https://user:secret@example.com/o/r.git"}}));
  d->Spec.Sources["s"] = src(Value::object({{"value", "1.2.0"}, {"token", "hidden"}}), "latest");
  d->Spec.Conditions["c"] = cond(Value::object({{"pass", true}}), "s");
  d->Spec.Targets["t"] = tgt(Value::object({{"changed", true}}), "s", "update");
  d->Spec.Targets["t"].ResourceConfig.SCMID = "repo";
  Pipeline p;
  pipeline::Options options;
  options.Target.DryRun = true;
  ASSERT_TRUE(p.Init(d, options));

  EXPECT_EQ(p.ID, "pid");
  EXPECT_EQ(p.Report.Result, result::SKIPPED);
  EXPECT_EQ(p.Report.PipelineID, "pid");
  EXPECT_EQ(p.Report.Labels, d->Spec.Labels);
  ASSERT_EQ(p.Sources.size(), 1u);
  // The report holds the very records the resources write into.
  EXPECT_EQ(p.Report.Sources["s"].get(), p.Sources.at("s").Result.get());
  EXPECT_EQ(p.Report.Targets["t"].get(), p.Targets.at("t").Result.get());
  EXPECT_EQ(p.Sources.at("s").Result->Name, "latest");
  EXPECT_EQ(p.Sources.at("s").Result->Result, result::SKIPPED);

  const auto& t = p.Targets.at("t");
  EXPECT_TRUE(t.DryRun);
  EXPECT_TRUE(t.Result->DryRun);
  ASSERT_TRUE(t.Scm);
  EXPECT_EQ(t.Scm.get(), p.SCMs.at("repo").Handler.get());
  EXPECT_EQ(t.Result->Scm.URL, "https://****:****@example.com/o/r.git");
  EXPECT_EQ(t.Result->Scm.Branch.Working, "korvatine_pid");
  EXPECT_FALSE(p.Sources.at("s").Scm);
  EXPECT_EQ(p.Sources.at("s").Result->Scm.URL, "");

  // The report copy leaves out what the resource keeps secret.
  const auto* copy = p.Sources.at("s").Result->Config.as<resource::ResourceConfig>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Kind, "test");
  const auto* shown = copy->Spec.as<resource::TestSpec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Value, "1.2.0");
  EXPECT_EQ(shown->Token, "");

  EXPECT_EQ(p.Report.Graph,
            "graph TD\n    source#s([\"latest (test)\"])\n    source#s --> condition#c\n"
            "    condition#c{\"c (test)\"}\n    condition#c --> target#t\n    target#t(\"update (test)\")\n");
  EXPECT_EQ(p.Report.frozenID().size(), 64u);
}

TEST_F(PipelineTest, ReportIdentifierIsStableAndFollowsTheSpec) {
  auto build = [&](const std::string& value) {
    auto d = document();
    d->Spec.Sources["s"] = src(Value::object({{"value", value}}));
    d->Spec.Targets["t"] = tgt(Value::object(), "s");
    auto p = std::make_unique<Pipeline>();
    EXPECT_TRUE(p->Init(d, {}));
    return p;
  };
  auto a = build("1");
  auto b = build("1");
  auto c = build("2");
  EXPECT_EQ(a->Report.frozenID(), b->Report.frozenID());
  EXPECT_NE(a->Report.frozenID(), c->Report.frozenID());
  ASSERT_TRUE(a->Run({}));
  ASSERT_TRUE(a->Report.UpdateID());
  EXPECT_EQ(a->Report.ID, b->Report.frozenID());
}

TEST_F(PipelineTest, UnknownKindIsNoInitError) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object());
  d->Spec.Sources["s"].ResourceConfig.Kind = "nosuchkind";
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  EXPECT_EQ(p.Sources.at("s").Result->Result, result::SKIPPED);
  // The copy without settings counted in the identifier, then was dropped.
  EXPECT_TRUE(p.Sources.at("s").Result->Config.isNull());

  // It fails when it runs, and so does the pipeline.
  ASSERT_NO_FATAL_FAILURE(expectRunFailed(p.Run({}), p));
  EXPECT_NE(take().find("⚠ Don't support resource kind: nosuchkind"), std::string::npos);
}

TEST_F(PipelineTest, MissingScmsAreRefused) {
  struct Case {
    std::string section, want;
  };
  for (const auto& c : std::vector<Case>{{"source", "scm ID \"nope\" from source ID \"r\" doesn't exist"},
                                         {"condition", "scm id \"nope\" doesn't exist"},
                                         {"target", "scm id \"nope\" doesn't exist"}}) {
    auto d = document();
    if (c.section == "source") {
      d->Spec.Sources["r"] = src(Value::object());
      d->Spec.Sources["r"].ResourceConfig.SCMID = "nope";
    } else if (c.section == "condition") {
      d->Spec.Conditions["r"] = cond(Value::object());
      d->Spec.Conditions["r"].ResourceConfig.SCMID = "nope";
    } else {
      d->Spec.Targets["r"] = tgt(Value::object());
      d->Spec.Targets["r"].ResourceConfig.SCMID = "nope";
    }
    Pipeline p;
    auto st = p.Init(d, {});
    ASSERT_FALSE(st) << c.section;
    EXPECT_EQ(st.error().message(), c.want);
  }

  auto withAction = document();
  withAction->Spec.Actions["pr"].Kind = "github/pullrequest";
  withAction->Spec.Actions["pr"].ScmID = "missing";
  Pipeline a;
  auto refused = a.Init(withAction, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "scms ID \"missing\" referenced by the action id \"pr\" does not exist");

  auto d = document();
  d->Spec.SCMs["bad"] = fakeScm();
  d->Spec.SCMs["bad"].Spec = record::Any(Value::object({{"fail", true}}));
  Pipeline p;
  auto st = p.Init(d, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "fake scm refused its spec");
  EXPECT_EQ(p.SCMs.count("bad"), 1u);
}

TEST_F(PipelineTest, GraphErrorsFailInit) {
  auto d = document();
  d->Spec.Conditions["c1"] = cond(Value::object());
  d->Spec.Conditions["c1"].ResourceConfig.DependsOn = {"s9"};
  d->Spec.Conditions["c2"] = cond(Value::object());
  Pipeline p;
  auto st = p.Init(d, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrNotValidDependsOn));
  EXPECT_EQ(st.error().message(),
            "generating pipeline graph:\ncondition \"c1\" depends on condition \"s9\" which is not defined in this "
            "pipeline\n\tdeclared by the dependson entry \"s9\"\n\tknown conditions: c1, c2");

  auto loop = document();
  loop->Spec.Targets["a"] = tgt(Value::object());
  loop->Spec.Targets["a"].ResourceConfig.DependsOn = {"b"};
  loop->Spec.Targets["b"] = tgt(Value::object());
  loop->Spec.Targets["b"].ResourceConfig.DependsOn = {"a"};
  Pipeline q;
  st = q.Init(loop, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "generating pipeline graph:\ndependency loop detected");
  EXPECT_TRUE(st.error().is(ErrDependsOnLoopDetected));
}

TEST_F(PipelineTest, ScmDirectoriesArePinnedToTheManifest) {
  struct Case {
    Value spec;
    std::string base;
    Value want;
  };
  std::vector<Case> cases = {
      {Value::object({{"directory", "sub/dir"}}), "/srv/m", Value::object({{"directory", "/srv/m/sub/dir"}})},
      {Value::object({{"Directory", "./a//b/../c"}}), "/srv/m", Value::object({{"Directory", "/srv/m/a/c"}})},
      {Value::object({{"directory", "/abs"}}), "/srv/m", Value::object({{"directory", "/abs"}})},
      {Value::object({{"directory", ""}, {"url", "u"}}), "/srv/m", Value::object({{"directory", ""}, {"url", "u"}})},
      {Value::object({{"directory", 3}}), "/srv/m", Value::object({{"directory", 3}})},
      {Value::object({{"directory", "sub"}}), "", Value::object({{"directory", "sub"}})},
  };
  for (const auto& c : cases) {
    scm::Config config;
    config.Kind = "fakescm";
    config.Spec = record::Any(c.spec);
    scm::Config out = resolveScmDirectory(config, c.base);
    EXPECT_EQ(out.Spec.value(), c.want) << c.spec.dump();
  }
  // Not a map: left alone.
  scm::Config text;
  text.Spec = record::Any(Value("just text"));
  EXPECT_EQ(resolveScmDirectory(text, "/srv/m").Spec.value(), Value("just text"));
  scm::Config none;
  EXPECT_TRUE(resolveScmDirectory(none, "/srv/m").Spec.isNull());

  // Settings held as a record become a map only when a value was pinned.
  scm::Config rec;
  rec.Spec = record::Any::of(resource::TestSpec{.Value = "x"});
  EXPECT_NE(resolveScmDirectory(rec, "/srv/m").Spec.as<resource::TestSpec>(), nullptr);

  // The autodiscovery form pins to an absolute directory.
  scm::Config rel;
  rel.Spec = record::Any(Value::object({{"directory", "clone"}}));
  PinScmDirectory(rel, "base");
  std::string pinned = rel.Spec.value()["directory"].get<std::string>();
  EXPECT_TRUE(pinned.front() == '/' && pinned.size() > std::string("/base/clone").size()) << pinned;
  EXPECT_EQ(pinned.substr(pinned.size() - 11), "/base/clone");

  // Init pins against the document's base directory; the document keeps its own spec.
  auto d = document();
  d->SetBaseDir("/srv/manifests");
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.SCMs["repo"].Spec = record::Any(Value::object({{"directory", "checkout"}}));
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_EQ(specs_.size(), 1u);
  EXPECT_EQ(specs_[0]["directory"], "/srv/manifests/checkout");
  EXPECT_EQ(d->Spec.SCMs["repo"].Spec.value()["directory"], "checkout");
}

TEST_F(PipelineTest, GraphFollowsTheResourcesAsTheyStand) {
  auto d = document();
  d->Spec.Sources["a"] = src(Value::object({{"value", "1"}}));
  d->Spec.Sources["b"] = src(Value::object({{"value", "2"}}));
  d->Spec.Targets["t"] = tgt(Value::object(), "a");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  const std::string plain =
      "graph TD\n    source#a([\"a (test)\"])\n    source#a --> target#t\n    target#t(\"t (test)\")\n"
      "    source#b([\"b (test)\"])\n";
  EXPECT_EQ(p.Report.Graph, plain);
  EXPECT_EQ(*p.Graph("mermaid"), plain);

  // A reference anywhere in the configuration, a key of the settings or
  // another field, is an edge; taking it out takes the edge away.
  auto& config = p.Targets.at("t").Config.ResourceConfig;
  std::vector<std::function<void()>> references = {
      [&] { config.Spec = record::Any(Value::object({{"message", "{{ source \"b\" }}"}})); },
      [&] { config.Spec = record::Any(Value::object({{"{{ source \"b\" }}", "x"}})); },
      [&] { config.Spec = record::Any(Value::object({{"list", Value::array({"x", "{{ source \"b\" }}"})}})); },
      [&] { config.Name = "{{ source \"b\" }}"; },
      [&] { config.DependsOn = {"source#b"}; },
  };
  for (size_t i = 0; i < references.size(); ++i) {
    references[i]();
    auto text = p.Graph("mermaid");
    ASSERT_TRUE(text) << i;
    EXPECT_NE(text->find("source#b --> target#t"), std::string::npos) << i << "\n" << *text;
    auto graph = p.SortedResources();
    ASSERT_TRUE(graph) << i;
    EXPECT_TRUE(graph->hasEdge("source#b", "target#t")) << i;
    config = rc(Value::object());
    EXPECT_EQ(*p.Graph("mermaid"), plain) << i;
    EXPECT_FALSE(p.SortedResources()->hasEdge("source#b", "target#t")) << i;
  }

  // A text that opens an action but does not parse is data the rendering left.
  config.Spec = record::Any(Value::object({{"message", "{{ source \"b\" "}}));
  EXPECT_EQ(*p.Graph("mermaid"), plain);
  EXPECT_FALSE(p.Graph("svg"));
}

TEST_F(PipelineTest, UpdateRefreshesFromTheRenderedDocument) {
  auto d = document();
  d->Spec.Name = "{{ pipeline \"Sources.s.Output\" }} pipeline";
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Targets["t"] = tgt(Value::object(), "s", "bump to {{ source \"s\" }}");
  d->Spec.Targets["t"].ResourceConfig.SCMID = "repo";
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  auto record = p.Sources.at("s").Result;
  auto oldHandler = p.Targets.at("t").Scm;

  // The source has not run: the reference waits.
  ASSERT_TRUE(p.Update());
  EXPECT_EQ(p.Targets.at("t").Config.ResourceConfig.Name, "bump to {{ source \"s\" }}");
  EXPECT_EQ(p.Report.Graph.find("bump to 1.2.3"), std::string::npos);

  record->Result = result::SUCCESS;
  record->Information = "kept";
  p.Sources.at("s").Output = "1.2.3";
  Value data = p.TemplateData();
  EXPECT_EQ(data["Sources"]["s"]["Output"], "1.2.3");
  EXPECT_EQ(data["Sources"]["s"]["Result"]["Information"], "kept");
  EXPECT_EQ(data["ID"], "pid");

  ASSERT_TRUE(p.Update());
  EXPECT_EQ(p.Targets.at("t").Config.ResourceConfig.Name, "bump to 1.2.3");
  // The graph follows the rendered configuration.
  EXPECT_NE(p.Report.Graph.find("bump to 1.2.3"), std::string::npos) << p.Report.Graph;
  EXPECT_EQ(p.Sources.at("s").Result.get(), record.get());
  EXPECT_EQ(record->Information, "kept");
  EXPECT_EQ(p.Sources.at("s").Output, "1.2.3");
  ASSERT_TRUE(p.Targets.at("t").Scm);
  EXPECT_NE(p.Targets.at("t").Scm.get(), oldHandler.get());
  EXPECT_EQ(p.Targets.at("t").Scm.get(), p.SCMs.at("repo").Handler.get());
  // The name follows the results; the one of Init stays for identifiers.
  EXPECT_EQ(p.Name, "1.2.3 pipeline");
  EXPECT_EQ(p.Report.Name, "1.2.3 pipeline");
  EXPECT_EQ(p.UnrenderedName(), "{{ pipeline \"Sources.s.Output\" }} pipeline");

  // Nothing left to render: the configuration stays, the SCM handler is made anew.
  auto lastHandler = p.Targets.at("t").Scm.get();
  std::string graph = p.Report.Graph;
  ASSERT_TRUE(p.Update());
  EXPECT_EQ(p.Targets.at("t").Config.ResourceConfig.Name, "bump to 1.2.3");
  EXPECT_NE(p.Targets.at("t").Scm.get(), lastHandler);
  EXPECT_EQ(p.Targets.at("t").Scm.get(), p.SCMs.at("repo").Handler.get());
  EXPECT_EQ(p.Report.Graph, graph);

  d->Spec.Targets["t"].ResourceConfig.SCMID = "gone";
  d->Edited();
  EXPECT_FALSE(p.Update());
}

TEST_F(PipelineTest, ActionsAreBuiltAndFollowTheDocument) {
  auto calls = std::make_shared<action::FakeLog>();
  auto undo = action::RegisterKind("fake/pullrequest", action::FakeKind("fakescm", calls));
  auto d = document();
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.Actions["pr"].Kind = "fake/pullrequest";
  d->Spec.Actions["pr"].ScmID = "repo";
  d->Spec.Actions["pr"].Title = "Bump";
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_EQ(p.Actions.count("pr"), 1u);
  action::Action& a = p.Actions.at("pr");
  EXPECT_EQ(a.Title, "Bump");
  ASSERT_TRUE(a.Handler);
  EXPECT_EQ(a.Scm.Handler.get(), p.SCMs.at("repo").Handler.get());

  auto handler = a.Handler;
  a.Report.Link = "https://example.com/pr/1";
  d->Spec.Actions["pr"].Title = "Bump again";
  ASSERT_TRUE(p.Update());
  EXPECT_EQ(p.Actions.at("pr").Title, "Bump again");
  EXPECT_EQ(p.Actions.at("pr").Handler.get(), handler.get());
  EXPECT_EQ(p.Actions.at("pr").Report.Link, "https://example.com/pr/1");
  EXPECT_EQ(p.Actions.at("pr").Scm.Handler.get(), p.SCMs.at("repo").Handler.get());

  // A handler that cannot be built fails Init; the action is still entered.
  auto bad = document();
  bad->Spec.SCMs["repo"] = fakeScm();
  bad->Spec.Actions["pr"].Kind = "fake/pullrequest";
  bad->Spec.Actions["pr"].ScmID = "repo";
  bad->Spec.Actions["pr"].Spec = record::Any(Value::object({{"invalid", true}}));
  Pipeline q;
  auto st = q.Init(bad, {});
  undo();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid fake spec");
  EXPECT_EQ(q.Actions.count("pr"), 1u);
}

TEST_F(PipelineTest, StringDump) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1.0"}}));
  d->Spec.Targets["t"] = tgt(Value::object(), "s");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_TRUE(p.Run({}));
  EXPECT_EQ(p.String(),
            "\"Name\": \"demo\"\n\"ID\": \"pid\"\n\"Sources\":\n\t\"s\":\n\t\t\"Output\": \"1.0\"\n\t\t\"Result\": \"✔\"\n"
            "\"Conditions\":\n\"Targets\":\n\t\"t\":\n\t\t\"Result\": \"✔\"\n\t\t\"Changelog\": \"\"\n");
}

// ------------------------------------------------------------ run

TEST_F(PipelineTest, OneSourceOneTarget) {
  for (bool changes : {true, false}) {
    auto d = document();
    d->Spec.Sources["s"] = src(Value::object({{"value", "1.2.0"}}));
    d->Spec.Targets["t"] = tgt(Value::object({{"changed", changes}, {"message", "bumped"}}), "s");
    Pipeline p;
    ASSERT_TRUE(p.Init(d, {}));
    ASSERT_TRUE(p.Run({}));
    EXPECT_EQ(p.Report.Result, changes ? result::ATTENTION : result::SUCCESS);
    EXPECT_EQ(p.Status(), changes ? 1 : 0);
    EXPECT_EQ(kind_.probe->lastInput, "1.2.0");
    EXPECT_EQ(p.Targets.at("t").Result->NewInformation, "1.2.0");
    EXPECT_EQ(p.Targets.at("t").Result->SourceID, "s");
  }
}

TEST_F(PipelineTest, ResourcesRunInDependencyOrder) {
  auto d = document();
  // Names chosen so that byte order alone would give another order.
  d->Spec.Sources["z"] = src(Value::object({{"value", "v"}}));
  d->Spec.Sources["a"] = src(Value::object({{"value", "{{ source \"z\" }}"}}));
  d->Spec.Conditions["b"] = cond(Value::object({{"pass", true}}), "a");
  d->Spec.Targets["t1"] = tgt(Value::object(), "a");
  d->Spec.Targets["t1"].ResourceConfig.DependsOn = {"t2"};
  d->Spec.Targets["t2"] = tgt(Value::object(), "z");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_TRUE(p.Run({}));
  std::string log = take();
  for (const char* v : {"source: z", "source: a", "condition: b", "target: t2", "target: t1"})
    EXPECT_NE(log.find(v), std::string::npos) << v;
  EXPECT_LT(log.find("source: z"), log.find("source: a"));
  EXPECT_LT(log.find("source: a"), log.find("condition: b"));
  EXPECT_LT(log.find("condition: b"), log.find("target: t2"));
  EXPECT_LT(log.find("target: t2"), log.find("target: t1"));
  EXPECT_EQ(p.Report.Result, result::SUCCESS);
}

TEST_F(PipelineTest, ConditionThatDoesNotHoldSkipsTargets) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Conditions["c"] = cond(Value::object({{"pass", false}}), "s");
  d->Spec.Targets["t"] = tgt(Value::object({{"changed", true}}), "s");
  d->Spec.Targets["u"] = tgt(Value::object(), "s");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_TRUE(p.Run({}));
  EXPECT_EQ(p.Report.Result, result::SKIPPED);
  EXPECT_EQ(p.Conditions.at("c").Result->Result, result::FAILURE);
  EXPECT_EQ(p.Targets.at("t").Result->Result, result::SKIPPED);
  EXPECT_EQ(p.Targets.at("u").Result->Result, result::SKIPPED);
  EXPECT_EQ(kind_.probe->targets, 0);
  std::string log = take();
  EXPECT_NE(log.find("- Skipping \"target#t\" because of dependsOn conditions"), std::string::npos);
  EXPECT_NE(log.find("- Skipping \"target#u\" because of dependsOn conditions"), std::string::npos);
  // The condition's report entry names the source it received.
  EXPECT_EQ(p.Report.Conditions["c"]->SourceID, "s");
}

TEST_F(PipelineTest, FailingSourceFailsThePipelineAndSkipsItsDependents) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"fail", "registry unreachable"}}));
  d->Spec.Targets["t"] = tgt(Value::object(), "s");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  auto st = p.Run({});
  ASSERT_NO_FATAL_FAILURE(expectRunFailed(st, p));
  EXPECT_EQ(st.error().message(), "something went wrong during pipeline execution");
  EXPECT_EQ(p.Sources.at("s").Result->Result, result::FAILURE);
  EXPECT_EQ(p.Targets.at("t").Result->Result, result::SKIPPED);
  std::string log = take();
  EXPECT_NE(log.find("✗ Something went wrong:\n\tregistry unreachable\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error(s) found in pipeline \"demo\" execution"), std::string::npos);
  EXPECT_NE(log.find("ERROR: something went wrong in \"source#s\" :\n\tregistry unreachable\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Skipping \"target#t\""), std::string::npos);
}

// An exception inside a resource becomes that resource's error; the process
// and the other resources go on.
TEST_F(PipelineTest, ThrowingResourceFailsOnlyItself) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"throw", "std::bad_alloc"}}));
  d->Spec.Sources["ok"] = src(Value::object({{"value", "1"}}));
  d->Spec.Conditions["c"] = cond(Value::object({{"throw", "vector::_M_range_check"}}), "ok");
  d->Spec.Targets["t"] = tgt(Value::object({{"throw", "stoi"}}), "ok");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_NO_FATAL_FAILURE(expectRunFailed(p.Run({}), p));
  EXPECT_EQ(p.Sources.at("s").Result->Result, result::FAILURE);
  EXPECT_EQ(p.Sources.at("ok").Result->Result, result::SUCCESS);
  EXPECT_EQ(p.Conditions.at("c").Result->Result, result::FAILURE);
  std::string log = take();
  EXPECT_NE(log.find("something went wrong in \"source#s\" :\n\tunexpected failure: std::bad_alloc\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("something went wrong in \"condition#c\" :\n\tunexpected failure: vector::_M_range_check\n"),
            std::string::npos) << log;
}

TEST_F(PipelineTest, FailingTargetWithoutDependents) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Targets["t"] = tgt(Value::object({{"fail", "cannot write\nsecond line"}}), "s");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_NO_FATAL_FAILURE(expectRunFailed(p.Run({}), p));
  EXPECT_EQ(p.Targets.at("t").Result->Result, result::FAILURE);
  EXPECT_NE(take().find("something went wrong in \"target#t\" :\n\tcannot write\n\tsecond line\n"),
            std::string::npos);
}

TEST_F(PipelineTest, PipelineWithoutTargets) {
  auto d = document();
  d->Spec.Sources["a"] = src(Value::object({{"value", "1"}}));
  d->Spec.Sources["b"] = src(Value::object({{"value", "2"}}));
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_TRUE(p.Run({}));
  EXPECT_EQ(p.Report.Result, result::SUCCESS);

  d->Spec.Sources["b"] = src(Value::object({{"fail", "boom"}}));
  Pipeline q;
  ASSERT_TRUE(q.Init(d, {}));
  EXPECT_FALSE(q.Run({}));
  EXPECT_EQ(q.Report.Result, result::FAILURE);
  EXPECT_EQ(q.Status(), 2);

  Pipeline empty;
  ASSERT_TRUE(empty.Init(document(), {}));
  ASSERT_TRUE(empty.Run({}));
  EXPECT_EQ(empty.Report.Result, result::SUCCESS);
  EXPECT_EQ(empty.Report.Graph, "graph TD\n");
}

TEST_F(PipelineTest, DependsOnChange) {
  struct Case {
    std::string name;
    bool parentChanges;
    bool noTargetDependency;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"changed", true, false, result::SUCCESS},
                                         {"unchanged", false, false, result::SKIPPED},
                                         {"no target", true, true, result::SKIPPED}}) {
    auto d = document();
    d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
    d->Spec.Targets["first"] = tgt(Value::object({{"changed", c.parentChanges}}), "s");
    d->Spec.Targets["second"] = tgt(Value::object(), "s");
    d->Spec.Targets["second"].DependsOnChange = true;
    d->Spec.Targets["second"].ResourceConfig.DependsOn = {c.noTargetDependency ? "source#s" : "target#first"};
    Pipeline p;
    ASSERT_TRUE(p.Init(d, {}));
    ASSERT_TRUE(p.Run({})) << c.name;
    EXPECT_EQ(p.Targets.at("second").Result->Result, c.want) << c.name;
  }
}

TEST_F(PipelineTest, OrDependencies) {
  struct Case {
    bool a, b;
    std::string sourceID;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{true, false, "", result::SUCCESS},
                                         {false, true, "", result::SUCCESS},
                                         {false, false, "", result::SKIPPED},
                                         {false, false, "s", result::SUCCESS}}) {
    auto d = document();
    d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
    d->Spec.Conditions["a"] = cond(Value::object({{"pass", c.a}}), "s");
    d->Spec.Conditions["b"] = cond(Value::object({{"pass", c.b}}), "s");
    auto t = tgt(Value::object(), c.sourceID);
    t.DisableConditions = true;
    t.DisableSourceInput = c.sourceID.empty();
    t.ResourceConfig.DependsOn = {"condition#a:or", "condition#b:or"};
    d->Spec.Targets["t"] = t;
    Pipeline p;
    ASSERT_TRUE(p.Init(d, {}));
    ASSERT_TRUE(p.Run({}));
    EXPECT_EQ(p.Targets.at("t").Result->Result, c.want) << c.a << c.b << c.sourceID;
  }
}

TEST(SkipRule, Table) {
  auto node = [](std::vector<Dependency> deps, bool onChange = false) {
    Node n;
    n.ID = "target#x";
    n.Category = "target";
    n.DependsOn = std::move(deps);
    n.DependsOnChange = onChange;
    return n;
  };
  auto parent = [](std::string category, std::string mark, bool changed = false) {
    Node n;
    n.Category = std::move(category);
    n.Result = std::move(mark);
    n.Changed = changed;
    return n;
  };
  std::map<std::string, Node> parents = {
      {"condition#ok", parent("condition", result::SUCCESS)},
      {"condition#no", parent("condition", result::FAILURE)},
      {"condition#skipped", parent("condition", result::SKIPPED)},
      {"source#ok", parent("source", result::SUCCESS)},
      {"source#skipped", parent("source", result::SKIPPED)},
      {"target#changed", parent("target", result::ATTENTION, true)},
      {"target#same", parent("target", result::SUCCESS)},
      {"target#failed", parent("target", result::FAILURE)},
      {"target#empty", Node{}},
  };
  struct Case {
    std::vector<Dependency> deps;
    bool onChange;
    bool skip;
  };
  std::vector<Case> cases = {
      {{}, false, false},
      {{{"condition#ok", "and", ""}}, false, false},
      {{{"condition#no", "and", ""}}, false, true},
      {{{"condition#skipped", "and", ""}}, false, true},
      {{{"source#skipped", "and", ""}}, false, true},
      {{{"source#ok", "and", ""}, {"target#failed", "and", ""}}, false, true},
      {{{"target#same", "and", ""}}, false, false},
      {{{"condition#no", "or", ""}, {"condition#ok", "or", ""}}, false, false},
      {{{"condition#no", "or", ""}}, false, true},
      {{{"condition#ok", "xor", ""}}, false, true},
      {{{"source#ok", "and", ""}, {"condition#no", "or", ""}}, false, false},
      {{{"target#empty", "and", ""}}, false, false},
      {{{"target#empty", "or", ""}}, false, true},
      {{{"target#changed", "and", ""}}, true, false},
      {{{"target#same", "and", ""}}, true, true},
      {{{"target#same", "or", ""}, {"target#changed", "or", ""}}, true, false},
      {{{"condition#ok", "and", ""}, {"source#ok", "and", ""}}, true, true},
      {{{"condition#no", "and", ""}, {"target#changed", "and", ""}}, true, false},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(shouldSkipResource(node(cases[i].deps, cases[i].onChange), parents), cases[i].skip) << "case " << i;
}

TEST_F(PipelineTest, FailedRenderingFailsTheResourceAboutToRun) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Targets["t"] = tgt(Value::object({{"message", "{{ pipeline \"Nope.x\" }}"}}), "s");
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  auto st = p.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(p.Report.Result, result::FAILURE);
  EXPECT_EQ(kind_.probe->sources, 0);
  EXPECT_EQ(kind_.probe->targets, 0);
  // The target saw an empty parent (an "and" dependency on it holds) and
  // failed to re-render the same way.
  std::string log = take();
  EXPECT_NE(log.find("something went wrong in \"source#s\" :\n\tupdate pipeline: "), std::string::npos) << log;
  EXPECT_NE(log.find("something went wrong in \"target#t\" :\n\tupdate pipeline: "), std::string::npos) << log;
}

TEST_F(PipelineTest, GraphFailureAtRunTime) {
  auto d = document();
  d->Spec.Targets["a"] = tgt(Value::object());
  d->Spec.Targets["b"] = tgt(Value::object());
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  p.Targets.at("a").Config.ResourceConfig.DependsOn = {"b"};
  p.Targets.at("b").Config.ResourceConfig.DependsOn = {"a"};
  auto st = p.Run({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "could not create dag from spec: dependency loop detected");
  EXPECT_EQ(p.Report.Result, result::FAILURE);
  auto span = tracer_->spans.front();
  EXPECT_EQ(span->status, "dag creation failed");
  EXPECT_EQ(span->errors, std::vector<std::string>{"dependency loop detected"});
  EXPECT_EQ(span->attribute("korvatine.pipeline.result"), nullptr);
}

TEST_F(PipelineTest, Changelogs) {
  struct NotesKind : resource::Resource {
    std::optional<result::Changelogs> Changelog(const std::string& from, const std::string& to) override {
      return result::Changelogs{{"v" + to, "from " + from, "", ""}};
    }
    korvatine::Status Condition(const resource::Context&, const std::string&, scm::ScmHandler*,
                                const core::pathresolver::Resolver&, bool&, std::string&) override {
      return fail("no");
    }
    record::Any ReportConfig() override { return {}; }
    korvatine::Status Source(const resource::Context&, const core::pathresolver::Resolver&,
                             result::Source& r) override {
      r.Information = "2.0";
      r.Result = result::SUCCESS;
      return {};
    }
    korvatine::Status Target(const resource::Context&, const std::string&, scm::ScmHandler*,
                             const core::pathresolver::Resolver&, bool, result::Target&) override {
      return fail("no");
    }
  };
  resource::Kind notes;
  notes.New = [](const Value&, bool) -> Result<std::unique_ptr<resource::Resource>> {
    return std::unique_ptr<resource::Resource>(std::make_unique<NotesKind>());
  };
  notes.ZeroSpec = [] { return record::Any(); };
  auto undo = resource::RegisterKind("notes", notes);

  log::SetLevel(log::LevelDebug);
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object());
  d->Spec.Sources["s"].ResourceConfig.Kind = "notes";
  d->Spec.Sources["s"].ResourceConfig.Transformers = {};
  d->Spec.Sources["other"] = src(Value::object({{"value", "x"}}));
  d->Spec.Targets["t"] = tgt(Value::object({{"old", "1.0"}}), "s");
  d->Spec.Targets["noid"] = tgt(Value::object());
  d->Spec.Targets["noid"].DisableSourceInput = true;
  d->Spec.Targets["noid"].ResourceConfig.DependsOn = {"source#s"};
  d->Spec.Targets["two"] = tgt(Value::object());
  d->Spec.Targets["two"].DisableSourceInput = true;
  d->Spec.Targets["two"].ResourceConfig.DependsOn = {"source#s", "source#other"};
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  ASSERT_TRUE(p.Run({}));
  undo();
  ASSERT_EQ(p.Targets.at("t").Result->Changelogs.size(), 1u);
  EXPECT_EQ(p.Targets.at("t").Result->Changelogs[0].Title, "v2.0");
  EXPECT_EQ(p.Targets.at("t").Result->Changelogs[0].Body, "from 1.0");
  // The only parent source stands in for a missing sourceid.
  EXPECT_EQ(p.Targets.at("noid").Result->Changelogs.size(), 1u);
  EXPECT_TRUE(p.Targets.at("two").Result->Changelogs.empty());
  std::string log = take();
  EXPECT_NE(log.find("Target depends on a too many sources that we can't determine which one to use for the changelog"),
            std::string::npos);
  EXPECT_NE(log.find("Changelog\n---------"), std::string::npos);

  // Switched off, nothing is looked up.
  pipeline::Options off;
  off.DisableChangelog = true;
  auto undo2 = resource::RegisterKind("notes", notes);
  Pipeline q;
  ASSERT_TRUE(q.Init(d, off));
  ASSERT_TRUE(q.Run({}));
  undo2();
  EXPECT_TRUE(q.Targets.at("t").Result->Changelogs.empty());
}

TEST_F(PipelineTest, RepositoryHeaderAndDisabledScm) {
  auto d = document();
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.SCMs["off"].Disabled = true;
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Sources["s"].ResourceConfig.SCMID = "repo";
  d->Spec.Sources["d"] = src(Value::object({{"value", "1"}}));
  d->Spec.Sources["d"].ResourceConfig.SCMID = "off";
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  EXPECT_FALSE(p.Sources.at("d").Scm);
  EXPECT_EQ(p.Sources.at("d").Result->Scm.URL, "");
  EXPECT_FALSE(p.Run({}));  // the source on the disabled SCM cannot read a checkout
  std::string log = take();
  EXPECT_NE(log.find("Repository\t: https://example.com/owner/repo.git on korvatine_pid\n\n"), std::string::npos);
  EXPECT_EQ(p.Sources.at("s").Result->Result, result::SUCCESS);
  EXPECT_EQ(p.Sources.at("d").Result->Result, result::FAILURE);
}

TEST_F(PipelineTest, StatusAndGate) {
  Pipeline p;
  for (auto [mark, status] : std::vector<std::pair<std::string, int>>{
           {result::SUCCESS, 0}, {result::ATTENTION, 1}, {result::FAILURE, 2}, {result::SKIPPED, 3}, {"?", 3}}) {
    p.Report.Result = mark;
    EXPECT_EQ(p.Status(), status);
  }
  EXPECT_FALSE(p.IsWaiting());
  p.Gate = std::make_shared<Gate>();
  EXPECT_FALSE(p.IsWaiting());
  p.Gate->Waiting = true;
  EXPECT_TRUE(p.IsWaiting());
}

// ------------------------------------------------------------ tracing

TEST_F(PipelineTest, Spans) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}, {"message", "found it"}}), "latest");
  d->Spec.Conditions["c"] = cond(Value::object({{"pass", false}}), "s");
  d->Spec.Targets["t"] = tgt(Value::object({{"changed", true}, {"message", "m"}, {"files", {"a", "b"}}}), "s");
  d->Spec.Targets["t"].DisableConditions = true;
  d->Spec.Targets["u"] = tgt(Value::object(), "s");
  Pipeline p;
  pipeline::Options options;
  options.Target.DryRun = true;
  ASSERT_TRUE(p.Init(d, options));
  ASSERT_TRUE(p.Run({}));
  EXPECT_EQ(p.Report.Result, result::ATTENTION);

  auto pipelineSpan = tracer_->spans.front();
  EXPECT_EQ(pipelineSpan->name, "korvatine.pipeline");
  EXPECT_EQ(pipelineSpan->keys(),
            (std::vector<std::string>{"korvatine.pipeline.name", "korvatine.pipeline.id",
                                      "korvatine.pipeline.sources_count", "korvatine.pipeline.conditions_count",
                                      "korvatine.pipeline.targets_count", "korvatine.pipeline.dry_run",
                                      "korvatine.pipeline.result"}));
  EXPECT_EQ(*pipelineSpan->attribute("korvatine.pipeline.targets_count"), 2);
  EXPECT_EQ(*pipelineSpan->attribute("korvatine.pipeline.result"), result::ATTENTION);
  EXPECT_TRUE(pipelineSpan->ended);

  auto source = tracer_->resourceSpan("source#s");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "korvatine.resource");
  EXPECT_EQ(source->parent.get(), pipelineSpan.get());
  EXPECT_EQ(source->keys(), (std::vector<std::string>{"korvatine.resource.id", "korvatine.resource.category",
                                                      "korvatine.resource.name", "korvatine.resource.kind",
                                                      "korvatine.resource.result",
                                                      "korvatine.resource.description"}));
  EXPECT_EQ(*source->attribute("korvatine.resource.name"), "latest");
  EXPECT_TRUE(source->ended);

  auto condition = tracer_->resourceSpan("condition#c");
  EXPECT_EQ(*condition->attribute("korvatine.condition.pass"), false);
  EXPECT_EQ(*condition->attribute("korvatine.condition.source_id"), "s");

  auto skipped = tracer_->resourceSpan("target#u");
  EXPECT_EQ(skipped->keys(), (std::vector<std::string>{"korvatine.resource.id", "korvatine.resource.category",
                                                       "korvatine.resource.result"}));
  EXPECT_EQ(*skipped->attribute("korvatine.resource.result"), "-");
  EXPECT_TRUE(skipped->events.empty());

  auto target = tracer_->resourceSpan("target#t");
  EXPECT_EQ(*target->attribute("korvatine.target.changed"), true);
  EXPECT_EQ(*target->attribute("korvatine.target.dry_run"), true);
  EXPECT_EQ(*target->attribute("korvatine.target.files"), Value::array({"a", "b"}));
  ASSERT_EQ(target->events.size(), 1u);
  EXPECT_EQ(target->events[0].name, "target.changed");
  EXPECT_TRUE(target->events[0].attributes.empty());
  EXPECT_EQ(pipelineSpan->attribute("korvatine.pipeline.crawler_kind"), nullptr);

  Pipeline generated;
  ASSERT_TRUE(generated.Init(document(), {}));
  generated.CrawlerKind = "dockerfile";
  ASSERT_TRUE(generated.Run({}));
  EXPECT_EQ(*tracer_->spans.back()->attribute("korvatine.pipeline.crawler_kind"), "dockerfile");
}

TEST_F(PipelineTest, ErrorSpansAreMasked) {
  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"fail", "cannot fetch https://bob:pw@example.com/x"}}));
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  EXPECT_FALSE(p.Run({}));
  auto span = tracer_->resourceSpan("source#s");
  ASSERT_EQ(span->errors.size(), 1u);
  EXPECT_EQ(span->errors[0], "cannot fetch https://****:****@example.com/x");
  EXPECT_EQ(tracer_->spans.front()->status, "pipeline had errors");
  EXPECT_EQ(*tracer_->spans.front()->attribute("korvatine.pipeline.result"), result::FAILURE);
}

TEST_F(PipelineTest, FailedTargetReportsFailureOnSpan) {
  // A resource that marks its target failed without returning an error.
  struct FailMark : resource::TestResource {
    using TestResource::TestResource;
    korvatine::Status Target(const resource::Context&, const std::string&, scm::ScmHandler*,
                             const core::pathresolver::Resolver&, bool, result::Target& r) override {
      r.Result = result::FAILURE;
      r.Description = "refused";
      return {};
    }
  };
  resource::Kind k;
  auto probe = std::make_shared<resource::TestProbe>();
  k.New = [probe](const Value&, bool) -> Result<std::unique_ptr<resource::Resource>> {
    return std::unique_ptr<resource::Resource>(std::make_unique<FailMark>(resource::TestSpec{}, probe));
  };
  k.ZeroSpec = [] { return record::Any(); };
  auto undo = resource::RegisterKind("failmark", k);

  auto d = document();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Targets["t"] = tgt(Value::object(), "s");
  d->Spec.Targets["t"].ResourceConfig.Kind = "failmark";
  d->Spec.Targets["after"] = tgt(Value::object(), "s");
  d->Spec.Targets["after"].ResourceConfig.DependsOn = {"t"};
  Pipeline p;
  ASSERT_TRUE(p.Init(d, {}));
  auto st = p.Run({});
  undo();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(p.Targets.at("t").Result->Result, result::FAILURE);
  EXPECT_EQ(p.Targets.at("after").Result->Result, result::SKIPPED);
  EXPECT_EQ(p.Report.Result, result::FAILURE);
  EXPECT_EQ(tracer_->spans.front()->status, "target reported failure");
  EXPECT_EQ(*tracer_->spans.front()->attribute("korvatine.pipeline.result"), result::FAILURE);
}

TEST_F(PipelineTest, TargetErrorTextIsKeptButNotItsIdentity) {
  auto d = document();
  d->Spec.SCMs["repo"] = fakeScm();
  d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
  d->Spec.Targets["t"] = tgt(Value::object({{"changed", true}, {"files", {"a"}}}), "s", "update");
  d->Spec.Targets["t"].ResourceConfig.SCMID = "repo";
  Pipeline p;
  pipeline::Options options;
  options.Target.Commit = true;
  ASSERT_TRUE(p.Init(d, options));
  auto outcome = p.RunTarget({}, "t", {"s"});
  EXPECT_EQ(outcome.mark, result::FAILURE);
  EXPECT_EQ(outcome.error.message(), "target has no change message");
  EXPECT_TRUE(outcome.error.causes().empty());
  EXPECT_EQ(p.Report.Result, result::FAILURE);
}

// ------------------------------------------------------------ console

TEST_F(PipelineTest, ConsoleCapture) {
  Pipeline p;
  p.Report.ConsoleOutput = "before";
  p.SaveConsoleOutput();
  EXPECT_EQ(p.Report.ConsoleOutput, "before");

  auto stop = p.CaptureConsoleOutput();
  log::Infof("inside %d", 1);
  stop();
  log::Infof("outside");
  p.SaveConsoleOutput();
  EXPECT_EQ(p.Report.ConsoleOutput, "inside 1\n");

  p.ConsoleOutputWriter().Write(std::string(log::kTailBufferSize, 'x') + "end");
  p.SaveConsoleOutput();
  EXPECT_EQ(p.Report.ConsoleOutput.substr(p.Report.ConsoleOutput.size() - 3), "end");
  EXPECT_NE(p.Report.ConsoleOutput.find("truncated"), std::string::npos);
  EXPECT_LE(p.Report.ConsoleOutput.size(), log::kTailBufferSize + 64);
}

// ------------------------------------------------------------ local checkout

struct RemotesGit : scm::GitRemotes {
  std::map<std::string, std::string> remotes;
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string&) override { return remotes; }
};

TEST_F(PipelineTest, LocalCheckoutGuards) {
  resource::ScopedTestKind shell("shell");
  resource::ScopedTestKind file("file");
  RemotesGit git;
  git.remotes = {{"origin", "https://example.com/owner/repo.git"}};
  auto lc = scm::NewLocalCheckout("/home/dev/repo", git);
  ASSERT_TRUE(lc);

  for (bool dryRun : {false, true}) {
    auto d = document();
    d->Spec.SCMs["b"] = fakeScm();
    d->Spec.SCMs["a"] = fakeScm();
    d->Spec.SCMs["other"] = fakeScm();
    d->Spec.SCMs["other"].Spec = record::Any(Value::object({{"url", "https://example.com/else.git"}}));
    d->Spec.Sources["s"] = src(Value::object({{"value", "1"}}));
    d->Spec.Targets["sh"] = tgt(Value::object({{"changed", true}}), "s", "run it");
    d->Spec.Targets["sh"].ResourceConfig.Kind = "shell";
    d->Spec.Targets["sh"].ResourceConfig.SCMID = "a";
    d->Spec.Targets["f"] = tgt(Value::object(), "s", "edit");
    d->Spec.Targets["f"].ResourceConfig.Kind = "file";
    d->Spec.Targets["f"].ResourceConfig.SCMID = "a";
    pipeline::Options options;
    options.Target.DryRun = dryRun;
    options.LocalCheckout = std::make_shared<scm::LocalCheckout>(*lc);
    Pipeline p;
    ASSERT_TRUE(p.Init(d, options));
    std::string log = take();
    EXPECT_NE(log.find("Pipeline \"demo\": scm \"a\" (https://example.com/owner/repo.git) reads the local checkout "
                       "\"/home/dev/repo\", as its remote \"origin\"\nPipeline \"demo\": scm \"b\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("scm \"other\""), std::string::npos);
    EXPECT_TRUE(p.UsesLocalCheckout());

    ASSERT_TRUE(p.Run({}));
    const auto& sh = *p.Targets.at("sh").Result;
    EXPECT_EQ(sh.Result, result::SKIPPED);
    EXPECT_EQ(sh.Description, "shell target \"sh\" skipped: its command would run in the local checkout "
                              "\"/home/dev/repo\" instead of a clone");
    EXPECT_EQ(shell.probe->targets, 0);
    EXPECT_EQ(p.Targets.at("f").Result->Result, result::SUCCESS);
    EXPECT_NE(take().find("WARNING: shell target \"sh\" skipped"), std::string::npos);
  }

  Pipeline plain;
  ASSERT_TRUE(plain.Init(document(), {}));
  EXPECT_FALSE(plain.UsesLocalCheckout());
}

}  // namespace
}  // namespace korvatine::core::pipeline
