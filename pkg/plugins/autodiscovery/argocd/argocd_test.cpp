/*
 * Runs the crawler over small YAML files and checks the decoded manifests. The fixture supplies
 * the helpers that write files, run a discovery and take the log. The cases cover key paths and
 * document indexes, repositories without a scheme, ignore and only rules, and the shortcut that
 * leaves files unparsed below debug level.
 */
#include "pkg/plugins/autodiscovery/argocd/argocd.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::argocd {
namespace {

class ArgoCDCrawler : public common::testing::CrawlerOf<ArgoCD> {};

// The ConfigMap and the Git entry exist to shift the positions: neither gives a manifest, yet the
// chart must still be found in document 1 at `sources[1]`.
TEST_F(ArgoCDCrawler, MultiSourceApplicationTargetsTheChartEntry) {
  write("apps/app.yaml",
        "kind: ConfigMap\ndata: {}\n---\n"
        "apiVersion: argoproj.io/v1alpha1\nkind: Application\nspec:\n  sources:\n"
        "    - {repoURL: 'https://git.example.com/values.git', targetRevision: main, ref: values}\n"
        "    - {repoURL: 'https://charts.example.com:8443', targetRevision: 1.2.3, chart: app}\n");
  // The two credentials differ only by port, so the token shows which key was looked up.
  auto manifests =
      discover("{auths: {'charts.example.com': {token: bare}, 'charts.example.com:8443': {token: ported}}}", "repo", "pr");
  ASSERT_EQ(manifests.size(), 1u) << take();
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(helm): bump Helm chart \"app\" in ArgoCD manifest \"apps/app.yaml\"");
  EXPECT_EQ(m["sources"]["app"]["spec"]["url"], "https://charts.example.com:8443");
  EXPECT_EQ(m["sources"]["app"]["spec"]["token"], "ported");
  EXPECT_EQ(m["sources"]["app"]["spec"]["versionfilter"]["pattern"], "*");
  EXPECT_EQ(m["targets"]["app"]["spec"]["key"], "$.spec.sources[1].targetRevision");
  EXPECT_EQ(m["targets"]["app"]["spec"]["documentindex"], 1);
  // The source expression must come through the render unresolved.
  EXPECT_EQ(m["targets"]["app"]["name"], "deps(helm): update Helm chart \"app\" to {{ source \"app\" }}");
  EXPECT_EQ(m["conditions"]["app-name"]["spec"]["key"], "$.spec.sources[1].chart");
  EXPECT_EQ(m["conditions"]["app-repository"]["spec"]["key"], "$.spec.sources[1].repoURL");
  EXPECT_EQ(m["conditions"]["app-repository"]["scmid"], "repo");
  EXPECT_EQ(m["actions"]["pr"]["title"], "deps(argocd): update Helm chart app to {{ source \"app\" }}");
}

// Covers the ApplicationSet path as well: the source sits inside the template.
TEST_F(ArgoCDCrawler, SchemelessRepositoryIsAnOCIRegistry) {
  write("set.yml",
        "kind: ApplicationSet\nspec:\n  template:\n    spec:\n      source:\n"
        "        {repoURL: ghcr.io/org/charts, targetRevision: 2.0.0, chart: svc}\n");
  auto manifests = discover("{auths: {ghcr.io: {token: t}}, versionfilter: {kind: semver, pattern: '*'}}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["sources"]["svc"]["spec"]["url"], "oci://ghcr.io/org/charts");
  EXPECT_FALSE(m["sources"]["svc"]["spec"].contains("token")) << "no host part, no credentials";
  // The configured '*' must have been replaced by a pattern derived from 2.0.0.
  EXPECT_NE(m["sources"]["svc"]["spec"]["versionfilter"]["pattern"], "*");
  EXPECT_EQ(m["conditions"]["svc-repository"]["spec"]["value"], "ghcr.io/org/charts");
  EXPECT_EQ(m["targets"]["svc"]["spec"]["key"], "$.spec.template.spec.source.targetRevision");
}

// Only deploy.yaml gives manifests: git.yaml names no chart and broken.yaml does not parse. Its
// kind, Deployment, is no obstacle, and its single source "a" and list entry "b" make the base
// count of 2.
TEST_F(ArgoCDCrawler, GitSourcesBrokenFilesAndRules) {
  write("git.yaml", "kind: Application\nspec:\n  source: {repoURL: 'https://g.example.com/r.git', targetRevision: main}\n");
  write("broken.yaml", "spec: [\n");
  write("deploy.yaml",
        "kind: Deployment\nspec:\n  source: {repoURL: 'https://c.example.com', targetRevision: main, chart: a}\n"
        "  sources:\n    - {repoURL: 'https://c.example.com', targetRevision: 1.0.0, chart: b}\n");
  // The first ignore rule drops "a" by its literal revision "main", the second drops "b" with an
  // empty constraint that accepts any version. The only rule keeps just "b", as 1.0.0 satisfies
  // '>=1'. The path rule drops both.
  struct Case {
    const char* opts;
    size_t count;
  } cases[] = {
      {"{}", 2},
      {"{ignore: [{charts: {a: main}}]}", 1},
      {"{ignore: [{charts: {b: ''}}]}", 1},
      {"{only: [{repositories: ['https://c.example.com'], charts: {b: '>=1'}}]}", 1},
      {"{ignore: [{path: 'deploy.*'}]}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(discover(c.opts).size(), c.count) << c.opts;
  // A rule without fields is refused, and the message counts rules from 1.
  EXPECT_EQ(refusal("{only: [{}]}"),
            "invalid only spec: rule 1 has no valid fields (path, repositories, or charts must be specified)");
}

// Below debug level a file that cannot hold "source" is not parsed: the
// same manifests come out (an escaped key still counts), only the parse's
// debug message is gone.
TEST_F(ArgoCDCrawler, FilesWithoutSourcesGiveNothingAtEveryLevel) {
  // `\x63` is a YAML escape for "c", so the key reads "source" only once it is decoded.
  write("apps/app.yaml",
        "apiVersion: argoproj.io/v1alpha1\nkind: Application\nspec:\n"
        "  \"sour\\x63e\": {repoURL: 'https://charts.example.com', targetRevision: 1.2.3, chart: app}\n");
  write("broken.yaml", "a: [\n");
  auto atDebug = discover();
  // The log has to be taken before the second run, or the message from the debug run would still
  // be found by the last check.
  EXPECT_NE(take().find("broken.yaml"), std::string::npos);
  core::log::SetLevel(core::log::LevelInfo);
  // Comparing whole results shows that the shortcut changes no manifest.
  EXPECT_EQ(discover(), atDebug);
  EXPECT_EQ(atDebug.size(), 1u);
  EXPECT_EQ(take().find("broken.yaml"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::argocd
