// The azuredevops/pullrequest action through the built program against the
// fake forge: opening, updating and abandoning a pull request.

#include <gtest/gtest.h>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// The pull request routes below contain this id and not the name "repo", so the program has to
// look the repository up by name first.
constexpr const char* kRepoID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kClone = "/org/proj/_git/repo";

// The handlers read and change `prs`, so a pull request opened by one apply is still there for the
// next apply of the same test.
class AzureDevOpsPullRequest : public GitFixture {
 protected:
  void SetUp() override {
    forge.CreateRepository(kClone, {{"values.yaml", "tag: 1.0\n"}});
    const std::string repo = std::string("/org/proj/_apis/git/repositories/") + kRepoID;
    forge.Handle("GET", "/org/proj/_apis/git/repositories/repo",
                 [](const ForgeRequest&) { return ForgeResponse{200, Value{{"id", kRepoID}, {"name", "repo"}}}; });
    // Returns all stored requests whatever the query asks for, abandoned ones included; the query
    // itself is checked in the first test.
    forge.Handle("GET", repo + "/pullrequests", [this](const ForgeRequest&) {
      Value list = Value::array();
      for (const auto& p : prs) list.push_back(p);
      return ForgeResponse{200, Value{{"value", list}, {"count", list.size()}}};
    });
    // Stores the body as it was sent, with the fixed id 7 and an active status added, so later
    // lists return the program's own fields.
    forge.Handle("POST", repo + "/pullrequests", [this](const ForgeRequest& r) {
      Value p = Value::parse(r.body);
      p["pullRequestId"] = 7;
      p["status"] = "active";
      prs.push_back(p);
      return ForgeResponse{201, p};
    });
    // For a path ending in /pullrequests/7, matches[0] is the captured "7". The change is merged
    // into the stored request, so {"status": "abandoned"} leaves its title and branches alone.
    forge.Handle("PATCH", repo + R"(/pullrequests/(\d+))", [this](const ForgeRequest& r) {
      Value change = Value::parse(r.body);
      for (auto& p : prs)
        if (std::to_string(p["pullRequestId"].get<int>()) == r.matches[0]) {
          p.update(change);
          return ForgeResponse{200, p};
        }
      return ForgeResponse{404, Value{{"message", "not found"}}};
    });
    // A branch is listed only if it has a revision, so the working branch is missing until the
    // program has pushed it.
    forge.Handle("GET", repo + "/refs", [this](const ForgeRequest&) {
      Value refs = Value::array();
      for (const std::string b : {"main", "korvatine_main_deps"}) {
        std::string rev = forge.RevParse(kClone, "refs/heads/" + b);
        if (!rev.empty()) refs.push_back(Value{{"name", "refs/heads/" + b}, {"objectId", rev}});
      }
      return ForgeResponse{200, Value{{"value", refs}, {"count", refs.size()}}};
    });
    // The latest iteration reports the current head of the working branch, so it agrees with
    // whatever was pushed last.
    forge.Handle("GET", repo + R"(/pullrequests/\d+/iterations)", [this](const ForgeRequest&) {
      Value it{{"id", 2}, {"sourceRefCommit", {{"commitId", forge.RevParse(kClone, "refs/heads/korvatine_main_deps")}}}};
      return ForgeResponse{200, Value{{"value", Value::array({Value{{"id", 1}}, it})}, {"count", 2}}};
    });
    // An empty change list says that the request carries no file, which is what leads to its being
    // abandoned in the third apply of the first test.
    forge.Handle("GET", repo + R"(/pullrequests/\d+/iterations/2/changes)",
                 [](const ForgeRequest&) { return ForgeResponse{200, Value{{"changeEntries", Value::array()}}}; });
  }

  // `actionSpec` goes below the action's `spec:` and needs six spaces and a closing newline; when
  // empty, the key is left out too. The value is quoted so that 2.0 stays text in YAML.
  RunResult apply(const std::string& value, const std::string& actionSpec = "") {
    s.write("m.yaml",
            "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: azuredevops\n    spec:\n      url: " +
                forge.URL() + "\n      organization: org\n      project: proj\n      repository: repo\n"
                              "      token: t0k\n"
                              "actions:\n  pr:\n    kind: azuredevops/pullrequest\n    title: Bump tag\n"
                              "    scmid: default\n" +
                (actionSpec.empty() ? "" : "    spec:\n" + actionSpec) +
                "targets:\n  tag:\n    name: update tag\n    kind: yaml\n    scmid: default\n"
                "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"" +
                value + "\"\n");
    // Debug output is on, so the check that the token isn't printed covers the debug messages as
    // well.
    return GitFixture::run({"pipeline", "apply", "--config", "m.yaml", "--debug"});
  }

  // The prefix keeps to the API. Git's own traffic runs under kClone and its POST bodies aren't
  // JSON, so they must not reach the parser.
  std::vector<Value> bodies(const std::string& method) {
    std::vector<Value> out;
    for (const auto& r : forge.Requests("/org/proj/_apis/git/repositories/"))
      if (r.method == method) out.push_back(Value::parse(r.body));
    return out;
  }

  FakeForge forge;
  // A test may fill this before its first apply to start with a request already open.
  std::vector<Value> prs;
};

// Applies three times to the same forge: a new value opens the request, another one updates it,
// and repeating that one abandons it.
TEST_F(AzureDevOpsPullRequest, OpensUpdatesAndAbandons) {
  ASSERT_EQ(apply("2.0").status, 0) << output;
  auto posts = bodies("POST");
  ASSERT_EQ(posts.size(), 1u) << output;
  EXPECT_EQ(posts[0]["sourceRefName"], "refs/heads/korvatine_main_deps");
  EXPECT_EQ(posts[0]["targetRefName"], "refs/heads/main");
  EXPECT_EQ(posts[0]["title"], "Bump tag");
  EXPECT_FALSE(posts[0].contains("isDraft"));
  EXPECT_TRUE(contains(output, "Azure DevOps pull request successfully opened on \"" + forge.URL() +
                                   "/org/proj/_git/repo/pullrequest/7\""))
      << output;
  bool queried = false;
  for (const auto& r : forge.Requests("/org/proj/_apis/git/repositories/")) {
    EXPECT_EQ(r.headers.Get("Authorization"), "Basic OnQwaw==") << r.path;
    // Picks out the list request: its path has nothing after /pullrequests, unlike
    // /pullrequests/7/iterations. `queried` makes sure that the loop met at least one.
    if (r.method == "GET" && contains(r.path, "/pullrequests") && !contains(r.path, "/pullrequests/")) {
      queried = true;
      EXPECT_TRUE(contains(r.query, "searchCriteria.status=active")) << r.query;
      EXPECT_TRUE(contains(r.query, "api-version=7.1")) << r.query;
    }
  }
  EXPECT_TRUE(queried);
  EXPECT_FALSE(contains(output, "t0k")) << output;

  ASSERT_EQ(apply("3.0").status, 0) << output;
  auto patches = bodies("PATCH");
  ASSERT_EQ(patches.size(), 1u) << output;
  EXPECT_EQ(patches[0]["title"], "Bump tag");
  EXPECT_FALSE(patches[0].contains("isDraft"));
  EXPECT_TRUE(contains(patches[0]["description"].get<std::string>(), "update tag")) << patches[0].dump();
  EXPECT_EQ(bodies("POST").size(), 1u);

  // Nothing changes now: the request carries no file once the head matches.
  ASSERT_EQ(apply("3.0").status, 0) << output;
  // bodies() returns the requests of the whole test, so the new one is the second, at index 1.
  patches = bodies("PATCH");
  ASSERT_EQ(patches.size(), 2u) << output;
  EXPECT_EQ(patches[1], (Value{{"status", "abandoned"}}));
}

// An explicit false has to be sent, whereas the first test shows that leaving `draft` unset keeps
// `isDraft` out of both requests.
TEST_F(AzureDevOpsPullRequest, DraftFalseIsSentOnCreateAndUpdate) {
  ASSERT_EQ(apply("2.0", "      draft: false\n").status, 0) << output;
  ASSERT_EQ(apply("3.0", "      draft: false\n").status, 0) << output;
  auto posts = bodies("POST"), patches = bodies("PATCH");
  ASSERT_EQ(posts.size(), 1u) << output;
  ASSERT_EQ(patches.size(), 1u) << output;
  EXPECT_EQ(posts[0]["isDraft"], false);
  EXPECT_EQ(patches[0]["isDraft"], false);
}

// The stored request has the same two branch names as the program's own; only `forkSource` shows
// that it comes from a fork. The program must open a new one and leave this one unchanged.
TEST_F(AzureDevOpsPullRequest, ForkRequestIsNotReused) {
  prs.push_back(Value{{"pullRequestId", 3},
                      {"status", "active"},
                      {"sourceRefName", "refs/heads/korvatine_main_deps"},
                      {"targetRefName", "refs/heads/main"},
                      {"forkSource", {{"name", "refs/heads/korvatine_main_deps"}}}});
  ASSERT_EQ(apply("2.0").status, 0) << output;
  EXPECT_EQ(bodies("POST").size(), 1u) << output;
  EXPECT_TRUE(bodies("PATCH").empty()) << output;
}

// Both names lead to the same forge, but they are different hosts to the program, so API calls to
// the action's url have to arrive without the token set on the SCM.
TEST_F(AzureDevOpsPullRequest, TheScmTokenStaysWithTheScmServer) {
  std::string other = forge.URL();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  ASSERT_EQ(apply("2.0", "      url: " + other + "\n").status, 0) << output;
  EXPECT_EQ(bodies("POST").size(), 1u) << output;
  for (const auto& r : forge.Requests("/org/proj/_apis/"))
    EXPECT_EQ(r.headers.Get("Authorization"), "") << r.path;
  EXPECT_TRUE(contains(output, "not sending the SCM's credentials to \"localhost:")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
