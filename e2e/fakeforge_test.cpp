// The fake forge itself: REST routes from the test's state, the default 404,
// raw paths as sent, and git over smart HTTP after the credential challenge.

#include "e2e/fakeforge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/testservers/gitservers.hpp"
#include "pkg/plugins/scms/gitlab/client/client.hpp"

namespace korvatine::e2e {
namespace {

TEST(FakeForge, RoutesRecordsAndGit) {
  FakeForge forge;
  forge.Handle("GET", R"(/api/v4/projects/([^/]+))", [](const ForgeRequest& r) {
    return ForgeResponse{200, Value{{"path_with_namespace", r.matches[0]}}, {{"X-Total-Pages", "1"}}};
  });
  ::setenv("KORVATINE_TEST_GITLAB_URL", forge.URL().c_str(), 1);
  auto c = plugins::scms::gitlab::client::New("", "", "t0k");
  ::unsetenv("KORVATINE_TEST_GITLAB_URL");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BaseURL(), forge.URL());
  plugins::utils::forgeclient::Request get{.Path = plugins::scms::gitlab::client::ProjectPath("grp/sub", "app")};
  get.Query.Set("statistics", "true");
  auto r = c->Call({}, get);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->JSON().value()["path_with_namespace"], "grp%2Fsub%2Fapp");
  EXPECT_EQ(r->LastPage, 1);
  auto missing = c->Call({}, {.Path = "api/v4/nothing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Not Found");

  auto logged = forge.Requests("/api/v4/projects/");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].path, "/api/v4/projects/grp%2Fsub%2Fapp");
  EXPECT_EQ(logged[0].query, "statistics=true");
  EXPECT_EQ(logged[0].headers.Get("Private-Token"), "t0k");

  testservers::GitServers g;
  forge.CreateRepository("/scm/PRJ/app.git", {{"a.txt", "a\n"}});
  std::string url = forge.URL() + "/scm/PRJ/app.git";
  // Without credentials git is refused; the challenge is what makes git send them.
  EXPECT_NE(g.tryGit({"ls-remote", url}).status, 0);
  EXPECT_TRUE(forge.GitCredentials().empty());
  std::string withUser = "http://ann:pw@" + forge.URL().substr(7) + "/scm/PRJ/app.git";
  RunResult listed = g.tryGit({"ls-remote", withUser});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(forge.RevParse("/scm/PRJ/app.git", "main")), std::string::npos);
  ASSERT_FALSE(forge.GitCredentials().empty());
  EXPECT_EQ(forge.GitCredentials()[0], "ann:pw");
}

}  // namespace
}  // namespace korvatine::e2e
