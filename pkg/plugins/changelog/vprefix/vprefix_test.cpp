/*
 * Checks which version pairs a search is asked for, and in what order, by giving it a fake that
 * records its calls.
 */
#include "pkg/plugins/changelog/vprefix/vprefix.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace korvatine::plugins::changelog::vprefix {
namespace {

using core::result::Changelogs;
using Calls = std::vector<std::pair<std::string, std::string>>;

// A search that knows only the tags in `tags` and records its calls.
Fetch knowing(std::vector<std::string> tags, Calls& calls) {
  // Copies the tags but refers to calls, so the caller's list must outlive the function.
  return [tags, &calls](const std::string& from, const std::string& to) -> std::optional<Changelogs> {
    calls.emplace_back(from, to);
    for (const auto& t : tags)
      if (t == to) return Changelogs{{.Title = to}};
    return std::nullopt;
  };
}

TEST(VPrefix, RetriesWithPrefix) {
  struct Case {
    std::string from, to;
    std::vector<std::string> tags;
    Calls wantCalls;
    std::optional<std::string> wantTitle;
  };
  // An upper-case V does not count as the prefix, so V1.0.0 is retried as vV1.0.0, while an empty
  // version stays empty.
  const Case cases[] = {
      {"1.0.0", "1.2.0", {"v1.0.0", "v1.2.0"}, {{"1.0.0", "1.2.0"}, {"v1.0.0", "v1.2.0"}}, "v1.2.0"},
      {"1.0.0", "1.2.0", {"1.2.0"}, {{"1.0.0", "1.2.0"}}, "1.2.0"},
      {"v1.0.0", "v1.2.0", {}, {{"v1.0.0", "v1.2.0"}}, std::nullopt},
      {"", "2.0.0", {"v2.0.0"}, {{"", "2.0.0"}, {"", "v2.0.0"}}, "v2.0.0"},
      {"1.0.0", "v2.0.0", {}, {{"1.0.0", "v2.0.0"}, {"v1.0.0", "v2.0.0"}}, std::nullopt},
      {"V1.0.0", "", {}, {{"V1.0.0", ""}, {"vV1.0.0", ""}}, std::nullopt},
      {"", "", {}, {{"", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Calls calls;
    auto got = Search(c.from, c.to, knowing(c.tags, calls));
    EXPECT_EQ(calls, c.wantCalls) << c.from << ".." << c.to;
    // Must stop here on a mismatch, because the next line reads the wanted title whenever got
    // holds a value.
    ASSERT_EQ(got.has_value(), c.wantTitle.has_value()) << c.from << ".." << c.to;
    if (got) EXPECT_EQ(got->at(0).Title, *c.wantTitle);
  }
}

// An empty list is still a value in the optional, so it ends the search and no prefixed call
// follows.
TEST(VPrefix, AnEmptyListIsAnAnswer) {
  int calls = 0;
  auto got = Search("1.0.0", "1.1.0", [&](const std::string&, const std::string&) -> std::optional<Changelogs> {
    ++calls;
    return Changelogs{};
  });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvatine::plugins::changelog::vprefix
