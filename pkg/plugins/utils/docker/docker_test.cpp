/*
 * Pins the exact error texts and the results of the credential and registry mapping helpers. Most
 * tests run a table of cases through one function; the mapping cases go through a helper that cuts
 * the common message prefix away. The credential chain test uses a temporary client configuration
 * selected through the environment, so it needs no registry.
 */
#include "pkg/plugins/utils/docker/docker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/fs/testing.hpp"
#include "lib/testservers/env.hpp"

namespace korvatine::plugins::utils::docker {
namespace {

TEST(InlineKeyChainTest, Validate) {
  struct Case {
    InlineKeyChain k;
    const char* problems;  // null: valid
  };
  // Each key chain is listed as user name, password, token. The rows with a token and half a pair
  // expect the pair message alone, which shows that the token conflict needs both halves.
  for (const Case& c : std::vector<Case>{
           {{}, nullptr},
           {{"u", "p", ""}, nullptr},
           {{"", "", "t"}, nullptr},
           {{"u", "p", "t"}, "Specifying a (bearer) token is invalid when a username and a password are provided."},
           {{"u", "", "t"}, "Docker registry username provided but not the password"},
           {{"", "p", "t"}, "Docker registry password provided but not the username"},
       }) {
    auto st = c.k.Validate();
    if (!c.problems) {
      EXPECT_TRUE(st) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st);
    // Compares the whole message, so an additional problem would fail the case too.
    EXPECT_EQ(st.error().message(),
              std::string("validation error: the provided manifest configuration had the following validation "
                          "errors:\n") +
                  c.problems);
  }
  EXPECT_TRUE(InlineKeyChain{}.Empty());
  EXPECT_FALSE((InlineKeyChain{"", "", "t"}.Empty()));
}

TEST(InlineKeyChainTest, ResolveAnswersEveryRegistry) {
  // Validate would refuse this combination; Resolve does not check it and hands out all three
  // fields unchanged.
  auto store = InlineKeyChain{"u", "p", "t"}.Resolve();
  for (const char* host : {"docker.io", "127.0.0.1:5000", "ghcr.io"}) {
    auto c = store->Get(host);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Username, "u");
    EXPECT_EQ(c->Password, "p");
    EXPECT_EQ(c->AccessToken, "t");
  }
}

TEST(InlineKeyChainTest, ChainAsksInlineFirstThenTheClientConfiguration) {
  fs::testing::TempDir dir;
  // The file knows r.test and nothing else, so the three lookups below cover inline credentials
  // winning, the file answering, and neither having an entry.
  std::ofstream(dir.path() + "/config.json") << R"({"auths":{"r.test":{"username":"file","password":"fp"}}})";
  testservers::ScopedEnv config("DOCKER_CONFIG", dir.path());
  auto inlined = CredentialChain(InlineKeyChain{"u", "p", ""})->Get("r.test");
  auto fromFile = CredentialChain(InlineKeyChain{})->Get("r.test");
  auto none = CredentialChain(InlineKeyChain{})->Get("other.test");
  ASSERT_TRUE(inlined && fromFile && none);
  EXPECT_EQ(inlined->Username, "u");
  EXPECT_EQ(fromFile->Username, "file");
  // An unknown registry yields a successful result with an empty credential, not an error.
  EXPECT_TRUE(none->empty());
}

// Returns the reason alone, or "" when the upstream is accepted. The mirror side is valid, so any
// problem concerns the upstream. If the expected prefix is absent the full message comes back,
// which makes the mismatch visible in the test output. The prefix is built by hand, so it suits
// upstreams that need no escaping inside quotes.
std::string check(const std::string& upstream) {
  auto st = ValidateRegistryMappings({{"mirror", upstream}});
  if (st) return "";
  std::string prefix = "invalid registry mappings:\nregistry mapping \"mirror\" => \"" + upstream + "\": ";
  std::string m = st.error().message();
  return m.starts_with(prefix) ? m.substr(prefix.size()) : m;
}

TEST(RegistryMappingsTest, UpstreamRules) {
  const std::string tag = "the upstream prefix holds a tag";
  struct Case {
    std::string upstream, want;
  };
  // The accepted forms come first, then one or more cases for each refusal. "[::1]:/lib" and
  // "host:/lib" have an empty port, which counts as a tag just like "abc" does. "//" has to be
  // reported as empty, whereas "host//lib" has an empty segment in the middle.
  for (const Case& c : std::vector<Case>{
           {"[::1]:5000/lib", ""},
           {"[::1]", ""},
           {"host/a__b", ""},
           {"host/a-b.c", ""},
           {"Registry-A:5000", ""},
           {"Registry-A:5000/lib/", ""},
           {"[::1", "the upstream prefix has an unclosed IPv6 address"},
           {"[127.0.0.1]", "the upstream prefix has an invalid IPv6 address \"127.0.0.1\""},
           {"[::1]x/lib", "the upstream prefix has an invalid registry host"},
           {"[::1]:/lib", tag},
           {"host:abc/lib", tag},
           {"host:/lib", tag},
           {":5000/lib", tag},
           {"host/lib:1", tag},
           {"host/Lib",
            "the upstream prefix has an invalid repository path component \"Lib\", only lowercase letters, digits and "
            "separators are allowed"},
           {"host/lib@sha256:ab", "the upstream prefix holds whitespace or a digest"},
           {"host/l b", "the upstream prefix holds whitespace or a digest"},
           {"host//lib", "the upstream prefix has an empty path segment"},
           {"//", "the upstream prefix is empty"},
       }) {
    EXPECT_EQ(check(c.upstream), c.want) << c.upstream;
  }
}

TEST(RegistryMappingsTest, MirrorPrefixes) {
  // Expected problems follow the map's key order: "///" sorts before the letters, and "a" before
  // "a/", so the second spelling is the one reported as a duplicate. "///" fails on both sides and
  // gives two lines, while "b" gives none.
  auto st = ValidateRegistryMappings({{"a", "up/x"}, {"a/", "up/y"}, {"///", "up:/z"}, {"b", "ok/b"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "invalid registry mappings:\n"
            "registry mapping \"///\" => \"up:/z\": the mirror prefix is empty\n"
            "registry mapping \"///\" => \"up:/z\": the upstream prefix holds a tag\n"
            "registry mapping \"a/\" => \"up/y\": the mirror prefix is the same as \"a\"");
  EXPECT_TRUE(ValidateRegistryMappings({{"mirror.local/cache/", "registry-b/library/"}}));
}

TEST(RegistryMappingsTest, Resolve) {
  // "reg/a" and "reg/a/b" overlap to test that the longest prefix wins, and the "/" entry must be
  // passed over. Trailing slashes are mixed on both sides to show that they do not change the
  // result.
  RegistryMappings m{{"registry-a/cache/", "registry-b/library"}, {"reg/a", "up1"}, {"reg/a/b", "up2/"}, {"/", "x"}};
  struct Case {
    const char *in, *want;
  };
  for (const Case& c : std::vector<Case>{
           {"registry-a/cache/app", "registry-b/library/app"},
           {"registry-a/cacheapp", "registry-a/cacheapp"},
           {"registry-a/cache", "registry-b/library"},
           {"reg/a/b/img", "up2/img"},
           {"reg/a/img", "up1/img"},
           {"reg/ab", "reg/ab"},
           {"other/img", "other/img"},
       }) {
    EXPECT_EQ(ResolveRegistryMappings(m, c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace korvatine::plugins::utils::docker
