#pragma once
// The client of one repository of an OCI distribution registry: tag lists
// (every page), manifest and blob fetch, resolve and push, with the
// registry's Basic or Bearer challenges answered from a credential store.
//
//   oci::Repository repo(*oci::ParseReference("127.0.0.1:5000/pol/demo"), {.PlainHTTP = true});
//   auto tags = repo.Tags();                         // pull scope only
//   auto [desc, bytes] = *repo.FetchReference("1.2.0");
//   repo.PushReference(desc, bytes, "1.3.0");        // pull,push scope
//
// Over plain HTTP, credentials go only to loopback registries: anywhere else
// the request is made anonymously and `Warn` says so once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/oci/credentials.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/reference.hpp"
#include "lib/oci/target.hpp"

namespace korvatine::oci {

struct ClientOptions {
  /// Sends the requests; null: a client over a new libcurl transport.
  std::shared_ptr<http::HTTPClient> HTTP;
  /// "http://" instead of "https://".
  bool PlainHTTP = false;
  /// Null: anonymous.
  std::shared_ptr<CredentialStore> Credentials;
  std::string UserAgent;
  /// Receives warnings (credentials withheld); null: none shown.
  std::function<void(const std::string&)> Warn;
  /// Largest manifest accepted.
  size_t MaxManifestSize = 4 * 1024 * 1024;
  /// Tag lists stop with an error after this many pages.
  int MaxTagPages = 10000;
  /// Accept list of manifest requests; empty: the four manifest types.
  std::vector<std::string> ManifestMediaTypes;
};

class Repository : public Target {
 public:
  /// `ref`'s tag or digest is not used.
  Repository(const Reference& ref, ClientOptions options = {});

  const std::string& Registry() const { return registry_; }
  const std::string& Name() const { return repository_; }

  /// Every tag, following the registry's "next" links.
  Result<std::vector<std::string>> Tags();
  /// The manifest a tag or digest names, with its content.
  Result<std::pair<Descriptor, std::string>> FetchReference(const std::string& reference);

  /// A HEAD request: the descriptor without the content. Its errors read
  /// "unexpected status code N" (a HEAD answer has no body to explain).
  Result<Descriptor> Resolve(const std::string& reference) override;
  Result<std::string> Fetch(const Descriptor& d) override;
  Result<bool> Exists(const Descriptor& d) override;
  Status Push(const Descriptor& d, const std::string& content) override;
  Status Tag(const Descriptor& d, const std::string& reference) override;
  Status PushReference(const Descriptor& d, const std::string& content, const std::string& reference) override;

 private:
  struct Call {
    std::string method;
    std::string url;
    http::Header header;
    std::optional<std::string> body;
  };
  Result<http::Response> send(const Call& call, bool push);
  Result<std::string> authorize(const http::Response& challenge, bool push, bool& retry);
  Result<Credential> credential();
  bool mayUseCredentials(const std::string& host);
  std::string base() const;
  std::string accept() const;
  Status pushBlob(const Descriptor& d, const std::string& content);
  Status pushManifest(const Descriptor& d, const std::string& content, const std::string& reference);
  Result<Descriptor> headManifest(const std::string& reference);

  std::string registry_, repository_;
  ClientOptions options_;
  std::mutex mu_;
  std::map<std::string, std::string> authorization_;  // scope (or "basic") → Authorization value
  bool credentialLoaded_ = false;
  Credential credential_;
  bool warned_ = false;
};

/// The payload of registry errors: the HTTP status of the answer.
struct HTTPStatus {
  int Code = 0;
};
/// The HTTP status an error of this client carries; 0 when none.
int StatusCode(const Error& e);
/// True when the registry (or its token service) asked to slow down (429).
inline bool IsTooManyRequests(const Error& e) { return StatusCode(e) == 429; }

/// The error of a registry answer: method, address and status code, then
/// the registry's own error codes and messages when it gave any.
Error ResponseError(const http::Response& resp, const std::string& body);

}  // namespace korvatine::oci
