#include "pkg/plugins/autodiscovery/woodpecker/woodpecker.hpp"

#include <gtest/gtest.h>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::woodpecker {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class WoodpeckerCrawler : public common::testing::CrawlerOf<Woodpecker> {};

constexpr const char* kBuild = "steps:\n  - name: build\n    image: golang:1.22\n";

TEST_F(WoodpeckerCrawler, StepFollowsItsTagAndDigest) {
  write(".woodpecker/build.yaml", kBuild);
  auto manifests = discover("{}", "", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(woodpecker): bump \"golang\" digest");
  const std::string title = "deps: update Woodpecker image \"golang\" to \"{{ source \"build\" }}\"";
  EXPECT_EQ(m["actions"], (Value{{"pr", {{"title", title}}}}));
  EXPECT_EQ(m["sources"], tagAndDigestSources("build", "golang", "^\\d*(\\.\\d*){1}$", ">=1.22"))
      << manifests[0];
  EXPECT_FALSE(m.contains("conditions"));
  EXPECT_EQ(m["targets"], Value::parse(R"({"build": {"name": "deps: update Woodpecker image \"golang\" to \"{{ source \"build\" }}\"",
      "kind": "yaml", "spec": {"file": ".woodpecker/build.yaml", "key": "$.steps[0].image"},
      "sourceid": "build-digest", "transformers": [{"addprefix": "golang:"}]}})"))
      << manifests[0];
}

TEST_F(WoodpeckerCrawler, WithoutDigestOnlyTheTag) {
  write(".woodpecker/build.yaml", kBuild);
  auto manifests = discover("{digest: false}", "origin");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(woodpecker): bump \"golang\" tag");
  EXPECT_EQ(m["sources"].size(), 1u);
  EXPECT_EQ(m["targets"]["build"]["sourceid"], "build");
  EXPECT_EQ(m["targets"]["build"]["scmid"], "origin");
}

TEST_F(WoodpeckerCrawler, ImagesWithoutVersionShape) {
  write(".woodpecker.yml", "steps:\n  - name: lint\n    image: alpine\n  - name: pinned\n    image: alpine@sha256:" +
                               std::string(64, 'a') + "\n  - name: go\n    image: golang:1.22\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 2u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(woodpecker): bump image \"alpine\" digest");
  EXPECT_EQ(m["sources"], Value::parse(R"({"lint-digest": {"name": "get latest image \"alpine\" digest",
      "kind": "dockerdigest", "spec": {"image": "alpine", "tag": "latest"}}})"));
  EXPECT_EQ(m["targets"]["lint"]["name"], "deps: bump Woodpecker image \"alpine:latest\" digest");
  EXPECT_EQ(m["targets"]["lint"]["sourceid"], "lint-digest");
  EXPECT_TRUE(contains(take(), "docker digest without specified tag is not supported at the moment for \"alpine@sha256:"));

  auto tagsOnly = discover("{digest: false}");
  ASSERT_EQ(tagsOnly.size(), 1u);
  EXPECT_TRUE(decode(tagsOnly[0])["sources"].contains("go"));
  EXPECT_TRUE(contains(take(), "No source spec detected"));
}

TEST_F(WoodpeckerCrawler, NamesAndKeysOfStepsPipelineAndServices) {
  write(".woodpecker.yaml",
        "steps:\n  - name: a\n    image: golang:1.22\n  - image: node:20.1\n  - name: empty\n"
        "pipeline:\n  test:\n    image: node:18.0\n  build:\n    image: golang:1.21\n  \"x.y [z]\":\n    image: golang:1.20\n"
        "services:\n  - image: postgres:16.1\n  - name: cache\n    image: redis:7.2\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 7u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& text : manifests) {
    Value m = decode(text);
    auto t = m["targets"].begin();
    got.emplace_back(t.key(), (*t)["spec"]["key"].get<std::string>());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a", "$.steps[0].image"},
                     {"step-1", "$.steps[1].image"},
                     {"build", "$.pipeline.build.image"},
                     {"test", "$.pipeline.test.image"},
                     {"x.y [z]", "$.pipeline.'x.y [z]'.image"},
                     {"service-service-0", "$.services[0].image"},
                     {"service-cache", "$.services[1].image"},
                 }));
}

TEST_F(WoodpeckerCrawler, MirrorLooksUpstreamAndIsChecked) {
  write(".woodpecker/build.yml", "steps:\n  - name: web\n    image: mirror.local/cache/library/nginx:1.25\n");
  auto manifests = discover(
      "{registrymappings: {mirror.local/cache: docker.io}, auths: {mirror.local: {username: m, password: mirror-secret-pw}}}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["sources"]["web"]["spec"]["image"], "docker.io/library/nginx");
  EXPECT_EQ(m["sources"]["web-digest"]["spec"]["image"], "docker.io/library/nginx");
  const Value& c = m["conditions"]["web-mirror"];
  EXPECT_EQ(c["name"], "check image \"mirror.local/cache/library/nginx:{{ source \"web-digest\" }}\" is available on the mirror");
  EXPECT_EQ(c["sourceid"], "web-digest");
  EXPECT_EQ(c["spec"], Value::parse(R"({"image":"mirror.local/cache/library/nginx","username":"m","password":"mirror-secret-pw"})"));
  EXPECT_EQ(m["targets"]["web"]["transformers"][0]["addprefix"], "mirror.local/cache/library/nginx:");
  EXPECT_FALSE(contains(take(), "mirror-secret-pw")) << "credentials are never logged";
}

TEST_F(WoodpeckerCrawler, IgnoreByRegistryPrefixNamesTheFile) {
  write(".woodpecker/build.yaml", "steps:\n  - image: reg.test:5000/app:1.0.0\n  - image: golang:1.22\n");
  auto manifests = discover("{ignore: [{images: ['reg.test:5000/']}]}");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_TRUE(contains(take(), "Ignoring Woodpecker workflow file \"build.yaml\" from \".woodpecker\", as matching "
                               "ignore rule(s)\n"));
  EXPECT_EQ(discover("{only: [{path: '.woodpecker/*.yaml', images: [golang]}]}").size(), 1u);
  EXPECT_TRUE(contains(take(), "as not matching only rule(s)"));
  EXPECT_EQ(refusal("{only: [{images: []}]}"),
            "invalid only spec: rule 1 has no valid fields (path or images must be specified)");
}

TEST_F(WoodpeckerCrawler, FilePatterns) {
  for (const char* f : {".woodpecker/ci/deploy/release.yml", ".woodpecker.yml", "sub/.woodpecker.yaml", "ci.yml",
                        "sub/.woodpecker/x.yml", ".woodpecker/notes.txt"})
    write(f, kBuild);
  auto manifests = discover();
  std::vector<std::string> files;
  for (const auto& m : manifests) files.push_back(decode(m)["targets"]["build"]["spec"]["file"]);
  EXPECT_EQ(files, (std::vector<std::string>{".woodpecker/ci/deploy/release.yml", ".woodpecker.yml",
                                             "sub/.woodpecker.yaml"}));
  manifests = discover("{filematch: ['ci.yml']}");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(decode(manifests[0])["targets"]["build"]["spec"]["file"], "ci.yml");
}

TEST_F(WoodpeckerCrawler, PatternRules) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {".woodpecker/*.yml", ".woodpecker/a.yml", true},
      {".woodpecker/*.yml", ".woodpecker/b/a.yml", false},
      {".woodpecker/**/*.yml", ".woodpecker/b/c/a.yml", true},
      {".woodpecker/**/*.yml", ".woodpecker/a.yml", true},
      {".woodpecker/**/*.yml", "x/.woodpecker/a.yml", false},
      {".woodpecker/**/*.yml", ".woodpecker/a.yaml", false},
      {".woodpecker.yml", "deep/er/.woodpecker.yml", true},
      {"a/**/b/**/*.yml", "a/x/b/y.yml", false},
      {"ci/**", "ci/any/thing", true},
  };
  for (const auto& c : cases) {
    auto m = matchWorkflowPattern(c.pattern, c.path);
    ASSERT_TRUE(m) << c.pattern;
    EXPECT_EQ(*m, c.match) << c.pattern << " " << c.path;
  }
  EXPECT_FALSE(matchWorkflowPattern("[", "a"));
}

TEST_F(WoodpeckerCrawler, SearchListsWhatThePatternsMatch) {
  // Whole paths, base names (shared by several files) and "**", beside a
  // malformed pattern that matches nothing.
  const std::vector<std::string> patterns{"[", ".woodpecker/**/*.yml", "ci/*.yaml", "*.woodpecker.yml", "x?/a.yml"};
  const std::vector<std::string> files{".woodpecker/a.yml", ".woodpecker/d/e/a.yml", "ci/a.yaml", "ci/d/a.yaml",
                                       "a/b.woodpecker.yml", "b.woodpecker.yml", "xy/a.yml", "x/a.yml", "a.yml"};
  for (const auto& f : files) write(f, "");
  auto found = searchWorkflowFiles(dir.path(), patterns);
  ASSERT_TRUE(found);
  std::vector<std::string> want;
  for (const auto& f : {".woodpecker/a.yml", ".woodpecker/d/e/a.yml", "a/b.woodpecker.yml", "b.woodpecker.yml",
                        "ci/a.yaml", "xy/a.yml"})
    want.push_back(dir / f);
  EXPECT_EQ(*found, want);
}

TEST_F(WoodpeckerCrawler, UnreadableWorkflowsArePassed) {
  write(".woodpecker/a.yml", "steps:\n  build:\n    image: golang:1.22\n");
  write(".woodpecker/b.yml", "steps: [unclosed\n");
  write(".woodpecker/c.yml", kBuild);
  auto manifests = discover();
  EXPECT_EQ(manifests.size(), 1u);
  std::string log = take();
  EXPECT_TRUE(contains(log, "loading Woodpecker workflow from \"" + dir.path() + "/.woodpecker/a.yml\": ")) << log;
  EXPECT_TRUE(contains(log, "'steps': source data must be an array or slice, got map")) << log;
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::woodpecker

namespace korvatine::plugins::autodiscovery::woodpecker {
namespace {

TEST_F(WoodpeckerCrawler, WithoutWorkingDirectoryTheWalkFails) {
  auto c = Woodpecker::New(Value::object(), "", "", "");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(contains(take(), "no working directory defined"));
  EXPECT_FALSE((*c)->DiscoverManifests());
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::woodpecker
