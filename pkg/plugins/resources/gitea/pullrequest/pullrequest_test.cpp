#include "pkg/plugins/resources/gitea/pullrequest/pullrequest.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::resources::gitea::pullrequest {
namespace {

TEST(GiteaDraftTitle, Prefix) {
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {{"WIP: x", "WIP:"}, {"wip:x", "wip:"},   {"[WIP] x", "[WIP]"}, {"[wip]", "[wip]"},
               {"WIP", ""},        {"x WIP: y", ""},   {"", ""},             {"[WI", ""}};
  for (const auto& c : cases) EXPECT_EQ(draftTitlePrefix(c.title), c.want) << c.title;
}

TEST(GiteaDraftTitle, UpdatedTitle) {
  auto pr = [](const char* title, bool draft) {
    PullRequest p;
    p.Title = title;
    p.Draft = draft;
    return p;
  };
  struct Case {
    const char* title;
    PullRequest existing;
    const char* want;
  } cases[] = {
      {"Bump x", pr("old", false), "Bump x"},
      {"Bump x", pr("WIP: old", false), "WIP: Bump x"},
      {"Bump x", pr("wip: old", false), "wip: Bump x"},
      {"Bump x", pr("[WIP] old", true), "[WIP] Bump x"},
      {"[WIP] Bump x", pr("WIP: old", false), "[WIP] Bump x"},
      {"Bump x", pr("old", true), "old"},  // a draft by its flag alone keeps its title
      {"", pr("WIP: old", false), "WIP: old"},
  };
  for (const auto& c : cases) EXPECT_EQ(existingPullRequestTitle(c.title, c.existing), c.want) << c.existing.Title;
}

TEST(GiteaPullRequestSpec, Validate) {
  Spec s;
  s.Merge.Strategy = "Auto";
  s.MergeMethod = "Squash";
  EXPECT_TRUE(s.Validate());
  s.Merge.Strategy = "client";
  auto st = s.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid merge strategy \"client\", accepting one of 'auto', 'manual', or ''");
  s.Merge.Strategy = "";
  s.MergeMethod = "octopus";
  st = s.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "invalid merge method \"octopus\", accepting one of 'merge', 'rebase', 'rebase-merge', 'squash', "
            "'fast-forward-only', or ''");
}

}  // namespace
}  // namespace korvatine::plugins::resources::gitea::pullrequest
