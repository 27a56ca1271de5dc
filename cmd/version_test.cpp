/*
 * Covers the version output and the release check from the inside out: the printed block, then the
 * decision with canned index answers, then the real request against a local server. The base
 * fixture captures log output at info level, so most tests compare what a user would see, and
 * debug lines appear only where a test lowers the level. The request tests swap in a fake clock
 * for the shared HTTP client, which lets them look at retry waits without sitting through them.
 */
#include "cmd/version.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <thread>

#include "lib/http/clock.hpp"
#include "lib/http/testing.hpp"
#include "lib/testservers/serverprocesses.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::cmd {
namespace {

namespace log = core::log;

class VersionTest : public log::CapturedLogTest {
 protected:
  VersionTest() : CapturedLogTest(log::LevelInfo) {}
  // An alias of the base class's writer, so clearing it empties the capture itself.
  io::StringWriter& console = out_;
};

TEST_F(VersionTest, ShowPrintsTheBlock) {
  Show("0.126.0", "2026-12-10T00:00:00Z");
  std::string s = console.str();
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // "starts with" test; later tests use the same form.
  EXPECT_EQ(s.rfind("\nApplication:\t0.126.0\n", 0), 0u) << s;
  EXPECT_NE(s.find(" linux/"), std::string::npos) << s;
  EXPECT_NE(s.find("        :\t"), std::string::npos) << s;  // toolchain name padded to eleven
  // 35 characters are 13 for the label with its tab, 20 for the time and 2 for the line ends.
  EXPECT_EQ(s.substr(s.size() - 35), "Build Time :\t2026-12-10T00:00:00Z\n\n");
}

// One answer of the index and its outcome. The body may be a failure, standing for a fetch that
// went wrong. The log must match in full, while the error is compared by its beginning only; an
// empty wantError means the check must succeed.
struct CheckCase {
  const char* name;
  const char* version;
  Result<std::string> body;
  std::string wantLog;
  std::string wantError;
};

TEST_F(VersionTest, LatestPublishedVersion) {
  // Mixed-case keys and the unknown "other" key show that names match in any case and that extra
  // members are ignored.
  const std::string index = R"({"Latest": {"Author": "bot", "PublishedAt": "2026-01-01", "Tag": "v0.127.0"},
                                "changelogs": [{"tag": "v0.127.0"}], "other": 1})";
  const std::string notice =
      "| A new release is available: \"0.126.0\" -> \"0.127.0\"\n"
      "| More information on https://notes.test/releases/v0.127.0/\n";
  // The rows cover the order of versions, versions that can't be parsed, which only warn, and
  // documents or fetches that fail. For the HTML page just the program's own words are expected,
  // as the rest is the JSON library's text.
  const CheckCase cases[] = {
      {"older", "0.126.0", index, notice, ""},
      {"same", "0.127.0", index, "", ""},
      {"same with metadata", "0.127.0+build", index, "", ""},
      {"prerelease of it",
       "0.127.0-rc.1",
       index,
       "| A new release is available: \"0.127.0-rc.1\" -> \"0.127.0\"\n"
       "| More information on https://notes.test/releases/v0.127.0/\n",
       ""},
      {"keys in any case", "0.126.0", std::string(R"({"latest": {"tag": "v0.127.0"}})"), notice, ""},
      {"development build", "", index, "", ""},
      {"unparsable current", "dev", index, "WARNING: unable to parse the current version of korvatine: Invalid Semantic Version\n", ""},
      {"unparsable latest", "0.126.0", std::string(R"({"latest": {"tag": "nightly"}})"),
       "WARNING: unable to parse the latest version of korvatine: Invalid Semantic Version\n", ""},
      {"html error page", "0.126.0", std::string("<html>502</html>"), "",
       "unable to parse the latest version of korvatine: "},
      {"wrong type", "0.126.0", std::string(R"({"latest": {"tag": 5}})"), "",
       "unable to parse the latest version of korvatine: cannot read number tag as a string"},
      {"transport", "0.126.0", fail("Get \"http://index.test\": Connection refused"), "",
       "unable to check for the latest version of korvatine: Get \"http://index.test\": Connection refused"},
      {"reading", "0.126.0", fail(Error::withPayload("Get \"http://index.test\": reset", BodyReadError{})), "",
       "unable to read the latest version of korvatine: Get \"http://index.test\": reset"},
  };
  for (const auto& c : cases) {
    // The rows share one capture, so the previous row's lines must go first.
    console.clear();
    ReleaseCheck check{"http://index.test", "https://notes.test/releases/", c.version,
                       [&](const std::string&) { return c.body; }};
    auto st = CheckLatestPublishedVersion(check);
    EXPECT_EQ(console.str(), c.wantLog) << c.name;
    if (c.wantError.empty()) {
      // The streamed error is evaluated only when the expectation fails, so a successful result is
      // not asked for an error it doesn't have.
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
    } else {
      // Has to stop here on success, because the next line reads the error.
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().message().rfind(c.wantError, 0), 0u) << c.name << ": " << st.error().message();
    }
  }
}

TEST_F(VersionTest, NoIndexAddressNoRequest) {
  // The skipped check is reported at debug level, which the fixture's info level would hide.
  log::SetLevel(log::LevelDebug);
  bool asked = false;
  // The function would give a valid answer, so a request made by mistake shows up through the flag
  // and not through an error.
  ReleaseCheck check{"", "", "0.1.0", [&](const std::string&) -> Result<std::string> {
                       asked = true;
                       return std::string("{}");
                     }};
  EXPECT_TRUE(CheckLatestPublishedVersion(check).has_value());
  EXPECT_FALSE(asked);
  EXPECT_EQ(console.str(), "DEBUG: no release index address in this build, not checking for a newer release\n");
}

// The request through the shared client, against a server on the loopback
// interface; retries wait on a fake clock.
class ReleaseIndexGet : public VersionTest {
 protected:
  void SetUp() override {
    VersionTest::SetUp();
    core::httpclient::SetClockForTesting(&clock);
    // Sends the caller's User-Agent back as the tag, so the fetched body itself shows which header
    // went out.
    server.server().Get("/latest.json", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"latest": {"tag": ")" + req.get_header_value("User-Agent") + "\"}}", "application/json");
    });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/latest.json"); });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server.Start();
  }
  void TearDown() override {
    server.Stop();
    // The client was given the address of this fixture's clock, so it must be detached before the
    // fixture is destroyed.
    core::httpclient::SetClockForTesting(nullptr);
    VersionTest::TearDown();
  }
  http::FakeClock clock;
  http::testing::TestServer server;
};

TEST_F(ReleaseIndexGet, FetchesWithTheProgramsUserAgent) {
  auto body = releaseIndexGet(server.URL("/latest.json"));
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, R"({"latest": {"tag": ")" + core::httpclient::UserAgent() + "\"}}");
  EXPECT_TRUE(clock.Sleeps().empty());  // the first request goes at once
  // The redirect is followed to the same document, so the header must have been sent on the second
  // request too.
  EXPECT_EQ(releaseIndexGet(server.URL("/moved")).value(), *body);
  // The status is not looked at: whatever arrives is the answer.
  EXPECT_EQ(releaseIndexGet(server.URL("/missing")).value(), "not here");
}

TEST_F(ReleaseIndexGet, UnreachableIndex) {
  // A port with no listener, so the connection is refused at once and the ten-second limit plays
  // no part.
  std::string url = "http://127.0.0.1:" + std::to_string(testservers::FreePort()) + "/";
  auto refused = releaseIndexGet(url);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("Get \"" + url + "\": ", 0), 0u) << refused.error().message();
  EXPECT_FALSE(clock.Sleeps().empty());  // retried before giving up
  // A file address must give an error and not the content of a local file.
  EXPECT_FALSE(releaseIndexGet("file:///etc/passwd").has_value());
}

}  // namespace
}  // namespace korvatine::cmd
