/*
 * Checks how entries become resources through the kind table, how settings are cleaned for
 * reports, and which manifest keys ResourceConfig accepts. Tests that need a working kind register
 * one with ScopedTestKind, build through New or GetReportConfig, and read the shared probe to see
 * what the constructor received. The table outlives a single test, so each of these rows must go
 * away with its ScopedTestKind at the end of the test.
 */
#include "pkg/core/pipeline/resource/resource.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/core/pipeline/resource/testing.hpp"

namespace korvatine::core::pipeline::resource {
namespace {

// The default is an empty object, not null, so the entry takes New's path for plain manifest
// values.
ResourceConfig entry(std::string kind, Value spec = Value::object()) {
  ResourceConfig c;
  c.Kind = std::move(kind);
  c.Spec = std::move(spec);
  return c;
}

// The message keeps the kind as written, "Foo", although the lookup uses "foo". GetReportConfig
// puts its own prefix in front of the same text.
TEST(ResourceKinds, UnknownKind) {
  auto r = New(entry("Foo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "⚠ Don't support resource kind: Foo");
  auto report = GetReportConfig(entry("Foo"));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "failed to create resource Foo: ⚠ Don't support resource kind: Foo");
}

// The row is stored as "testkind" and asked for as "TestKind"; it is found only because New
// lower-cases the kind before the lookup.
TEST(ResourceKinds, KindIsMatchedLowerCased) {
  ScopedTestKind kind("testkind");
  auto r = New(entry("TestKind", Value::object({{"value", "1.0"}})));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(dynamic_cast<TestResource*>(r->get()), nullptr);
  EXPECT_EQ(kind.probe->built, 1);
}

TEST(ResourceKinds, ConstructorErrorsPassUnchanged) {
  ScopedTestKind kind;
  auto r = New(entry("test", Value::object({{"invalid", true}})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid test spec");
  auto report = GetReportConfig(entry("test", Value::object({{"invalid", true}})));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "failed to create resource test: invalid test spec");
}

TEST(ResourceKinds, ScmFlag) {
  ScopedTestKind kind;
  ResourceConfig c = entry("test");
  // The same entry is built twice, first without and then with an SCMID, so only that field can
  // account for the change of the flag.
  ASSERT_TRUE(New(c));
  EXPECT_FALSE(kind.probe->lastScmSet);
  c.SCMID = "default";
  ASSERT_TRUE(New(c));
  EXPECT_TRUE(kind.probe->lastScmSet);
}

TEST(ResourceKinds, ReportConfigReplacesOnlyTheSpec) {
  ScopedTestKind kind;
  // The token must be gone both from the typed record and from the JSON text of the whole entry,
  // while fields outside Spec come through unchanged.
  ResourceConfig c = entry("test", Value::object({{"value", "1"}, {"token", "s3cret"}}));
  c.Name = "latest";
  c.DependsOn = {"source#a"};
  c.SCMID = "default";
  c.DeprecatedSCMID = "old";
  c.Transformers = {transformer::Transformer{}};
  c.Transformers[0].AddPrefix = "v";
  auto report = GetReportConfig(c);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->Name, "latest");
  EXPECT_EQ(report->DependsOn, c.DependsOn);
  EXPECT_EQ(report->SCMID, "default");
  EXPECT_EQ(report->DeprecatedSCMID, "old");
  EXPECT_EQ(report->Transformers[0].AddPrefix, "v");
  const TestSpec* spec = report->Spec.as<TestSpec>();
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->Value, "1");
  EXPECT_EQ(spec->Token, "");
  auto json = record::toJSON(*report);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("s3cret"), std::string::npos);
}

TEST(ResourceKinds, MappingIsFreshEveryCall) {
  ScopedTestKind kind;
  auto a = GetResourceMapping();
  auto b = GetResourceMapping();
  ASSERT_TRUE(a.count("test"));
  const TestSpec* x = a["test"].as<TestSpec>();
  const TestSpec* y = b["test"].as<TestSpec>();
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  // Different addresses show that the two maps do not share one record, so a caller may change its
  // copy.
  EXPECT_NE(x, y);
}

// Every kind in the mapping must be in this list. A test row left registered, such as "test",
// would fail here too.
TEST(ResourceKinds, BuiltInKindsAreThoseOfTheTable) {
  const std::vector<std::string> table = {
      "aws/ami", "bazelmod", "bazelregistry", "cargopackage", "csv", "dockerdigest", "dockerfile", "dockerimage",
      "file", "gitbranch", "gitcommit", "gittag", "gitea/branch", "gitea/release", "gitea/tag", "githubrelease",
      "gitlab/branch", "gitlab/release", "gitlab/tag", "golang", "golang/gomod", "golang/module", "hcl", "helmchart",
      "http", "jenkins", "json", "maven", "npm", "pypi", "shell", "stash/branch", "stash/tag", "systemd", "temurin",
      "terraform/file", "terraform/lock", "terraform/provider", "terraform/registry", "toml", "toolversions",
      "vulnerability/osv", "xml", "yaml"};
  ASSERT_EQ(table.size(), 44u);
  for (const auto& [kind, zero] : GetResourceMapping())
    EXPECT_NE(std::find(table.begin(), table.end(), kind), table.end()) << kind;
}

TEST(ResourceConfigRecord, ManifestKeysAreExact) {
  Value v = Value::parse(R"({"kind":"yaml","scmID":"a","scmid":"b","depends_on":["x"],"dependson":["y"],
    "name":"n","spec":{"file":"f.yaml"},"transformers":[{"trimprefix":"v"}]})");
  // "scmID" and "scmid" differ only in case and belong to different fields, so keys have to match
  // exactly to keep "a" and "b" apart.
  record::DecodeOptions exact;
  exact.exactKeys = true;
  auto c = record::decodeAs<ResourceConfig>(v, exact);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->DeprecatedSCMID, "a");
  EXPECT_EQ(c->SCMID, "b");
  EXPECT_EQ(c->DeprecatedDependsOn, std::vector<std::string>{"x"});
  EXPECT_EQ(c->DependsOn, std::vector<std::string>{"y"});
  EXPECT_EQ(c->Transformers.at(0).TrimPrefix, "v");
  EXPECT_EQ(SpecValue(c->Spec), Value::parse(R"({"file":"f.yaml"})"));
}

}  // namespace
}  // namespace korvatine::core::pipeline::resource
