/*
 * Tests autodiscovery on two levels. The functions for variants, labels, dependencies, actions and
 * fingerprints are called directly with small values. The LoadAutoDiscoveryTest cases write parent
 * manifests and files to crawl, plug LoadAutoDiscovery into an engine and run Prepare, then look
 * at the captured console and at the pipelines whose CrawlerKind is set, which are the generated
 * ones. Failures of the step are expected in AutoDiscoveryError and not in the status of Prepare.
 */
#include "pkg/core/engine/autodiscovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/template/template.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/engine/testing.hpp"
#include "pkg/core/pipeline/action/testing.hpp"

namespace korvatine::core::engine {
namespace {

using testing::EngineTest;

// Builds a Variant from its parts. An empty groupBy leaves the setting unset, which the cases
// below expect to act like "all".
Variant variant(std::string group, std::string track, int rank = 0, std::string groupBy = "") {
  Variant v;
  v.Group = std::move(group);
  v.Track = std::move(track);
  v.Rank = rank;
  v.GroupBy = pipeline::autodiscovery::GroupBy(std::move(groupBy));
  return v;
}

// Runs one table through the three functions that name a variant, with parent id "web", kind
// "github/action" and name "Bump x" throughout.
TEST(AutoDiscoveryVariant, IdentifiersSuffixesAndGates) {
  struct Case {
    Variant v;
    std::string id, suffix, gateKey;
  };
  // In the first row the slash of the kind becomes a dash and the parts join to
  // web_github-action_backend_patch. An empty group reads "default" in the id and the gate key but
  // is left out of the suffix. Individual grouping drops the kind from the suffix and adds the
  // name to the gate key, so each item has a gate of its own. The last row, without group or
  // track, keeps the bare parent id.
  const std::vector<Case> cases{
      {variant("backend", "patch", 1, "all"), "web_github-action_backend_patch", "(github/action, backend, patch)",
       "M/github-action/backend"},
      {variant("", "patch", 2), "web_github-action_default_patch", "(github/action, patch)", "M/github-action/default"},
      {variant("", "patch", 0, "individual"), "web_github-action_default_patch", "(patch)",
       "M/github-action/default/Bump x"},
      {variant("", ""), "web", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(variantPipelineID("web", "github/action", c.v), c.id);
    EXPECT_EQ(variantTitleSuffix("github/action", c.v), c.suffix);
    auto gate = variantGate("M", "github/action", c.v.GroupBy, "Bump x", c.v);
    // Without a track there is no gate, so the last row expects a null pointer.
    if (c.gateKey.empty()) {
      EXPECT_EQ(gate, nullptr);
      continue;
    }
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->Key, c.gateKey);
    // The ranks 1, 2 and 0 of the three track rows must arrive in the gate unchanged.
    EXPECT_EQ(gate->Rank, c.v.Rank);
    EXPECT_EQ(gate->Track, "patch");
  }
}

TEST(AutoDiscoveryVariant, LabelsAndDependencies) {
  testing::Console console;
  // The map is compared as a whole: with an empty parent id, group and track, their labels must be
  // absent and not merely empty. The old autodiscovery label is replaced, and the console has to
  // say so.
  auto labels = withAutodiscoveryLabels({{"korvatine.io/autodiscovery", "old"}, {"team", "core"}}, "", "bazel", "n",
                                        variant("", ""));
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"korvatine.io/autodiscovery", "bazel"}, {"team", "core"}}));
  EXPECT_TRUE(console.has("Label \"korvatine.io/autodiscovery\" set to \"old\" in pipeline \"n\" is replaced by "
                          "\"bazel\", the value set by autodiscovery"));
  // Here parent id, group and track are given, so their three labels must be present.
  labels = withAutodiscoveryLabels({}, "web", "npm", "n", variant("g", "t"));
  EXPECT_EQ(labels.at("korvatine.io/parent"), "web");
  EXPECT_EQ(labels.at("korvatine.io/group"), "g");
  EXPECT_EQ(labels.at("korvatine.io/track"), "t");

  // The shared "b" keeps its place in the parent's list, and the generated "c" follows.
  EXPECT_EQ(mergeManifestDependencies({"a", "b"}, {"b", "c"}), (std::vector<std::string>{"a", "b", "c"}));
  // Repeats go even when they are not neighbours: the last "x" is dropped although "y" stands
  // before it.
  EXPECT_EQ(uniqueManifestDependencies({"x", "x", "y", "x"}), (std::vector<std::string>{"x", "y"}));
}

TEST(AutoDiscoveryVariant, GeneratedActionConfig) {
  pipeline::action::Config parent;
  parent.Kind = "github/pullrequest";
  // The spec is partly zero on purpose: draft is false and nested.a is empty, so the merge has
  // something to fill.
  parent.Spec = record::Any(Value::object({{"labels", Value::array({"deps"})}, {"draft", false}, {"nested", {{"a", ""}}}}));
  pipeline::action::Config generated;
  generated.Title = "own title";
  generated.ScmID = "repo";
  generated.Spec = record::Any(Value::object({{"draft", true}, {"reviewers", Value::array({"x"})}, {"nested", {{"a", "1"}, {"b", 2}}}}));
  // Counts the requests for the default title, because in the loader such a request can lead to a
  // warning and so must not be made needlessly.
  int asked = 0;
  auto title = [&] {
    ++asked;
    return std::string("Parent");
  };

  // Without individual grouping the generated title is passed over: the parent has no title, so
  // the default is asked for although "own title" is there. The scm id, which the parent lacks,
  // comes from the generated action.
  auto all = generatedActionConfig("bazel", title, "Update x", parent, generated, variant("", ""));
  EXPECT_EQ(all.Title, "Parent");
  EXPECT_EQ(all.ScmID, "repo");
  EXPECT_EQ(all.Kind, "github/pullrequest");
  // labels comes from the parent, reviewers and nested.b from the generated spec. False and the
  // empty text count as unset, so draft turns true and nested.a becomes "1".
  EXPECT_EQ(pipeline::resource::SpecValue(all.Spec),
            Value::object({{"labels", Value::array({"deps"})},
                           {"draft", true},
                           {"nested", {{"a", "1"}, {"b", 2}}},
                           {"reviewers", Value::array({"x"})}}));

  generated.Title.clear();
  // With individual grouping and no title on either action, the manifest's name is used. The count
  // stays at 1, so the default was not asked for again.
  auto individual = generatedActionConfig("bazel", title, "Update x", parent, generated, variant("", "patch", 0, "individual"));
  EXPECT_EQ(individual.Title, "Update x (patch)");
  EXPECT_EQ(asked, 1);

  parent.Title = "Fixed";
  // A title set on the parent is kept, and the suffix with kind and track is added to it.
  auto track = generatedActionConfig("bazel", title, "Update x", parent, generated, variant("", "patch"));
  EXPECT_EQ(track.Title, "Fixed (bazel, patch)");
}

// Compares building the report copies twice with building them once and handing them to Init; log,
// fingerprint and report id must not differ.
TEST(AutoDiscoveryVariant, ReportCopiesOfTheFingerprintAreTakenByInitWithWhatBuildingThemLogged) {
  // A kind that logs while it is built, as some real kinds do.
  struct Noisy : pipeline::resource::Resource {
    explicit Noisy(std::string v) : value(std::move(v)) {}
    std::string value;
    // The report form uses the key "shown" where the spec has "value", so the last check can tell
    // a report copy from the plain configuration.
    record::Any ReportConfig() override { return record::Any(Value::object({{"shown", value}})); }
    Status Condition(const pipeline::resource::Context&, const std::string&, pipeline::scm::ScmHandler*,
                     const core::pathresolver::Resolver&, bool&, std::string&) override {
      return {};
    }
    Status Source(const pipeline::resource::Context&, const core::pathresolver::Resolver&, result::Source&) override {
      return {};
    }
    Status Target(const pipeline::resource::Context&, const std::string&, pipeline::scm::ScmHandler*,
                  const core::pathresolver::Resolver&, bool, result::Target&) override {
      return {};
    }
  };
  int built = 0;
  pipeline::resource::Kind noisy;
  noisy.New = [&built](const Value& spec, bool) -> Result<std::unique_ptr<pipeline::resource::Resource>> {
    // Counts constructions, which is how the test sees whether Init built the resources again.
    ++built;
    std::string v = spec.value("value", "");
    log::Infof("building %s", v);
    log::Debugf("built %s", v);
    return std::unique_ptr<pipeline::resource::Resource>(std::make_unique<Noisy>(v));
  };
  noisy.ZeroSpec = [] { return record::Any(); };
  auto undo = pipeline::resource::RegisterKind("noisy", noisy);

  pipeline::config::Spec spec;
  spec.Name = "generated";
  spec.PipelineID = "pid";
  auto entry = [](const std::string& v) {
    pipeline::resource::ResourceConfig rc;
    rc.Kind = "noisy";
    rc.Spec = record::Any(Value::object({{"value", v}}));
    return rc;
  };
  // Filled in as "b" then "a", while the expected log has sa before sb: sources are handled in key
  // order and not in the order they were added.
  spec.Sources["b"].ResourceConfig = entry("sb");
  spec.Sources["a"].ResourceConfig = entry("sa");
  spec.Conditions["c"].ResourceConfig = entry("c");
  spec.Targets["t"].ResourceConfig = entry("t");

  struct Load {
    std::string log, fingerprint, reportID;
    const record::Any* shown = nullptr;
    std::shared_ptr<pipeline::Pipeline> p = std::make_shared<pipeline::Pipeline>();
  };
  // Fingerprints the spec and initialises a pipeline from it; `keep` decides whether the report
  // copies pass from the first step to the second.
  auto load = [&](bool keep) {
    Load l;
    testing::Console console;
    pipeline::BuiltReportConfigs copies;
    auto fingerprint = keep ? autodiscoveryManifestFingerprint("pid", spec, &copies)
                            : autodiscoveryManifestFingerprint("pid", spec);
    EXPECT_TRUE(fingerprint);
    auto document = std::make_shared<pipeline::config::Config>(std::string(), spec);
    EXPECT_TRUE(keep ? l.p->Init(document, {}, std::move(copies)) : l.p->Init(document, {}));
    l.log = console.str();
    l.fingerprint = fingerprint.value_or("");
    l.reportID = l.p->Report.frozenID();
    return l;
  };
  Load twice = load(false);
  // Four resources, built once for the fingerprint and once more by Init.
  EXPECT_EQ(built, 8);
  // Built twice, each logs its lines twice, in the fingerprint's order then Init's.
  std::string once;
  for (const char* v : {"sa", "sb", "c", "t"}) once += format("building %s\nDEBUG: built %s\n", v, v);
  EXPECT_EQ(twice.log, once + once);

  built = 0;
  Load kept = load(true);
  // With the copies handed over, the fingerprint's four constructions are the only ones.
  EXPECT_EQ(built, 4);
  // The log still holds the lines twice although each resource was built once, so Init has to
  // repeat what building a copy had logged.
  EXPECT_EQ(kept.log, twice.log);
  EXPECT_EQ(kept.fingerprint, twice.fingerprint);
  EXPECT_EQ(kept.reportID, twice.reportID);
  // The result of source "a" must carry the copy handed over, recognisable by its "shown" key.
  const auto* copy = kept.p->Sources.at("a").Result->Config.as<pipeline::resource::ResourceConfig>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Spec.value(), Value::object({{"shown", "sa"}}));
}

// Runs the loader inside Engine::Prepare, on files written by each test.
class LoadAutoDiscoveryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // One module file with two dependencies, from which the bazel crawler makes two pipelines; the
    // count of 2 in several tests below comes from here.
    dir.write("code/MODULE.bazel",
              "bazel_dep(name = \"rules_go\", version = \"0.41.0\")\nbazel_dep(name = \"abseil-cpp\", version = "
              "\"20230125.1\")\n");
  }
  // The "adscm" SCM kind, on the directory its settings name, and the
  // "adaction" action kind on it; each with the function that undoes it.
  static std::pair<std::function<void()>, std::function<void()>> registerActionKinds() {
    pipeline::scm::Kind k;
    // The handler is a fake whose directory is the one the spec names, so a test can point the SCM
    // at files it wrote itself.
    k.New = [](const Value& spec, const std::string&) -> Result<std::shared_ptr<pipeline::scm::ScmHandler>> {
      auto h = std::make_shared<pipeline::scm::FakeHandler>();
      h->directory = spec.value("directory", "");
      return std::shared_ptr<pipeline::scm::ScmHandler>(h);
    };
    k.ZeroSpec = [] { return record::Any(Value::object()); };
    auto undoScm = pipeline::scm::RegisterKind("adscm", k);
    // The fake action kind is made for "adscm", which is why the two are registered as a pair.
    auto undoAction = pipeline::action::RegisterKind(
        "adaction", pipeline::action::FakeKind("adscm", std::make_shared<pipeline::action::FakeLog>()));
    return {undoScm, undoAction};
  }
  Engine engine(const std::vector<std::string>& files) {
    Engine e;
    // Prepare reaches the autodiscovery step through this member.
    e.AutoDiscovery = LoadAutoDiscovery;
    e.Options.Manifests.push_back({.Manifests = files});
    return e;
  }
};

TEST_F(LoadAutoDiscoveryTest, ParentsGiveTheirPipelinesTheirIdentityAndScm) {
  testing::Console console;
  // The SCM points at the directory written in SetUp, and the crawlers are given once as "bazel"
  // and once as "Bazel". The two dependencies are the manifests a and b written below.
  dir.write("parent.yaml", "name: Parent\npipelineid: web\nid: p\ndependson: [a, b]\nlabels: {team: core}\n"
                           "autodiscovery:\n  scmid: repo\n  crawlers:\n    bazel: {}\n    Bazel: {}\n"
                           "scms:\n  repo:\n    kind: enginescm\n    spec:\n      directory: " +
                               (dir / "code") + "\n"
                           "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  dir.write("a.yaml", manifest("A", "id: a\n"));
  dir.write("b.yaml", manifest("B", "id: b\n"));
  auto e = engine({"parent.yaml", "a.yaml", "b.yaml"});
  ASSERT_TRUE(e.Prepare({})) << console.str();
  // Kinds are matched by exact case. The unsupported one is logged but does not make the step
  // fail, as the empty AutoDiscoveryError at the end shows.
  EXPECT_TRUE(console.has("Crawler of type \"Bazel\" is not supported"));
  std::vector<std::shared_ptr<pipeline::Pipeline>> generated;
  // The loader sets CrawlerKind, which tells its pipelines from the three written by hand.
  for (const auto& p : e.Pipelines)
    if (!p->CrawlerKind.empty()) generated.push_back(p);
  ASSERT_EQ(generated.size(), 2u) << console.str();
  for (const auto& p : generated) {
    const auto& spec = p->Config->Spec;
    // There is neither group nor track, so the parent's pipeline id is taken over unchanged.
    EXPECT_EQ(spec.PipelineID, "web");
    EXPECT_EQ(spec.ID, "p");
    EXPECT_EQ(spec.DependsOn, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(spec.Labels.at("team"), "core");
    EXPECT_EQ(spec.Labels.at("korvatine.io/parent"), "web");
    EXPECT_EQ(spec.Labels.at("korvatine.io/autodiscovery"), "bazel");
    ASSERT_TRUE(spec.SCMs.contains("repo"));
    for (const auto& [id, t] : spec.Targets) EXPECT_EQ(t.ResourceConfig.SCMID, "repo");
    // The base directory is that of the SCM and not the place of parent.yaml, because the crawl
    // ran there.
    EXPECT_EQ(p->Config->BaseDir(), (dir / "code"));
    EXPECT_EQ(p->Config->ManifestID().size(), 64u);
  }
  // The parent and the kind are the same for both, so the ids have to differ through the index and
  // the fingerprint.
  EXPECT_NE(generated[0]->Config->ManifestID(), generated[1]->Config->ManifestID());
  EXPECT_TRUE(e.AutoDiscoveryError.empty());
}

// One healthy parent and three that fail at different stages: building a crawler, settling the
// action keyword and cloning the SCM.
TEST_F(LoadAutoDiscoveryTest, FailedEntriesAreCountedWhileTheOthersLoad) {
  testing::Console console;
  dir.write("good.yaml", "name: Good\nautodiscovery:\n  crawlers:\n    bazel:\n      rootdir: " + (dir / "code") +
                             "\nsources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  dir.write("bad.yaml", "name: Bad\nautodiscovery:\n  crawlers:\n    bazel:\n      ignore: [{}]\n"
                            "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  // The crawlers map is empty, yet the section is still loaded, and giving both keywords fails
  // before a crawler is built.
  dir.write("clash.yaml", "name: Clash\nautodiscovery:\n  pullrequestid: a\n  actionid: b\n  crawlers: {}\n"
                              "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  // The spec tells the SCM kind to refuse its clone; the loader finds this in the map of failed
  // SCMs and does not crawl.
  dir.write("noclone.yaml", "name: NoClone\nautodiscovery:\n  scmid: repo\n  crawlers:\n    bazel: {}\n"
                                "scms:\n  repo:\n    kind: enginescm\n    spec:\n      cloneerror: refused\n      "
                                "directory: " + (dir / "clones/x") + "\n"
                                "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  auto e = engine({"good.yaml", "bad.yaml", "clash.yaml", "noclone.yaml"});
  // Prepare itself succeeds; what went wrong in the step is kept in AutoDiscoveryError.
  ASSERT_TRUE(e.Prepare({})) << console.str();
  size_t generated = 0;
  for (const auto& p : e.Pipelines) generated += !p->CrawlerKind.empty();
  // Both come from good.yaml, one for each dependency of the module file.
  EXPECT_EQ(generated, 2u);
  EXPECT_TRUE(console.has("bazel - invalid ignore spec: rule 1 has no valid fields (path or modules must be specified)"))
      << console.str();
  EXPECT_TRUE(console.has("autodiscovery failed with 1 error(s)"));
  EXPECT_TRUE(console.has("\"Clash\" - the `autodiscovery.pullrequestid` and `autodiscovery.actionid` keywords"));
  EXPECT_TRUE(console.has("scm \"repo\" failed to clone: refused"));
  ASSERT_FALSE(e.AutoDiscoveryError.empty());
  EXPECT_TRUE(e.AutoDiscoveryError.is(ErrAutoDiscoveryFailed));
  // One failure each from bad.yaml, clash.yaml and noclone.yaml.
  EXPECT_EQ(e.AutoDiscoveryError.message(), "3 autodiscovery error(s), see above");
}

// A crawler can also fail after it was built. That has to be counted like a failed construction
// and must leave the other parent's pipelines in place.
TEST_F(LoadAutoDiscoveryTest, ACrawlerFailingWhileItCrawlsIsAnErrorOfItsParent) {
  testing::Console console;
  dir.write("good.yaml", "name: Good\nautodiscovery:\n  crawlers:\n    bazel:\n      rootdir: " + (dir / "code") +
                             "\nsources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  // The walk of a directory that is not there fails during discovery, not at construction.
  dir.write("gone.yaml", "name: Gone\nautodiscovery:\n  crawlers:\n    bazel:\n      rootdir: " + (dir / "gone") +
                             "\n    golang:\n      rootdir: " + (dir / "code") +
                             "\nsources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  auto e = engine({"good.yaml", "gone.yaml"});
  ASSERT_TRUE(e.Prepare({})) << console.str();
  size_t generated = 0;
  for (const auto& p : e.Pipelines) generated += !p->CrawlerKind.empty();
  EXPECT_EQ(generated, 2u) << "the other parent still yields its pipelines\n" << console.str();
  EXPECT_TRUE(console.has("bazel - walking directory")) << console.str();
  ASSERT_FALSE(e.AutoDiscoveryError.empty()) << console.str();
  EXPECT_TRUE(e.AutoDiscoveryError.is(ErrAutoDiscoveryFailed));
  // The golang crawler finds nothing in the code directory, which is no error, so the one failure
  // is the walk of the missing directory.
  EXPECT_EQ(e.AutoDiscoveryError.message(), "1 autodiscovery error(s), see above");
}

// Texts as YAML, JSON, TOML and XML files write them.
std::string yamlText(const std::string& t) { return yaml::DoubleQuoted(t); }
// Also used below where TOML, HCL or a Bazel file takes a double-quoted string.
std::string jsonText(const std::string& t) { return json::Marshal(Value(t)).value(); }
// Escapes the less-than sign, the ampersand and the double quote; other characters pass as they
// are.
std::string xmlText(const std::string& t) {
  std::string out;
  for (char c : t) out += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

// A string of the document as the run renders it, references still waiting.
std::string atRunTime(const std::string& s) {
  // Renders with two functions: `source` writes its own action back, as its result is not known
  // yet, and `shellquote` quotes as in a run. A text that does not parse or execute is returned as
  // it is.
  tmpl::Template t("cfg");
  tmpl::FuncMap f;
  f["source"] = tmpl::fn([](std::string id) -> std::string { return format("{{ source %q }}", id); });
  f["shellquote"] = tmpl::fn([](std::string v) -> std::string { return pipeline::config::ShellQuoteFunction(v); });
  t.funcs(f);
  if (!t.parse(s)) return s;
  auto out = t.execute(tmpl::Val::data(Value::object()));
  return out ? *out : s;
}

// True when some string of `v` (keys as written, values as the run renders them) holds `text`.
bool holds(const Value& v, const std::string& text) {
  // A stored string may carry the crawled text in an escaped form, so the search is made on what
  // it renders to.
  if (v.is_string()) return atRunTime(v.get_ref<const std::string&>()).find(text) != std::string::npos;
  if (v.is_object()) {
    // Keys are searched without rendering, and the first hit ends the walk.
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key().find(text) != std::string::npos || holds(it.value(), text)) return true;
  }
  if (v.is_array())
    for (const auto& item : v)
      if (holds(item, text)) return true;
  return false;
}

// Puts awkward texts into a name or reference of a file for each crawler kind and checks that what
// is generated loads and still holds the text. A text taken for part of a template or of the YAML
// would fail the load or be missing from the result.
TEST_F(LoadAutoDiscoveryTest, CrawledTextIsDataThroughEveryRendering) {
  struct Crawled {
    std::string kind, file;
    std::function<std::string(const std::string&)> content;
    /// Its source refuses every such name: the items are left out.
    bool refusesAll = false;
    /// Characters the place of the text cannot hold (a separator of its format).
    std::string cannotHold;
    /// The text goes only into a target's key path, in that path's own
    /// escaping: the pipeline must load.
    bool pathOnly = false;
    /// Pipelines of the file that take none of the text, by a part of their name.
    std::string unrelated;
    /// The text as the place takes it, when not as it is.
    std::function<std::string(const std::string&)> fit;
  };
  // The values after the content function are, by position, refusesAll, cannotHold, pathOnly,
  // unrelated and fit. The golang row, for instance, ends with false, an empty text, false and "Go
  // version", so that just `unrelated` is set.
  const std::vector<Crawled> crawlers{
      {"dockercompose", "docker-compose.yaml",
       [](const std::string& t) { return "services:\n  " + yamlText(t) + ":\n    image: nginx:1.25.0\n"; }},
      {"woodpecker", ".woodpecker.yml",
       [](const std::string& t) { return "steps:\n  - name: " + yamlText(t) + "\n    image: golang:1.22\n"; }},
      {"precommit", ".pre-commit-config.yaml",
       [](const std::string& t) { return "repos:\n  - repo: " + yamlText("https://x.test/" + t) + "\n    rev: v1.0.0\n"; }},
      {"npm", "package.json", [](const std::string& t) { return "{\"dependencies\": {" + jsonText(t) + ": \"1.0.0\"}}"; },
       true},
      {"helm", "chart/Chart.yaml",
       [](const std::string& t) {
         return "apiVersion: v2\nname: web\nversion: 0.1.0\ndependencies:\n  - name: " + yamlText(t) +
                "\n    version: 1.0.0\n    repository: https://charts.test\n";
       }},
      {"helmfile", "helmfile.yaml",
       [](const std::string& t) {
         return "repositories:\n  - name: r\n    url: https://charts.test\nreleases:\n  - name: " + yamlText(t) +
                "\n    chart: r/web\n    version: 1.0.0\n";
       }},
      {"cargo", "Cargo.toml",
       [](const std::string& t) {
         return "[package]\nname = \"x\"\nversion = \"0.1.0\"\n\n[dependencies]\n" + jsonText(t) + " = \"1.0.0\"\n";
       }},
      {"bazel", "MODULE.bazel",
       [](const std::string& t) { return "bazel_dep(name = " + jsonText(t) + ", version = \"1.0.0\")\n"; },
       true},
      {"argocd", "app.yaml",
       [](const std::string& t) {
         return "apiVersion: argoproj.io/v1alpha1\nkind: Application\nspec:\n  source:\n    repoURL: https://charts.test\n"
                "    chart: " + yamlText(t) + "\n    targetRevision: 1.0.0\n";
       }},
      {"rancher/fleet", "fleet.yaml",
       [](const std::string& t) {
         return "helm:\n  chart: " + yamlText(t) + "\n  repo: https://charts.test\n  version: 1.0.0\n";
       }},
      {"flux", "oci.yaml",
       [](const std::string& t) {
         return "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nmetadata: {name: app}\nspec:\n"
                "  url: " + yamlText("oci://x.test/" + t) + "\n  ref:\n    tag: 1.9.0\n";
       }},
      {"maven", "pom.xml",
       [](const std::string& t) {
         return "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n  <dependencies>\n"
                "    <dependency>\n      <groupId>" + xmlText(t) + "</groupId>\n      <artifactId>y</artifactId>\n"
                "      <version>1.0.0</version>\n    </dependency>\n  </dependencies>\n</project>\n";
       }},
      {"kubernetes", "pod.yaml",
       [](const std::string& t) {
         return "apiVersion: v1\nkind: Pod\nspec:\n  containers:\n    - name: " + yamlText(t) +
                "\n      image: nginx:1.25.0\n";
       }},
      {"prow", "jobs.yaml",
       [](const std::string& t) {
         return "presubmits:\n  org/repo:\n    - name: unit\n      spec:\n        containers:\n          - name: " +
                yamlText(t) + "\n            image: golang:1.21.0\n";
       }},
      {"nomad", "job.nomad",
       [](const std::string& t) {
         return "job \"J\" {\n  group \"G\" {\n    task " + jsonText(t) +
                " {\n      driver = \"docker\"\n      config {\n        image = \"redis:7.2.4\"\n      }\n    }\n  }\n}\n";
       },
       false, "", true},
      {"ko", ".ko.yaml",
       [](const std::string& t) { return "baseImageOverrides:\n  " + yamlText("example.test/" + t) + ": alpine:3.18.0\n"; },
       false, "", true},
      {"terraform", ".terraform.lock.hcl",
       [](const std::string& t) {
         return "provider " + jsonText("registry.terraform.io/acme/" + t) +
                " {\n  version     = \"1.4.2\"\n  constraints = \">= 1.0.0\"\n}\n";
       },
       true},
      {"terragrunt", "terragrunt.hcl",
       [](const std::string& t) {
         return "terraform {\n  source = " + jsonText("git::https://x.test/org/" + t + ".git//vpc?ref=v1.2.3") + "\n}\n";
       }},
      {"golang", "go.mod",
       [](const std::string& t) {
         return "module example.test/x\n\ngo 1.21\n\nrequire " + jsonText("example.test/" + t) + " v1.2.0\n";
       },
       false, "", false, "Go version"},
      {"pyproject", "pyproject.toml",
       [](const std::string& t) {
         return "[project]\nname = \"proj\"\ndependencies = [" + jsonText("pkg>=1.0 " + t) + "]\n";
       }},
      {"dockerfile", "Dockerfile",
       [](const std::string& t) { return "ARG IMAGE=x.test/" + t + ":1.0\nFROM ${IMAGE}\nFROM x.test/" + t + ":1.0\n"; },
       false, "\n", false, "",
       // An image is one word of its line.
       [](const std::string& t) {
         // Drops the spaces, so "x #y: z - [w]" is both written and looked for as "x#y:z-[w]".
         std::string word;
         for (char ch : t)
           if (ch != ' ') word += ch;
         return word;
       }},
      {"github/action", ".github/workflows/ci.yml",
       [](const std::string& t) {
         return "jobs:\n  j:\n    steps:\n      - uses: " + yamlText("org/" + t + "@v1.0.0") + "\n";
       },
       // " #" starts the comment of a step's version.
       false, "#"},
      {"gitea/action", ".gitea/workflows/ci.yml",
       [](const std::string& t) {
         return "jobs:\n  j:\n    steps:\n      - uses: " + yamlText("org/" + t + "@v1.0.0") + "\n";
       },
       // " #" starts the comment of a step's version.
       false, "#"},
      {"korvatine", "korvatine-compose.yaml",
       [](const std::string& t) { return "policies:\n  - policy: " + yamlText("org/" + t + ":1.2.0") + "\n"; },
       // ":" starts the version.
       false, ":"},
  };
  // Quotes and backslashes try the string escaping, double braces the templates, the hash, colon
  // and brackets the YAML syntax, and the last one a line break.
  const std::vector<std::string> texts{"it's \"quoted\" \\back\\slash", "a{{ b }}c }} {{ d", "x #y: z - [w]",
                                       "line\nbreak: next"};
  for (const auto& c : crawlers) {
    size_t kept = 0;
    for (const auto& given : texts) {
      // An empty cannotHold matches nothing and lets every text through. The korvatine row
      // excludes the colon, which leaves out the last two texts.
      if (given.find_first_of(c.cannotHold) != std::string::npos) continue;
      const std::string text = c.fit ? c.fit(given) : given;
      testing::Console console;
      // Removes the file of the round before, which could otherwise be crawled again along with
      // the new one.
      std::filesystem::remove_all(dir / "crawl");
      dir.write("crawl/" + c.file, c.content(text));
      dir.write("parent.yaml", "name: Parent\nautodiscovery:\n  crawlers:\n    " + c.kind + ":\n      rootdir: " +
                                   (dir / "crawl") + "\nsources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
      auto e = engine({"parent.yaml"});
      ASSERT_TRUE(e.Prepare({})) << c.kind << "\n" << console.str();
      // This also holds for the kinds that refuse such names: an item left out is not an error.
      EXPECT_TRUE(e.AutoDiscoveryError.empty()) << c.kind << " " << text << "\n" << console.str();
      for (const auto& p : e.Pipelines) {
        if (p->CrawlerKind.empty()) continue;
        // The golang crawler also makes a pipeline for the Go version, which has no reason to hold
        // the module's name.
        if (!c.unrelated.empty() && p->Config->Spec.Name.find(c.unrelated) != std::string::npos) continue;
        // Every generated pipeline loaded; the crawled text is in it as written.
        Value spec = record::toValue(p->Config->Spec, record::Format::YAML);
        // With pathOnly the text is stored in the escaping of a key path, where a plain search
        // would not find it, so loading is all that is asked.
        if (!c.pathOnly) EXPECT_TRUE(holds(spec, text)) << c.kind << " " << text << "\n" << spec.dump(2);
        ++kept;
      }
    }
    // A refusing kind must give no pipeline for any text. The others must give at least one, so a
    // crawler that finds nothing cannot pass by skipping the checks above.
    EXPECT_EQ(kept > 0, !c.refusesAll) << c.kind;
  }
}

TEST_F(LoadAutoDiscoveryTest, ATitleLessParentActionIsTitledWithTheParentName) {
  testing::Console console;
  auto [undoScm, undoAction] = registerActionKinds();
  // The action has no title, and the section names it by the deprecated pullrequestid, so this
  // also covers the move to actionid.
  dir.write("parent.yaml", "name: Parent\nautodiscovery:\n  scmid: repo\n  pullrequestid: pr\n  crawlers:\n    bazel: {}\n"
                           "scms:\n  repo:\n    kind: adscm\n    spec:\n      directory: " + (dir / "code") + "\n"
                           "actions:\n  pr:\n    kind: adaction\n    scmid: repo\n"
                           "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  auto e = engine({"parent.yaml"});
  auto st = e.Prepare({});
  // The kinds are unregistered before the status is asserted, because a failing ASSERT leaves the
  // function at once and would leave them registered.
  undoAction();
  undoScm();
  ASSERT_TRUE(st) << console.str();
  EXPECT_TRUE(console.has("The `autodiscovery.pullrequestid` keyword is deprecated"));
  size_t generated = 0;
  for (const auto& p : e.Pipelines) {
    if (p->CrawlerKind.empty()) continue;
    ++generated;
    const auto& actions = p->Config->Spec.Actions;
    ASSERT_TRUE(actions.contains("pr")) << console.str();
    // The variant has neither group nor track, so the parent's name stands without a suffix.
    EXPECT_EQ(actions.at("pr").Title, "Parent");
    EXPECT_EQ(actions.at("pr").ScmID, "repo");
  }
  EXPECT_EQ(generated, 2u) << console.str();
}

// Loads the same parent with 0, 1, 3 and 8 workers; the console, the specs and the manifest ids
// must be equal and in the same order.
TEST_F(LoadAutoDiscoveryTest, ManifestsPreparedAheadLoadAsOneAtATime) {
  // Twelve module files with two dependencies each, besides the one from SetUp: 13 files give the
  // 26 pipelines expected below.
  for (int i = 0; i < 12; ++i)
    dir.write(format("code/m%d/MODULE.bazel", i),
              format("bazel_dep(name = \"rules_go\", version = \"0.41.%d\")\nbazel_dep(name = \"dep%d\", version = "
                     "\"1.%d.0\")\n",
                     i, i, i));
  // The parent's action has no title: the generated ones take the parent's name.
  dir.write("parent.yaml", "pipelineid: web\nautodiscovery:\n  scmid: repo\n  actionid: pr\n  crawlers:\n    bazel: {}\n"
                           "scms:\n  repo:\n    kind: adscm\n    spec:\n      directory: " + (dir / "code") + "\n"
                           "actions:\n  pr:\n    kind: adaction\n    scmid: repo\n"
                           "sources:\n  s:\n    kind: test\n    spec: {value: '1'}\n");
  auto [undoScm, undoAction] = registerActionKinds();
  struct Loaded {
    std::string console;
    std::vector<std::string> specs, ids;
  };
  auto load = [&](int workers) {
    // The worker count is a global, so the old value is put back after the load for whatever runs
    // next.
    const int before = ManifestWorkers;
    ManifestWorkers = workers;
    Loaded out;
    {
      // The capture lives in a block of its own, so each load is compared by its own output and
      // nothing from the one before.
      testing::Console console;
      auto e = engine({"parent.yaml"});
      EXPECT_TRUE(e.Prepare({})) << console.str();
      for (const auto& p : e.Pipelines) {
        if (p->CrawlerKind.empty()) continue;
        out.specs.push_back(record::toJSON(p->Config->Spec).value());
        out.ids.push_back(p->Config->ManifestID());
      }
      out.console = console.str();
    }
    ManifestWorkers = before;
    return out;
  };
  // With 0 workers each manifest is prepared when its turn comes, which makes this run the
  // reference for the others.
  Loaded alone = load(0);
  std::vector<Loaded> ahead;
  // The windows are 4, 12 and 32 slots. With 26 manifests the first two can make workers wait for
  // the loop, while the third covers the whole list.
  for (int workers : {1, 3, 8}) ahead.push_back(load(workers));
  undoAction();
  undoScm();
  EXPECT_EQ(alone.specs.size(), 26u) << alone.console;
  // parent.yaml gives no name, and the title expected in its place is the file's name in upper
  // case.
  EXPECT_NE(alone.specs.front().find("\"Title\":\"PARENT.YAML\""), std::string::npos) << alone.specs.front();
  for (const auto& a : ahead) {
    EXPECT_EQ(a.console, alone.console);
    EXPECT_EQ(a.specs, alone.specs);
    EXPECT_EQ(a.ids, alone.ids);
  }
}

// Without a section the step still prints its heading and then says that it is disabled; the one
// pipeline left is the one written by hand.
TEST_F(LoadAutoDiscoveryTest, WithoutSectionsNothingIsAdded) {
  testing::Console console;
  dir.write("a.yaml", manifest("A"));
  auto e = engine({"a.yaml"});
  ASSERT_TRUE(e.Prepare({}));
  EXPECT_EQ(e.Pipelines.size(), 1u);
  EXPECT_TRUE(console.has("AUTO DISCOVERY")) << console.str();
  EXPECT_TRUE(console.has("disabled"));
}

}  // namespace
}  // namespace korvatine::core::engine
