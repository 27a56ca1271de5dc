#pragma once
// A real OCI registry for tests: Debian's docker-registry on a free
// 127.0.0.1 port, with its storage in a scratch directory, stopped by its
// pid when the object goes away.
//
//   RegistryServer r;                       // plain HTTP
//   RegistryServer s(RegistryServer::TLSBasic, "alice", "s3cret");
//   RegistryServer b(RegistryServer::PlainBasic, "alice", "s3cret");   // htpasswd over plain HTTP
//   s.caFile();                             // the self-signed certificate (SSL_CERT_FILE)
//   r.host();                               // "127.0.0.1:<port>"
// Failures of the fixture itself throw std::runtime_error.

#include <map>
#include <memory>
#include <string>

#include "lib/oci/credentials.hpp"
#include "lib/testservers/serverprocesses.hpp"

namespace korvatine::testservers {

class RegistryServer {
 public:
  enum Mode { Plain, TLSBasic, PlainBasic };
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

/// What PushIndex pushes beside the two platform images.
struct PushOptions {
  /// Null: anonymous.
  std::shared_ptr<oci::CredentialStore> credentials;
  /// Annotations of the index ("org.opencontainers.image.created", ...).
  std::map<std::string, std::string> annotations;
  /// The configurations' creation date; empty: the empty configuration.
  std::string created;
  /// The platforms ("amd64", "arm64"), each linux.
  std::vector<std::string> architectures{"amd64", "arm64"};
};
/// The digests PushIndex made.
struct PushedIndex {
  std::string index;
  std::map<std::string, std::string> images;  // architecture → manifest digest
};
/// Pushes `tag` of `repository` on the registry `host` (plain HTTP) as an
/// OCI index of one image per architecture. Throws on failure.
PushedIndex PushIndex(const std::string& host, const std::string& repository, const std::string& tag,
                      const PushOptions& options = {});

}  // namespace korvatine::testservers
