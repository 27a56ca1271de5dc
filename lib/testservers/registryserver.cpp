/*
 * Starts a throwaway docker-registry on a loopback port and fills registries with small
 * multi-platform images. The constructor collects certificate, password file and configuration in
 * a scratch directory, as the mode asks, spawns the server and returns once its HTTP API answers.
 * PushIndex does not need that object: it takes a host string and pushes configurations, then
 * manifests, then the index that ties them together. Destruction stops the server before its
 * directory is deleted.
 */
#include "lib/testservers/registryserver.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/testservers/run.hpp"
#include "lib/testservers/serverprocesses.hpp"

namespace korvatine::testservers {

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
  std::map<std::string, std::string> env{{"PATH", systemPath()}};
  RunResult r = RunProgram(argv, env, cwd);
  if (r.status != 0) throw std::runtime_error("registryserver: " + argv[0] + " failed: " + r.err);
}

}  // namespace

RegistryServer::RegistryServer(Mode mode, const std::string& username, const std::string& password) {
  std::string templ = (fs::temp_directory_path() / "korvatine-registry-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so templ holds the real directory name
  // afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("registryserver: mkdtemp failed");
  root_ = templ;
  port_ = FreePort();
  std::string config = "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\n"
                       "storage:\n  filesystem:\n    rootdirectory: " + root_ + "/data\n  delete:\n    enabled: true\n"
                       "http:\n  addr: 127.0.0.1:" + std::to_string(port_) + "\n";
  if (mode == TLSBasic) {
    // Clients connect by address, and TLS clients match an address against subjectAltName, hence
    // the IP entry there. -nodes leaves the key unencrypted, since nobody is there to type a
    // passphrase.
    mustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", root_ + "/key.pem", "-out", caFile(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"},
            root_);
    // These indented lines continue the "http:" section that ends the base text, so they must be
    // appended before the top-level "auth:" key.
    config += "  tls:\n    certificate: " + caFile() + "\n    key: " + root_ + "/key.pem\n";
  }
  if (mode != Plain) {
    // -B selects bcrypt, the only htpasswd format the registry accepts.
    mustRun({"htpasswd", "-B", "-b", "-c", root_ + "/htpasswd", username, password}, root_);
    config += "auth:\n  htpasswd:\n    realm: test-registry\n    path: " + root_ + "/htpasswd\n";
  }
  writeText(root_ + "/config.yml", config);

  std::string log = root_ + "/registry.log";
  std::map<std::string, std::string> env{{"PATH", systemPath()}};
  pid_t pid = procs_.start({"docker-registry", "serve", root_ + "/config.yml"}, env, log);
  procs_.waitForPort(port_, pid, log);

  // Listening is not serving yet: polled on /v2/ until it answers (401 counts).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string probe = (mode == TLSBasic ? "https://" : "http://") + host() + "/v2/";
  while (true) {
    // The body is discarded, so r.out is just the status code. A failed connection prints 000 and
    // the loop goes on.
    RunResult r = RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", caFile(), probe}, env, root_);
    if (r.out == "200" || r.out == "401") return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("registryserver: docker-registry did not answer: " + readText(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

RegistryServer::~RegistryServer() {
  procs_.stopAll();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

PushedIndex PushIndex(const std::string& host, const std::string& repository, const std::string& tag,
                      const PushOptions& options) {
  auto ref = oci::ParseReference(host + "/" + repository);
  if (!ref) throw std::runtime_error("registryserver: " + ref.error().message());
  // Plain HTTP is fixed here, so this fits the Plain and PlainBasic modes, not TLSBasic.
  oci::Repository repo(*ref, {.PlainHTTP = true, .Credentials = options.credentials});
  auto must = [](const Status& st) {
    if (!st) throw std::runtime_error("registryserver: pushing: " + st.error().message());
  };
  PushedIndex pushed;
  oci::Index index;
  index.MediaType = oci::MediaTypeImageIndex;
  index.Annotations = options.annotations;
  for (const std::string& arch : options.architectures) {
    oci::Descriptor config = oci::EmptyJSONDescriptor();
    std::string configContent = oci::EmptyJSON;
    if (!options.created.empty()) {
      // For "amd64" this gives {"architecture":"amd64","os":"linux","created":"..."}. The values
      // are inserted without JSON escaping, so they must not contain quotes or backslashes.
      configContent = R"({"architecture":")" + arch + R"(","os":"linux","created":")" + options.created + "\"}";
      config = oci::DescriptorFor("application/vnd.oci.image.config.v1+json", configContent);
    }
    // The configuration goes up before the manifest naming it, because a registry may refuse a
    // manifest whose blobs it does not hold.
    must(repo.Push(config, configContent));
    oci::Manifest m;
    m.MediaType = oci::MediaTypeImageManifest;
    m.Config = config;
    m.Config.Data.clear();
    // With the empty configuration, the arch annotation is what makes the amd64 and arm64
    // manifests differ; without it they would share one digest.
    m.Annotations = {{"arch", arch}, {"tag", tag}};
    std::string content = oci::Marshal(m);
    oci::Descriptor d = oci::DescriptorFor(oci::MediaTypeImageManifest, content);
    must(repo.Push(d, content));
    pushed.images[arch] = d.Digest;
    // The platform belongs to the index entry, not to the manifest, whose bytes and digest are
    // already settled.
    d.Platform = oci::Platform{.Architecture = arch, .OS = "linux"};
    index.Manifests.push_back(d);
  }
  std::string content = oci::Marshal(index);
  oci::Descriptor d = oci::DescriptorFor(oci::MediaTypeImageIndex, content);
  // Pushed last, once the manifests it lists exist, and the only push that carries the tag.
  must(repo.PushReference(d, content, tag));
  pushed.index = d.Digest;
  return pushed;
}

}  // namespace korvatine::testservers
