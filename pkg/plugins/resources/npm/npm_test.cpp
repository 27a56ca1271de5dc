/*
 * Checks the npm resource at two levels: the parsing and naming functions on literal input, and
 * whole Npm objects against an HTTP server in the same process. In the second group a test puts
 * package documents into a map keyed by request path, builds an Npm pointed at the server, and
 * compares the result, status or message it gets. The server records each request's path and
 * Authorization header, so address building and token use can be checked as well. Documents have
 * to be in place before the call that fetches them, and replacement searches before the object is
 * built.
 */
#include "pkg/plugins/resources/npm/npm.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::plugins::resources::npm {
namespace {

using core::result::Changelogs;
using fs::testing::TempDir;
namespace pr = core::pathresolver;

// Counts back from the current time, so a release meant to be 1 day old stays inside or outside
// its window whenever the tests run.
std::string daysAgo(int days) {
  return timefmt::Now().Add(-days * 24 * timefmt::Hour).Format(timefmt::RFC3339);
}

TEST(Npmrc, ReadsTheDefaultSection) {
  // Covers the line rules at once: the blanks around "registry" are trimmed, the quoted token
  // loses its quotes, "flag" has no "=" and is dropped, and reading stops at "[section]". The
  // token's key contains colons and slashes, since only the first "=" splits a line.
  auto lines = parseNpmrc(
      "; comment\n# another\n registry = https://r.example/ \n"
      "//localhost:4873/:_authToken=\"tok\"\nemail=a@b\nflag\n[section]\nignored=1\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::pair<std::string, std::string>>{
                        {"registry", "https://r.example/"}, {"//localhost:4873/:_authToken", "tok"}, {"email", "a@b"}}));
  // The header opens on the second line and the message says 2, so lines are counted from 1.
  auto broken = parseNpmrc("a=1\n[unclosed\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "unclosed section header at line 2");
}

TEST(Npmrc, ScopesAndTokensAsNpmReadsThem) {
  // One .npmrc mixes entries that take effect with entries that must not.
  TempDir dir;
  const std::string rc = dir.path() + "/npmrc";
  ASSERT_TRUE(fs::WriteFile(rc,
                            "registry=https://ignored.example/\n"
                            "@acme:registry=https://localhost:4873/\n"
                            "//localhost:4873/:_authToken=T0K\n"
                            "//localhost:4873/:always-auth=true\n"
                            "@plain:registry=http://insecure.example/\n"
                            "@notoken:registry=https://npm.example/path\n"
                            "//other.example/:_authToken=OTHER\n"));
  auto cfg = getNpmrcConfig(rc, "", "deftok", dir.path());
  ASSERT_TRUE(cfg) << cfg.error().message();
  // The url argument is empty, so the public registry is the default. The file's plain "registry"
  // line does not replace it.
  EXPECT_EQ(cfg->Registries.at("default"), (Registry{"deftok", DefaultRegistryURL}));
  // The token line and the scope line meet in one entry because both name the location
  // "localhost:4873/". The always-auth line adds nothing to it.
  EXPECT_EQ(cfg->Registries.at("localhost:4873/"), (Registry{"T0K", "https://localhost:4873/"}));
  // "@plain" is absent because its address is http, and "npm.example/path" has gained the trailing
  // slash that joining a package name needs.
  EXPECT_EQ(cfg->Scopes, (std::map<std::string, std::string>{{"@acme", "localhost:4873/"},
                                                             {"@notoken", "npm.example/path/"}}));
  // "@notoken/x" gets an empty token and not "deftok", so the default registry's token is not sent
  // to another registry. "@plain/x" has no accepted scope registry and "@acme" has no slash, so
  // both fall back to the default.
  const std::pair<std::string, Registry> cases[] = {
      {"@acme/tool", {"T0K", "https://localhost:4873/"}},
      {"@notoken/x", {"", "https://npm.example/path/"}},
      {"@plain/x", {"deftok", DefaultRegistryURL}},
      {"@acme", {"deftok", DefaultRegistryURL}},
      {"tool", {"deftok", DefaultRegistryURL}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(registryFor(*cfg, name), want) << name;
}

TEST(Npmrc, MissingFileFallsBackToHome) {
  TempDir home;
  ASSERT_TRUE(fs::WriteFile(home.path() + "/.npmrc", "@h:registry=https://home.example/\n"));
  // The given path does not exist, so the .npmrc in the home directory is read; the url argument
  // still sets the default registry.
  auto cfg = getNpmrcConfig(home.path() + "/nope", "http://127.0.0.1:1/", "", home.path());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Scopes.at("@h"), "home.example/");
  EXPECT_EQ(cfg->Registries.at("default").Url, "http://127.0.0.1:1/");
  TempDir empty;
  // With no file at all, the result is the default registry alone and not an error.
  auto none = getNpmrcConfig("", "", "", empty.path());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Registries.size(), 1u);
  EXPECT_TRUE(none->Scopes.empty());
}

TEST(NpmName, OnlyPlainAndScopedNames) {
  for (const char* good : {"left-pad", "@acme/tool", "a.b_c~d", "@a-b/c.d"}) EXPECT_TRUE(validateName(good)) << good;
  // The name is put into an address unescaped, so characters that would change the path or query
  // are refused: "x?y" for its query mark, "%2e%2e" for its percent signs, "@acme/../x" and
  // "@a/b/c" for the extra slashes.
  for (const char* bad : {"", ".hidden", "_x", "@acme", "@/x", "@acme/", "a/b", "@acme/../x", "@a/b/c", "a b",
                          "@acme/_x", "x?y", "%2e%2e"}) {
    auto st = validateName(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), format("npm package name %q is not valid", bad));
  }
}

TEST(NpmDocument, VersionsInDocumentOrder) {
  // The first "2.0.0" holds an array with an object in it, whose keys must not be taken for
  // versions. The second "2.0.0" is listed again although its value is null, and "9.9.9" belongs
  // to "z", after "versions" has ended.
  auto ordered = getOrderedVersions(
      R"({"name":"x","time":{"1.0.0":"t"},"versions":{"2.0.0":{"a":[1,{"b":2}]},"1.0.0":{},"2.0.0":null,"10.0.0":{}},"z":{"9.9.9":{}}})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(*ordered, (std::vector<std::string>{"2.0.0", "1.0.0", "2.0.0", "10.0.0"}));
  // A missing member and a member of the wrong type give different messages.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"name":"x"})", "error decoding json: \"EOF\""},
      {R"({"versions":[1]})", "error decoding json: expected string key but got: json.Delim"},
  };
  for (const auto& [body, want] : failures) {
    auto got = getOrderedVersions(body);
    ASSERT_FALSE(got) << body;
    EXPECT_EQ(got.error().message(), want);
  }
  // Input that ends inside the object is a parse error, even though "versions" was already found.
  EXPECT_FALSE(getOrderedVersions("{\"versions\":{"));
  auto missing = parseData(R"({"name":"x"})");
  ASSERT_FALSE(missing);
  // parseData quotes a message that already holds quotes, hence the doubled escaping.
  EXPECT_EQ(missing.error().message(), "error getting ordered versions: \"error decoding json: \\\"EOF\\\"\"");
}

TEST(NpmDocument, RepositoryShorthands) {
  // The last three come back unchanged: an unknown prefix, a path with two slashes, and a path
  // with none.
  const std::pair<std::string, std::string> cases[] = {
      {"github:owner/repo", "git+https://github.com/owner/repo.git"},
      {"owner/repo", "git+https://github.com/owner/repo.git"},
      {"gitlab:group/project", "git+https://gitlab.com/group/project.git"},
      {"bitbucket:team/repo", "git+https://bitbucket.org/team/repo.git"},
      {"https://host/owner/repo", "https://host/owner/repo"},
      {"github:group/sub/project", "github:group/sub/project"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(repositoryShorthandURL(in), want) << in;
}

TEST(NpmDocument, RangeInPublicationOrder) {
  const std::vector<std::string> ordered{"1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0"};
  struct Case {
    std::string from, to;
    std::vector<std::string> want;
  };
  // In the third case the bounds are reversed: 1.1.0 is met first and ends the walk, so it is the
  // whole result. In the last case neither bound exists and nothing is collected.
  const Case cases[] = {
      {"1.1.0", "1.3.0", {"1.1.0", "1.2.0", "1.3.0"}},
      {"", "", ordered},
      {"1.3.0", "1.1.0", {"1.1.0"}},
      {"1.3.0", "", {"1.3.0", "1.4.0"}},
      {"9.0.0", "9.1.0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(filterVersions(ordered, c.from, c.to), c.want) << c.from << ".." << c.to;
}

// A registry on 127.0.0.1 serving one document per package path.
class NpmRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // One pattern takes all GET paths; what is answered depends on the documents map at the time
    // of the request.
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads, so its use of the shared containers is
      // serialised.
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the lookup, so a request that ends in 404 leaves its path and header too.
      // The two vectors grow together and their indexes match.
      paths.push_back(req.path);
      auths.push_back(req.get_header_value("Authorization"));
      auto it = documents.find(req.path);
      if (it == documents.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Not found"})", "application/json");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    server.Start();
  }

  // Fills in the local server as registry unless the spec names one. The temporary home keeps the
  // .npmrc of whoever runs the tests out of the result.
  std::unique_ptr<Npm> make(Value spec) {
    if (!spec.contains("url")) spec["url"] = server.URL("/");
    auto n = Npm::New(spec, home.path());
    EXPECT_TRUE(n) << (n ? "" : n.error().message());
    // EXPECT_TRUE does not stop the function, so a failed construction has to return before n is
    // used.
    if (!n) return nullptr;
    (*n)->setSearches(searches);
    return std::move(*n);
  }
  // Without st the call is expected to succeed; with st the status is handed to the test, which is
  // how failures are examined.
  core::result::Source source(Npm& n, Status* st = nullptr) {
    core::result::Source out;
    Status s = n.Source({}, pr::New(nullptr, home.path(), {}), out);
    if (st) *st = s;
    else EXPECT_TRUE(s) << s.error().message();
    return out;
  }
  // Expects an ok status, so it suits versions that are missing or outside the window, but not
  // calls that return an error.
  std::pair<bool, std::string> condition(Npm& n, const std::string& value) {
    bool pass = false;
    std::string msg;
    Status s = n.Condition({}, value, nullptr, pr::New(nullptr, home.path(), {}), pass, msg);
    EXPECT_TRUE(s) << s.error().message();
    return {pass, msg};
  }

  // is-number: 6.0.0 and 7.0.0 published long ago, latest 7.0.0.
  static std::string isNumber() {
    // "created" in the time object is no version. It has no effect because dates are looked up by
    // version name.
    return R"({"name":"is-number","dist-tags":{"latest":"7.0.0"},
      "versions":{"6.0.0":{"name":"is-number","version":"6.0.0"},"7.0.0":{"name":"is-number","version":"7.0.0"}},
      "time":{"created":"2014-01-01T00:00:00.000Z","6.0.0":"2018-04-01T00:00:00.000Z","7.0.0":"2018-06-01T00:00:00.000Z"},
      "repository":{"type":"git","url":"git+https://github.com/jonschlinkert/is-number.git"}})";
  }

  TempDir home;
  http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, std::string> documents;
  std::vector<std::string> paths, auths;
  // make copies these into the object, so a test has to replace them before calling it.
  changelog::releasenotes::Searches searches = changelog::releasenotes::Default();
};

TEST_F(NpmRegistry, LatestTagAndFilters) {
  documents["/is-number"] = isNumber();
  // No versionfilter is given, and the tag decides.
  auto latest = make({{"name", "is-number"}});
  auto out = source(*latest);
  EXPECT_EQ(out.Information, "7.0.0");
  EXPECT_EQ(out.Result, "✔");
  EXPECT_EQ(out.Description, "version 7.0.0 found for package name \"is-number\"");
  // "~6" allows 6.x versions, which leaves 6.0.0 although 7.0.0 is newer and tagged.
  auto tilde = make({{"name", "is-number"}, {"versionfilter", {{"kind", "semver"}, {"pattern", "~6"}}}});
  EXPECT_EQ(source(*tilde).Information, "6.0.0");
  // Kind "latest" reads the dist-tag, whatever the pattern would pick.
  auto pinned = make({{"name", "is-number"}, {"versionfilter", {{"kind", "latest"}, {"pattern", "6.0.0"}}}});
  EXPECT_EQ(source(*pinned).Information, "7.0.0");
}

TEST_F(NpmRegistry, VersionOrderForTheFilter) {
  // Sorted as text, "1.9.0" would come last and be picked; version order puts 1.10.0 last. "junk"
  // is no semantic version and must not upset the choice.
  documents["/pad"] = R"({"dist-tags":{},"versions":{"1.10.0":{"version":"1.10.0"},"1.9.0":{"version":"1.9.0"},
    "junk":{"version":"junk"}}})";
  auto regex = make({{"name", "pad"}, {"versionfilter", {{"kind", "regex"}, {"pattern", "^1\\."}}}});
  EXPECT_EQ(source(*regex).Information, "1.10.0");
  // Without dist-tags the latest kind has nothing to give.
  auto latest = make({{"name", "pad"}});
  Status st;
  source(*latest, &st);
  ASSERT_FALSE(st);
  // The two spaces in a row are where the empty version was inserted.
  EXPECT_EQ(st.error().message(), "unknown version  found for package name pad ");
}

TEST_F(NpmRegistry, DeprecatedVersions) {
  // 2.1.0 carries an empty deprecation text, which does not count as a mark.
  documents["/dep"] = R"({"versions":{"1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0","deprecated":"use 3"},
    "2.1.0":{"version":"2.1.0","deprecated":""}}})";
  documents["/alldep"] = R"({"versions":{"1.0.0":{"version":"1.0.0","deprecated":"old"},
    "2.0.0":{"version":"2.0.0","deprecated":"old"}}})";
  // The pattern keeps 2.1.0 out, so the two results depend on 2.0.0 alone: dropped as deprecated
  // it leaves 1.0.0, and allowed it wins.
  const Value semver = {{"kind", "semver"}, {"pattern", "<2.1.0"}};
  EXPECT_EQ(source(*make({{"name", "dep"}, {"versionfilter", semver}})).Information, "1.0.0");
  EXPECT_EQ(source(*make({{"name", "dep"}, {"versionfilter", semver}, {"allowdeprecatedversion", true}})).Information,
            "2.0.0");
  // With nothing but deprecated versions, they are used instead of failing, and the newest is
  // taken.
  EXPECT_EQ(source(*make({{"name", "alldep"}, {"versionfilter", {{"kind", "semver"}}}})).Information, "2.0.0");
}

TEST_F(NpmRegistry, AgeWindows) {
  documents["/is-number"] = isNumber();
  // Both versions date from 2018, far beyond a maximum of one year, so the window is empty.
  auto tooOld = make({{"name", "is-number"}, {"age", {{"maximum", "1y"}}}});
  auto out = source(*tooOld);
  EXPECT_EQ(out.Result, "-");
  EXPECT_EQ(out.Description, "no version of the npm package \"is-number\" matches the age filter yet");
  // The same age error that makes the source a skip is no error for the condition: it answers
  // false with an ok status.
  EXPECT_EQ(condition(*tooOld, "7.0.0"),
            std::make_pair(false, std::string("Version \"7.0.0\" doesn't exist or doesn't match the age filter\n")));

  // The latest was published yesterday: the most recent older release
  // that is no prerelease, else the most recent prerelease.
  documents["/fresh"] = R"({"dist-tags":{"latest":"3.0.0"},"versions":{
      "1.0.0":{"version":"1.0.0"},"2.0.0":{"version":"2.0.0"},"2.1.0-rc.1":{"version":"2.1.0-rc.1"},"3.0.0":{"version":"3.0.0"}},
      "time":{"1.0.0":")" + daysAgo(300) + R"(","2.0.0":")" + daysAgo(30) + R"(","2.1.0-rc.1":")" + daysAgo(20) +
                        R"(","3.0.0":")" + daysAgo(1) + R"("}})";
  auto week = make({{"name", "fresh"}, {"age", {{"minimum", "7d"}}}});
  // 2.1.0-rc.1 is 20 days old and was published later than 2.0.0, yet the release is preferred.
  EXPECT_EQ(source(*week).Information, "2.0.0");
  EXPECT_TRUE(condition(*week, "2.0.0").first);
  // 3.0.0 is published but 1 day old, so within this window it counts as not available.
  EXPECT_FALSE(condition(*week, "3.0.0").first);
  documents["/pre"] = R"({"dist-tags":{"latest":"3.0.0"},"versions":{"2.1.0-rc.1":{"version":"2.1.0-rc.1"},
      "3.0.0":{"version":"3.0.0"}},"time":{"2.1.0-rc.1":")" + daysAgo(20) + R"(","3.0.0":")" + daysAgo(1) + R"("}})";
  // The prerelease is the sole version older than 7 days, so the second walk, which accepts
  // prereleases, returns it.
  EXPECT_EQ(source(*make({{"name", "pre"}, {"age", {{"minimum", "7d"}}}})).Information, "2.1.0-rc.1");

  // Filter kinds go through the age search; a held-back pick is a skip.
  auto semverWeek = make({{"name", "fresh"}, {"age", {{"minimum", "7d"}}}, {"versionfilter", {{"kind", "semver"}, {"pattern", ">=3"}}}});
  out = source(*semverWeek);
  EXPECT_EQ(out.Result, "-");

  // No publication times at all: skipped too.
  documents["/undated"] = R"({"dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"version":"1.0.0"}}})";
  out = source(*make({{"name", "undated"}, {"age", {{"minimum", "7d"}}}}));
  EXPECT_EQ(out.Result, "-");
  EXPECT_EQ(out.Description, "no version of the npm package \"undated\" matches the age filter yet");
}

TEST_F(NpmRegistry, Condition) {
  documents["/is-number"] = isNumber();
  auto n = make({{"name", "is-number"}});
  EXPECT_EQ(condition(*n, "6.0.0"), std::make_pair(true, std::string("release version \"6.0.0\" available")));
  EXPECT_EQ(condition(*n, "9.9.9"), std::make_pair(false, std::string("Version \"9.9.9\" doesn't exist\n")));
  // The version in the spec wins over the value passed in, so "9.9.9" is never looked up.
  auto pinned = make({{"name", "is-number"}, {"version", "7.0.0"}});
  EXPECT_TRUE(condition(*pinned, "9.9.9").first);
  bool pass = true;
  std::string msg;
  // Called directly because the helper expects an ok status. The version is checked before any
  // fetch.
  auto st = n->Condition({}, "", nullptr, pr::New(nullptr, home.path(), {}), pass, msg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no version defined");
}

TEST_F(NpmRegistry, AddressesTokensAndErrors) {
  documents["/npmleft-pad"] = R"({"dist-tags":{"latest":"1.3.0"},"versions":{"1.3.0":{"version":"1.3.0"}}})";
  // The address lacks its final "/", which makes the plain join visible: the request goes to
  // "/npmleft-pad".
  auto joined = make({{"name", "left-pad"}, {"url", server.URL("/npm")}, {"registrytoken", "s3cret"}});
  EXPECT_EQ(source(*joined).Information, "1.3.0");
  EXPECT_EQ(paths.back(), "/npmleft-pad");
  EXPECT_EQ(auths.back(), "Bearer s3cret");
  auto rc = joined->ReportConfig();
  // Searches the encoded report as text, so the token is caught under whatever key it might
  // appear.
  EXPECT_EQ(json::Marshal(rc.encode(record::Encoding{}))->find("s3cret"), std::string::npos);

  auto missing = make({{"name", "gone"}});
  Status st;
  source(*missing, &st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "npm registry answered HTTP 404 for package \"gone\"");

  // These are refused by New itself, before any request. In the first the name is absent, and in
  // the third the age cannot be read.
  const std::pair<Value, std::string> refused[] = {
      {Value{{"url", "x"}}, "npm package name not defined"},
      {Value{{"name", "../x"}}, "npm package name \"../x\" is not valid"},
      {Value{{"name", "x"}, {"age", {{"minimum", "soon"}}}}, "wrong age spec invalid MinimumReleaseAge \"soon\": "},
  };
  for (const auto& [spec, want] : refused) {
    auto r = Npm::New(spec, home.path());
    ASSERT_FALSE(r) << want;
    // Compares only the beginning, because the age message goes on with further detail after the
    // colon.
    EXPECT_EQ(r.error().message().substr(0, want.size()), want);
  }
  auto target = make({{"name", "x"}});
  core::result::Target t;
  auto ts = target->Target({}, "1", nullptr, pr::New(nullptr, home.path(), {}), true, t);
  ASSERT_FALSE(ts);
  EXPECT_EQ(ts.error().message(), "Target not supported for the plugin Npm");
}

TEST_F(NpmRegistry, ReleaseNotes) {
  std::vector<std::string> githubAsked, giteaAsked;
  // Answers with notes for "v7.0.0" alone, so the plain spelling finds nothing and the search has
  // to be repeated with the prefix.
  searches.GitHub = [&](const std::string& owner, const std::string& repo, const std::string& from,
                        const std::string& to) -> Result<Changelogs> {
    githubAsked.push_back(owner + "/" + repo + " " + from + ".." + to);
    if (to == "v7.0.0") return Changelogs{{.Title = "v7.0.0", .Body = "notes"}};
    return Changelogs{};
  };
  // Finds nothing and records what it was asked, so the fallback to the registry can be observed.
  searches.Gitea = [&](const std::string& ref, const std::string& from,
                       const std::string& to) -> std::optional<Changelogs> {
    giteaAsked.push_back(ref + " " + from + ".." + to);
    return std::nullopt;
  };
  documents["/is-number"] = isNumber();
  auto n = make({{"name", "is-number"}});
  auto notes = n->Changelog("6.0.0", "7.0.0");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->at(0).Title, "v7.0.0");
  // Shows the order of attempts: the versions as given, then both bounds with a "v".
  EXPECT_EQ(githubAsked, (std::vector<std::string>{"jonschlinkert/is-number 6.0.0..7.0.0",
                                                   "jonschlinkert/is-number v6.0.0..v7.0.0"}));
  // The first source with notes ends the search.
  EXPECT_TRUE(giteaAsked.empty());

  // Another host: only the Gitea-family search, then the registry's notes.
  githubAsked.clear();
  documents["/elsewhere"] = R"({"dist-tags":{"latest":"1.2.0"},"repository":{"type":"git","url":"git+https://codeberg.org/o/r.git"},
    "versions":{"1.0.0":{"version":"1.0.0"},"1.1.0":{"version":"1.1.0","deprecated":"broken"},"1.2.0":{"version":"1.2.0"}}})";
  notes = make({{"name", "elsewhere"}})->Changelog("1.1.0", "1.2.0");
  ASSERT_TRUE(notes);
  // Both bounds are included and 1.0.0 lies before the range, which leaves two notes.
  ASSERT_EQ(notes->size(), 2u);
  EXPECT_EQ(notes->at(0).Title, "1.1.0");
  EXPECT_EQ(notes->at(0).Body, "Deprecated warning: broken");
  EXPECT_EQ(notes->at(1).Title, "1.2.0");
  EXPECT_EQ(notes->at(1).Body, "");
  EXPECT_TRUE(githubAsked.empty());
  // The Gitea search receives the address unshortened, and is also tried with both spellings.
  EXPECT_EQ(giteaAsked, (std::vector<std::string>{"git+https://codeberg.org/o/r.git 1.1.0..1.2.0",
                                                  "git+https://codeberg.org/o/r.git v1.1.0..v1.2.0"}));

  // Not a git repository: straight to the registry.
  giteaAsked.clear();
  documents["/svn"] = R"({"repository":{"type":"svn","url":"svn://x"},"versions":{"1.0.0":{"version":"1.0.0"}}})";
  // An empty `from` starts no collecting, so just the version named by `to` gets a note.
  notes = make({{"name", "svn"}})->Changelog("", "1.0.0");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->at(0).Title, "1.0.0");
  EXPECT_TRUE(giteaAsked.empty());
  // A failed fetch gives no notes instead of an error.
  EXPECT_FALSE(make({{"name", "gone"}})->Changelog("1", "2"));
}

TEST_F(NpmRegistry, TheTokenDoesNotFollowARedirectToAnotherHost) {
  // The entry is empty because the outcome of the lookup does not matter here; only the headers
  // that reach each host do.
  http::testing::RedirectProbe probe(302, R"({"dist-tags":{"latest":"1.3.0"},"versions":{"1.3.0":{}}})");
  auto n = make({{"name", "left-pad"}, {"url", probe.URL("/")}, {"registrytoken", "s3cret"}});
  Status st;
  // The status is taken but not checked, so the test holds whether or not a version is found.
  source(*n, &st);
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Bearer s3cret"});
  // Proves that the redirect was followed. Without this, the check for leaked headers would pass
  // without showing anything.
  EXPECT_GE(probe.Landed(), 1);
  // The message part is evaluated only when the expectation fails, and then the list has a first
  // element.
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::resources::npm
