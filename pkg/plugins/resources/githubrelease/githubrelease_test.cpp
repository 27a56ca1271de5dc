#include "pkg/plugins/resources/githubrelease/githubrelease.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::resources::githubrelease {
namespace {

using scms::github::ReleaseNode;
using scms::github::ReleaseType;

// Release searches over a fixed list, oldest first.
class StubHandler : public scms::github::GithubHandler {
 public:
  std::vector<ReleaseNode> releases;
  std::vector<std::string> tags;
  std::vector<ReleaseType> asked;

  Result<std::string> Changelog(const core::versionfilter::Version&) override { return std::string(); }
  Result<std::vector<ReleaseNode>> SearchReleases(const http::Context&, const ReleaseType& t, int) override {
    asked.push_back(t);
    return releases;
  }
  Result<std::vector<std::string>> SearchReleasesByTagHash(const http::Context& c, const ReleaseType& t) override {
    return project(c, t, [](const ReleaseNode& r) { return r.TagCommit.Oid; });
  }
  Result<std::vector<std::string>> SearchReleasesByTagName(const http::Context& c, const ReleaseType& t) override {
    return project(c, t, [](const ReleaseNode& r) { return r.TagName; });
  }
  Result<std::vector<std::string>> SearchReleasesByTitle(const http::Context& c, const ReleaseType& t) override {
    return project(c, t, [](const ReleaseNode& r) { return r.Name; });
  }
  Result<std::vector<std::string>> SearchTags(const http::Context&, int) override { return tags; }

 private:
  template <class F>
  Result<std::vector<std::string>> project(const http::Context& c, const ReleaseType& t, F f) {
    std::vector<std::string> out;
    for (const auto& r : *SearchReleases(c, t, 0)) out.push_back(f(r));
    return out;
  }
};

ReleaseNode release(const std::string& tag, const std::string& title, const timefmt::Time& published) {
  ReleaseNode n;
  n.TagName = tag;
  n.Name = title;
  n.TagCommit.Oid = std::string(40, tag.back());
  n.CreatedAt = published;
  n.PublishedAt = published;
  return n;
}

class GitHubReleaseTest : public core::log::CapturedLogTest {
 protected:
  std::unique_ptr<GitHubRelease> build(Value spec) {
    spec["owner"] = "acme";
    spec["repository"] = "app";
    auto r = GitHubRelease::New(spec);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return nullptr;
    (*r)->setHandler(stub);
    return std::move(*r);
  }
  core::result::Source source(GitHubRelease& r, Status& st) {
    core::result::Source out;
    st = r.Source({}, Resolver{}, out);
    return out;
  }

  utils::github::testing::ScopedGitHubEnv env;
  std::shared_ptr<StubHandler> stub = std::make_shared<StubHandler>();
  timefmt::Time old = timefmt::Time::Unix(1704067200);  // 2024-01-01
};

TEST_F(GitHubReleaseTest, KeysAreNormalisedOrRefused) {
  struct Case {
    std::string key, stored, logged;
  };
  for (const auto& c : std::vector<Case>{
           {"", "tagname", R"(configuration "key" not set, defaulting to "tagname")"},
           {"hash", "taghash", R"(configuration "key" set to "hash" is deprecated and should be replaced by "taghash")"},
           {"name", "tagname", R"(configuration "key" set to "name" is deprecated and should be replaced by "tagname")"},
           {"title", "title", ""},
       }) {
    auto r = build(Value::object({{"key", c.key}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->spec().Key, c.stored);
    if (!c.logged.empty()) EXPECT_NE(take().find(c.logged), std::string::npos) << c.key;
  }
  auto refused = GitHubRelease::New(Value::parse(R"({"owner": "acme", "repository": "app", "key": "Title",
                                                     "age": {"minimum": "soon"}})"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "validation error: the provided manifest configuration has the following validation errors:\n"
      R"(Value "Title" detected for key "key", accepted values for Key are 'name', "tagname", "taghash", "title", )"
      "or empty.\n\ninvalid MinimumReleaseAge \"soon\""))
      << refused.error().message();
  auto noOwner = GitHubRelease::New(Value::parse(R"({"repository": "app"})"));
  ASSERT_FALSE(noOwner);
  EXPECT_EQ(noOwner.error().message(), "github parameter(s) required: [owner]");
}

TEST_F(GitHubReleaseTest, SourceValuesByKey) {
  stub->releases = {release("v1.0.0", "First", old), release("v2.0.0", "Second", old), release("v1.5.0", "Mid", old)};
  struct Case {
    std::string spec, value;
  };
  for (const auto& c : std::vector<Case>{
           {R"({})", "v1.5.0"},
           {R"({"versionfilter": {"kind": "semver"}})", "v2.0.0"},
           {R"({"key": "title", "versionfilter": {"kind": "semver", "pattern": "~1"}})", "Mid"},
           {R"({"key": "taghash", "versionfilter": {"kind": "semver"}})", std::string(40, '0')},
       }) {
    auto r = build(Value::parse(c.spec));
    Status st;
    auto out = source(*r, st);
    ASSERT_TRUE(st) << c.spec << ": " << st.error().message();
    EXPECT_EQ(out.Result, core::result::SUCCESS);
    EXPECT_EQ(out.Information, c.value) << c.spec;
  }
  EXPECT_TRUE(stub->asked.back().Release);  // no typefilter: published releases

  auto none = build(Value::parse(R"({"versionfilter": {"kind": "semver", "pattern": ">3"}})"));
  Status st;
  source(*none, st);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("filtering github release version: ")) << st.error().message();
}

TEST_F(GitHubReleaseTest, AgeWindowAndTagFallback) {
  stub->releases = {release("v1", "", timefmt::Now())};
  auto young = build(Value::parse(R"({"age": {"minimum": "7d"}})"));
  Status st;
  auto out = source(*young, st);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out.Result, core::result::SKIPPED);
  EXPECT_EQ(out.Description, "no GitHub release matching the version filter matches the age filter yet");
  EXPECT_NE(take().find(R"(ignoring release "v1", published on )"), std::string::npos);

  stub->releases.clear();
  stub->tags = {"v1", "v2"};
  out = source(*young, st);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out.Information, "v2");
  std::string logged = take();
  EXPECT_NE(logged.find("⚠ No GitHub Release found, we fallback to published git tags"), std::string::npos);
  EXPECT_NE(logged.find("⚠ The age filter cannot be honored by the git tag fallback"), std::string::npos);

  stub->tags.clear();
  source(*young, st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no GitHub release or git tags found, exiting");
}

TEST_F(GitHubReleaseTest, ConditionTargetAndReport) {
  stub->releases = {release("v1", "One", old)};
  auto r = build(Value::parse(R"({"tag": "v1", "url": "https://u:secret@ghe.example.com", "token": "s3cr3t"})"));
  ASSERT_TRUE(r);
  bool pass = false;
  std::string message;
  ASSERT_TRUE(r->Condition({}, "v9", nullptr, {}, pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, R"(GitHub release "v1" found)");

  auto bySource = build(Value::object());
  ASSERT_TRUE(bySource->Condition({}, "v9", nullptr, {}, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, R"(GitHub release "v9" not found)");

  stub->releases.clear();
  auto typed = build(Value::parse(R"({"typefilter": {"prerelease": true}})"));
  EXPECT_FALSE(typed->typeFilter().Release);
  ASSERT_TRUE(typed->Condition({}, "v1", nullptr, {}, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "no GitHub release found");
  stub->tags = {"v1"};
  ASSERT_TRUE(bySource->Condition({}, "v1", nullptr, {}, pass, message));
  EXPECT_TRUE(pass);

  core::result::Target t;
  auto st = r->Target({}, "v1", nullptr, {}, true, t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "target not supported for the plugin GitHub Release");

  Value shown = r->ReportConfig().encode(record::Encoding{record::Format::YAML, false});
  EXPECT_EQ(shown["url"], "https://****:****@ghe.example.com");
  EXPECT_FALSE(shown.contains("token"));
  EXPECT_EQ(shown["tag"], "v1");
}

}  // namespace
}  // namespace korvatine::plugins::resources::githubrelease
