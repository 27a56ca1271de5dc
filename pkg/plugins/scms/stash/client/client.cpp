/*
 * Prepares the connection settings of a Bitbucket Server and builds a REST client from them.
 * Sanitize should run before New, because New uses the address as it stands and adds no scheme.
 * Credentials are added as a layer around the client's transport, so callers of the client do not
 * handle them.
 */
#include "pkg/plugins/scms/stash/client/client.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::stash::client {

namespace forgeclient = utils::forgeclient;

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("URL", &Spec::URL).doc("url is the Bitbucket Server address").required().omitEmpty(),
      field("Username", &Spec::Username).doc("username is the Bitbucket Server user name").omitEmpty(),
      field("Token", &Spec::Token).doc("token is a Bitbucket Server access token").omitEmpty(),
      field("Password", &Spec::Password).doc("password is not used, token is").omitEmpty(),
      field("Owner", &Spec::Owner).doc("owner is the project or user owning the repository").required().omitEmpty(),
      field("Repository", &Spec::Repository).doc("repository is the repository name").required().omitEmpty(),
  };
  return f;
}

// Checks the address only; an empty owner or repository passes.
Status Spec::Validate() const { return forgeclient::RequireURL(URL); }

Status Spec::Sanitize() {
  if (auto st = Validate(); !st) return st;
  // An address that already has a scheme is kept, so sanitizing twice changes nothing.
  URL = forgeclient::WithScheme(URL);
  return {};
}

Result<Client> New(const Spec& spec) {
  auto u = url::Parse(spec.URL);
  if (!u) return fail(u.error());
  // Parsing can succeed without yielding a host, and such an address cannot be called.
  if (u->host.empty()) return fail(format("parse %q: no host in the address", redact::URL(spec.URL)));
  Client c(spec.URL, forgeclient::NewHTTPClient());
  if (!spec.Token.empty()) {
    // The lambda refers to spec by reference, so it has to run before New returns.
    c.Wrap([&](std::shared_ptr<http::Transport> inner) {
      return spec.Username.empty() ? forgeclient::BearerAuth(std::move(inner), spec.URL, spec.Token)
                                   : forgeclient::BasicAuth(std::move(inner), spec.URL, spec.Username, spec.Token);
    });
  }
  return c;
}

}  // namespace korvatine::plugins::scms::stash::client
