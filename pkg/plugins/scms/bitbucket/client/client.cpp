/*
 * Picks the site and API addresses and builds a REST client whose transport is wrapped in one
 * layer per complete credential. New reads the API base once, so changing the test variable later
 * does not affect a client that already exists.
 */
#include "pkg/plugins/scms/bitbucket/client/client.hpp"

namespace korvatine::plugins::scms::bitbucket::client {

namespace forgeclient = utils::forgeclient;

std::string SiteURL() {
  std::string test = forgeclient::LoopbackTestURL(kTestSiteURLVariable);
  return test.empty() ? std::string(kSiteURL) : test;
}

std::string APIURL() {
  std::string test = forgeclient::LoopbackTestURL(kTestAPIURLVariable);
  return test.empty() ? std::string(kAPIURL) : test;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("Username", &Spec::Username).doc("username is the Bitbucket user name").omitEmpty(),
      field("Token", &Spec::Token).doc("token is a Bitbucket access token").omitEmpty(),
      field("Password", &Spec::Password).doc("password is the app password paired with username").omitEmpty(),
      field("Owner", &Spec::Owner).doc("owner is the workspace owning the repository").required().omitEmpty(),
      field("Repository", &Spec::Repository).doc("repository is the repository name").required().omitEmpty(),
  };
  return f;
}

// Owner and Repository play no part here. A user name without a password adds no layer, so
// requests then carry no Authorization header.
Result<Client> New(const Spec& spec) {
  std::string base = APIURL();
  Client c(base, forgeclient::NewHTTPClient());
  // The bearer layer is the outer one: with both, the token is what is sent.
  if (!spec.Username.empty() && !spec.Password.empty())
    c.Wrap([&](std::shared_ptr<http::Transport> inner) {
      // The callbacks capture base and spec by reference, so they may run only while New is
      // running and must not be kept.
      return forgeclient::BasicAuth(std::move(inner), base, spec.Username, spec.Password);
    });
  if (!spec.Token.empty())
    c.Wrap([&](std::shared_ptr<http::Transport> inner) {
      return forgeclient::BearerAuth(std::move(inner), base, spec.Token);
    });
  return c;
}

}  // namespace korvatine::plugins::scms::bitbucket::client
