#include "pkg/plugins/resources/jenkins/jenkins.hpp"

#include <gtest/gtest.h>

#include "lib/http/testing.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::plugins::resources::jenkins {
namespace {

Value spec(const std::string& yaml) { return yaml::Decode(yaml).value_or(Value::object()); }

TEST(JenkinsReleaseType, Lines) {
  struct Case {
    std::string version, line, error;
  };
  const std::vector<Case> cases = {
      {"2.426", WEEKLY, ""},
      {"2.426.1", STABLE, ""},
      {"+2.-1", WEEKLY, ""},
      {"2.430.x", "unknown", "in version '2.430.x', component 'x' is not a valid integer"},
      {"", "unknown", "in version '', component '' is not a valid integer"},
      {"2", "unknown", "version 2 contains 1 component(s) which doesn't correspond to any valid release type"},
      {"1.2.3.4", "unknown", "version 1.2.3.4 contains 4 component(s) which doesn't correspond to any valid release type"},
  };
  for (const auto& c : cases) {
    auto [line, st] = ReleaseType(c.version);
    EXPECT_EQ(line, c.line) << c.version;
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.version;
  }
}

TEST(JenkinsNew, ReleaseLine) {
  EXPECT_TRUE(Jenkins::New(spec("{}")).has_value());
  EXPECT_TRUE(Jenkins::New(spec("release: weekly")).has_value());
  for (const char* bad : {"Stable", "lts"}) {
    auto j = Jenkins::New(spec(std::string("release: ") + bad));
    ASSERT_FALSE(j.has_value()) << bad;
    EXPECT_EQ(j.error().message(),
              std::string("wrong Jenkins release type '") + bad + "', accepted values ['weekly','stable']");
  }
}

TEST(JenkinsFilterReleases, Selection) {
  const std::vector<std::string> list{"2.414.3", "2.415", "2.426.1", "2.427", "2.426.2", "2.428"};
  EXPECT_EQ(filterReleases(list, STABLE, "2.414.3", "2.426.2"),
            (std::vector<std::string>{"2.426.2", "2.426.1", "2.414.3"}));
  EXPECT_EQ(filterReleases(list, WEEKLY, "2.415", "2.427"), (std::vector<std::string>{"2.427", "2.426.1", "2.415"}));
  EXPECT_TRUE(filterReleases(list, STABLE, "1.0.0", "1.0.1").empty());
  EXPECT_EQ(filterReleases(list, STABLE, "", ""), list);
  EXPECT_EQ(filterReleases(list, STABLE, "2.426.1", ""), std::vector<std::string>{"2.426.1"});
  EXPECT_EQ(filterReleases(list, STABLE, "2.426.1", "9.9.9"), std::vector<std::string>{"2.426.1"});
}

class JenkinsRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get(kMetadataPath, [this](const httplib::Request&, httplib::Response& res) {
      if (body.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(body, "text/xml");
    });
    server.Start();
    setenv(kTestRepositoryVariable, server.URL("/").c_str(), 1);
  }
  void TearDown() override { unsetenv(kTestRepositoryVariable); }

  void list(const std::vector<std::string>& versions, const std::string& latest) {
    body = "<metadata><versioning><latest>" + latest + "</latest><versions>";
    for (const auto& v : versions) body += "<version>" + v + "</version>";
    body += "</versions></versioning></metadata>";
  }
  std::unique_ptr<Jenkins> make(const std::string& yaml) {
    auto j = Jenkins::New(spec(yaml));
    EXPECT_TRUE(j.has_value());
    return j ? std::move(*j) : nullptr;
  }

  http::testing::TestServer server;
  std::string body;
  Context ctx;
  Resolver resolver;
};

TEST_F(JenkinsRepositoryTest, SourceByLine) {
  list({"2.414.3", "2.426.1", "2.426.2", "2.430", "2.426.2-rc1"}, "2.430");
  core::result::Source out;
  auto stable = make("{}");
  ASSERT_TRUE(stable->Source(ctx, resolver, out));
  EXPECT_EQ(out.Information, "2.426.2");
  EXPECT_EQ(out.Description, "version \"2.426.2\" found for the Jenkins stable release");
  auto weekly = make("release: weekly");
  ASSERT_TRUE(weekly->Source(ctx, resolver, out));
  EXPECT_EQ(out.Information, "2.430");

  list({"2.430", "2.431"}, "2.431");
  auto st = stable->Source(ctx, resolver, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no stable Jenkins release found at " + server.URL(kMetadataPath));
  body.clear();
  st = stable->Source(ctx, resolver, out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message().rfind("searching jenkins version: URL ", 0), 0u) << st.error().message();
}

TEST_F(JenkinsRepositoryTest, Condition) {
  list({"2.414.3", "2.426.1", "2.430"}, "2.430");
  auto j = make("release: stable");
  bool pass = false;
  std::string message;
  ASSERT_TRUE(j->Condition(ctx, "2.426.1", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "stable release version \"2.426.1\" available\n");
  ASSERT_TRUE(j->Condition(ctx, "2.426.9", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "version \"2.426.9\" doesn't exist");
  auto wrong = j->Condition(ctx, "2.430", nullptr, resolver, pass, message);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "wrong Release Type 'stable' detected : Jenkins version '2.430' is a 'weekly' release");
  EXPECT_FALSE(j->Condition(ctx, "2.430.x", nullptr, resolver, pass, message).has_value());
  auto fixed = make("version: 2.414.3");
  ASSERT_TRUE(fixed->Condition(ctx, "2.426.9", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass) << "the written version wins";
}

TEST_F(JenkinsRepositoryTest, ChangelogLinks) {
  list({"2.414.3", "2.415", "2.426.1", "2.427", "2.426.2", "2.428"}, "2.428");
  auto j = make("{}");
  auto notes = j->Changelog("2.414.3", "2.426.2");
  ASSERT_TRUE(notes.has_value());
  ASSERT_EQ(notes->size(), 3u);
  EXPECT_EQ((*notes)[0].Title, "2.426.2");
  EXPECT_EQ((*notes)[0].URL, "https://www.jenkins.io/changelog-stable/#v2.426.2");
  EXPECT_EQ((*notes)[0].Body, "Jenkins changelog is available at: https://www.jenkins.io/changelog-stable/#v2.426.2\n");
  EXPECT_EQ((*notes)[2].Title, "2.414.3");
  auto weekly = make("release: weekly");
  auto w = weekly->Changelog("2.427", "2.428");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->front().URL, "https://www.jenkins.io/changelog/#v2.428");
  EXPECT_FALSE(j->Changelog("1.0.0", "1.0.1").has_value());
  body.clear();
  EXPECT_FALSE(j->Changelog("2.414.3", "2.426.2").has_value());
}

}  // namespace
}  // namespace korvatine::plugins::resources::jenkins
