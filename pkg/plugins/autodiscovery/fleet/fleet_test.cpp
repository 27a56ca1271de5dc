/*
 * Runs the crawler over bundle files in a temporary directory and checks the decoded manifests.
 * The files are written first; discover then builds a new crawler on each call, so one set of
 * files can be tried under several options. decode passes a manifest through the pipeline's own
 * configuration reader as well, so text that is merely valid YAML is not enough.
 */
#include "pkg/plugins/autodiscovery/fleet/fleet.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::autodiscovery::fleet {
namespace {

class FleetCrawler : public core::log::CapturedLogTest {
 protected:
  void write(const std::string& rel, const std::string& content) {
    auto p = std::filesystem::path(dir.path()) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  Value options(const std::string& yamlText) {
    auto v = yaml::Decode(yamlText);
    EXPECT_TRUE(v) << yamlText;
    return *v;
  }
  std::vector<std::string> discover(const std::string& opts = "{}", const std::string& scm = "",
                                    const std::string& action = "") {
    auto c = Fleet::New(options(opts), dir.path(), scm, action);
    // The message is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return {};
    auto m = (*c)->DiscoverManifests();
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : std::vector<std::string>{};
  }
  Value decode(const std::string& text) {
    std::vector<core::pipeline::config::Spec> specs;
    auto st = core::pipeline::config::unmarshalConfigSpec(text, specs);
    EXPECT_TRUE(st) << st.error().message() << "\n" << text;
    auto v = yaml::Decode(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
  }
  fs::testing::TempDir dir;
};

TEST_F(FleetCrawler, BundleWithARepository) {
  write("apps/web/fleet.yaml", "helm:\n  chart: app\n  repo: https://charts.example.com:8443\n  version: 1.2.3\n");
  write("apps/local/fleet.yml", "helm:\n  chart: ./chart\n");
  write("apps/oci/fleet.yaml", "helm:\n  chart: oci://ghcr.io/org/app\n  version: 1.0.0\n");
  // Both spellings of the host have a token, so the token in the manifest shows which key was
  // looked up.
  auto manifests =
      discover("{auths: {'charts.example.com': {token: bare}, 'charts.example.com:8443': {token: ported}}}", "repo", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(rancher/fleet): bump \"web\" Fleet bundle for \"app\" Helm chart");
  EXPECT_EQ(m["sources"]["app"]["spec"]["url"], "https://charts.example.com:8443");
  // The value bare here would mean that the port had been cut off before the lookup.
  EXPECT_EQ(m["sources"]["app"]["spec"]["token"], "ported");
  EXPECT_EQ(m["conditions"]["app-name"]["spec"]["key"], "$.helm.chart");
  EXPECT_EQ(m["conditions"]["app-repository"]["spec"]["key"], "$.helm.repo");
  EXPECT_EQ(m["conditions"]["app-repository"]["scmid"], "repo");
  EXPECT_EQ(m["targets"]["app"]["spec"]["key"], "$.helm.version");
  EXPECT_EQ(m["targets"]["app"]["spec"]["file"], "apps/web/fleet.yaml");
  EXPECT_EQ(m["targets"]["app"]["name"], "deps(helm): bump chart \"app\" in Fleet bundle \"web\"");
  EXPECT_EQ(m["actions"]["pr"]["title"], "deps: update Helm chart \"app\" to {{ source \"app\" }}");
}

TEST_F(FleetCrawler, RootBundleFirstDocumentAndRules) {
  // The second document is complete too, yet it must give no manifest. The first has no version,
  // which does not keep it from being used.
  write("fleet.yaml", "helm: {chart: app, repo: 'https://c.test/'}\n---\nhelm: {chart: other, repo: 'https://o.test'}\n");
  auto manifests = discover("{versionfilter: {kind: semver, pattern: '*'}}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  // The bundle lies in the root itself, so its directory name is a dot.
  EXPECT_EQ(m["name"], "deps(rancher/fleet): bump \".\" Fleet bundle for \"app\" Helm chart");
  // The first two cases differ by a trailing slash alone and show that URLs are compared exactly.
  // The third has an empty version constraint, which matches even without a version. In the last,
  // fleet.yaml lies outside sub, so the only rule drops it.
  struct Case {
    const char* opts;
    size_t count;
  } cases[] = {
      {"{ignore: [{repositories: ['https://c.test']}]}", 1},
      {"{ignore: [{repositories: ['https://c.test/']}]}", 0},
      {"{ignore: [{charts: {app: ''}}]}", 0},
      {"{only: [{path: 'sub/*'}]}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(discover(c.opts).size(), c.count) << c.opts;
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::fleet
