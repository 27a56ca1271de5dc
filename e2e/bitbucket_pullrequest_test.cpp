// The bitbucket/pullrequest action through the built program against the
// fake forge standing in for Bitbucket Cloud's site and API.

#include <gtest/gtest.h>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Runs the built program on one manifest that changes a tag from 1.0 to 2.0, then checks which
// HTTP calls reached the fake forge and what was printed. A test fills the listing pages or sets
// the update status before calling apply, because the handlers read those members when a request
// comes in. The listing decides the outcome: an open request from the same repository leads to a
// PUT, and without one a POST opens a new request, unless the source branch is missing on the
// forge.
constexpr const char* kAPI = "/2.0/repositories/acme/app";

// Builds the JSON of one pull request from the working branch to main. The id also goes into the
// title and the link, so id 3 gives "t3" and a link ending in /3, which ties the program's output
// to one request. Another value for from makes the same branch names come from a fork.
Value request(int id, const std::string& state, const std::string& from = "acme/app") {
  return Value{{"id", id},
               {"title", "t" + std::to_string(id)},
               {"description", ""},
               {"state", state},
               {"source", {{"branch", {{"name", "korvatine_main_deps"}}}, {"repository", {{"full_name", from}}}}},
               {"destination", {{"branch", {{"name", "main"}}}, {"repository", {{"full_name", "acme/app"}}}}},
               {"links", {{"html", {{"href", "https://bb.example/acme/app/pull-requests/" + std::to_string(id)}}}}}};
}

class BitbucketPullRequest : public GitFixture {
 protected:
  void SetUp() override {
    forge.CreateRepository("/acme/app", {{"values.yaml", "tag: 1.0\n"}});
    // The first capture group arrives as matches[0], not the whole path. The answer depends on the
    // refs the fake repository really holds at that moment, so a pushed branch is found and an
    // unknown one gives 404.
    forge.Handle("GET", std::string(kAPI) + "/refs/branches/(.+)", [this](const ForgeRequest& r) {
      if (forge.RevParse("/acme/app", "refs/heads/" + r.matches[0]).empty())
        return ForgeResponse{404, Value{{"type", "error"}, {"error", {{"message", "Branch not found"}}}}};
      return ForgeResponse{200, Value{{"name", r.matches[0]}}};
    });
    forge.Handle("GET", std::string(kAPI) + "/pullrequests", [this](const ForgeRequest& r) {
      // A query without a page number counts as page 1. The pagelen parameter does not disturb the
      // search, since "pagelen=30" contains neither "page=2" nor "page=3".
      int page = r.query.find("page=3") != std::string::npos   ? 3
                 : r.query.find("page=2") != std::string::npos ? 2
                                                               : 1;
      Value v{{"values", pages[page - 1]}, {"page", page}};
      // Pages 1 and 2 carry an absolute link to the next one on the fake forge; page 3 has none,
      // which ends the listing. From page 2 the link asks for page=3 with pagelen=30.
      if (page < 3) v["next"] = forge.URL() + kAPI + "/pullrequests?page=" + std::to_string(page + 1) + "&pagelen=30";
      return ForgeResponse{200, v};
    });
    // Echoes the title and description that were sent and takes the link from the id in the path.
    // The body is the same whatever updateStatus holds, so a test of a failed update varies the
    // status alone.
    forge.Handle("PUT", std::string(kAPI) + R"(/pullrequests/(\d+))", [this](const ForgeRequest& r) {
      Value in = Value::parse(r.body);
      Value out = request(std::stoi(r.matches[0]), "OPEN");
      out["title"] = in["title"];
      out["description"] = in["description"];
      return ForgeResponse{updateStatus, out};
    });
    // A created request gets id 99, which no listing in these tests uses, so a link ending in /99
    // can come from a creation and not from an update.
    forge.Handle("POST", std::string(kAPI) + "/pullrequests", [](const ForgeRequest&) {
      return ForgeResponse{201, request(99, "OPEN")};
    });
  }

  // Writes the manifest and runs it. The text in actionSpec is pasted below "spec:", so its lines
  // need six spaces of indentation and a closing newline; when it is empty the action has no spec
  // key at all. The title holds <, > and & so that the escaping in the request body can be
  // checked.
  RunResult apply(const std::string& actionSpec = "") {
    s.write("m.yaml",
            std::string("name: deps\npipelineid: deps\nscms:\n  default:\n    kind: bitbucket\n    spec:\n      owner: acme\n"
            "      repository: app\n      token: bt0k\n"
            "actions:\n  pr:\n    kind: bitbucket/pullrequest\n    title: Bump <tag> & more\n    scmid: default\n") +
                (actionSpec.empty() ? std::string() : "    spec:\n" + actionSpec) +
                "targets:\n  tag:\n    name: update tag\n    kind: yaml\n    scmid: default\n"
            "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"2.0\"\n");
    return GitFixture::run({"pipeline", "apply", "--config", "m.yaml", "--debug"},
                           {{"KORVATINE_TEST_BITBUCKET_URL", forge.URL()}, {"KORVATINE_TEST_BITBUCKET_API_URL", forge.URL()}});
  }

  // Listing and creating share the path /pullrequests and differ by method, so the recorded
  // requests are filtered by method before they are counted.
  std::vector<ForgeRequest> requests(const std::string& method, const std::string& suffix) {
    std::vector<ForgeRequest> out;
    for (const auto& r : forge.Requests(std::string(kAPI) + suffix))
      if (r.method == method) out.push_back(r);
    return out;
  }

  FakeForge forge;
  // Index 0 is page 1. The listing handler indexes this with page - 1 for pages 1 to 3, so it must
  // keep three entries, empty ones included.
  std::vector<Value> pages{Value::array(), Value::array(), Value::array()};
  int updateStatus = 200;
};

// The first two pages hold decoys: a declined request, then an open one with the same branches but
// from a fork. A search that ignored the state or the source repository would stop at id 1 or 2,
// and one that ignored the next links would never see id 3.
TEST_F(BitbucketPullRequest, FindsTheOpenRequestOnPageThreeAndUpdatesIt) {
  pages[0].push_back(request(1, "DECLINED"));
  pages[1].push_back(request(2, "OPEN", "someone/fork"));
  pages[2].push_back(request(3, "OPEN"));
  ASSERT_EQ(apply().status, 0) << output;
  EXPECT_EQ(requests("GET", "/pullrequests").size(), 3u) << output;
  auto puts = requests("PUT", "/pullrequests/3");
  ASSERT_EQ(puts.size(), 1u) << output;
  EXPECT_TRUE(requests("POST", "/pullrequests").empty());
  const std::string& body = puts[0].body;
  EXPECT_TRUE(contains(body, "{\"title\":\"Bump \\u003ctag\\u003e \\u0026 more\",\"description\":")) << body;
  EXPECT_TRUE(contains(body, ",\"source\":{\"branch\":{\"name\":\"korvatine_main_deps\"}},"
                             "\"destination\":{\"branch\":{\"name\":\"main\"}}}\n"))
      << body;
  EXPECT_EQ(puts[0].headers.Get("Authorization"), "Bearer bt0k");
  EXPECT_TRUE(contains(output, "Bitbucket Cloud pull request successfully updated "
                               "\"https://bb.example/acme/app/pull-requests/3\""))
      << output;
  // The run uses --debug, so this also covers the token in the debug output.
  EXPECT_FALSE(contains(output, "bt0k")) << output;
}

TEST_F(BitbucketPullRequest, AnErrorAnswerToTheUpdateFails) {
  // An open request has to be listed, or the program would send a POST and never meet
  // updateStatus.
  pages[2].push_back(request(3, "OPEN"));
  updateStatus = 409;
  EXPECT_NE(apply().status, 0) << output;
  EXPECT_TRUE(contains(output, "updating Bitbucket Cloud pull request: HTTP 409")) << output;
  EXPECT_FALSE(contains(output, "successfully updated")) << output;
}

TEST_F(BitbucketPullRequest, OpensOneWhenNoneIsOpen) {
  // A merged request on the same branches does not count as open, so the program goes on to create
  // one.
  pages[0].push_back(request(1, "MERGED"));
  ASSERT_EQ(apply().status, 0) << output;
  auto posts = requests("POST", "/pullrequests");
  ASSERT_EQ(posts.size(), 1u) << output;
  Value sent = Value::parse(posts[0].body);
  EXPECT_EQ(sent["source"]["branch"]["name"], "korvatine_main_deps");
  EXPECT_EQ(sent["destination"]["branch"]["name"], "main");
  EXPECT_TRUE(contains(output, "Bitbucket Cloud pull request successfully opened "
                               "\"https://bb.example/acme/app/pull-requests/99\""))
      << output;
}

// The branch handler answers 404 for "nowhere", since the repository has no such ref. The skip is
// not a failure, so the status stays 0.
TEST_F(BitbucketPullRequest, AMissingWorkingBranchSkipsTheCreation) {
  ASSERT_EQ(apply("      sourcebranch: nowhere\n").status, 0) << output;
  EXPECT_TRUE(contains(output, "Branch \"nowhere\" not found on remote repository acme/app")) << output;
  EXPECT_TRUE(contains(output, "skipping pull request creation")) << output;
  EXPECT_TRUE(requests("POST", "/pullrequests").empty());
  // The source branch is looked up first, and its absence ends the check before the destination
  // branch is asked for.
  EXPECT_TRUE(requests("GET", "/refs/branches/main").empty());
}

}  // namespace
}  // namespace korvatine::e2e
