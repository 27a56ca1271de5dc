#include "e2e/registryserver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "e2e/gitservers.hpp"
#include "e2e/harness.hpp"

extern char** environ;

namespace korvatine::e2e {

namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void mustRun(const std::vector<std::string>& argv, const std::string& cwd) {
  std::map<std::string, std::string> env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  RunResult r = RunProgram(argv, env, cwd);
  if (r.status != 0) throw std::runtime_error("registryserver: " + argv[0] + " failed: " + r.err);
}

}  // namespace

RegistryServer::RegistryServer(Mode mode, const std::string& username, const std::string& password) {
  std::string templ = (fs::temp_directory_path() / "korvatine-registry-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("registryserver: mkdtemp failed");
  root_ = templ;
  port_ = FreePort();
  std::string config = "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\n"
                       "storage:\n  filesystem:\n    rootdirectory: " + root_ + "/data\n  delete:\n    enabled: true\n"
                       "http:\n  addr: 127.0.0.1:" + std::to_string(port_) + "\n";
  if (mode == TLSBasic) {
    mustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", root_ + "/key.pem", "-out", caFile(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"},
            root_);
    mustRun({"htpasswd", "-B", "-b", "-c", root_ + "/htpasswd", username, password}, root_);
    config += "  tls:\n    certificate: " + caFile() + "\n    key: " + root_ + "/key.pem\n" +
              "auth:\n  htpasswd:\n    realm: test-registry\n    path: " + root_ + "/htpasswd\n";
  }
  writeText(root_ + "/config.yml", config);

  std::string log = root_ + "/registry.log";
  std::vector<std::string> args{"docker-registry", "serve", root_ + "/config.yml"};
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = ::posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("registryserver: cannot start docker-registry");

  // Polled on /v2/ until it answers (401 counts: the registry is up).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string probe = mode == TLSBasic ? "https://" + host() + "/v2/" : "http://" + host() + "/v2/";
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      throw std::runtime_error("registryserver: docker-registry exited: " + readText(log));
    }
    std::map<std::string, std::string> env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    RunResult r = RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", caFile(), probe}, env, root_);
    if (r.out == "200" || r.out == "401") return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("registryserver: docker-registry did not answer: " + readText(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

RegistryServer::~RegistryServer() {
  if (pid_ > 0) StopProcess(pid_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace korvatine::e2e
