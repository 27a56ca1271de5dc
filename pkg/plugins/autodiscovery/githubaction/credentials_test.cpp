/*
 * Checks the host lookup, the lockable-host test and the decoding of credential entries. The
 * lookup tests share a fixture that captures the log and clears the Gitea variables, since both
 * the answer and the logged reason matter. A table of cases covers the order in which token
 * origins win, and separate tests cover what needs several lookups on one table, a fake GitHub
 * server or an address that fails to parse.
 */
#include "pkg/plugins/autodiscovery/githubaction/credentials.hpp"

#include <gtest/gtest.h>

#include "lib/testservers/github/github.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits would count too.
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// Unsets both Gitea variables before a test starts, so that tokens present in the surrounding
// environment cannot alter the expected results.
class GitProviderKind : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    env.unset("KORVATINE_GITEA_TOKEN");
    env.unset("GITEA_TOKEN");
  }
  utils::github::testing::ScopedGitHubEnv env;
};

// Runs each case on a fresh credentialTable, because a lookup of a well-known host adds an entry
// that would answer later cases.
TEST_F(GitProviderKind, Table) {
  struct Case {
    std::string name;
    gitProviderTokens credentials;
    std::map<std::string, std::string> environment;
    std::string address;
    std::string kind, token;
    bool unknown = false;
    // Part of the expected log text; left empty, the log is not compared for that case.
    std::string logged;
  };
  std::vector<Case> cases = {
      {"no address is the public GitHub service, no token anywhere", {}, {}, "", "github", "", false,
       "no GitHub token defined, please provide a GitHub token via the setting `token` or one of the environment "
       "variable KORVATINE_GITHUB_TOKEN or GITHUB_TOKEN."},
      {"environment token of the public host", {}, {{"KORVATINE_GITHUB_TOKEN", "env"}}, "https://github.com",
       "github", "env", false, "using GitHub token from environment variable KORVATINE_GITHUB_TOKEN"},
      {"the environment wins over the setting",
       {{"github.com", {"github", "conf", std::nullopt}}},
       {{"KORVATINE_GITHUB_TOKEN", "env"}, {"GITHUB_TOKEN", "fallback"}}, "", "github", "env"},
      {"the setting wins over GITHUB_TOKEN", {{"github.com", {"github", "conf", std::nullopt}}},
       {{"GITHUB_TOKEN", "fallback"}}, "", "github", "conf", false, "using GitHub token from configuration"},
      {"GITHUB_TOKEN comes last", {}, {{"GITHUB_TOKEN", "fallback"}}, "https://github.com/", "github", "fallback",
       false, "using GitHub token from environment variable GITHUB_TOKEN"},
      {"a GitHub Enterprise host named in the setting",
       {{"ghe.example.com", {"github", "ghe", std::nullopt}}}, {}, "https://ghe.example.com", "github", "ghe"},
      {"a host with a port finds the entry of its name",
       {{"git.example.com", {"gitea", "t", std::nullopt}}}, {{"KORVATINE_GITEA_TOKEN", "envgitea"}},
       "https://git.example.com:3000", "gitea", "t"},
      {"forgejo entry without token takes the Gitea environment token",
       {{"git.example.com", {"forgejo", "", std::nullopt}}}, {{"GITEA_TOKEN", "g"}}, "https://git.example.com",
       "forgejo", "g", false, "environment  variable GITEA_TOKEN detected, using it values as Gitea token"},
      {"KORVATINE_GITEA_TOKEN before GITEA_TOKEN", {}, {{"KORVATINE_GITEA_TOKEN", "k"}, {"GITEA_TOKEN", "g"}},
       "https://codeberg.org", "gitea", "k", false,
       "environment  variable KORVATINE_GITEA_TOKEN detected, using it values as Gitea token"},
      {"gitea.com", {}, {}, "https://gitea.com", "gitea", "", false,
       "no Gitea token defined, please provide a Gitea token via the setting `token` or one of the environment "
       "variable KORVATINE_GITEA_TOKEN or GITEA_TOKEN."},
      {"the Forgejo code host is a Gitea-family host", {}, {}, "https://code.forgejo.org", "gitea", ""},
      {"the Forgejo data host too, in any case", {}, {}, "https://Data.Forgejo.org", "gitea", ""},
      {"an unknown host gets no token of another forge",
       {}, {{"KORVATINE_GITHUB_TOKEN", "env"}, {"GITHUB_TOKEN", "fallback"}}, "https://ghe.example.com", "", "", true,
       "unknown git provider \"ghe.example.com\": its actions are skipped; name it under `credentials` with its "
       "`kind` (\"github\", \"gitea\" or \"forgejo\") to update them"},
      {"a bare host (no scheme) has no host part: unknown", {}, {{"GITHUB_TOKEN", "fallback"}}, "codeberg.org", "", "",
       true, "unknown git provider \"codeberg.org\": its actions are skipped"},
      {"host names in any case", {}, {{"GITHUB_TOKEN", "fallback"}}, "https://GitHub.com", "github", "fallback"},
      {"token without kind is unused", {{"git.example.com", {"", "t", std::nullopt}}},
       {{"KORVATINE_GITHUB_TOKEN", "env"}}, "https://git.example.com", "github", "", false,
       "the credentials given for \"git.example.com\" are unused: its kind \"\" is none of \"github\", \"gitea\" or "
       "\"forgejo\""},
      {"an unknown kind", {{"git.example.com", {"gitlab", "", std::nullopt}}}, {}, "https://git.example.com",
       "github", "", false,
       "unknown kind \"gitlab\" for git provider \"git.example.com\" specified in parameter, fallback to github"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::github::testing::ScopedGitHubEnv scoped;
    // Unset before the case's own variables are set; the other way round, this would wipe the
    // Gitea tokens a case asks for.
    for (const char* n : {"KORVATINE_GITEA_TOKEN", "GITEA_TOKEN"}) scoped.unset(n);
    for (const auto& [k, v] : c.environment) scoped.set(k, v);
    credentialTable table(c.credentials);
    // Drops what was logged so far, so that `logged` below holds only the messages of this one
    // lookup.
    take();
    auto p = table.getGitProviderKind(c.address);
    // A failed assertion leaves the whole test, as `p` could not be read below; the expectations
    // after it let the remaining cases run.
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Kind, c.kind);
    EXPECT_EQ(p->Token, c.token);
    EXPECT_EQ(p->Unknown, c.unknown);
    std::string logged = take();
    if (!c.logged.empty()) {
      EXPECT_TRUE(contains(logged, c.logged)) << logged;
    }
    // "fallback" is both the value of GITHUB_TOKEN in these cases and part of the message for an
    // unknown kind, so its absence shows that neither the token nor that branch turned up in the
    // log.
    if (c.unknown) {
      EXPECT_FALSE(contains(logged, "fallback")) << logged;
    }
  }
}

// Uses one table for several lookups to show what it keeps between them: entries for well-known
// hosts, and the names already warned about.
TEST_F(GitProviderKind, WellKnownHostsAreRememberedAndUnknownHostsWarnedOnce) {
  env.set("GITHUB_TOKEN", "first");
  credentialTable table;
  ASSERT_EQ(table.getGitProviderKind("https://github.com")->Token, "first");
  ASSERT_EQ(table.getGitProviderKind("https://codeberg.org")->Kind, "gitea");
  EXPECT_EQ(table.entries().at("github.com").Kind, "github");
  EXPECT_EQ(table.entries().at("github.com").Token, "first");
  EXPECT_EQ(table.entries().at("codeberg.org").Kind, "gitea");
  // The remembered entry now answers as a setting would.
  env.set("GITHUB_TOKEN", "second");
  // The empty address becomes the public GitHub one and finds the stored entry. Its token "first"
  // is a configured one for gitHubToken, which returns it before it would read GITHUB_TOKEN, now
  // "second".
  EXPECT_EQ(table.getGitProviderKind("")->Token, "first");

  take();
  // The path "/a/b" plays no part, as only the host is looked up and named in the warning.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(table.getGitProviderKind("https://ghe.example.com/a/b")->Unknown);
  EXPECT_EQ(count(take(), "unknown git provider \"ghe.example.com\""), 1u);
  // An unknown host must stay out of the entries, or its next lookup would be answered as if the
  // setting had named it.
  EXPECT_FALSE(table.entries().count("ghe.example.com"));
}

// The space makes parsing fail, which gives an error result; Unknown is kept for addresses that
// parse but name no known forge.
TEST_F(GitProviderKind, AddressThatDoesNotParse) {
  credentialTable table;
  auto p = table.getGitProviderKind("https://host name/x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "parsing URL: parse \"https://host name/x\": invalid character \" \" in host name");
}

// Follows an App from the setting to the token: first with a working key, then with a key file
// that cannot be read.
TEST_F(GitProviderKind, GitHubAppOfTheSettingIsAskedForAnInstallationToken) {
  testservers::github::FakeGitHub gh;
  auto key = testservers::github::GenerateAppKey();
  // The server gets the public key and the setting the private one, so a request signed with the
  // latter can be checked. The client ID and the number 4242 must agree with those in the Spec
  // below.
  gh.AddApp(testservers::github::App{"Iv1.fakeapp", key.publicPEM, 4242});
  utils::github::app::Spec app;
  app.ClientID = "Iv1.fakeapp";
  app.PrivateKey = key.privatePEM;
  app.InstallationID = "4242";
  // Differs from the token the server issues, so the comparison below proves that the App was used
  // before GITHUB_TOKEN.
  env.set("GITHUB_TOKEN", "fallback");
  // The key is the address without its port, since the lookup drops the port of gh.URL().
  credentialTable table({{"127.0.0.1", {"github", "", app}}});
  auto p = table.getGitProviderKind(gh.URL());
  ASSERT_TRUE(p) << p.error().message();
  auto exchanges = gh.TokenExchanges();
  // One lookup must cost exactly one exchange.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_TRUE(exchanges[0].verified);
  EXPECT_EQ(p->Kind, "github");
  EXPECT_EQ(p->Token, exchanges[0].token);
  EXPECT_TRUE(contains(take(), "using GitHub App authentication from configuration"));

  // An App that cannot make a token source: on to GITHUB_TOKEN.
  app.PrivateKey.clear();
  app.PrivateKeyPath = "/nonexistent/key.pem";
  // A new table is needed because the first one holds its own copy of the App.
  credentialTable broken({{"127.0.0.1", {"github", "", app}}});
  p = broken.getGitProviderKind(gh.URL());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Token, "fallback");
  EXPECT_TRUE(contains(take(), "failed to get oauth2 token source from GitHub App spec: "));
}

TEST(LockableActionHost, PublicAndEnterpriseCloudHostsOfKindGitHub) {
  EXPECT_TRUE(isLockableActionHost("github", ""));
  EXPECT_TRUE(isLockableActionHost("github", "https://github.com"));
  EXPECT_TRUE(isLockableActionHost("github", "https://acme.ghe.com"));
  // "ghe.com" lacks the leading dot of the suffix ".ghe.com", so the bare domain is not taken for
  // an enterprise host.
  EXPECT_FALSE(isLockableActionHost("github", "https://ghe.com"));
  EXPECT_FALSE(isLockableActionHost("github", "https://ghe.example.com"));
  // Without a scheme the address has no host part, so there is nothing to compare with the public
  // host.
  EXPECT_FALSE(isLockableActionHost("github", "github.com"));
  EXPECT_FALSE(isLockableActionHost("gitea", "https://github.com"));
  // An address that fails to parse gives false, not an error.
  EXPECT_FALSE(isLockableActionHost("github", "https://host name"));
}

// The keys are written in mixed case on purpose: "Kind", "token" and "clientid" must all reach
// their fields whatever their capitals.
TEST(Credentials, EntryDecodesFromTheSetting) {
  auto decoded = record::decodeAs<gitProviderTokens>(Value::parse(
      R"({"git.example.com": {"Kind": "forgejo", "token": "t"}, "ghe.example.com": {"kind": "github",
          "app": {"clientid": "c", "installationid": "1", "privatekeypath": "k.pem"}}})"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->at("git.example.com").Kind, "forgejo");
  EXPECT_EQ(decoded->at("git.example.com").Token, "t");
  ASSERT_TRUE(decoded->at("ghe.example.com").App);
  EXPECT_EQ(decoded->at("ghe.example.com").App->ClientID, "c");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::githubaction
