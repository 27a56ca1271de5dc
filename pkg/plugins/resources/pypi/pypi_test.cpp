/*
 * Drives the resource through real HTTP requests to a local server, so the address, the headers
 * and the JSON parsing are tested together with the version choice. A test stores a project
 * document with `project` or `myPkg`, builds the resource with `make` and calls `source`,
 * `version` or `condition`. The handler looks documents up at request time and logs each target
 * and Authorization header for later checks. The candidate and upload-time helpers are tested
 * directly, without a server.
 */
#include "pkg/plugins/resources/pypi/pypi.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::pypi {
namespace {

using core::result::Changelogs;
namespace pr = core::pathresolver;

// A release file uploaded `days` ago (negative: no time), yanked or not.
Value file(int days, bool yanked = false) {
  Value f{{"yanked", yanked}};
  // Counted back from the present clock, so a window such as 7d splits the releases alike whenever
  // the suite runs. With negative `days` the key stays out and the release is undated.
  if (days >= 0) f["upload_time_iso_8601"] = timefmt::Now().Add(-days * 24 * timefmt::Hour).Format(timefmt::RFC3339);
  return f;
}

TEST(PypiCandidates, NormalizeAndPad) {
  // One missing part is filled with one zero, so 1.2rc1 reaches three parts but 1a1 only
  // 1.0-alpha.1. Epochs, four-part texts and a pre-release with a dev suffix come back unchanged.
  const std::pair<std::string, std::string> normalized[] = {
      {"1.2rc1", "1.2.0-rc.1"}, {"1.2.post3", "1.2.0"}, {"1a1", "1.0-alpha.1"}, {"1.2.3b2", "1.2.3-beta.2"},
      {"1.0.dev1", ""},         {"1!2.0", "1!2.0"},     {"1.2.3.4", "1.2.3.4"}, {"1.0a1.dev0", "1.0a1.dev0"},
  };
  for (const auto& [in, want] : normalized) EXPECT_EQ(normalizePEP440(in), want) << in;
  // Padding touches plain one- and two-part numbers; a text with a pre-release suffix stays as it
  // is even when its third part is missing.
  const std::pair<std::string, std::string> padded[] = {
      {"1", "1.0.0"}, {"1.2", "1.2.0"}, {"1.2.3", "1.2.3"}, {"1.0-alpha.1", "1.0-alpha.1"}};
  for (const auto& [in, want] : padded) EXPECT_EQ(padShortRelease(in), want) << in;
}

TEST(PypiCandidates, UploadTimes) {
  auto iso = uploadTime({.UploadTimeISO8601 = "2024-05-01T10:20:30.123456Z"});
  ASSERT_TRUE(iso);
  // Midnight UTC of that day is 1714521600, and 10:20:30 adds 37230 seconds; the fraction does not
  // show in whole seconds.
  EXPECT_EQ(iso->Unix(), 1714558830);
  // An unreadable ISO field must not hide the other field. That one carries no zone and is read as
  // UTC, hence the same number.
  auto old = uploadTime({.UploadTimeISO8601 = "garbage", .UploadTime = "2024-05-01T10:20:30"});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Unix(), 1714558830);
  EXPECT_FALSE(uploadTime({.UploadTime = "yesterday"}));
  EXPECT_FALSE(uploadTime({}));
}

class PypiIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      // The raw target keeps escapes such as %2F visible to the tests, while the lookup below goes
      // by the path.
      paths.push_back(req.target);
      auths.push_back(req.get_header_value("Authorization"));
      auto it = documents.find(req.path);
      if (it == documents.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server.Start();
  }
  void project(const std::string& name, const std::string& latest, const Value& releases,
               const Value& urls = Value::object()) {
    // A second call with the same name replaces the document, which tests use to change the index
    // between two runs.
    documents["/pypi/" + name + "/json"] =
        Value{{"info", {{"name", name}, {"version", latest}, {"project_urls", urls}}}, {"releases", releases}}.dump();
  }
  // The searches are copied in here, so a test that stubs one has to do so before calling this.
  std::unique_ptr<Pypi> make(Value spec) {
    if (!spec.contains("url")) spec["url"] = server.URL("");
    auto p = Pypi::New(spec);
    // EXPECT and a null return, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (!p) return nullptr;
    (*p)->setSearches(searches);
    return std::move(*p);
  }
  std::pair<core::result::Source, Status> source(Pypi& p) {
    core::result::Source out;
    Status st = p.Source({}, pr::New(nullptr, "", {}), out);
    return {out, st};
  }
  std::string version(Value spec) {
    auto p = make(std::move(spec));
    auto [out, st] = source(*p);
    EXPECT_TRUE(st) << st.error().message();
    return out.Information;
  }
  std::pair<bool, std::string> condition(Pypi& p, const std::string& v) {
    bool pass = false;
    std::string msg;
    Status st = p.Condition({}, v, nullptr, pr::New(nullptr, "", {}), pass, msg);
    EXPECT_TRUE(st) << st.error().message();
    return {pass, msg};
  }
  // 1.0, 1.1rc1 and 1.1, latest 1.1.
  void myPkg(const std::string& latest = "1.1") {
    // The last three keys are the special cases: a development release, a release whose only file
    // is yanked, and one without files.
    project("my_pkg", latest,
            {{"1.0", {file(100)}}, {"1.1rc1", {file(50)}}, {"1.1", {file(10)}}, {"2.0.dev1", {file(1)}},
             {"0.9", {file(200, true)}}, {"0.8", Value::array()}});
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, std::string> documents;
  std::vector<std::string> paths, auths;
  changelog::releasenotes::Searches searches = changelog::releasenotes::Default();
};

TEST_F(PypiIndex, LatestAndFilters) {
  myPkg();
  auto p = make({{"name", "my_pkg"}, {"token", "pypi-s3cret"}});
  auto [out, st] = source(*p);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out.Information, "1.1");
  EXPECT_EQ(out.Description, "version \"1.1\" found for PyPI package \"my_pkg\"");
  EXPECT_EQ(paths.back(), "/pypi/my_pkg/json");
  EXPECT_EQ(auths.back(), "Bearer pypi-s3cret");
  // The token was sent with the request above but must not show up in the reported settings.
  EXPECT_EQ(json::Marshal(p->ReportConfig().encode(record::Encoding{}))->find("s3cret"), std::string::npos);
  EXPECT_EQ(version({{"name", "my_pkg"}, {"versionfilter", {{"kind", "semver"}}}}), "1.1");
  // 1.1rc1 becomes 1.1.0-rc.1, which sorts below 1.1.0, yet 1.0 is picked: a plain semver range
  // does not take pre-releases.
  EXPECT_EQ(version({{"name", "my_pkg"}, {"versionfilter", {{"kind", "semver"}, {"pattern", "<1.1.0"}}}}), "1.0");
  EXPECT_EQ(version({{"name", "my_pkg"}, {"versionfilter", {{"kind", "pep440"}, {"pattern", ">=1.1rc1"}}}}), "1.1");
}

TEST_F(PypiIndex, PostReleasesShareACandidate) {
  // Both releases give the candidate 1.0.0. The filter picks that candidate, and mapping it back
  // yields the last release in PEP 440 order, the post-release.
  project("post", "1.0.post1", {{"1.0", {file(10)}}, {"1.0.post1", {file(5)}}});
  EXPECT_EQ(version({{"name", "post"}, {"versionfilter", {{"kind", "semver"}}}}), "1.0.post1");
}

TEST_F(PypiIndex, LatestThatIsNoRelease) {
  myPkg("2.0.dev1");
  auto [out, st] = source(*make({{"name", "my_pkg"}}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "latest version \"2.0.dev1\" of package \"my_pkg\" is a development release, which the \"latest\" "
            "versionfilter kind ignores");
  // Unlike the latest kind, a pep440 pattern that itself names a development release can reach
  // 2.0.dev1.
  EXPECT_EQ(version({{"name", "my_pkg"}, {"versionfilter", {{"kind", "pep440"}, {"pattern", ">=2.0.dev0"}}}}),
            "2.0.dev1");
  myPkg("0.9");
  auto [out2, st2] = source(*make({{"name", "my_pkg"}}));
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().message(), "latest version \"0.9\" of package \"my_pkg\" is yanked");
}

TEST_F(PypiIndex, AgeWindows) {
  project("young", "1.2", {{"1.0", {file(100)}}, {"1.1", {file(30)}}, {"1.2", {file(1)}}});
  // The index still calls 1.2 the latest, but at one day old it is too young, so the newest
  // release of at least seven days wins.
  EXPECT_EQ(version({{"name", "young"}, {"age", {{"minimum", "7d"}}}}), "1.1");
  project("onlynew", "1.2", {{"1.2", {file(1)}}});
  auto [out, st] = source(*make({{"name", "onlynew"}, {"age", {{"minimum", "7d"}}}}));
  // An empty window is a skip and not an error: the status is good and the result is "-".
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out.Result, "-");
  EXPECT_EQ(out.Description,
            "skipping the PyPI package \"onlynew\": no version matching the age filter for the PyPI package \"onlynew\"");
  // Without an upload time nothing shows that the release is old enough, so it is skipped like a
  // young one.
  project("undated", "1.0", {{"1.0", {file(-1)}}});
  auto [out3, st3] = source(*make({{"name", "undated"}, {"age", {{"minimum", "7d"}}}}));
  ASSERT_TRUE(st3);
  EXPECT_EQ(out3.Result, "-");
  // A yanked file's time does not count.
  project("mixed", "1.0", {{"1.0", {file(1, true), file(30)}}});
  EXPECT_EQ(version({{"name", "mixed"}, {"age", {{"minimum", "7d"}}}}), "1.0");
}

TEST_F(PypiIndex, Condition) {
  project("c", "1.2", {{"1.0.0", {file(100)}}, {"1.2", {file(1)}}, {"0.9", {file(300, true)}}});
  auto semver = make({{"name", "c"}, {"versionfilter", {{"kind", "semver"}}}});
  // The listed text is 1.0.0; the shorter 1.0 is found too. The check on 1.2.0 below covers the
  // opposite case, where 1.2 is listed.
  EXPECT_EQ(condition(*semver, "1.0"), std::make_pair(true, std::string("version \"1.0\" exists for PyPI package \"c\"")));
  auto latest = make({{"name", "c"}});
  EXPECT_TRUE(condition(*latest, "1.2.0").first);
  EXPECT_EQ(condition(*latest, "0.9"),
            std::make_pair(false, std::string("version \"0.9\" does not exist for PyPI package \"c\"")));
  // The window spans 7 to 30 days, so 1.2 at one day may still enter it, while 1.0.0 at 100 days
  // has left it. The two messages differ for that reason.
  auto aged = make({{"name", "c"}, {"age", {{"minimum", "7d"}, {"maximum", "30d"}}}});
  EXPECT_EQ(condition(*aged, "1.2").second, "version \"1.2\" of PyPI package \"c\" exists but doesn't match the age filter yet");
  EXPECT_EQ(condition(*aged, "1.0.0").second,
            "version \"1.0.0\" of PyPI package \"c\" exists but is older than the age filter allows");
}

TEST_F(PypiIndex, AddressesAndErrors) {
  // The slash in the name has to be escaped, or it would split into two path segments. Only the
  // requested address matters here, so the 404 result is dropped.
  source(*make({{"name", "a/b"}}));
  EXPECT_EQ(paths.back(), "/pypi/a%2Fb/json");
  auto [out2, st2] = source(*make({{"name", "nothing"}}));
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().message(), "pypi API returned HTTP 404 for package \"nothing\"");
  auto noName = Pypi::New({{"url", "x"}});
  ASSERT_FALSE(noName);
  EXPECT_EQ(noName.error().message(), "pypi package name not defined");
  auto withSlash = Pypi::New({{"name", "x"}, {"url", "https://idx.example/simple"}});
  ASSERT_TRUE(withSlash);
  EXPECT_EQ((*withSlash)->spec().URL, "https://idx.example/simple/");
  EXPECT_EQ((*Pypi::New({{"name", "x"}}))->spec().URL, DefaultIndexURL);
}

TEST_F(PypiIndex, ReleaseNotes) {
  std::vector<std::string> asked;
  searches.GitHub = [&](const std::string& owner, const std::string& repo, const std::string& from,
                        const std::string& to) -> Result<Changelogs> {
    asked.push_back(owner + "/" + repo + " " + from + ".." + to);
    // Notes exist only under the v-prefixed tag, which forces the second search that `asked`
    // checks below.
    if (to == "v1.2.0") return Changelogs{{.Title = "v1.2.0", .Body = "fixed"}};
    return Changelogs{};
  };
  project("gh", "1.2.0", {{"1.2.0", {file(1)}}}, {{"Source", "https://github.com/acme/gh.git"}});
  auto notes = make({{"name", "gh"}})->Changelog("1.1.0", "1.2.0");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->at(0).Title, "v1.2.0");
  EXPECT_EQ(asked, (std::vector<std::string>{"acme/gh 1.1.0..1.2.0", "acme/gh v1.1.0..v1.2.0"}));

  // This project names no repository, so the notes are links to the index's release pages. Both
  // ends of the range are included, lowest first, and 1.1rc1 between them gets no entry.
  myPkg();
  auto p = make({{"name", "my_pkg"}});
  notes = p->Changelog("1.0", "1.1");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ(notes->at(0).Title, "1.0");
  EXPECT_EQ(notes->at(1).URL, server.URL("/pypi/my_pkg/1.1/"));
  notes = p->Changelog("1.1", "1.1");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), 1u);
}

TEST_F(PypiIndex, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(302, R"({"info":{"name":"p","version":"1.0"},"releases":{}})");
  auto p = make({{"name", "p"}, {"url", probe.URL("")}, {"token", "s3cret"}});
  (void)source(*p);
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Bearer s3cret"});
  // Shows that the redirect was really followed; without it, the empty leak list below would prove
  // nothing.
  EXPECT_GE(probe.Landed(), 1);
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::resources::pypi
