#pragma once
// A Terraform registry over TLS on 127.0.0.1 (registry.py beside this file,
// run by python3): service discovery, provider and module listings, package
// metadata, provider zips, and a SHA256SUMS signed by a throwaway key of a
// temporary GNUPGHOME. Its certificate is for "localhost", issued by a test
// CA that env() trusts through SSL_CERT_FILE. The server is stopped and its
// directory removed with the object.

#include <sys/types.h>

#include <map>
#include <string>

#include "lib/testservers/gpgkeys.hpp"

namespace korvatine::testservers {

class FakeTerraformRegistry {
 public:
  FakeTerraformRegistry();
  ~FakeTerraformRegistry();
  FakeTerraformRegistry(const FakeTerraformRegistry&) = delete;
  FakeTerraformRegistry& operator=(const FakeTerraformRegistry&) = delete;

  /// "localhost:<port>".
  std::string host() const { return "localhost:" + std::to_string(port_); }
  /// SSL_CERT_FILE naming the test CA.
  std::map<std::string, std::string> env() const;
  /// The "h1:" hash of the hashicorp/null 3.2.2 package of `platform` (os_arch).
  std::string h1(const std::string& platform) const { return h1_.at(platform); }
  /// The "zh:" hashes of every package, sorted.
  std::vector<std::string> zh() const;
  /// The request lines so far ("GET /path").
  std::string requests() const;

 private:
  GpgKeys keys_;
  std::string dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::map<std::string, std::string> h1_;
  std::map<std::string, std::string> zh_;
};

}  // namespace korvatine::testservers
