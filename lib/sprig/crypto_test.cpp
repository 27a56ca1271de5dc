#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "lib/sprig/sprig.hpp"
#include "lib/template/template.hpp"

namespace korvatine::sprig {
namespace {

class CountingHost : public Host {
 public:
  mutable unsigned char counter = 0;
  void random(unsigned char* out, size_t n) const override {
    for (size_t i = 0; i < n; ++i) out[i] = counter++;
  }
  timefmt::Time now() const override { return timefmt::Time::Unix(1714979289, 0); }
};

Result<std::string> run(std::string_view text, std::shared_ptr<const Host> host = std::make_shared<CountingHost>()) {
  auto t = tmpl::parseTemplate("t", text, funcMap(host));
  if (!t) return fail(t.error());
  return t->execute(tmpl::Val());
}

std::unique_ptr<X509, decltype(&X509_free)> readCert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

TEST(SprigCrypto, BcryptMatchesTheCImplementation) {
  // Salt bytes 0..15 from the counting host; hashes checked against libxcrypt's crypt().
  EXPECT_EQ(*run("{{ bcrypt \"hello\" }}"), "$2a$10$..CA.uOD/eaGAOmJB.yMBudRhwU9AEUzyVRUAUeOhDRpTD.GIq6NO");
  EXPECT_EQ(*run("{{ bcrypt \"\" }}"), "$2a$10$..CA.uOD/eaGAOmJB.yMBu9m/VIwgxxGiBBCE9BoV3i2KCQRk0xNy");
  EXPECT_EQ(*run("{{ htpasswd \"user\" \"U*U\" }}"), "user:$2a$10$..CA.uOD/eaGAOmJB.yMBuXDOOM3IhQGER7XH.3RjFefGJSDZIAja");
  EXPECT_EQ(*run("{{ htpasswd \"us:er\" \"x\" }}"), "invalid username: us:er");
  EXPECT_EQ(*run("{{ bcrypt \"" + std::string(73, 'x') + "\" }}"),
            "failed to encrypt string with bcrypt: bcrypt: password length exceeds 72 bytes");
}

TEST(SprigCrypto, AesRoundTripAndBadInput) {
  EXPECT_EQ(*run("{{ encryptAES \"k\" \"\" }}|{{ decryptAES \"k\" \"\" }}"), "|");
  EXPECT_EQ(*run("{{ encryptAES \"a long key of more than thirty-two bytes\" \"text with\\nlines\" | decryptAES \"a long key of more than thirty-two bytes\" }}"),
            "text with\nlines");
  for (const char* bad : {"AAAA", "!!!!", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    auto out = run(std::string("{{ decryptAES \"k\" \"") + bad + "\" }}");
    EXPECT_FALSE(out.has_value()) << bad;
  }
}

TEST(SprigCrypto, PrivateKeysInGoPemForms) {
  auto ec = run("{{ genPrivateKey \"ecdsa\" }}");
  ASSERT_TRUE(ec.has_value());
  EXPECT_TRUE(ec->starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << *ec;
  auto ed = run("{{ genPrivateKey \"ed25519\" }}");
  EXPECT_TRUE(ed->starts_with("-----BEGIN PRIVATE KEY-----\n")) << *ed;
  auto rsa = run("{{ genPrivateKey \"rsa\" }}");
  EXPECT_TRUE(rsa->starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << *rsa;
  EXPECT_GT(rsa->size(), 3000u);  // 4096 bits
  auto dsa = run("{{ genPrivateKey \"dsa\" }}");
  EXPECT_TRUE(dsa->starts_with("-----BEGIN DSA PRIVATE KEY-----\n")) << *dsa;
}

TEST(SprigCrypto, CertificatesChainToTheirAuthority) {
  auto host = std::make_shared<Host>();  // real randomness: serial numbers must differ
  auto out = run(R"({{ $ca := genCA "my-ca" 30 }}{{ $c := genSignedCert "svc" (list "10.0.0.1") (list "svc.local") 7 $ca }})"
                 R"({{ $ca.Cert }}===={{ $c.Cert }}===={{ $c.Key }})",
                 host);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  auto first = out->find("====");
  auto second = out->find("====", first + 4);
  std::string caPem = out->substr(0, first), certPem = out->substr(first + 4, second - first - 4);
  std::string keyPem = out->substr(second + 4);
  EXPECT_TRUE(keyPem.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  auto ca = readCert(caPem);
  auto cert = readCert(certPem);
  ASSERT_TRUE(ca && cert);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> caKey(X509_get_pubkey(ca.get()), EVP_PKEY_free);
  EXPECT_EQ(X509_verify(cert.get(), caKey.get()), 1);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(X509_check_host(cert.get(), "svc.local", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.1", 0), 1);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "svc");

  auto custom = run("{{ $ca := genCA \"x\" 1 }}{{ $b := buildCustomCert ($ca.Cert | b64enc) ($ca.Key | b64enc) }}{{ eq $b.Cert $ca.Cert }}", host);
  EXPECT_EQ(*custom, "true");
  auto self = run("{{ $c := genSelfSignedCert \"me\" nil nil 1 }}{{ $c.Cert | len | lt 100 }}", host);
  EXPECT_EQ(*self, "true");
  auto badIP = run("{{ genSelfSignedCert \"me\" (list \"not-an-ip\") nil 1 }}", host);
  ASSERT_FALSE(badIP.has_value());
  EXPECT_TRUE(badIP.error().message().ends_with("error calling genSelfSignedCert: error parsing ip: not-an-ip"));
  auto badB64 = run("{{ buildCustomCert \"%%\" \"\" }}", host);
  EXPECT_TRUE(badB64.error().message().ends_with("unable to decode base64 certificate"));
}

}  // namespace
}  // namespace korvatine::sprig
