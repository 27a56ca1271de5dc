#pragma once
// Registry credentials written inline in a resource spec, and the mirror
// mappings crawlers use to turn an image found in a file (which names a
// mirror) into the upstream image a generated source queries.

#include <map>
#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/oci/credentials.hpp"
#include "lib/oci/reference.hpp"
#include "lib/oci/registry.hpp"
#include "lib/record/record.hpp"

namespace korvatine::plugins::utils::docker {

/// Registry credentials of a spec; embedded flat in the image resources.
struct InlineKeyChain {
  std::string Username;
  std::string Password;
  /// A bearer token issued by the registry, sent as it is.
  std::string Token;

  bool operator==(const InlineKeyChain&) const = default;

  static const record::Fields<InlineKeyChain>& fields() {
    using record::field;
    static const record::Fields<InlineKeyChain> f{
        field("Username", &InlineKeyChain::Username).doc("username is the registry user name").omitEmpty(),
        field("Password", &InlineKeyChain::Password).doc("password is the password of that user").omitEmpty(),
        field("Token", &InlineKeyChain::Token).doc("token is a bearer token issued by the registry").omitEmpty(),
    };
    return f;
  }

  /// True when user name, password and token are all empty.
  bool Empty() const { return Username.empty() && Password.empty() && Token.empty(); }
  Status Validate() const;
  /// A store answering every registry with these credentials, even when
  /// they are empty (callers leave an Empty chain out).
  std::shared_ptr<oci::CredentialStore> Resolve() const;
};

/// The credential chain of the image resources: `inline` first when it is
/// not Empty, then the container client's configuration and helpers (read
/// only when the inline credentials do not answer).
std::shared_ptr<oci::CredentialStore> CredentialChain(const InlineKeyChain& inline_);

/// How the image resources reach registries: the credential chain of
/// `inline_` and a transport of their own (the proxy from the environment
/// only, not the shared HTTP layer).
struct RegistryAccess {
  std::shared_ptr<oci::CredentialStore> credentials;
  std::shared_ptr<http::HTTPClient> http;

  static RegistryAccess New(const InlineKeyChain& inline_);
  /// Every manifest media type accepted; plain HTTP for loopback registries
  /// only; warnings to the log.
  oci::ClientOptions Options(const oci::Reference& ref) const;
};

/// Mirror prefix → upstream prefix; one trailing "/" on either side is ignored.
using RegistryMappings = std::map<std::string, std::string>;

/// Every problem of the table, reported together.
Status ValidateRegistryMappings(const RegistryMappings& mappings);
/// The image with the longest applying mirror prefix (whole path segments)
/// replaced by its upstream prefix; unchanged when none applies.
std::string ResolveRegistryMappings(const RegistryMappings& mappings, const std::string& image);

}  // namespace korvatine::plugins::utils::docker
