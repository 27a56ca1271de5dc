#pragma once
// GitHub App settings (manifest key `app`): client ID, private key (inline
// or from a file), installation ID and App-token lifetime, their validation,
// their construction from KORVATINE_GITHUB_APP_* variables, and the source of
// installation access tokens built from them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"
#include "lib/oauth2/oauth2.hpp"
#include "lib/record/record.hpp"

namespace korvatine::plugins::utils::github::app {

/// The least App-token lifetime a spec may ask for, in seconds.
inline constexpr std::int64_t kMinimumExpirationTime = 600;
/// The lifetime of an empty or "0" expiration time, in seconds.
inline constexpr std::int64_t kDefaultExpirationTime = 3600;

struct Spec {
  /// The App's client ID; the issuer of the App token.
  std::string ClientID;
  /// The App's RSA private key as PEM text.
  std::string PrivateKey;
  /// A file holding the PEM private key; read only when PrivateKey is empty.
  std::string PrivateKeyPath;
  /// The installation's ID, decimal digits.
  std::string InstallationID;
  /// The requested App-token lifetime in seconds; empty or "0" means 3600.
  std::string ExpirationTime;

  /// Every problem of the settings in one error, or none.
  Status Validate() const;

  /// The source of installation access tokens (reused until shortly before
  /// they expire). `url` is the GitHub address the tokens are for: for an
  /// empty or public address they are made by the public REST API, for any
  /// other (GitHub Enterprise) by "<url>/api/v3". Does not run Validate.
  Result<std::shared_ptr<oauth2::TokenSource>> Getoauth2TokenSource(const std::string& url = "") const;

  Result<std::string> getPrivateKey() const;
  Result<std::int64_t> getInstallationID() const;
  Result<std::int64_t> getExpirationTime() const;
  Result<std::chrono::seconds> getExpirationTimeDuration() const;

  static const record::Fields<Spec>& fields();
};

/// A spec from KORVATINE_GITHUB_APP_CLIENT_ID, _PRIVATE_KEY, _PRIVATE_KEY_PATH,
/// _INSTALLATION_ID and _EXPIRATION_TIME (unset: empty); the validation error
/// when they do not make a valid spec.
Result<Spec> NewSpecFromEnv();

}  // namespace korvatine::plugins::utils::github::app
