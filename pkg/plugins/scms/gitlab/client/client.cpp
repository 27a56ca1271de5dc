/*
 * Builds the GitLab REST client: it settles the base address, checks that it names a host, and
 * adds the token header to the transport. An empty address falls back to the public service, or to
 * a loopback address when the test variable supplies one.
 */
#include "pkg/plugins/scms/gitlab/client/client.hpp"

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"

namespace korvatine::plugins::scms::gitlab::client {

namespace forgeclient = utils::forgeclient;

std::string PublicURL() {
  std::string test = forgeclient::LoopbackTestURL(kTestURLVariable);
  return test.empty() ? std::string(kPublicURL) : test;
}

std::string BaseURL(const std::string& url) { return url.empty() ? PublicURL() : forgeclient::WithScheme(url); }

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("URL", &Spec::URL).doc("url is the GitLab server address, the public GitLab service by default").omitEmpty(),
      field("Username", &Spec::Username).doc("username is the user name of git operations").omitEmpty(),
      field("Token", &Spec::Token).doc("token is a GitLab access token").omitEmpty(),
  };
  return f;
}

Result<Client> New(const std::string& url, const std::string& username, const std::string& token) {
  (void)username;
  std::string base = BaseURL(url);
  auto parsed = url::Parse(base);
  if (!parsed) return fail(errorf("failed to create GitLab client: %w", parsed.error()));
  // An address can parse and still have no host; caught here, it fails at creation instead of at
  // the first request.
  if (parsed->host.empty()) return fail(errorf("failed to create GitLab client: %w", Error("no host in the address")));
  Client c(base, forgeclient::NewHTTPClient());
  c.SetUserAgent(core::httpclient::UserAgent());
  // Without a token no wrapper is added, and requests carry no Private-Token header.
  if (!token.empty())
    c.Wrap([&](std::shared_ptr<http::Transport> inner) {
      return forgeclient::HeaderAuth(std::move(inner), base, "Private-Token", token);
    });
  return c;
}

std::string ProjectPath(const std::string& owner, const std::string& repository) {
  // The slashes are escaped too, because GitLab takes a project path in place of a numeric ID only
  // as one path segment.
  return "api/v4/projects/" + url::PathEscape(owner + "/" + repository);
}

}  // namespace korvatine::plugins::scms::gitlab::client
