#pragma once
// A real OCI registry for tests: Debian's docker-registry on a free
// 127.0.0.1 port, with its storage in a scratch directory, stopped by its
// pid when the object goes away.
//
//   RegistryServer r;                       // plain HTTP
//   RegistryServer s(RegistryServer::TLSBasic, "alice", "s3cret");
//   s.caFile();                             // the self-signed certificate (SSL_CERT_FILE)
//   r.host();                               // "127.0.0.1:<port>"
// Failures of the fixture itself throw std::runtime_error.

#include <string>

#include "e2e/serverprocesses.hpp"

namespace korvatine::e2e {

/// Pushes `tag` of `repository` to the plain-HTTP registry `host` as an OCI
/// index for linux/amd64 and linux/arm64; returns the index digest.
std::string PushPlatformIndex(const std::string& host, const std::string& repository, const std::string& tag);

class RegistryServer {
 public:
  enum Mode { Plain, TLSBasic };
  explicit RegistryServer(Mode mode = Plain, const std::string& username = "", const std::string& password = "");
  ~RegistryServer();
  RegistryServer(const RegistryServer&) = delete;
  RegistryServer& operator=(const RegistryServer&) = delete;

  /// "127.0.0.1:<port>".
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  /// The scratch directory, removed with the object.
  const std::string& root() const { return root_; }
  /// The certificate of a TLS registry.
  std::string caFile() const { return root_ + "/cert.pem"; }

 private:
  std::string root_;
  int port_ = 0;
  ServerProcesses procs_{"registryserver"};
};

}  // namespace korvatine::e2e
