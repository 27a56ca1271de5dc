#include "lib/githubapp/githubapp.hpp"

#include <gtest/gtest.h>

#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"
#include "lib/http/testing.hpp"
#include "lib/value/value.hpp"
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace korvatine::githubapp {
namespace {

using std::chrono::seconds;

struct KeyPair {
  std::string privatePEM, publicPEM;
};

KeyPair makeKey() {
  static KeyPair pair;
  if (!pair.privatePEM.empty()) return pair;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  auto pem = [&](bool pub) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (pub) PEM_write_bio_PUBKEY(bio, key);
    else PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  pair = KeyPair{pem(false), pem(true)};
  EVP_PKEY_free(key);
  return pair;
}

Value claimsOf(const std::string& jwt) {
  size_t a = jwt.find('.'), b = jwt.rfind('.');
  return Value::parse(hash::Base64Decode(jwt.substr(a + 1, b - a - 1), hash::Alphabet::URL).value());
}

TEST(GitHubApp, AppTokenClaimsAndRefusedKeys) {
  auto key = makeKey();
  http::FakeClock clock;
  auto source = NewApplicationTokenSource("Iv1.x", key.privatePEM, seconds(600), clock);
  ASSERT_TRUE(source) << source.error().message();
  auto token = (*source)->GetToken();
  ASSERT_TRUE(token);
  Value claims = claimsOf(token->AccessToken);
  EXPECT_EQ(claims["iss"], "Iv1.x");
  EXPECT_EQ(claims["iat"], 1700000000 - 60);
  EXPECT_EQ(claims["exp"], 1700000000 - 60 + 600);

  EXPECT_EQ(NewApplicationTokenSource("", key.privatePEM, seconds(600)).error().message(), "issuer is required");
  EXPECT_FALSE(NewApplicationTokenSource("Iv1.x", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n", seconds(600)));
  EXPECT_FALSE(NewApplicationTokenSource("Iv1.x", key.publicPEM, seconds(600)));
}

TEST(GitHubApp, InstallationTokensAreCachedUntilShortlyBeforeExpiry) {
  http::testing::TestServer server;
  int calls = 0;
  std::string authorization;
  http::FakeClock clock;
  server.server().Post(R"(/api/v3/app/installations/7/access_tokens)",
                       [&](const httplib::Request& req, httplib::Response& res) {
                         ++calls;
                         authorization = req.get_header_value("Authorization");
                         res.status = 201;
                         // Expires 10 minutes after the fake clock's start.
                         res.set_content(R"({"token":"ghs_)" + std::to_string(calls) +
                                             R"(","expires_at":"2023-11-14T22:23:20Z"})",
                                         "application/json");
                       });
  server.server().Post(R"(/api/v3/app/installations/8/access_tokens)",
                       [&](const httplib::Request&, httplib::Response& res) {
                         res.status = 404;
                         res.set_content(R"({"message":"Not Found"})", "application/json");
                       });
  server.Start();
  auto key = makeKey();
  auto app = NewApplicationTokenSource("Iv1.x", key.privatePEM, seconds(600), clock).value();
  auto client = std::make_shared<http::Client>(http::NewCurlTransport());
  auto source = NewInstallationTokenSource(7, app, server.URL("/api/v3"), client, clock);
  EXPECT_EQ(source->GetToken()->AccessToken, "ghs_1");
  EXPECT_TRUE(authorization.starts_with("Bearer ey"));
  clock.Advance(seconds(539));
  EXPECT_EQ(source->GetToken()->AccessToken, "ghs_1");
  clock.Advance(seconds(1));  // a minute before expiry
  EXPECT_EQ(source->GetToken()->AccessToken, "ghs_2");

  auto missing = NewInstallationTokenSource(8, app, server.URL("/api/v3"), client, clock)->GetToken();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not create installation access token: unexpected status 404 Not Found: Not Found");
}

}  // namespace
}  // namespace korvatine::githubapp
