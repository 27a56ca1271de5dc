/*
 * Checks the release-notes lookup at two levels. The plain tests call the filter, sort, time, root
 * and Link helpers directly with small inputs, while the RestSearch tests run whole searches
 * against a fake GitHub server and look at the results, the requests it recorded and the captured
 * log. The searches share one process-wide catalogue, so request counts hold only because each
 * test works on a repository name of its own.
 */
#include "pkg/plugins/changelog/github/v3/v3.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/http/redirectprobe.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::changelog::github::v3 {
namespace {

using testservers::github::FakeGitHub;
using testservers::github::FakeRelease;
using testservers::github::Listings;

std::vector<Release> tagged(const std::vector<std::string>& tags) {
  std::vector<Release> out;
  for (const auto& t : tags) out.push_back(Release{t, "notes " + t, std::nullopt, std::nullopt});
  return out;
}
// An absent tag shows as a marker, so it cannot be mistaken for an empty one in a comparison.
std::vector<std::string> tags(const std::vector<Release>& releases) {
  std::vector<std::string> out;
  for (const auto& r : releases) out.push_back(r.TagName.value_or("<none>"));
  return out;
}

TEST(RestReleaseNotes, FilterBetweenTwoVersions) {
  const auto list = tagged({"v1.3.0", "v1.2.0", "v1.1.0", "v1.0.0", "v0.9.0"});
  struct Case {
    std::string from, to;
    std::vector<std::string> want;
  };
  // The second case has a from that is not listed, so only the newest release of the range is
  // left. In the sixth, from stands above to and ends the walk at once. In the last, neither
  // version is listed and nothing is collected.
  for (const auto& c : std::vector<Case>{
           {"v1.0.0", "v1.2.0", {"v1.2.0", "v1.1.0", "v1.0.0"}},
           {"v0.1.0", "v1.2.0", {"v1.2.0"}},
           {"", "", {"v1.3.0", "v1.2.0", "v1.1.0", "v1.0.0", "v0.9.0"}},
           {"", "v1.1.0", {"v1.1.0", "v1.0.0", "v0.9.0"}},
           {"v1.1.0", "", {"v1.1.0"}},
           {"v1.2.0", "v1.0.0", {"v1.2.0"}},
           {"v2.0.0", "v3.0.0", {}},
       }) {
    EXPECT_EQ(tags(filterBetween(list, c.from, c.to)), c.want) << c.from << " .. " << c.to;
  }
}

TEST(RestReleaseNotes, SemverSortDropsOtherTagsAndKeepsTies) {
  // The short forms 1.2 and v2 parse as versions and stay, while nightly is dropped. The tags
  // v1.0.0 and 1.0.0 compare equal, so they must come out in the order given here.
  auto sorted = sortBySemver(tagged({"v1.0.0", "nightly", "1.2", "v2", "1.0.0"}));
  EXPECT_EQ(tags(sorted), (std::vector<std::string>{"v2", "1.2", "v1.0.0", "1.0.0"}));
  std::vector<Release> untagged{Release{}};
  EXPECT_TRUE(sortBySemver(untagged).empty());
}

TEST(RestReleaseNotes, PublicationTimeInGoTextForm) {
  EXPECT_EQ(publishedAtText(std::nullopt), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(publishedAtText("not a time"), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(publishedAtText("2024-03-05T07:08:09Z"), "2024-03-05 07:08:09 +0000 UTC");
  // The fraction keeps only its written digit, and the offset appears twice because the zone has
  // no name to print.
  EXPECT_EQ(publishedAtText("2024-03-05T07:08:09.5+02:00"), "2024-03-05 07:08:09.5 +0200 +0200");
}

TEST(RestReleaseNotes, ApiRoot) {
  utils::github::testing::ScopedGitHubEnv env;
  EXPECT_EQ(apiRoot("").value(), "https://api.github.com/");
  EXPECT_EQ(apiRoot("github.com").value(), "https://api.github.com/");
  EXPECT_EQ(apiRoot("https://ghe.example.com").value(), "https://ghe.example.com/api/v3/");
  // An address that already ends in the REST path must not get it a second time.
  EXPECT_EQ(apiRoot("https://ghe.example.com/api/v3/").value(), "https://ghe.example.com/api/v3/");
  auto bad = apiRoot("https://");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("configure enterprise url: ")) << bad.error().message();
}

// Each test uses its own repository name: the catalogue lives as long as the process.
std::string uniqueRepo() {
  static std::atomic<int> n{0};
  return "notes" + std::to_string(++n);
}

class RestSearch : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    gh.AddToken("t0k");
    listings = std::make_unique<Listings>(gh);
    repo = uniqueRepo();
  }
  // Token and filter kind stay empty, so the token has to come from the environment and the order
  // depends on the two versions searched for.
  Changelog lookup() {
    Changelog c;
    c.URL = gh.URL();
    c.Owner = "acme";
    c.Repository = repo;
    return c;
  }
  // Counts pages, not searches: one search over a two-page listing adds 2.
  size_t requests() { return gh.Requests("/api/v3/repos/acme/" + repo + "/releases").size(); }

  utils::github::testing::ScopedGitHubEnv env;
  FakeGitHub gh;
  // Built from gh and declared after it, so it is destroyed while gh still exists.
  std::unique_ptr<Listings> listings;
  std::string repo;
};

TEST_F(RestSearch, PagesFollowTheLinkHeaderAndTheCatalogueAnswersRepeats) {
  for (const char* t : {"v0.9.0", "v1.0.0", "nightly", "v1.1.0", "v1.2.0", "v1.3.0"})
    listings->AddRelease("acme", repo, FakeRelease{.tagName = t, .body = std::string("b ") + t});
  // Six releases at four to a page make two pages, so one full listing costs two requests.
  listings->SetPageSize(4);
  env.set("KORVATINE_GITHUB_TOKEN", "t0k");
  auto notes = lookup().Search("v1.0.0", "v1.2.0");
  ASSERT_TRUE(notes) << notes.error().message();
  // Both ends are semantic versions, so the list is sorted and nightly drops out; the range keeps
  // v1.2.0, v1.1.0 and v1.0.0.
  ASSERT_EQ(notes->size(), 3u);
  EXPECT_EQ((*notes)[0].Title, "v1.2.0");
  EXPECT_EQ((*notes)[0].Body, "b v1.2.0");
  EXPECT_EQ((*notes)[0].URL, gh.URL() + "/acme/" + repo + "/releases/tag/v1.2.0");
  EXPECT_EQ((*notes)[2].Title, "v1.0.0");
  EXPECT_EQ(requests(), 2u);
  auto log = gh.Requests("/api/v3/");
  EXPECT_EQ(log[0].authorization, "Bearer t0k");
  EXPECT_NE(take().find("Changelog releases not detected locally, checking online"), std::string::npos);

  auto again = lookup().Search("v1.0.0", "v1.2.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 3u);
  // The count has not moved: the repeated search was answered from the catalogue.
  EXPECT_EQ(requests(), 2u);

  // An empty result is not kept: it is asked for every time.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(lookup().Search("v5.0.0", "v6.0.0"));
  // Two searches of two pages each, on top of the first 2 requests, make 6.
  EXPECT_EQ(requests(), 6u);
}

TEST_F(RestSearch, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(302, "[]");
  env.set("KORVATINE_GITHUB_TOKEN", "t0k");
  Changelog c = lookup();
  c.URL = probe.URL("");
  (void)c.Search("v1.0.0", "v1.2.0");
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Bearer t0k"});
  // Shows that the redirect was really followed; without this, an empty leak list would prove
  // nothing.
  EXPECT_EQ(probe.Landed(), 1);
  // The first element is read only when the check fails, that is, when the list has one.
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

TEST_F(RestSearch, KindLatestKeepsTheListedOrder) {
  for (const char* t : {"v2.0.0", "v1.0.0", "v1.5.0"}) listings->AddRelease("acme", repo, FakeRelease{.tagName = t});
  env.set("KORVATINE_GITHUB_TOKEN", "t0k");
  Changelog c = lookup();
  c.VersionFilter.Kind = "latest";
  auto notes = c.Search("v1.0.0", "v1.5.0");
  ASSERT_TRUE(notes);
  // Two results mean that v1.5.0 was listed ahead of v1.0.0, the reverse of the order in which
  // they were added.
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ((*notes)[1].Title, "v1.0.0");
  EXPECT_NE(take().find(R"(version filter of kind "latest" not supported)"), std::string::npos);
  // The semantic-version order puts v2.0.0 first.
  c = lookup();
  c.VersionFilter.Kind = "semver";
  // The new range has its own catalogue key, so the list stored by the first search is not reused.
  // With v2.0.0 on top after sorting, an open lower end takes in all three releases.
  notes = c.Search("", "v2.0.0");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), 3u);
}

TEST_F(RestSearch, AnonymousLookupsAndRefusals) {
  gh.RequireAuth(false);
  listings->AddRelease("acme", repo, FakeRelease{.tagName = "v1"});
  auto notes = lookup().Search("", "");
  ASSERT_TRUE(notes) << notes.error().message();
  EXPECT_EQ(gh.Requests("/api/v3/").back().authorization, "");
  EXPECT_NE(take().find("no GitHub token defined, please provide a GitHub token via the setting `token`"),
            std::string::npos);

  struct Case {
    testservers::github::Refusal refusal;
    std::string message;
  };
  // The first case is recognised by its header, the second by its message alone, and the third is
  // neither 403 nor 429 and gets the general text. Messages are compared as prefixes because the
  // last one goes on with the server's address.
  std::vector<Case> cases{
      {{403, "API rate limit exceeded for user ID 1.", "", {{"X-RateLimit-Remaining", "0"}}, "/api/v3/"},
       "fetching GitHub releases: GitHub rate limit reached"},
      {{403, "You have exceeded a secondary rate limit.", "", {}, "/api/v3/"},
       "fetching GitHub releases: secondary rate limit reached"},
      {{500, "boom", "", {}, "/api/v3/"}, "fetching GitHub releases: listing GitHub releases: GET "},
  };
  for (const auto& c : cases) {
    gh.Refuse(c.refusal);
    Changelog other = lookup();
    // The search above stored a list for the fixture's repository and the same empty range.
    // Without a new name the catalogue would answer and the refusal would never be reached.
    other.Repository = uniqueRepo();
    auto refused = other.Search("", "");
    ASSERT_FALSE(refused) << c.message;
    EXPECT_TRUE(refused.error().message().starts_with(c.message)) << refused.error().message();
  }
  Changelog missing = lookup();
  missing.Repository = uniqueRepo();
  auto notFound = missing.Search("", "");
  ASSERT_FALSE(notFound);
  // The first Not Found belongs to the status line, the second is the message from the answer's
  // body.
  EXPECT_NE(notFound.error().message().find("404 Not Found Not Found"), std::string::npos) << notFound.error().message();
}

}  // namespace
}  // namespace korvatine::plugins::changelog::github::v3

namespace korvatine::plugins::changelog::github::v3 {
namespace {

TEST(RestReleaseNotes, NextPageOfTheLinkHeader) {
  struct Case {
    std::string link;
    int page;
  };
  // The fourth case has per_page but no page, and must not yield 1. Negative, oversized and
  // malformed values give 0, which ends the paging.
  for (const auto& c : std::vector<Case>{
           {R"(<https://h/r?per_page=100&page=2>; rel="next", <https://h/r?per_page=100&page=5>; rel="last")", 2},
           {R"(<https://h/r?page=1>; rel="first", <https://h/r?page=3>; rel="prev")", 0},
           {R"(<https://h/r?page=7>;rel=next)", 7},
           {R"(<https://h/r?per_page=1>; rel="next")", 0},
           {R"(<https://h/r?page=-2>; rel="next")", 0},
           {R"(<https://h/r?page=99999999999>; rel="next")", 0},
           {R"(rel="next" <broken)", 0},
           {"", 0},
       }) {
    EXPECT_EQ(NextPage(c.link), c.page) << c.link;
  }
}

}  // namespace
}  // namespace korvatine::plugins::changelog::github::v3
