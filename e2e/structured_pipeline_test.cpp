// Pipelines with json, toml and csv resources and the jsonmatch transformer,
// run by the built binary on local files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::e2e {
namespace {

class StructuredPipeline : public CommandFixture {
 protected:
  RunResult run(const std::string& command, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"pipeline", command, "--config", "manifest.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    return CommandFixture::run(args);
  }
  // The text of the one exported YAML report.
  std::string report() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(s.dir()))
      if (e.is_regular_file() && e.path().parent_path().parent_path().filename() == "report") {
        std::string rel = std::filesystem::relative(e.path(), s.dir()).string();
        return s.read(rel);
      }
    return "";
  }
  // Runs a shell command in the scratch directory and gives its output.
  std::string shell(const std::string& command) const {
    std::string cmd = "cd '" + s.dir() + "' && " + command + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
};

const std::string kPackage = R"({"name":"x","dependencies":{"socket.io":"4.0.0","b":"1"}})";

std::string packageManifest() {
  return "name: json pipeline\n"
         "sources:\n"
         "  release:\n"
         "    kind: json\n"
         "    spec:\n"
         "      file: release.json\n"
         "      engine: sift\n"
         "      key: get(\"versions\")[*].v\n"
         "      versionfilter:\n"
         "        kind: semver\n"
         "targets:\n"
         "  package:\n"
         "    name: bump socket.io\n"
         "    kind: json\n"
         "    sourceid: release\n"
         "    spec:\n"
         "      file: package.json\n"
         "      key: dependencies.socket\\.io\n";
}

TEST_F(StructuredPipeline, JsonTargetReplacesOnlyTheValue) {
  s.write("release.json", R"({"versions":[{"v":"4.6.0"},{"v":"4.7.5"},{"v":"3.0.0"}]})");
  s.write("package.json", kPackage);
  s.write("manifest.yaml", packageManifest());
  RunResult d = run("diff");
  EXPECT_EQ(d.status, 0) << output;
  EXPECT_EQ(s.read("package.json"), kPackage);
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  std::string want = kPackage;
  want.replace(want.find("4.0.0"), 5, "4.7.5");
  EXPECT_EQ(s.read("package.json"), want);
  EXPECT_TRUE(contains(output, "1 json file(s) updated:\n\t* key \"dependencies.socket\\\\.io\", from file "
                               "\"package.json\",  updated from \"4.0.0\" to \"4.7.5\""))
      << output;
  EXPECT_TRUE(contains(output, "Engine \"sift/v1\" is deprecated and will be removed in a future korvatine version. "
                               "Please use \"sift/v3\" instead."))
      << output;
  EXPECT_EQ(shell("jq -r '.dependencies[\"socket.io\"]' package.json"), "4.7.5\n");
}

TEST_F(StructuredPipeline, JsonSpecProblemsAreLoggedTogether) {
  s.write("package.json", kPackage);
  s.write("manifest.yaml",
          "name: bad\ntargets:\n  t:\n    kind: json\n    spec:\n      file: package.json\n      files: [a.json]\n");
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  size_t key = output.find("json key or query undefined");
  size_t both = output.find("parameter \"file\" and \"files\" are mutually exclusive");
  size_t wrong = output.find("wrong spec content");
  ASSERT_NE(key, std::string::npos) << output;
  ASSERT_NE(both, std::string::npos) << output;
  ASSERT_NE(wrong, std::string::npos) << output;
  EXPECT_LT(key, wrong);
  EXPECT_LT(both, wrong);
}

const std::string kCargo = "# demo crate\n[package]\nname = \"demo\"\nversion = \"0.1.0\" # bumped by hand\n\n"
                           "[dependencies]\nserde = { version = \"1.0.100\", features = [\"derive\"] }\n";

std::string cargoManifest() {
  return "name: toml pipeline\n"
         "sources:\n"
         "  version:\n"
         "    kind: toml\n"
         "    spec:\n"
         "      file: release.toml\n"
         "      key: package.version\n"
         "targets:\n"
         "  serde:\n"
         "    name: bump serde\n"
         "    kind: toml\n"
         "    sourceid: version\n"
         "    spec:\n"
         "      file: Cargo.toml\n"
         "      engine: sift\n"
         "      key: get(\"dependencies\").get(\"serde\").version\n";
}

TEST_F(StructuredPipeline, TomlTargetKeepsCommentsAndLayout) {
  s.write("release.toml", "[package]\nversion = \"1.0.210\"\n");
  s.write("Cargo.toml", kCargo);
  s.write("manifest.yaml", cargoManifest());
  RunResult d = run("diff", {"--export-report-to-yaml"});
  EXPECT_EQ(d.status, 0) << output;
  EXPECT_EQ(s.read("Cargo.toml"), kCargo);
  EXPECT_TRUE(contains(output, "for key \"package.version\"'")) << output;
  std::string yaml = report();
  EXPECT_TRUE(contains(yaml, "⚠")) << yaml;
  EXPECT_TRUE(contains(yaml, "files: []")) << yaml;  // no file listed in dry run
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  std::string want = kCargo;
  want.replace(want.find("1.0.100"), 7, "1.0.210");
  EXPECT_EQ(s.read("Cargo.toml"), want);
  EXPECT_EQ(shell("python3 -c 'import tomllib;print(tomllib.load(open(\"Cargo.toml\",\"rb\"))[\"dependencies\"][\"serde\"][\"version\"])'"),
            "1.0.210\n");
}

TEST_F(StructuredPipeline, CsvWithSemicolons) {
  std::string csv = "name;version\n# pinned\nnginx;1.0\nredis;7.0\n";
  s.write("versions.csv", csv);
  s.write("current.csv", "name;version\nnginx;1.2\n");
  s.write("manifest.yaml",
          "name: csv pipeline\n"
          "sources:\n  v:\n    kind: csv\n    spec:\n      file: current.csv\n      comma: 59\n      key: .[0].version\n"
          "conditions:\n  both:\n    kind: csv\n    sourceid: v\n    spec:\n      files: [current.csv, current.csv]\n"
          "      comma: 59\n      key: .[0].version\n"
          "targets:\n  t:\n    name: bump nginx\n    kind: csv\n    sourceid: v\n    spec:\n      file: versions.csv\n"
          "      comma: 59\n      key: .[0].version\n");
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("versions.csv"), "name;version\n# pinned\nnginx;1.2\nredis;7.0\n");
  EXPECT_TRUE(contains(output, "is correctly set to \"1.2\"\n\nkey \".[0].version\"")) << output;
}

TEST_F(StructuredPipeline, JsonMatchPicksFromTheSourceValue) {
  s.write("data.json", R"({"tags":[{"n":"1.0"},{"n":"1.1"},{"n":"1.2"}]})");
  auto manifest = [](const std::string& step) {
    return "name: jsonmatch\n"
           "sources:\n  tags:\n    kind: json\n    spec:\n      file: data.json\n      engine: sift\n      key: .\n"
           "    transformers:\n      - jsonmatch:\n" +
           step;
  };
  s.write("manifest.yaml", manifest("          key: tags[*].n\n          multiplematchselector: \"[-1]\"\n"));
  RunResult last = run("diff");
  EXPECT_EQ(last.status, 0) << output;
  EXPECT_TRUE(contains(output, "into \"1.2\"")) << output;
  s.write("manifest.yaml", manifest("          key: tags[*].n\n          multiplematchselector: \"[3]\"\n"));
  RunResult out = run("diff");
  EXPECT_NE(out.status, 0);
  EXPECT_TRUE(contains(output, "selector out of range for query \"tags[*].n\" (3 vs 3)")) << output;
  s.write("manifest.yaml",
          manifest("          key: tags[*].n\n          multiplematchselector: \"[99999999999999999999]\"\n"));
  RunResult huge = run("diff");
  EXPECT_NE(huge.status, 0);
  EXPECT_TRUE(contains(output, "invalid multiple match selector \"[99999999999999999999]\"")) << output;
  EXPECT_FALSE(contains(output, "unexpected failure")) << output;
  s.write("manifest.yaml", manifest("          key: nope\n          nomatchresult: <input>\n"));
  RunResult kept = run("diff");
  EXPECT_EQ(kept.status, 0) << output;
  EXPECT_FALSE(contains(output, "transformed")) << output;
}

TEST_F(StructuredPipeline, AddressesAreMaskedInEveryLine) {
  http::testing::TestServer server;
  server.server().Get("/release.toml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[package]\nversion = \"2.0.0\"\n", "application/toml");
  });
  server.Start();
  std::string address = "http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/release.toml";
  s.write("manifest.yaml", "name: masked\nsources:\n  v:\n    kind: toml\n    spec:\n      file: " + address +
                               "\n      key: package.version\n"
                               "conditions:\n  c:\n    kind: toml\n    sourceid: v\n    spec:\n      file: " +
                               address + "\n      key: package.nope\n");
  RunResult r = run("diff", {"--export-report-to-yaml"});
  EXPECT_TRUE(contains(output, "value \"2.0.0\", found in file \"http://****:****@127.0.0.1")) << output;
  EXPECT_FALSE(contains(output, "s3cret")) << output;
  EXPECT_FALSE(contains(report(), "s3cret")) << report();
}

}  // namespace
}  // namespace korvatine::e2e
