/*
 * Hands out access tokens from a fixed or caching source and adds them to outgoing requests. The
 * transport asks its source on each matching request, so a refreshed token is picked up without
 * rebuilding anything.
 */
#include "lib/oauth2/oauth2.hpp"

#include "lib/format/format.hpp"
#include "lib/http/origin.hpp"

namespace korvatine::oauth2 {

std::string Token::Type() const {
  if (TokenType.empty()) return "Bearer";
  std::string lower;
  for (char c : TokenType) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "bearer") return "Bearer";
  if (lower == "mac") return "MAC";
  if (lower == "basic") return "Basic";
  return TokenType;
}

bool Token::Valid(std::chrono::system_clock::time_point now, std::chrono::nanoseconds earlyExpiry) const {
  if (AccessToken.empty()) return false;
  if (!Expiry) return true;
  // With a margin of ten seconds, a token expiring at 12:00:10 is already invalid at 12:00:00.
  return now + std::chrono::duration_cast<std::chrono::system_clock::duration>(earlyExpiry) < *Expiry;
}

namespace {

class staticTokenSource : public TokenSource {
 public:
  explicit staticTokenSource(Token t) : token_(std::move(t)) {}
  Result<Token> GetToken() override { return token_; }

 private:
  Token token_;
};

}  // namespace

std::shared_ptr<TokenSource> StaticTokenSource(Token token) {
  return std::make_shared<staticTokenSource>(std::move(token));
}

Result<Token> ReuseTokenSource::GetToken() {
  // Held across the fetch, so callers arriving meanwhile wait and then reuse the new token.
  std::lock_guard<std::mutex> lock(mu_);
  if (token_ && token_->Valid(clock_.Now(), earlyExpiry_)) return *token_;
  auto t = source_->GetToken();
  // A failure is not stored; the next call asks the source again.
  if (!t) return t;
  token_ = *t;
  return *t;
}

std::shared_ptr<TokenSource> Reuse(std::shared_ptr<TokenSource> source) {
  // An existing reusing source keeps its own margin and clock.
  if (std::dynamic_pointer_cast<ReuseTokenSource>(source)) return source;
  return std::make_shared<ReuseTokenSource>(std::move(source));
}

Transport::Transport(std::shared_ptr<TokenSource> source, std::shared_ptr<http::Transport> base,
                     const std::string& server)
    : source_(std::move(source)), base_(std::move(base)), origin_(http::OriginOf(server)) {}

Result<http::Response> Transport::RoundTrip(const http::Request& req) {
  // Checked before the source is asked, so other origins never trigger a fetch.
  if (origin_.empty() || http::OriginOf(req.url) != origin_) return base_->RoundTrip(req);
  if (!source_) return fail("oauth2: Transport's Source is nil");
  auto token = source_->GetToken();
  if (!token) return fail(token.error());
  // The caller's request is const, so the header goes on a copy.
  http::Request copy = req;
  copy.header.Set("Authorization", token->Type() + " " + token->AccessToken);
  return base_->RoundTrip(copy);
}

}  // namespace korvatine::oauth2
