#include "pkg/core/text/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::text {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) { return dir_ / rel; }
  fs::testing::TempDir dir_;
  Text text_;
};

TEST_F(TextFileTest, ReadLine) {
  dir_.write("three.txt", "first\nsecond\nlast");
  struct Case {
    int line;
    const char* want;
  } cases[] = {{1, "first"}, {3, "last"}, {4, ""}, {0, "first\nsecond\nlast"}, {-1, "first\nsecond\nlast"}};
  for (const auto& c : cases) {
    auto r = text_.ReadLine(path("three.txt"), c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(*r, c.want) << c.line;
  }
  auto viaScheme = text_.ReadLine("file://" + path("three.txt"), 2);
  ASSERT_TRUE(viaScheme);
  EXPECT_EQ(*viaScheme, "second");
  auto missing = text_.ReadLine(path("none.txt"), 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(fs::ErrNotExist));
}

TEST_F(TextFileTest, WindowsLineEnds) {
  dir_.write("crlf.txt", "a\r\nb\r\nc\r\n");
  EXPECT_EQ(*text_.ReadLine(path("crlf.txt"), 2), "b");
  ASSERT_TRUE(text_.WriteLineToFile("B", path("crlf.txt"), 2));
  EXPECT_EQ(dir_.read("crlf.txt"), "a\nB\nc\n");
}

TEST_F(TextFileTest, WriteLineToFile) {
  struct Case {
    const char* before;
    int line;
    const char* after;
  } cases[] = {
      {"a\nb\nc", 2, "a\nnew\nc\n"},
      {"a\nb\nc\n", 1, "new\nb\nc\n"},
      {"a\nb\nc", 3, "a\nb\nnew\n"},
      {"a\r\nb", 9, "a\nb\n"},
      {"a\nb", 0, "a\nb\n"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    dir_.write("f.txt", c.before);
    ASSERT_TRUE(text_.WriteLineToFile("new", path("f.txt"), c.line)) << c.before;
    EXPECT_EQ(dir_.read("f.txt"), c.after) << c.before << " line " << c.line;
  }
}

TEST_F(TextFileTest, LongLinesSurviveALineRewrite) {
  std::string huge(200000, 'x');
  dir_.write("long.txt", "one\n" + huge + "\nthree\nfour\n");
  EXPECT_EQ(*text_.ReadLine(path("long.txt"), 2), huge);
  EXPECT_EQ(*text_.ReadLine(path("long.txt"), 3), "three");
  ASSERT_TRUE(text_.WriteLineToFile("3", path("long.txt"), 3));
  EXPECT_EQ(dir_.read("long.txt"), "one\n" + huge + "\n3\nfour\n");
}

TEST_F(TextFileTest, WriteLineToFileKeepsModeAndCreatesNothing) {
  dir_.write("run.sh", "#!/bin/sh\necho 1\n");
  ::chmod(path("run.sh").c_str(), 0755);
  ASSERT_TRUE(text_.WriteLineToFile("echo 2", path("run.sh"), 2));
  struct stat st;
  ::stat(path("run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(dir_.read("run.sh"), "#!/bin/sh\necho 2\n");

  auto missing = text_.WriteLineToFile("x", path("missing.txt"), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path("missing.txt") + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path("missing.txt")));
}

TEST_F(TextFileTest, WriteToFile) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto relative = text_.WriteToFile("content\n", "deep/er/out.yaml");
  auto scheme = text_.WriteToFile("via scheme", "file://" + path("s.txt"));
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(relative) << relative.error().message();
  ASSERT_TRUE(scheme) << scheme.error().message();
  EXPECT_EQ(dir_.read("deep/er/out.yaml"), "content\n");
  EXPECT_EQ(dir_.read("s.txt"), "via scheme");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "file:")) << "\"file://\" is no directory name";

  dir_.write("existing.txt", "old and long content");
  ::chmod(path("existing.txt").c_str(), 0600);
  ASSERT_TRUE(text_.WriteToFile("new", path("existing.txt")));
  EXPECT_EQ(dir_.read("existing.txt"), "new");
  struct stat st;
  ::stat(path("existing.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TextFileTest, FileExists) {
  dir_.write("here.txt", "");
  EXPECT_TRUE(text_.FileExists(path("here.txt")));
  EXPECT_TRUE(text_.FileExists(dir_.path()));
  EXPECT_FALSE(text_.FileExists(path("gone.txt")));
  EXPECT_TRUE(text_.FileExists("file://" + path("here.txt"))) << "the file ReadAll would read";
}

TEST_F(TextFileTest, IsURL) {
  EXPECT_TRUE(IsURL("https://example.com/a.txt"));
  EXPECT_TRUE(IsURL("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(IsURL("ftp://files.example.org/x"));
  EXPECT_FALSE(IsURL("http://localhost:8080/x")) << "a machine name without a dot is a file name";
  EXPECT_FALSE(IsURL("manifest://values.yaml"));
  EXPECT_FALSE(IsURL("/no/such/absolute/path"));
  EXPECT_FALSE(IsURL("relative/file.yaml"));
  EXPECT_FALSE(IsURL("https://exa mple.com/x"));

  // The same text names a file on disk: it is read as that file.
  std::filesystem::create_directories(dir_ / "https:/example.com");
  dir_.write("https:/example.com/a.txt", "local");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  bool isURL = IsURL("https://example.com/a.txt");
  auto read = text_.ReadAll("https://example.com/a.txt");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_FALSE(isURL);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "local");
}

TEST(TextDiff, Forwards) {
  EXPECT_EQ(Diff("a", "b", "x\n", "x\n"), "");
  EXPECT_EQ(Diff("a", "b", "x\n", "y\n"), "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n");
}

class TextURLTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    httpclient::SetClockForTesting(&clock_);
    CapturedLogTest::SetUp();
    auto& s = server_.server();
    s.Get("/file.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("alpha\r\nbeta\ngamma", "text/plain");
    });
    for (int code : {404, 410, 500}) {
      s.Get("/status/" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
        res.status = code;
        res.set_content("no", "text/plain");
      });
    }
    server_.Start();
    // A host with a dot, so that it reads as an address.
    base_ = server_.URL("");
  }
  void TearDown() override {
    httpclient::SetClockForTesting(nullptr);
    CapturedLogTest::TearDown();
  }
  http::FakeClock clock_;
  http::testing::TestServer server_;
  std::string base_;
  Text text_;
};

TEST_F(TextURLTest, ReadsWholeTextsAndLines) {
  auto all = text_.ReadAll(base_ + "/file.txt");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, "alpha\r\nbeta\ngamma");
  EXPECT_EQ(*text_.ReadLine(base_ + "/file.txt", 1), "alpha");
  EXPECT_EQ(*text_.ReadLine(base_ + "/file.txt", 3), "gamma");
  EXPECT_EQ(*text_.ReadLine(base_ + "/file.txt", 4), "");
  EXPECT_EQ(*text_.ReadLine(base_ + "/file.txt", 0), "alpha\r\nbeta\ngamma");
  std::string log = out_.str();
  std::string url = base_ + "/file.txt";
  EXPECT_NE(log.find("DEBUG: URL detected for location \"" + url + "\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEBUG: HTTP GET to \"" + url + "\" got a response with code 200\n"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: Reading content returned from the url \"" + url + "\"\n"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: Reading line 3 of the content returned from url \"" + url + "\"\n"), std::string::npos);
}

TEST_F(TextURLTest, StatusErrors) {
  struct Case {
    int code;
    bool notFound;
  } cases[] = {{404, true}, {410, true}, {500, false}};
  for (const auto& c : cases) {
    std::string url = base_ + "/status/" + std::to_string(c.code);
    auto r = text_.ReadAll(url);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().message(), "URL \"" + url + "\" not found or in error, status " + std::to_string(c.code));
    EXPECT_EQ(r.error().is(ErrNotFound), c.notFound) << c.code;
    const httpStatusError* typed = r.error().as<httpStatusError>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->statusCode, c.code);
    EXPECT_NE(out_.str().find("DEBUG: HTTP return code " + std::to_string(c.code) + " for URL \"" + url + "\"\n"),
              std::string::npos);
  }
  EXPECT_TRUE(clock_.Sleeps().empty()) << "none of these statuses is retried";
}

TEST_F(TextURLTest, CredentialsNeverShow) {
  std::string url = "http://bot:hunter2@" + base_.substr(7) + "/status/404";
  auto r = text_.ReadAll(url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrNotFound));
  EXPECT_EQ(r.error().message(), "URL \"http://****:****@" + base_.substr(7) + "/status/404\" not found or in error, status 404");
  EXPECT_EQ(out_.str().find("hunter2"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("****:****@"), std::string::npos);
}

TEST_F(TextURLTest, FileExistsAndOwnClient) {
  EXPECT_TRUE(text_.FileExists(base_ + "/file.txt"));
  EXPECT_FALSE(text_.FileExists(base_ + "/status/404"));
  EXPECT_NE(out_.str().find("DEBUG: URL detected for file \"" + base_ + "/file.txt\"\n"), std::string::npos);

  struct Counting : http::HTTPClient {
    int calls = 0;
    Result<http::Response> Do(const http::Request& req) override {
      ++calls;
      http::Response r;
      r.statusCode = 200;
      r.status = "200 OK";
      r.body = http::NewStringBody("from the given client");
      r.request = req;
      return r;
    }
  };
  auto client = std::make_shared<Counting>();
  Text t;
  t.SetHttpClient(client);
  EXPECT_EQ(*t.ReadAll("https://example.com/x"), "from the given client");
  EXPECT_EQ(client->calls, 1);
}

}  // namespace
}  // namespace korvatine::core::text
