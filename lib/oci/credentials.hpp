#pragma once
// Registry credentials as the container client keeps them: its config.json
// (`$DOCKER_CONFIG/config.json`, else `~/.docker/config.json`) with inline
// `auths` entries, per-registry `credHelpers` and a default `credsStore`,
// and the credential helper programs (`docker-credential-<name> get`, the
// server address on standard input, JSON on standard output).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"

namespace korvatine::oci {

/// What a registry is asked with. All empty: anonymous.
struct Credential {
  std::string Username;
  std::string Password;
  /// An identity token, traded for access tokens at the token service.
  std::string RefreshToken;
  /// A registry token, sent as a Bearer token as it is.
  std::string AccessToken;

  bool empty() const { return Username.empty() && Password.empty() && RefreshToken.empty() && AccessToken.empty(); }
};

/// Looks credentials up by registry host ("host" or "host:port").
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// An empty Credential when the store has none for `registry`.
  virtual Result<Credential> Get(const std::string& registry) = 0;
};

/// Asks a credential helper program; "credentials not found" is an empty
/// Credential, any other failure an error naming the helper.
class HelperStore : public CredentialStore {
 public:
  /// `program` is the full program name ("docker-credential-pass").
  HelperStore(std::string program, std::shared_ptr<process::Runner> runner, std::vector<std::string> env);
  Result<Credential> Get(const std::string& registry) override;

 private:
  std::string program_;
  std::shared_ptr<process::Runner> runner_;
  std::vector<std::string> env_;
};

struct DockerConfigOptions {
  /// The config.json to read; empty: from the environment as above.
  std::string ConfigPath;
  /// Environment lookups (DOCKER_CONFIG, HOME, PATH); empty: the process's.
  std::function<std::string(const std::string&)> Getenv;
  /// Runs helper programs; null: the real runner.
  std::shared_ptr<process::Runner> Runner;
  /// The helpers' environment; empty: the process's.
  std::vector<std::string> HelperEnv;
  /// When the configuration names no store and holds no entry, ask the
  /// platform's helper found on PATH (secretservice, else pass).
  bool DetectDefaultStore = true;
};

/// The store of the container client's configuration. A missing file is an
/// empty configuration; a file that is not JSON fails.
class DockerStore : public CredentialStore {
 public:
  static Result<std::shared_ptr<DockerStore>> New(DockerConfigOptions options = {});
  Result<Credential> Get(const std::string& registry) override;

  /// The config file read ("" when none was found).
  const std::string& ConfigPath() const { return path_; }

 private:
  DockerStore() = default;
  std::shared_ptr<CredentialStore> helper(const std::string& name);

  DockerConfigOptions options_;
  std::string path_;
  std::map<std::string, Credential> auths_;  // keyed by normalised host
  std::map<std::string, std::string> credHelpers_;
  std::string credsStore_;
};

/// Asks each store in turn; the first answer other than anonymous wins, and
/// an error of a store ends the lookup.
class ChainStore : public CredentialStore {
 public:
  explicit ChainStore(std::vector<std::shared_ptr<CredentialStore>> stores) : stores_(std::move(stores)) {}
  Result<Credential> Get(const std::string& registry) override;

 private:
  std::vector<std::shared_ptr<CredentialStore>> stores_;
};

/// The container client's store, read when first asked (so a resource that
/// never reaches a registry never reads config.json).
class LazyDockerStore : public CredentialStore {
 public:
  explicit LazyDockerStore(DockerConfigOptions options = {}) : options_(std::move(options)) {}
  Result<Credential> Get(const std::string& registry) override;

 private:
  DockerConfigOptions options_;
  std::shared_ptr<DockerStore> store_;
};

/// The key a registry host is filed under: scheme and path dropped, and
/// the public registry's names made one ("docker.io").
std::string NormalizeRegistryKey(const std::string& key);

}  // namespace korvatine::oci
