/*
 * Runs the Bazel crawler on MODULE.bazel files written to a test directory, then loads each
 * generated manifest back as a pipeline spec and checks the sources, targets and actions found
 * there. Most tests go through the fixture's discover; those about construction, root resolution
 * or a single manifest call Bazel::New or getBazelModuleManifest directly. Log text is checked
 * where a skip or a warning is the only visible trace of a decision.
 */
#include "pkg/plugins/autodiscovery/bazel/bazel.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::bazel {
namespace {

// Adds nothing of its own: the helpers that the tests call unqualified, such as write, discover,
// options, loadSpec and take, come from the base.
class BazelCrawlerTest : public common::testing::CrawlerOf<Bazel> {};

// Covers three shapes: a call on one line, a call over several lines with an attribute the crawler
// has no use for, and a call without a version, which must yield no manifest.
constexpr const char* kModule = R"(module(name = "demo")
bazel_dep(name = "rules_go", version = "0.41.0")
bazel_dep(
    name = "abseil-cpp",
    version = "20230125.1",
    repo_name = "com_google_absl",
)
bazel_dep(name = "no_version")
)";

TEST_F(BazelCrawlerTest, OneManifestPerVersionedDependency) {
  write("MODULE.bazel", kModule);
  auto manifests = discover(Value(), "git", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  // Manifests keep the order of the calls in the file: rules_go is at 0 and abseil-cpp at 1.
  auto spec = loadSpec(manifests[1]);
  EXPECT_EQ(spec.Name, "Update Bazel module abseil-cpp");
  // The id is the sanitized name, while the titles and the module key keep the dash.
  ASSERT_TRUE(spec.Sources.contains("abseil_cpp"));
  const auto& src = source(spec, "abseil_cpp", "bazelregistry", "Get latest version of Bazel module abseil-cpp");
  Value s = core::pipeline::resource::SpecValue(src.Spec);
  EXPECT_EQ(s["module"], "abseil-cpp");
  // The current version has two parts, so the lower bound is padded to three: 20230125.1 becomes
  // >=20230125.1.0.
  EXPECT_EQ(s["versionfilter"], Value::object({{"kind", "semver"}, {"pattern", ">=20230125.1.0"}}));
  ASSERT_TRUE(spec.Targets.contains("abseil_cpp"));
  const auto& t = spec.Targets.at("abseil_cpp").ResourceConfig;
  EXPECT_EQ(t.Kind, "bazelmod");
  EXPECT_EQ(t.Name, "Bump Bazel module abseil-cpp to {{ source \"abseil_cpp\" }}");
  EXPECT_EQ(t.SCMID, "git");
  EXPECT_EQ(spec.Targets.at("abseil_cpp").SourceID, "abseil_cpp");
  Value ts = core::pipeline::resource::SpecValue(t.Spec);
  EXPECT_EQ(ts, Value::object({{"file", "MODULE.bazel"}, {"module", "abseil-cpp"}}));
  ASSERT_TRUE(spec.Actions.contains("pr"));
  // The action takes over the target's title, source expression included.
  EXPECT_EQ(spec.Actions.at("pr").Title, t.Name);
  EXPECT_TRUE(spec.Conditions.empty());

  // Without scm and action: neither key is written.
  auto plain = loadSpec(discover(Value())[0]);
  EXPECT_TRUE(plain.Actions.empty());
  EXPECT_TRUE(plain.Targets.at("rules_go").ResourceConfig.SCMID.empty());
  EXPECT_NE(take().find("2 manifests identified"), std::string::npos);
}

TEST_F(BazelCrawlerTest, FilesBelowHiddenDirectoriesAreNotFound) {
  write("MODULE.bazel", "bazel_dep(name = \"a\", version = \"1.0.0\")\n");
  write("sub/x/MODULE.bazel", "bazel_dep(name = \"b\", version = \"1.0.0\")\n");
  write(".cache/MODULE.bazel", "bazel_dep(name = \"c\", version = \"1.0.0\")\n");
  // The call is never closed, so the walk finds this file but parsing it fails.
  write("broken/MODULE.bazel", "bazel_dep(name = \"d\",\n");
  auto files = findModuleFiles(dir.path());
  ASSERT_TRUE(files);
  // The walk itself does not parse, so the broken file is still listed; only .cache is left out.
  EXPECT_EQ(*files, (std::vector<std::string>{dir.path() + "/MODULE.bazel", dir.path() + "/broken/MODULE.bazel",
                                              dir.path() + "/sub/x/MODULE.bazel"}));
  auto manifests = discover(Value());
  ASSERT_EQ(manifests.size(), 2u) << "the unparsable file is passed over";
  // Index 1 is b, as the broken file between the two readable ones adds nothing.
  auto spec = loadSpec(manifests[1]);
  EXPECT_EQ(core::pipeline::resource::SpecValue(spec.Targets.at("b").ResourceConfig.Spec)["file"], "sub/x/MODULE.bazel");
  EXPECT_NE(take().find("skipping file"), std::string::npos);

  // A missing directory does not fail construction; the error appears once the walk starts.
  auto missing = Bazel::New(options("rootdir: nowhere"), dir.path(), "", "");
  ASSERT_TRUE(missing);
  auto walk = (*missing)->DiscoverManifests();
  ASSERT_FALSE(walk);
  EXPECT_NE(walk.error().message().find("walking directory"), std::string::npos) << walk.error().message();
}

TEST_F(BazelCrawlerTest, RulesSelectModules) {
  write("MODULE.bazel", "bazel_dep(name = \"a\", version = \"1.4.0\")\nbazel_dep(name = \"b\", version = \"2.0.0\")\n");
  write("sub/MODULE.bazel", "bazel_dep(name = \"a\", version = \"2.1.0\")\n");
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> kept;  // "module@file"
  };
  // The expected lists follow walk order, then the order inside each file. In the constraint case,
  // '>=2' rejects a at 1.4.0 and accepts it at 2.1.0, while b is dropped because the rule does not
  // name it. In the last case the rule with the bad glob matches nothing, yet the rule after it
  // still applies.
  const std::vector<Case> cases{
      {"no rules", "{}", {"a@MODULE.bazel", "b@MODULE.bazel", "a@sub/MODULE.bazel"}},
      {"ignore any version", "ignore: [{modules: {a: ''}}]", {"b@MODULE.bazel"}},
      {"only a constraint", "only: [{modules: {a: '>=2'}}]", {"a@sub/MODULE.bazel"}},
      {"path glob does not cross /", "only: [{path: '*.bazel'}]", {"a@MODULE.bazel", "b@MODULE.bazel"}},
      {"absolute path rule", "only: [{path: '/*/sub/MODULE.bazel'}]", {}},
      {"ignore wins over only", "ignore: [{modules: {b: ''}}]\nonly: [{path: MODULE.bazel}]", {"a@MODULE.bazel"}},
      {"both criteria", "only: [{path: sub/*, modules: {a: ''}}]", {"a@sub/MODULE.bazel"}},
      {"malformed glob never matches", "only: [{path: '['}, {modules: {b: ''}}]", {"b@MODULE.bazel"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& m : discover(options(c.options))) {
      auto spec = loadSpec(m);
      // A manifest has one target, so this adds one entry per manifest.
      for (const auto& [id, t] : spec.Targets) {
        Value s = core::pipeline::resource::SpecValue(t.ResourceConfig.Spec);
        kept.push_back(s["module"].get<std::string>() + "@" + s["file"].get<std::string>());
      }
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  // The absolute form names the root itself.
  auto abs = discover(options("only: [{path: '" + dir.path() + "/sub/MODULE.bazel'}]"));
  EXPECT_EQ(abs.size(), 1u);
}

TEST_F(BazelCrawlerTest, ConstructionFailures) {
  struct Case {
    const char* options;
    const char* error;
  };
  // Rules are counted from 1 in the messages. In the second case {path: x} is valid, so the error
  // must name rule 2.
  for (const auto& c : std::vector<Case>{
           {"ignore: [{}]", "invalid ignore spec: rule 1 has no valid fields (path or modules must be specified)"},
           {"only: [{path: x}, {modules: {'': ''}}]", "invalid only spec: rule 2 contains empty module name in modules map"},
       }) {
    auto b = Bazel::New(options(c.options), dir.path(), "", "");
    ASSERT_FALSE(b) << c.options;
    EXPECT_EQ(b.error().message(), c.error);
  }
  // Neither the options nor the argument gives a root, and there is no fallback to the process's
  // own directory.
  auto none = Bazel::New(Value(), "", "", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no working directory defined");
}

TEST_F(BazelCrawlerTest, RootDirAndVersionFilter) {
  write("deep/MODULE.bazel", "bazel_dep(name = \"a\", version = \"1.2.3\")\nbazel_dep(name = \"w\", version = \"weird\")\n");
  // Relative: walked below the root, paths stay relative to the root.
  auto rel = discover(options("rootdir: deep"), "git");
  // Only a remains: no lower bound can be built from "weird", so w is skipped with a log line.
  ASSERT_EQ(rel.size(), 1u);
  auto spec = loadSpec(rel[0]);
  EXPECT_EQ(core::pipeline::resource::SpecValue(spec.Targets.at("a").ResourceConfig.Spec)["file"], "deep/MODULE.bazel");
  EXPECT_EQ(spec.Targets.at("a").ResourceConfig.SCMID, "git");
  EXPECT_NE(take().find("skipping module \"w\" due to"), std::string::npos);

  // Absolute: replaces the root and drops the scm, with a warning.
  auto b = Bazel::New(options("rootdir: " + dir.path() + "/deep"), "/elsewhere", "git", "");
  // The root argument does not exist here, so finding a manifest further down shows that the
  // absolute rootdir replaced it.
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->rootDir(), dir.path() + "/deep");
  EXPECT_TRUE((*b)->scmID().empty());
  EXPECT_NE(take().find("is an absolute path, scmID \"git\" will be ignored"), std::string::npos);
  auto abs = loadSpec((*b)->DiscoverManifests()->at(0));
  EXPECT_TRUE(abs.Targets.at("a").ResourceConfig.SCMID.empty());

  auto regex = discover(options("rootdir: deep\nversionfilter: {kind: regex/semver, pattern: '*', regex: 'v(.*)'}"));
  // With this filter the pattern is used as configured and not derived from the current version,
  // so w is kept this time.
  ASSERT_EQ(regex.size(), 2u);
  Value vf = core::pipeline::resource::SpecValue(loadSpec(regex[0]).Sources.at("a").ResourceConfig.Spec)["versionfilter"];
  EXPECT_EQ(vf, Value::object({{"kind", "regex/semver"}, {"pattern", "*"}, {"regex", "v(.*)"}}));
}

TEST_F(BazelCrawlerTest, CrawledValuesStayOneScalar) {
  auto b = Bazel::New(Value(), dir.path(), "", "pr");
  ASSERT_TRUE(b);
  // Each name would damage a manifest that was assembled without escaping: a quote ends the
  // scalar, a newline followed by "y: z" opens a new key, and braces start a template action.
  for (const std::string name : {"foo.bar", "it's", "x\"\ny: z", "a{{ env \"HOME\" }}b", "back\\slash"}) {
    auto text = (*b)->getBazelModuleManifest("MODULE.bazel", name, ">=1.0.0");
    ASSERT_TRUE(text) << name;
    auto spec = loadSpec(*text);
    std::string id = sanitizeID(name);
    ASSERT_EQ(spec.Sources.size(), 1u) << *text;
    ASSERT_TRUE(spec.Sources.contains(id)) << *text;
    Value s = core::pipeline::resource::SpecValue(spec.Sources.at(id).ResourceConfig.Spec);
    // The name with braces is expected in escaped form: each brace pair becomes an action that
    // prints that pair, so a later rendering gives back the original text and does not read HOME.
    std::string expected = core::pipeline::config::IsTemplatedString(name) || name.find("{{") != std::string::npos
                               ? "a{{ \"{{\" }} env \"HOME\" {{ \"}}\" }}b"
                               : name;
    EXPECT_EQ(s["module"], expected) << *text;
    // Just module and versionfilter; a key smuggled in through the name would raise the count.
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(spec.Targets.size(), 1u);
  }
  EXPECT_EQ(sanitizeID("abseil-cpp"), "abseil_cpp");
  EXPECT_EQ(sanitizeID("a/b\\c.d"), "a_b_c_d");
  EXPECT_EQ(sanitizeID("protobuf"), "protobuf");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::bazel
