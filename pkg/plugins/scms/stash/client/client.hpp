#pragma once
// The Bitbucket Server API client: the connection keys that the `stash` SCM,
// action and resources share, and a REST client on the server (paths below
// "rest/api/1.0/"), authenticated by user name and token, or by the token alone.

#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::stash::client {

/// The connection keys of Bitbucket Server.
struct Spec {
  /// The server; required.
  std::string URL;
  std::string Username;
  /// A secret.
  std::string Token;
  /// Accepted and kept; never used. A secret.
  std::string Password;
  /// The project key or user owning the repository.
  std::string Owner;
  std::string Repository;

  /// "wrong configuration" (after an error line) without `url`.
  Status Validate() const;
  /// Validate, then "https://" in front of `url` unless it has a scheme.
  Status Sanitize();

  static const record::Fields<Spec>& fields();
};

class Client : public utils::forgeclient::Client {
 public:
  using utils::forgeclient::Client::Client;
};

/// A client for the settings' `url`: basic authentication with user name and
/// token when both are set, the token as bearer token when it is alone, none
/// without a token. An address that does not parse fails.
Result<Client> New(const Spec& spec);

}  // namespace korvatine::plugins::scms::stash::client
