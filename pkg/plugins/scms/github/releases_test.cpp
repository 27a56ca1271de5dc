/*
 * Runs the release, tag, changelog, repository and branch searches against a fake GitHub server.
 * The fixture fills "acme/app" with six releases and sets a page size of two, so that ordinary
 * searches cross page borders. Tests then compare the results, the variables of the recorded
 * requests and the captured log. Refusals are queued on the server before the call that should
 * meet them, so their order relative to the calls matters.
 */
#include "pkg/plugins/scms/github/releases.hpp"

#include <gtest/gtest.h>

#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/scms/github/github.hpp"
#include "pkg/plugins/scms/github/search.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::scms::github {
namespace {

using testservers::github::FakeGitHub;
using testservers::github::FakeRelease;
using testservers::github::Listings;

TEST(ReleaseType, InitAndIsZero) {
  ReleaseType none;
  EXPECT_TRUE(none.IsZero());
  none.Init();
  EXPECT_TRUE(none.Release);
  ReleaseType latest{.Latest = true};
  latest.Init();
  EXPECT_TRUE(latest.Release);  // Latest does not count
  ReleaseType drafts{.Draft = true};
  drafts.Init();
  EXPECT_FALSE(drafts.Release);
  // The second key is written in capitals and must still fill Latest, so keys are matched
  // regardless of case.
  auto decoded = record::decodeAs<ReleaseType>(Value::parse(R"({"PreRelease": true, "LATEST": true})"));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->PreRelease && decoded->Latest);
}

// The releases are added from oldest to newest and mix plain, pre-release and draft ones,
// including a draft that is also a pre-release. `listings` is built on `gh` and declared after it,
// so it is destroyed first.
class ReleaseSearch : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    // The token in the environment has to be the one the server knows, because handler() sets none
    // in its Spec.
    env.set("KORVATINE_GITHUB_TOKEN", "t0k");
    gh.AddToken("t0k");
    gh.ServeRepositories();
    listings = std::make_unique<Listings>(gh);
    // The searches ask for 100 entries at a time; the small page makes six releases span three
    // pages.
    listings->SetPageSize(2);
    for (FakeRelease r : std::vector<FakeRelease>{{.tagName = "1.0"},
                                                  {.tagName = "1.1-rc", .prerelease = true},
                                                  {.tagName = "1.1", .name = "One one"},
                                                  {.tagName = "2.0-draft", .draft = true, .prerelease = true},
                                                  {.tagName = "2.0"},
                                                  {.tagName = "3.0-draft", .draft = true}})
      listings->AddRelease("acme", "app", r);
  }
  std::shared_ptr<Github> handler(const std::string& repo = "app") {
    Spec s;
    s.URL = gh.URL();
    s.Owner = "acme";
    s.Repository = repo;
    auto g = Github::New(s, "");
    EXPECT_TRUE(g) << g.error().message();
    return *g;
  }
  // Goes through the whole path of handler, paging, filter and reduction to tag names, with a new
  // handler for each call.
  std::vector<std::string> names(const ReleaseType& t) {
    auto found = handler()->SearchReleasesByTagName(http::Context{}, t);
    EXPECT_TRUE(found) << found.error().message();
    return found ? *found : std::vector<std::string>{};
  }

  utils::github::testing::ScopedGitHubEnv env;
  FakeGitHub gh;
  std::unique_ptr<Listings> listings;
};

TEST_F(ReleaseSearch, TypeFiltersOverPagesOldestFirst) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names({.Release = true}), (V{"1.0", "1.1", "2.0"}));
  EXPECT_EQ(names({.PreRelease = true}), (V{"1.1-rc"}));
  // A draft pre-release counts as a draft.
  EXPECT_EQ(names({.Draft = true}), (V{"2.0-draft", "3.0-draft"}));
  // With all three flags set nothing is filtered out, so this shows the plain order over all
  // pages.
  EXPECT_EQ(names({.Draft = true, .PreRelease = true, .Release = true}),
            (V{"1.0", "1.1-rc", "1.1", "2.0-draft", "2.0", "3.0-draft"}));
  // Release alone would give three names. Latest takes precedence and leaves the one marked
  // release.
  EXPECT_EQ(names({.Release = true, .Latest = true}), (V{"2.0"}));
  // Six releases in pages of two: three requests, each walking `before` back.
  auto queries = gh.Requests("/api/graphql");
  // The first three requests come from the first names() call. Later calls add their own, hence
  // "at least".
  ASSERT_GE(queries.size(), 3u);
  EXPECT_TRUE(queries[0].graphqlVariables["before"].is_null());
  EXPECT_TRUE(queries[1].graphqlVariables["before"].is_string());
  EXPECT_EQ(queries[0].graphqlVariables["orderBy"], Value::parse(R"({"field":"CREATED_AT","direction":"DESC"})"));
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();

  auto titles = handler()->SearchReleasesByTitle(http::Context{}, {.Release = true});
  ASSERT_TRUE(titles);
  // The plain releases are 1.0, 1.1 and 2.0, so index 1 is 1.1, the one added with a title of its
  // own.
  EXPECT_EQ((*titles)[1], "One one");
  auto hashes = handler()->SearchReleasesByTagHash(http::Context{}, {.Release = true});
  ASSERT_TRUE(hashes);
  // A full SHA-1 commit hash has 40 hexadecimal digits; an abbreviated one would fail here.
  EXPECT_EQ(hashes->front().size(), 40u);

  auto nodes = handler()->SearchReleases(http::Context{}, {.Draft = true}, 0);
  ASSERT_TRUE(nodes);
  // The last draft is 3.0-draft, which was never published, so its publication date has to come
  // from CreatedAt.
  EXPECT_EQ(nodes->back().PublishedAt, timefmt::Time());
  EXPECT_EQ(nodes->back().PublicationDate(), nodes->back().CreatedAt);
  EXPECT_NE(take().find("2 releases found"), std::string::npos);
}

TEST_F(ReleaseSearch, TagsOldestFirstAndEmptyRepositories) {
  // Three tags in pages of two take two requests, v1 and v2 and then v3, and the count of 3 must
  // match the server's total. The releases from SetUp do not show up among the tags.
  for (const char* t : {"v1", "v2", "v3"}) listings->AddTag("acme", "app", t);
  auto tags = handler()->SearchTags(http::Context{}, 0);
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(*tags, (std::vector<std::string>{"v1", "v2", "v3"}));
  EXPECT_NE(take().find("3 tags found"), std::string::npos);

  gh.CreateRepository("acme", "empty");
  gh.ClearRequests();
  auto none = handler("empty")->SearchReleases(http::Context{}, {.Release = true}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // An empty list has no previous page, so the search must stop after one request.
  EXPECT_EQ(gh.Requests("/api/graphql").size(), 1u);
}

TEST_F(ReleaseSearch, RateLimitRefusalsRetryFromTheFirstPage) {
  // Credit is left and the reset is long past, so Pause has nothing to wait for and the test does
  // not sleep on the system clock.
  gh.SetRateLimit(1, 4000, "2000-01-01T00:00:00Z");
  testservers::github::Refusal refusal{200, "API rate limit exceeded for user ID 1."};
  gh.Refuse(refusal);
  // The refused search runs again and yields each name once.
  EXPECT_EQ(names({.Release = true}), (std::vector<std::string>{"1.0", "1.1", "2.0"}));
  EXPECT_NE(take().find("GitHub API rate limit exceeded. Retrying... (1/3)"), std::string::npos);

  // Every attempt and its credit query are refused.
  for (int i = 0; i < 8; ++i) gh.Refuse(refusal);
  // The queued refusals outlast the allowed retries, so the search ends with the final failure.
  auto failed = handler()->SearchTags(http::Context{}, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "API rate limit exceeded, final attempt failed");

  // An error that is not about the rate limit must come back at once, wrapped with its context and
  // without a retry.
  gh.Refuse({200, "Something else broke", "INTERNAL"});
  auto other = handler()->SearchReleases(http::Context{}, {.Release = true}, 0);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "querying GitHub API: Something else broke");
}

TEST_F(ReleaseSearch, ChangelogOfOneVersion) {
  listings->AddRelease("acme", "notes", FakeRelease{.tagName = "v1.0.0", .body = "Fixed it"});
  auto h = handler("notes");
  auto text = h->Changelog({"1.0.0", "v1.0.0"});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "\nRelease published on the 2024-01-01 00:00:00 +0000 UTC at the url " + gh.URL() +
                       "/acme/notes/releases/tag/v1.0.0\n\nFixed it");
  // No release carries this tag, so the changelog search finds no notes and Changelog reports that
  // as an error.
  auto missing = h->Changelog({"9.0.0", "v9.0.0"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no release detected");
}

TEST_F(ReleaseSearch, RepositorySearchAndBranchListingsPage) {
  for (const char* repo : {"r1", "r2", "r3"}) gh.CreateRepository("acme", repo);
  gh.CreateRepository("other", "x");
  // The archived repository is still expected in the result below; only the one of the other owner
  // is left out.
  listings->SetArchived("acme", "r3", true);
  auto c = client::New("", "", std::nullopt, gh.URL());
  ASSERT_TRUE(c);
  auto repos = SearchRepositories(*c->Client, "org:acme", 0, http::Context{});
  ASSERT_TRUE(repos) << repos.error().message();
  EXPECT_EQ(*repos, (std::vector<std::string>{"acme/r1", "acme/r2", "acme/r3"}));
  auto searches = gh.Requests("/api/graphql");
  // Three matches in pages of two need two requests.
  ASSERT_EQ(searches.size(), 2u);
  // The repository search starts with an empty string as its cursor, whereas the branch listing
  // further down starts with null.
  EXPECT_EQ(searches[0].graphqlVariables["after"], "");

  // A refusal for the rate limit: the credit is asked for and the search runs again from its first page.
  gh.ClearRequests();
  gh.Refuse({200, "API rate limit exceeded for user ID 1.", "RATE_LIMITED", {}, "/api/graphql"});
  gh.SetRateLimit(1, 4000, "2000-01-01T00:00:00Z");
  repos = SearchRepositories(*c->Client, "org:acme", 0, http::Context{});
  ASSERT_TRUE(repos) << repos.error().message();
  EXPECT_EQ(repos->size(), 3u);
  std::vector<std::string> afters;
  for (const auto& q : gh.Requests("/api/graphql"))
    if (q.graphqlQuery.find("search(") != std::string::npos) afters.push_back(q.graphqlVariables["after"]);
  // Filtering by "search(" leaves out the credit query. Two entries are expected although four
  // requests are recorded, so the refused one does not count here either.
  ASSERT_EQ(afters.size(), 2u);
  EXPECT_EQ(afters.front(), "");
  EXPECT_EQ(gh.Requests("/api/graphql").size(), 4u);  // refused, credit, two pages

  // Each commit creates a branch of its own; together with main that makes three, and so again two
  // pages.
  ASSERT_TRUE(gh.Commit("acme", "r1", "b", {{"f", "x"}}, {}, "branch b"));
  ASSERT_TRUE(gh.Commit("acme", "r1", "c", {{"f", "x"}}, {}, "branch c"));
  gh.ClearRequests();
  auto branches = ListBranches(*c->Client, "acme", "r1", 0, http::Context{});
  ASSERT_TRUE(branches) << branches.error().message();
  EXPECT_EQ(*branches, (std::vector<std::string>{"b", "c", "main"}));
  auto listed = gh.Requests("/api/graphql");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].graphqlVariables["after"].is_null());

  gh.Refuse({200, "Something else broke", "INTERNAL"});
  auto failed = ListBranches(*c->Client, "acme", "r1", 0, http::Context{});
  ASSERT_FALSE(failed);
  // Branch listing wraps errors with its own prefix, not with the "querying GitHub API" of the
  // release and tag searches.
  EXPECT_EQ(failed.error().message(), "failed to list branches: Something else broke");
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

}  // namespace
}  // namespace korvatine::plugins::scms::github
