#include "pkg/plugins/utils/github/app/app.hpp"

#include <gtest/gtest.h>

#include "lib/fs/testing.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::utils::github::app {
namespace {

Spec valid() { return Spec{"Iv1.abc", "-----BEGIN RSA PRIVATE KEY-----\n", "", "42", ""}; }

TEST(GitHubAppSpec, ValidateReportsEveryProblemInOrder) {
  struct Case {
    std::string name;
    Spec spec;
    std::string want;  // "" = valid
  };
  auto with = [](auto change) {
    Spec s = valid();
    change(s);
    return s;
  };
  const std::string head = "Github App configuration is invalid:";
  std::vector<Case> cases = {
      {"valid", valid(), ""},
      {"expiration empty", with([](Spec& s) { s.ExpirationTime = ""; }), ""},
      {"expiration 0", with([](Spec& s) { s.ExpirationTime = "0"; }), ""},
      {"expiration 600", with([](Spec& s) { s.ExpirationTime = "600"; }), ""},
      {"expiration 599", with([](Spec& s) { s.ExpirationTime = "599"; }),
       head + "\n - github app token expiration time should be at least 600 seconds"},
      {"expiration abc", with([](Spec& s) { s.ExpirationTime = "abc"; }),
       head +
           "\n - github app token expiration time is not a valid integer"
           "\n - github app token expiration time should be at least 600 seconds"},
      {"expiration -5", with([](Spec& s) { s.ExpirationTime = "-5"; }),
       head + "\n - github app token expiration time should be at least 600 seconds"},
      {"installation id empty", with([](Spec& s) { s.InstallationID = ""; }),
       head +
           "\n - github app installation id is not set"
           "\n - github app installation id is not a valid integer"},
      {"installation id not a number", with([](Spec& s) { s.InstallationID = "12a"; }),
       head + "\n - github app installation id is not a valid integer"},
      {"key path only", with([](Spec& s) {
         s.PrivateKey = "";
         s.PrivateKeyPath = "/some/key.pem";
       }),
       ""},
      {"everything empty", Spec{},
       head +
           "\n - github app client id is not set"
           "\n - github app installation id is not set"
           "\n - github app private key or private key path is not set"
           "\n - github app installation id is not a valid integer"},
  };
  for (const auto& c : cases) {
    auto st = c.spec.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << (st ? "" : st.error().message());
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
  }
}

TEST(GitHubAppSpec, ExpirationTimeValues) {
  struct Case {
    std::string text;
    std::int64_t want;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"", 3600, true}, {"0", 3600, true}, {"900", 900, true}, {"-5", -5, true},
                                         {"abc", 0, false}}) {
    Spec s;
    s.ExpirationTime = c.text;
    auto got = s.getExpirationTime();
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  Spec s;
  s.ExpirationTime = "abc";
  EXPECT_EQ(s.getExpirationTime().error().message(), "strconv.ParseInt: parsing \"abc\": invalid syntax");
  s.ExpirationTime = "900";
  EXPECT_EQ(s.getExpirationTimeDuration().value(), std::chrono::seconds(900));
}

TEST(GitHubAppSpec, PrivateKeyPrefersTheInlineKeyAndReadsTheFileOtherwise) {
  fs::testing::TempDir dir;
  dir.write("key.pem", "from file");
  Spec s;
  s.PrivateKey = "inline";
  s.PrivateKeyPath = dir / "missing.pem";  // never read
  EXPECT_EQ(s.getPrivateKey().value(), "inline");
  s.PrivateKey = "";
  s.PrivateKeyPath = dir / "key.pem";
  EXPECT_EQ(s.getPrivateKey().value(), "from file");
  s.PrivateKeyPath = dir / "missing.pem";
  EXPECT_FALSE(s.getPrivateKey());
  s.PrivateKeyPath = "";
  EXPECT_EQ(s.getPrivateKey().error().message(), "no private key or private key path provided");
}

TEST(GitHubAppSpec, TokenSourceErrorsNameTheStep) {
  fs::testing::TempDir dir;
  Spec s = valid();
  s.PrivateKey = "";
  s.PrivateKeyPath = dir / "missing.pem";
  auto r = s.Getoauth2TokenSource();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("retrieving GitHub App private key: ")) << r.error().message();

  s = valid();
  s.InstallationID = "x";
  EXPECT_EQ(s.Getoauth2TokenSource().error().message(),
            "invalid GitHub App installation ID: strconv.ParseInt: parsing \"x\": invalid syntax");

  s = valid();
  s.ExpirationTime = "1h";
  EXPECT_EQ(s.Getoauth2TokenSource().error().message(),
            "invalid GitHub App expiration time: strconv.ParseInt: parsing \"1h\": invalid syntax");

  s = valid();  // the key is no RSA key
  r = s.Getoauth2TokenSource();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("creating GitHub App token source: ")) << r.error().message();
}

TEST(GitHubAppSpec, FromEnvironmentOnlyWhenAllVariablesMakeAValidSpec) {
  testing::ScopedGitHubEnv env;
  env.set("KORVATINE_GITHUB_APP_CLIENT_ID", "Iv1.abc");
  env.set("KORVATINE_GITHUB_APP_PRIVATE_KEY", "pem");
  auto partial = NewSpecFromEnv();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(),
            "Github App configuration is invalid:\n - github app installation id is not set\n - github app "
            "installation id is not a valid integer");
  env.set("KORVATINE_GITHUB_APP_INSTALLATION_ID", "7");
  env.set("KORVATINE_GITHUB_APP_EXPIRATION_TIME", "700");
  auto full = NewSpecFromEnv();
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->ClientID, "Iv1.abc");
  EXPECT_EQ(full->InstallationID, "7");
  EXPECT_EQ(full->ExpirationTime, "700");
}

TEST(GitHubAppSpec, ManifestKeysAndEmptyFieldsLeftOut) {
  auto spec = record::decodeAs<Spec>(Value::parse(R"({"clientid":"c","installationid":"1","privatekeypath":"k"})"));
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->ClientID, "c");
  EXPECT_EQ(spec->PrivateKeyPath, "k");
  EXPECT_EQ(record::toValue(*spec, record::Format::YAML).dump(),
            R"({"clientid":"c","privatekeypath":"k","installationid":"1"})");
}

}  // namespace
}  // namespace korvatine::plugins::utils::github::app
