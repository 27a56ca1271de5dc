// Pipelines following crates and Bazel modules, run by the built binary:
// a Cargo index made on disk, a crates API and a Bazel registry on a
// loopback server, and a MODULE.bazel rewritten in place.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::e2e {
namespace {

class RegistryPipelines : public CommandFixture {
 protected:
  void SetUp() override {
    auto& srv = server.server();
    srv.Get("/api/v1/crates/serde", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      authorizations.push_back(req.get_header_value("Authorization"));
      res.set_content(R"({"crate":{"name":"serde"},"versions":[{"num":"1.9.0","yanked":false},)"
                      R"({"num":"1.10.0","yanked":false},{"num":"2.0.0","yanked":true}]})",
                      "application/json");
    });
    srv.Get("/api/v1/crates/locked", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content(R"({"errors":[{"detail":"must be logged in"}]})", "application/json");
    });
    srv.Get("/modules/rules_go/metadata.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"versions":["0.41.0","0.42.0","0.43.0"],"yanked_versions":{"0.43.0":"broken"}})",
                      "application/json");
    });
    srv.Get("/modules/plain/metadata.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"versions":["1.0.0","1.1.0","2.0.0-rc.1"]})", "application/json");
    });
    srv.Get("/modules/down/metadata.json", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("registry is down", "text/plain");
    });
    server.Start();
  }

  RunResult run(const std::string& command, bool report = false) {
    std::vector<std::string> args{"pipeline", command, "--config", "manifest.yaml"};
    if (report) {
      args.push_back("--export-report-to-yaml");
      args.push_back("--debug");
    }
    return CommandFixture::run(args);
  }

  // The exported report file named in the output.
  std::string exportedReport() {
    return ExportedReport(output);
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> authorizations;
};

TEST_F(RegistryPipelines, CargoIndexOnDisk) {
  s.write("index/se/rd/serde",
          "{\"name\":\"serde\",\"vers\":\"1.0.0\",\"yanked\":false}\n"
          "{\"name\":\"serde\",\"vers\":\"1.0.1\",\"yanked\":false}\n"
          "{\"name\":\"serde\",\"vers\":\"1.0.2\",\"yanked\":true}\n");
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("cargopackage",
                                  "      package: serde\n"
                                  "      registry:\n"
                                  "        rootdir: ./index\n"
                                  "      versionfilter:\n"
                                  "        kind: semver\n"));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.0.1");
  EXPECT_TRUE(contains(output, "version \"1.0.1\" found for cargo package name \"serde\"")) << output;
}

TEST_F(RegistryPipelines, CargoApiWithTokenKeepsItSecret) {
  const std::string token = "tok-5ecret-0451";
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("cargopackage",
                                  "      package: serde\n"
                                  "      registry:\n"
                                  "        url: " +
                                      server.URL("/api/v1/crates") +
                                      "\n"
                                      "        auth:\n"
                                      "          token: " +
                                      token +
                                      "\n"
                                      "          headerformat: \"Token %s\"\n"));
  RunResult r = run("apply", true);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.10.0") << "versions are ordered as versions, not as texts";
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_FALSE(authorizations.empty());
    EXPECT_EQ(authorizations.front(), "Token " + token);
  }
  EXPECT_FALSE(contains(output, token)) << output;
  std::string report = exportedReport();
  EXPECT_FALSE(report.empty()) << output;
  EXPECT_TRUE(contains(report, "package: serde")) << report;
  EXPECT_FALSE(contains(report, token)) << report;

  s.write("manifest.yaml", toFile("cargopackage", "      package: locked\n      registry:\n        url: " +
                                                      server.URL("/api/v1/crates") + "\n"));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "cargo registry \"" + server.URL("/api/v1/crates") +
                                   "\" answered HTTP 401 for crate \"locked\""))
      << output;
}

TEST_F(RegistryPipelines, BazelRegistryFeedsModuleFile) {
  const std::string before =
      "module(name = \"me\", version = \"1.0\")\r\n"
      "\r\n"
      "bazel_dep(name = \"rules_go\",\n"
      "    version = \"0.41.0\",\n"
      "    repo_name = \"io_rules_go\")\n"
      "bazel_dep(name = \"gazelle\", version = \"0.41.0\")\r\n";
  s.write("MODULE.bazel", before);
  s.write("manifest.yaml",
          "name: bazel\n"
          "sources:\n"
          "  registry:\n"
          "    kind: bazelregistry\n"
          "    spec:\n"
          "      module: rules_go\n"
          "      url: " +
              server.URL("/modules/{module}/metadata.json") +
              "\n"
              "targets:\n"
              "  module:\n"
              "    name: module\n"
              "    kind: bazelmod\n"
              "    sourceid: registry\n"
              "    spec:\n"
              "      file: MODULE.bazel\n"
              "      module: rules_go\n");
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  std::string expected = before;
  expected.replace(expected.find("0.41.0"), 6, "0.42.0");
  EXPECT_EQ(s.read("MODULE.bazel"), expected);
  EXPECT_TRUE(contains(output, "version \"0.42.0\" found for module \"rules_go\"")) << output;

  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("MODULE.bazel"), expected);
  EXPECT_TRUE(contains(output, "is already set to \"0.42.0\"")) << output;
}

TEST_F(RegistryPipelines, BazelRegistryDefaultPickAndErrorBody) {
  s.write("out.txt", "");
  auto spec = [this](const std::string& module) {
    return "      module: " + module + "\n      url: " + server.URL("/modules/{module}/metadata.json") + "\n";
  };
  s.write("manifest.yaml", toFile("bazelregistry", spec("plain")));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.1.0");

  s.write("manifest.yaml", toFile("bazelregistry", spec("down")));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "registry returned status 500: registry is down")) << output;

  s.write("manifest.yaml", toFile("bazelregistry", spec("../down")));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "wrong spec content")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
