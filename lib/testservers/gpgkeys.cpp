// OpenPGP test keys in a temporary GNUPGHOME (see gpgkeys.hpp).

#include "lib/testservers/gpgkeys.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "lib/testservers/run.hpp"

namespace korvatine::testservers {

namespace fs = std::filesystem;

// Makes signing keys in a private GnuPG home and exports them as armored text. Both public makers
// go through make(), which generates the key, looks up its fingerprint by uid and exports it. Each
// gpg run uses env(), so the keys and the agent stay with that home.
GpgKeys::GpgKeys() {
  std::string templ = (fs::temp_directory_path() / "korvatine-gpg-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("gpgkeys: mkdtemp failed");
  home_ = templ;
  ::chmod(home_.c_str(), 0700);
}

GpgKeys::~GpgKeys() {
  // The agent started for this home must end before its directory goes; env() directs the kill to
  // this home and not to the user's own agent.
  RunProgram({"gpgconf", "--kill", "gpg-agent"}, env(), "");
  std::error_code ec;
  fs::remove_all(home_, ec);
}

std::map<std::string, std::string> GpgKeys::env() const {
  return {{"GNUPGHOME", home_},
          {"HOME", home_},
          {"PATH", systemPath()}};
}

std::string GpgKeys::gpg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"gpg", "--batch", "--quiet", "--no-tty"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = RunProgram(argv, env(), "");
  if (r.status != 0) throw std::runtime_error("gpgkeys: gpg failed: " + r.err);
  return r.out;
}

std::string GpgKeys::fingerprintOf(const std::string& uid) const {
  std::istringstream lines(gpg({"--with-colons", "--list-secret-keys", uid}));
  std::string line;
  while (std::getline(lines, line)) {
    // The primary key is listed before its subkeys, so the first fpr line is the one wanted.
    if (line.rfind("fpr:", 0) != 0) continue;
    // "fpr:::::::::FINGERPRINT:": the field before the last colon.
    size_t end = line.rfind(':');
    // For "fpr:::::::::AB12:", end is 16 and start is 11, so the substring takes 4 characters from
    // index 12.
    size_t start = line.rfind(':', end - 1);
    return line.substr(start + 1, end - start - 1);
  }
  throw std::runtime_error("gpgkeys: no fingerprint for " + uid);
}

GpgKeys::Key GpgKeys::make(const std::string& uid, const std::string& passphrase, bool subkey) {
  // Loopback mode takes the passphrase from the command line, where the agent would otherwise ask
  // through a pinentry.
  const std::vector<std::string> unlock{"--pinentry-mode", "loopback", "--passphrase", passphrase};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), unlock.begin(), unlock.end());
    return gpg(args);
  };
  with({"--quick-gen-key", uid, "ed25519", subkey ? "cert" : "sign", "never"});
  Key k;
  k.fingerprint = fingerprintOf(uid);
  k.passphrase = passphrase;
  if (subkey) with({"--quick-add-key", k.fingerprint, "ed25519", "sign", "never"});
  // Exported last so that the block includes the subkey added above.
  k.armoredSecret = with({"--armor", "--export-secret-keys", k.fingerprint});
  return k;
}

GpgKeys::Key GpgKeys::primary(const std::string& uid, const std::string& passphrase) {
  return make(uid, passphrase, false);
}

GpgKeys::Key GpgKeys::withSigningSubkey(const std::string& uid, const std::string& passphrase) {
  return make(uid, passphrase, true);
}

}  // namespace korvatine::testservers
