#pragma once
// HTTP requests and responses, the transport interface that sends one
// request, and the client that follows redirects on top of a transport.
// Layers (retries, caches, rate limits, tracing) are transports that wrap
// transports; tests put a fake transport or a loopback server underneath.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"

namespace korvatine::http {

/// Header fields: names matched without regard to case and stored in their
/// canonical form ("content-type" becomes "Content-Type"); order kept.
class Header {
 public:
  /// The first value of `name`, or "".
  std::string Get(std::string_view name) const;
  /// Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  /// Replaces every value of `name` by `value`.
  void Set(std::string_view name, std::string value);
  /// Adds one more value of `name`.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  bool empty() const { return fields_.empty(); }
  /// Every field, in order.
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// "content-type" -> "Content-Type"; a name with characters that are not
/// allowed in field names stays as it is.
std::string CanonicalHeaderKey(std::string_view name);

/// True for fields that carry credentials: Authorization, Proxy-Authorization,
/// Cookie and any field whose name speaks of an auth, token, key, secret,
/// password, session or credential (PRIVATE-TOKEN, X-Api-Key, ...). They never
/// follow a redirect to another host, and responses cached for one value are
/// never served to another.
bool IsCredentialHeader(std::string_view name);

/// A request or response body, read once.
class Body {
 public:
  virtual ~Body() = default;
  /// Everything not read yet.
  virtual Result<std::string> ReadAll() = 0;
  virtual Status Close() { return {}; }
};
/// A body over `content`.
std::shared_ptr<Body> NewStringBody(std::string content);

struct Request {
  std::string method;  ///< "" means GET
  std::string url;
  Header header;
  std::shared_ptr<Body> body;  ///< null: no body
  /// Makes a fresh copy of the body (for redirects and retries); may be empty.
  std::function<Result<std::shared_ptr<Body>>()> getBody;
  Context context;

  /// The method, "GET" when empty.
  std::string Method() const { return method.empty() ? "GET" : method; }
};

/// A request without body.
Request NewRequest(std::string method, std::string url);
/// A request with `body`, which can be produced again for a redirect or retry.
Request NewRequest(std::string method, std::string url, std::string body);

struct Response {
  int statusCode = 0;
  std::string status;  ///< "200 OK"
  Header header;
  std::shared_ptr<Body> body;  ///< never null in a response from a transport
  std::int64_t contentLength = -1;
  Request request;  ///< the request that produced it (the last one after redirects)

  /// Reads the whole body and closes it.
  Result<std::string> ReadBody() const;
};

/// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string StatusText(int code);

/// Sends one request and gives its response (redirects are not followed).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

/// What users of the network call: one request in, its final response out.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual Result<Response> Do(const Request& req) = 0;
  /// A GET of `url`.
  virtual Result<Response> Get(const std::string& url) { return Do(NewRequest("GET", url)); }
};

/// Returned by a redirect check to stop and hand back the redirect response.
inline const Error ErrUseLastResponse("net/http: use last response");

/// A client over a transport that follows redirects itself: the
/// kMaxRedirects-th redirect of a chain ends it with "stopped after 10
/// redirects" (as Go's client does); 301, 302 and 303 continue as GET without body
/// (HEAD stays HEAD), 307 and 308 repeat method and body; fields that carry
/// credentials are dropped once a redirect leaves the host (or its port, or
/// goes from https to http). Errors read like "Get \"<address>\": <cause>"
/// with the address masked.
class Client : public HTTPClient {
 public:
  static constexpr int kMaxRedirects = 10;
  /// Decides whether `next` may be sent after the requests `via` (oldest
  /// first); an error stops the redirects (ErrUseLastResponse: without error).
  using CheckRedirectFunc = std::function<Status(const Request& next, const std::vector<Request>& via)>;

  explicit Client(std::shared_ptr<Transport> transport, CheckRedirectFunc checkRedirect = {})
      : transport_(std::move(transport)), checkRedirect_(std::move(checkRedirect)) {}

  Result<Response> Do(const Request& req) override;
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  void SetCheckRedirect(CheckRedirectFunc f) { checkRedirect_ = std::move(f); }

 private:
  std::shared_ptr<Transport> transport_;
  CheckRedirectFunc checkRedirect_;
};

/// An HTTP date in any of the three forms HTTP allows (IMF-fixdate
/// "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT",
/// asctime "Sun Nov  6 08:49:37 1994"); nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

}  // namespace korvatine::http
