#pragma once
// OAuth2 access tokens as clients hold them: a token source gives the current
// token, a reusing source keeps one until shortly before it expires, and a
// transport sends the current token as a bearer token with every request.
// Tokens live in memory only.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"

namespace korvatine::oauth2 {

struct Token {
  std::string AccessToken;
  std::string TokenType;  ///< "" means "Bearer"
  /// When the token stops working; none: never.
  std::optional<std::chrono::system_clock::time_point> Expiry;

  /// "Bearer" unless the type says otherwise ("bearer" is written "Bearer").
  std::string Type() const;
  /// True when the access token is set and, with the given margin, not expired.
  bool Valid(std::chrono::system_clock::time_point now, std::chrono::nanoseconds earlyExpiry) const;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  /// The current token; may fetch a new one. Safe for concurrent use.
  virtual Result<Token> GetToken() = 0;
};

/// A source that always gives `token`.
std::shared_ptr<TokenSource> StaticTokenSource(Token token);

/// Keeps the token of `source` and gives it again until `earlyExpiry` before
/// its expiry; then asks `source` once more. Refreshes are serialised.
class ReuseTokenSource : public TokenSource {
 public:
  static constexpr std::chrono::seconds kDefaultEarlyExpiry{10};
  ReuseTokenSource(std::shared_ptr<TokenSource> source, std::chrono::nanoseconds earlyExpiry = kDefaultEarlyExpiry,
                   http::Clock& clock = http::SystemClock())
      : source_(std::move(source)), earlyExpiry_(earlyExpiry), clock_(clock) {}
  Result<Token> GetToken() override;

 private:
  std::shared_ptr<TokenSource> source_;
  std::chrono::nanoseconds earlyExpiry_;
  http::Clock& clock_;
  std::mutex mu_;
  std::optional<Token> token_;
};

/// `source` when it already is a reusing source, else a new reusing source over it.
std::shared_ptr<TokenSource> Reuse(std::shared_ptr<TokenSource> source);

/// Sends each request for the origin of `server` with "Authorization: <type>
/// <token>" of the source's current token; a failing source fails the
/// request. Requests for any other origin (a redirect's target elsewhere)
/// pass without the token.
class Transport : public http::Transport {
 public:
  Transport(std::shared_ptr<TokenSource> source, std::shared_ptr<http::Transport> base, const std::string& server);
  Result<http::Response> RoundTrip(const http::Request& req) override;

 private:
  std::shared_ptr<TokenSource> source_;
  std::shared_ptr<http::Transport> base_;
  std::string origin_;
};

}  // namespace korvatine::oauth2
