// The forge tag, branch and release resources (gitlab/tag, gitea/branch,
// stash/tag, gitea/release, gitlab/release ...) through the built program
// against the fake forge: paging, age windows, drafts, disabled releases,
// conditions, and the creation of a missing release.

#include <gtest/gtest.h>

#include <ctime>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// RFC 3339 text of `days` days ago.
std::string daysAgo(int days) {
  // Counts days as 86400 seconds each. gmtime yields UTC, which is what the literal Z in the
  // format claims; the text is 20 characters long, so it fits the buffer.
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Returns the raw value of the first matching parameter, without percent decoding. In
// "per_page=100&page=2" the key "page" skips the first piece, because the piece must start with
// "page=", and gives "2". A missing key and an empty value both give "".
std::string param(const std::string& query, const std::string& key) {
  // The bound includes query.size() because a trailing ampersand leaves an empty last piece there,
  // which substr still accepts.
  for (size_t at = 0; at <= query.size();) {
    size_t amp = query.find('&', at);
    std::string kv = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (kv.starts_with(key + "=")) return kv.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

// Scenarios against the fake forge beside the git servers.
class ForgeScenario : public GitFixture {
 protected:
  // A resource of `kind` on the fake forge, its `spec` lines after the url.
  std::string resource(const std::string& kind, const std::string& spec) {
    // Starts at the "kind" line, so the caller writes the resource's name line before it. The spec
    // lines need six spaces of indentation to sit beside "url".
    return "    kind: " + kind + "\n    spec:\n      url: " + forge.URL() + "\n" + spec;
  }
  // googletest builds a new fixture object for each test, so routes and logged requests never
  // carry over from one test to another.
  FakeForge forge;
};

class ForgeRefs : public ForgeScenario {
 protected:
  // Hides the inherited run(), hence the qualified call at the end. It always uses diff, so these
  // tests never apply anything.
  RunResult run(const std::string& manifest, const std::vector<std::string>& extra = {}) {
    s.write("m.yaml", manifest);
    std::vector<std::string> args = {"pipeline", "diff", "--config", "m.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    return GitFixture::run(args);
  }
  // 250 GitLab tags "v250" (first on page 1) down to "v1", dated `days` ago.
  void gitlabTags(int days) {
    // The slash of grp/app is matched in its encoded form, since the forge compares paths as they
    // were sent.
    forge.Handle("GET", R"(/api/v4/projects/grp%2Fapp/repository/tags)", [days](const ForgeRequest& r) {
      int page = std::stoi(param(r.query, "page"));
      ForgeResponse res;
      res.body = Value::array();
      // Page 1 covers i from 0 to 99, giving v250 to v151; page 3 stops at 249 because of the
      // minimum, giving v50 to v1. std::stoi above throws on a request without a page number, so
      // the client has to send one.
      for (int i = (page - 1) * 100; i < std::min(page * 100, 250); ++i) {
        Value tag = {{"name", "v" + std::to_string(250 - i)}, {"commit", {{"committed_date", daysAgo(days)}}}};
        res.body.push_back(tag);
      }
      // The header is left out on page 3, and its absence is what ends the paging.
      if (page < 3) res.headers.push_back({"X-Next-Page", std::to_string(page + 1)});
      return res;
    });
  }
};

TEST_F(ForgeRefs, GitlabTagsArePagedAndTheFirstListedWins) {
  gitlabTags(7);
  RunResult r = run("name: t\nsources:\n  tag:\n" + resource("gitlab/tag", "      owner: grp\n      repository: app\n"));
  ASSERT_EQ(r.status, 0) << output;
  // The pattern "latest" picks the first tag in the forge's own order, which is v250 from page 1.
  EXPECT_TRUE(contains(output, R"(GitLab tags "v250" found matching pattern "latest" of kind "latest")")) << output;
  auto requests = forge.Requests("/api/v4/projects/grp%2Fapp/repository/tags");
  // 250 tags at 100 per page make three requests: the remaining pages are read although the winner
  // was on the first.
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(param(requests[i].query, "page"), std::to_string(i + 1));
    EXPECT_EQ(param(requests[i].query, "per_page"), "100");
  }
}

TEST_F(ForgeRefs, GitlabTagsYoungerThanTheWindowSkipTheSource) {
  // The tags are 7 days old and the window asks for at least 30, so none qualifies. The source is
  // then skipped and the run still ends with status 0.
  gitlabTags(7);
  RunResult r = run("name: t\nsources:\n  tag:\n" +
                    resource("gitlab/tag", "      owner: grp\n      repository: app\n      age:\n        minimum: 30d\n"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no GitLab tag matches the age filter yet")) << output;

  // The condition ignores the window.
  r = run("name: t\nconditions:\n  tag:\n    disablesourceinput: true\n" +
          resource("gitlab/tag", "      owner: grp\n      repository: app\n      tag: v3\n      age:\n        minimum: 30d\n"));
  // v3 is produced at i = 247 and so lies on page 3; the condition has to page through the list
  // too, and must accept a tag that is only 7 days old.
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(GitLab tag "v3" found)")) << output;
}

TEST_F(ForgeRefs, StashTagsArePagedThrough) {
  // This interface pages by offset instead of page number: the first answer holds two tags and
  // names 2 as the next start. The handler treats a start other than "0" as a request for the last
  // page.
  forge.Handle("GET", R"(/rest/api/1.0/projects/PRJ/repos/app/tags)", [](const ForgeRequest& r) {
    ForgeResponse res;
    EXPECT_EQ(param(r.query, "limit"), "30");
    if (param(r.query, "start") == "0") {
      res.body = {{"values", {{{"displayId", "1.0.0"}}, {{"displayId", "1.1.0"}}}},
                  {"isLastPage", false},
                  {"nextPageStart", 2}};
    } else {
      // The highest version is placed on the second page, so it is found only if the client goes
      // on. "nightly" is not a semantic version and must be passed over without failing the
      // source.
      res.body = {{"values", {{{"displayId", "2.0.0"}}, {{"displayId", "nightly"}}}}, {"isLastPage", true}};
    }
    return res;
  });
  RunResult r = run("name: t\nsources:\n  tag:\n" +
                    resource("stash/tag", "      owner: PRJ\n      repository: app\n      token: s3cret\n"
                                          "      versionfilter:\n        kind: semver\n"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Bitbucket tag "2.0.0" found matching pattern "*")")) << output;
  EXPECT_EQ(forge.Requests("/rest/api/1.0/projects/PRJ/repos/app/tags").size(), 2u);
  // The token stands in the manifest, so this guards against the program echoing it in its output.
  EXPECT_FALSE(contains(output, "s3cret")) << output;
}

TEST_F(ForgeRefs, GiteaBranchesAndTags) {
  // Each page carries a single branch, b1 to b3, and the Link header is sent only while page is
  // below 3. The regex accepts only b3, so the source succeeds only when the links are followed to
  // the end.
  forge.Handle("GET", R"(/api/v1/repos/o/r/branches)", [this](const ForgeRequest& r) {
    int page = std::stoi(param(r.query, "page"));
    ForgeResponse res;
    res.body = Value::array({Value{{"name", "b" + std::to_string(page)}}});
    if (page < 3)
      res.headers.push_back({"Link", "<" + forge.URL() + "/api/v1/repos/o/r/branches?page=" +
                                         std::to_string(page + 1) + ">; rel=\"next\", <" + forge.URL() +
                                         "/api/v1/repos/o/r/branches?page=3>; rel=\"last\""});
    return res;
  });
  // The tags route also announces a next page, but at an address outside the fake forge. The run
  // must succeed with exactly one request here, which shows that this link is not followed.
  forge.Handle("GET", R"(/api/v1/repos/o/r/git/refs/tags)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.body = Value::array({Value{{"ref", "refs/tags/v1.0.0"}}, Value{{"ref", "refs/tags/v1.2.0"}}});
    res.headers.push_back({"Link", "<http://127.0.0.1:1/x?page=2>; rel=\"next\""});
    return res;
  });
  // Both sources live in one manifest: the second name line, indented by two spaces, closes the
  // first resource.
  RunResult r = run("name: t\nsources:\n  branch:\n" +
                    resource("gitea/branch", "      owner: o\n      repository: r\n"
                                             "      versionfilter:\n        kind: regex\n        pattern: ^b3$\n") +
                    "  tag:\n" +
                    resource("gitea/tag", "      owner: o\n      repository: r\n      versionfilter:\n        kind: semver\n"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Gitea branches "b3" found matching pattern "^b3$")")) << output;
  EXPECT_TRUE(contains(output, R"(Gitea tags "v1.2.0" found matching pattern "*" of kind "semver")")) << output;
  auto pages = forge.Requests("/api/v1/repos/o/r/branches");
  ASSERT_EQ(pages.size(), 3u);
  // The page size is checked on the last request as well, so following a link must not lose the
  // limit.
  EXPECT_EQ(param(pages[2].query, "page"), "3");
  EXPECT_EQ(param(pages[2].query, "limit"), "30");
  EXPECT_EQ(forge.Requests("/api/v1/repos/o/r/git/refs/tags").size(), 1u);

  // An empty tag key looks for the source value, reported with the key as written.
  r = run("name: t\nconditions:\n  tag:\n    disablesourceinput: true\n" +
          resource("gitea/tag", "      owner: o\n      repository: r\n"));
  // Either spelling is accepted: with the inner quotes escaped by backslashes, or with plain
  // quotes.
  EXPECT_TRUE(contains(output, R"(no Gitea tag found matching \"\")") || contains(output, R"(no Gitea tag found matching "")"))
      << output;
}

class ForgeRelease : public ForgeScenario {
 protected:
  // Unlike the helper in ForgeRefs, this one takes the pipeline command, because creating a
  // release needs apply. The last argument adds environment variables, through which the tests
  // control the token.
  RunResult run(const std::string& command, const std::string& manifest, std::map<std::string, std::string> extra = {}) {
    s.write("m.yaml", manifest);
    return GitFixture::run({"pipeline", command, "--config", "m.yaml"}, extra);
  }
  // A pipeline "t" whose `section` (sources, conditions or targets) holds
  // the gitea/release resource "rel" of the repository o/r with `spec` lines.
  std::string giteaRelease(const std::string& section, const std::string& spec) {
    // disablesourceinput is written for conditions and targets only; these pipelines have no
    // source that could feed them.
    return "name: t\n" + section + ":\n  rel:\n" + (section == "sources" ? "" : "    disablesourceinput: true\n") +
           resource("gitea/release", "      owner: o\n      repository: r\n" + spec);
  }
};

TEST_F(ForgeRelease, GiteaSourceFollowsLinksAndPassesOverDrafts) {
  forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [this](const ForgeRequest& r) {
    int page = std::stoi(param(r.query, "page"));
    ForgeResponse res;
    res.body = Value::array();
    // The draft has the highest version of all and comes first, so a client that ignored the draft
    // flag would pick v9.0.0.
    if (page == 1) res.body.push_back({{"tag_name", "v9.0.0"}, {"draft", true}});
    // The pages give v1.1.0, v1.2.0 and v1.3.0, all with the same date. The expected v1.3.0 is on
    // page 3, so it proves that every link was followed and that the version decides, not the
    // order of listing.
    res.body.push_back({{"tag_name", "v1." + std::to_string(page) + ".0"}, {"draft", false},
                        {"published_at", "2024-05-01T10:00:00Z"}});
    if (page < 3)
      res.headers.push_back({"Link", "<" + forge.URL() + "/api/v1/repos/o/r/releases?page=" +
                                         std::to_string(page + 1) + ">; rel=\"next\""});
    return res;
  });
  RunResult r = run("diff", giteaRelease("sources", "      versionfilter:\n        kind: semver\n"),
                    {{"KORVATINE_GITEA_TOKEN", "abc"}});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Gitea Release tag "v1.3.0" found matching pattern "*" of kind "semver")")) << output;
  auto requests = forge.Requests("/api/v1/repos/o/r/releases");
  ASSERT_EQ(requests.size(), 3u);
  // The token from the environment has to accompany each page, not just the first request.
  for (const auto& q : requests) EXPECT_EQ(q.headers.Get("Authorization"), "Bearer abc");
}

TEST_F(ForgeRelease, GiteaConditionOnDisabledReleasesIsFalseWithoutError) {
  // Only the repository itself is routed, not its release list, so the message has to come from
  // the has_releases field. Status 0 shows that this counts as an unmet condition and not as an
  // error.
  forge.Handle("GET", R"(/api/v1/repos/o/r)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.body = {{"name", "r"}, {"has_releases", false}};
    return res;
  });
  RunResult r = run("diff", giteaRelease("conditions", "      tag: v1\n"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "releases are disabled for this repository")) << output;
}

TEST_F(ForgeRelease, GitlabTargetCreatesAMissingRelease) {
  // The list and the creation share one path and differ by method alone. The list holds only
  // v0.9.0, so v1.0.0 counts as missing.
  forge.Handle("GET", R"(/api/v4/projects/grp%2Fapp/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.body = Value::array({Value{{"tag_name", "v0.9.0"}, {"name", "v0.9.0"}}});
    return res;
  });
  forge.Handle("POST", R"(/api/v4/projects/grp%2Fapp/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.status = 201;
    res.body = {{"name", "v1.0.0"}, {"_links", {{"edit_url", "http://forge/grp/app/-/releases/v1.0.0/edit"}}}};
    return res;
  });
  std::string manifest = "name: t\ntargets:\n  rel:\n    disablesourceinput: true\n" +
                         resource("gitlab/release", "      owner: grp\n      repository: app\n      token: s3cret\n"
                                                    "      tag: v1.0.0\n      commitish: main\n      description: notes\n");
  RunResult r = run("diff", manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(GitLab release tag "v1.0.0" doesn't exist, we need to create it)")) << output;
  // Without this check the loop below would also pass on an empty log. Together they show that
  // diff looks at the releases but sends nothing that would change them.
  EXPECT_TRUE(forge.Requests("/api/v4/projects/grp%2Fapp/releases").size() >= 1);
  for (const auto& q : forge.Requests("/api/v4/projects/grp%2Fapp/releases")) EXPECT_EQ(q.method, "GET");

  // Drops the requests of the diff, so that the count below covers the apply alone.
  forge.ClearRequests();
  r = run("apply", manifest);
  ASSERT_EQ(r.status, 0) << output;
  std::vector<ForgeRequest> posts;
  for (const auto& q : forge.Requests("/api/v4/projects/grp%2Fapp/releases"))
    if (q.method == "POST") posts.push_back(q);
  ASSERT_EQ(posts.size(), 1u);
  Value body = Value::parse(posts[0].body);
  // The manifest's commitish travels as "ref". It gives no title, so the tag also serves as the
  // name, and the program adds its own line after the given description.
  EXPECT_EQ(body["tag_name"], "v1.0.0");
  EXPECT_EQ(body["ref"], "main");
  EXPECT_EQ(body["name"], "v1.0.0");
  EXPECT_EQ(body["description"], "notes\nMade with \u2764\uFE0F\uFE0F by korvatine");
  EXPECT_FALSE(body.contains("draft"));
  // The address is the edit_url from the answer to the POST, not one composed by the program.
  EXPECT_TRUE(contains(output, R"(GitLab Release "v1.0.0" successfully opened on "http://forge/grp/app/-/releases/v1.0.0/edit")"))
      << output;
  EXPECT_FALSE(contains(output, "s3cret")) << output;
}

// Listing releases works without a token, so the missing parameter shows up only when the release
// would be created. The run must stop there, before a POST is sent.
TEST_F(ForgeRelease, GiteaTargetWithoutATokenFailsAfterListing) {
  forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.body = Value::array();
    return res;
  });
  RunResult r = run("apply", giteaRelease("targets", "      tag: v1.0.0\n"), {{"KORVATINE_GITEA_TOKEN", ""}});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(wrong configuration, missing parameter "token")")) << output;
  for (const auto& q : forge.Requests("/api/v1/repos/o/r/releases")) EXPECT_EQ(q.method, "GET");
}

TEST_F(ForgeRelease, GiteaUndatedReleasesStayOutOfAnAgeWindow) {
  forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    // The undated release is listed first and has the higher version, so it would win if the lack
    // of a date were ignored. The other one carries a fixed date in 2020, which stays older than
    // the 30 day minimum whenever the test runs.
    res.body = Value::array({Value{{"tag_name", "v2.0.0"}},
                             Value{{"tag_name", "v1.0.0"}, {"published_at", "2020-01-01T00:00:00Z"}}});
    return res;
  });
  RunResult r = run("diff", giteaRelease("sources", "      age:\n        minimum: 30d\n"), {{"KORVATINE_GITEA_TOKEN", ""}});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Gitea Release tag "v1.0.0" found)")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
