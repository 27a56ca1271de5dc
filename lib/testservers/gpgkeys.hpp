#pragma once
// OpenPGP test keys made by `gpg --batch` in a temporary GNUPGHOME (never
// ~/.gnupg), exported armored; the same home verifies signatures (git
// verify-commit with env()). The home's agent is stopped and the home removed
// when the object goes away.
//
//   GpgKeys keys;
//   auto k = keys.withSigningSubkey("Sub <sub@example.test>", "s3cret");
//   ... sign with k.armoredSecret and k.passphrase ...
//   RunResult v = RunProgram({"git", "-C", dir, "verify-commit", "HEAD"}, keys.env(), "");

#include <map>
#include <string>
#include <vector>

namespace korvatine::testservers {

class GpgKeys {
 public:
  GpgKeys();
  ~GpgKeys();
  GpgKeys(const GpgKeys&) = delete;
  GpgKeys& operator=(const GpgKeys&) = delete;

  struct Key {
    std::string armoredSecret;  ///< the exported secret key block
    std::string fingerprint;    ///< of the primary key
    std::string passphrase;
  };
  /// A primary key that signs.
  Key primary(const std::string& uid, const std::string& passphrase = "");
  /// A certify-only primary key with a signing subkey.
  Key withSigningSubkey(const std::string& uid, const std::string& passphrase = "");

  const std::string& home() const { return home_; }
  /// HOME, PATH and GNUPGHOME for verifying runs.
  std::map<std::string, std::string> env() const;

 private:
  std::string gpg(const std::vector<std::string>& args) const;
  std::string fingerprintOf(const std::string& uid) const;
  Key make(const std::string& uid, const std::string& passphrase, bool subkey);
  std::string home_;
};

}  // namespace korvatine::testservers
