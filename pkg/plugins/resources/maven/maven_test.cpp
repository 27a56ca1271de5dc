#include "pkg/plugins/resources/maven/maven.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::maven {
namespace {

Value spec(const std::string& yaml) {
  auto v = yaml::Decode(yaml);
  EXPECT_TRUE(v.has_value()) << yaml;
  return v ? *v : Value::object();
}

std::string httpDate(std::chrono::hours ago) {
  auto t = timefmt::Time::FromSystem(std::chrono::system_clock::now() - ago).UTC();
  return t.Format("Mon, 02 Jan 2006 15:04:05 GMT");
}

constexpr std::chrono::hours kDay{24};

TEST(MavenNew, Repositories) {
  struct Case {
    std::string spec;
    std::vector<std::string> want;
  };
  const std::string central = "https://repo1.maven.org/maven2/one/two/lib/maven-metadata.xml";
  const std::vector<Case> cases = {
      {"groupid: one.two\nartifactid: lib", {central}},
      {"groupid: one.two.three\nartifactid: lib\nrepository: http://127.0.0.1:8/m2/",
       {"http://127.0.0.1:8/m2/one/two/three/lib/maven-metadata.xml"}},
      {"groupid: one.two\nartifactid: lib\nurl: repo.example.org\nrepository: releases",
       {"https://repo.example.org/releases/one/two/lib/maven-metadata.xml"}},
      {"groupid: one.two\nartifactid: lib\nrepository: a.example/m2\nrepositories: [b.example]",
       {"https://a.example/m2/one/two/lib/maven-metadata.xml"}},
      {"groupid: one.two\nartifactid: lib\nrepositories: [b.example/x/]",
       {"https://b.example/x/one/two/lib/maven-metadata.xml", central}},
      {"groupid: one.two\nartifactid: lib\nrepositories: ['https://repo1.maven.org:443/mirror']",
       {"https://repo1.maven.org:443/mirror/one/two/lib/maven-metadata.xml"}},
      {"artifactid: lib\nrepository: http://u:p@127.0.0.1:8?x=1", {"http://u:p@127.0.0.1:8/lib/maven-metadata.xml?x=1"}},
  };
  for (const auto& c : cases) {
    auto m = Maven::New(spec(c.spec));
    ASSERT_TRUE(m.has_value()) << c.spec << ": " << m.error().message();
    EXPECT_EQ((*m)->metadataLocations(), c.want) << c.spec;
  }
}

TEST(MavenNew, CentralStandInMustBeLoopback) {
  setenv(kTestCentralVariable, "https://mirror.example/maven2/", 1);
  EXPECT_EQ(MavenCentralRepository(), kMavenCentralRepository);
  setenv(kTestCentralVariable, "http://localhost:9/maven2/", 1);
  EXPECT_EQ(MavenCentralRepository(), "http://localhost:9/maven2/");
  unsetenv(kTestCentralVariable);
}

TEST(MavenNew, Failures) {
  auto bad = Maven::New(spec("url: 'https://exa mple.org'\nrepository: x"));
  ASSERT_FALSE(bad.has_value()) << "a url that does not join is no repository to drop silently";
  EXPECT_NE(bad.error().message().find("invalid character"), std::string::npos) << bad.error().message();
  // An address without a host would become a request to nowhere.
  for (const char* written : {"url: '://bad url'\nrepository: x", "repository: '://bad url'",
                              "repositories: [a.example, '://bad url']"}) {
    auto hostless = Maven::New(spec(written));
    ASSERT_FALSE(hostless.has_value()) << written;
    EXPECT_EQ(hostless.error().message(), "invalid repository URL \"://bad url\": no host name") << written;
  }
  auto age = Maven::New(spec("age: {minimum: soon}"));
  ASSERT_FALSE(age.has_value());
  EXPECT_EQ(age.error().message().rfind("wrong age spec: invalid MinimumReleaseAge \"soon\"", 0), 0u)
      << age.error().message();
  auto both = Maven::New(spec("repository: a.example\nrepositories: [b.example]"));
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE((*both)->Validate().error().is(ErrWrongSpec));
}

TEST(MavenNew, JoinAndDisplay) {
  EXPECT_EQ(joinURL({}).value(), "");
  EXPECT_EQ(joinURL({"http://h/a/"}).value(), "http://h/a");
  EXPECT_EQ(joinURL({"h", "x/../y", "z"}).value(), "https://h/y/z");
  EXPECT_EQ(trimUsernamePasswordFromURL("http://u:p@127.0.0.1:8080/a/maven-metadata.xml?q").value(),
            "http://127.0.0.1/a/maven-metadata.xml");
  EXPECT_EQ(repositoryURL("http://u:p@h:1/a/maven-metadata.xml"), "http://****:****@h:1/a/");
  EXPECT_EQ(repositoryURL("http://h:1/a/maven-metadata.xml?x=1"), "http://h:1/a/?x=1");
}

TEST(MavenOlderVersions, Order) {
  EXPECT_EQ(olderVersions({"1.9", "2.0-RC1", "1.10", "2.0", "2.0.0", "3.0"}, "2.0", 19),
            (std::vector<std::string>{"1.10", "1.9", "2.0-RC1"}));
  EXPECT_EQ(olderVersions({"2.9", "3.0-alpha1", "3.0-beta1"}, "3.0-beta1", 19),
            (std::vector<std::string>{"3.0-alpha1", "2.9"}));
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("1." + std::to_string(i));
  auto cut = olderVersions(many, "2.0", 19);
  ASSERT_EQ(cut.size(), 19u);
  EXPECT_EQ(cut.front(), "1.49");
  EXPECT_EQ(cut.back(), "1.31");
}

// A repository on a loopback server: files by path, each with a status and
// a Last-Modified date; HEAD can be refused.
class MavenRepository : public ::testing::Test {
 protected:
  struct File {
    int status = 200;
    std::string lastModified;
    std::string body;
    int headStatus = 0;  ///< 0: like GET
  };

  void SetUp() override {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(req.method + " " + req.path + " " + req.get_header_value("Authorization"));
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      const File& f = it->second;
      res.status = req.method == "HEAD" && f.headStatus ? f.headStatus : f.status;
      if (!f.lastModified.empty()) res.set_header("Last-Modified", f.lastModified);
      res.set_content(f.body, "text/xml");
    };
    server.server().Get(".*", handler);
    server.server().Options(".*", handler);
    server.server().set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Start();
    // The central repository that New adds stays on this machine.
    setenv(kTestCentralVariable, base("/central/").c_str(), 1);
  }
  void TearDown() override { unsetenv(kTestCentralVariable); }

  void metadata(const std::string& repo, const std::vector<std::string>& versions, const std::string& latest) {
    std::string body = "<metadata><groupId>one.two</groupId><artifactId>lib</artifactId><versioning>";
    if (!latest.empty()) body += "<latest>" + latest + "</latest>";
    body += "<versions>";
    for (const auto& v : versions) body += "<version>" + v + "</version>";
    body += "</versions></versioning></metadata>";
    files[repo + "/one/two/lib/maven-metadata.xml"] = File{200, "", body, 0};
  }
  void pom(const std::string& repo, const std::string& version, std::chrono::hours age, int headStatus = 0) {
    files[repo + "/one/two/lib/" + version + "/lib-" + version + ".pom"] = File{200, httpDate(age), "<project/>", headStatus};
  }
  std::string base(const std::string& repo) { return server.URL(repo); }

  std::unique_ptr<Maven> make(const std::string& extra) {
    return resources::testing::New<Maven>(spec("groupid: one.two\nartifactid: lib\n" + extra));
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, File> files;
  std::vector<std::string> log;
  Context ctx;
  Resolver resolver;
};

TEST_F(MavenRepository, LatestElementOrFilter) {
  metadata("/r", {"1.9", "1.10", "2.0-RC1", "3.0"}, "2.0-RC1");
  auto m = make("repository: " + base("/r"));
  core::result::Source out;
  ASSERT_TRUE(m->Source(ctx, resolver, out));
  EXPECT_EQ(out.Information, "2.0-RC1");
  EXPECT_EQ(out.Result, core::result::SUCCESS);
  EXPECT_EQ(out.Description, "Latest version is 2.0-RC1 on the Maven repository at http://127.0.0.1/r/one/two/lib/maven-metadata.xml");
  auto s = make("repository: " + base("/r") + "\nversionfilter: {kind: semver, pattern: '~1'}");
  ASSERT_TRUE(s->Source(ctx, resolver, out));
  EXPECT_EQ(out.Information, "1.10");
}

TEST_F(MavenRepository, ServerStallingMidBodyTimesOut) {
  http::testing::StallingServer stalled(http::testing::kStalledMidBody);
  http::testing::ShortStallTimeout shortened;
  core::result::Source out;
  auto st = make("repository: " + stalled.URL("/r"))->Source(ctx, resolver, out);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("timed out"), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find(stalled.URL("/r")), std::string::npos) << st.error().message();
}

TEST_F(MavenRepository, AgeWindowPicksAnOlderVersion) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  pom("/r", "2.0", kDay);
  pom("/r", "1.9", 30 * kDay, 405);  // HEAD refused: the date comes from a GET
  auto m = make("repository: " + base("/r") + "\nage: {minimum: 1w}");
  core::result::Source out;
  ASSERT_TRUE(m->Source(ctx, resolver, out));
  EXPECT_EQ(out.Information, "1.9");
  EXPECT_EQ(out.Description.rfind("Latest version matching the age filter is 1.9 on the Maven repository at", 0), 0u);
  EXPECT_NE(std::find(log.begin(), log.end(), "GET /r/one/two/lib/1.9/lib-1.9.pom "), log.end());

  bool pass = false;
  std::string message;
  ASSERT_TRUE(m->Condition(ctx, "2.0", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message.rfind("Version 2.0 released on ", 0), 0u) << message;
  EXPECT_NE(message.find(" +0000 UTC does not match the age filter for Maven artifact (one.two/lib) on the Maven "
                         "Repository (" + base("/r") + "/one/two/lib/)"),
            std::string::npos)
      << message;
  ASSERT_TRUE(m->Condition(ctx, "1.9", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass) << message;
}

TEST_F(MavenRepository, ReleaseDateInEachHTTPForm) {
  metadata("/r", {"1.0"}, "1.0");
  auto m = make("repository: " + base("/r"));
  const std::string at = m->metadataLocations()[0];
  for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    files["/r/one/two/lib/1.0/lib-1.0.pom"] = File{200, form, "", 0};
    auto date = m->releaseDate(at, "1.0");
    ASSERT_TRUE(date.has_value()) << form;
    ASSERT_TRUE(date->has_value()) << form;
    EXPECT_EQ((*date)->String(), "1994-11-06 08:49:37 +0000 UTC") << form;
  }
  files["/r/one/two/lib/1.0/lib-1.0.pom"] = File{410, "", "", 0};
  auto gone = m->releaseDate(at, "1.0");
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value()) << "a POM that is gone has no date, and that is no error";
  EXPECT_EQ(m->pomURL("http://u:p@h:1/a/b/lib/maven-metadata.xml?x", "1.0").value(), "http://u:p@h:1/a/b/lib/1.0/lib-1.0.pom?x");
}

TEST_F(MavenRepository, EveryVersionTooYoungIsSkipped) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  pom("/r", "2.0", kDay);
  pom("/r", "1.9", kDay);
  auto m = make("repository: " + base("/r") + "\nage: {minimum: 7d}");
  core::result::Source out;
  ASSERT_TRUE(m->Source(ctx, resolver, out));
  EXPECT_EQ(out.Result, core::result::SKIPPED);
  EXPECT_EQ(out.Description, "no version of the Maven artifact one.two/lib matches the age filter yet");
}

TEST_F(MavenRepository, NoReleaseDates) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  files["/r/one/two/lib/2.0/lib-2.0.pom"] = File{200, "yesterday", "", 0};  // not an HTTP date
  auto m = make("repository: " + base("/r") + "\nage: {minimum: 7d}");
  core::result::Source out;
  ASSERT_TRUE(m->Source(ctx, resolver, out));
  EXPECT_EQ(out.Result, core::result::SKIPPED);
  EXPECT_EQ(out.Description, "the age filter can't be applied to the Maven artifact one.two/lib, as the repository " +
                                 base("/r") + "/one/two/lib/ reports no release date: remove it");
  bool pass = true;
  std::string message;
  ASSERT_TRUE(m->Condition(ctx, "1.9", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "Version 1.9 of Maven artifact (one.two/lib) has no release date on the repository " + base("/r") +
                         "/one/two/lib/, so the age filter can't be applied: remove it");
  auto direct = m->versionMatchingAge(*std::make_unique<utils::mavenmetadata::DefaultHandler>(
      m->metadataLocations()[0], core::versionfilter::Filter{"latest", "latest"}));
  ASSERT_FALSE(direct.has_value());
  EXPECT_TRUE(direct.error().is(errNoReleaseDate));
  EXPECT_NE(direct.error().message().find("none of the 2 versions checked"), std::string::npos);
}

TEST_F(MavenRepository, ServerErrorStopsTheSearch) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  files["/r/one/two/lib/2.0/lib-2.0.pom"] = File{500, "", "", 0};
  pom("/r", "1.9", 30 * kDay);
  auto m = make("repository: " + base("/r") + "\nage: {minimum: 7d}");
  core::result::Source out;
  auto st = m->Source(ctx, resolver, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(out.Result, core::result::FAILURE);
  EXPECT_NE(st.error().message().find("retrieving the release date of version \"2.0\": " + base("/r") +
                                      "/one/two/lib/2.0/lib-2.0.pom returned 500 Internal Server Error"),
            std::string::npos)
      << st.error().message();
}

TEST_F(MavenRepository, MissingRepositoryIsPassedOver) {
  metadata("/good", {"1.9", "2.0"}, "2.0");
  for (const std::string window : {"", "\nage: {maximum: 1y}"}) {
    pom("/good", "1.9", kDay);
    auto m = make("repositories: ['" + base("/gone") + "', '" + base("/good") + "']" + window);
    core::result::Source out;
    ASSERT_TRUE(m->Source(ctx, resolver, out)) << window;
    EXPECT_EQ(out.Information, window.empty() ? "2.0" : "1.9") << window;
    bool pass = false;
    std::string message;
    ASSERT_TRUE(m->Condition(ctx, "ignored", nullptr, resolver, pass, message)) << window;
    EXPECT_FALSE(pass);
    EXPECT_EQ(message, "Version ignored is not found for Maven artifact (one.two/lib)");
    ASSERT_TRUE(m->Condition(ctx, "1.9", nullptr, resolver, pass, message)) << window;
    EXPECT_TRUE(pass) << message;
    EXPECT_EQ(message, "Version 1.9 is available on the Maven Repository (http://127.0.0.1/good/one/two/lib/maven-metadata.xml)");
  }
}

TEST_F(MavenRepository, ConditionVersionStaysAsWritten) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  auto written = make("repository: " + base("/r") + "\nversion: '1.9'");
  bool pass = false;
  std::string message;
  ASSERT_TRUE(written->Condition(ctx, "7.7", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass) << "the written version wins over the source value";
  auto fromSource = make("repository: " + base("/r"));
  ASSERT_TRUE(fromSource->Condition(ctx, "2.0", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass);
  ASSERT_TRUE(fromSource->Condition(ctx, "7.7", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass) << "a later source value is looked for, not the first one";
}

TEST_F(MavenRepository, CredentialsGoAsBasicAuthAndStayHidden) {
  metadata("/r", {"1.9", "2.0"}, "2.0");
  pom("/r", "2.0", 30 * kDay);
  std::string repo = base("/r");
  repo.insert(7, "bob:pa55word@");
  auto m = make("repository: " + repo + "\nage: {minimum: 1d}");
  core::result::Source out;
  ASSERT_TRUE(m->Source(ctx, resolver, out));
  ASSERT_EQ(log.size(), 3u) << "the list, the latest version, one POM";
  for (const auto& line : log) EXPECT_NE(line.find(" Basic Ym9iOnBhNTV3b3Jk"), std::string::npos) << line;
  EXPECT_EQ(out.Description.find("pa55word"), std::string::npos);
  auto config = m->ReportConfig();
  const Spec* shown = config.as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Repository, "http://****:****@127.0.0.1:" + std::to_string(server.port()) + "/r");
  files.erase("/r/one/two/lib/maven-metadata.xml");
  auto st = m->Source(ctx, resolver, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().find("pa55word"), std::string::npos) << st.error().message();
}

TEST_F(MavenRepository, NothingAnywhereFails) {
  auto withCentral = make("repositories: ['" + base("/gone") + "']\n");
  ASSERT_EQ(withCentral->metadataLocations().size(), 1u) << "the stand-in is on the same host";
  core::result::Source out;
  auto st = withCentral->Source(ctx, resolver, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no latest version for the Maven Artifact one.two/lib: URL \"" + base("/gone") +
                                      "/one/two/lib/maven-metadata.xml\" not found or in error, status 404");
}

TEST_F(MavenRepository, CredentialsDoNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(302, "<metadata/>", "application/xml");
  std::string repo = probe.URL("/r");
  repo.insert(7, "bob:pa55word@");
  auto m = make("repository: " + repo);
  core::result::Source out;
  (void)m->Source(ctx, resolver, out);
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Basic Ym9iOnBhNTV3b3Jk"});
  EXPECT_EQ(probe.Landed(), 1);
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::resources::maven
