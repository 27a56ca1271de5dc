#pragma once
// A throwaway certificate authority for tests of TLS servers on 127.0.0.1:
// the openssl program makes a CA and a server certificate it signed for
// "localhost" and 127.0.0.1. Clients trust it through SSL_CERT_FILE.

#include <fstream>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"

namespace korvatine::http::testing {

/// The files MakeTestCA writes.
struct TestCA {
  std::string caFile;      ///< the CA certificate (PEM), what clients trust
  std::string certFile;    ///< the server certificate (PEM)
  std::string keyFile;     ///< the server's private key (PEM)
};

/// Writes ca.pem, ca.key, server.pem and server.key into `dir` (which must exist).
inline Result<TestCA> MakeTestCA(const std::string& dir) {
  {
    std::ofstream ext(dir + "/server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=korvatine test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
       "server.pem", "-days", "2", "-extfile", "server.ext"},
  };
  for (const auto& argv : steps) {
    process::Command cmd;
    cmd.argv = argv;
    cmd.env = {"PATH=/usr/bin:/bin"};
    cmd.dir = dir;
    auto out = process::Default()->Run(cmd);
    if (!out) return fail(out.error());
    if (out->exitCode != 0) return fail("openssl: " + out->err);
  }
  return TestCA{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace korvatine::http::testing
