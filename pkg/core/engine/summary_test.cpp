/*
 * Feeds hand-made reports to showReports and checks the printed counts, the resulting order, the
 * follow-up links and the returned error. No engine or manifest is involved: a report needs just a
 * name, a result mark and actions carrying links.
 */
#include "pkg/core/engine/summary.hpp"

#include <gtest/gtest.h>

#include "pkg/core/engine/testing.hpp"

namespace korvatine::core::engine {
namespace {

reports::Report report(std::string name, std::string mark, std::vector<std::string> links = {}) {
  reports::Report r;
  r.Name = std::move(name);
  r.Result = std::move(mark);
  int i = 0;
  for (auto& l : links) {
    auto a = std::make_shared<reports::Action>();
    a->Link = l;
    // Numbered keys, "a0", "a1" and so on, give each link an action of its own.
    r.Actions["a" + std::to_string(i++)] = a;
  }
  return r;
}

TEST(ShowReports, NoReportCountsZero) {
  testing::Console console;
  reports::Reports none;
  ASSERT_TRUE(showReports(none));
  EXPECT_TRUE(console.has("Pipeline(s) run:\n  * Changed:\t0\n  * Failed:\t0\n  * Skipped:\t0\n  * Succeeded:\t0\n  * Total:\t0\n"))
      << console.str();
  EXPECT_FALSE(console.has("to follow up"));
}

TEST(ShowReports, CountsSortsAndFailsOnFailedReports) {
  testing::Console console;
  // The input order differs from the expected one, so the check below shows that the caller's own
  // list was sorted.
  reports::Reports all{report("bad", "✗"), report("changed", "⚠", {"https://example.com/pr/1"}),
                       report("ok", "✔"), report("skip", "-")};
  auto st = showReports(all);
  ASSERT_FALSE(st);
  // One failed report among 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(st.error().message(), "1 over 4 pipeline failed");
  std::vector<std::string> order;
  for (const auto& r : all) order.push_back(r.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"ok", "skip", "changed", "bad"}));
  EXPECT_TRUE(console.has("  * Changed:\t1\n  * Failed:\t1\n  * Skipped:\t1\n  * Succeeded:\t1\n  * Total:\t4\n"));
  EXPECT_TRUE(console.has("One action to follow up:\n  * https://example.com/pr/1\n")) << console.str();
}

TEST(ShowReports, SeveralLinksAreCounted) {
  testing::Console console;
  // The empty link is not counted: two links from the first report and one from the second make 3.
  reports::Reports all{report("a", "⚠", {"https://x/1", "https://x/2"}), report("b", "⚠", {"https://x/3", ""})};
  ASSERT_TRUE(showReports(all));
  EXPECT_TRUE(console.has("3 action(s) to follow up:\n  * https://x/1\n  * https://x/2\n  * https://x/3\n"))
      << console.str();
}

}  // namespace
}  // namespace korvatine::core::engine
