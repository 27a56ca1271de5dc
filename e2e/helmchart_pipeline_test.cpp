// Pipelines with helmchart sources, conditions and targets run by the built
// binary: chart repositories served over HTTP and kept on disk, charts in a
// real OCI registry, and charts edited in a plain directory and in a git
// repository.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/fakes/pyserver.hpp"
#include "e2e/harness.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "lib/testservers/gitservers.hpp"
#include "lib/testservers/registryserver.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// Three versions, not in version order.
constexpr const char* kIndex =
    "apiVersion: v1\n"
    "entries:\n"
    "  mychart:\n"
    "    - {name: mychart, version: 0.1.0}\n"
    "    - {name: mychart, version: 0.3.0}\n"
    "    - {name: mychart, version: 0.2.0}\n";

std::string sourceAndCondition(const std::string& url, const std::string& name, const std::string& conditionSpec) {
  std::string m = "name: charts\n"
                  "sources:\n"
                  "  chart:\n"
                  "    kind: helmchart\n"
                  "    spec:\n"
                  "      url: \"" + url + "\"\n"
                  "      name: " + name + "\n";
  if (!conditionSpec.empty())
    m += "conditions:\n"
         "  available:\n"
         "    kind: helmchart\n"
         "    sourceid: chart\n"
         "    spec:\n"
         "      url: \"" + url + "\"\n"
         "      name: " + name + "\n" + conditionSpec;
  return m;
}

class HelmChartRepositories : public PipelineFixture {
 protected:
  void SetUp() override { s.write("repo/index.yaml", kIndex); }
};

TEST_F(HelmChartRepositories, SourceOverHTTPAndFromDisk) {
  testservers::StaticServer server(s.dir() + "/repo");
  s.write("manifest.yaml", sourceAndCondition(server.URL(), "mychart", ""));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Helm Chart \"mychart\" version \"0.3.0\" is found from repository \"" +
                                   server.URL() + "\""))
      << output;
  EXPECT_TRUE(contains(server.log(), "GET /index.yaml")) << server.log();

  const std::string local = "file://" + s.dir() + "/repo";
  s.write("manifest.yaml", sourceAndCondition(local, "mychart", ""));
  r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Helm Chart \"mychart\" version \"0.3.0\" is found from repository \"" + local + "\""))
      << output;
}

TEST_F(HelmChartRepositories, ConditionsAndMissingCharts) {
  testservers::StaticServer server(s.dir() + "/repo");
  s.write("manifest.yaml", sourceAndCondition(server.URL(), "mychart", "      version: '~0.2'\n"));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Helm Chart \"mychart\" is available on " + server.URL() + " for version '~0.2'"))
      << output;

  s.write("manifest.yaml", sourceAndCondition(server.URL(), "mychart", "      version: latest\n"));
  run("diff");
  EXPECT_TRUE(contains(output, "the Helm chart \"mychart\" isn't available on " + server.URL() +
                                   " for version 'latest'"))
      << output;

  s.write("manifest.yaml", sourceAndCondition(server.URL(), "nochart", ""));
  r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "helm chart \"nochart\" not found from Helm Chart repository \"" + server.URL() + "\""))
      << output;
}

TEST_F(HelmChartRepositories, BasicAuthenticationAndErrorAnswers) {
  s.write("repo/private/index.yaml", kIndex);
  fakes::PythonServer repo{"e2e/fakes/helmrepo/helmrepo.py", s.dir() + "/helmrepo.log",
                           {s.dir() + "/repo", s.dir() + "/requests.log", "alice", "pa55word"}};
  auto manifest = [&](const std::string& path, const std::string& extra) {
    return "name: charts\n"
           "sources:\n"
           "  chart:\n"
           "    kind: helmchart\n"
           "    spec:\n"
           "      url: " + repo.URL(path) + "\n"
           "      name: mychart\n" + extra;
  };
  s.write("manifest.yaml", manifest("/private", "      username: alice\n      password: pa55word\n"));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "version \"0.3.0\" is found")) << output;
  EXPECT_FALSE(contains(output, "pa55word")) << output;
  EXPECT_TRUE(contains(s.read("requests.log"), "\"Authorization\": \"Basic YWxpY2U6cGE1NXdvcmQ=\""))
      << s.read("requests.log");

  for (const std::string& path : {"/missing", "/broken", "/private"}) {
    s.write("manifest.yaml", manifest(path, ""));
    r = run("diff");
    EXPECT_NE(r.status, 0) << output;
    EXPECT_TRUE(contains(output, "getting repo index from url: something went wrong while contacting \"" +
                                     repo.URL(path + "/index.yaml") + "\""))
        << output;
    EXPECT_TRUE(contains(output, "✗")) << output;
  }
}

// Pushes a chart version as an OCI artifact with the chart config media type.
void pushChart(const std::string& host, const std::string& version) {
  oci::Repository repo(*oci::ParseReference(host + "/charts/mychart"), {.PlainHTTP = true});
  const std::string config = "{\"name\":\"mychart\",\"version\":\"" + version + "\",\"apiVersion\":\"v2\"}";
  oci::Descriptor c = oci::DescriptorFor("application/vnd.cncf.helm.config.v1+json", config);
  ASSERT_TRUE(repo.Push(c, config));
  const std::string layer = "chart archive " + version;
  oci::Descriptor l = oci::DescriptorFor("application/vnd.cncf.helm.chart.content.v1.tar+gzip", layer);
  ASSERT_TRUE(repo.Push(l, layer));
  oci::Manifest m;
  m.MediaType = oci::MediaTypeImageManifest;
  m.Config = c;
  m.Layers = {l};
  std::string content = oci::Marshal(m);
  auto st = repo.PushReference(oci::DescriptorFor(oci::MediaTypeImageManifest, content), content, version);
  ASSERT_TRUE(st) << st.error().message();
}

TEST_F(HelmChartRepositories, ChartsInAnOCIRegistry) {
  testservers::RegistryServer registry;
  pushChart(registry.host(), "0.1.0");
  pushChart(registry.host(), "0.2.0");
  const std::string url = "oci://" + registry.host() + "/charts";
  s.write("manifest.yaml", sourceAndCondition(url, "mychart", ""));
  std::map<std::string, std::string> env{{"DOCKER_CONFIG", s.dir() + "/docker"}};
  RunResult r = run("diff", env);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "OCI version \"0.2.0\" found matching pattern \"*\"")) << output;

  s.write("manifest.yaml", sourceAndCondition(url, "mychart", "      version: 9.9.9\n"));
  run("diff", env);
  EXPECT_TRUE(contains(output, "the OCI Helm chart " + registry.host() + "/charts/mychart:9.9.9 doesn't exist"))
      << output;
  s.write("manifest.yaml", sourceAndCondition(url, "mychart", "      version: 0.1.0\n"));
  r = run("diff", env);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "The OCI Helm chart " + registry.host() + "/charts/mychart:0.1.0 exists and is available"))
      << output;
}

// ------------------------------------------------------------------ targets

constexpr const char* kChartYaml = "apiVersion: v2\nname: chart # the chart\nversion: 1.2.3\nappVersion: 1.0.0\n";
constexpr const char* kValuesYaml = "image:\n  repository: app  # kept as it is\n  tag: 1.0.0\n";

std::string targetManifest(const std::string& spec) {
  return std::string(kDemoPipeline) +
         "targets:\n"
         "  chart:\n"
         "    name: bump chart\n"
         "    kind: helmchart\n"
         "    sourceid: version\n"
         "    spec:\n" + spec;
}

class HelmChartTargets : public PipelineFixture {
 protected:
  void SetUp() override {
    s.write("chart/Chart.yaml", kChartYaml);
    s.write("chart/values.yaml", kValuesYaml);
  }
};

TEST_F(HelmChartTargets, ApplyWritesTheValueAndBumpsTheVersion) {
  s.write("manifest.yaml", targetManifest("      name: chart\n      key: $.image.tag\n      skippackaging: true\n"));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("chart/values.yaml"), kValuesYaml);
  EXPECT_EQ(s.read("chart/Chart.yaml"), kChartYaml);
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("chart/values.yaml"), "image:\n  repository: app  # kept as it is\n  tag: 1.2.3\n");
  EXPECT_EQ(s.read("chart/Chart.yaml"), "apiVersion: v2\nname: chart # the chart\nversion: 1.3.0\nappVersion: 1.0.0\n");
}

TEST_F(HelmChartTargets, RulesAndAppVersion) {
  s.write("manifest.yaml", targetManifest("      name: chart\n      key: $.image.tag\n      skippackaging: true\n"
                                          "      versionincrement: major,minor\n      appversion: true\n"));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("chart/Chart.yaml"), "apiVersion: v2\nname: chart # the chart\nversion: 2.1.0\nappVersion: 1.2.3\n");
}

TEST_F(HelmChartTargets, RefusedSettings) {
  s.write("manifest.yaml", targetManifest("      name: chart\n      key: $.image.tag\n      versionincrement: auto,patch\n"));
  RunResult r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "rule \"auto\" is not compatible with others from \"auto,patch\"")) << output;
  EXPECT_TRUE(contains(output, "wrong helm configuration")) << output;

  s.write("manifest.yaml", targetManifest("      name: chart\n"));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "parameter key required")) << output;

  s.write("manifest.yaml", targetManifest("      name: manifest://x\n      key: $.image.tag\n"));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "chart \"manifest://x\" is not allowed: a target cannot write to a \"manifest://\" path"))
      << output;
  EXPECT_EQ(s.read("chart/values.yaml"), kValuesYaml);
  EXPECT_EQ(s.read("chart/Chart.yaml"), kChartYaml);
}

// A chart with dependencies; the repository's archives are made by tar.
class HelmChartDependencies : public HelmChartTargets {
 protected:
  void SetUp() override {
    HelmChartTargets::SetUp();
    std::filesystem::create_directories(s.dir() + "/repo");
    for (const char* v : {"1.0.0", "1.0.1"}) {
      s.write(std::string("src/dep/Chart.yaml"), std::string("apiVersion: v2\nname: dep\nversion: ") + v + "\n");
      RunResult t = RunProgram({"/bin/tar", "czf", s.dir() + "/repo/dep-" + v + ".tgz", "-C", s.dir() + "/src", "dep"},
                               {{"PATH", "/usr/bin:/bin"}}, s.dir());
      ASSERT_EQ(t.status, 0) << t.err;
    }
    s.write("repo/index.yaml",
            "apiVersion: v1\nentries:\n  dep:\n"
            "    - {name: dep, version: 1.0.0, urls: [dep-1.0.0.tgz]}\n"
            "    - {name: dep, version: 1.0.1, urls: [dep-1.0.1.tgz]}\n");
    s.write("chart/charts/dep-1.0.0.tgz", "the old archive");
  }
  void declare(const std::string& deps) {
    s.write("chart/Chart.yaml", std::string(kChartYaml) + "dependencies:\n" + deps);
  }
  std::map<std::string, std::string> env() const { return {{"HOME", s.dir() + "/home"}}; }
  std::string manifest() const { return targetManifest("      name: chart\n      key: $.image.tag\n"); }
};

TEST_F(HelmChartDependencies, ApplyRefreshesChartsAndTheLock) {
  testservers::StaticServer server(s.dir() + "/repo");
  declare("  - {name: dep, version: ~1.0, repository: '" + server.URL() + "'}\n");
  s.write("manifest.yaml", manifest());
  RunResult r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/chart/Chart.lock"));
  EXPECT_EQ(s.read("chart/charts/dep-1.0.0.tgz"), "the old archive");
  r = run("apply", env());
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("chart/charts/dep-1.0.1.tgz"), s.read("repo/dep-1.0.1.tgz"));
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/chart/charts/dep-1.0.0.tgz"));
  std::string lock = s.read("chart/Chart.lock");
  EXPECT_TRUE(contains(lock, "name: dep\n") && contains(lock, "version: 1.0.1\n")) << lock;
  size_t at = lock.find("digest: sha256:");
  ASSERT_NE(at, std::string::npos) << lock;
  std::string hex = lock.substr(at + 15, lock.find('\n', at) - at - 15);
  EXPECT_EQ(hex.size(), 64u) << lock;
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << lock;
}

TEST_F(HelmChartDependencies, AConstraintNothingSatisfiesFailsAndKeepsCharts) {
  testservers::StaticServer server(s.dir() + "/repo");
  declare("  - {name: dep, version: ~2.0, repository: '" + server.URL() + "'}\n");
  s.write("manifest.yaml", manifest());
  RunResult r = run("apply", env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "can't get a valid version for dependency \"dep\"")) << output;
  EXPECT_EQ(s.read("chart/charts/dep-1.0.0.tgz"), "the old archive");
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/chart/charts/dep-1.0.1.tgz"));
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/chart/Chart.lock"));
}

TEST_F(HelmChartDependencies, LocalAndOCIDependencies) {
  testservers::RegistryServer registry;
  pushChart(registry.host(), "0.1.0");
  pushChart(registry.host(), "0.2.0");
  s.write("local/Chart.yaml", "apiVersion: v2\nname: local\nversion: 3.1.0\n");
  s.write("local/values.yaml", "x: 1\n");
  declare("  - {name: local, version: ^3, repository: 'file://../local'}\n"
          "  - {name: mychart, version: ~0.1, repository: 'oci://" + registry.host() + "/charts'}\n");
  s.write("manifest.yaml", manifest());
  auto e = env();
  e["DOCKER_CONFIG"] = s.dir() + "/docker";
  RunResult r = run("apply", e);
  ASSERT_EQ(r.status, 0) << output;
  RunResult t = RunProgram({"/bin/tar", "tzf", s.dir() + "/chart/charts/local-3.1.0.tgz"}, {{"PATH", "/usr/bin:/bin"}},
                           s.dir());
  EXPECT_EQ(t.out, "local/\nlocal/Chart.yaml\nlocal/values.yaml\n") << t.err;
  EXPECT_EQ(s.read("chart/charts/mychart-0.1.0.tgz"), "chart archive 0.1.0");
  EXPECT_EQ(s.read("chart/charts/dep-1.0.0.tgz"), "the old archive") << "archives of other charts stay";
}

// Release notes of a chart source followed by a yaml target.
class HelmChartNotes : public PipelineFixture {
 protected:
  void SetUp() override {
    gh.AddToken("t0k");
    gh.ServeRepositories();
    listings = std::make_unique<testservers::github::Listings>(gh);
    s.write("values.yaml", "tag: 1.0.0\n");
  }
  std::string manifest(const std::string& url) const {
    return "name: notes\n"
           "sources:\n"
           "  chart:\n"
           "    kind: helmchart\n"
           "    spec: {url: '" + url + "', name: mychart}\n"
           "targets:\n"
           "  values:\n"
           "    name: values\n"
           "    kind: yaml\n"
           "    sourceid: chart\n"
           "    spec: {file: values.yaml, key: $.tag}\n";
  }
  RunResult apply() {
    return CommandFixture::run({"pipeline", "apply", "--debug", "--export-report-to-yaml", "--config", "manifest.yaml"},
                               {{"KORVATINE_TEST_GITHUB_URL", gh.URL()}, {"KORVATINE_GITHUB_TOKEN", "t0k"}});
  }

  testservers::github::FakeGitHub gh;
  std::unique_ptr<testservers::github::Listings> listings;
};

TEST_F(HelmChartNotes, ChangeAnnotationsNewestFirst) {
  s.write("repo/index.yaml",
          "apiVersion: v1\nentries:\n  mychart:\n"
          "    - {name: mychart, version: 1.0.0, annotations: {artifacthub.io/changes: '- old'}}\n"
          "    - name: mychart\n      version: 1.1.0\n      annotations:\n        artifacthub.io/changes: |\n"
          "          - kind: fixed\n            description: y\n          - kind: added\n            description: x\n"
          "    - {name: mychart, version: 1.2.0, annotations: {artifacthub.io/changes: \"- a\\n- b\\n\"}}\n");
  testservers::StaticServer server(s.dir() + "/repo");
  s.write("manifest.yaml", manifest(server.URL()));
  RunResult r = apply();
  ASSERT_EQ(r.status, 0) << output;
  const std::string newest = "Title: 1.2.0\nPublished At: 0001-01-01 00:00:00 +0000 UTC\nLink: \nDescription: \n* a\n* b\n";
  const std::string next = "Title: 1.1.0\nPublished At: 0001-01-01 00:00:00 +0000 UTC\nLink: \nDescription: \n## Added\n\n* x\n\n"
                           "## Fixed\n\n* y\n";
  size_t a = output.find(newest), b = output.find(next);
  ASSERT_NE(a, std::string::npos) << output;
  ASSERT_NE(b, std::string::npos) << output;
  EXPECT_LT(a, b);
  EXPECT_FALSE(contains(output, "old")) << output;
  std::string report = ExportedReport(output);
  EXPECT_TRUE(contains(report, "* x")) << report;
  EXPECT_TRUE(contains(report, "1.1.0")) << report;
}

TEST_F(HelmChartNotes, ReleasesOfTheChartSourceOrTheEntryText) {
  for (const char* tag : {"mychart-1.0.0", "mychart-1.1.0", "other-1.1.5", "mychart-1.2.0"})
    listings->AddRelease("acme", "charts", testservers::github::FakeRelease{.tagName = tag, .body = std::string("notes of ") + tag});
  s.write("repo/index.yaml",
          "apiVersion: v1\nentries:\n  mychart:\n"
          "    - name: mychart\n      version: 1.0.0\n      annotations:\n        artifacthub.io/links: |\n"
          "          - {name: Chart Source, url: '" + gh.URL() + "/acme/charts'}\n"
          "    - {name: mychart, version: 1.1.0}\n"
          "    - {name: mychart, version: 1.2.0, description: 'Charts & <things>'}\n");
  testservers::StaticServer server(s.dir() + "/repo");
  s.write("manifest.yaml", manifest(server.URL()));
  RunResult r = apply();
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Title: mychart-1.2.0")) << output;
  EXPECT_TRUE(contains(output, "notes of mychart-1.1.0")) << output;
  EXPECT_FALSE(contains(output, "notes of other-1.1.5")) << output;
  EXPECT_FALSE(contains(output, "notes of mychart-1.0.0")) << output;

  // Without annotations and links: the entry's own text, escaped for HTML.
  s.write("values.yaml", "tag: 1.0.0\n");
  s.write("repo/index.yaml", "apiVersion: v1\nentries:\n  mychart:\n"
                             "    - {name: mychart, version: 1.0.0}\n"
                             "    - {name: mychart, version: 1.2.0, description: 'Charts & <things>'}\n");
  r = apply();
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Title: 1.0.0\n")) << output;
  EXPECT_TRUE(contains(output, "Remark: We couldn't identify a way to automatically retrieve changelog information.\n"
                               "Please use following information to take informed decision\n\n"
                               "Helm Chart: mychart\nCharts &amp; &lt;things&gt;\n"))
      << output;
}

TEST_F(HelmChartNotes, OCIChartsHaveNone) {
  testservers::RegistryServer registry;
  pushChart(registry.host(), "1.2.0");
  s.write("manifest.yaml", manifest("oci://" + registry.host() + "/charts"));
  RunResult r = CommandFixture::run({"pipeline", "apply", "--debug", "--config", "manifest.yaml"},
                                    {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no changelog detected")) << output;
  EXPECT_EQ(s.read("values.yaml"), "tag: 1.2.0\n");
}

TEST(HelmChartOnGit, ASecondApplyKeepsTheBumpOfTheWorkingBranch) {
  testservers::GitServers g;
  Scratch s;
  g.createRepo("charts.git", {{"chart/Chart.yaml", kChartYaml}, {"chart/values.yaml", kValuesYaml}});
  auto manifest = [&](const std::string& version) {
    return "name: charts\npipelineid: charts\n"
           "scms:\n  default:\n    kind: git\n    spec:\n      url: " + g.fileURL("charts.git") + "\n      workingbranch: true\n"
           "targets:\n"
           "  chart:\n"
           "    name: bump chart\n"
           "    kind: helmchart\n"
           "    scmid: default\n"
           "    disablesourceinput: true\n"
           "    spec:\n"
           "      name: chart\n"
           "      key: $.image.tag\n"
           "      value: \"" + version + "\"\n"
           "      skippackaging: true\n";
  };
  auto env = g.env();
  env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
  env["TMPDIR"] = s.dir() + "/.tmp";
  s.write("manifest.yaml", manifest("1.2.3"));
  RunResult r = s.korvatine({"pipeline", "apply", "--config", "manifest.yaml"}, env);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  const std::string show = "korvatine_main_charts:chart/Chart.yaml";
  EXPECT_TRUE(contains(g.git({"-C", g.path("charts.git"), "show", show}), "version: 1.3.0\n"));
  s.write("manifest.yaml", manifest("1.2.4"));
  r = s.korvatine({"pipeline", "apply", "--config", "manifest.yaml"}, env);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_TRUE(contains(g.git({"-C", g.path("charts.git"), "show", "korvatine_main_charts:chart/values.yaml"}),
                       "tag: 1.2.4\n"));
  EXPECT_TRUE(contains(g.git({"-C", g.path("charts.git"), "show", show}), "version: 1.3.0\n"))
      << g.git({"-C", g.path("charts.git"), "show", show});
  EXPECT_TRUE(contains(g.git({"-C", g.path("charts.git"), "show", "main:chart/Chart.yaml"}), "version: 1.2.3\n"));
}

}  // namespace
}  // namespace korvatine::e2e
