/*
 * Runs the resource against a fake HTTP client that answers the feed address with a fixed status
 * and body, so no network is needed. Except for the version normalization check, each test builds
 * a fixture from a spec, then calls the source, condition, release notes or target method and
 * compares results and messages exactly. The specs set no age window, which keeps version lookups
 * on the download feed.
 */
#include "pkg/plugins/resources/go/language/language.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/resources/go/testing/fakeclient.hpp"

namespace korvatine::plugins::resources::go::language {
namespace {

using testing::FakeClient;

const std::string kFeed = std::string(kGoSiteURL) + kDownloadFeedPath;

struct Fixture {
  // The default feed is built to catch wrong ordering: sorted as text, 1.9.7 would come after
  // 1.22.0. Its last entry spells its keys "Version" and "STABLE", so it only counts when keys are
  // matched without regard to case.
  explicit Fixture(const Value& spec, int status = 200,
                   std::string feed = R"([{"version":"go1.9.7","stable":true},{"version":"go1.22.0","stable":true},)"
                                      R"({"version":"go1.23rc1","stable":false},{"Version":"go1.10","STABLE":true}])") {
    auto l = Language::New(spec);
    EXPECT_TRUE(l.has_value());
    lang = std::move(*l);
    client = std::make_shared<FakeClient>();
    client->answer(kFeed, status, std::move(feed));
    // The fake must be in place before the first call on the resource, or the feed request would
    // go to the real client.
    lang->setHttpClient(client);
  }
  std::unique_ptr<Language> lang;
  std::shared_ptr<FakeClient> client;
  core::result::Source result;
  Status source() { return lang->Source({}, {}, result); }
};

TEST(GoLanguage, FeedVersionsInVersionOrder) {
  struct Case {
    const char* filter;
    const char* want;
  };
  // The "~1.10" case can only yield 1.10.0 if "go1.10" was padded to three numbers.
  for (const Case& c : std::initializer_list<Case>{
           {"{}", "1.22.0"},
           {R"({"versionfilter":{"kind":"latest","pattern":"latest"}})", "1.22.0"},
           {R"({"versionfilter":{"kind":"semver","pattern":"~1.10"}})", "1.10.0"},
       }) {
    Fixture f(Value::parse(c.filter));
    ASSERT_TRUE(f.source()) << c.filter;
    EXPECT_EQ(f.result.Information, c.want) << c.filter;
    EXPECT_EQ(f.result.Description, std::string("Golang version ") + c.want + " found");
    // One run of the source makes exactly one request.
    EXPECT_EQ(f.client->asked, std::vector<std::string>{kFeed});
  }
}

TEST(GoLanguage, UnstableReleasesAreNeverCandidates) {
  // The lower bound ends in "-0" to admit prereleases, so the search fails because the entry is
  // unstable, not because the pattern shuts it out.
  Fixture f(Value::parse(R"({"versionfilter":{"kind":"semver","pattern":">=1.23.0-0"}})"));
  auto st = f.source();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("searching golang version: ")) << st.error().message();
}

TEST(GoLanguage, FeedErrorStatusIsNotDecoded) {
  // The body is not JSON, so the HTTP 503 message shows that the status is checked before
  // decoding.
  Fixture f(Value::object(), 503, "<html>down</html>");
  auto st = f.source();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "searching golang version: Go download feed \"https://go.dev/dl/?mode=json&include=all\" returned HTTP 503");
}

TEST(GoLanguage, NormalizedFeedVersions) {
  EXPECT_EQ(normalizeFeedVersion("go1.20"), "1.20.0");
  EXPECT_EQ(normalizeFeedVersion("go1.21.5"), "1.21.5");
  EXPECT_EQ(normalizeFeedVersion("go1.10"), "1.10.0");
  EXPECT_EQ(normalizeFeedVersion("go1.21rc2"), "1.21rc2");
}

TEST(GoLanguage, ConditionNeedsTheExactRelease) {
  Fixture f(Value::object());
  bool pass = false;
  std::string message;
  ASSERT_TRUE(f.lang->Condition({}, "1.22.0", nullptr, {}, pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "Golang version \"1.22.0\" available");
  // The condition does not pad its input: "1.22" is no match for the release "1.22.0".
  ASSERT_TRUE(f.lang->Condition({}, "1.22", nullptr, {}, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "golang version \"1.22\" doesn't exist");
  auto st = f.lang->Condition({}, "", nullptr, {}, pass, message);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no version defined");
}

TEST(GoLanguage, ReleaseNoteLinks) {
  Fixture f(Value::object());
  auto patch = f.lang->Changelog("", "1.22.3");
  ASSERT_TRUE(patch && patch->size() == 1);
  EXPECT_EQ((*patch)[0].Title, "1.22.3");
  EXPECT_EQ((*patch)[0].URL, "https://go.dev/doc/devel/release#go1.22.minor");
  EXPECT_EQ((*patch)[0].Body,
            "Golang changelog for version \"1.22.3\" is available on \"https://go.dev/doc/devel/release#go1.22.minor\"");
  // A version without a patch number links to its own release page, while 1.22.3 above links to
  // the section for 1.22 patches.
  auto minor = f.lang->Changelog("1.21.0", "v1.22");
  ASSERT_TRUE(minor && minor->size() == 1);
  EXPECT_EQ((*minor)[0].Title, "1.22");
  EXPECT_EQ((*minor)[0].URL, "https://go.dev/doc/go1.22");
  EXPECT_EQ((*minor)[0].Body, "Golang changelog for version \"1.22\" is available on \"https://go.dev/doc/go1.22\"");
  EXPECT_FALSE(f.lang->Changelog("", ""));
  EXPECT_FALSE(f.lang->Changelog("", "not-a-version"));
}

TEST(GoLanguage, NoTarget) {
  Fixture f(Value::object());
  core::result::Target t;
  auto st = f.lang->Target({}, "1.22.0", nullptr, {}, false, t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Target not supported for the plugin Go");
}

}  // namespace
}  // namespace korvatine::plugins::resources::go::language
