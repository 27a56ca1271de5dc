// The Helm crawler through the built program: a chart repository served
// over HTTP gives a chart dependency its newest version (and the chart a new
// version of its own), a real registry gives a values file its newest tag.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

class HelmCrawlers : public PipelineFixture {
 protected:
  void SetUp() override {
    s.write("repos/dep/index.yaml",
            "apiVersion: v1\nentries:\n  dep:\n    - {name: dep, version: 1.0.1}\n    - {name: dep, version: 1.0.0}\n");
    oldest = testservers::PushIndex(registry.host(), "app", "1.9.0").index;
    newest = testservers::PushIndex(registry.host(), "app", "1.10.0").index;
  }
  RunResult runImages(const std::string& command) {
    return run(command, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  testservers::RegistryServer registry;
  /// The index digests of app:1.9.0 and app:1.10.0.
  std::string oldest, newest;
};

TEST_F(HelmCrawlers, DependencyAndValuesImageFollowTheirRepositories) {
  testservers::StaticServer charts(s.dir() + "/repos");
  s.write("work/charts/web/Chart.yaml",
          "apiVersion: v2\nname: web\nversion: 0.1.0\ndependencies:\n"
          "  - name: dep\n    version: 1.0.0\n    repository: " + charts.URL() + "/dep\n"
          "  - name: sub\n    version: 1.0.0\n    repository: file://../sub\n"
          "  - name: near\n    version: 1.0.0\n");
  s.write("work/charts/api/Chart.yaml", "apiVersion: v2\nname: api\nversion: 1.0.0\n");
  const std::string values = "image:\n  registry: " + registry.host() +
                             "\n  repository: app\n  tag: 1.9.0\nimages:\n  sidecar:\n    repository: app\n";
  s.write("work/charts/api/values.yaml", values);
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    helm:\n      digest: false\n"
                           "      skippackaging: true\n      rootdir: work\n");
  RunResult show = CommandFixture::run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << show.out << show.err;
  EXPECT_FALSE(contains(show.out, "\"sub\"") || contains(show.out, "\"near\"")) << show.out;
  EXPECT_FALSE(contains(show.out, "sidecar")) << "an images entry without tag\n" << show.out;

  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "Ensure Helm chart dependency \"dep\" is specified")) << output;
  EXPECT_TRUE(contains(output, registry.host() + "_app-registry")) << output;
  EXPECT_TRUE(contains(output, registry.host() + "_app-repository")) << output;
  const std::string chart = s.read("work/charts/web/Chart.yaml");
  EXPECT_TRUE(contains(chart, "version: 0.2.0\n")) << chart;
  EXPECT_TRUE(contains(chart, "  - name: dep\n    version: 1.0.1\n")) << chart;
  EXPECT_TRUE(contains(chart, "  - name: sub\n    version: 1.0.0\n")) << chart;
  const std::string after = s.read("work/charts/api/values.yaml");
  EXPECT_TRUE(contains(after, "  tag: 1.10.0\n")) << after;
  EXPECT_TRUE(contains(s.read("work/charts/api/Chart.yaml"), "version: 1.1.0\n"));
}

TEST_F(HelmCrawlers, HelmfileReleaseVersionFollowsItsRepository) {
  testservers::StaticServer charts(s.dir() + "/repos");
  const std::string helmfile = "repositories:\n  - name: repo\n    url: " + charts.URL() +
                               "/dep\nreleases:\n  - name: svc\n    chart: repo/dep\n    version: 1.0.0 # pinned\n"
                               "  - name: loose\n    chart: repo/dep\n";
  s.write("helmfile.yaml", helmfile);
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    helmfile: {}\n");
  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "Ensure release \"svc\" is specified for Helmfile \"helmfile.yaml\"")) << output;
  EXPECT_FALSE(contains(output, "\"loose\"")) << output;
  EXPECT_EQ(s.read("helmfile.yaml"), "repositories:\n  - name: repo\n    url: " + charts.URL() +
                                         "/dep\nreleases:\n  - name: svc\n    chart: repo/dep\n    version: 1.0.1 "
                                         "# pinned\n  - name: loose\n    chart: repo/dep\n");
}

TEST_F(HelmCrawlers, ArgoCDChartSourceRevisionFollowsItsRepository) {
  testservers::StaticServer charts(s.dir() + "/repos");
  const std::string values = "    - repoURL: https://git.example.com/values.git\n      targetRevision: 1.0.0\n"
                             "      ref: values\n";
  auto app = [&](const std::string& revision) {
    return "apiVersion: argoproj.io/v1alpha1\nkind: Application\nspec:\n  sources:\n" + values +
           "    - repoURL: " + charts.URL() + "/dep\n      chart: dep\n      targetRevision: " + revision + "\n";
  };
  s.write("apps/app.yaml", app("1.0.0"));
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    argocd: {}\n");
  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(helm): bump Helm chart \"dep\" in ArgoCD manifest \"apps/app.yaml\"")) << output;
  EXPECT_EQ(s.read("apps/app.yaml"), app("1.0.1"));
}

TEST_F(HelmCrawlers, FluxReleaseAndOCIRepository) {
  testservers::StaticServer charts(s.dir() + "/repos");
  auto release = [](const std::string& version) {
    return "apiVersion: helm.toolkit.fluxcd.io/v2\nkind: HelmRelease\nmetadata:\n  name: web\n  namespace: apps\n"
           "spec:\n  chart:\n    spec:\n      chart: dep\n      version: " + version +
           "\n      sourceRef:\n        kind: HelmRepository\n        name: charts\n";
  };
  s.write("apps/release.yaml", release("1.0.0"));
  s.write("infra/repo.yaml", "apiVersion: source.toolkit.fluxcd.io/v1\nkind: HelmRepository\nmetadata:\n"
                             "  name: charts\n  namespace: apps\nspec:\n  url: " + charts.URL() + "/dep\n");
  auto oci = [&](const std::string& tag, const std::string& digest) {
    return "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nmetadata:\n  name: app\nspec:\n"
           "  url: oci://" + registry.host() + "/app\n  ref:\n    tag: " + tag + "\n    digest: " + digest + "\n";
  };
  s.write("infra/oci.yaml", oci("1.9.0", oldest));
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    flux: {}\n");
  RunResult apply = runImages("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("apps/release.yaml"), release("1.0.1"));
  EXPECT_EQ(s.read("infra/oci.yaml"), oci("1.10.0", newest));
  EXPECT_FALSE(contains(output, "oci-mirror")) << output;

  testservers::RegistryServer mirror;
  testservers::PushIndex(mirror.host(), "cache/app", "1.9.0");
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    flux:\n      registrymappings:\n        " +
                               mirror.host() + "/cache: " + registry.host() + "\n");
  s.write("infra/oci.yaml", "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nmetadata:\n"
                            "  name: app\nspec:\n  url: oci://" + mirror.host() + "/cache/app\n  ref:\n    tag: 1.9.0\n");
  RunResult show = CommandFixture::run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_TRUE(contains(show.out, "oci-mirror")) << show.out << show.err;
}

TEST_F(HelmCrawlers, TemplatesOfAChartAndOfAGeneratorAreLeftOutByTheDefaultCrawlers) {
  s.write("chart/Chart.yaml", "apiVersion: v2\nname: web\nversion: 0.1.0\nappVersion: \"1.25.0\"\n");
  s.write("chart/values.yaml", "replicas: 1\n");
  s.write("chart/templates/deployment.yaml",
          "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name }}\nspec:\n  template:\n"
          "    spec:\n      containers:\n        - name: web\n          image: \"{{ .Values.image.repository }}:"
          "{{ .Values.image.tag | default .Chart.AppVersion }}\"\n");
  s.write("deploy/set.yaml",
          "apiVersion: argoproj.io/v1alpha1\nkind: ApplicationSet\nspec:\n  generators:\n    - list:\n"
          "        elements:\n          - {chart: web, version: 1.0.0}\n  template:\n    spec:\n      source:\n"
          "        repoURL: https://charts.test\n        chart: '{{.chart}}'\n        targetRevision: '{{.version}}'\n");
  for (const char* command : {"show", "diff"}) {
    std::vector<std::string> args{"manifest", "show", "--debug"};
    if (command == std::string("diff")) args = {"pipeline", "diff", "--debug"};
    RunResult r = CommandFixture::run(args);
    EXPECT_EQ(r.status, 0) << command << "\n" << output;
    EXPECT_TRUE(contains(output, "from \"chart/templates/deployment.yaml\", as a template fills it in")) << output;
    EXPECT_TRUE(contains(output, "Ignoring Helm chart \"{{.chart}}\" from \"deploy/set.yaml\"")) << output;
    EXPECT_FALSE(contains(output, "not defined")) << output;
  }
  // A hand-written literal "{{" survives loading.
  s.write("manifest.yaml", "name: 'Crawl x{{ \"{{\" }} z {{ \"}}\" }}y'\nsources:\n  a:\n    name: 'x{{ \"{{\" }} z {{ \"}}\" }}y'\n"
                           "    kind: shell\n    spec:\n      command: echo 1\n");
  RunResult hand = CommandFixture::run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(hand.status, 0) << output;
  EXPECT_TRUE(contains(output, "name: x{{ z }}y")) << output;
}

TEST_F(HelmCrawlers, FleetBundleVersionFollowsItsRepository) {
  testservers::StaticServer charts(s.dir() + "/repos");
  auto bundle = [&](const std::string& version) {
    return "defaultNamespace: web\nhelm:\n  chart: dep\n  repo: " + charts.URL() + "/dep\n  version: " + version +
           "\n";
  };
  s.write("apps/web/fleet.yaml", bundle("1.0.0"));
  s.write("apps/local/fleet.yaml", "helm:\n  chart: ./chart\n");
  s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n    rancher/fleet: {}\n");
  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps(rancher/fleet): bump \"web\" Fleet bundle for \"dep\" Helm chart")) << output;
  EXPECT_FALSE(contains(output, "\"local\"")) << output;
  EXPECT_EQ(s.read("apps/web/fleet.yaml"), bundle("1.0.1"));
}

}  // namespace
}  // namespace korvatine::e2e
