/*
 * Checks the search kind from decoding to generated specs, against a fake GitHub server. The plain
 * test builds objects with a null client and looks only at settings. The fixture gives each test
 * an owner with repositories a, b and c, and generate runs the whole path from entry to specs with
 * a client pointed at the fake. Since results are cached for the process, the requests a call
 * causes depend on the URL, credentials and queries used before it.
 */
#include "pkg/plugins/scms/githubsearch/githubsearch.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::scms::githubsearch {
namespace {

using testservers::github::FakeGitHub;
using testservers::github::Listings;

TEST(GitHubSearchSpec, DefaultsAndRequiredQuery) {
  auto none = GitHubSearch::New(Value::object({{"branch", "x"}}), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "GitHub search query is required");

  // Blanks pass the check and are trimmed away.
  auto blanks = GitHubSearch::New(Value::object({{"search", "   "}}), nullptr);
  ASSERT_TRUE(blanks);
  EXPECT_EQ((*blanks)->search(), "");

  // The key is written Search here and search elsewhere; both are accepted.
  auto g = GitHubSearch::New(Value::parse(R"({"Search": "  org:acme  "})"), nullptr);
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->limit(), 10);
  EXPECT_EQ((*g)->branch(), "^main$");
  EXPECT_EQ((*g)->Summary(), "GitHub Advanced Search:\n\tQuery: \"org:acme\"\n\tBranch: \"^main$\"\n\tLimit: 10");
  // A limit of 0 must come through as 0 and not turn into the default of 10.
  auto zero = GitHubSearch::New(Value::parse(R"({"search": "x", "limit": 0})"), nullptr);
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)->limit(), 0);
}

class GitHubSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KORVATINE_GITHUB_TOKEN", "t0k");
    gh.AddToken("t0k");
    gh.ServeRepositories();
    listings = std::make_unique<Listings>(gh);
    // An owner of its own per test: the query results live as long as the process.
    static std::atomic<int> n{0};
    owner = "org" + std::to_string(++n);
    for (const char* repo : {"a", "b", "c"}) gh.CreateRepository(owner, repo);
  }
  // Fills in the fake's address, and the test's own owner as the query unless the entry has a
  // lower-case search key. A failure of either step comes back as an error for the test to
  // inspect.
  Result<std::vector<github::Spec>> generate(Value spec) {
    spec["url"] = gh.URL();
    if (!spec.contains("search")) spec["search"] = "org:" + owner;
    auto g = GitHubSearch::New(spec);
    if (!g) return fail(g.error());
    return (*g)->ScmsGenerator(http::Context{});
  }
  std::vector<std::string> names(const std::vector<github::Spec>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.Owner + "/" + s.Repository + "@" + s.Branch);
    return out;
  }
  // Tells branch listings from searches by the text "refs(" in the query, which comes from the
  // field table of branchListQuery; each comparison adds 1 or 0.
  size_t branchListings() {
    size_t n = 0;
    for (const auto& r : gh.Requests("/api/graphql")) n += r.graphqlQuery.find("refs(") != std::string::npos;
    return n;
  }

  utils::github::testing::ScopedGitHubEnv env;
  FakeGitHub gh;
  // Built on gh and declared after it, so it is destroyed first.
  std::unique_ptr<Listings> listings;
  std::string owner;
};

TEST_F(GitHubSearchTest, BranchPatternsLimitsAndCopiedSettings) {
  // Repository a gets two matching branches, c one and b none, so b must be absent from the
  // result; main does not match the pattern either.
  ASSERT_TRUE(gh.Commit(owner, "a", "release-1.0", {{"f", "1"}}, {}, "r"));
  ASSERT_TRUE(gh.Commit(owner, "a", "prerelease", {{"f", "1"}}, {}, "p"));
  ASSERT_TRUE(gh.Commit(owner, "c", "release", {{"f", "1"}}, {}, "r"));

  auto all = generate(Value::parse(R"({"branch": "release", "limit": 0, "directory": "/srv/clones/",
                                       "depth": 1, "workingbranchprefix": "bot", "token": "t0k",
                                       "commitusingapi": true})"));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(names(*all), (std::vector<std::string>{owner + "/a@prerelease", owner + "/a@release-1.0",
                                                   owner + "/c@release"}));
  const github::Spec& first = all->front();
  EXPECT_EQ(first.Directory, "/srv/clones/" + owner + "/a");
  EXPECT_EQ(all->back().Directory, "/srv/clones/" + owner + "/c");
  EXPECT_EQ(first.Depth, 1);
  EXPECT_EQ(first.WorkingBranchPrefix, "bot");
  // Settings the entry leaves out must stay unset in the generated spec instead of receiving a
  // default.
  EXPECT_FALSE(first.WorkingBranchSeparator.has_value());
  EXPECT_EQ(first.Token, "t0k");
  EXPECT_EQ(first.URL, gh.URL());
  EXPECT_EQ(first.CommitUsingAPI, true);
  EXPECT_FALSE(first.SingleBranch.has_value());
  EXPECT_FALSE(first.Force.has_value());

  // The limit stops before the branches of the next repository are asked for.
  gh.ClearRequests();
  // The other token changes the cache key, so the lists stored by the call above are not reused
  // and the branch query can be counted.
  auto one = generate(Value::parse(R"({"limit": 1, "token": "other"})"));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(names(*one), (std::vector<std::string>{owner + "/a@main"}));
  EXPECT_TRUE(one->front().Directory.empty());
  EXPECT_EQ(branchListings(), 1u);

  // Only search, a default limit of ten and branches named exactly "main".
  auto mains = generate(Value::object());
  ASSERT_TRUE(mains);
  EXPECT_EQ(names(*mains), (std::vector<std::string>{owner + "/a@main", owner + "/b@main", owner + "/c@main"}));
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

TEST_F(GitHubSearchTest, SameQueryAndCredentialsAskOnce) {
  // Costs at least one search and three branch listings; the repeat must add no request, since the
  // keys it needs are all stored.
  ASSERT_TRUE(generate(Value::object()));
  size_t asked = gh.Requests("/api/graphql").size();
  ASSERT_TRUE(generate(Value::object()));
  EXPECT_EQ(gh.Requests("/api/graphql").size(), asked);
  // Other credentials are another cache entry.
  ASSERT_TRUE(generate(Value::object({{"username", "someone"}})));
  EXPECT_GT(gh.Requests("/api/graphql").size(), asked);
}

TEST_F(GitHubSearchTest, Failures) {
  auto badPattern = generate(Value::object({{"branch", "("}}));
  ASSERT_FALSE(badPattern);
  EXPECT_TRUE(badPattern.error().message().starts_with(R"(invalid branch regex "(": )")) << badPattern.error().message();

  gh.HandleQuery("search", [](const testservers::github::GraphQLField&, const testservers::github::GraphQLRequest&)
                               -> Result<Value> {
    return Value::parse(R"({"repositoryCount": 1, "pageInfo": {"hasNextPage": false, "hasPreviousPage": false},
        "edges": [{"cursor": "x", "node": {"__typename": "Repository", "name": "no-slash", "isArchived": false,
                   "owner": {"__typename": "User", "login": "o"}, "nameWithOwner": "no-slash"}}]})");
  });
  // The search itself succeeds and its list is cached; the failure comes from splitting the name.
  auto badName = generate(Value::object({{"search", "weird"}}));
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().message(), "invalid repository format: no-slash");

  // An error inside a 200 answer, as GraphQL servers commonly report them. It is no rate-limit
  // error, so it is not retried, and SearchRepositories passes it on unwrapped, leaving only the
  // prefix from ScmsGenerator.
  gh.Refuse({200, "Something else broke", "INTERNAL"});
  // A query not used before, so that no cached list can answer in place of the server.
  auto refused = generate(Value::object({{"search", "refused"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "failed generating spec: Something else broke");
}

}  // namespace
}  // namespace korvatine::plugins::scms::githubsearch
