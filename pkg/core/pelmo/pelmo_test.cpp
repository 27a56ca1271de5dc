/*
 * Runs the dashboard client against a local HTTP server and a scratch configuration folder, so
 * login, logout, lookup and upload go through real requests and a real pelmo.json. The fixture's
 * server answers the scms probe, whoami and the report upload; tests steer the first two through
 * probe and whoamiStatus and read back what the third recorded. Environment variables,
 * APIURLSelector, the log console and the call limit belong to the whole process, so TearDown has
 * to undo what a test set. The tests without the fixture cover functions that only turn text into
 * text, errors or a yes or no.
 */
#include "pkg/core/pelmo/pelmo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/http/testing.hpp"
#include "lib/io/writer.hpp"
#include "lib/secrets/secrets.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pelmo {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A scratch configuration home, the environment cleared of the dashboard
// variables, and the log captured at debug level.
class PelmoTest : public ::testing::Test {
 protected:
  // The routes are registered before Start, so no request can meet a half-filled routing table.
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs the writable buffer of a named string, not
    // a temporary or a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelmo-test-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    // The cfg folder is only named here, not created, which lets a test check that a lookup leaves
    // the disk untouched.
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    for (const char* v : {DefaultEnvVariableURL, DefaultEnvVariableAPIURL, DefaultEnvVariableAccessToken}) unsetenv(v);
    APIURLSelector.clear();
    log::SetConsoleForTesting(&out, false);
    level = log::Level();
    log::SetLevel(log::LevelDebug);
    auto& s = server.server();
    // This handler captures nothing: probe is static and can be read without the fixture.
    s.Get("/api/v1beta1/pipeline/scms", [](const httplib::Request&, httplib::Response& res) { res.status = probe; });
    s.Get("/api/v1beta1/whoami", [this](const httplib::Request& req, httplib::Response& res) {
      auto auth = req.get_header_value("Authorization");
      // A nonzero whoamiStatus wins over the token check. With 0, the token t0k gets an identity
      // and other tokens, or none, get 401.
      if (whoamiStatus) {
        res.status = whoamiStatus;
      } else if (auth == "Bearer t0k") {
        // The text after the closing brace is deliberate: Login must read the first JSON value and
        // still report u-1.
        res.set_content(R"({"Subject":"u-1"} trailing)", "application/json");
      } else {
        res.status = 401;
      }
    });
    s.Post(R"(/api/v1beta1/pipeline/reports)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test body reads the same vectors, hence the
      // lock.
      std::lock_guard lock(mu);
      // An absent header reads as an empty string, so "" in uploads means that no token was sent.
      uploads.push_back(req.get_header_value("Authorization"));
      bodies.push_back(req.body);
      res.status = 201;
      // The identifier holds a slash and a space, the two characters that would break the page
      // address if it were appended unescaped.
      res.set_content(R"({"reportid":"a/b c","Message":"stored"})", "application/json");
    });
    server.Start();
    url = server.URL("");
  }
  // The server stops first. The mutex and the vectors are declared after server and so destroyed
  // before it, and a handler still running then would use dead members.
  void TearDown() override {
    server.Stop();
    log::SetLevel(level);
    log::SetConsoleForTesting(nullptr, false);
    unsetenv("XDG_CONFIG_HOME");
    for (const char* v : {DefaultEnvVariableURL, DefaultEnvVariableAPIURL, DefaultEnvVariableAccessToken}) unsetenv(v);
    APIURLSelector.clear();
    SetCallLimitForTesting(60s);
    std::filesystem::remove_all(dir);
  }
  // The path the client derives from XDG_CONFIG_HOME; it must follow the client if the folder or
  // file name changes.
  std::string file() const { return dir + "/cfg/korvatine/pelmo.json"; }
  // A file that can't be opened yields an empty string, not a failure, so check existence
  // separately where it matters.
  std::string read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir + "/cfg/korvatine");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the client reads it.
    std::ofstream(file()) << text;
  }

  std::string dir, url;
  io::StringWriter out;
  int level = 0;
  http::testing::TestServer server;
  // Shared by all tests and not reset by SetUp, so a test that changes it must put 200 back
  // itself.
  static inline int probe = 200;
  int whoamiStatus = 0;
  // Guards uploads and bodies, which grow together: index i in both belongs to the same request.
  std::mutex mu;
  std::vector<std::string> uploads, bodies;
};

// The scheme is removed before the text is lowered, which is why the capital HTTPS row keeps its
// scheme in the key. Only one final slash goes: "api//" becomes "api/".
TEST(PelmoKeys, SanitizeTokenID) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"https://App.Pelmo.io/api/v1beta1/", "app.pelmo.io/api/v1beta1"},
           {"http://127.0.0.1:9/api", "127.0.0.1:9/api"},
           {"HTTPS://x/api", "https://x/api"},  // the prefixes are compared with their case
           {"app.pelmo.io/api//", "app.pelmo.io/api/"},
       })
    EXPECT_EQ(sanitizeTokenID(in), want) << in;
}

TEST(PelmoFile, ReadsKeysInAnyCaseAndWritesItsOwnForm) {
  auto s = decodeConfig(R"({"auths":{"k":{"TOKEN":"t","Api":"https://k","extra":1}},"DEFAULT":"k","other":[]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Default, "k");
  EXPECT_EQ(s->Auths["k"].Token, "t");
  EXPECT_EQ(s->Auths["k"].API, "https://k");
  // An entry with empty Token and URL shows that empty fields are left out of the output. It was
  // added last but is written first, because the map sorts by key.
  s->Auths["a"] = authData{"", "https://a", ""};
  EXPECT_EQ(*encodeConfig(*s),
            "{\n  \"Auths\": {\n    \"a\": {\n      \"api\": \"https://a\"\n    },\n    \"k\": {\n      \"token\": \"t\",\n"
            "      \"api\": \"https://k\"\n    }\n  },\n  \"Default\": \"k\"\n}");
  // A known key with a value of the wrong type fails the whole file, and so does a top level that
  // isn't an object; unknown keys such as "extra" are skipped.
  EXPECT_FALSE(decodeConfig(R"({"Auths":{"k":{"token":5}}})"));
  EXPECT_FALSE(decodeConfig("[1]"));
}

TEST_F(PelmoTest, LoginWithTrailingSlashAndFlagTokenOverTheEnvironment) {
  setenv(DefaultEnvVariableAccessToken, "from-env", 1);
  // With an empty API URL the client derives it from the dashboard URL. The final slash must not
  // double in the API address, while the stored URL keeps it as given.
  ASSERT_TRUE(Login(url + "/", "", "t0k"));
  auto s = readConfigFile();
  ASSERT_TRUE(s);
  std::string key = sanitizeTokenID(url) + "/api/v1beta1";
  EXPECT_EQ(s->Default, key);
  EXPECT_EQ(s->Auths[key].API, url + "/api/v1beta1");
  EXPECT_EQ(s->Auths[key].URL, url + "/");
  EXPECT_EQ(s->Auths[key].Token, "t0k");
  EXPECT_TRUE(contains(out.str(), "api access token provided via flag and environment variable "
                                  "\"KORVATINE_PELMO_ACCESS_TOKEN\", prioritizing flag"))
      << out.str();
  EXPECT_TRUE(contains(out.str(), "Successfully logged in to " + url + "/ as u-1.")) << out.str();
  // The log is captured at debug level, so these checks cover the most talkative output for both
  // the used and the ignored token.
  EXPECT_FALSE(contains(out.str(), "t0k"));
  EXPECT_FALSE(contains(out.str(), "from-env"));
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same API written in capitals and with a final "/" replaces its entry.
  std::string port = std::to_string(server.port());
  // The name localhost reaches the same server but gives another key than the host in url. The
  // first login and this one therefore make two entries, and the next call replaces the second.
  ASSERT_TRUE(Login(url, "http://localhost:" + port + "/api/v1beta1", "t0k"));
  ASSERT_TRUE(Login(url, "http://LocalHost:" + port + "/api/v1beta1/", "t0k"));
  s = readConfigFile();
  EXPECT_EQ(s->Auths.size(), 2u);
  EXPECT_EQ(s->Auths["localhost:" + port + "/api/v1beta1"].API, "http://LocalHost:" + port + "/api/v1beta1/");
  EXPECT_EQ(s->Default, "localhost:" + port + "/api/v1beta1");
}

TEST_F(PelmoTest, ServiceWithoutAuthenticationStoresNoToken) {
  // A 404 from whoami, after a successful probe, is taken as a service that has no authentication,
  // not as a failed login.
  whoamiStatus = 404;
  ASSERT_TRUE(Login(url, "", ""));
  EXPECT_TRUE(contains(out.str(), url + " does not require authentication, storing the endpoint only")) << out.str();
  ASSERT_TRUE(Login(url, "", "given"));
  EXPECT_TRUE(contains(out.str(), url + " does not require authentication, the token is not stored")) << out.str();
  // An empty token is omitted from the file together with its key, so the bare word must not occur
  // anywhere in it.
  EXPECT_FALSE(contains(read(file()), "token"));
  EXPECT_TRUE(contains(out.str(), "Successfully logged in to " + url + ".\n")) << out.str();
}

TEST_F(PelmoTest, FailuresOfTheProbeAndTheIdentity) {
  probe = 404;
  auto st = Login(url, "", "t0k");
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the 404
  // would then reach later tests.
  probe = 200;
  ASSERT_FALSE(st);
  // The sentinel must stay findable under the added context, since callers test for it with is()
  // and not by text.
  EXPECT_TRUE(st.error().is(ErrAPINotFound));
  EXPECT_EQ(st.error().message(), "reaching " + url + "/api/v1beta1: no Pelmo API found at " + url +
                                      "/api/v1beta1, Pelmo serves it under <url>/api/v1beta1: pelmo API not found");
  // A 500 says nothing about whether authentication is needed, so unlike 404 it ends the login.
  whoamiStatus = 500;
  st = Login(url, "", "t0k");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validating token: unexpected response 500 from " + url + "/api/v1beta1");
  // The file is written only once both the probe and the identity check have passed; neither
  // failed login left one behind.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PelmoTest, LogoutRemovesMatchingEntriesAndResetsTheDefault) {
  write(R"({"Auths":{"b/api":{"api":"https://b/api","url":"https://b"},"c/api":{"api":"https://c/api","url":"https://c"},
           "a/api":{"api":"https://a/api","url":"https://a"}},"Default":"c/api"})");
  // Starts from a file others can read, so the mode check further down proves that a rewrite
  // narrows it to the owner.
  chmod(file().c_str(), 0644);
  ASSERT_TRUE(Logout("https://c"));  // the dashboard URL
  auto s = readConfigFile();
  EXPECT_EQ(s->Auths.size(), 2u);
  // The removed entry was the default, so the first remaining key in sorted order takes over:
  // a/api, although b/api stands first in the text.
  EXPECT_EQ(s->Default, "a/api");
  ASSERT_TRUE(Logout("https://b/api"));  // the API URL
  ASSERT_TRUE(Logout("nowhere"));        // nothing matches: rewritten all the same
  EXPECT_TRUE(contains(out.str(), "Logged out of nowhere locally. The token stays valid until you delete it from "
                                  "https://nowhere/profile/tokens"))
      << out.str();
  ASSERT_TRUE(Logout("a/api"));  // the key
  s = readConfigFile();
  EXPECT_TRUE(s->Auths.empty());
  // With no entry left there is nothing to fall back on, and the default becomes empty.
  EXPECT_EQ(s->Default, "");
  struct stat st;
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string before = read(file());
  // Drops the lines of the earlier logouts, so the search below sees this call alone.
  out.clear();
  ASSERT_TRUE(Logout("a/api"));  // no entries: silent, untouched
  EXPECT_EQ(read(file()), before);
  EXPECT_FALSE(contains(out.str(), "Logged out"));

  // A missing file is an error, whereas a file with no entries is a quiet success.
  std::filesystem::remove(file());
  auto gone = Logout("a/api");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("config file " + file() + " does not exist: "));
}

TEST_F(PelmoTest, LookupsFollowTheSelectorAndCreateNothing) {
  EXPECT_FALSE(IsConfigured());
  EXPECT_FALSE(std::filesystem::exists(dir + "/cfg"));
  setenv(DefaultEnvVariableAPIURL, "https://x/api", 1);
  EXPECT_TRUE(IsConfigured());
  unsetenv(DefaultEnvVariableAPIURL);
  write(R"({"Auths":{"a/api":{"api":"https://a/api"}},"Default":"gone"})");
  // A Default that names no entry counts as not configured; the client does not fall back to
  // a/api.
  EXPECT_FALSE(IsConfigured());
  write(R"({"Auths":{"a/api":{"api":"https://a/api"}},"Default":"a/api"})");
  EXPECT_TRUE(IsConfigured());
  // With an empty argument the lookup uses APIURLSelector, which takes precedence over the valid
  // Default. The error quotes the selector as typed, not its key.
  APIURLSelector = "https://other/api";
  auto e = getConfigFromFile("");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "token for domain \"https://other/api\" not found");
  APIURLSelector = "HTTPS://A/API/";
  EXPECT_FALSE(getConfigFromFile(""));  // the scheme prefix is compared with its case
  APIURLSelector = "https://A/API/";
  ASSERT_TRUE(getConfigFromFile(""));
  EXPECT_EQ(getConfigFromFile("")->api, "https://a/api");

  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid once HOME is
  // unset.
  std::string saved = home ? home : "";
  unsetenv("HOME");
  out.clear();
  EXPECT_FALSE(IsConfigured());
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
  // Compared as a whole: having no home folder is one debug line, not an error shown to the user.
  EXPECT_EQ(out.str(), "DEBUG: neither $XDG_CONFIG_HOME nor $HOME are defined\n");
}

TEST_F(PelmoTest, PublishSetsThePageWithTheIdentifierAsOneSegment) {
  // The API address comes from the file, the token from both places and the dashboard URL from
  // both, so one upload shows each field being resolved on its own.
  write("{\"Auths\":{\"k\":{\"token\":\"file-token\",\"api\":\"" + url + "/api/v1beta1\",\"url\":\"" + url +
        "\"}},\"Default\":\"k\"}");
  setenv(DefaultEnvVariableAccessToken, "env-token", 1);
  setenv(DefaultEnvVariableURL, url.c_str(), 1);
  reports::Report r;
  r.Name = "demo";
  ASSERT_TRUE(Publish(r));
  // The override is logged even though both URLs are equal; the token is overridden too, but
  // without a line.
  EXPECT_TRUE(contains(out.str(), "DEBUG: " + url + " provided via environment variable \"KORVATINE_PELMO_URL\" "
                                  "supersede value \"url\" from \"" + url + "\" in config file\n"))
      << out.str();
  // The identifier "a/b c" turns into a%2Fb%20c: an unescaped slash would split it into two path
  // segments.
  EXPECT_EQ(r.ReportURL, url + "/pipeline/reports/a%2Fb%20c");
  std::lock_guard lock(mu);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], "Bearer env-token");
  // The fields keep the order of the record and are not sorted, and a report without labels sends
  // null.
  EXPECT_TRUE(bodies[0].starts_with("{\n  \"Name\": \"demo\",\n  \"Labels\": null,\n")) << bodies[0];
  EXPECT_FALSE(contains(out.str(), "env-token"));
  EXPECT_FALSE(contains(out.str(), "file-token"));
}

TEST_F(PelmoTest, PublishedReportsMaskSecretsAndAddressCredentials) {
  setenv(DefaultEnvVariableAPIURL, (url + "/api/v1beta1").c_str(), 1);
  // Registered before Publish, since masking happens while the request is built.
  secrets::Register("reg1stered-dashb0ard");
  reports::Report r;
  r.Name = "demo";
  auto source = std::make_shared<result::Source>();
  source->Description = "fetched https://h/v/reg1stered-dashb0ard from https://alice:pw@h/x";
  r.Sources["s"] = source;
  ASSERT_TRUE(Publish(r));
  std::lock_guard lock(mu);
  ASSERT_EQ(bodies.size(), 1u);
  // Two rules meet in one text: the registered value is masked wherever it stands, and the user
  // and password of an address are masked without being registered.
  EXPECT_TRUE(contains(bodies[0], "fetched https://h/v/**** from https://****:****@h/x")) << bodies[0];
  EXPECT_FALSE(contains(bodies[0], "reg1stered")) << bodies[0];
}

TEST_F(PelmoTest, PublishWithOnlyAnAPIURLSendsNoTokenAndSetsNoPage) {
  setenv(DefaultEnvVariableAPIURL, (url + "/api/v1beta1").c_str(), 1);
  reports::Report r;
  ASSERT_TRUE(Publish(r));
  // The server did return an identifier, but without a dashboard URL there is no address to build
  // a page link from.
  EXPECT_EQ(r.ReportURL, "");
  std::lock_guard lock(mu);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], "");
  unsetenv(DefaultEnvVariableAPIURL);
  // With the variable gone and no file, the call fails before sending anything.
  EXPECT_TRUE(Publish(r).error().is(ErrNoPelmoAPIURL));
}

TEST(PelmoErrors, ResponseError) {
  std::string longBody(600, 'x');
  struct Case {
    std::string status;
    int code;
    std::string body, dashboard, want;
  };
  // The rows cover the trimmed body with a login hint, the <url> placeholder when no dashboard is
  // known, the cut from 600 to 512 characters plus dots, and masked credentials in a proxy's text.
  std::vector<Case> cases = {
      {"401 Unauthorized", 401, " nope\n", "https://d",
       "pelmo responded 401 Unauthorized: nope, run `korvatine pelmo login https://d` to store a valid token"},
      {"404 Not Found", 404, "", "",
       "pelmo responded 404 Not Found: pelmo API not found at https://d/api, Pelmo serves it under <url>/api/v1beta1, "
       "run `korvatine pelmo login <url>` again or set KORVATINE_PELMO_API_URL"},
      {"500 Internal Server Error", 500, longBody, "", "pelmo responded 500 Internal Server Error: " +
                                                           std::string(512, 'x') + "..."},
      {"502 Bad Gateway", 502, "proxy at https://u:p@h failed", "",
       "pelmo responded 502 Bad Gateway: proxy at https://****:****@h failed"},
  };
  for (const auto& c : cases) {
    Error e = responseError(c.status, c.code, c.body, c.dashboard, "https://d/api");
    EXPECT_EQ(e.message(), c.want);
    // Only 404 may carry the sentinel, or callers would mistake a bad token for a wrong address.
    EXPECT_EQ(e.is(ErrAPINotFound), c.code == 404);
  }
}

TEST(PelmoErrors, ClearTextWarningOnlyForOtherMachines) {
  EXPECT_TRUE(travelsInClear("http://pelmo.example/api"));
  // A private network address still counts as another machine; only the loopback forms below are
  // exempt.
  EXPECT_TRUE(travelsInClear("http://10.0.0.1:8080/api"));
  EXPECT_FALSE(travelsInClear("http://127.0.0.1:9/api"));
  EXPECT_FALSE(travelsInClear("http://localhost/api"));
  EXPECT_FALSE(travelsInClear("http://[::1]:9/api"));
  EXPECT_FALSE(travelsInClear("https://pelmo.example/api"));
}

TEST_F(PelmoTest, CallsGiveUpAfterTheLimit) {
  http::testing::TestServer slow;
  // The pattern matches the probe, so the first call of Login already hangs.
  slow.server().Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.status = 200;
  });
  slow.Start();
  SetCallLimitForTesting(200ms);
  auto start = std::chrono::steady_clock::now();
  auto st = Login(slow.URL(""), "", "t0k");
  ASSERT_FALSE(st);
  // The bound lies below the server's 1500 ms sleep, so meeting it proves that the client gave up
  // by itself and did not wait for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_TRUE(contains(st.error().message(), "no answer within 200ms")) << st.error().message();
}

TEST_F(PelmoTest, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::TestServer other;
  // Starts as a value that no request produces: an empty string at the end proves that the
  // redirected request arrived and had no Authorization header.
  std::string seen = "unset";
  other.server().Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization");
    res.status = 201;
    res.set_content("{}", "application/json");
  });
  other.Start();
  http::testing::TestServer redirecting;
  std::string target = "http://localhost:" + std::to_string(other.port()) + "/elsewhere";
  redirecting.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    // 307 keeps the method and body, so the second server receives a POST and its route matches.
    res.status = 307;
    res.set_header("Location", target);
  });
  redirecting.Start();
  setenv(DefaultEnvVariableAPIURL, redirecting.URL("/api").c_str(), 1);
  setenv(DefaultEnvVariableAccessToken, "t0k", 1);
  reports::Report r;
  ASSERT_TRUE(Publish(r));
  EXPECT_EQ(seen, "");
}

}  // namespace
}  // namespace korvatine::core::pelmo
