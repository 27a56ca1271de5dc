// Pipelines following npm packages and PyPI projects, run by the built
// binary: a fake npm registry serving exact documents, Verdaccio over TLS
// with a scope behind authentication and a token from an .npmrc, and a PyPI
// JSON API made of static files under Python's http.server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e/harness.hpp"
#include "lib/http/testca.hpp"
#include "lib/http/testing.hpp"
#include "lib/testservers/serverprocesses.hpp"

namespace korvatine::e2e {
namespace {

// A pipeline whose source `kind` with `spec` (indented lines) goes to out.txt.
class PackagePipelines : public CommandFixture {
 protected:
  // The manifest must be written before the call. Emptying out.txt first keeps the result of an
  // earlier run in the same test from passing for a new one, and an empty file afterwards means
  // that nothing was written.
  RunResult run(const std::map<std::string, std::string>& env = {}, bool report = false) {
    s.write("out.txt", "");
    std::vector<std::string> args{"pipeline", "apply", "--config", "manifest.yaml"};
    if (report) {
      args.push_back("--debug");
      args.push_back("--export-report-to-yaml");
    }
    return CommandFixture::run(args, env);
  }
  // The exported report file named in the output.
  std::string exportedReport() const {
    // This works on the output of the last run, which must have been started with report set to
    // true for a file to be named there.
    return ExportedReport(output);
  }
};

TEST_F(PackagePipelines, NpmFromAFakeRegistry) {
  http::testing::TestServer npm;
  // The document is fixed to the byte: the latest tag is on 7.0.0 and both releases date from
  // 2018, so the cases below can be told apart by version and by age.
  npm.server().Get("/is-number", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"is-number","dist-tags":{"latest":"7.0.0"},
      "versions":{"6.0.0":{"name":"is-number","version":"6.0.0"},"7.0.0":{"name":"is-number","version":"7.0.0"}},
      "time":{"6.0.0":"2018-04-01T00:00:00.000Z","7.0.0":"2018-06-01T00:00:00.000Z"}})",
                    "application/json");
  });
  npm.Start();
  const std::string spec = "      name: is-number\n      url: " + npm.URL("/") + "\n";

  s.write("manifest.yaml", toFile("npm", spec));
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "7.0.0");
  EXPECT_TRUE(contains(output, "version 7.0.0 found for package name \"is-number\"")) << output;

  // The range ~6 accepts 6.0.0 up to but not including 7.0.0, so the filter must override the
  // latest tag.
  s.write("manifest.yaml", toFile("npm", spec + "      versionfilter:\n        kind: semver\n        pattern: \"~6\"\n"));
  r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "6.0.0");

  // Both versions are older than a year, so none is left. The file stays empty and the output says
  // that nothing matches yet.
  s.write("manifest.yaml", toFile("npm", spec + "      age:\n        maximum: 1y\n"));
  r = run();
  EXPECT_EQ(s.read("out.txt"), "");
  EXPECT_TRUE(contains(output, "no version of the npm package \"is-number\" matches the age filter yet")) << output;

  // The registry document lists just 6.0.0 and 7.0.0, so the condition has to report 9.9.9 as
  // absent.
  s.write("manifest.yaml", "name: check\nconditions:\n  published:\n    kind: npm\n    disablesourceinput: true\n"
                           "    spec:\n" + spec + "      version: 9.9.9\n");
  r = run();
  EXPECT_TRUE(contains(output, "Version \"9.9.9\" doesn't exist")) << output;
}

// Verdaccio from the test-only prefix of scripts/install-deps.sh.
std::string verdaccioProgram() {
  std::string prefix;
  // The explicit prefix comes first, then the cache directory, then the home directory. A variable
  // that is set but empty is treated as unset.
  if (const char* p = std::getenv("KORVATINE_VERDACCIO_PREFIX"); p && *p) prefix = p;
  else if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) prefix = std::string(x) + "/korvatine/verdaccio";
  else prefix = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/korvatine/verdaccio";
  return prefix + "/node_modules/.bin/verdaccio";
}

TEST_F(PackagePipelines, NpmScopeBehindAuthenticationOverTLS) {
  const std::string program = verdaccioProgram();
  // A missing installation fails the test here, before a server is started, and tells how to get
  // it.
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: run scripts/install-deps.sh";
  const std::string dir = s.dir() + "/registry";
  std::filesystem::create_directories(dir);
  auto ca = http::testing::MakeTestCA(dir);
  ASSERT_TRUE(ca) << ca.error().message();
  // The port is chosen up front because the listen address, the npm settings and the manifest's
  // registry URL all need it.
  const int port = testservers::FreePort();
  const std::string base = "https://localhost:" + std::to_string(port) + "/";
  // Verdaccio applies the first package pattern that matches, so the scope must stand before the
  // catch-all, or anonymous users could read it. Without uplinks no package is fetched from a
  // public registry.
  s.write("registry/config.yaml", "storage: " + dir + "/storage\n"
                                  "auth:\n  htpasswd:\n    file: " + dir + "/htpasswd\n    max_users: 10\n"
                                  "uplinks: {}\n"
                                  "packages:\n"
                                  "  '@acme/*':\n    access: $authenticated\n    publish: $authenticated\n"
                                  "  '**':\n    access: $all\n    publish: $authenticated\n"
                                  "https:\n  key: " + ca->keyFile + "\n  cert: " + ca->certFile + "\n"
                                  "log: { type: stdout, format: pretty, level: warn }\n");
  // HOME points into the test directory so that npm does not pick up the settings of the user
  // running the tests. NODE_EXTRA_CA_CERTS makes Node programs accept the certificate signed by
  // the test CA.
  std::map<std::string, std::string> env{{"HOME", dir}, {"PATH", systemPath()}, {"NODE_EXTRA_CA_CERTS", ca->caFile}};
  testservers::ServerProcesses procs("verdaccio");
  pid_t pid = procs.start({program, "--config", dir + "/config.yaml", "--listen", base}, env, dir + "/verdaccio.log");
  // The curl and npm calls below need a server that already accepts connections.
  procs.waitForPort(port, pid, dir + "/verdaccio.log", 60);

  // A user, its token, two published versions and a deprecation, as npm makes them.
  RunResult user = RunProgram({"curl", "-sS", "--cacert", ca->caFile, "-X", "PUT", "-H",
                               "Content-Type: application/json", "-d", R"({"name":"bot","password":"pw-123456"})",
                               base + "-/user/org.couchdb.user:bot"},
                              env, dir);
  ASSERT_EQ(user.status, 0) << user.err;
  // Without its fail option curl exits with 0 even on an HTTP error, so finding the token is the
  // real check that the user was created. The search text includes the space after the colon and
  // depends on the server's JSON layout.
  const size_t at = user.out.find("\"token\": \"");
  ASSERT_NE(at, std::string::npos) << user.out;
  // The search text is 10 characters long, so the token starts at at + 10 and ends before the next
  // quote. With at = 20 and that quote at 62, the call takes 32 characters from position 30.
  const std::string token = user.out.substr(at + 10, user.out.find('"', at + 10) - at - 10);
  // npm files credentials under the registry's address without the scheme, so the key starts with
  // two slashes.
  const std::string location = "//localhost:" + std::to_string(port) + "/";
  // These settings serve the npm commands of the preparation. The program under test gets a file
  // of its own further down.
  s.write("registry/npmrc", location + ":_authToken=" + token + "\n@acme:registry=" + base + "\ncafile=" +
                                ca->caFile + "\n");
  // npm publishes the package in its working directory, so each version has its own directory and
  // package.json.
  for (const std::string v : {"1.0.0", "2.0.0"}) {
    s.write("registry/pkg" + v + "/package.json", "{\"name\":\"@acme/tool\",\"version\":\"" + v + "\"}\n");
    RunResult pub = RunProgram({"npm", "publish", "--userconfig", dir + "/npmrc", "--cache", dir + "/cache"}, env,
                               dir + "/pkg" + v);
    ASSERT_EQ(pub.status, 0) << pub.out << pub.err;
  }
  // Only 2.0.0 is deprecated, so the two runs below differ by that one fact: 1.0.0 without
  // permission for deprecated versions, 2.0.0 with it.
  RunResult dep = RunProgram({"npm", "deprecate", "--userconfig", dir + "/npmrc", "--cache", dir + "/cache",
                              "@acme/tool@2.0.0", "use 1.x"},
                             env, dir);
  ASSERT_EQ(dep.status, 0) << dep.out << dep.err;

  // The test's .npmrc as a user writes it: the scope and its token, a
  // second setting of that location after the token.
  s.write("npmrc", "@acme:registry=" + base + "\n" + location + ":_authToken=" + token + "\n" + location +
                       ":always-auth=true\n");
  // The package name is quoted because a plain YAML value cannot start with an at sign.
  const std::string spec = "      name: \"@acme/tool\"\n      npmrcpath: ./npmrc\n      versionfilter:\n"
                           "        kind: semver\n";
  // The program learns of the test CA through this variable alone, so leaving it out in the last
  // run is enough to break the trust.
  const std::map<std::string, std::string> trust{{"SSL_CERT_FILE", ca->caFile}};
  s.write("manifest.yaml", toFile("npm", spec));
  RunResult r = run(trust);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.0.0");
  EXPECT_FALSE(contains(output, token));

  s.write("manifest.yaml", toFile("npm", spec + "      allowdeprecatedversion: true\n"));
  // This run adds debug output and an exported report, two more places where the token could show
  // up. The report must name the package but not the token.
  r = run(trust, true);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "2.0.0");
  EXPECT_FALSE(contains(output, token));
  const std::string report = exportedReport();
  EXPECT_TRUE(contains(report, "@acme/tool")) << output;
  EXPECT_FALSE(contains(report, token));

  // Without the test CA the registry is not trusted.
  r = run();
  EXPECT_NE(r.status, 0) << output;
  EXPECT_FALSE(contains(output, token));
}

TEST_F(PackagePipelines, PypiFromStaticFiles) {
  // Upload times are counted back from now, so the age filter gives the same answer on whatever
  // day the test runs.
  auto release = [](int days) {
    return "[{\"yanked\":false,\"upload_time_iso_8601\":\"" + daysAgo(days) + "\"}]";
  };
  // The path below index mirrors the API's URL, so a plain file server answers /pypi/my_pkg/json
  // with the file named json.
  auto project = [&](const std::string& name, const std::string& latest, const std::string& releases) {
    s.write("index/pypi/" + name + "/json", "{\"info\":{\"name\":\"" + name + "\",\"version\":\"" + latest +
                                                "\",\"project_urls\":{}},\"releases\":{" + releases + "}}");
  };
  // The three releases are 300, 200 and 100 days old, and the middle one is a release candidate
  // that no run below may choose.
  const std::string three = "\"1.0\":" + release(300) + ",\"1.1rc1\":" + release(200) + ",\"1.1\":" + release(100);
  project("my_pkg", "1.1", three);
  project("dev_pkg", "2.0.dev1", three + ",\"2.0.dev1\":" + release(1));
  project("fresh_pkg", "1.2", three + ",\"1.2\":" + release(1));
  const int port = testservers::FreePort();
  testservers::ServerProcesses procs("http.server");
  pid_t pid = procs.start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                           s.dir() + "/index"},
                          {{"PATH", systemPath()}}, s.dir() + "/http.log");
  procs.waitForPort(port, pid, s.dir() + "/http.log");
  const std::string url = "      url: http://127.0.0.1:" + std::to_string(port) + "\n";

  s.write("manifest.yaml", toFile("pypi", "      name: my_pkg\n" + url));
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.1");
  EXPECT_TRUE(contains(output, "version \"1.1\" found for PyPI package \"my_pkg\"")) << output;

  // The version has two numbers instead of the three of semver. It must still be written as 1.1,
  // the way the project spells it, and not padded to 1.1.0.
  s.write("manifest.yaml", toFile("pypi", "      name: my_pkg\n" + url + "      versionfilter:\n        kind: semver\n"));
  r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.1");

  // The project itself names a development release as its latest. The default filter then fails
  // with an explanation and does not quietly fall back to 1.1.
  s.write("manifest.yaml", toFile("pypi", "      name: dev_pkg\n" + url));
  r = run();
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "latest version \"2.0.dev1\" of package \"dev_pkg\" is a development release, which "
                               "the \"latest\" versionfilter kind ignores"))
      << output;

  // The latest version 1.2 is one day old and misses the 7 days, so the choice moves back to 1.1,
  // which is 100 days old.
  s.write("manifest.yaml", toFile("pypi", "      name: fresh_pkg\n" + url + "      age:\n        minimum: 7d\n"));
  r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.1");
}

}  // namespace
}  // namespace korvatine::e2e
