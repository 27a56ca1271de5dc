// The forge release resources (gitea/release, gitlab/release) through the
// built program against the fake forge: paging, drafts, disabled releases,
// and the creation of a missing release.

#include <gtest/gtest.h>

#include "e2e/fakeforge.hpp"
#include "e2e/gitservers.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Walks the pairs between '&' signs and returns the value as sent, without percent-decoding, or an
// empty string when the key is absent. With "limit=50&page=2" and "page", the first pair is
// "limit=50", the scan moves on to position 9, and "2" comes back. Matching key plus "=" at the
// start of a pair keeps "page" from matching "per_page=5".
std::string param(const std::string& query, const std::string& key) {
  for (size_t at = 0; at <= query.size();) {
    size_t amp = query.find('&', at);
    std::string kv = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (kv.starts_with(key + "=")) return kv.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

class ForgeRelease : public ::testing::Test {
 protected:
  // Writes the manifest into the scratch directory, runs one pipeline command on it and leaves the
  // joined output in `output` for the checks and failure messages.
  RunResult run(const std::string& command, const std::string& manifest, std::map<std::string, std::string> extra = {}) {
    s.write("m.yaml", manifest);
    auto env = g.env();
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    env["TMPDIR"] = s.dir() + "/.tmp";
    // Applied last, so a test's own variables win over those set above.
    for (const auto& [k, v] : extra) env[k] = v;
    RunResult r = s.korvatine({"pipeline", command, "--config", "m.yaml"}, env);
    output = r.out + r.err;
    return r;
  }
  // Builds the part of a manifest below an entry's id. The indentation is part of the YAML, so
  // `spec` must come with six leading spaces and end each line with a newline.
  std::string resource(const std::string& kind, const std::string& spec) {
    return "    kind: " + kind + "\n    spec:\n      url: " + forge.URL() + "\n" + spec;
  }

  FakeForge forge;
  GitServers g;
  Scratch s;
  // Stdout followed by stderr of the latest run; the next run overwrites it.
  std::string output;
};

TEST_F(ForgeRelease, GiteaSourceFollowsLinksAndPassesOverDrafts) {
  forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [this](const ForgeRequest& r) {
    // `param` gives an empty string for a missing key and std::stoi throws on that, so this
    // handler needs `page` in the query.
    int page = std::stoi(param(r.query, "page"));
    ForgeResponse res;
    res.body = Value::array();
    // The draft has the highest version of all, so a source that failed to pass over drafts would
    // choose v9.0.0.
    if (page == 1) res.body.push_back({{"tag_name", "v9.0.0"}, {"draft", true}});
    // Page n carries v1.n.0, which puts the expected v1.3.0 on the last page only.
    res.body.push_back({{"tag_name", "v1." + std::to_string(page) + ".0"}, {"draft", false},
                        {"published_at", "2024-05-01T10:00:00Z"}});
    // Pages 1 and 2 name their successor; page 3 sends no Link header, which ends the walk.
    if (page < 3)
      res.headers.push_back({"Link", "<" + forge.URL() + "/api/v1/repos/o/r/releases?page=" +
                                         std::to_string(page + 1) + ">; rel=\"next\""});
    return res;
  });
  RunResult r = run("diff", "name: t\nsources:\n  rel:\n" +
                                resource("gitea/release", "      owner: o\n      repository: r\n"
                                                          "      versionfilter:\n        kind: semver\n"),
                    {{"KORVATINE_GITEA_TOKEN", "abc"}});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Gitea Release tag "v1.3.0" found matching pattern "*" of kind "semver")")) << output;
  auto requests = forge.Requests("/api/v1/repos/o/r/releases");
  // One request per page: following stops at the page without a next link.
  ASSERT_EQ(requests.size(), 3u);
  // The token from the environment has to go along on the followed links too, not just on the
  // first request.
  for (const auto& q : requests) EXPECT_EQ(q.headers.Get("Authorization"), "Bearer abc");
}

TEST_F(ForgeRelease, GiteaConditionOnDisabledReleasesIsFalseWithoutError) {
  forge.Handle("GET", R"(/api/v1/repos/o/r)", [](const ForgeRequest&) {
    ForgeResponse res;
    res.body = {{"name", "r"}, {"has_releases", false}};
    return res;
  });
  RunResult r = run("diff", "name: t\nconditions:\n  rel:\n    disablesourceinput: true\n" +
                                resource("gitea/release", "      owner: o\n      repository: r\n      tag: v1\n"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "releases are disabled for this repository")) << output;
}

TEST_F(ForgeRelease, GitlabTargetCreatesAMissingRelease) {
  forge.Handle("GET", R"(/api/v4/projects/grp%2Fapp/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    // Only v0.9.0 exists, so the v1.0.0 of the manifest counts as missing.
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
  EXPECT_TRUE(forge.Requests("/api/v4/projects/grp%2Fapp/releases").size() >= 1);
  // A diff may announce the creation but must not send it.
  for (const auto& q : forge.Requests("/api/v4/projects/grp%2Fapp/releases")) EXPECT_EQ(q.method, "GET");

  // Drops the requests of the diff, so the POST counted below can only come from the apply.
  forge.ClearRequests();
  r = run("apply", manifest);
  ASSERT_EQ(r.status, 0) << output;
  std::vector<ForgeRequest> posts;
  for (const auto& q : forge.Requests("/api/v4/projects/grp%2Fapp/releases"))
    if (q.method == "POST") posts.push_back(q);
  ASSERT_EQ(posts.size(), 1u);
  Value body = Value::parse(posts[0].body);
  EXPECT_EQ(body["tag_name"], "v1.0.0");
  EXPECT_EQ(body["ref"], "main");
  // The manifest sets no name, so the tag is used for it.
  EXPECT_EQ(body["name"], "v1.0.0");
  EXPECT_EQ(body["description"], "notes\nMade with \u2764\uFE0F\uFE0F by korvatine");
  EXPECT_FALSE(body.contains("draft"));
  EXPECT_TRUE(contains(output, R"(GitLab Release "v1.0.0" successfully opened on "http://forge/grp/app/-/releases/v1.0.0/edit")"))
      << output;
  // `output` holds just the apply run here, the one that sent the token with its POST.
  EXPECT_FALSE(contains(output, "s3cret")) << output;
}

TEST_F(ForgeRelease, GiteaTargetWithoutATokenFailsAfterListing) {
  forge.Handle("GET", R"(/api/v1/repos/o/r/releases)", [](const ForgeRequest&) {
    ForgeResponse res;
    // An empty list makes the release missing, which leads the program on to the creation that
    // needs a token.
    res.body = Value::array();
    return res;
  });
  RunResult r = run("apply", "name: t\ntargets:\n  rel:\n    disablesourceinput: true\n" +
                                 resource("gitea/release", "      owner: o\n      repository: r\n      tag: v1.0.0\n"),
                    {{"KORVATINE_GITEA_TOKEN", ""}});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(wrong configuration, missing parameter "token")")) << output;
  // The run fails before it writes anything to the forge.
  for (const auto& q : forge.Requests("/api/v1/repos/o/r/releases")) EXPECT_EQ(q.method, "GET");
}

}  // namespace
}  // namespace korvatine::e2e
