#include "cmd/version.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {
namespace {

namespace log = core::log;

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetLevel(log::LevelInfo);
    log::SetConsoleForTesting(&console, false);
    ResetDevWarningForTesting();
  }
  void TearDown() override {
    log::SetLevel(log::LevelInfo);
    log::SetConsoleForTesting(nullptr, false);
  }
  io::StringWriter console;
};

TEST_F(VersionTest, IsGreaterThan) {
  struct Case {
    const char* program;
    const char* required;
    bool want;
  };
  const Case cases[] = {
      {"0.126.0", "0.126.0", true},       {"0.126.0", "0.127.0", false},   {"0.126.0", "", true},
      {"0.126.0", "v0.100", true},        {"0.126.0-rc.1", "0.126.0", true}, {"0.126.0", "0.126.0-rc.1", true},
      {"v1.2.3+build.5", "1.2.3", true},  {"1.2", "1.2.1", false},         {"", "latest", true},
  };
  for (const auto& c : cases) {
    auto r = IsGreaterThan(c.program, c.required);
    ASSERT_TRUE(r.has_value()) << c.program << " " << c.required << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.program << " >= " << c.required;
  }
}

TEST_F(VersionTest, IsGreaterThanErrors) {
  auto r = IsGreaterThan("0.126.0", "latest");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "can't parse Korvatine manifest version \"latest\" - \"invalid semantic version\"");
  r = IsGreaterThan("dev-build", "1.0.0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "can't parse Korvatine binary version \"dev-build\" - \"invalid semantic version\"");
}

TEST_F(VersionTest, DevelopmentBuildWarnsOnce) {
  EXPECT_TRUE(IsGreaterThan("", "9.9.9").value());
  EXPECT_TRUE(IsGreaterThan("", "not a version").value());
  EXPECT_EQ(console.str(),
            "WARNING: Korvatine binary version is unset. This means you are using a development version that ignores "
            "manifest version constraint.\n");
}

TEST_F(VersionTest, SemVerReadingAndOrder) {
  EXPECT_EQ(parseSemVer("v1").value().String(), "1.0.0");
  EXPECT_EQ(parseSemVer("1.2.3-rc.1+meta.2").value().String(), "1.2.3-rc.1+meta.2");
  for (const char* bad : {"", "v", "1.2.3.4", "1.2.3-", "1.2.3-01", "x1.2", "1..2", " 1.2.3"})
    EXPECT_FALSE(parseSemVer(bad).has_value()) << bad;
  const std::pair<const char*, const char*> ascending[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},               {"1.9.0", "1.10.0"},
  };
  for (const auto& [lo, hi] : ascending) {
    EXPECT_EQ(compareSemVer(parseSemVer(lo).value(), parseSemVer(hi).value()), -1) << lo << " < " << hi;
    EXPECT_EQ(compareSemVer(parseSemVer(hi).value(), parseSemVer(lo).value()), 1) << hi << " > " << lo;
  }
  EXPECT_EQ(compareSemVer(parseSemVer("1.0.0+a").value(), parseSemVer("1.0.0+b").value()), 0);
}

TEST_F(VersionTest, ShowPrintsTheBlock) {
  Show("0.126.0", "2026-12-10T00:00:00Z");
  std::string s = console.str();
  EXPECT_EQ(s.rfind("\nApplication:\t0.126.0\n", 0), 0u) << s;
  EXPECT_NE(s.find(" linux/"), std::string::npos) << s;
  EXPECT_NE(s.find("        :\t"), std::string::npos) << s;  // toolchain name padded to eleven
  EXPECT_EQ(s.substr(s.size() - 35), "Build Time :\t2026-12-10T00:00:00Z\n\n");
}

struct CheckCase {
  const char* name;
  const char* version;
  Result<std::string> body;
  std::string wantLog;
  std::string wantError;
};

TEST_F(VersionTest, LatestPublishedVersion) {
  const std::string index = R"({"Latest": {"Author": "bot", "PublishedAt": "2026-01-01", "Tag": "v0.127.0"},
                                "changelogs": [{"tag": "v0.127.0"}], "other": 1})";
  const std::string notice =
      "| A new release is available: \"0.126.0\" -> \"0.127.0\"\n"
      "| More information on https://notes.test/releases/v0.127.0/\n";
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
      {"unparsable current", "dev", index, "WARNING: unable to parse the current version of korvatine: invalid semantic version\n", ""},
      {"unparsable latest", "0.126.0", std::string(R"({"latest": {"tag": "nightly"}})"),
       "WARNING: unable to parse the latest version of korvatine: invalid semantic version\n", ""},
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
    console.clear();
    ReleaseCheck check{"http://index.test", "https://notes.test/releases/", c.version,
                       [&](const std::string&) { return c.body; }};
    auto st = CheckLatestPublishedVersion(check);
    EXPECT_EQ(console.str(), c.wantLog) << c.name;
    if (c.wantError.empty()) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().message().rfind(c.wantError, 0), 0u) << c.name << ": " << st.error().message();
    }
  }
}

TEST_F(VersionTest, NoIndexAddressNoRequest) {
  log::SetLevel(log::LevelDebug);
  bool asked = false;
  ReleaseCheck check{"", "", "0.1.0", [&](const std::string&) -> Result<std::string> {
                       asked = true;
                       return std::string("{}");
                     }};
  EXPECT_TRUE(CheckLatestPublishedVersion(check).has_value());
  EXPECT_FALSE(asked);
  EXPECT_EQ(console.str(), "DEBUG: no release index address in this build, not checking for a newer release\n");
}

// curlGet against a server on the loopback interface.
class IndexServer {
 public:
  IndexServer() {
    server_.Get("/latest.json", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"latest": {"tag": ")" + req.get_header_value("User-Agent") + "\"}}", "application/json");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/latest.json"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~IndexServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port nobody listens on.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(VersionTest, CurlGet) {
  IndexServer server;
  auto body = curlGet(server.url("/latest.json"));
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, R"({"latest": {"tag": "korvatine/)" + (Version().empty() ? std::string("dev") : Version()) + "\"}}");
  EXPECT_EQ(curlGet(server.url("/moved")).value(), *body);
  // The status is not looked at: whatever arrives is the answer.
  EXPECT_EQ(curlGet(server.url("/missing")).value(), "not here");

  int port = freePort();
  auto refused = curlGet("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("Get \"http://127.0.0.1:" + std::to_string(port) + "/\": ", 0), 0u)
      << refused.error().message();
  EXPECT_FALSE(curlGet("file:///etc/passwd").has_value());
}

}  // namespace
}  // namespace korvatine::cmd
