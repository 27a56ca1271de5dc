#pragma once
// The GitLab API client: the connection keys that the GitLab SCM, actions and
// resources share, and a REST client on the server's "api/v4" below them,
// authenticated by the access token in the `Private-Token` header.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::gitlab::client {

/// The public GitLab service.
inline constexpr std::string_view kPublicURL = "https://gitlab.com";
/// Test only: a loopback address that stands in for kPublicURL.
inline constexpr std::string_view kTestURLVariable = "KORVATINE_TEST_GITLAB_URL";

/// The public service's address, or its test stand-in.
std::string PublicURL();
/// `url` with "https://" in front unless it has a scheme; PublicURL() when empty.
std::string BaseURL(const std::string& url);

/// The connection keys of GitLab.
struct Spec {
  /// The GitLab server; empty: the public service.
  std::string URL;
  /// Used for git operations only.
  std::string Username;
  /// Access token; a secret.
  std::string Token;

  static const record::Fields<Spec>& fields();
};

/// A client of the GitLab REST API. Paths start below the server, with "api/v4/".
class Client : public utils::forgeclient::Client {
 public:
  using utils::forgeclient::Client::Client;
};

/// A client for `url` (see BaseURL) that sends `token` as `Private-Token` to
/// that server only. `username` is not used. Fails with "failed to create
/// GitLab client: %w" when the address does not parse.
Result<Client> New(const std::string& url, const std::string& username, const std::string& token);

/// "api/v4/projects/" and the project's path as one escaped segment ("grp%2Fsub%2Fapp").
std::string ProjectPath(const std::string& owner, const std::string& repository);

}  // namespace korvatine::plugins::scms::gitlab::client
