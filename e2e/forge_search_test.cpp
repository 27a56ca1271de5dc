// The gitlabsearch and azuredevopssearch SCM kinds through the built program
// against the fake forge: each expands a manifest into one pipeline per
// repository and branch found.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Runs `pipeline prepare` against scripted forge responses and checks both the printed text and
// the requests the program sent. A test registers its handlers, calls `prepare` with the kind and
// spec to try, then reads the requests back through `rest`. Handlers have to be in place before
// `prepare`, because the program has finished by the time that call returns. Repositories to be
// cloned live on the same fake forge, so discovery and cloning meet one server.
constexpr const char* kRepoID = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ForgeSearch : public GitFixture {
 protected:
  // `spec` is pasted as it stands between two YAML keys, so its lines need six spaces of
  // indentation and a final newline. The source refers to the scm by the id `default`.
  RunResult prepare(const std::string& kind, const std::string& spec) {
    s.write("m.yaml", "name: search\nscms:\n  default:\n    kind: " + kind + "\n    spec:\n" + spec +
                          "sources:\n  readme:\n    kind: file\n    scmid: default\n    spec:\n      file: README.md\n");
    // Debug output is on so that the checks for leaked tokens see the wordiest log. The Azure
    // DevOps specs carry no url, so the variable is what leads that kind to the fake forge.
    return GitFixture::run({"pipeline", "prepare", "--debug", "--config", "m.yaml"},
                           {{"KORVATINE_TEST_AZURE_DEVOPS_URL", forge.URL()}});
  }
  // Git's own HTTP traffic is dropped here, so the sizes the tests compare count API calls and not
  // clone requests.
  std::vector<ForgeRequest> rest(const std::string& prefix) {
    std::vector<ForgeRequest> out;
    for (const auto& r : forge.Requests(prefix))
      if (!contains(r.path, "/info/refs") && !contains(r.path, "git-upload-pack")) out.push_back(r);
    return out;
  }

  FakeForge forge;
};

TEST_F(ForgeSearch, GitlabGroupProjectsGiveOwnerAndRepositoryAndStopAtTheLimit) {
  forge.CreateRepository("/a/b/c.git");
  // Both branches that fit under the limit must really exist; `x`, listed further down, is never
  // created.
  forge.Git("/a/b/c.git", {"branch", "dev", "main"});
  forge.Handle("GET", "/api/v4/groups/a/projects", [](const ForgeRequest&) {
    return ForgeResponse{200, Value::array({Value{{"path_with_namespace", "a/b/c"}}, Value{{"path_with_namespace", "a/d"}}})};
  });
  // The project path travels as one URL segment, so a/b/c is asked for as a%2Fb%2Fc.
  forge.Handle("GET", "/api/v4/projects/a%2Fb%2Fc/repository/branches", [](const ForgeRequest&) {
    return ForgeResponse{200, Value::array({Value{{"name", "main"}}, Value{{"name", "dev"}}, Value{{"name", "x"}}})};
  });
  // The pattern matches main, dev and x, but the limit of 2 is used up by main and dev. The blank
  // search must count as unset, which the missing query parameter shows below.
  RunResult r = prepare("gitlabsearch", "      url: " + forge.URL() +
                                            "\n      username: bot\n      token: gl-t0k\n      group: a\n      search: \"  \"\n      branch: \".*\"\n"
                                            "      limit: 2\n      directory: " + s.dir() + "/clones\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Loaded 2 pipeline configuration(s) from "m.yaml")")) << output;
  auto projects = rest("/api/v4/groups/");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_TRUE(contains(projects[0].query, "include_subgroups=true")) << projects[0].query;
  EXPECT_FALSE(contains(projects[0].query, "search")) << projects[0].query;
  EXPECT_EQ(rest("/api/v4/projects/").size(), 1u) << output;  // a/d is never listed
  // Owner a/b, repository c: the clone sits in its own directory below `directory`.
  EXPECT_TRUE(std::filesystem::exists(s.dir() + "/clones/a/b/c/.git")) << output;
  EXPECT_FALSE(contains(output, "gl-t0k")) << output;
}

TEST_F(ForgeSearch, AzureDevOpsProjectsOverTwoResponses) {
  forge.CreateRepository("/org/proj/_git/repo");
  // The first answer holds a project without repositories and a continuation header; the second
  // holds `proj`. A pipeline can therefore come about only if the header is followed.
  forge.Handle("GET", "/org/_apis/projects", [](const ForgeRequest& r) {
    if (contains(r.query, "continuationToken=1"))
      return ForgeResponse{200, Value{{"value", Value::array({Value{{"name", "proj"}}})}, {"count", 1}}};
    return ForgeResponse{200, Value{{"value", Value::array({Value{{"name", "empty"}}})}, {"count", 1}},
                         {{"x-ms-continuationtoken", "1"}}};
  });
  forge.Handle("GET", "/org/empty/_apis/git/repositories",
               [](const ForgeRequest&) { return ForgeResponse{200, Value{{"value", Value::array()}, {"count", 0}}}; });
  forge.Handle("GET", "/org/proj/_apis/git/repositories", [](const ForgeRequest&) {
    return ForgeResponse{200, Value{{"value", Value::array({Value{{"id", kRepoID}, {"name", "repo"}}})}, {"count", 1}}};
  });
  // Branches are requested by repository id, although the clone path uses the name.
  forge.Handle("GET", std::string("/org/proj/_apis/git/repositories/") + kRepoID + "/stats/branches",
               [](const ForgeRequest&) {
                 return ForgeResponse{200, Value{{"value", Value::array({Value{{"name", "refs/heads/dev"}},
                                                                         Value{{"name", "refs/heads/main"}}})},
                                                 {"count", 2}}};
               });
  RunResult r = prepare("azuredevopssearch", "      organization: org\n      token: t0k\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Loaded 1 pipeline configuration(s) from "m.yaml")")) << output;
  // One request without the token and one with it.
  EXPECT_EQ(rest("/org/_apis/projects").size(), 2u);
  EXPECT_TRUE(contains(output, "Processing Azure DevOps repository: proj/repo")) << output;
  EXPECT_FALSE(contains(output, "t0k")) << output;
}

TEST_F(ForgeSearch, AzureDevOpsBadContinuationTokenAndNothingFound) {
  std::string token = "abc";
  // The token is captured by reference, so assigning to it later changes what this handler sends
  // without registering it again.
  forge.Handle("GET", "/org/_apis/projects", [&token](const ForgeRequest& r) {
    if (contains(r.query, "continuationToken")) return ForgeResponse{200, Value{{"value", Value::array()}}};
    return ForgeResponse{200, Value{{"value", Value::array()}, {"count", 0}}, {{"x-ms-continuationtoken", token}}};
  });
  RunResult r = prepare("azuredevopssearch", "      organization: org\n");
  // A token that can't be parsed ends the run with an error instead of passing off the first
  // response as the whole list.
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(output, "parse Azure DevOps continuation token \"abc\": ")) << output;
  token = "";
  r = prepare("azuredevopssearch", "      organization: org\n");
  // Finding no project at all is a failure too, not an empty success.
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(output, "no scm discovered for azuredevopssearch scm \"default\"")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
