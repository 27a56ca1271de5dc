/*
 * Tests the catalogue, the range selection, reference parsing, paging and the full search, the
 * last two against a local HTTP server that plays the forge. The catalogue lives as long as the
 * process and has no reset, so tests that reach it use keys, ports or repository names of their
 * own; reusing one could return another test's releases. Tests of filterReleases, selectReleases
 * and ListReleases bypass the catalogue and need no such care.
 */
#include "pkg/plugins/changelog/gitea/gitea.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lib/http/testing.hpp"

namespace korvatine::plugins::changelog::gitea {
namespace {

// Builds a release with just a tag and a draft flag, which is all that the catalogue and the
// selection look at.
Release rel(std::string tag, bool draft = false) {
  Release r;
  r.TagName = std::move(tag);
  r.Draft = draft;
  return r;
}

std::vector<std::string> tags(const std::vector<Release>& releases) {
  std::vector<std::string> out;
  for (const auto& r : releases) out.push_back(r.TagName);
  return out;
}

// Covers the normalisation of the server part and both forms of the token part.
TEST(GiteaChangelogCatalog, KeyJoinsServerOwnerRepositoryAndTokenDigest) {
  Changelog c;
  c.URL = "https://Gitea.Example/sub///";
  c.Owner = "Org";
  c.Repository = "App";
  // The host is lowercased and the three slashes are dropped, but Org and App keep their case. The
  // next URL is already in normal form and must give the same key.
  EXPECT_EQ(catalogID(c), "https://gitea.example/sub|Org|App|anonymous");
  c.URL = "https://gitea.example/sub";
  EXPECT_EQ(catalogID(c), "https://gitea.example/sub|Org|App|anonymous");
  c.Token = "abc";
  EXPECT_EQ(catalogID(c),
            "https://gitea.example/sub|Org|App|ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // "%zz" is not a valid escape, so parsing fails and the key uses the text without its outer
  // spaces and trailing slash.
  c.URL = "  not a url%zz/";
  c.Token = "";
  EXPECT_EQ(catalogID(c), "not a url%zz|Org|App|anonymous");
}

// Follows one catalogue entry through its first load, a refresh and a failed refresh. The call
// counter shows which queries reached the listing.
TEST(GiteaChangelogCatalog, ListsOnceAndRefreshesOnlyForUnseenVersions) {
  int calls = 0;
  bool failNext = false;
  std::vector<Release> served = {rel("v2", true), rel("v1")};
  auto list = [&]() -> Result<std::vector<Release>> {
    ++calls;
    if (failNext) return fail(Error("down"));
    return served;
  };
  const std::string key = "catalog-refresh|o|r|anonymous";
  auto first = publishedReleases(key, "v1", list);
  ASSERT_TRUE(first);
  EXPECT_EQ(tags(*first), std::vector<std::string>{"v1"});  // the draft is left out
  // An empty version asks for no particular release, so any loaded list answers it, and v1 is in
  // the list already.
  ASSERT_TRUE(publishedReleases(key, "", list));
  ASSERT_TRUE(publishedReleases(key, "v1", list));
  EXPECT_EQ(calls, 1);

  // An unseen version lists again; when still absent, it is remembered as missing.
  served = {rel("v3"), rel("v1")};
  auto refreshed = publishedReleases(key, "v9", list);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(tags(*refreshed), (std::vector<std::string>{"v3", "v1"}));
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(publishedReleases(key, "v9", list));
  // v3 was not asked for before, but the refresh for v9 brought it in, so the count stays at 2.
  ASSERT_TRUE(publishedReleases(key, "v3", list));
  EXPECT_EQ(calls, 2);

  // A failed refresh keeps the cached releases and records the version as missing.
  failNext = true;
  auto kept = publishedReleases(key, "v10", list);
  ASSERT_TRUE(kept);
  EXPECT_EQ(tags(*kept), (std::vector<std::string>{"v3", "v1"}));
  // The failed refresh made the third call. This repeat finds v10 among the missing versions and
  // does not make a fourth.
  ASSERT_TRUE(publishedReleases(key, "v10", list));
  EXPECT_EQ(calls, 3);
}

// The second query would succeed if it reached the listing, since failNext is off by then. Getting
// the first error again with calls still at 1 shows that the stored error answers.
TEST(GiteaChangelogCatalog, AFailedFirstListingStaysFailed) {
  int calls = 0;
  bool failNext = true;
  auto list = [&]() -> Result<std::vector<Release>> {
    ++calls;
    if (failNext) return fail(Error("refused"));
    return std::vector<Release>{rel("v1")};
  };
  const std::string key = "catalog-failed|o|r|anonymous";
  auto first = publishedReleases(key, "v1", list);
  ASSERT_FALSE(first);
  failNext = false;
  auto second = publishedReleases(key, "v1", list);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());
  EXPECT_EQ(calls, 1);
}

TEST(GiteaChangelogFilter, SelectsBetweenFromAndTo) {
  // v2 appears twice so that the cases can show which position counts. The last one does, at index
  // 3.
  std::vector<Release> list = {rel("v3"), rel("v2"), rel("v1"), rel("v2")};
  struct Case {
    std::string from, to;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {}},
      {"v1", "", {"v1"}},
      {"v9", "", {}},
      {"v1", "v9", {}},
      {"", "v3", {"v3"}},
      {"v9", "v3", {"v3"}},
      {"v1", "v3", {"v3", "v2", "v1"}},
      {"v3", "v3", {"v3"}},
      {"v2", "v1", {"v1", "v2"}},  // last positions: v2 at 3, v1 at 2
      {"v1", "v2", {"v1"}},        // to after from
  };
  // For v1 to v3 the indexes are 2 and 0, which gives v3, v2, v1 and leaves out the second v2 at
  // index 3.
  for (const auto& c : cases) EXPECT_EQ(tags(filterReleases(list, c.from, c.to)), c.want) << c.from << ".." << c.to;
}

TEST(GiteaChangelogFilter, KindDecidesTheOrder) {
  // The order is deliberately not by version, so listed order and version order give different
  // ranges. "notes" parses as no version, and "v0.9" has only two parts, which the lenient parser
  // accepts.
  std::vector<Release> list = {rel("v1.0.0"), rel("v2.0.0"), rel("notes"), rel("v1.5.0"), rel("v0.9")};
  using core::versionfilter::Filter;
  struct Case {
    Filter filter;
    std::string from, to;
    std::vector<std::string> want;
  } cases[] = {
      // strict semantic versions after one "v": version order
      {{}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.5.0", "v1.0.0"}},
      {{"latest"}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.5.0", "v1.0.0"}},
      // otherwise the listed order, where to comes after from
      {{}, "v1.0.0", "notes", {"v1.0.0"}},
      {{"regex"}, "v1.0.0", "v2.0.0", {"v1.0.0"}},
      {{"regex"}, "v1.5.0", "v2.0.0", {"v2.0.0", "notes", "v1.5.0"}},
      {{"semver"}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.5.0", "v1.0.0"}},
      {{"semver"}, "v0.9", "v1.5.0", {"v1.5.0", "v1.0.0", "v0.9"}},
      {{"semver", "", true}, "v1.0.0", "v2.0.0", {}},  // strict: no tag with a "v" parses
      {{"time"}, "v1.0.0", "v2.0.0", {"v2.0.0"}},
      {{"time"}, "v1.0.0", "", {}},
      {{"regex/semver", "", false, "^v(\\d+\\.\\d+)\\.0$"}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.5.0", "v1.0.0"}},
      {{"regex/semver", "", false, "^(v\\d)"}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.0.0"}},  // v1 ties keep the listed order
      {{"regex/semver", "", false, "^v\\d"}, "v1.0.0", "v2.0.0", {}},           // no capture group
      {{"regex/semver", "", false, "("}, "v1.0.0", "v2.0.0", {}},
      {{"regex/semver", "", false, "^x(.*)$", {"^v", "x"}}, "v1.0.0", "v2.0.0", {"v2.0.0", "v1.5.0", "v1.0.0"}},
      {{"regex/semver", "", false, "(.*)", {"(", "x"}}, "v1.0.0", "v2.0.0", {}},
  };
  // With kind "regex" the listed order applies: v1.5.0 is at index 3 and v2.0.0 at 1, so "notes"
  // between them is included. The same tags under "semver" would lose "notes", because it has no
  // version.
  for (const auto& c : cases)
    EXPECT_EQ(tags(selectReleases(list, c.from, c.to, c.filter)), c.want)
        << c.filter.Kind << " " << c.filter.Regex << " " << c.from << ".." << c.to;
}

TEST(GiteaChangelogURL, ParsesReferencesOnKnownHosts) {
  struct Case {
    std::string ref;
    std::string base, owner, repository;
    bool ok;
  } cases[] = {
      {"https://Codeberg.org/Owner/Repo", "https://codeberg.org", "Owner", "Repo", true},
      {" git+https://codeberg.org:443/o/r.git/tree/main ", "https://codeberg.org", "o", "r", true},
      {"git@gitea.com:o/r.git", "https://gitea.com", "o", "r", true},
      {"gitea.com/o/r", "https://gitea.com", "o", "r", true},
      {"gitea.com/o/.git", "", "", "", false},
      {"gitea.com/o", "", "", "", false},
      {"gitea.com//r", "", "", "", false},
      {"git@gitea.com/o/r", "", "", "", false},
      {"https://github.com/o/r", "", "", "", false},
      {"https://codeberg.org.evil/o/r", "", "", "", false},
  };
  for (const auto& c : cases) {
    auto [base, owner, repository, ok] = ParseRepositoryURL(c.ref);
    EXPECT_EQ(ok, c.ok) << c.ref;
    EXPECT_EQ(base, c.base) << c.ref;
    EXPECT_EQ(owner, c.owner) << c.ref;
    EXPECT_EQ(repository, c.repository) << c.ref;
  }
  EXPECT_TRUE(IsKnownHost("CODEBERG.ORG"));
  // IsKnownHost compares the text as given and does not strip a port. parseRepositoryURL takes the
  // host name without its port from a URL, which is why the ":443" case above is accepted.
  EXPECT_FALSE(IsKnownHost("codeberg.org:443"));
}

// A Gitea release listing: pages of JSON answered by `answer(page)`.
struct Forge {
  // The handler runs on the server's threads, so it appends to requests under mu. Set answer
  // before the first request, because calling an empty std::function throws.
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> requests;
  std::function<void(int page, httplib::Response&)> answer;
  Forge() {
    server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        // The recorded path is already percent-decoded, so an escaped "my%20org" shows up as "my
        // org". An anonymous request has no Authorization header and leaves the entry ending in a
        // space.
        requests.push_back(req.path + "?page=" + req.get_param_value("page") + "&limit=" +
                           req.get_param_value("limit") + " " + req.get_header_value("Authorization"));
      }
      // Called after the lock is released. Every request must carry a numeric page, or std::stoi
      // throws.
      answer(std::stoi(req.get_param_value("page")), res);
    });
    server.Start();
  }
  std::string base() const { return server.URL("/"); }
  // Adds the Link header that announces a following page. Only its page number matters to
  // ListReleases, which builds its own path, so the path "x" here is never requested.
  void next(httplib::Response& res, int page) {
    res.set_header("Link", "<" + server.URL("/api/v1/x?page=" + std::to_string(page)) + ">; rel=\"next\"");
  }
};

// The creation time is fixed and the publication time is left out unless given, which lets a test
// exercise the fallback to the creation time. The tag goes into the JSON unescaped, so it must not
// contain quotes or backslashes.
std::string releaseJSON(const std::string& tag, bool draft = false, const std::string& published = "") {
  std::string s = "{\"tag_name\":\"" + tag + "\",\"body\":\"notes of " + tag + "\",\"draft\":" +
                  (draft ? "true" : "false") + ",\"created_at\":\"2024-04-01T08:00:00Z\"";
  if (!published.empty()) s += ",\"published_at\":\"" + published + "\"";
  return s + "}";
}

// Page 1 links to page 2, and page 2 has no link, which ends the listing. The draft v2 is still
// present because drafts are removed later, in publishedReleases.
TEST(GiteaChangelogList, PagesThroughTheReleases) {
  Forge f;
  f.answer = [&](int page, httplib::Response& res) {
    if (page == 1) {
      f.next(res, 2);
      res.set_content("[" + releaseJSON("v2", true) + "," + releaseJSON("v1") + "]", "application/json");
    } else {
      res.set_content("[" + releaseJSON("v0") + "]", "application/json");
    }
  };
  auto c = plugins::scms::gitea::client::New(f.base(), "", "tok");
  ASSERT_TRUE(c);
  auto all = ListReleases(http::Context::Background(), *c, "my org", "app");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(tags(*all), (std::vector<std::string>{"v2", "v1", "v0"}));
  EXPECT_TRUE((*all)[0].Draft);
  EXPECT_EQ(f.requests, (std::vector<std::string>{"/api/v1/repos/my org/app/releases?page=1&limit=30 Bearer tok",
                                                  "/api/v1/repos/my org/app/releases?page=2&limit=30 Bearer tok"}));
}

TEST(GiteaChangelogList, RefusedFirstPageMeansTheListIsUnavailable) {
  // Each status is tried on page 1 and on page 2, with a new server for every pair. Of the six
  // pairs, only 403 and 404 on page 1 may yield the typed error.
  for (int status : {403, 404, 500}) {
    for (int failingPage : {1, 2}) {
      Forge f;
      f.answer = [&](int page, httplib::Response& res) {
        if (page == failingPage) {
          res.status = status;
          res.set_content("{\"message\":\"no\"}", "application/json");
          return;
        }
        f.next(res, page + 1);
        res.set_content("[" + releaseJSON("v1") + "]", "application/json");
      };
      auto c = plugins::scms::gitea::client::New(f.base(), "", "");
      ASSERT_TRUE(c);
      auto all = ListReleases(http::Context::Background(), *c, "o", "r");
      ASSERT_FALSE(all);
      bool unavailable = all.error().as<ReleaseListUnavailableError>() != nullptr;
      EXPECT_EQ(unavailable, failingPage == 1 && status != 500) << status << " on page " << failingPage;
      if (status == 404) {
        // Holds for both pages. On page 1 the not-found cause has to remain reachable through the
        // wrapping done by ReleaseListUnavailableError.
        EXPECT_TRUE(all.error().is(utils::forgeclient::ErrNotFound));
      }
    }
  }
}

// Every page links to page 2. The step from 1 to 2 is accepted, then page 2 names itself and the
// listing fails instead of looping.
TEST(GiteaChangelogList, APageThatDoesNotAdvanceFails) {
  Forge f;
  f.answer = [&](int page, httplib::Response& res) {
    f.next(res, page == 1 ? 2 : 2);
    res.set_content("[" + releaseJSON("v" + std::to_string(page)) + "]", "application/json");
  };
  auto c = plugins::scms::gitea::client::New(f.base(), "", "");
  ASSERT_TRUE(c);
  auto all = ListReleases(http::Context::Background(), *c, "o", "r");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "gitea release pagination did not advance: page 2 links to next page 2");
}

// Runs a whole search. The draft v4.0.0 is dropped, and since "v1 0" is not a strict version, the
// listed order applies and the range is all three remaining releases.
TEST(GiteaChangelogSearch, RecordsCarryGoTimesAndLinks) {
  Forge f;
  f.answer = [&](int, httplib::Response& res) {
    std::string linked = "{\"tag_name\":\"v3.0.0\",\"body\":\"b3\",\"html_url\":\"https://web/v3\","
                         "\"published_at\":\"2024-05-01T10:20:30.5+02:00\"}";
    res.set_content("[" + releaseJSON("v4.0.0", true) + "," + linked + "," +
                        releaseJSON("v2.0.0", false, "2024-05-01T10:20:30Z") + "," + releaseJSON("v1 0") + "]",
                    "application/json");
  };
  Changelog c;
  // The user information is there to show that it does not appear in the links checked below.
  c.URL = "http://user:pw@127.0.0.1:" + std::to_string(f.server.port()) + "/";
  c.Owner = "search owner";
  c.Repository = "app";
  c.NewClient = [&](const std::string& url, const std::string& user, const std::string& token) {
    return plugins::scms::gitea::client::New(url, user, token);
  };
  auto got = c.Search("v1 0", "v3.0.0");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].Title, "v3.0.0");
  EXPECT_EQ((*got)[0].URL, "https://web/v3");
  // The time keeps the offset the server sent and is not converted to UTC.
  EXPECT_EQ((*got)[0].PublishedAt, "2024-05-01 10:20:30.5 +0200 +0200");
  EXPECT_EQ((*got)[1].Body, "notes of v2.0.0");
  EXPECT_EQ((*got)[1].PublishedAt, "2024-05-01 10:20:30 +0000 UTC");
  EXPECT_EQ((*got)[1].URL, "http://127.0.0.1:" + std::to_string(f.server.port()) +
                               "/search%20owner/app/releases/tag/v2.0.0");
  EXPECT_EQ((*got)[2].PublishedAt, "2024-04-01 08:00:00 +0000 UTC");  // no publication time: creation time
  EXPECT_EQ((*got)[2].URL.substr((*got)[2].URL.rfind('/')), "/v1%200");

  // Answered from the catalogue: no second listing.
  size_t listed = f.requests.size();
  // v2.0.0 is in the loaded list, so the number of requests must not change. Without a from, only
  // that release is returned.
  auto again = c.Search("", "v2.0.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
  EXPECT_EQ(f.requests.size(), listed);
}

TEST(GiteaChangelogSearch, SearchRepositoryIsAnonymousOnItsOwnHosts) {
  Forge f;
  f.answer = [&](int, httplib::Response& res) {
    res.set_content("[" + releaseJSON("v1.1.0") + "," + releaseJSON("v1.0.0") + "]", "application/json");
  };
  std::vector<std::string> asked;
  // Records the arguments it is given but connects to the local server, so a reference on the
  // made-up host forge.test can be searched.
  ClientFactory local = [&](const std::string& url, const std::string& user, const std::string& token) {
    asked.push_back(url + "|" + user + "|" + token);
    return plugins::scms::gitea::client::New(f.base(), user, token);
  };
  std::vector<std::string> hosts = {"forge.test"};
  auto got = searchRepository(hosts, local, "git+https://forge.test/org/tool.git", "v1.0.0", "v1.1.0");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Links are built from the base of the reference, not from the address the client connected to.
  EXPECT_EQ((*got)[0].URL, "https://forge.test/org/tool/releases/tag/v1.1.0");
  EXPECT_EQ(asked, std::vector<std::string>{"https://forge.test||"});
  EXPECT_EQ(f.requests, std::vector<std::string>{"/api/v1/repos/org/tool/releases?page=1&limit=30 "});
  EXPECT_FALSE(searchRepository(hosts, local, "https://other.test/org/tool", "v1.0.0", "v1.1.0"));
  // v6 is not in the loaded list, so this query lists again. The checks on asked and requests
  // therefore come before it.
  EXPECT_FALSE(searchRepository(hosts, local, "forge.test/org/tool", "v5", "v6"));  // nothing found

  Forge refusing;
  refusing.answer = [&](int, httplib::Response& res) { res.status = 404; };
  ClientFactory refused = [&](const std::string&, const std::string& user, const std::string& token) {
    return plugins::scms::gitea::client::New(refusing.base(), user, token);
  };
  // The repository name differs from "tool", so the loaded entry cannot answer and the 404 is
  // reached. The error comes back as an empty optional.
  EXPECT_FALSE(searchRepository(hosts, refused, "forge.test/org/gone", "v1.0.0", "v1.1.0"));
}

}  // namespace
}  // namespace korvatine::plugins::changelog::gitea
