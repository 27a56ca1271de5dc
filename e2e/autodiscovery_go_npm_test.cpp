// The Go module and npm crawlers through the built program: the manifests a
// go.mod and a package.json yield, `go mod tidy` and the lock-file commands
// beside them, and diffs against a static Go module proxy and a loopback npm
// registry (also used by the machine's npm through an .npmrc) that leave
// every file as it was. `go`, `yarn` and `pnpm` are small fake programs on
// PATH.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"
#include "lib/testservers/samples.hpp"
#include "lib/testservers/serverprocesses.hpp"
#include "lib/testservers/staticserver.hpp"
#include "lib/value/value.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

using testservers::samples::kGoMod;

// Unless a test says otherwise, PATH holds the scratch bin directory alone, so whether `go`, `npm`
// or `yarn` is found depends on what the test wrote there and not on the machine.
class Crawlers : public CommandFixture {
 protected:
  // A PATH passed by the test wins and is used unchanged, so it has to include bin() itself if the
  // fake programs are still to be found.
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    if (!env.contains("PATH")) env["PATH"] = bin();
    return CommandFixture::run(args, std::move(env));
  }
  // The scratch directory's own programs; nothing else is on PATH unless a test adds it.
  std::string bin() const { return s.dir() + "/bin"; }
  // The interpreter is named by its absolute path and the bodies get by with shell builtins such
  // as `echo` and `exit`, so the scripts work even when PATH holds nothing but bin().
  void program(const std::string& name, const std::string& body) {
    s.writeProgram("bin/" + name, "#!/bin/sh\n" + body);
  }
  // Starts the OSV fake (see e2e/fakes/osv) knowing one `advisory` of `version`; its base URL.
  std::string startOsv(const std::string& version, const Value& advisory) {
    // The version maps to a list inside a list: for "4.17.20" the file holds osv, then "4.17.20",
    // then [[advisory]], next to an empty `metadata` object.
    Value data{{"osv", {{version, Value::array({Value::array({advisory})})}}}, {"metadata", Value::object()}};
    s.write("osv.json", data.dump());
    // The port is picked before the server exists because the fake takes it as an argument.
    // waitForPort then holds the test back, so the first diff can't come before the server
    // listens.
    const int port = testservers::FreePort();
    pid_t pid = osv.start({"python3", std::string(KORVATINE_SOURCE_DIR) + "/e2e/fakes/osv/osv.py", std::to_string(port),
                           s.dir() + "/osv.json", s.dir() + "/requests.log"},
                          {{"PATH", systemPath()}}, s.dir() + "/osv.log");
    osv.waitForPort(port, pid, s.dir() + "/osv.log");
    return "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  // Runs `pipeline diff` of the `crawler` crawler in security mode, asking
  // the OSV fake at `url`; `extra` holds more vulnerability settings.
  RunResult diffSecurity(const std::string& crawler, const std::string& url, const std::string& extra = "") {
    // `extra` continues the `vulnerability` mapping, so its lines need eight spaces of indentation
    // and a closing newline, as in "        minseverity: HIGH\n". An empty string leaves only the
    // url.
    s.write("manifest.yaml", "name: Security\nautodiscovery:\n  crawlers:\n    " + crawler +
                                 ":\n      vulnerability:\n        url: " + url + "\n" + extra);
    // The address goes in twice, as the crawler's `url` and through the environment variable, so
    // that both settings lead to the fake.
    return run({"pipeline", "diff", "--config", "manifest.yaml"}, {{"KORVATINE_TEST_PACKAGE_METADATA_URL", url}});
  }
  // One HIGH advisory on `name` in `ecosystem`, fixed in `fixed`.
  static Value advisory(const std::string& ecosystem, const std::string& name, const std::string& fixed) {
    // The range starts at "0" and ends before `fixed`: with a fix in 4.17.21, version 4.17.20 is
    // affected and 4.17.21 is not.
    Value events = Value::array({Value{{"introduced", "0"}}, Value{{"fixed", fixed}}});
    return Value{
        {"id", "ADV-1"},
        {"database_specific", {{"severity", "HIGH"}}},
        {"affected", Value::array({Value{{"package", {{"ecosystem", ecosystem}, {"name", name}}},
                                         {"ranges", Value::array({Value{{"type", "SEMVER"}, {"events", events}}})}}})}};
  }
  // A member and not a local of startOsv, because the server has to go on answering after that
  // method has returned its address.
  testservers::ServerProcesses osv{"osv.py"};
};

// Takes one directory through three states: no go.sum, a go.sum with a `go` that fails, and a
// go.sum with a `go` that works. Only the last one gets the `go mod tidy` targets.
TEST_F(Crawlers, GoModuleAndGoVersionManifests) {
  // The placeholder creates bin/, so PATH names a directory that exists but offers no program.
  s.write("bin/.keep", "");
  s.write("go.mod", kGoMod);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // One manifest is for the required module and one for the Go version.
  EXPECT_TRUE(contains(output, "=> Total manifest detected: 2")) << output;
  for (const char* part : {"name: 'deps(go): bump module example.test/a/b'", "kind: golang/module",
                           "module: example.test/a/b", "pattern: '>=1.2.0'", "name: 'deps(golang): bump Go version'",
                           "pattern: '>=1.21.0'", "kind: golang/gomod", "korvatine.io/autodiscovery: golang"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "example.test/c/d")) << "indirect requirements are left alone";
  EXPECT_FALSE(contains(output, "clean: go mod tidy"));

  // The file may be empty: its presence beside go.mod is what brings up the question of tidying.
  s.write("go.sum", "");
  // This `go` is found on PATH but exits with 1, which has to count as Go being absent: the
  // crawler logs a message and leaves the tidy target out, and the command still succeeds.
  program("go", "exit 1\n");
  r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "File \"" + s.dir() +
                                   "/go.sum\" detected but not Golang so we can't run go mod tidy if " + s.dir() +
                                   "/go.mod is modified"))
      << output;
  EXPECT_FALSE(contains(output, "clean: go mod tidy"));

  program("go", "exit 0\n");
  // The replace directive adds a third manifest, for the module on the right of the arrow.
  s.write("go.mod", std::string(kGoMod) + "\nreplace example.test/a/b v1.2.0 => example.test/f v1.3.0\n");
  r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "=> Total manifest detected: 3")) << output;
  EXPECT_EQ(count(output, "name: 'clean: go mod tidy'"), 2u) << "module and replace manifests, not the Go version";
  // For the replace directive, `module` is the replacement example.test/f, while `replaceVersion`
  // is the version on the left of the arrow, v1.2.0. The tidy command tests DRY_RUN in the shell,
  // so a dry run starts it without running `go`.
  for (const char* part :
       {"command: if [ \"$DRY_RUN\" != \"true\" ]; then go mod tidy; fi", "dependsonchange: true",
        "kind: file/checksum", "- go.sum", "workdir: .", "name: 'deps(go): bump replaced module example.test/f'",
        "module: example.test/f", "replace: true", "replaceVersion: v1.2.0"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
}

// Loads two manifests whose settings contradict security mode together with one that works. The
// refusals make the exit status 1, but they must not keep the third from being crawled.
TEST_F(Crawlers, SecurityModeRefusesAnAgeWindow) {
  s.write("bin/.keep", "");
  s.write("go.mod", kGoMod);
  s.write("code/package.json", R"({"dependencies": {"lodash": "4.17.21"}})");
  s.write("broken.yaml",
          "name: Broken\nautodiscovery:\n  crawlers:\n    golang:\n      vulnerability: {minseverity: HIGH}\n"
          "      age: {minimum: 3d}\n");
  // Merely setting `ignoreversionconstraints` is refused, even to false. `rootdir: code` points
  // this crawler at the package.json written above.
  s.write("npm.yaml",
          "name: Npm\nautodiscovery:\n  crawlers:\n    npm:\n      rootdir: code\n"
          "      vulnerability: {minseverity: HIGH}\n      ignoreversionconstraints: false\n");
  s.write("works.yaml", "name: Works\nautodiscovery:\n  crawlers:\n    go: {onlygomodule: true}\n");
  auto r = run({"manifest", "show", "--config", "broken.yaml", "--config", "npm.yaml", "--config", "works.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(
      output, "golang - age can't be combined with vulnerability, use a separate manifest for routine updates"))
      << output;
  EXPECT_TRUE(contains(output,
                       "npm - ignoreversionconstraints can't be combined with vulnerability, the version is "
                       "the lowest one without known vulnerabilities"))
      << output;
  EXPECT_TRUE(contains(output, "name: 'deps(go): bump module example.test/a/b'")) << "the working parent still crawls";
  EXPECT_TRUE(contains(output, "korvatine.io/autodiscovery: go")) << output;
}

// Runs a diff and then an apply of the same manifest. The apply shows that this setup can change
// go.mod and start the fake `go`, which gives the unchanged files after the diff their meaning.
TEST_F(Crawlers, GoDiffLeavesGoModAndGoSumAlone) {
  // This is the layout of the Go module proxy protocol: `@v/list` names the versions and
  // `@v/<version>.info` gives the time of one, so plain files behind a static server are enough.
  const std::string dir = "proxy/example.test/a/b/@v/";
  s.write(dir + "list", "v1.2.0\nv1.3.0\n");
  for (const char* v : {"v1.2.0", "v1.3.0"})
    s.write(dir + v + ".info", std::string("{\"Version\":\"") + v + "\",\"Time\":\"" + daysAgo(10) + "\"}");
  testservers::StaticServer proxy(s.dir() + "/proxy");
  s.write("go.mod", kGoMod);
  s.write("go.sum", "example.test/a/b v1.2.0 h1:x\n");
  // The fake `go` leaves a mark when it tidies.
  program("go", "if [ \"$1\" = mod ]; then echo tidied > \"" + s.dir() + "/tidied\"; fi\nexit 0\n");
  s.write("manifest.yaml", "name: Go\nautodiscovery:\n  crawlers:\n    golang: {onlygomodule: true}\n");
  // bin() comes before the system directories, so the fake `go` is found ahead of a real one.
  auto r = run({"pipeline", "diff", "--config", "manifest.yaml"},
               {{"GOPROXY", proxy.URL()}, {"PATH", bin() + ":" + systemPath()}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "v1.3.0")) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_EQ(s.read("go.mod"), kGoMod);
  EXPECT_EQ(s.read("go.sum"), "example.test/a/b v1.2.0 h1:x\n");
  // The mark is written by any `go mod` call, so its absence shows that the command was held back
  // and not just that go.sum came out the same.
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/tidied")) << "go mod tidy never runs in a dry run\n" << output;

  // Nothing is reset in between: the apply starts from the files the diff left, and now go.mod
  // moves from v1.2.0 to v1.3.0.
  r = run({"pipeline", "apply", "--config", "manifest.yaml"},
          {{"GOPROXY", proxy.URL()}, {"PATH", bin() + ":" + systemPath()}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(s.read("go.mod"), "example.test/a/b v1.3.0")) << s.read("go.mod");
  EXPECT_TRUE(std::filesystem::exists(s.dir() + "/tidied")) << output;
}

// An npm registry on 127.0.0.1 serving lodash at 4.17.21 and 4.18.0, both
// published more than three days ago.
class NpmRegistry {
 public:
  // The route is in place before Start, so no request can miss it. The handler captures `this`, so
  // the object must stay where it was built; its atomic member already rules out copying.
  NpmRegistry() {
    server_.server().Get("/lodash", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // Asked for in each request, because the constructor registers the handler before the server
      // has started.
      const std::string base = server_.URL("/");
      // The tarball address leads back to this registry, though only /lodash has a route: the
      // tests need the metadata, not the package itself.
      auto version = [&](const char* v) {
        return std::string("\"") + v + "\":{\"name\":\"lodash\",\"version\":\"" + v + "\",\"dist\":{\"tarball\":\"" +
               base + "lodash/-/lodash-" + v + ".tgz\"}}";
      };
      // The ages matter: the npm crawler's manifests ask for `minimum: 3d`. At five and thirty
      // days both versions are past it, so 4.18.0 can be proposed.
      res.set_content("{\"name\":\"lodash\",\"dist-tags\":{\"latest\":\"4.18.0\"},\"versions\":{" + version("4.17.21") +
                          "," + version("4.18.0") + "},\"time\":{\"4.17.21\":\"" + daysAgo(30) + "\",\"4.18.0\":\"" +
                          daysAgo(5) + "\"}}",
                      "application/json");
    });
    server_.Start();
  }
  std::string url() const { return server_.URL("/"); }
  // Raised while the server handles a request and read by the test, hence atomic.
  std::atomic<int> requests{0};

 private:
  // Declared last and therefore destroyed first, so the counter outlives the server whose handler
  // raises it.
  http::testing::TestServer server_;
};

// The caret lets the minor and patch parts grow, so ^4.17.0 admits 4.17.21 as well as 4.18.0 and
// leaves room for an update inside the constraint.
constexpr const char* kPackageJson =
    "{\n  \"name\": \"x\",\n  \"version\": \"1.0.0\",\n"
    "  \"dependencies\": {\n    \"lodash\": \"^4.17.0\"\n  }\n}\n";

TEST_F(Crawlers, NpmWithoutLockFileEditsPackageJson) {
  s.write("bin/.keep", "");
  NpmRegistry registry;
  s.write("package.json", kPackageJson);
  s.write("manifest.yaml", "name: Npm\nautodiscovery:\n  crawlers:\n    npm:\n      url: " + registry.url() + "\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  for (const char* part : {"name: Bump \"lodash\" package version", "kind: npm", "pattern: ^4.17.0", "minimum: 3d",
                           "kind: json", "key: dependencies.lodash", "file: package.json"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;

  r = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // A lower bound: the point is that the registry named in the manifest was asked, not how often.
  EXPECT_GE(registry.requests.load(), 1);
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "4.18.0")) << output;
  EXPECT_EQ(s.read("package.json"), kPackageJson);
}

// Runs the machine's own npm against the loopback registry, because the lock file is updated by an
// npm command and not by editing JSON.
TEST_F(Crawlers, NpmLockFileUpdatedThroughNpm) {
  // `command -v` fails when the shell can't find npm. The search uses the test process's own PATH,
  // not the reduced one of the fixture.
  if (system("command -v npm >/dev/null 2>&1") != 0) GTEST_SKIP() << "npm is not installed";
  NpmRegistry registry;
  // The lock file pins 4.17.21, which becomes the lower bound of the expected pattern: ">=4.17.21,
  // ^4.17.0" instead of the plain constraint.
  const std::string lock =
      "{\n  \"name\": \"x\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n"
      "  \"requires\": true,\n  \"packages\": {\n    \"\": {\n      \"name\": \"x\",\n"
      "      \"version\": \"1.0.0\",\n      \"dependencies\": {\n        \"lodash\": \"^4.17.0\"\n"
      "      }\n    },\n    \"node_modules/lodash\": {\n      \"version\": \"4.17.21\",\n"
      "      \"resolved\": \"" +
      registry.url() + "lodash/-/lodash-4.17.21.tgz\"\n    }\n  }\n}\n";
  s.write("package.json", kPackageJson);
  s.write("package-lock.json", lock);
  // Points npm at the loopback registry, keeps its cache in the scratch directory and turns off
  // the audit and funding steps, which have no part in the test.
  s.write("npmrc", "registry=" + registry.url() + "\ncache=" + s.dir() + "/npm-cache\naudit=false\nfund=false\n");
  s.write("manifest.yaml", "name: Npm\nautodiscovery:\n  crawlers:\n    npm:\n      url: " + registry.url() +
                               "\n      npmrcpath: " + s.dir() + "/npmrc\n");
  // The system PATH replaces the default so that the real npm is found, and HOME moves to the
  // scratch directory so that the user's own .npmrc has no say.
  std::map<std::string, std::string> env{{"PATH", systemPath()}, {"HOME", s.dir()}};
  auto r = run({"manifest", "show", "--config", "manifest.yaml"}, env);
  EXPECT_EQ(r.status, 0) << output;
  // At this stage the version is still a template piped through `shellquote`; the diff below shows
  // it filled in as '4.18.0'.
  for (const std::string part :
       {std::string("pattern: '>=4.17.21, ^4.17.0'"),
        std::string("command: npm install --package-lock-only --dry-run=$DRY_RUN 'lodash'@{{ source \"npm\" | "
                    "shellquote }}"),
        std::string("- package-lock.json"), std::string("- package.json"), std::string("name: NPM_CONFIG_USERCONFIG"),
        std::string("kind: shell")})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "kind: json")) << "the lock file's command edits package.json too";

  r = run({"pipeline", "diff", "--config", "manifest.yaml"}, env);
  EXPECT_EQ(r.status, 0) << output;
  // The version arrives as one quoted shell word; npm asked the registry too.
  EXPECT_TRUE(contains(output,
                       "ran shell command \"npm install --package-lock-only --dry-run=$DRY_RUN "
                       "'lodash'@'4.18.0'\""))
      << output;
  // At least one request comes from the program looking for versions and one from npm resolving
  // the package.
  EXPECT_GE(registry.requests.load(), 2);
  // npm really runs during the diff. What keeps it from writing either file is
  // `--dry-run=$DRY_RUN`.
  EXPECT_EQ(s.read("package.json"), kPackageJson);
  EXPECT_EQ(s.read("package-lock.json"), lock);
}

TEST_F(Crawlers, YarnLockWithoutYarnIsSkipped) {
  s.write("bin/.keep", "");
  s.write("package.json", kPackageJson);
  s.write("yarn.lock", "lodash@^4.17.0:\n  version \"4.17.21\"\n");
  s.write("manifest.yaml", "name: Npm\nautodiscovery:\n  crawlers:\n    npm: {}\n");
  auto r = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "skipping, Yarn lock file detected but Korvatine couldn't detect the yarn command to "
                       "update it in case of a package.json update"))
      << output;
  EXPECT_TRUE(contains(output, "=> Total manifest detected: 0")) << output;

  // Both fakes print a version number whatever their arguments, which is enough for the crawler to
  // offer the Yarn command.
  program("yarn", "echo 1.22.19\n");
  program("npm", "echo 7.24.0\n");
  r = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // The shell test skips the whole command in a dry run, unlike the npm command, which receives
  // DRY_RUN as the value of a flag.
  EXPECT_TRUE(contains(output,
                       "if [ \"$DRY_RUN\" != \"true\" ]; then yarn add --mode update-lockfile "
                       "'lodash'@{{ source \"npm\" | shellquote }}; fi"))
      << output;
  EXPECT_TRUE(contains(output, "- yarn.lock")) << output;
}

TEST_F(Crawlers, NpmSecurityModeMovesToTheFixedVersion) {
  s.write("bin/.keep", "");
  // The installed version 4.17.20 lies just below the fix, so the update has to go to 4.17.21.
  const std::string url = startOsv("4.17.20", advisory("npm", "lodash", "4.17.21"));
  // `ranged` has a constraint and no lock file to pin it, so there is no single version to check.
  // It must be skipped with a message while lodash, given exactly, is handled.
  const std::string pkg = "{\"dependencies\": {\"lodash\": \"4.17.20\", \"ranged\": \"^1.0.0\"}}\n";
  s.write("package.json", pkg);
  // The threshold equals the advisory's own severity, so HIGH has to pass a minimum of HIGH.
  auto r = diffSecurity("npm", url, "        minseverity: HIGH\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "no lock file found for \"package.json\", skipping its dependencies using a version "
                       "constraint: ranged"))
      << output;
  // The pipeline's title is printed in capitals, hence the spelling here.
  EXPECT_TRUE(contains(output, "BUMP \"LODASH\" PACKAGE VERSION TO")) << output;
  EXPECT_TRUE(contains(output, "4.17.21")) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_EQ(s.read("package.json"), pkg);
}

TEST_F(Crawlers, GoSecurityModeMovesToTheFixedVersion) {
  s.write("bin/.keep", "");
  // The advisory names the fix without the leading "v" that Go versions carry, so 1.2.5 has to
  // come out as v1.2.5 in the messages below.
  const std::string url = startOsv("v1.2.0", advisory("Go", "example.test/a/b", "1.2.5"));
  s.write("go.mod", kGoMod);
  // No `minseverity` is given, so the HIGH advisory has to count under the crawler's default.
  auto r = diffSecurity("golang", url);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "version \"v1.2.5\" of Go package \"example.test/a/b\" fixes the known "
                       "vulnerabilities of version \"v1.2.0\""))
      << output;
  EXPECT_TRUE(contains(output,
                       "⚠ - go.mod should update Module path \"example.test/a/b\" version from \"v1.2.0\" to "
                       "\"v1.2.5\""))
      << output;
  EXPECT_FALSE(contains(output, "Get latest Go version")) << "no Go version manifest in security mode";
  EXPECT_EQ(s.read("go.mod"), kGoMod);
}

}  // namespace
}  // namespace korvatine::e2e
