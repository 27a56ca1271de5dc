#include "pkg/plugins/resources/helm/helm.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/testservers/gitservers.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"
#include "pkg/plugins/resources/testing.hpp"
#include "testpaths.hpp"

namespace korvatine::plugins::resources::helm {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string testdata(const std::string& name) {
  std::ifstream in(std::string(KORVATINE_SOURCE_DIR) + "/pkg/plugins/resources/helm/testdata/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(::korvatine::fs::MkdirAll(::korvatine::fs::Dir(path)));
  ASSERT_TRUE(::korvatine::fs::WriteFile(path, content));
}

std::string readFile(const std::string& path) { return ::korvatine::fs::ReadFile(path).value_or(""); }

std::unique_ptr<Chart> make(const Value& spec) { return resources::testing::New<Chart>(spec); }

std::vector<std::string> versionsOf(const IndexFile& index, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& v : index.Entries.at(name)) out.push_back(v.Version);
  return out;
}

// ------------------------------------------------------------------ index

TEST(HelmIndex, EntriesAreOrderedNewestFirstNonVersionsLastStable) {
  auto index = loadIndex(testdata("index.yaml"));
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(versionsOf(*index, "mychart"),
            (std::vector<std::string>{"0.3.0", "0.3.0-rc.1", "0.2.0", "v0.1", "0.1.0+b", "nightly", "edge"}));
  EXPECT_EQ(index->Entries.at("mychart")[0].Description, "third");
  // "v0.1" and "0.1.0+b" have equal precedence: they keep their file order.
  EXPECT_EQ(index->Entries.at("mychart")[3].Version, "v0.1");
  EXPECT_EQ(index->Entries.at("other")[0].Annotations.at("artifacthub.io/changes"), "- one\n");
}

TEST(HelmIndex, JsonIndexAndMissingApiVersion) {
  auto json = loadIndex(R"({"apiVersion":"v1","entries":{"a":[{"name":"a","version":"1.0.0"},
    {"name":"a","version":"1.10.0","kubeVersion":">=1.20"}]}})");
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(versionsOf(*json, "a"), (std::vector<std::string>{"1.10.0", "1.0.0"}));
  EXPECT_EQ(json->Entries.at("a")[0].KubeVersion, ">=1.20");
  for (const char* text : {"entries: {}\n", "", "generated: now\n"}) {
    auto r = loadIndex(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "no API version specified");
  }
  EXPECT_FALSE(loadIndex("apiVersion: v1\nentries: [1, 2]\n"));
  EXPECT_FALSE(loadIndex("apiVersion: v1\nentries: {a: [\n"));
}

TEST(HelmIndex, Lookup) {
  auto index = loadIndex(testdata("index.yaml"));
  ASSERT_TRUE(index);
  struct Case {
    std::string version, want, error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "0.3.0", ""},
           {"0.2.0", "0.2.0", ""},
           {"~0.2", "0.2.0", ""},
           {">=0.3.0-0", "0.3.0", ""},
           {"0.3.0-rc.1", "0.3.0-rc.1", ""},
           {"v0.1", "v0.1", ""},
           {"9.9.9", "", "no chart version found for mychart-9.9.9"},
           {"nightly", "", "improper constraint"},
           {"latest", "", "improper constraint"},
       }) {
    auto got = index->Get("mychart", c.version);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.version << ": " << got.error().message();
      EXPECT_EQ(got->Version, c.want) << c.version;
    } else {
      ASSERT_FALSE(got) << c.version;
      EXPECT_TRUE(contains(got.error().message(), c.error)) << c.version << ": " << got.error().message();
    }
  }
  EXPECT_EQ(index->Get("nochart", "").error().message(), "no chart name found");
  EXPECT_EQ(index->Get("empty", "").error().message(), "no chart version found");
}

TEST(HelmIndex, MaskedAddresses) {
  EXPECT_EQ(maskURL("https://alice:s3cret@charts.example/repo?x=1"), "https://****:****@charts.example/repo");
  EXPECT_EQ(maskURL("https://charts.example/repo?token=abc&flag&k="), "https://charts.example/repo?token=****&flag&k=");
  EXPECT_EQ(maskURL("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(maskURL("./charts"), "./charts");
  EXPECT_EQ(maskURL("oci://alice:pw@registry.example/charts"), "oci://****:****@registry.example/charts");
}

TEST(HelmIndex, CredentialsInClear) {
  EXPECT_TRUE(credentialsInClear("http://charts.example/repo"));
  EXPECT_TRUE(credentialsInClear("HTTP://10.0.0.1:8080/repo"));
  EXPECT_FALSE(credentialsInClear("https://charts.example/repo"));
  EXPECT_FALSE(credentialsInClear("http://127.0.0.1:8080/repo"));
  EXPECT_FALSE(credentialsInClear("http://localhost/repo"));
  EXPECT_FALSE(credentialsInClear("http://[::1]:80/repo"));
}

// ---------------------------------------------------------- index over HTTP

class HelmRepository : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    // Retries of refused and failed requests wait on this clock, not the real one.
    core::httpclient::SetClockForTesting(&clock);
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(req.target);
        authorizations.push_back(req.get_header_value("Authorization"));
      }
      if (req.path == "/missing/index.yaml") {
        res.status = 404;
        res.set_header("Set-Cookie", "session=hidden");
        return;
      }
      if (req.path == "/broken/index.yaml") {
        res.status = 500;
        return;
      }
      res.set_content(testdata("index.yaml"), "application/x-yaml");
    });
    server.Start();
  }

  Result<IndexFile> fetch(const std::string& url, const std::string& extra = "") {
    auto c = make(Value::parse(R"({"url":")" + url + "\"" + extra + "}"));
    if (!c) return fail("no resource");
    return c->GetRepoIndexFromURL();
  }

  void TearDown() override {
    core::httpclient::SetClockForTesting(nullptr);
    CapturedLogTest::TearDown();
  }

  http::FakeClock clock;
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> paths, authorizations;
};

TEST_F(HelmRepository, IndexAddressAndBasicAuthentication) {
  ASSERT_TRUE(fetch(server.URL("/charts")));
  ASSERT_TRUE(fetch(server.URL("/charts/?a=b")));
  ASSERT_TRUE(fetch(server.URL("/stable/index.yaml")));
  ASSERT_TRUE(fetch(server.URL("")));
  ASSERT_TRUE(fetch(server.URL("/c"), R"(,"username":"alice","password":"pw")"));
  ASSERT_TRUE(fetch(server.URL("/c"), R"(,"token":"t")"));
  EXPECT_EQ(paths, (std::vector<std::string>{"/charts/index.yaml", "/charts/index.yaml?a=b", "/stable/index.yaml",
                                             "/index.yaml", "/c/index.yaml", "/c/index.yaml"}));
  EXPECT_EQ(authorizations,
            (std::vector<std::string>{"", "", "", "", "Basic YWxpY2U6cHc=", ""}));
  // Loopback: no warning about plain HTTP.
  EXPECT_FALSE(contains(take(), "plain HTTP"));
}

TEST_F(HelmRepository, ErrorStatusIsAnError) {
  auto missing = fetch(server.URL("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "something went wrong while contacting \"" + server.URL("/missing/index.yaml") + "\": 404 Not Found");
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "HTTP/1.1 404 Not Found")) << logged;
  EXPECT_FALSE(contains(logged, "hidden")) << logged;
  auto refused = fetch("http://127.0.0.1:1/charts?token=abc");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(contains(refused.error().message(), "abc")) << refused.error().message();
  EXPECT_TRUE(contains(refused.error().message(), "token=****")) << refused.error().message();
  auto broken = fetch(server.URL("/broken?token=abc"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(contains(broken.error().message(), "/broken/index.yaml?token=****\": 500")) << broken.error().message();

  // The source and the condition fail with it.
  auto c = make(Value::parse(R"({"url":")" + server.URL("/missing") + R"(","name":"mychart"})"));
  core::result::Source result;
  auto st = c->Source({}, pr::New(nullptr, "", {}), result);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("getting repo index from url: something went wrong while contacting"));
  bool pass = true;
  std::string message;
  st = c->Condition({}, "0.1.0", nullptr, pr::New(nullptr, "", {}), pass, message);
  ASSERT_FALSE(st);
  EXPECT_FALSE(pass);
  EXPECT_TRUE(st.error().message().starts_with("something went wrong while contacting"));
}

TEST_F(HelmRepository, ServerStallingMidBodyTimesOut) {
  http::testing::StallingServer stalled(http::testing::kStalledMidBody);
  http::testing::ShortStallTimeout shortened;
  auto c = make(Value::parse(R"({"url":")" + stalled.URL("/charts") + R"(","name":"mychart"})"));
  core::result::Source result;
  auto st = c->Source({}, pr::New(nullptr, "", {}), result);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), stalled.URL("/charts/index.yaml") + "\": no data sent or received"))
      << st.error().message();
  EXPECT_TRUE(contains(st.error().message(), "timed out")) << st.error().message();
}

TEST_F(HelmRepository, SourceAndCondition) {
  auto source = [&](const std::string& extra) {
    auto c = make(Value::parse(R"({"url":")" + server.URL("/c") + "\"" + extra + "}"));
    core::result::Source result;
    Status st = c->Source({}, pr::New(nullptr, "", {}), result);
    return std::make_pair(st, result);
  };
  auto [st, r] = source(R"(,"name":"mychart")");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(r.Information, "0.3.0");
  EXPECT_EQ(r.Result, core::result::SUCCESS);
  EXPECT_EQ(r.Description, "Helm Chart \"mychart\" version \"0.3.0\" is found from repository \"" + server.URL("/c") + "\"");
  // "latest" takes the newest entry, whatever the file order.
  std::tie(st, r) = source(R"(,"name":"mychart","versionfilter":{"kind":"latest","pattern":"latest"})");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(r.Information, "0.3.0");
  std::tie(st, r) = source(R"(,"name":"mychart","versionfilter":{"kind":"semver","pattern":"~0.2"})");
  EXPECT_EQ(r.Information, "0.2.0");
  std::tie(st, r) = source(R"(,"name":"mychart","versionfilter":{"kind":"semver","pattern":"5.x"})");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("filtering version: ")) << st.error().message();
  std::tie(st, r) = source(R"(,"name":"nochart")");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "helm chart \"nochart\" not found from Helm Chart repository \"" + server.URL("/c") + "\"");

  auto c = make(Value::parse(R"({"url":")" + server.URL("/c") + R"(","name":"mychart"})"));
  auto check = [&](Chart& chart, const std::string& input) {
    bool pass = false;
    std::string message;
    Status s = chart.Condition({}, input, nullptr, pr::New(nullptr, "", {}), pass, message);
    EXPECT_TRUE(s) << s.error().message();
    return std::make_pair(pass, message);
  };
  EXPECT_EQ(check(*c, ""), std::make_pair(true, "Helm Chart \"mychart\" is available on " + server.URL("/c")));
  EXPECT_EQ(check(*c, "0.2.0"),
            std::make_pair(true, "Helm Chart \"mychart\" is available on " + server.URL("/c") + " for version '0.2.0'"));
  // Every call checks its own value.
  EXPECT_EQ(check(*c, "9.9.9"), std::make_pair(false, "the Helm chart \"mychart\" isn't available on " +
                                                          server.URL("/c") + " for version '9.9.9'"));
  EXPECT_EQ(c->spec().Version, "");
  auto fixed = make(Value::parse(R"({"url":")" + server.URL("/c") + R"(","name":"mychart","version":"~0.2"})"));
  EXPECT_TRUE(check(*fixed, "9.9.9").first);
  auto word = make(Value::parse(R"({"url":")" + server.URL("/c") + R"(","name":"mychart","version":"nightly"})"));
  EXPECT_FALSE(check(*word, "").first);
  auto none = make(Value::parse(R"({"url":")" + server.URL("/c") + R"(","name":"nochart"})"));
  EXPECT_FALSE(check(*none, "").first);
}

// ------------------------------------------------------------ index on disk

TEST(HelmLocalRepository, DirectoryOrIndexFileWithOrWithoutScheme) {
  TempDir dir;
  writeFile(dir.path() + "/repo/index.yaml", testdata("index.yaml"));
  for (const std::string& url : {"file://" + dir.path() + "/repo", dir.path() + "/repo/index.yaml", std::string("repo"),
                                 std::string("file://repo/index.yaml")}) {
    auto c = make(Value::parse(R"({"name":"mychart","url":")" + url + "\"}"));
    core::result::Source result;
    auto st = c->Source({}, pr::New(nullptr, dir.path(), {}), result);
    ASSERT_TRUE(st) << url << ": " << st.error().message();
    EXPECT_EQ(result.Information, "0.3.0") << url;
  }
  auto c = make(Value::parse(R"({"name":"mychart","url":"nowhere"})"));
  core::result::Source result;
  auto st = c->Source({}, pr::New(nullptr, dir.path(), {}), result);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("getting repo index from file: ")) << st.error().message();
}

// ------------------------------------------------------------------- OCI

TEST(HelmOCI, RepositoryPathTagsAndMissingManifests) {
  http::testing::TestServer registry;
  std::vector<std::string> seen;
  std::mutex mu;
  registry.server().Get(R"(/v2/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req.method + " " + req.path);
    }
    if (req.path == "/v2/charts/mychart/tags/list") {
      res.set_content(R"({"name":"charts/mychart","tags":["0.1.0","0.2.0","0.10.0-rc.1"]})", "application/json");
    } else if (req.path.ends_with("/manifests/4.0.0")) {
      res.status = 401;
    } else {
      res.status = 404;
    }
  });
  registry.Start();
  const std::string host = "127.0.0.1:" + std::to_string(registry.port());
  auto c = make(Value::parse(R"({"url":"oci://)" + host + R"(/charts/","name":"mychart"})"));
  core::result::Source result;
  auto st = c->Source({}, pr::New(nullptr, "", {}), result);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(result.Information, "0.2.0");
  EXPECT_EQ(result.Description, "OCI version \"0.2.0\" found matching pattern \"*\"");
  EXPECT_EQ(c->foundVersion().OriginalVersion, "0.2.0");

  bool pass = true;
  std::string message;
  st = c->Condition({}, "9.9.9", nullptr, pr::New(nullptr, "", {}), pass, message);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "the OCI Helm chart " + host + "/charts/mychart:9.9.9 doesn't exist");
  st = c->Condition({}, "4.0.0", nullptr, pr::New(nullptr, "", {}), pass, message);
  EXPECT_FALSE(st);
  EXPECT_EQ(c->spec().Version, "");
  EXPECT_EQ(seen.front(), "GET /v2/charts/mychart/tags/list");
  EXPECT_EQ(seen.at(1), "HEAD /v2/charts/mychart/manifests/9.9.9");
}

TEST(HelmSpec, NewAndReportConfig) {
  auto bad = Chart::New(Value::parse(R"({"username":"alice"})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(contains(bad.error().message(), "Docker registry username provided but not the password"));
  EXPECT_FALSE(Chart::New(Value::parse(R"({"versionfilter":{"kind":"nosuchkind"}})")));
  auto c = make(Value::parse(
      R"({"URL":"https://alice:pw@charts.example/x","Name":"app","username":"alice","password":"pw","token":""})"));
  ASSERT_TRUE(c);
  record::Any config = c->ReportConfig();
  const Spec* shown = config.as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->URL, "https://****:****@charts.example/x");
  EXPECT_TRUE(shown->InlineKeyChain.Empty());
  EXPECT_EQ(shown->Name, "app");
  EXPECT_EQ(shown->VersionFilter.Kind, "semver");
}

// ------------------------------------------------------------ version bumps

TEST(HelmVersionIncrement, Validation) {
  struct Case {
    std::string rules;
    std::vector<std::string> problems;
  };
  const std::string unknown =
      "unrecognized increment rule %s, accepted values are a comma separated list of [major,minor,patch,auto], or "
      "'none' to disable version increment";
  auto u = [&](const std::string& q) { return format(unknown, q); };
  for (const Case& c : std::vector<Case>{
           {"minor", {}},
           {"major,minor,patch", {}},
           {"auto", {}},
           {"none", {}},
           {"auto,patch", {"rule \"auto\" is not compatible with others from \"auto,patch\""}},
           {"minor,none", {"rule \"none\" is not compatible with others from \"minor,none\""}},
           {"minor,patch,minor,minor",
            {"rule \"minor\" appears multiple time in minor,patch,minor,minor",
             "rule \"minor\" appears multiple time in minor,patch,minor,minor"}},
           {"Major", {u("\"Major\"")}},
           {"major,", {u("\"\"")}},
           {"major, minor", {u("\" minor\"")}},
       }) {
    EXPECT_EQ(validateVersionIncrement(c.rules), c.problems) << c.rules;
  }
}

TEST(HelmVersionIncrement, Bumps) {
  struct Case {
    std::string start, rules, oldValue, newValue, want;
  };
  for (const Case& c : std::vector<Case>{
           {"1.2.3", "minor", "", "", "1.3.0"},
           {"1.2.3", "major,minor", "", "", "2.1.0"},
           {"1.2.3-rc.1", "patch", "", "", "1.2.3"},
           {"1.2.3+build.5", "patch", "", "", "1.2.4"},
           {"v1.2", "minor", "", "", "1.3.0"},
           {"1.2.3", "none", "", "", "1.2.3"},
           {"0.0.0", "minor", "", "", "0.1.0"},
           {"1.2.3", "auto", "^1.2.3", "~2.0.0", "2.0.0"},
           {"1.2.3", "auto", "1.2.3", "1.3.5", "1.3.0"},
           {"1.2.3", "auto", "1.2.3", "1.2.9", "1.2.4"},
           {"1.2.3", "auto", "latest", "1.2.9", "1.3.0"},
           {"1.2.3", "auto", "1.2.3-rc.1", "1.2.3-rc.2", "1.3.0"},
       }) {
    auto got = incrementVersion(c.start, c.rules, c.oldValue, c.newValue);
    ASSERT_TRUE(got) << c.start << " " << c.rules;
    EXPECT_EQ(*got, c.want) << c.start << " " << c.rules << " " << c.oldValue << " -> " << c.newValue;
  }
  EXPECT_FALSE(incrementVersion("not-a-version", "none", "", ""));
  EXPECT_FALSE(incrementVersion("not-a-version", "minor", "", ""));
}

// ------------------------------------------------------------------ target

class HelmTarget : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    writeFile(dir.path() + "/chart/Chart.yaml", kChart);
    writeFile(dir.path() + "/chart/values.yaml", kValues);
  }
  static constexpr const char* kChart =
      "apiVersion: v2\n# the chart\nname: chart\nversion: 1.2.3 # bumped by the pipeline\nappVersion: \"1.0.0\"\n";
  static constexpr const char* kValues = "image:\n  repository: app # kept\n  tag: 1.0.0\n";

  struct Run {
    Status status;
    core::result::Target result;
  };
  Run run(const std::string& extra, const std::string& source = "1.2.3", bool dryRun = false, ScmHandler* scm = nullptr,
          std::string base = "") {
    Run r;
    auto c = make(Value::parse(R"({"name":"chart")" + extra + "}"));
    if (!c) return r;
    if (base.empty()) base = dir.path();
    pr::Resolver resolver = pr::New(scm, base, {}).ForTarget();
    r.status = c->Target({}, source, scm, resolver, dryRun, r.result);
    return r;
  }
  std::string chart() const { return readFile(dir.path() + "/chart/Chart.yaml"); }
  std::string values() const { return readFile(dir.path() + "/chart/values.yaml"); }

  TempDir dir;
};

TEST_F(HelmTarget, WritesTheValueAndBumpsTheChartVersion) {
  Run r = run(R"(,"key":"$.image.tag","skippackaging":true)");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(values(), "image:\n  repository: app # kept\n  tag: 1.2.3\n");
  EXPECT_EQ(chart(),
            "apiVersion: v2\n# the chart\nname: chart\nversion: 1.3.0 # bumped by the pipeline\nappVersion: \"1.0.0\"\n");
  EXPECT_TRUE(r.result.Changed);
  EXPECT_EQ(r.result.Result, core::result::ATTENTION);
  EXPECT_EQ(r.result.Information, "1.0.0");
  EXPECT_EQ(r.result.NewInformation, "1.2.3");
  EXPECT_TRUE(contains(r.result.Description, "$.version")) << r.result.Description;
  EXPECT_EQ(r.result.Files.back(), dir.path() + "/chart");
  // Nothing left to change: no second bump.
  Run again = run(R"(,"key":"$.image.tag","skippackaging":true)");
  ASSERT_TRUE(again.status);
  EXPECT_FALSE(again.result.Changed);
  EXPECT_TRUE(contains(chart(), "version: 1.3.0"));
}

TEST_F(HelmTarget, RulesAppVersionAndValue) {
  Run r = run(R"(,"key":"image.tag","versionincrement":"major,minor","appversion":true,"skippackaging":true)");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(contains(chart(), "version: 2.1.0 #")) << chart();
  EXPECT_TRUE(contains(chart(), "appVersion: \"1.2.3\"\n")) << chart();
  // appVersion alone changes (the values are current): the version is bumped all the same.
  writeFile(dir.path() + "/chart/Chart.yaml", kChart);
  Run app = run(R"(,"key":"image.tag","appversion":true,"value":"1.2.3","skippackaging":true)", "9.9.9");
  ASSERT_TRUE(app.status);
  EXPECT_TRUE(contains(chart(), "version: 1.3.0 #")) << chart();
  EXPECT_TRUE(contains(chart(), "appVersion: \"1.2.3\"\n")) << chart();
  EXPECT_TRUE(contains(values(), "tag: 1.2.3\n")) << values();
}

TEST_F(HelmTarget, DryRunWritesNothingButReportsTheChange) {
  Run r = run(R"(,"key":"$.image.tag")", "1.2.3", true);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(r.result.Changed);
  EXPECT_EQ(r.result.Files.back(), dir.path() + "/chart");
  EXPECT_EQ(chart(), kChart);
  EXPECT_EQ(values(), kValues);
  EXPECT_FALSE(contains(take(), "dependencies"));
}

TEST_F(HelmTarget, RefusedSettings) {
  Run r = run(R"(,"key":"$.image.tag","versionincrement":"auto,patch")");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "wrong helm configuration");
  EXPECT_TRUE(r.status.error().is(ErrWrongConfig));
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "rule \"auto\" is not compatible with others from \"auto,patch\"")) << logged;
  r = run("");
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(contains(take(), "parameter key required"));
  r = run(R"(,"key":"a","name":"manifest://x")");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "chart \"manifest://x\" is not allowed: a target cannot write to a "
                                        "\"manifest://\" path");
  EXPECT_EQ(chart(), kChart);
}

TEST_F(HelmTarget, ChartPathsStayInTheWorkingDirectory) {
  core::pipeline::scm::FakeHandler scm;
  scm.directory = dir.path() + "/checkout";
  std::filesystem::create_directories(scm.directory);
  Run escape = run(R"(,"key":"$.image.tag","name":"../chart")", "1.2.3", false, &scm, scm.directory);
  ASSERT_FALSE(escape.status);
  EXPECT_TRUE(contains(escape.status.error().message(), "escapes the working directory")) << escape.status.error().message();
  EXPECT_EQ(values(), kValues);
}

TEST_F(HelmTarget, ChartWithoutVersionAndWorkingVersionAbove) {
  writeFile(dir.path() + "/chart/Chart.yaml", "name: chart\n");
  Run r = run(R"(,"key":"$.image.tag","skippackaging":true)");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(chart(), "name: chart\nversion: 0.1.0\n");
  writeFile(dir.path() + "/chart/Chart.yaml", "name: chart\nversion: 5.0.0\n");
  r = run(R"(,"key":"$.image.tag","skippackaging":true,"versionincrement":"patch")", "2.0.0");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(chart(), "name: chart\nversion: 5.0.1\n");
}

TEST_F(HelmTarget, RequirementsLockGoesOnlyWithRequirements) {
  writeFile(dir.path() + "/chart/requirements.yaml", "dependencies:\n  - name: dep\n    version: 1.0.0\n");
  writeFile(dir.path() + "/chart/requirements.lock", "lock\n");
  Run other = run(R"(,"key":"$.image.tag","skippackaging":true)");
  ASSERT_TRUE(other.status);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/chart/requirements.lock"));
  Run dry = run(R"(,"file":"requirements.yaml","key":"$.dependencies[0].version","skippackaging":true)", "1.1.0", true);
  ASSERT_TRUE(dry.status) << dry.status.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/chart/requirements.lock"));
  Run req = run(R"(,"file":"requirements.yaml","key":"$.dependencies[0].version","skippackaging":true)", "1.1.0");
  ASSERT_TRUE(req.status) << req.status.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/chart/requirements.lock"));
}

TEST_F(HelmTarget, DependencyUpdateOutputIsLoggedAtDebugLevel) {
  Run r = run(R"(,"key":"$.image.tag")");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(contains(take(), "No dependencies found in " + dir.path() + "/chart"));
  writeFile(dir.path() + "/chart/Chart.yaml",
            "apiVersion: v2\nname: chart\nversion: 1.0.0\ndependencies:\n  - {name: x, version: 1.0.0, repository: "
            "\"ftp://nowhere\"}\n");
  r = run(R"(,"key":"$.image.tag")", "3.0.0");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "repository \"ftp://nowhere\" of dependency \"x\" is not supported");
}

// With an SCM the bump starts from the source branch's version.
class HelmTargetOnBranch : public HelmTarget {
 protected:
  void SetUp() override {
    HelmTarget::SetUp();
    env = std::make_unique<testservers::GitServers::ProcessEnvironment>(servers);
    servers.createRepo("chart.git", {{"chart/Chart.yaml", "name: chart\nversion: 1.2.3\n"},
                                     {"chart/values.yaml", "tag: 1.0.0\n"}});
    servers.commit("chart.git", {{"chart/Chart.yaml", "name: chart\nversion: 1.3.0\n"}, {"chart/values.yaml", "tag: 1.1.0\n"}},
                   "work");
    clone = dir.path() + "/clone";
    servers.git({"clone", "-q", servers.path("chart.git"), clone});
    servers.git({"-C", clone, "checkout", "-q", "-b", "work", "origin/work"});
    scm.directory = clone;
    scm.branches = {"main", "work", "main"};
  }
  std::string cloned() const { return readFile(clone + "/chart/Chart.yaml"); }

  testservers::GitServers servers;
  std::unique_ptr<testservers::GitServers::ProcessEnvironment> env;
  core::pipeline::scm::FakeHandler scm;
  std::string clone;
};

TEST_F(HelmTargetOnBranch, TheBumpIsTakenFromTheSourceBranch) {
  Run r = run(R"(,"key":"$.tag","skippackaging":true)", "1.2.0", false, &scm, clone);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(cloned(), "name: chart\nversion: 1.3.0\n");
  EXPECT_EQ(readFile(clone + "/chart/values.yaml"), "tag: 1.2.0\n");
  Run none = run(R"(,"key":"$.tag","skippackaging":true,"versionincrement":"none")", "1.2.1", false, &scm, clone);
  ASSERT_TRUE(none.status) << none.status.error().message();
  // The working copy is above the source branch's version: it stays.
  EXPECT_EQ(cloned(), "name: chart\nversion: 1.3.0\n");
  Run major = run(R"(,"key":"$.tag","skippackaging":true,"versionincrement":"major")", "1.2.2", false, &scm, clone);
  ASSERT_TRUE(major.status);
  EXPECT_EQ(cloned(), "name: chart\nversion: 2.0.0\n");
  EXPECT_TRUE(contains(take(), "Updating chart version from \"1.3.0\" to \"2.0.0\""));
  // "none" on a working copy behind the source branch takes the branch's version.
  writeFile(clone + "/chart/Chart.yaml", "name: chart\nversion: 1.0.0\n");
  Run behind = run(R"(,"key":"$.tag","skippackaging":true,"versionincrement":"none")", "1.2.9", false, &scm, clone);
  ASSERT_TRUE(behind.status) << behind.status.error().message();
  EXPECT_EQ(cloned(), "name: chart\nversion: 1.2.3\n");
  scm.branches.Source = "nosuchbranch";
  Run missing = run(R"(,"key":"$.tag","skippackaging":true)", "1.2.3", false, &scm, clone);
  ASSERT_FALSE(missing.status);
  EXPECT_TRUE(contains(missing.status.error().message(),
                       "unable to update chart metadata: reading \"chart/Chart.yaml\" from branch \"nosuchbranch\""))
      << missing.status.error().message();
}

// ---------------------------------------------------------------- changelog

TEST(HelmChangelogText, AnnotationsAndCapitals) {
  EXPECT_EQ(capitalize("added"), "Added");
  EXPECT_EQ(capitalize("émis"), "Émis");
  EXPECT_EQ(capitalize(""), "");
  EXPECT_EQ(renderChanges({{"fixed", "y"}, {"added", "x"}, {"", "plain"}, {"added", "x2"}}),
            "\n## \n\n* plain\n\n## Added\n\n* x\n* x2\n\n## Fixed\n\n* y\n");
  EXPECT_EQ(parseChangeAnnotation("- kind: added\n  description: x\n  links: []\n- kind: fixed\n  description: y\n"),
            "\n## Added\n\n* x\n\n## Fixed\n\n* y\n");
  EXPECT_EQ(parseChangeAnnotation("- a\n- b\n"), "\n* a\n* b\n");
  EXPECT_EQ(parseChangeAnnotation("[]"), "");
  EXPECT_EQ(parseChangeAnnotation("just words"), "just words");
  EXPECT_EQ(parseChangeAnnotation("a: {b"), "a: {b");
}

class HelmChangelog : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(req.path);
      }
      if (req.path == "/charts/index.yaml") {
        res.set_content(index(), "application/x-yaml");
      } else if (req.path == "/api/v3/repos/acme/charts/releases") {
        res.set_content(R"([{"tag_name":"forge-1.2.0","body":"b12","published_at":"2026-01-03T00:00:00Z"},
          {"tag_name":"other-9.9.9","body":"o"},{"tag_name":"forge-extra-1.1.5","body":"e"},
          {"tag_name":"forge-1.1.0","body":"b11"},{"tag_name":"forge-1.0.0","body":"b10"}])",
                        "application/json");
      } else {
        res.status = 404;
      }
    });
    server.Start();
    ::setenv("KORVATINE_TEST_GITHUB_URL", server.URL("").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KORVATINE_TEST_GITHUB_URL");
    CapturedLogTest::TearDown();
  }
  std::string index() const {
    const std::string github = server.URL("");
    return "apiVersion: v1\nentries:\n"
           "  mychart:\n"
           "    - name: mychart\n      version: 0.4.0\n      annotations:\n        artifacthub.io/changes: |\n"
           "          - {kind: fixed, description: y4}\n          - {kind: added, description: x4}\n"
           "          - {kind: added, description: second}\n"
           "    - name: mychart\n      version: 0.3.0\n      created: '2026-02-01T00:00:00Z'\n"
           "      annotations: {artifacthub.io/changes: \"- a\\n- b\\n\"}\n"
           "    - {name: mychart, version: 0.3.0, annotations: {artifacthub.io/changes: '- duplicate'}}\n"
           "    - {name: mychart, version: 0.2.0, annotations: {artifacthub.io/changes: 'not a list'}}\n"
           "    - {name: mychart, version: 0.1.0, annotations: {artifacthub.io/changes: '- from'}}\n"
           "  forge:\n"
           "    - {name: forge, version: 1.2.0}\n"
           "    - {name: forge, version: 1.1.0}\n"
           "    - name: forge\n      version: 1.0.0\n      annotations:\n        artifacthub.io/links: |\n"
           "          - {name: Homepage, url: 'https://example.test'}\n"
           "          - {name: Chart Source, url: '" + github + "/acme/charts'}\n"
           "  single:\n"
           "    - name: single\n      version: 1.0.0\n"
           "      annotations: {artifacthub.io/links: \"- {name: Chart Source, url: '" + github + "/acme'}\"}\n"
           "  elsewhere:\n"
           "    - name: elsewhere\n      version: 1.0.0\n"
           "      annotations: {artifacthub.io/links: \"- {name: Chart Source, url: 'https://forge.example/a/b'}\"}\n"
           "  plain:\n"
           "    - name: plain\n      version: 1.0.0\n      description: Fourth & <last>\n"
           "      home: https://example.test/home\n      kubeVersion: '>=1.20.0-0'\n"
           "      created: '2026-03-01T10:00:00.5+02:00'\n      sources: [https://example.test/src]\n"
           "      urls: [plain-1.0.0.tgz]\n"
           "    - {name: plain, version: 2.0.0-rc.1}\n";
  }
  std::optional<core::result::Changelogs> notes(const std::string& name, const std::string& from,
                                                const std::string& to, const std::string& url = "") {
    auto c = make(Value::parse(R"({"name":")" + name + R"(","url":")" + (url.empty() ? server.URL("/charts") : url) +
                               "\"}"));
    return c->Changelog(from, to);
  }
  static std::vector<std::string> titles(const core::result::Changelogs& n) {
    std::vector<std::string> out;
    for (const auto& c : n) out.push_back(c.Title);
    return out;
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> paths;
};

TEST_F(HelmChangelog, AnnotationsBetweenTwoVersions) {
  auto n = notes("mychart", "0.1.0", "0.3.0");
  ASSERT_TRUE(n);
  EXPECT_EQ(titles(*n), (std::vector<std::string>{"0.3.0", "0.2.0"}));
  EXPECT_EQ((*n)[0].Body, "\n* a\n* b\n");
  EXPECT_EQ((*n)[0].PublishedAt, "2026-02-01 00:00:00 +0000 UTC");
  EXPECT_EQ((*n)[1].Body, "not a list");
  n = notes("mychart", "0.3.0", "");
  ASSERT_TRUE(n);
  ASSERT_EQ(titles(*n), std::vector<std::string>{"0.4.0"});
  EXPECT_EQ((*n)[0].Body, "\n## Added\n\n* x4\n* second\n\n## Fixed\n\n* y4\n");
}

TEST_F(HelmChangelog, ForgeReleasesOfTheChartSourceLink) {
  auto n = notes("forge", "1.0.0", "1.2.0");
  ASSERT_TRUE(n);
  EXPECT_EQ(titles(*n), (std::vector<std::string>{"forge-1.2.0", "forge-extra-1.1.5", "forge-1.1.0"}));
  EXPECT_EQ((*n)[0].Body, "b12");
  EXPECT_TRUE(contains(take(), "chart source link: " + server.URL("/acme/charts")));
}

TEST_F(HelmChangelog, FallbackTextIsEscapedForHTML) {
  auto n = notes("plain", "0.9.0", "1.0.0");
  ASSERT_TRUE(n);
  ASSERT_EQ(n->size(), 1u);
  EXPECT_EQ((*n)[0].Title, "0.9.0");
  EXPECT_EQ((*n)[0].PublishedAt, "2026-03-01 10:00:00.5 +0200 +0200");
  EXPECT_EQ((*n)[0].Body,
            "\nRemark: We couldn't identify a way to automatically retrieve changelog information.\n"
            "Please use following information to take informed decision\n\n"
            "Helm Chart: plain\nFourth &amp; &lt;last&gt;\nProject Home: https://example.test/home\n"
            "Require Kubernetes Version: &gt;=1.20.0-0\n"
            "Version created on the 2026-03-01 10:00:00.5 &#43;0200 &#43;0200\n"
            "\nSources:\n\n* https://example.test/src\n\n"
            "\n"
            "\nURL:\n\n* plain-1.0.0.tgz\n\n"
            "\n");
  // A link with one path element on the public site gives no forge notes.
  n = notes("single", "1.0.0", "");
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[0].Title, "1.0.0");
  EXPECT_TRUE(contains((*n)[0].Body, "Helm Chart: single\n\n\n\nVersion created on the 0001-01-01 00:00:00 "));
  EXPECT_TRUE(contains(take(), "invalid chart source link"));
  // A link on a forge that is neither GitHub nor a known Gitea host.
  n = notes("elsewhere", "1.0.0", "");
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)[0].Title, "1.0.0");
  EXPECT_TRUE(contains(take(), "no GitHub or known Gitea releases found for chart source link: https://forge.example/a/b"));
}

TEST_F(HelmChangelog, NoNotesOutsideHTTPRepositories) {
  EXPECT_FALSE(notes("mychart", "0.1.0", "0.3.0", "oci://127.0.0.1:1/charts"));
  EXPECT_FALSE(notes("mychart", "0.1.0", "0.3.0", "./charts"));
  EXPECT_FALSE(notes("nochart", "0.1.0", "0.3.0"));
  EXPECT_TRUE(contains(take(), "failed to get helm chart information: no chart name found"));
}

TEST_F(HelmRepository, CredentialsDoNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(302, testdata("index.yaml"), "application/x-yaml");
  (void)fetch(probe.URL("/c"), R"(,"username":"alice","password":"pw")");
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Basic YWxpY2U6cHc="});
  EXPECT_EQ(probe.Landed(), 1);
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::resources::helm
