#pragma once
// GitHub App authentication: App tokens (JSON Web Tokens signed RS256 with the
// App's private key) and the installation access tokens they are exchanged
// for. Keys and tokens stay in memory.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"
#include "lib/oauth2/oauth2.hpp"

namespace korvatine::githubapp {

/// How far back an App token's issue time is put, for clocks that run ahead.
constexpr std::chrono::seconds kClockDriftAllowance{60};
/// How long before its expiry a cached installation token is replaced.
constexpr std::chrono::seconds kInstallationTokenEarlyExpiry{60};

/// A source of App tokens for `issuer` (the App's client ID) signed with the
/// RSA private key `privateKeyPEM`: issued `kClockDriftAllowance` in the past
/// and valid for `lifetime` from then. Fails for an empty issuer or a key
/// that is not an RSA private key in PEM form.
Result<std::shared_ptr<oauth2::TokenSource>> NewApplicationTokenSource(const std::string& issuer,
                                                                       const std::string& privateKeyPEM,
                                                                       std::chrono::seconds lifetime,
                                                                       http::Clock& clock = http::SystemClock());

/// A source of installation access tokens of `installationID`: each is made
/// by "POST <apiURL>/app/installations/<id>/access_tokens" with an App token
/// of `appSource`, and kept until `kInstallationTokenEarlyExpiry` before its
/// "expires_at". Refreshes are serialised; safe for concurrent use.
std::shared_ptr<oauth2::TokenSource> NewInstallationTokenSource(std::int64_t installationID,
                                                                std::shared_ptr<oauth2::TokenSource> appSource,
                                                                std::string apiURL,
                                                                std::shared_ptr<http::HTTPClient> httpClient,
                                                                http::Clock& clock = http::SystemClock());

/// The RS256 JSON Web Token of `claims` (a JSON object text) signed with `privateKeyPEM`.
Result<std::string> SignRS256(const std::string& claimsJSON, const std::string& privateKeyPEM);

}  // namespace korvatine::githubapp
