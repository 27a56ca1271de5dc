// Autodiscovery through the built program: the default crawlers in a
// directory without manifest, a manifest's `autodiscovery` section with its
// identity, labels, SCM and action handed to the generated pipelines, failing
// entries beside working ones, and a diff against a loopback Bazel registry.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "e2e/gitservers.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

constexpr const char* kModule = R"(module(name = "demo", version = "1.0.0")
bazel_dep(name = "rules_go", version = "0.41.0")
bazel_dep(name = "abseil-cpp", version = "20230125.1")
)";

class AutoDiscovery : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    RunResult r = s.korvatine(args, env);
    output = r.out + r.err;
    return r;
  }
  Scratch s;
  std::string output;
};

TEST_F(AutoDiscovery, WithoutManifestTheDefaultCrawlersFindBazelModules) {
  s.write("MODULE.bazel", kModule);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  for (const char* part : {"AUTO DISCOVERY", "LOCAL AUTODISCOVERY", "Manifest detected: 2",
                           "=> Total manifest detected: 2", "name: Update Bazel module abseil-cpp",
                           "kind: bazelregistry", "module: abseil-cpp", "pattern: '>=20230125.1.0'",
                           "name: Bump Bazel module abseil-cpp to {{ source \"abseil_cpp\" }}", "kind: bazelmod",
                           "sourceid: abseil_cpp", "korvatine.io/autodiscovery: bazel"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "korvatine.io/parent")) << "the default parent has no pipeline id";
  EXPECT_EQ(count(output, "Manifest detected: "), 23u) << "one line per default crawler";

  r = run({"manifest", "show"}, {{"OTEL_TRACES_EXPORTER", "console"}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(count(output, "\"korvatine.crawler\""), 23u) << output;
  EXPECT_TRUE(contains(output, "\"korvatine.autodiscovery.default_crawlers_enabled\"")) << output;
  EXPECT_TRUE(contains(output, "\"korvatine.crawler.manifests_count\"")) << output;
}

TEST_F(AutoDiscovery, ParentIdentityAndFailingEntries) {
  s.write("code/MODULE.bazel", kModule);
  const std::string parent =
      "name: Web\npipelineid: web\nlabels:\n  team: core\nautodiscovery:\n  crawlers:\n    bazel:\n      rootdir: code\n"
      "    Bazel: {}\n";
  s.write("web.yaml", parent);
  auto r = run({"manifest", "show", "--config", "web.yaml", "--labels", "team:core"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Crawler of type \"Bazel\" is not supported")) << output;
  EXPECT_EQ(count(output, "pipelineid: web"), 3u) << output;  // the parent and its two pipelines
  EXPECT_EQ(count(output, "korvatine.io/parent: web"), 2u);
  EXPECT_EQ(count(output, "team: core"), 3u);
  EXPECT_TRUE(contains(output, "file: code/MODULE.bazel"));

  s.write("broken.yaml", "name: Broken\nautodiscovery:\n  crawlers:\n    bazel:\n      ignore: [{}]\n");
  r = run({"manifest", "show", "--config", "web.yaml", "--config", "broken.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output,
                       "bazel - invalid ignore spec: rule 1 has no valid fields (path or modules must be specified)"))
      << output;
  EXPECT_TRUE(contains(output, "autodiscovery failed with 1 error(s)"));
  EXPECT_EQ(count(output, "korvatine.io/parent: web"), 2u) << "the working parent still yields its pipelines";
}

TEST_F(AutoDiscovery, ParentScmGoesToTheGeneratedPipelines) {
  GitServers g;
  g.createRepo("srv.git", {{"MODULE.bazel", kModule}});
  s.write("web.yaml", "name: Bump Bazel modules\npipelineid: web\nautodiscovery:\n  scmid: repo\n"
                      "  crawlers:\n    bazel: {}\n"
                      "scms:\n  repo:\n    kind: git\n    spec:\n      url: " + g.fileURL("srv.git") +
                          "\n      branch: main\n");
  auto env = g.env();
  env["TMPDIR"] = s.dir() + "/.tmp";
  auto r = run({"manifest", "show", "--config", "web.yaml"}, env);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;
  EXPECT_EQ(count(output, "scmid: repo"), 2u + 1u) << "the targets of both, and the parent's section";
  EXPECT_EQ(count(output, "url: " + g.fileURL("srv.git")), 3u);
}

// A registry on 127.0.0.1 serving every module's metadata.json.
class Registry {
 public:
  Registry() {
    server_.Get(R"(/bazelbuild/bazel-central-registry/main/modules/([^/]+)/metadata.json)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  ++requests;
                  std::string module = req.matches[1];
                  std::string versions = module == "rules_go" ? R"(["0.40.0","0.41.0","0.42.0"])"
                                                              : R"(["20230125.1","20240116.0"])";
                  res.set_content(R"({"versions":)" + versions + "}", "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Registry() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(AutoDiscovery, DiffProposesNewerModulesAndLeavesTheFile) {
  Registry registry;
  s.write("MODULE.bazel", kModule);
  auto r = run({"pipeline", "diff"}, {{"KORVATINE_TEST_BAZEL_REGISTRY_URL", registry.url()}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_GE(registry.requests.load(), 2);
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "20240116.0")) << output;
  EXPECT_EQ(s.read("MODULE.bazel"), kModule);
}

}  // namespace
}  // namespace korvatine::e2e
