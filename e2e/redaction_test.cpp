// A password in an address never leaves the program: not in the result line,
// not in an error, not in the exported report (description and spec copy),
// also when the manifest takes it from the environment. Nor does any value
// the manifest reads from the environment or a secrets file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/harness.hpp"
#include "pkg/core/pipeline/config/testing.hpp"

namespace korvatine::e2e {
namespace {

const std::string kPassword = "s3cr3t-Pw";

class YamlServer {
 public:
  YamlServer() {
    server_.Get("/x.yaml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("version: 9.9.9\n", "application/yaml");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~YamlServer() {
    server_.stop();
    thread_.join();
  }
  // The address of `path` with the password taken from $PW by the manifest.
  std::string address(const std::string& path) const {
    return "http://alice:{{ requiredEnv \"PW\" }}@127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Every file below `dir` that holds `needle`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

TEST(Redaction, PasswordsInYamlAddressesNeverShow) {
  YamlServer server;
  Scratch s;
  s.write("found.yaml",
          "name: found\n"
          "sources:\n"
          "  remote:\n"
          "    kind: yaml\n"
          "    spec:\n"
          "      file: '" + server.address("/x.yaml") + "'\n"
          "      key: $.version\n"
          "targets:\n"
          "  remote:\n"
          "    kind: yaml\n"
          "    sourceid: remote\n"
          "    spec:\n"
          "      file: '" + server.address("/x.yaml") + "'\n"
          "      key: $.version\n");
  s.write("missing.yaml",
          "name: missing\n"
          "sources:\n"
          "  remote:\n"
          "    kind: yaml\n"
          "    spec:\n"
          "      file: '" + server.address("/missing.yaml") + "'\n"
          "      key: $.version\n");
  std::map<std::string, std::string> env{{"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"PW", kPassword}};
  std::string shown;
  for (const std::string manifest : {"found.yaml", "missing.yaml"}) {
    RunResult r = s.korvatine({"pipeline", "apply", "--debug", "--config", manifest, "--export-report-to-yaml"}, env);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    shown += r.out + r.err;
  }
  EXPECT_FALSE(contains(shown, kPassword)) << shown;
  EXPECT_FALSE(contains(shown, "alice")) << shown;
  // What each text says, with the address masked.
  EXPECT_TRUE(contains(shown, "\"9.9.9\"")) << shown;
  EXPECT_TRUE(contains(shown, "http://****:****@127.0.0.1:")) << shown;
  EXPECT_TRUE(contains(shown, "HTTP return code 404 for URL \"http://****:****@127.0.0.1:")) << shown;
  EXPECT_TRUE(contains(shown, "/missing.yaml\" does not exist")) << shown;
  EXPECT_TRUE(contains(shown, "unsupported filename prefix")) << shown;
  // Nothing written below the scratch directory (reports included) holds it.
  EXPECT_EQ(filesHolding(s.dir(), kPassword), std::vector<std::string>{});
  EXPECT_FALSE(filesHolding(s.dir(), "http://****:****@127.0.0.1:").empty()) << "the reports were exported";
}

// A token taken from the environment and a value decrypted from a secrets
// file, used outside any user information (a query, a path), are masked in
// the debug lines, the templating diff and the exported report.
TEST(Redaction, EnvironmentAndSecretValuesNeverShow) {
  const std::string token = "env-t0ken-5ecret", decrypted = "sops-d3crypted-value";
  httplib::Server server;
  server.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("1.0.0", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  sops::testing::TempDir keys;
  core::pipeline::config::testing::AgeSealer sealer(keys);
  if (!sealer.ready()) {
    server.stop();
    thread.join();
    GTEST_SKIP() << "age and age-keygen are needed";
  }
  Scratch s;
  s.write("secrets.yaml", sealer.seal(Value::object({{"key", decrypted}}), false));
  s.write("m.yaml",
          "name: masked\n"
          "sources:\n"
          "  remote:\n"
          "    kind: http\n"
          "    spec:\n"
          "      url: 'http://127.0.0.1:" + std::to_string(port) +
              "/v/{{ .key }}?t={{ requiredEnv \"TOK\" }}'\n");
  std::map<std::string, std::string> env{
      {"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"TOK", token}, {"SOPS_AGE_KEY_FILE", sealer.keyFile()}};
  std::string shown;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"manifest", "show", "--debug", "--config", "m.yaml", "--secrets", "secrets.yaml"},
        std::vector<std::string>{"pipeline", "diff", "--debug", "--config", "m.yaml", "--secrets", "secrets.yaml",
                                 "--export-report-to-yaml"}}) {
    RunResult r = s.korvatine(args, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    shown += r.out + r.err;
  }
  server.stop();
  thread.join();
  EXPECT_TRUE(contains(shown, "Golang templating change detected:")) << shown;
  EXPECT_TRUE(contains(shown, "/v/****?t=****")) << shown;
  for (const std::string& secret : {token, decrypted}) {
    EXPECT_FALSE(contains(shown, secret)) << secret << "\n" << shown;
    EXPECT_EQ(filesHolding(s.dir(), secret), std::vector<std::string>{}) << secret;
  }
}

}  // namespace
}  // namespace korvatine::e2e
