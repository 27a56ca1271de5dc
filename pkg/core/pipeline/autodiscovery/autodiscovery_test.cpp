/*
 * Tests the kind table, the building and running of crawlers, the move from `pullrequestid` to
 * `actionid`, and the schema of the crawler settings. Most building tests pass New a small table
 * of scripted constructors, so no directory is read; the fixture notes the arguments each
 * successful constructor got, and captures logs and spans. The default-set and schema tests work
 * on the installed kind table instead, and their counts change with it.
 */
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"

#include <gtest/gtest.h>

#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/telemetry/testing.hpp"

namespace korvatine::core::pipeline::autodiscovery {
namespace {

// Gives the same answer on every call, be it manifests or an error. It does not override Reads, so
// the run's store is told of no files for it.
class Scripted : public Crawler {
 public:
  explicit Scripted(Result<std::vector<std::string>> answer) : answer_(std::move(answer)) {}
  Result<std::vector<std::string>> DiscoverManifests() override { return answer_; }

 private:
  Result<std::vector<std::string>> answer_;
};

struct Built {
  Value options;
  std::string root, scm, action, key;
};

// The log capture, the tracer provider and the experimental switch outlive a single test, so
// TearDown puts them back; otherwise a test that turns on plug-ins would change the ones after it.
class AutoDiscoveryTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    tracer = std::make_shared<telemetry::testing::RecordingTracer>();
    telemetry::SetTracerProvider(tracer);
  }
  void TearDown() override {
    telemetry::SetTracerProvider(nullptr);
    config::Experimental = false;
    CapturedLogTest::TearDown();
  }
  // The constructor writes into `built` through `this`, so it must not be called after the fixture
  // is gone. `built` follows construction order, which lets a test match it with `crawlers()` by
  // index as long as no constructor refuses.
  NewFunc finding(std::vector<std::string> manifests) {
    return [this, manifests](const Value& o, const std::string& root, const std::string& scm, const std::string& action,
                             const std::string& key) -> Result<std::unique_ptr<Crawler>> {
      built.push_back({o, root, scm, action, key});
      return std::make_unique<Scripted>(manifests);
    };
  }
  // Fails at construction, the case New counts; a crawler that is built and fails later is made
  // with Scripted and an error.
  NewFunc refusing(std::string why) {
    return [why](const Value&, const std::string&, const std::string&, const std::string&,
                 const std::string&) -> Result<std::unique_ptr<Crawler>> { return fail(why); };
  }
  std::shared_ptr<telemetry::testing::RecordingTracer> tracer;
  std::vector<Built> built;
};

Config section(std::map<std::string, Value> crawlers) {
  Config c;
  // `Crawlers` is optional and has to hold a map before the loop can write into it.
  c.Crawlers.emplace();
  for (auto& [k, v] : crawlers) (*c.Crawlers)[k] = v;
  c.ScmId = "repo";
  c.ActionId = "pr";
  return c;
}

TEST_F(AutoDiscoveryTest, KindTableDefaultsAndAliases) {
  const auto& defaults = GetDefaultCrawlerSpecs();
  ASSERT_TRUE(defaults.Crawlers);
  EXPECT_EQ(defaults.Crawlers->size(), 23u);
  for (const char* absent : {"gitea/action", "plugin", "go", "golang/gomod", "python/uv"})
    EXPECT_FALSE(defaults.Crawlers->contains(absent)) << absent;
  for (const char* present : {"bazel", "prow", "kubernetes", "golang", "korvatine", "rancher/fleet"})
    EXPECT_TRUE(defaults.Crawlers->contains(present)) << present;
  EXPECT_TRUE(defaults.ScmId.empty() && defaults.ActionId.empty() && defaults.GroupBy.isEmpty());

  // 28 keys against 23 defaults leaves five that are aliases or kinds marked `ignoreDefault`.
  EXPECT_EQ(GetAutodiscoverySpecsMapping().size(), 28u);
  EXPECT_EQ(crawlerFuncMap().size(), 28u);
  EXPECT_TRUE(crawlerFuncMap().contains("go"));
  EXPECT_TRUE(crawlerFuncMap().contains("python/uv"));
}

// checkAliases ends the process, so each clash runs in a death test's child process, and the
// pattern is matched against what it wrote to stderr.
TEST(AutoDiscoveryAliases, ClashesStopTheProgram) {
  auto row = [](std::vector<std::string> alias) {
    KindEntry e;
    e.alias = std::move(alias);
    return e;
  };
  EXPECT_EXIT(checkAliases({{"a", row({"b"})}, {"b", row({})}}), ::testing::ExitedWithCode(1),
              "alias\\(\"b\"\\) for \"a\" conflicts with existing crawler");
  EXPECT_EXIT(checkAliases({{"a", row({"x"})}, {"b", row({"x"})}}), ::testing::ExitedWithCode(1),
              "alias\\(\"x\"\\) for \"b\" already exists on \"a\" ");
  // Returning at all is the pass: a clash in the installed table would end the test program here.
  checkAliases(crawlerMap());
}

TEST_F(AutoDiscoveryTest, NewBuildsOneCrawlerPerKeyInSortedOrder) {
  std::map<std::string, NewFunc> table{{"golang", finding({"m1"})}, {"go", finding({"m2"})}};
  AutoDiscovery ad;
  // Sorted, the keys are `Dockerfile`, `go`, `golang`. The first has no row in the table and is
  // only logged, so New still succeeds and `go` takes index 0.
  ASSERT_TRUE(New(section({{"golang", Value::object({{"only", 1}})}, {"go", nullptr}, {"Dockerfile", nullptr}}),
                  "/crawl", ad, &table));
  ASSERT_EQ(ad.crawlers().size(), 2u);
  EXPECT_EQ(ad.crawlers()[0].kind, "go");
  EXPECT_EQ(ad.crawlers()[1].kind, "golang");
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[1].options, Value::object({{"only", 1}}));
  EXPECT_EQ(built[1].root, "/crawl");
  EXPECT_EQ(built[1].scm, "repo");
  EXPECT_EQ(built[1].action, "pr");
  EXPECT_EQ(built[1].key, "golang");
  const auto& v = ad.crawlers()[0].variant;
  EXPECT_TRUE(v.IsDefault());
  EXPECT_EQ(v.Rank, 0);
  EXPECT_NE(take().find("Crawler of type \"Dockerfile\" is not supported"), std::string::npos);
}

TEST_F(AutoDiscoveryTest, FailuresAreCountedAndTheOthersStillBuilt) {
  std::map<std::string, NewFunc> table{
      {"a", refusing("bad a")}, {"b", finding({})}, {"c", refusing("bad c")}, {"plugin", refusing("no module")}};
  AutoDiscovery ad;
  // `./x.wasm` is skipped before its constructor is looked up, so only `a` and `c` count, which
  // gives 2 errors.
  auto st = New(section({{"a", nullptr}, {"b", nullptr}, {"c", nullptr}, {"./x.wasm", nullptr}}), "/d", ad, &table);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "autodiscovery failed with 2 error(s)");
  ASSERT_EQ(ad.crawlers().size(), 1u);
  EXPECT_EQ(ad.crawlers()[0].kind, "b");
  std::string logged = take();
  EXPECT_NE(logged.find("a - bad a"), std::string::npos) << logged;
  EXPECT_NE(logged.find("c - bad c"), std::string::npos);
  EXPECT_NE(logged.find("Skipping autodiscovery plugin \"./x.wasm\" because experimental features are disabled"),
            std::string::npos);

  // With the switch on, the same key reaches the `plugin` row. A constructor's error is prefixed
  // with the kind, hence `plugin - no module`; an expansion error is prefixed with the key as
  // written.
  config::Experimental = true;
  st = New(section({{"./x.wasm", nullptr}}), "/d", ad, &table);
  ASSERT_FALSE(st);
  EXPECT_NE(take().find("plugin - no module"), std::string::npos);
  // Variants are refused for plug-ins, with the key in front.
  for (const char* key : {"tracks", "Groups"}) {
    // The second key is capitalised to show that the refusal does not depend on case. The lists
    // are empty, so the mere presence of the key is enough.
    st = New(section({{"./x.wasm", Value::object({{key, Value::array()}})}}), "/d", ad, &table);
    ASSERT_FALSE(st);
    EXPECT_NE(take().find("./x.wasm - \"tracks\" and \"groups\" aren't supported by WASM plugins"),
              std::string::npos);
  }

  // No directory to crawl: nothing built, nothing counted.
  EXPECT_TRUE(New(section({{"b", nullptr}}), "", ad, &table));
  EXPECT_TRUE(ad.crawlers().empty());
}

TEST_F(AutoDiscoveryTest, RunGivesOneResultPerCrawlerInSpans) {
  std::map<std::string, NewFunc> table{
      {"a", finding({"x", "y"})},
      {"b",
       [](const Value&, const std::string&, const std::string&, const std::string&,
          const std::string&) -> Result<std::unique_ptr<Crawler>> {
         // The error is the crawler's answer, not the constructor's: New succeeds and the failure
         // only shows when Run asks for manifests.
         return std::make_unique<Scripted>(fail("walk failed at https://u:p@host/x"));
       }},
      {"c", finding({"z"})}};
  AutoDiscovery ad;
  ASSERT_TRUE(New(section({{"a", nullptr}, {"b", nullptr}, {"c", nullptr}}), "/d", ad, &table));
  take();
  auto parent = std::make_shared<telemetry::Span>();
  auto results = ad.Run(resource::Context{parent});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Kind, "a");
  EXPECT_EQ(results[0].Manifests, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(results[1].Kind, "b");
  EXPECT_TRUE(results[1].Manifests.empty());
  std::string logged = take();
  // 2 from `a`, 0 from the failing `b` and 1 from `c` make 3.
  EXPECT_NE(logged.find("=> Total manifest detected: 3"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Manifest detected: 0"), std::string::npos);
  EXPECT_EQ(logged.find("u:p@"), std::string::npos) << "credentials are masked";

  ASSERT_EQ(tracer->spans.size(), 3u);
  for (const auto& s : tracer->spans) {
    EXPECT_EQ(s->name, "korvatine.crawler");
    // The spans are siblings under the caller's span, not nested in one another, and the failing
    // crawler's span is ended like the rest.
    EXPECT_EQ(s->parent, parent);
    EXPECT_TRUE(s->ended);
  }
  EXPECT_EQ(*tracer->spans[1]->attribute("korvatine.crawler.kind"), "b");
  EXPECT_EQ(*tracer->spans[1]->attribute("korvatine.crawler.manifests_count"), 0);
  EXPECT_EQ(tracer->spans[1]->errors.size(), 1u);
  EXPECT_EQ(*tracer->spans[0]->attribute("korvatine.crawler.manifests_count"), 2);
}

TEST_F(AutoDiscoveryTest, NewBuildsOneCrawlerPerVariant) {
  std::map<std::string, NewFunc> table{{"bazel", finding({})}, {"other", finding({})}};
  AutoDiscovery ad;
  // One track with one group gives two variants: the group's own, limited to path `x`, and one for
  // what no group takes.
  Value split = Value::parse(R"({"rootdir":"r","tracks":[{"name":"p","versionfilter":{"kind":"semver"}}],
                                 "groups":[{"name":"g","only":[{"path":"x"}]}]})");
  Value broken = Value::parse(R"({"tracks":{}})");
  // `tracks` in `other` is an object, not a list, so that entry fails in expansion and counts
  // once, while both `bazel` variants stay.
  auto st = New(section({{"bazel", split}, {"other", broken}}), "/d", ad, &table);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "autodiscovery failed with 1 error(s)");
  EXPECT_NE(take().find("other - \"tracks\" must be a list"), std::string::npos);
  ASSERT_EQ(ad.crawlers().size(), 2u);
  EXPECT_EQ(ad.crawlers()[0].variant.Group, "g");
  EXPECT_EQ(ad.crawlers()[0].variant.Track, "p");
  EXPECT_TRUE(ad.crawlers()[1].variant.Group.empty());
  ASSERT_EQ(built.size(), 2u);
  // The group gets its paths as `only` and the remaining variant gets the same paths as `ignore`,
  // so the two do not render the same item twice.
  EXPECT_EQ(built[0].options["only"], Value::parse(R"([{"path":"x"}])"));
  EXPECT_EQ(built[1].options["ignore"], Value::parse(R"([{"path":"x"}])"));
  EXPECT_EQ(built[1].key, "bazel");

  auto results = ad.Run(resource::Context{});
  ASSERT_EQ(results.size(), 2u);
  // The variant outside the group has an empty group name but keeps the track, and Run copies it
  // into the result.
  EXPECT_EQ(results[1].Variant.Track, "p");
  EXPECT_NE(take().find("Crawler \"bazel\", group \"g\", track \"p\""), std::string::npos);
}

TEST_F(AutoDiscoveryTest, PullRequestIDMovesToActionID) {
  Config both;
  both.PullrequestId = "a";
  both.ActionId = "b";
  auto st = SettlePullRequestID(both);
  ASSERT_FALSE(st);
  // A search from position 0 that must return 0 is a prefix check; the advice that ends the
  // message is left open.
  EXPECT_EQ(st.error().message().rfind("the `autodiscovery.pullrequestid` and `autodiscovery.actionid` keywords are "
                                       "mutually exclusive",
                                       0),
            0u);

  Config old;
  old.PullrequestId = "pr";
  ASSERT_TRUE(SettlePullRequestID(old));
  EXPECT_EQ(old.ActionId, "pr");
  EXPECT_TRUE(old.PullrequestId.empty());
  EXPECT_NE(take().find("The `autodiscovery.pullrequestid` keyword is deprecated"), std::string::npos);
}

TEST(AutoDiscoverySchema, OnePropertyPerKindAndAlias) {
  Value schema = CrawlersConfig().JSONSchema();
  ASSERT_TRUE(schema.contains("properties"));
  // Aliases get a property of their own, so the number equals that of the flattened lookups, not
  // that of the kinds.
  EXPECT_EQ(schema["properties"].size(), 28u);
  EXPECT_TRUE(schema["properties"]["bazel"].contains("properties"));
  EXPECT_TRUE(schema["properties"]["bazel"]["properties"].contains("versionfilter"));
}

TEST(AutoDiscoverySchema, CrawlersWithSettingsTakeTracksAndGroups) {
  Value schema = CrawlersConfig().JSONSchema();
  const Value& bazel = schema["properties"]["bazel"]["properties"];
  ASSERT_TRUE(bazel.contains("tracks") && bazel.contains("groups"));
  const Value& track = bazel["tracks"]["items"]["properties"];
  EXPECT_TRUE(track.contains("name") && track.contains("versionfilter") && track.contains("wait"));
  // A track offers only settings its crawler has, so the properties differ from kind to kind.
  EXPECT_FALSE(track.contains("age")) << "the bazel crawler has no age setting";
  EXPECT_EQ(bazel["tracks"]["items"]["required"], Value::array({"name"}));
  EXPECT_TRUE(bazel["groups"]["items"]["properties"].contains("only"));
  // Passes when the plug-in schema has no `properties` at all or has them without `tracks`; the
  // first operand keeps the lookup from running on a missing key.
  EXPECT_FALSE(schema["properties"]["plugin"].contains("properties") &&
               schema["properties"]["plugin"]["properties"].contains("tracks"));

  // Where a crawler has an age setting, its tracks offer it, under every key of the kind.
  for (const char* key : {"pyproject", "python/uv", "maven"})
    EXPECT_TRUE(schema["properties"][key]["properties"]["tracks"]["items"]["properties"].contains("age")) << key;
}

}  // namespace
}  // namespace korvatine::core::pipeline::autodiscovery
