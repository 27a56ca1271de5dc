#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "pkg/plugins/resources/gitea/refs/refs.hpp"
#include "pkg/plugins/resources/gitlab/refs/refs.hpp"
#include "pkg/plugins/resources/stash/refs/refs.hpp"

namespace korvatine::plugins::utils::forgerefs {
namespace {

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

TEST(ForgeRefsWindow, UndatedAndOutsideEntriesAreLeftOut) {
  auto now = timefmt::Now();
  auto old = timefmt::Parse(timefmt::RFC3339, "2000-01-01T00:00:00Z");
  ASSERT_TRUE(old);
  std::vector<DatedName> entries = {{"new", now}, {"undated", {}}, {"old", *old}};
  auto all = Windowed(entries, {}, "tag", "tags", "o/r");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"new", "undated", "old"}));
  auto aged = Windowed(entries, {"30d", ""}, "tag", "tags", "o/r");
  ASSERT_TRUE(aged);
  EXPECT_EQ(*aged, std::vector<std::string>{"old"});
  auto none = Windowed({{"new", now}}, {"30d", ""}, "branch", "branches", "o/r");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(core::age::ErrNoVersionMatchingAge));
  EXPECT_EQ(none.error().message(), "no version matching the age filter for the GitLab branches of o/r");
  auto empty = Windowed({}, {"30d", ""}, "tag", "tags", "o/r");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace korvatine::plugins::utils::forgerefs
