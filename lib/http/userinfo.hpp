#pragma once
// Credentials written in an address ("https://user:password@host/...") sent
// the way a browser sends them: as HTTP basic authentication, on a request to
// the address without them. The header is a credential field, so the client's
// redirect loop keeps it to that host and drops it when a redirect leaves it;
// the address itself, and every text made from it, no longer holds them.

#include <functional>
#include <memory>
#include <mutex>

#include "lib/http/http.hpp"

namespace korvatine::http {

/// `req` with the user information of its address moved into an
/// "Authorization: Basic" field (unless it already has an Authorization
/// field); a request whose address holds none, or does not parse, unchanged.
Request WithUserinfoAsBasicAuth(Request req);

/// A client that applies WithUserinfoAsBasicAuth to every request before
/// the inner client sends it.
class UserinfoClient : public HTTPClient {
 public:
  explicit UserinfoClient(std::shared_ptr<HTTPClient> inner) : inner_(std::move(inner)) {}
  /// The inner client is made by `makeInner` when the first request is sent.
  explicit UserinfoClient(std::function<std::shared_ptr<HTTPClient>()> makeInner) : makeInner_(std::move(makeInner)) {}

  Result<Response> Do(const Request& req) override;

 private:
  std::mutex mu_;
  std::shared_ptr<HTTPClient> inner_;
  std::function<std::shared_ptr<HTTPClient>()> makeInner_;
};

}  // namespace korvatine::http
