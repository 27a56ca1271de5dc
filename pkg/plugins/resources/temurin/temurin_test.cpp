/*
 * Drives the Temurin resource against a fake Adoptium API on a local port. The fixture tests build
 * resources from manifest values, run a source, condition, changelog or report on them, and
 * compare the outcome with the captured log and the request targets the server recorded. SetUp
 * starts the server and names it in an environment variable; this has to come before a resource is
 * made, since construction itself asks the API for its type lists. The last test needs no server
 * and checks only how the API base is picked.
 */
#include "pkg/plugins/resources/temurin/temurin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::temurin {
namespace {

std::string err(const Status& s) { return s ? "" : s.error().message(); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fake Temurin API below /v3 on a loopback port, named by the test variable.
class TemurinAPI : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    auto& s = server.server();
    auto json = [](httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); };
    s.Get("/v3/types/architectures", [json](const httplib::Request&, httplib::Response& res) {
      json(res, R"(["x64","x86","aarch64","ppc64le","s390x"])");
    });
    s.Get("/v3/types/operating_systems", [json](const httplib::Request&, httplib::Response& res) {
      json(res, R"(["linux","windows","mac","alpine-linux"])");
    });
    s.Get("/v3/info/available_releases", [this, json](const httplib::Request&, httplib::Response& res) {
      json(res, releasesInfo);
    });
    s.Get(R"(/v3/version/(.*))", [this, json](const httplib::Request& req, httplib::Response& res) {
      record(req);
      const std::string v = req.matches[1];
      if (v == "17.0.8") return json(res, R"({"major":17,"minor":0,"security":8,"semver":"17.0.8"})");
      res.status = 400;
    });
    s.Get("/v3/info/release_names", [this, json](const httplib::Request& req, httplib::Response& res) {
      // Has to run before the lock below: record takes the same mutex, and a std::mutex must not
      // be locked twice by one thread.
      record(req);
      std::lock_guard<std::mutex> lock(mu);
      // The query values arrive decoded, so version=%2821.0.0%2C+22.0.0%5D with os=linux and
      // architecture=x64 gives the key "(21.0.0, 22.0.0] linux/x64".
      const std::string key = req.get_param_value("version") + " " + req.get_param_value("os") + "/" +
                              req.get_param_value("architecture");
      if (auto it = names.find(key); it != names.end()) {
        // The entry "500" is a marker, not a body: it lets a test make one range fail at the
        // server.
        if (it->second == "500") {
          res.status = 500;
          return;
        }
        return json(res, it->second);
      }
      // A range without an entry is a 404, whereas an entry with an empty list is a good answer
      // that names no release. Tests depend on the difference: feature version 19 ends in the HTTP
      // error, 25 in "No release found".
      res.status = 404;
      json(res, R"({"errorMessage":"No releases match the request"})");
    });
    s.Get(R"(/v3/(binary|checksum|signature)/version/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (std::string(req.matches[1]) == "checksum") return res.set_content("no redirect", "text/plain");
      res.status = 302;
      res.set_header("Location", "https://downloads.example/" + std::string(req.matches[1]) + "/jdk.tar.gz");
    });
    server.Start();
    ::setenv(TestURLVariable, server.URL("/v3").c_str(), 1);
  }
  // Clears the variable so that a later test in the same process does not aim at a server that is
  // gone.
  void TearDown() override {
    ::unsetenv(TestURLVariable);
    CapturedLogTest::TearDown();
  }
  // Called on the server's threads, hence the lock. The target is kept as sent, escapes included,
  // so tests can check the encoding of paths and queries.
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu);
    targets.push_back(req.target);
  }
  std::unique_ptr<Temurin> make(Value spec) {
    auto t = Temurin::New(spec);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    return t ? std::move(*t) : nullptr;
  }
  std::string newError(Value spec) {
    auto t = Temurin::New(spec);
    return t ? "" : t.error().message();
  }
  Resolver resolver() const { return core::pathresolver::New(nullptr, ".", {}); }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> targets;
  std::string releasesInfo = R"({"available_lts_releases":[8,11,17,21,25],"available_releases":[8,11,17,21,22,23,24,25,26],)"
                             R"("most_recent_feature_release":26,"most_recent_lts":25})";
  std::map<std::string, std::string> names{
      {"(25.0.0, 26.0.0] linux/x64", R"({"releases":[]})"},
      {"(21.0.0, 22.0.0] linux/x64", R"({"releases":["jdk-21.0.5+11","jdk-21.0.4+7"]})"},
      {"(21.0.0, 22.0.0] mac/aarch64", R"({"releases":["jdk-21.0.5+11"]})"},
      {"(26.0.0, 27.0.0] linux/x64", R"({"releases":["jdk-26+35"]})"},
      {"(17.0.8, 17.0.9] linux/x64", R"({"releases":["jdk-17.0.9+9","jdk-17.0.8.1+1","jdk-17.0.8+7"]})"},
      {"(17.0.8, 17.0.9] windows/x64", R"({"releases":["jdk-17.0.8+7"]})"},
  };
};

// With no settings the source follows the LTS line. Version 25 answers with an empty list, so 21
// is asked next and its first name is the result. That makes two recorded requests; the fetch of
// the available releases is not recorded.
TEST_F(TemurinAPI, LtsLineFallsBackToTheNextFeatureVersion) {
  auto t = make(Value::object());
  core::result::Source r;
  ASSERT_EQ(err(t->Source({}, resolver(), r)), "");
  EXPECT_EQ(r.Result, core::result::SUCCESS);
  EXPECT_EQ(r.Information, "jdk-21.0.5+11");
  EXPECT_EQ(r.Description, "[temurin] found version \"jdk-21.0.5+11\"");
  const std::string out = take();
  EXPECT_TRUE(has(out, "[temurin] no releases found for feature version 25, trying fallback")) << out;
  EXPECT_TRUE(has(out, "[temurin] using fallback feature version 21")) << out;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1],
            "/v3/info/release_names?heap_size=normal&image_type=jdk&page=0&page_size=10&project=jdk&release_type=ga&"
            "architecture=x64&os=linux&semver=true&sort_method=DEFAULT&sort_order=DESC&vendor=eclipse&version=%2821.0.0%"
            "2C+22.0.0%5D");

  // Relies on the release that the Source call above stored; both arguments are empty here. The
  // "+" of the name must appear as %2B, since a bare plus in a query reads as a blank.
  auto changelog = t->Changelog("", "");
  ASSERT_TRUE(changelog);
  ASSERT_EQ(changelog->size(), 1u);
  EXPECT_EQ((*changelog)[0].Title, "jdk-21.0.5+11");
  EXPECT_EQ((*changelog)[0].URL, "https://adoptium.net/temurin/release-notes/?version=jdk-21.0.5%2B11");
  EXPECT_EQ((*changelog)[0].Body, (*changelog)[0].URL + "\n");
}

TEST_F(TemurinAPI, CandidatesAndErrors) {
  struct Case {
    Value spec;
    std::string value, error;
    // Counts version and release-name requests. For 17.0.8 that is one to parse the version and
    // one for its range. For "zip" it is the query for 25 and the fallback to 21, as the result
    // key is judged only after a release is found.
    size_t queries;
  } cases[] = {
      {{{"releaseline", "feature"}}, "jdk-26+35", "", 1},
      {{{"featureversion", 21}}, "jdk-21.0.5+11", "", 1},
      // Only the one feature version is asked: no fallback.
      {{{"featureversion", 25}}, "", "[temurin] No release found matching provided criteria. Use '--debug' to get details", 1},
      {{{"featureversion", 19}}, "", "got an HTTP error 404 from the API", 1},
      {{{"specificversion", "17.0.8"}}, "jdk-17.0.9+9", "", 2},
      {{{"specificversion", "bad"}}, "",
       "the version \"bad\" is not a valid Temurin version.\nAPI response was: \"got an HTTP error 400 from the API\"", 1},
      {{{"result", "zip"}}, "", "[temurin] Unknown value \"zip\" for 'result' field", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.dump());
    targets.clear();
    auto t = make(c.spec);
    ASSERT_TRUE(t);
    core::result::Source r;
    EXPECT_EQ(err(t->Source({}, resolver(), r)), c.error);
    EXPECT_EQ(r.Information, c.value);
    EXPECT_EQ(r.Result, c.error.empty() ? core::result::SUCCESS : core::result::FAILURE);
    EXPECT_EQ(targets.size(), c.queries);
  }
}

// Version 25 fails with 500, 21 answers with an empty list and 17 has no entry, which is a 404.
// The caller must see the 500 of the first candidate, not the later 404; the other steps show only
// in the log.
TEST_F(TemurinAPI, FirstErrorKeptWhenNoCandidateAnswers) {
  names["(25.0.0, 26.0.0] linux/x64"] = "500";
  names["(21.0.0, 22.0.0] linux/x64"] = R"({"releases":[]})";
  auto t = make(Value::object());
  core::result::Source r;
  EXPECT_EQ(err(t->Source({}, resolver(), r)), "got an HTTP error 500 from the API");
  const std::string out = take();
  EXPECT_TRUE(has(out, "[temurin] feature version 25 returned an error, trying fallback: got an HTTP error 500")) << out;
  EXPECT_TRUE(has(out, "[temurin] falling back from feature version 17 after error:")) << out;
}

TEST_F(TemurinAPI, DownloadAddressesAreTheRedirectLocation) {
  auto t = make({{"result", "installer_url"}, {"featureversion", 21}});
  core::result::Source r;
  ASSERT_EQ(err(t->Source({}, resolver(), r)), "");
  EXPECT_EQ(r.Information, "https://downloads.example/binary/jdk.tar.gz");
  EXPECT_EQ(r.Description,
            "[temurin] found installer URL \"https://downloads.example/binary/jdk.tar.gz\" (version \"jdk-21.0.5+11\")");
  EXPECT_EQ(targets.back(), "/v3/binary/version/jdk-21.0.5+11/linux/x64/jdk/hotspot/normal/eclipse?project=jdk");

  auto s = make({{"result", "signature_url"}, {"featureversion", 21}});
  ASSERT_EQ(err(s->Source({}, resolver(), r)), "");
  EXPECT_EQ(r.Description, "[temurin] found installer signature URL \"https://downloads.example/signature/jdk.tar.gz\" "
                           "(version \"jdk-21.0.5+11\")");

  // An answer without Location is an error, not an empty address.
  auto c = make({{"result", "checksum_url"}, {"featureversion", 21}});
  // A fresh result instead of r, which still holds an address, so the empty Information below says
  // something about this call.
  core::result::Source rc;
  EXPECT_EQ(err(c->Source({}, resolver(), rc)),
            "[temurin] the API gave no redirect location for \"" +
                server.URL("/v3/checksum/version/jdk-21.0.5+11/linux/x64/jdk/hotspot/normal/eclipse?project=jdk") + "\"");
  EXPECT_EQ(rc.Result, core::result::FAILURE);
  EXPECT_EQ(rc.Information, "");
}

// Setting values that hold URL delimiters must stay one path segment or one query value: "/"
// becomes %2F, "?" %3F, "&" %26 and "=" %3D. Unescaped, "jdk/../x?y" would change the path and
// start the query early.
TEST_F(TemurinAPI, ValuesInPathsAreEscaped) {
  auto t = make({{"result", "installer_url"}, {"featureversion", 21}, {"imagetype", "jdk/../x?y"},
                 {"project", "a&b=c"}});
  core::result::Source r;
  (void)t->Source({}, resolver(), r);
  ASSERT_FALSE(targets.empty());
  EXPECT_TRUE(has(targets.front(), "image_type=jdk%2F..%2Fx%3Fy&page=0&page_size=10&project=a%26b%3Dc&"))
      << targets.front();
  EXPECT_EQ(targets.back(), "/v3/binary/version/jdk-21.0.5+11/linux/x64/jdk%2F..%2Fx%3Fy/hotspot/normal/eclipse?project=a%26b%3Dc");
}

// Each row is decided in New, before a source or condition runs. The exclusion rows concern keys
// as written: platforms alone is accepted in other tests, although architecture and operating
// system then read x64 and linux by default.
TEST_F(TemurinAPI, ConstructionChecks) {
  struct Case {
    Value spec;
    std::string error;
  } cases[] = {
      {{{"platforms", {"linux/x64"}}, {"architecture", "x64"}},
       "[temurin] `spec.platform` and `spec.architecture` are mutually exclusive"},
      {{{"platforms", {"linux/x64"}}, {"operatingsystem", "linux"}},
       "[temurin] `spec.platform` and `spec.operatingsystem` are mutually exclusive"},
      {{{"specificversion", "17.0.8"}, {"featureversion", 17}},
       "[temurin] resource with both 'specificversion' and 'featureversion' specified which are mutually exclusive"},
      {{{"architecture", "sparc"}},
       "[temurin] Specified architecture \"sparc\" is not a valid Temurin architecture (check "
       "https://api.adoptium.net/q/swagger-ui/#/Types for valid list)"},
      {{{"operatingsystem", "plan9"}},
       "[temurin] Specified operating system \"plan9\" is not a valid Temurin operating system (check "
       "https://api.adoptium.net/q/swagger-ui/#/Types for valid list)"},
      {{{"releasetype", "GA"}},
       "[temurin] Specified release type \"GA\" is invalid: Temurin only accepts 'ga' (stable builds) or 'ea' "
       "(nightly builds)"},
      {{{"platforms", {"linux"}}},
       "[temurin] Specified platform \"linux\" is not a valid Temurin platform: it misses a CPU architecture"},
      {{{"platforms", {"linux/x64/extra"}}},
       "[temurin] Specified platform \"linux/x64/extra\" is not a valid Temurin platform: too much items specified"},
      {{{"platforms", {"linux/x64", "beos/x64"}}},
       "[temurin] Specified platform \"beos/x64\" is not a valid Temurin platform: \"beos\" is not a valid Operating "
       "System (check https://api.adoptium.net/q/swagger-ui/#/Types for valid list)"},
      {{{"platforms", {"mac/m68k"}}},
       "[temurin] Specified platform \"mac/m68k\" is not a valid Temurin platform: \"m68k\" is not a valid "
       "Architecture (check https://api.adoptium.net/q/swagger-ui/#/Types for valid list)"},
      {{{"releasetype", "ea"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(newError(c.spec), c.error) << c.spec.dump();

  auto t = make({{"releasetype", "ea"}});
  EXPECT_EQ(t->spec().Result, "version");
  EXPECT_EQ(t->spec().Architecture, "x64");
  EXPECT_EQ(t->spec().OperatingSystem, "linux");
  EXPECT_EQ(t->spec().ImageType, "jdk");
  EXPECT_EQ(t->spec().Project, "jdk");
  core::result::Target tr;
  EXPECT_EQ(err(t->Target({}, "", nullptr, resolver(), false, tr)), "Target not supported for resource of kind 'temurin'");
}

TEST_F(TemurinAPI, ConstructionNeedsTheTypeLists) {
  ::setenv(TestURLVariable, server.URL("/elsewhere").c_str(), 1);
  EXPECT_EQ(newError(Value::object()), "got an HTTP error 404 from the API");
  EXPECT_TRUE(has(take(), "something went wrong while getting Temurin API available architectures")) ;
}

// A missing release is a failed condition, not an error: the status is success in every row, and
// pass and message carry the verdict. Feature version 25 fails without a fallback, while the empty
// spec passes by way of 21.
TEST_F(TemurinAPI, ConditionChecksReleases) {
  struct Case {
    Value spec;
    std::string source;
    bool pass;
    std::string message;
  } cases[] = {
      {Value::object(), "", true, "Release exists."},
      {{{"featureversion", 25}}, "", false, "No release found with specified attributes."},
      {{{"specificversion", "17.0.8"}}, "", true, "Found release \"jdk-17.0.8.1+1\" which maps specified \"17.0.8\" version."},
      {{{"specificversion", "bad"}}, "17.0.8", true, "Found release \"jdk-17.0.8.1+1\" which maps specified \"17.0.8\" version."},
      {{{"featureversion", 21}}, "", true, "Release exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.dump());
    auto t = make(c.spec);
    // Starts as the opposite of the expected verdict, so a condition that leaves it untouched
    // fails the test.
    bool pass = !c.pass;
    std::string message;
    ASSERT_EQ(err(t->Condition({}, c.source, nullptr, resolver(), pass, message)), "");
    EXPECT_EQ(pass, c.pass);
    EXPECT_EQ(message, c.message);
  }
  const std::string out = take();
  EXPECT_TRUE(has(out, "[temurin] using specific version (`spec.SpecificVersion`) from source value \"17.0.8\". Set "
                       "`disablesourceinput` to true to avoid this behavior."))
      << out;
  EXPECT_TRUE(has(out, "[temurin] Overriding specified version (`spec.SpecificVersion`) with the source input value 17.0.8"))
      << out;
}

// Each platform is asked with the source value 17.0.8; its own outcome goes to the log, and
// message only sums up. The values used for one query must not end up in the settings.
TEST_F(TemurinAPI, ConditionOverPlatformsLeavesTheSpecAsWritten) {
  auto t = make({{"platforms", {"linux/x64", "windows/x64"}}});
  bool pass = false;
  std::string message;
  ASSERT_EQ(err(t->Condition({}, "17.0.8", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "All releases found.");
  const std::string out = take();
  EXPECT_TRUE(has(out, "✔ (Platform \"linux/x64\") Found release \"jdk-17.0.8.1+1\" which maps specified \"17.0.8\" "
                       "version."))
      << out;
  EXPECT_TRUE(has(out, "✔ (Platform \"windows/x64\") Found release \"jdk-17.0.8+7\"")) << out;
  EXPECT_EQ(t->spec().SpecificVersion, "");
  EXPECT_EQ(t->spec().OperatingSystem, "linux");
  EXPECT_EQ(t->spec().Architecture, "x64");

  // For 21, mac/aarch64 has an entry but alpine-linux/x64 has none, and that 404 ends the whole
  // condition with an error.
  auto u = make({{"platforms", {"mac/aarch64", "alpine-linux/x64"}}, {"featureversion", 21}});
  ASSERT_EQ(err(u->Condition({}, "", nullptr, resolver(), pass, message)), "got an HTTP error 404 from the API");
  // Names are looked up at each request, so the same resource now gets an empty list: a false
  // verdict instead of an error. One missing platform is enough.
  names["(21.0.0, 22.0.0] alpine-linux/x64"] = R"({"releases":[]})";
  ASSERT_EQ(err(u->Condition({}, "", nullptr, resolver(), pass, message)), "");
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "Some releases were not found.");
  EXPECT_TRUE(has(take(), "✗ (Platform \"alpine-linux/x64\") No release found with specified attributes."));
}

// Defaults such as "ga" and "x64" are shown along with the written keys, while the unset
// releaseline and specificversion are left out.
TEST_F(TemurinAPI, ReportConfigShowsEveryKey) {
  auto t = make({{"featureversion", 21}, {"platforms", {"linux/x64"}}});
  const Value shown = t->ReportConfig().encode(record::Encoding{record::Format::YAML});
  EXPECT_EQ(shown.dump(), R"({"releasetype":"ga","featureversion":21,"result":"version","architecture":"x64",)"
                          R"("imagetype":"jdk","operatingsystem":"linux","project":"jdk","platforms":["linux/x64"]})");
}

// A value counts only with an http or https scheme, a loopback host and no user part; otherwise
// the public address is used. A trailing slash is cut, so "/v3/" ends as "/v3" and paths can be
// appended.
TEST(TemurinBase, OnlyLoopbackTestAddresses) {
  struct Case {
    std::string value, base;
  } cases[] = {
      {"", DefaultAPIURL},
      {"http://127.0.0.1:8080/v3/", "http://127.0.0.1:8080/v3"},
      {"https://localhost/v3", "https://localhost/v3"},
      {"https://api.example.com/v3", DefaultAPIURL},
      {"http://user:pw@127.0.0.1/v3", DefaultAPIURL},
      {"ftp://127.0.0.1/v3", DefaultAPIURL},
  };
  for (const auto& c : cases) {
    ::setenv(TestURLVariable, c.value.c_str(), 1);
    EXPECT_EQ(APIBase(), c.base) << c.value;
  }
  ::unsetenv(TestURLVariable);
}

}  // namespace
}  // namespace korvatine::plugins::resources::temurin
