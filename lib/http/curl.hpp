#pragma once
// The transport that puts requests on the network, on libcurl. It follows no
// redirect (Client does), speaks only http and https, gives up on a server
// that does not accept the connection in time or stops sending, and takes
// its proxy from the environment the way users expect of command-line tools.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/http/http.hpp"
#include "lib/url/url.hpp"

namespace korvatine::http {

/// The proxy for one request: `proxy` empty means a direct connection;
/// `noProxy` is the list of hosts that bypass it (libcurl's syntax).
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
  bool operator==(const ProxyChoice&) const = default;
};

/// The proxy for `target` from the variables that `getenv` gives: for http
/// "http_proxy", then "HTTP_PROXY" (ignored when REQUEST_METHOD is set, as a
/// CGI program's HTTP_PROXY comes from a request header); for https
/// "https_proxy", then "HTTPS_PROXY"; then "all_proxy" and "ALL_PROXY".
/// "no_proxy" or "NO_PROXY" lists the bypassed hosts; "localhost" and
/// loopback addresses never go through a proxy.
ProxyChoice ProxyFor(const url::URL& target, const std::function<std::string(const std::string&)>& getenv);
/// ProxyFor with the process environment.
ProxyChoice ProxyFromEnvironment(const url::URL& target);

/// How long a transfer may go without sending or receiving a byte.
inline constexpr std::chrono::seconds kStallTimeout{60};
/// The largest response body a transfer takes in.
inline constexpr size_t kMaxBodyBytes = size_t{512} << 20;
/// A transfer that made no progress for its stall limit.
inline const Error ErrTimedOut("timed out");

/// The stall limit of transports made from now on: kStallTimeout, unless a
/// test has shortened it.
std::chrono::milliseconds StallTimeout();
/// Replaces the stall limit of transports made from now on; zero: kStallTimeout.
void SetStallTimeoutForTesting(std::chrono::milliseconds limit);

struct CurlOptions {
  /// Time allowed to connect (and finish the TLS handshake).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  /// A transfer that sends and receives nothing for this long fails with
  /// ErrTimedOut, so a server that stalls cannot hang a run.
  std::chrono::milliseconds stallTimeout = StallTimeout();
  /// The whole exchange must end within this time; zero: no limit.
  std::chrono::milliseconds totalTimeout{0};
  /// A body longer than this many bytes ends the transfer with an error; 0: no limit.
  size_t maxBodyBytes = kMaxBodyBytes;
  /// The proxy for each request; empty: ProxyFromEnvironment.
  std::function<ProxyChoice(const url::URL&)> proxy;
  /// The trusted certificates, in place of the system store: a bundle file
  /// and a directory of hashed certificates (OpenSSL's ":"-separated list).
  /// Empty: SSL_CERT_FILE and SSL_CERT_DIR when set, as Go programs read them.
  std::string caFile;
  std::string caDir;
};

/// The certificate bundle and directory for a transport with `options`:
/// each empty setting taken from SSL_CERT_FILE or SSL_CERT_DIR (via `getenv`).
std::pair<std::string, std::string> TrustedCertificates(const CurlOptions& options,
                                                        const std::function<std::string(const std::string&)>& getenv);

/// A new transport with its own connections.
std::shared_ptr<Transport> NewCurlTransport(CurlOptions options = {});

}  // namespace korvatine::http
