#include "pkg/core/pipeline/source/source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::source {
namespace {

using resource::ScopedTestKind;

class SourceTest : public log::CapturedLogTest {
 protected:
  static Source make(const std::string& name, Value spec) {
    Source s;
    s.Config.ResourceConfig.Name = name;
    s.Config.ResourceConfig.Kind = "test";
    s.Config.ResourceConfig.Spec = std::move(spec);
    s.BaseDir = "/m";
    return s;
  }
  ScopedTestKind kind_;
};

transformer::Transformer prefix(const std::string& p) {
  transformer::Transformer t;
  t.AddPrefix = p;
  return t;
}

TEST_F(SourceTest, IdenticalSourcesRunOnce) {
  auto cache = cache::NewSourceCache();
  Source first = make("first", Value::object({{"value", "1.2.3"}}));
  first.Config.ResourceConfig.Transformers = {prefix("v")};
  Source second = make("second", Value::object({{"value", "1.2.3"}}));
  second.Config.ResourceConfig.Transformers = {prefix("release-")};

  ASSERT_TRUE(first.Run({}, cache.get()));
  take();
  ASSERT_TRUE(second.Run({}, cache.get()));
  EXPECT_EQ(kind_.probe->sources, 1);
  EXPECT_EQ(first.Output, "v1.2.3");
  EXPECT_EQ(second.Output, "release-1.2.3");
  EXPECT_EQ(second.OriginalOutput, "1.2.3");
  EXPECT_EQ(second.Result->Result, "✔");
  EXPECT_EQ(second.Result->Information, "1.2.3");
  EXPECT_EQ(second.Result->Description, "found 1.2.3");
  EXPECT_NE(take().find("DEBUG: source cache hit for \"second\"\n"), std::string::npos);
  EXPECT_NE(second.Result->ConsoleOutput.find("source cache hit for \"second\""), std::string::npos);
  EXPECT_EQ(cache->Len(), 1u);

  // Without a cache every source asks its resource.
  Source third = make("third", Value::object({{"value", "1.2.3"}}));
  ASSERT_TRUE(third.Run({}, nullptr));
  EXPECT_EQ(kind_.probe->sources, 2);
}

TEST_F(SourceTest, FailuresAreNotStored) {
  auto cache = cache::NewSourceCache();
  Source bad = make("bad", Value::object({{"fail", "registry unreachable"}}));
  auto st = bad.Run({}, cache.get());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "registry unreachable");
  EXPECT_EQ(bad.Result->Result, "✗");
  EXPECT_EQ(cache->Len(), 0u);
  Source again = make("again", Value::object({{"fail", "registry unreachable"}}));
  EXPECT_FALSE(again.Run({}, cache.get()));
  EXPECT_EQ(kind_.probe->sources, 2);

  // The resource succeeds but the transformers fail: not stored either.
  Source transformed = make("t", Value::object({{"value", "1.2.3"}}));
  transformer::Transformer find;
  find.Find = "(";
  transformed.Config.ResourceConfig.Transformers = {find};
  EXPECT_FALSE(transformed.Run({}, cache.get()));
  EXPECT_EQ(transformed.Result->Result, "✗");
  EXPECT_EQ(transformed.OriginalOutput, "1.2.3");
  EXPECT_EQ(cache->Len(), 0u);

  Source unknown = make("u", Value::object());
  unknown.Config.ResourceConfig.Kind = "Foo";
  auto unknownRun = unknown.Run({}, cache.get());
  ASSERT_FALSE(unknownRun);
  EXPECT_EQ(unknownRun.error().message(), "⚠ Don't support resource kind: Foo");
  EXPECT_EQ(unknown.Result->Result, "✗");
}

TEST_F(SourceTest, EmptyValueSucceedsAndIsStored) {
  auto cache = cache::NewSourceCache();
  Source s = make("empty", Value::object({{"message", "nothing new"}}));
  ASSERT_TRUE(s.Run({}, cache.get()));
  EXPECT_EQ(s.Result->Result, "✔");
  std::string logged = take();
  EXPECT_NE(logged.find("✔ nothing new\n"), std::string::npos);
  EXPECT_NE(logged.find("DEBUG: empty source detected\n"), std::string::npos);
  EXPECT_EQ(cache->Len(), 1u);
}

TEST_F(SourceTest, ScmCheckoutAndResolver) {
  auto handler = std::make_shared<scm::FakeHandler>();
  Source s = make("s", Value::object({{"value", "1"}}));
  s.Config.ResourceConfig.SCMID = "default";
  s.Scm = handler;
  auto cache = cache::NewSourceCache();
  ASSERT_TRUE(s.Run({}, cache.get()));
  EXPECT_EQ(handler->calls, std::vector<std::string>{"Checkout"});
  EXPECT_EQ(kind_.probe->lastResolver.BaseDir, handler->directory);
  EXPECT_EQ(kind_.probe->lastResolver.Boundary, handler->directory);
  EXPECT_EQ(kind_.probe->lastResolver.ManifestDir, "/m");

  // A cache hit needs no checkout.
  Source again = make("again", Value::object({{"value", "1"}}));
  again.Config.ResourceConfig.SCMID = "default";
  again.Scm = handler;
  ASSERT_TRUE(again.Run({}, cache.get()));
  EXPECT_EQ(handler->calls.size(), 1u);

  // Another pipeline's working branch does not share the entry.
  auto otherPipeline = std::make_shared<scm::FakeHandler>();
  otherPipeline->branches.Working = "korvatine_other";
  Source other = make("other", Value::object({{"value", "1"}}));
  other.Config.ResourceConfig.SCMID = "default";
  other.Scm = otherPipeline;
  ASSERT_TRUE(other.Run({}, cache.get()));
  EXPECT_EQ(kind_.probe->sources, 2);

  handler->checkoutError = Error("checkout failed");
  Source broken = make("broken", Value::object({{"value", "2"}}));
  broken.Config.ResourceConfig.SCMID = "default";
  broken.Scm = handler;
  auto st = broken.Run({}, cache.get());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "checkout failed");
  EXPECT_EQ(broken.Result->Result, "✗");
}

TEST_F(SourceTest, ScmWithoutHandlerFails) {
  Source s = make("s", Value::object({{"value", "1"}}));
  s.Config.ResourceConfig.SCMID = "off";
  auto st = s.Run({}, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "scm \"off\" of the source cannot be used: it is disabled or has no handler");
  EXPECT_EQ(s.Result->Result, "✗");
  EXPECT_EQ(kind_.probe->sources, 0);
}

TEST_F(SourceTest, ConsoleOutputIsKeptOnEveryWayOut) {
  Source s = make("s", Value::object({{"value", "1"}}));
  ASSERT_TRUE(s.Run({}, nullptr));
  EXPECT_EQ(s.Result->ConsoleOutput, "✔ found 1\n");
  Source bad = make("bad", Value::object({{"fail", "x"}}));
  bad.Result->ConsoleOutput = "stale";
  EXPECT_FALSE(bad.Run({}, nullptr));
  EXPECT_EQ(bad.Result->ConsoleOutput, "");
}

TEST_F(SourceTest, ReadsManifestAssets) {
  namespace fs = std::filesystem;
  std::string templ = (fs::temp_directory_path() / "source-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::ofstream(templ + "/data.txt") << "4.5.6";
  Source s = make("assets", Value::object({{"file", "manifest://data.txt"}}));
  s.Assets = {templ, templ};
  ASSERT_TRUE(s.Run({}, nullptr));
  EXPECT_EQ(s.Output, "4.5.6");
  Source outside = make("outside", Value::object({{"file", "manifest://../data.txt"}}));
  outside.Assets = {templ, templ};
  EXPECT_EQ(outside.Run({}, nullptr).error().message(),
            "path \"manifest://../data.txt\" escapes the manifest root \"" + templ + "\"");
  fs::remove_all(templ);
}

TEST_F(SourceTest, Validate) {
  Config c;
  c.ResourceConfig.Kind = "DockerImage";
  ASSERT_TRUE(c.Validate());
  EXPECT_EQ(c.ResourceConfig.Kind, "dockerimage");
  EXPECT_EQ(take(), "WARNING: kind value \"DockerImage\" must be lowercase\n");

  Config missing;
  auto st = missing.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "wrong source configuration");
  EXPECT_EQ(take(), "ERROR: missing value for parameter(s) [\"kind\"]\n");

  Config ids;
  ids.ResourceConfig.Kind = "test";
  ids.ResourceConfig.DeprecatedSCMID = "a";
  ids.ResourceConfig.SCMID = "b";
  ASSERT_TRUE(ids.Validate());
  EXPECT_EQ(ids.ResourceConfig.SCMID, "b");
  EXPECT_EQ(take(), "WARNING: \"scmID\" and \"scmid\" are mutually exclusive, ignoring \"scmID\"\n");

  Config moved;
  moved.ResourceConfig.Kind = "test";
  moved.ResourceConfig.DeprecatedSCMID = "a";
  moved.ResourceConfig.DeprecatedDependsOn = {"x"};
  ASSERT_TRUE(moved.Validate());
  EXPECT_EQ(moved.ResourceConfig.SCMID, "a");
  EXPECT_EQ(moved.ResourceConfig.DeprecatedSCMID, "");
  EXPECT_EQ(moved.ResourceConfig.DependsOn, std::vector<std::string>{"x"});
  EXPECT_TRUE(moved.ResourceConfig.DeprecatedDependsOn.empty());
  EXPECT_EQ(take(),
            "WARNING: \"scmID\" is deprecated in favor of \"scmid\".\n"
            "WARNING: \"depends_on\" is deprecated in favor of \"dependson\".\n");

  Config both;
  both.ResourceConfig.Kind = "test";
  both.ResourceConfig.DeprecatedDependsOn = {"x"};
  both.ResourceConfig.DependsOn = {"y"};
  ASSERT_TRUE(both.Validate());
  EXPECT_EQ(both.ResourceConfig.DependsOn, std::vector<std::string>{"y"});
  EXPECT_TRUE(both.ResourceConfig.DeprecatedDependsOn.empty());
  EXPECT_EQ(take(), "WARNING: \"depends_on\" is ignored in favor of \"dependson\".\n");

  Config badTransformers;
  badTransformers.ResourceConfig.Kind = "test";
  transformer::Transformer t;
  t.DeprecatedFindSubMatch = 1;
  badTransformers.ResourceConfig.Transformers = {t};
  auto tr = badTransformers.Validate();
  ASSERT_FALSE(tr);
  EXPECT_EQ(tr.error().message(), "wrong source configuration");
  EXPECT_EQ(take(),
            "ERROR: findSubMatch: expected a pattern text or a map, got number\n"
            "ERROR: transformers validation failed\n");
}

}  // namespace
}  // namespace korvatine::core::pipeline::source
