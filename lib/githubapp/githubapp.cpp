#include "lib/githubapp/githubapp.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/value/value.hpp"

namespace korvatine::githubapp {

namespace {

std::string opensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PKey> parseRSAPrivateKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return fail("could not read private key: out of memory");
  // A null passphrase callback keeps OpenSSL from prompting on a terminal.
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr),
           EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return fail("could not parse private key: invalid key: key must be a PEM encoded PKCS1 or PKCS8 key");
  }
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return fail("could not parse private key: key is not a valid RSA private key");
  return key;
}

std::string b64url(std::string_view data) { return hash::Base64Encode(data, hash::Alphabet::URL, false); }

class applicationTokenSource : public oauth2::TokenSource {
 public:
  applicationTokenSource(std::string issuer, std::string pem, std::chrono::seconds lifetime, http::Clock& clock)
      : issuer_(std::move(issuer)), pem_(std::move(pem)), lifetime_(lifetime), clock_(clock) {}

  Result<oauth2::Token> GetToken() override {
    auto issued = std::chrono::time_point_cast<std::chrono::seconds>(clock_.Now()) - kClockDriftAllowance;
    auto expires = issued + lifetime_;
    Value claims = Value::object();
    claims["iss"] = issuer_;
    claims["iat"] = static_cast<std::int64_t>(issued.time_since_epoch().count());
    claims["exp"] = static_cast<std::int64_t>(expires.time_since_epoch().count());
    auto jwt = SignRS256(claims.dump(), pem_);
    if (!jwt) return fail(jwt.error());
    return oauth2::Token{*jwt, "Bearer", expires};
  }

 private:
  std::string issuer_;
  std::string pem_;
  std::chrono::seconds lifetime_;
  http::Clock& clock_;
};

class installationTokenSource : public oauth2::TokenSource {
 public:
  installationTokenSource(std::int64_t id, std::shared_ptr<oauth2::TokenSource> app, std::string apiURL,
                          std::shared_ptr<http::HTTPClient> client)
      : id_(id), app_(std::move(app)), apiURL_(std::move(apiURL)), client_(std::move(client)) {}

  Result<oauth2::Token> GetToken() override {
    auto appToken = app_->GetToken();
    if (!appToken) return fail(errorf("could not get GitHub App token: %w", appToken.error()));
    std::string base = apiURL_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string address = base + "/app/installations/" + std::to_string(id_) + "/access_tokens";
    http::Request req = http::NewRequest("POST", address, "{}");
    req.header.Set("Authorization", "Bearer " + appToken->AccessToken);
    req.header.Set("Accept", "application/vnd.github+json");
    req.header.Set("Content-Type", "application/json");
    req.header.Set("X-GitHub-Api-Version", "2022-11-28");
    auto resp = client_->Do(req);
    if (!resp) return fail(errorf("could not create installation access token: %w", resp.error()));
    auto body = resp->ReadBody();
    if (!body) return fail(errorf("could not create installation access token: %w", body.error()));
    Value doc = Value::parse(*body, nullptr, false);
    if (resp->statusCode != 201 && resp->statusCode != 200) {
      std::string message;
      if (doc.is_object() && doc.contains("message") && doc["message"].is_string())
        message = doc["message"].get<std::string>();
      return fail(format("could not create installation access token: unexpected status %s%s", resp->status,
                         message.empty() ? "" : ": " + message));
    }
    if (!doc.is_object() || !doc.contains("token") || !doc["token"].is_string() ||
        doc["token"].get<std::string>().empty())
      return fail("could not create installation access token: the answer holds no token");
    oauth2::Token t{doc["token"].get<std::string>(), "Bearer", std::nullopt};
    if (doc.contains("expires_at") && doc["expires_at"].is_string()) {
      auto when = timefmt::Parse(timefmt::RFC3339, doc["expires_at"].get<std::string>());
      if (!when) return fail(errorf("could not create installation access token: reading expires_at: %w", when.error()));
      t.Expiry = std::chrono::system_clock::time_point(std::chrono::seconds(when->Unix()));
    }
    return t;
  }

 private:
  std::int64_t id_;
  std::shared_ptr<oauth2::TokenSource> app_;
  std::string apiURL_;
  std::shared_ptr<http::HTTPClient> client_;
};

}  // namespace

Result<std::string> SignRS256(const std::string& claimsJSON, const std::string& privateKeyPEM) {
  auto key = parseRSAPrivateKey(privateKeyPEM);
  if (!key) return fail(key.error());
  std::string input = b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(claimsJSON);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return fail("signing GitHub App token: " + opensslError());
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    return fail("signing GitHub App token: " + opensslError());
  sig.resize(len);
  return input + "." + b64url(sig);
}

Result<std::shared_ptr<oauth2::TokenSource>> NewApplicationTokenSource(const std::string& issuer,
                                                                       const std::string& privateKeyPEM,
                                                                       std::chrono::seconds lifetime,
                                                                       http::Clock& clock) {
  if (issuer.empty()) return fail("issuer is required");
  if (auto key = parseRSAPrivateKey(privateKeyPEM); !key) return fail(key.error());
  return std::shared_ptr<oauth2::TokenSource>(std::make_shared<oauth2::ReuseTokenSource>(
      std::make_shared<applicationTokenSource>(issuer, privateKeyPEM, lifetime, clock),
      oauth2::ReuseTokenSource::kDefaultEarlyExpiry, clock));
}

std::shared_ptr<oauth2::TokenSource> NewInstallationTokenSource(std::int64_t installationID,
                                                                std::shared_ptr<oauth2::TokenSource> appSource,
                                                                std::string apiURL,
                                                                std::shared_ptr<http::HTTPClient> httpClient,
                                                                http::Clock& clock) {
  return std::make_shared<oauth2::ReuseTokenSource>(
      std::make_shared<installationTokenSource>(installationID, std::move(appSource), std::move(apiURL),
                                                std::move(httpClient)),
      kInstallationTokenEarlyExpiry, clock);
}

}  // namespace korvatine::githubapp
