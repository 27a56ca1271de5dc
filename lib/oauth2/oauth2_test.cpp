/*
 * Exercises token reuse and the authorising transport with a fake clock and an in-memory base
 * transport, so no test sleeps or opens a connection. countingSource numbers its tokens, which
 * makes every fetch from the inner source visible in the token text. recordingTransport keeps the
 * Authorization value of the latest request.
 */
#include "lib/oauth2/oauth2.hpp"

#include <gtest/gtest.h>

namespace korvatine::oauth2 {
namespace {

using std::chrono::seconds;

class countingSource : public TokenSource {
 public:
  countingSource(http::Clock& clock, seconds life) : clock_(clock), life_(life) {}
  Result<Token> GetToken() override {
    ++calls;
    return Token{"t" + std::to_string(calls), "", clock_.Now() + life_};
  }
  int calls = 0;

 private:
  http::Clock& clock_;
  seconds life_;
};

TEST(OAuth2, ReuseKeepsATokenUntilShortlyBeforeItExpires) {
  http::FakeClock clock;
  auto inner = std::make_shared<countingSource>(clock, seconds(60));
  // The second argument is the margin: at 49 s the 60 s token has 11 s left and is kept, at 50 s
  // it has 10 s left and is replaced.
  auto reuse = std::make_shared<ReuseTokenSource>(inner, seconds(10), clock);
  EXPECT_EQ(reuse->GetToken()->AccessToken, "t1");
  clock.Advance(seconds(49));
  EXPECT_EQ(reuse->GetToken()->AccessToken, "t1");
  clock.Advance(seconds(1));  // 10 s before expiry
  EXPECT_EQ(reuse->GetToken()->AccessToken, "t2");
  EXPECT_EQ(Reuse(reuse), reuse);
  EXPECT_NE(Reuse(inner), inner);
}

class recordingTransport : public http::Transport {
 public:
  Result<http::Response> RoundTrip(const http::Request& req) override {
    seen = req.header.Get("Authorization");
    http::Response r;
    r.statusCode = 200;
    r.body = http::NewStringBody("");
    return r;
  }
  std::string seen;
};

TEST(OAuth2, TransportSendsTheCurrentToken) {
  auto base = std::make_shared<recordingTransport>();
  Transport t(StaticTokenSource(Token{"abc", "bearer", std::nullopt}), base, "http://127.0.0.1/api/graphql");
  ASSERT_TRUE(t.RoundTrip(http::NewRequest("GET", "http://127.0.0.1/")));
  EXPECT_EQ(base->seen, "Bearer abc");
  // Another host, another port or another scheme gets no token.
  for (const char* elsewhere : {"http://localhost/", "http://127.0.0.1:8080/", "https://127.0.0.1/"}) {
    ASSERT_TRUE(t.RoundTrip(http::NewRequest("GET", elsewhere)));
    // Each round trip overwrites seen, so an empty value belongs to this request.
    EXPECT_EQ(base->seen, "") << elsewhere;
  }
  class failing : public TokenSource {
    Result<Token> GetToken() override { return fail("no token today"); }
  };
  Transport broken(std::make_shared<failing>(), base, "http://127.0.0.1");
  // The host matches here, so the token is asked for and the source's error must come back
  // unchanged.
  auto r = broken.RoundTrip(http::NewRequest("GET", "http://127.0.0.1/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no token today");
}

}  // namespace
}  // namespace korvatine::oauth2
