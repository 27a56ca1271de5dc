/*
 * Checks the texts, the waits and the header fallback of the rate-limit code without real
 * sleeping. A fake clock supplies the current time and records the sleeps, while the captured log
 * shows which branch Pause took. The last test adds a fake GitHub server and gives the client the
 * same clock, so the client's own hold and the pause run on one time line.
 */
#include "pkg/plugins/scms/github/ratelimit.hpp"

#include <gtest/gtest.h>

#include "lib/testservers/github/github.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::scms::github {
namespace {

using std::chrono::seconds;

class GitHubRateLimitTest : public core::log::CapturedLogTest {
 protected:
  http::FakeClock clock;
  // Gives the reset time relative to the fake clock, in the format Pause parses.
  std::string at(seconds fromNow) {
    return timefmt::Time::FromSystem(clock.Now() + fromNow).UTC().Format(timefmt::RFC3339);
  }
};

TEST_F(GitHubRateLimitTest, Text) {
  EXPECT_EQ(RateLimit{}.String(), "GitHub RateLimit is empty");
  EXPECT_EQ((RateLimit{1, 4999, "2024-01-01T00:00:00Z"}.String()),
            "GitHub API credit used 1, remaining 4999 (reset at 2024-01-01T00:00:00Z)");
}

TEST_F(GitHubRateLimitTest, PauseWaitsOnlyWhenTheCreditIsUsedUp) {
  // The absent record and the empty one go through different functions but must log the same line,
  // hence two copies of it.
  Pause(std::nullopt, http::Context(), clock);
  RateLimit{}.Pause(http::Context(), clock);
  EXPECT_EQ(take(), "DEBUG: GitHub RateLimit is empty, skipping Pause()\nDEBUG: GitHub RateLimit is empty, skipping Pause()\n");

  RateLimit{1, 5, at(seconds(600))}.Pause(http::Context(), clock);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_NE(take().find("GitHub API credit used 1, remaining 5"), std::string::npos);

  RateLimit{1, 0, "yesterday"}.Pause(http::Context(), clock);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_NE(take().find("Parsing GitHub API rate limit reset time: "), std::string::npos);

  // A reset less than a minute ago: 0 minutes, no wait.
  RateLimit{1, 0, at(seconds(-30))}.Pause(http::Context(), clock);
  // Pause still calls Sleep with a zero wait here; the fake clock keeps no entry for it.
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_NE(take().find("on hold for 0 minute(s) until 2023-11-14 22:13:20 UTC"), std::string::npos);

  // The clock stands at 22:13:20, so 150 seconds lead to 22:15:50, and the minutes are cut down
  // from 2.5 to 2.
  RateLimit{1, 0, at(seconds(150))}.Pause(http::Context(), clock);
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>{seconds(150)});
  EXPECT_NE(take().find("GitHub API rate limit reached, on hold for 2 minute(s) until 2023-11-14 22:15:50 UTC. The "
                        "process will resume automatically.\n"),
            std::string::npos);

  // At most an hour, and the context ends the wait.
  auto [ctx, cancel] = http::Context().WithCancel();
  cancel();
  RateLimit{1, 0, at(seconds(7200))}.Pause(ctx, clock);
  // The sleep asked for is still the capped one, although the context was cancelled beforehand.
  // The 150-second sleep is in the list too, so only the last entry is compared.
  EXPECT_EQ(clock.Sleeps().back(), std::chrono::hours(1));
}

TEST_F(GitHubRateLimitTest, FailedCreditQueryFallsBackToTheHeadersAndPausesUntilTheReset) {
  utils::github::testing::ScopedGitHubEnv env;
  testservers::github::FakeGitHub gh;
  gh.AddToken("t");
  // The reset header carries whole seconds since the epoch, so the clock's time is cut to seconds
  // before 300 are added.
  auto reset = std::chrono::duration_cast<seconds>(clock.Now().time_since_epoch()) + seconds(300);
  testservers::github::Refusal r;
  r.headers = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(reset.count())}};
  gh.Refuse(r);
  client::Options o;
  o.clock = &clock;
  auto cfg = client::New("", "t", std::nullopt, gh.URL(), o);
  ASSERT_TRUE(cfg);
  auto credit = queryRateLimit(*cfg->Client, http::Context());
  ASSERT_FALSE(credit.status);
  EXPECT_EQ(credit.status.error().message(),
            "querying GitHub API: non-200 OK status code: 403 Forbidden: API rate limit exceeded for user ID 1.");
  ASSERT_TRUE(credit.rateLimit);
  EXPECT_EQ(credit.rateLimit->Cost, 0);
  EXPECT_EQ(credit.rateLimit->Remaining, 0);
  // 22:13:20 plus 300 seconds, taken from the header and written as RFC 3339.
  EXPECT_EQ(credit.rateLimit->ResetAt, "2023-11-14T22:18:20Z");
  // The refusal set a hold until the reset as well; the pause waits for it first.
  credit.rateLimit->Pause(http::Context(), clock);
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>{seconds(300)});
  // The one refusal is used up and the pause has moved the shared clock to the reset, so this
  // query goes through without a second sleep.
  credit = queryRateLimit(*cfg->Client, http::Context());
  ASSERT_TRUE(credit.status) << credit.status.error().message();
  EXPECT_EQ(credit.rateLimit->Remaining, 4999);
  EXPECT_EQ(clock.Sleeps().size(), 1u);  // the hold had passed
}

}  // namespace
}  // namespace korvatine::plugins::scms::github
