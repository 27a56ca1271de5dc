#pragma once
// The Bitbucket Cloud API client: the connection keys that the `bitbucket`
// SCM and action share, and a REST client on the fixed API base (paths below
// "2.0/"), authenticated by the token, else by user name and password.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::bitbucket::client {

/// The public Bitbucket Cloud site (web and git addresses).
inline constexpr std::string_view kSiteURL = "https://bitbucket.org";
/// The base of the Bitbucket Cloud API.
inline constexpr std::string_view kAPIURL = "https://api.bitbucket.org";
/// Test only: loopback stand-ins for kSiteURL and kAPIURL.
inline constexpr std::string_view kTestSiteURLVariable = "KORVATINE_TEST_BITBUCKET_URL";
inline constexpr std::string_view kTestAPIURLVariable = "KORVATINE_TEST_BITBUCKET_API_URL";

/// The site's address, or its test stand-in.
std::string SiteURL();
/// The API base, or its test stand-in.
std::string APIURL();

/// The connection keys of Bitbucket Cloud.
struct Spec {
  std::string Username;
  /// Access token; wins over user name and password. A secret.
  std::string Token;
  /// Password (app password) of basic authentication. A secret.
  std::string Password;
  std::string Owner;
  std::string Repository;

  static const record::Fields<Spec>& fields();
};

class Client : public utils::forgeclient::Client {
 public:
  using utils::forgeclient::Client::Client;
};

/// A client on APIURL(): the token as bearer token when set, else basic
/// authentication when user name and password are both set. Never fails.
Result<Client> New(const Spec& spec);

}  // namespace korvatine::plugins::scms::bitbucket::client
