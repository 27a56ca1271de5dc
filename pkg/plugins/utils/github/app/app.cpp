/*
 * Turns GitHub App settings into a source of installation tokens. The settings stay strings as
 * they were supplied and are parsed by the getters on each use, which validation and token
 * creation share. Loading from the environment validates before returning, whereas building a
 * token source does not call the validation itself and reports just the first setting it cannot
 * use.
 */
#include "pkg/plugins/utils/github/app/app.hpp"

#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/githubapp/githubapp.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

namespace korvatine::plugins::utils::github::app {

namespace {

// An unset variable and an empty one give the same result, which the checks below treat as not
// configured.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The App-token lifetime for a requested expiration time: GitHub accepts at
// most ten minutes, so anything outside (90 s, 600 s] becomes 600 s.
std::chrono::seconds appTokenLifetime(std::int64_t expiration) {
  // For example 91 stays 91, while 90 and 3600 both become 600.
  if (expiration > 90 && expiration <= 600) return std::chrono::seconds(expiration);
  return std::chrono::seconds(600);
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  // Built on the first call and shared afterwards, so the returned reference stays valid for the
  // life of the program.
  static const record::Fields<S> f{
      field("ClientID", &S::ClientID).doc("clientid is the GitHub App's client ID").omitEmpty(),
      field("PrivateKey", &S::PrivateKey).doc("privatekey is the GitHub App's RSA private key in PEM form").omitEmpty(),
      field("PrivateKeyPath", &S::PrivateKeyPath)
          .doc("privatekeypath is a file holding the GitHub App's private key; read only when privatekey is empty")
          .omitEmpty(),
      field("InstallationID", &S::InstallationID).doc("installationid is the GitHub App installation's ID").omitEmpty(),
      field("ExpirationTime", &S::ExpirationTime)
          .doc("expirationtime is the requested GitHub App token lifetime in seconds (default 3600, at least 600)")
          .omitEmpty(),
  };
  return f;
}

// Collects the problems instead of stopping at the first, so a user can correct the whole
// configuration in one go.
Status Spec::Validate() const {
  std::vector<std::string> problems;
  if (ClientID.empty()) problems.emplace_back("github app client id is not set");
  if (InstallationID.empty()) problems.emplace_back("github app installation id is not set");
  // Only presence is checked; a path to an unreadable file passes here and fails later, when the
  // key is fetched.
  if (PrivateKey.empty() && PrivateKeyPath.empty())
    problems.emplace_back("github app private key or private key path is not set");
  if (!strings::ParseInt(InstallationID)) problems.emplace_back("github app installation id is not a valid integer");
  // Stays 0 when the text cannot be parsed, so such a value is also reported as below the minimum.
  std::int64_t expiration = 0;
  if (auto e = getExpirationTime(); !e) problems.emplace_back("github app token expiration time is not a valid integer");
  else expiration = *e;
  if (expiration < kMinimumExpirationTime)
    problems.push_back(format("github app token expiration time should be at least %d seconds", kMinimumExpirationTime));
  if (problems.empty()) return {};
  std::string text = "Github App configuration is invalid:";
  for (const auto& p : problems) text += "\n - " + p;
  return fail(text);
}

// An inline key wins over the path. The file is read on every call, so a replaced key file is
// picked up by the next token source that is created.
Result<std::string> Spec::getPrivateKey() const {
  if (!PrivateKey.empty()) return PrivateKey;
  if (!PrivateKeyPath.empty()) return fs::ReadFile(PrivateKeyPath);
  return fail("no private key or private key path provided");
}

Result<std::int64_t> Spec::getInstallationID() const { return strings::ParseInt(InstallationID); }

// Both an empty setting and an explicit "0" select the default. Other numbers, negative ones
// included, are returned unchanged, since the range is checked in validation.
Result<std::int64_t> Spec::getExpirationTime() const {
  if (ExpirationTime.empty()) return kDefaultExpirationTime;
  auto v = strings::ParseInt(ExpirationTime);
  if (!v) return v;
  return *v == 0 ? kDefaultExpirationTime : *v;
}

// This is the requested time, without the ten-minute cap applied to the App token.
Result<std::chrono::seconds> Spec::getExpirationTimeDuration() const {
  auto v = getExpirationTime();
  if (!v) return fail(v.error());
  return std::chrono::seconds(*v);
}

// Works in two stages: the private key signs short-lived App tokens, and the second source
// exchanges those for tokens of the given installation. Key, ID and expiration are resolved first,
// so a bad setting fails before either source is built.
Result<std::shared_ptr<oauth2::TokenSource>> Spec::Getoauth2TokenSource(const std::string& url) const {
  auto key = getPrivateKey();
  if (!key) return fail(errorf("retrieving GitHub App private key: %w", key.error()));
  auto id = getInstallationID();
  if (!id) return fail(errorf("invalid GitHub App installation ID: %w", id.error()));
  auto expiration = getExpirationTime();
  if (!expiration) return fail(errorf("invalid GitHub App expiration time: %w", expiration.error()));
  // The requested time is cut to what GitHub accepts at this point, so a setting of 3600 yields
  // App tokens of 600 seconds.
  auto appSource = githubapp::NewApplicationTokenSource(ClientID, *key, appTokenLifetime(*expiration));
  if (!appSource) return fail(errorf("creating GitHub App token source: %w", appSource.error()));
  // The signed App token goes only to the API of the address the tokens are for.
  return githubapp::NewInstallationTokenSource(*id, *appSource, endpoint::APIURLFor(url),
                                               std::make_shared<http::Client>(core::httpclient::DefaultTransport()));
}

Result<Spec> NewSpecFromEnv() {
  Spec s;
  s.ClientID = env("KORVATINE_GITHUB_APP_CLIENT_ID");
  s.PrivateKey = env("KORVATINE_GITHUB_APP_PRIVATE_KEY");
  s.PrivateKeyPath = env("KORVATINE_GITHUB_APP_PRIVATE_KEY_PATH");
  s.InstallationID = env("KORVATINE_GITHUB_APP_INSTALLATION_ID");
  s.ExpirationTime = env("KORVATINE_GITHUB_APP_EXPIRATION_TIME");
  // Callers get either a validated spec or one error listing what is wrong, never a partly filled
  // spec.
  if (auto st = s.Validate(); !st) return fail(st.error());
  return s;
}

}  // namespace korvatine::plugins::utils::github::app
