// Autodiscovery through the built program: the default crawlers in a
// directory without manifest, a manifest's `autodiscovery` section with its
// identity, labels, SCM and action handed to the generated pipelines, failing
// entries beside working ones, a diff against a loopback Bazel registry, and
// crawler entries split into rollout tracks and dependency groups.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "e2e/harness.hpp"
#include "lib/testservers/gitservers.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// The two versions differ in form: 0.41.0 has three parts, while 20230125.1 has two and is padded
// to 20230125.1.0 in the patterns the tests expect.
constexpr const char* kModule = R"(module(name = "demo", version = "1.0.0")
bazel_dep(name = "rules_go", version = "0.41.0")
bazel_dep(name = "abseil-cpp", version = "20230125.1")
)";

class AutoDiscovery : public CommandFixture {};

// Shows the manifests twice, once plainly and once with tracing on, and checks that the output
// lines and the trace attributes agree on the number of crawlers.
TEST_F(AutoDiscovery, WithoutManifestTheDefaultCrawlersFindBazelModules) {
  s.write("MODULE.bazel", kModule);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // Each bazel_dep gives one manifest, hence 2. The hyphen of abseil-cpp turns into an underscore
  // in the source's id, and the template and `sourceid` both have to use that form.
  for (const char* part : {"AUTO DISCOVERY", "LOCAL AUTODISCOVERY", "Manifest detected: 2",
                           "=> Total manifest detected: 2", "name: Update Bazel module abseil-cpp",
                           "kind: bazelregistry", "module: abseil-cpp", "pattern: '>=20230125.1.0'",
                           "name: Bump Bazel module abseil-cpp to {{ source \"abseil_cpp\" }}", "kind: bazelmod",
                           "sourceid: abseil_cpp", "korvatine.io/autodiscovery: bazel"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "korvatine.io/parent")) << "the default parent has no pipeline id";
  // The total line writes "manifest" with a small m and so isn't counted here. A change to the set
  // of default crawlers changes this number and the one for the traces below.
  EXPECT_EQ(count(output, "Manifest detected: "), 23u) << "one line per default crawler";

  // The console exporter prints the spans, so they can be searched in the captured output like
  // other text.
  r = run({"manifest", "show"}, {{"OTEL_TRACES_EXPORTER", "console"}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(count(output, "\"korvatine.crawler\""), 23u) << output;
  EXPECT_TRUE(contains(output, "\"korvatine.autodiscovery.default_crawlers_enabled\"")) << output;
  EXPECT_TRUE(contains(output, "\"korvatine.crawler.manifests_count\"")) << output;
}

// Two kinds of failure are told apart. A crawler name that isn't known, here `Bazel` beside
// `bazel`, is reported but leaves the status at 0; a known crawler with an invalid spec makes it
// 1.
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
  // One for each generated pipeline: the parent carries the pipeline id and the team label but
  // isn't labelled as its own parent, so this is 2 where those are 3.
  EXPECT_EQ(count(output, "korvatine.io/parent: web"), 2u);
  EXPECT_EQ(count(output, "team: core"), 3u);
  EXPECT_TRUE(contains(output, "file: code/MODULE.bazel"));

  // The single ignore rule is empty, so it has neither a path nor modules to match on. The message
  // calls it rule 1, counting from one.
  s.write("broken.yaml", "name: Broken\nautodiscovery:\n  crawlers:\n    bazel:\n      ignore: [{}]\n");
  r = run({"manifest", "show", "--config", "web.yaml", "--config", "broken.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output,
                       "bazel - invalid ignore spec: rule 1 has no valid fields (path or modules must be specified)"))
      << output;
  EXPECT_TRUE(contains(output, "autodiscovery failed with 1 error(s)"));
  EXPECT_EQ(count(output, "korvatine.io/parent: web"), 2u) << "the working parent still yields its pipelines";
}

// No MODULE.bazel is written to the scratch directory: the only one is in the git repository, so
// finding two manifests proves that the crawl took place in the repository named by `scmid`.
TEST_F(AutoDiscovery, ParentScmGoesToTheGeneratedPipelines) {
  testservers::GitServers g;
  g.createRepo("srv.git", {{"MODULE.bazel", kModule}});
  s.write("web.yaml", "name: Bump Bazel modules\npipelineid: web\nautodiscovery:\n  scmid: repo\n"
                      "  crawlers:\n    bazel: {}\n"
                      "scms:\n  repo:\n    kind: git\n    spec:\n      url: " + g.fileURL("srv.git") +
                          "\n      branch: main\n");
  auto env = g.env();
  // Sends temporary files to the scratch directory.
  env["TMPDIR"] = s.dir() + "/.tmp";
  auto r = run({"manifest", "show", "--config", "web.yaml"}, env);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 2")) << output;
  EXPECT_EQ(count(output, "scmid: repo"), 2u + 1u) << "the targets of both, and the parent's section";
  // Once in the parent's `scms` section and once in each of the two generated pipelines, which
  // need a copy to work on the same repository.
  EXPECT_EQ(count(output, "url: " + g.fileURL("srv.git")), 3u);
}

// A registry on 127.0.0.1 serving every module's metadata.json.
class Registry {
 public:
  Registry() {
    // The module name is the first capture of the path. Any name other than rules_go gets the
    // version list meant for abseil-cpp.
    server_.Get(R"(/bazelbuild/bazel-central-registry/main/modules/([^/]+)/metadata.json)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  ++requests;
                  std::string module = req.matches[1];
                  std::string versions = module == "rules_go" ? R"(["0.40.0","0.41.0","0.42.0"])"
                                                              : R"(["20230125.1","20240116.0"])";
                  res.set_content(R"({"versions":)" + versions + "}", "application/json");
                });
    // Binding happens before the thread starts and returns the port that was picked, so url() is
    // valid once the constructor is done.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped and so needs a thread of its own. The
    // wait that follows makes sure the server is running before a test sends requests or the
    // destructor calls stop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop makes the listening call return, and only then can join finish. Without the join,
  // destroying the running std::thread would terminate the test program.
  ~Registry() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The server's threads raise it while the test reads it, hence atomic.
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(AutoDiscovery, DiffProposesNewerModulesAndLeavesTheFile) {
  Registry registry;
  s.write("MODULE.bazel", kModule);
  // There is no manifest here either: the default crawlers do the work, and the variable replaces
  // the address of the public registry while the paths below it stay the same.
  auto r = run({"pipeline", "diff"}, {{"KORVATINE_TEST_BAZEL_REGISTRY_URL", registry.url()}});
  EXPECT_EQ(r.status, 0) << output;
  // At least one request for each of the two modules in the file.
  EXPECT_GE(registry.requests.load(), 2);
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "20240116.0")) << output;
  EXPECT_EQ(s.read("MODULE.bazel"), kModule);
}

// A bazel entry in two tracks and one group.
std::string tracksManifest(const std::string& allTrackExtra = "") {
  return "name: Web\npipelineid: web\nautodiscovery:\n  crawlers:\n    bazel:\n      tracks:\n"
         "        - name: patch\n          versionfilter: {kind: semver, pattern: patch}\n"
         "        - name: all\n          versionfilter: {kind: semver, pattern: \"*\"}\n" +
         allTrackExtra +
         "      groups:\n        - name: go\n          only: [{modules: {rules_go: \"\"}}]\n";
}

// The generated document whose pipeline id is `id`, from "manifest show" output.
std::string documentOf(const std::string& output, const std::string& id) {
  // The newline after the id makes the match exact at its end: looking for "web" doesn't stop at
  // "web_bazel_go_patch". An unknown id gives an empty string.
  size_t at = output.find("pipelineid: " + id + "\n");
  if (at == std::string::npos) return "";
  // A document runs from the last unindented `name:` before the id to the next one after it, so
  // this relies on `name` being printed above `pipelineid`. Indented names don't match, as the
  // line break must come directly before the word.
  size_t begin = output.rfind("\nname: ", at);
  size_t end = output.find("\nname: ", at);
  return output.substr(begin == std::string::npos ? 0 : begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Two tracks times two groups, "go" and the default one, make four pipelines. Their ids are put
// together from parent, crawler, group and track, as in web_bazel_go_patch.
TEST_F(AutoDiscovery, TracksAndGroupsBecomeNamedLabelledPipelines) {
  s.write("MODULE.bazel", kModule);
  s.write("web.yaml", tracksManifest());
  auto r = run({"manifest", "show", "--config", "web.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_EQ(count(output, "Crawler \"bazel\", group \"go\", track \"patch\""), 1u) << output;

  // An empty `pattern` means that the pattern isn't checked. An empty `group` means that the group
  // label must be absent.
  struct Want {
    std::string id, name, pattern, group, track;
  };
  // For rules_go at 0.41.0 the patch track narrows the pattern to 0.41.x, while the track "all"
  // leaves it open upwards as >=0.41.0.
  const std::vector<Want> wants{
      {"web_bazel_go_patch", "Update Bazel module rules_go (bazel, go, patch)", "pattern: 0.41.x", "go", "patch"},
      {"web_bazel_default_patch", "Update Bazel module abseil-cpp (bazel, patch)", "", "", "patch"},
      {"web_bazel_go_all", "Update Bazel module rules_go (bazel, go, all)", "pattern: '>=0.41.0'", "go", "all"},
      {"web_bazel_default_all", "Update Bazel module abseil-cpp (bazel, all)", "pattern: '>=20230125.1.0'", "",
       "all"},
  };
  for (const auto& w : wants) {
    std::string doc = documentOf(output, w.id);
    ASSERT_FALSE(doc.empty()) << w.id << "\n" << output;
    EXPECT_TRUE(contains(doc, "name: " + w.name + "\n")) << doc;
    if (!w.pattern.empty()) EXPECT_TRUE(contains(doc, w.pattern)) << doc;
    EXPECT_TRUE(contains(doc, "korvatine.io/track: " + w.track)) << doc;
    EXPECT_EQ(contains(doc, "korvatine.io/group: go"), !w.group.empty()) << doc;
    EXPECT_TRUE(contains(doc, "korvatine.io/parent: web")) << doc;
  }
  // The underscore keeps the parent's own id, plain "web", out of the count.
  EXPECT_EQ(count(output, "pipelineid: web_"), 4u) << "no pipeline of the plain entry is left";

  // One pipeline per manifest: the default variants name no crawler and get ids of their own.
  std::string individual = tracksManifest();
  // The text goes in front of the indentation of `crawlers:`, which makes `groupby` its sibling
  // under `autodiscovery`.
  individual.insert(individual.find("  crawlers:"), "  groupby: individual\n");
  s.write("web.yaml", individual);
  r = run({"manifest", "show", "--config", "web.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "name: Update Bazel module abseil-cpp (patch)\n")) << output;
  EXPECT_TRUE(contains(output, "name: Update Bazel module rules_go (bazel, go, patch)\n")) << output;
  EXPECT_FALSE(contains(output, "pipelineid: web_bazel_default_patch")) << output;
  EXPECT_TRUE(contains(output, "pipelineid: web_bazel_go_patch")) << output;
}

// A registry tree of metadata.json files, served by python3's http.server.
class RegistryTree {
 public:
  explicit RegistryTree(const Scratch& s) {
    const std::string base = "registry/bazelbuild/bazel-central-registry/main/modules/";
    // For rules_go at 0.41.0 there is a patch update, 0.41.1, and a larger one, 0.42.0. abseil-cpp
    // has just the version already in use, so nothing is pending for it.
    s.write(base + "rules_go/metadata.json", R"({"versions":["0.40.0","0.41.0","0.41.1","0.42.0"]})");
    s.write(base + "abseil-cpp/metadata.json", R"({"versions":["20230125.1"]})");
    // Held by pointer so that the server can be created here, after the files it serves have been
    // written.
    server = std::make_unique<testservers::StaticServer>(s.dir() + "/registry");
  }
  std::map<std::string, std::string> env() const { return {{"KORVATINE_TEST_BAZEL_REGISTRY_URL", server->URL()}}; }
  std::unique_ptr<testservers::StaticServer> server;
};

// While the patch track has 0.41.1 pending for rules_go, the track "all" has to hold its own
// rules_go update back. The wait concerns that group alone: abseil-cpp has no pending patch, so
// its pipeline in the later track isn't skipped.
TEST_F(AutoDiscovery, LaterTracksWaitForThePendingUpdatesOfEarlierOnes) {
  RegistryTree registry(s);
  s.write("MODULE.bazel", kModule);
  s.write("web.yaml", tracksManifest());
  auto r = run({"pipeline", "diff", "--config", "web.yaml"}, registry.env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Skipping pipeline \"Update Bazel module rules_go (bazel, go, all)\": waiting for "
                               "the pending update of track \"patch\""))
      << output;
  EXPECT_TRUE(contains(output, "0.41.1")) << output;
  EXPECT_FALSE(contains(output, "Skipping pipeline \"Update Bazel module abseil-cpp (bazel, all)\"")) << output;
  EXPECT_EQ(s.read("MODULE.bazel"), kModule);

  // With `wait: false` on the track "all" the same pending patch no longer holds it back, so
  // 0.42.0 is proposed in the same run.
  s.write("web.yaml", tracksManifest("          wait: false\n"));
  r = run({"pipeline", "diff", "--config", "web.yaml"}, registry.env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_FALSE(contains(output, "waiting for the pending update")) << output;
  EXPECT_TRUE(contains(output, "0.42.0")) << "the all track runs and proposes the newest\n" << output;
  EXPECT_EQ(s.read("MODULE.bazel"), kModule);
}

// Loads one working parent and several broken ones in a single command, so that each failure has
// to be reported for its own parent without stopping the others.
TEST_F(AutoDiscovery, AVariantThatCannotBeExpandedFailsItsOwnParent) {
  s.write("MODULE.bazel", kModule);
  s.write("web.yaml", "name: Web\npipelineid: web\nautodiscovery:\n  crawlers:\n    bazel: {}\n");
  // Each pair holds the YAML put below `bazel:` and the message it must cause. `Default` is
  // refused as "default", so the reserved name is matched regardless of case, and the positions in
  // tracks[0] and groups[0] count from zero.
  const std::vector<std::pair<std::string, std::string>> broken{
      {"tracks:\n        - name: t\n          age: {minimum: 7d}\n",
       "bazel - tracks[0] \"t\": \"age\" isn't supported by the \"bazel\" crawler"},
      {"tracks:\n        - name: t\n", "bazel - tracks[0] \"t\": must set \"versionfilter\" or \"age\""},
      {"tracks:\n        name: t\n", "bazel - \"tracks\" must be a list"},
      {"groups:\n        - name: Default\n          only: [{path: x}]\n",
       "bazel - groups[0]: name \"default\" is reserved for the dependencies matching no group"},
      {"versionfilter: {kind: semver}\n      tracks:\n        - name: patch\n          versionfilter: {kind: semver}\n",
       "bazel - \"versionfilter\" is set both on the crawler and in track \"patch\": set it in each track instead"},
  };
  std::vector<std::string> args{"manifest", "show", "--config", "web.yaml"};
  for (size_t i = 0; i < broken.size(); ++i) {
    std::string file = "broken" + std::to_string(i) + ".yaml";
    // The fixed text ends in six spaces, which indent the first line of the fragment. Its further
    // lines bring their own indentation.
    s.write(file, "name: Broken " + std::to_string(i) + "\nautodiscovery:\n  crawlers:\n    bazel:\n      " +
                      broken[i].first);
    args.push_back("--config");
    args.push_back(file);
  }
  auto r = run(args);
  EXPECT_EQ(r.status, 1) << output;
  // Exactly one occurrence: a message may be neither lost nor repeated for another parent.
  for (const auto& [_, message] : broken) EXPECT_EQ(count(output, message), 1u) << message << "\n" << output;
  // Each of the five broken parents fails with one error of its own, so five such lines are the
  // least.
  EXPECT_GE(count(output, "autodiscovery failed with 1 error(s)"), broken.size()) << output;
  EXPECT_EQ(count(output, "korvatine.io/parent: web"), 2u) << "the working parent still yields its pipelines";
}

}  // namespace
}  // namespace korvatine::e2e
