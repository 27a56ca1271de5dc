// The branch and tag kinds of GitLab, Gitea and Bitbucket Server, which share
// the forge refs helper: what their reports show and what they refuse.

#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "pkg/plugins/resources/gitea/refs/refs.hpp"
#include "pkg/plugins/resources/gitlab/refs/refs.hpp"
#include "pkg/plugins/resources/stash/refs/refs.hpp"

namespace korvatine::kinds {
namespace {

namespace resources = plugins::resources;

std::string shown(core::pipeline::resource::Resource& r) {
  auto text = json::Marshal(r.ReportConfig().encode(record::Encoding{}));
  return text ? *text : text.error().message();
}

TEST(ForgeRefsReport, AddressesAreMaskedOrLeftOutAndSecretsNeverShown) {
  Value spec = {{"url", "https://bot:pw@forge.example/sub"}, {"owner", "o"},      {"repository", "r"},
                {"username", "bot"},                         {"token", "t0ken"}, {"password", "p4ss"}};
  Value gitlabSpec = spec;
  gitlabSpec.erase("password");
  auto lab = resources::gitlab::refs::Gitlab::NewTag(gitlabSpec);
  ASSERT_TRUE(lab) << lab.error().message();
  auto tea = resources::gitea::refs::Gitea::NewBranch(gitlabSpec);
  ASSERT_TRUE(tea) << tea.error().message();
  auto stash = resources::stash::refs::Stash::NewTag(spec);
  ASSERT_TRUE(stash) << stash.error().message();
  for (auto* r : {static_cast<core::pipeline::resource::Resource*>(lab->get()),
                  static_cast<core::pipeline::resource::Resource*>(tea->get())}) {
    std::string s = shown(*r);
    EXPECT_NE(s.find("https://****:****@forge.example/sub"), std::string::npos) << s;
    EXPECT_EQ(s.find("t0ken"), std::string::npos) << s;
    EXPECT_EQ(s.find("\"bot\""), std::string::npos) << s;
  }
  std::string s = shown(**stash);
  EXPECT_EQ(s.find("forge.example"), std::string::npos) << s;
  EXPECT_EQ(s.find("t0ken"), std::string::npos) << s;
  EXPECT_EQ(s.find("p4ss"), std::string::npos) << s;
  EXPECT_NE(s.find("\"Owner\":\"o\""), std::string::npos) << s;
}

template <class R>
std::string errorOf(const Result<R>& r) {
  return r ? "built" : r.error().message();
}

TEST(ForgeRefsSpec, MissingKeysAndBadWindowsFailConstruction) {
  using resources::gitea::refs::Gitea;
  using resources::gitlab::refs::Gitlab;
  using resources::stash::refs::Stash;
  EXPECT_EQ(errorOf(Gitlab::NewTag(Value{{"owner", "o"}})), "wrong GitLab configuration");
  EXPECT_EQ(errorOf(Gitlab::NewBranch(Value{{"owner", "o"}, {"repository", "r"}, {"age", {{"minimum", "soon"}}}})),
            "wrong GitLab configuration");
  EXPECT_EQ(errorOf(Gitlab::NewBranch(Value{{"owner", "o"}, {"repository", "r"}})), "built");
  EXPECT_EQ(errorOf(Gitea::NewTag(Value{{"owner", "o"}, {"repository", "r"}})), "wrong configuration");
  EXPECT_EQ(errorOf(Gitea::NewTag(Value{{"url", "g"}, {"owner", "o"}})), "wrong gitea configuration");
  EXPECT_EQ(errorOf(Stash::NewBranch(Value{{"url", "s"}, {"repository", "r"}})), "wrong bitbucket configuration");
}

}  // namespace
}  // namespace korvatine::kinds
