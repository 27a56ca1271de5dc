/*
 * Feeds literal header values and JSON bodies to the parsers and compares the results. Broken
 * samples sit beside good ones, because the header parsers must return what they could read, or
 * nothing, while the token parser must fail.
 */
#include "lib/oci/auth.hpp"

#include <gtest/gtest.h>

namespace korvatine::oci {
namespace {

TEST(OciAuth, ParsesChallenges) {
  auto c = ParseChallenges(
      R"(Bearer realm="https://auth.example/token",service="registry.example",scope="repository:a/b:pull,push", Basic realm="x")");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].Scheme, "bearer");
  EXPECT_EQ(c[0].Params["realm"], "https://auth.example/token");
  EXPECT_EQ(c[0].Params["service"], "registry.example");
  // The comma inside the quotes belongs to the value and must not start a new parameter.
  EXPECT_EQ(c[0].Params["scope"], "repository:a/b:pull,push");
  EXPECT_EQ(c[1].Scheme, "basic");
  EXPECT_EQ(c[1].Params["realm"], "x");

  // Scheme and parameter names are folded to lower case but values are not, hence UTF-8 below. The
  // raw string passes the backslashes through to the parser.
  auto q = ParseChallenges(R"(BASIC Realm="a \"quoted\" realm", charset=UTF-8)");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Params["realm"], "a \"quoted\" realm");
  EXPECT_EQ(q[0].Params["charset"], "UTF-8");

  EXPECT_TRUE(ParseChallenges("").empty());
  auto broken = ParseChallenges(R"(Bearer realm="unterminated)");
  ASSERT_EQ(broken.size(), 1u);
  // The challenge survives without the parameter whose quote never closed.
  EXPECT_FALSE(broken[0].Params.count("realm"));
}

TEST(OciAuth, FindsTheNextLink) {
  struct Case {
    std::string header;
    std::optional<std::string> want;
  } cases[] = {
      {R"(</v2/a/tags/list?last=b&n=2>; rel="next")", "/v2/a/tags/list?last=b&n=2"},
      {R"(<https://x/prev>; rel="prev", <https://x/next>; rel=next)", "https://x/next"},
      {R"(<https://x/p>; title="a, b"; rel="first next")", "https://x/p"},
      {R"(<https://x/p>; rel="prev")", std::nullopt},
      {"garbage", std::nullopt},
      {"<unterminated; rel=next", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NextLink(c.header), c.want) << c.header;
}

TEST(OciAuth, ReadsTokenAnswers) {
  EXPECT_EQ(*ParseTokenResponse(R"({"token":"t1","access_token":"t2"})"), "t1");
  EXPECT_EQ(*ParseTokenResponse(R"({"access_token":"t2"})"), "t2");
  // An empty token is refused like a missing one.
  EXPECT_FALSE(ParseTokenResponse(R"({"token":""})"));
  EXPECT_FALSE(ParseTokenResponse("not json"));
  EXPECT_EQ(RepositoryScope("a/b", {"pull", "push"}), "repository:a/b:pull,push");
}

}  // namespace
}  // namespace korvatine::oci
