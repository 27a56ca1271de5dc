#include "pkg/plugins/resources/go/module/module.hpp"

#include <gtest/gtest.h>

#include "lib/timefmt/duration.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/plugins/resources/go/testing/fakeclient.hpp"

namespace korvatine::plugins::resources::go::gomodule {
namespace {

using testing::FakeClient;

const char* kPseudoOld = "v0.0.0-20200101000000-aaaaaaaaaaaa";
const char* kPseudoNew = "v0.0.0-20240102150405-abcdef123456";

std::string hoursAgo(int hours) {
  return timefmt::Now().Add(-hours * timefmt::Hour).Format(timefmt::RFC3339);
}

std::string info(const std::string& v, const std::string& time) {
  return "{\"Version\":\"" + v + "\",\"Time\":\"" + time + "\"}";
}

struct Fixture {
  explicit Fixture(Value spec) {
    if (!spec.contains("module")) spec["module"] = "example.com/Org/mod";
    if (!spec.contains("proxy")) spec["proxy"] = "https://one.test, https://two.test";
    auto m = GoModule::New(spec);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    mod = std::move(*m);
    mod->setHttpClient(client);
  }
  void on(const std::string& proxy, const std::string& path, int status, std::string body) {
    client->answer("https://" + proxy + "/example.com/!org/mod/" + path, status, std::move(body));
  }
  Status source() { return mod->Source({}, {}, result); }
  bool asked(const std::string& part) const {
    for (const auto& a : client->asked)
      if (a.find(part) != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::unique_ptr<GoModule> mod;
  core::result::Source result;
};

TEST(GoModule, EscapesModulePathsForProxies) {
  EXPECT_EQ(sanitizeGoModuleNameForProxy("example.com/Team/Lib"), "example.com/!team/!lib");
  EXPECT_EQ(sanitizeGoModuleNameForProxy("github.com/Azure/azure-sdk"), "github.com/!azure/azure-sdk");
  EXPECT_EQ(sanitizeGoModuleNameForProxy("example.com/\xc3\x9c\x62"), "example.com/!\xc3\xbc\x62");
  EXPECT_EQ(sanitizeGoModuleNameForProxy("example.com/v2~x_1"), "example.com/v2~x_1");
}

TEST(GoModule, ProxyListKeepsUsableEntries) {
  EXPECT_EQ(proxyList(" https://a.test ,direct,,file:///srv/proxy, off,b.test,"),
            (std::vector<std::string>{"https://a.test", "b.test"}));
  EXPECT_TRUE(proxyList("direct").empty());
}

TEST(GoModule, PseudoVersionLowerBound) {
  using core::versionfilter::Filter;
  EXPECT_EQ(pseudoVersionLowerBound(Filter{"semver", std::string(">= ") + kPseudoNew}), kPseudoNew);
  EXPECT_EQ(pseudoVersionLowerBound(Filter{"semver", std::string("<2, >=") + (kPseudoNew + 1)}), kPseudoNew);
  EXPECT_EQ(pseudoVersionLowerBound(Filter{"semver", "~1.2"}), "");
  EXPECT_EQ(pseudoVersionLowerBound(Filter{"semver", ">=1.2.0"}), "");
  EXPECT_EQ(pseudoVersionLowerBound(Filter{"latest", std::string(">=") + kPseudoNew}), "");
}

TEST(GoModule, SecondProxyOnlyWhenTheFirstHasNothing) {
  Fixture f(Value::object());
  f.on("one.test", "@v/list", 410, "gone");
  f.on("two.test", "@v/list", 200, "v1.0.0\nv1.2.0\nv1.10.0\nv2.0.0-rc.1\n");
  ASSERT_TRUE(f.source());
  EXPECT_EQ(f.result.Information, "v1.10.0");
  EXPECT_EQ(f.result.Description, "version v1.10.0 found for the GO module \"example.com/Org/mod\"");
}

TEST(GoModule, FilterMismatchOnTheFirstProxyFailsAtOnce) {
  Fixture f(Value::parse(R"({"versionfilter":{"kind":"semver","pattern":"~3"}})"));
  f.on("one.test", "@v/list", 200, "v1.0.0\n");
  f.on("two.test", "@v/list", 200, "v3.0.0\n");
  auto st = f.source();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("searching go module version: ")) << st.error().message();
  EXPECT_FALSE(f.asked("two.test"));
}

TEST(GoModule, UntaggedModuleFallsBackToTheLatestVersion) {
  {
    Fixture f(Value::object());
    f.on("one.test", "@v/list", 200, "");
    f.on("one.test", "@latest", 200, info(kPseudoNew, hoursAgo(1)));
    ASSERT_TRUE(f.source());
    EXPECT_EQ(f.result.Information, kPseudoNew);
  }
  {
    Fixture f(Value::parse(R"({"versionfilter":{"kind":"semver","pattern":"~1.2"}})"));
    f.on("one.test", "@v/list", 200, "");
    f.on("two.test", "@v/list", 200, "");
    auto st = f.source();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "searching go module version: GO module \"example.com/Org/mod\" not found on proxy \"https://one.test, "
              "https://two.test\"");
    EXPECT_FALSE(f.asked("@latest"));
  }
}

TEST(GoModule, PseudoVersionBoundPrefersReleases) {
  Value spec = Value::object();
  spec["versionfilter"] = {{"kind", "semver"}, {"pattern", std::string(">= ") + kPseudoNew}};
  {
    Fixture f(spec);
    f.on("one.test", "@v/list", 200, "v1.0.0\nv1.1.0-rc.1\n");
    ASSERT_TRUE(f.source());
    EXPECT_EQ(f.result.Information, "v1.0.0");
  }
  {
    Fixture f(spec);
    f.on("one.test", "@v/list", 200, "");
    f.on("one.test", "@latest", 200, info(kPseudoOld, hoursAgo(1)));
    ASSERT_TRUE(f.source());
    EXPECT_EQ(f.result.Result, "-");
    EXPECT_EQ(f.result.Description, std::string("no version newer than the pseudo version \"") + kPseudoNew +
                                        "\" for GO module \"example.com/Org/mod\"");
  }
}

TEST(GoModule, LatestWithAgeWindowTakesTheNewestPublished) {
  Fixture f(Value::parse(R"({"versionfilter":{"kind":"latest"},"age":{"minimum":"2d"}})"));
  f.on("one.test", "@v/list", 200, "v1.0.0\nv2.0.0\nv1.5.0\nv1.6.0\n");
  f.on("one.test", "@v/v1.0.0.info", 200, info("v1.0.0", hoursAgo(24 * 30)));
  f.on("one.test", "@v/v2.0.0.info", 200, info("v2.0.0", hoursAgo(24 * 20)));
  f.on("one.test", "@v/v1.5.0.info", 200, info("v1.5.0", hoursAgo(24 * 10)));
  f.on("one.test", "@v/v1.6.0.info", 200, info("v1.6.0", hoursAgo(1)));
  ASSERT_TRUE(f.source());
  EXPECT_EQ(f.result.Information, "v1.5.0");
}

TEST(GoModule, AgeWindowWithoutDatesIsSkipped) {
  Fixture f(Value::parse(R"({"age":{"maximum":"1y"}})"));
  f.on("one.test", "@v/list", 200, "v1.0.0\nv1.1.0\n");
  f.on("one.test", "@v/v1.0.0.info", 200, info("v1.0.0", "yesterday"));
  f.on("one.test", "@v/v1.1.0.info", 500, "");
  ASSERT_TRUE(f.source());
  EXPECT_EQ(f.result.Result, "-");
  EXPECT_EQ(f.result.Description, "no version of the GO module \"example.com/Org/mod\" matches the age filter yet");
}

TEST(GoModule, DirectAloneIsNoProxy) {
  Fixture f(Value::parse(R"({"proxy":"direct"})"));
  auto st = f.source();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "searching go module version: GO module \"example.com/Org/mod\" not found on proxy \"direct\"");
  EXPECT_TRUE(f.client->asked.empty());
}

TEST(GoModule, ConfigurationErrors) {
  auto m = GoModule::New(Value::parse(R"({"module":"m","age":{"minimum":"soon"}})"));
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("wrong age spec ")) << m.error().message();
  auto r = GoModule::New(Value::parse(R"({"module":"m","proxy":"https://u:secret@p.test"})"));
  ASSERT_TRUE(r);
  const record::Any report = (*r)->ReportConfig();
  const Spec* shown = report.as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Proxy, "https://****:****@p.test");
}

TEST(GoModule, ConditionTriesEachProxy) {
  Fixture f(Value::parse(R"({"version":"v1.3.0"})"));
  f.on("two.test", "@v/v1.3.0.info", 200, info("v1.3.0", hoursAgo(5)));
  bool pass = false;
  std::string message;
  ASSERT_TRUE(f.mod->Condition({}, "", nullptr, {}, pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "version \"v1.3.0\" available");
  ASSERT_TRUE(f.mod->Condition({}, "", nullptr, {}, pass, message));
  Fixture g(Value::object());
  ASSERT_TRUE(g.mod->Condition({}, "v9.0.0", nullptr, {}, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "version \"v9.0.0\" doesn't exist");
}

TEST(GoModule, GoImportPages) {
  EXPECT_EQ(getGitRepositoryURL(R"(<html><head>
    <meta name="go-import" content="example.com/a git https://first.test/a">
    <meta name="go-import" content="example.com/b mod https://proxy.test">
    <meta name="go-import" content="example.com/m
       git https://github.com/acme/m">
    </head></html>)"),
            "https://github.com/acme/m");
  EXPECT_EQ(getGitRepositoryURL(R"(<meta name="go-import" content="example.com/m hg https://hg.test/m">)"), "");
  EXPECT_EQ(getGitRepositoryURL("not html at all"), "");
}

TEST(GoModule, ReleaseNotesFollowTheGoImportPageOnce) {
  Fixture f(Value::parse(R"({"module":"example.com/m"})"));
  auto page = std::make_shared<FakeClient>();
  page->answer("https://example.com/m?go-get=1", 200,
               R"(<meta name="go-import" content="example.com/m git https://github.com/acme/m.git/">)");
  page->answer("https://other.test/x?go-get=1", 200,
               R"(<meta name="go-import" content="other.test/x git https://loop.test/x">)");
  f.mod->setPageClient(page);
  std::vector<std::string> searched;
  NoteSearches notes = changelog::releasenotes::Default();
  notes.GitHub = [&](const std::string& owner, const std::string& repo, const std::string& from,
                     const std::string& to) -> Result<core::result::Changelogs> {
    searched.push_back(owner + "/" + repo + " " + from + ".." + to);
    return core::result::Changelogs{core::result::Changelog{"v1.1.0", "notes", "", ""}};
  };
  notes.Gitea = [&](const std::string& ref, const std::string&, const std::string&) {
    searched.push_back("gitea " + ref);
    return ref.starts_with("codeberg.org/") ? std::optional<core::result::Changelogs>(core::result::Changelogs{})
                                            : std::nullopt;
  };
  f.mod->setNoteSearches(notes);
  auto found = f.mod->Changelog("v1.0.0", "v1.1.0");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(searched, (std::vector<std::string>{"gitea example.com/m", "acme/m.git v1.0.0..v1.1.0"}));
  auto gitea = f.mod->DetectChangelogSource("codeberg.org/a/b", "", "v1", false);
  ASSERT_TRUE(gitea);
  EXPECT_TRUE(gitea->empty());
  EXPECT_EQ(searched.back(), "gitea codeberg.org/a/b");
  EXPECT_EQ(page->asked.size(), 1u) << "a Gitea-family answer needs no page";
  EXPECT_FALSE(f.mod->DetectChangelogSource("other.test/x", "", "v1", false));
  EXPECT_EQ(page->asked.back(), "https://other.test/x?go-get=1");
  EXPECT_EQ(page->asked.size(), 2u) << "the page a page names is not read";
  EXPECT_FALSE(f.mod->DetectChangelogSource("github.com/acme", "", "v1", false));
}

}  // namespace
}  // namespace korvatine::plugins::resources::go::gomodule
