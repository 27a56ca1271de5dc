/*
 * Brings up a fake Terraform registry. The constructor makes a test CA, a localhost certificate
 * and a signing key, spawns registry.py with them, and waits for the info.json that tells it the
 * port and the package hashes. That file is thus both the ready signal and the data channel.
 * Afterwards the hashes are answered from memory, while requests() reads the log file afresh on
 * each call. The destructor ends and reaps the server before deleting its directory.
 */
#include "lib/testservers/terraform/registry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/testservers/run.hpp"
#include "testpaths.hpp"

extern char** environ;

namespace korvatine::testservers {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void mustRun(const std::vector<std::string>& argv, const std::string& cwd) {
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  RunResult r = RunProgram(argv, env, cwd);
  if (r.status != 0) throw std::runtime_error("fake terraform registry: " + argv[0] + " failed: " + r.err);
}

}  // namespace

FakeTerraformRegistry::FakeTerraformRegistry() {
  std::string templ = (fs::temp_directory_path() / "korvatine-tfregistry-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("fake terraform registry: mkdtemp failed");
  dir_ = templ;
  // A test CA and a certificate for localhost that it issued.
  mustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           "ca-key.pem", "-out", "ca.pem", "-days", "2", "-subj", "/CN=korvatine test CA"},
          dir_);
  // Without -x509 this yields only a signing request, which the CA turns into a certificate below.
  mustRun({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           "key.pem", "-out", "cert.csr", "-subj", "/CN=localhost"},
          dir_);
  {
    // The block closes the stream, so the extension is on disk before openssl reads it.
    std::ofstream ext(dir_ + "/ext.cnf");
    ext << "subjectAltName=DNS:localhost\n";
  }
  // The alternative name is supplied through -extfile at signing, as it is not part of the
  // request. -CAcreateserial makes the serial number file a new CA lacks.
  mustRun({"openssl", "x509", "-req", "-in", "cert.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial",
           "-out", "cert.pem", "-days", "2", "-extfile", "ext.cnf"},
          dir_);

  // The key lives in the home of keys_; the server finds it through GNUPGHOME and picks it by the
  // fingerprint passed as an argument.
  GpgKeys::Key key = keys_.primary("Registry <registry@example.test>");

  std::vector<std::string> args{"python3", std::string(KORVATINE_SOURCE_DIR) + "/lib/testservers/terraform/registry.py", dir_,
                                key.fingerprint};
  // argv and envp hold pointers into args and envs, which must not change before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs{"PATH=/usr/bin:/bin", "GNUPGHOME=" + keys_.home(), "HOME=" + keys_.home()};
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = dir_ + "/server.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = ::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("fake terraform registry: cannot start python3");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The file is parsed once, right after it appears, so its content has to be complete by then.
  while (!fs::exists(dir_ + "/info.json")) {
    int status = 0;
    // Notices a script that has exited, so its log is reported without waiting out the 30 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      throw std::runtime_error("fake terraform registry exited: " + readFile(log));
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("fake terraform registry did not start: " + readFile(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto info = nlohmann::json::parse(readFile(dir_ + "/info.json"));
  port_ = info["port"].get<int>();
  // Keyed by platform, such as linux_amd64. h1() looks keys up with at(), so an unlisted platform
  // throws std::out_of_range.
  for (const auto& [k, v] : info["h1"].items()) h1_[k] = v.get<std::string>();
  for (const auto& [k, v] : info["zh"].items()) zh_[k] = v.get<std::string>();
}

FakeTerraformRegistry::~FakeTerraformRegistry() {
  // The guard matters because kill with pid 0 would signal this process's whole group.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // This wait has no time limit and no SIGKILL behind it, so the server must end on SIGTERM.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Names the CA rather than the server's certificate, as clients verify the chain up to it.
std::map<std::string, std::string> FakeTerraformRegistry::env() const { return {{"SSL_CERT_FILE", dir_ + "/ca.pem"}}; }

std::vector<std::string> FakeTerraformRegistry::zh() const {
  std::vector<std::string> out;
  for (const auto& [name, hash] : zh_) out.push_back(hash);
  // The map is ordered by its keys, so the hashes need their own sort. Equal hashes are kept.
  std::sort(out.begin(), out.end());
  return out;
}

// A log that does not exist yet reads as an empty string.
std::string FakeTerraformRegistry::requests() const { return readFile(dir_ + "/requests.log"); }

}  // namespace korvatine::testservers
