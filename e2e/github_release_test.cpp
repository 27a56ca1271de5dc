// GitHub releases through the built program against the fake GitHub: the
// `githubrelease` resource as source, condition and refused target, release
// notes over the REST API, and the `githubsearch` SCM expanding a manifest.

#include <gtest/gtest.h>

#include <memory>

#include "e2e/githubfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"

namespace korvatine::e2e {
namespace {

using testservers::github::FakeRelease;
using testservers::github::Listings;

// Feeds the program manifests with a `githubrelease` resource and reads its choices from the
// printed output, and from the fake's request log where the number of calls matters. Listings
// supplies releases and tags on top of the inherited gh, and its page size forces paging with only
// a few entries. resource() builds the shared block which source() and condition() wrap and run
// through `pipeline diff`. The search fixture further down reuses the members but sets up
// repositories of its own.
class GithubRelease : public GitHubFixture {
 protected:
  void SetUp() override {
    GitHubFixture::SetUp();
    listings = std::make_unique<Listings>(gh);
    gh.CreateRepository("acme", "app", {{"values.yaml", "tag: v1.0.0\nother: v1.0.0\n"}});
  }
  // The block is indented to sit under an ID in `sources:`, `conditions:` or `targets:` alike.
  // `extra` continues its `spec:`, so its lines start with six spaces and end with a newline.
  std::string resource(const std::string& extra) {
    return "    kind: githubrelease\n    spec:\n      url: " + gh.URL() +
           "\n      owner: acme\n      repository: app\n" + extra;
  }
  RunResult source(const std::string& extra) {
    s.write("m.yaml", "name: rel\nsources:\n  release:\n" + resource(extra));
    return run({"pipeline", "diff", "--config", "m.yaml"});
  }
  RunResult condition(const std::string& extra) {
    s.write("m.yaml", "name: rel\nconditions:\n  release:\n    disablesourceinput: true\n" + resource(extra));
    return run({"pipeline", "diff", "--config", "m.yaml"});
  }

  std::unique_ptr<Listings> listings;
};

TEST_F(GithubRelease, SourcePicksTheNewestReleaseOrTheDraftAskedFor) {
  // 3.0 is the highest version but a draft: the plain source must pass over it and answer 2.0, and
  // only a type filter asking for drafts may return it.
  for (const char* tag : {"1.0", "1.1", "2.0"}) listings->AddRelease("acme", "app", FakeRelease{.tagName = tag});
  listings->AddRelease("acme", "app", FakeRelease{.tagName = "3.0", .draft = true});
  // Four releases at two per page make two pages, so a lookup that stopped after the first would
  // not see them all.
  listings->SetPageSize(2);  // two GraphQL pages

  RunResult r = source("");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(GitHub release version "2.0" found matching pattern "latest" of kind "latest")"))
      << output;

  r = source("      typefilter:\n        draft: true\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(GitHub release version "3.0" found)")) << output;
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

TEST_F(GithubRelease, WithoutReleasesATypeFilterFailsAndOtherwiseTagsAreUsed) {
  RunResult r = source("      typefilter:\n        release: true\n");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no GitHub release found, exiting")) << output;

  // A condition reports the missing release in its own words, without the source's `exiting`. The
  // negative check works because output holds only the latest run's text.
  r = condition("      tag: v1\n      typefilter:\n        release: true\n");
  EXPECT_TRUE(contains(output, "no GitHub release found")) << output;
  EXPECT_FALSE(contains(output, "no GitHub release found, exiting")) << output;

  // Tags without releases: with no type filter the lookup falls back to them, and the source takes
  // v2 as the newer of the two.
  listings->AddTag("acme", "app", "v1");
  listings->AddTag("acme", "app", "v2");
  r = source("");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "⚠ No GitHub Release found, we fallback to published git tags")) << output;
  EXPECT_TRUE(contains(output, R"(GitHub release version "v2" found)")) << output;

  r = condition("      tag: v1\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(GitHub release "v1" found)")) << output;
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

TEST_F(GithubRelease, KeysAndTarget) {
  // The tag commit is a recognizable 40-character ID, so the `hash` key can be seen to return the
  // commit and not the tag name or title.
  listings->AddRelease("acme", "app", FakeRelease{.tagName = "v1.0.0", .name = "First", .tagCommit = std::string(40, 'a')});
  RunResult r = source("      key: hash\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(configuration "key" set to "hash" is deprecated and should be replaced by "taghash")"))
      << output;
  EXPECT_TRUE(contains(output, "GitHub release version \"" + std::string(40, 'a') + "\" found")) << output;

  // `title` is an accepted key, so the refusal of `Title` shows that keys are matched with their
  // case.
  r = source("      key: Title\n");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Value "Title" detected for key "key", accepted values for Key are 'name', "tagname", )"
                               R"("taghash", "title", or empty.)"))
      << output;

  // Written by hand because source() and condition() cover only the other two stages; a release
  // can be read but not written to.
  s.write("m.yaml", "name: rel\ntargets:\n  release:\n    disablesourceinput: true\n" + resource(""));
  r = run({"pipeline", "diff", "--config", "m.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "target not supported for the plugin GitHub Release")) << output;
}

TEST_F(GithubRelease, ReleaseNotesComeOverTheRestApiOnce) {
  // The file holds v1.0.0 and the filter selects v1.2.0, so the notes run from v1.2.0 down to
  // v1.0.0, both included. v0.9.0 and v1.3.0 lie just outside at either end.
  for (const char* tag : {"v0.9.0", "v1.0.0", "v1.1.0", "v1.2.0", "v1.3.0"})
    listings->AddRelease("acme", "app", FakeRelease{.tagName = tag, .body = std::string("notes of ") + tag});
  // Five releases at three per page give pages of three and two.
  listings->SetPageSize(3);  // two REST pages
  // Both targets take the same source and go from v1.0.0 to v1.2.0, so they need the same notes;
  // that is what makes the request count below meaningful.
  auto target = [&](const std::string& id, const std::string& key) {
    return "  " + id + ":\n    name: update " + key + "\n    kind: yaml\n    sourceid: release\n    scmid: default\n    spec:\n      file: values.yaml\n"
           "      key: $." + key + "\n";
  };
  s.write("m.yaml", "name: rel\nscms:\n  default:\n    kind: github\n    spec:\n      url: " + gh.URL() +
                        "\n      owner: acme\n      repository: app\n      branch: main\n"
                        "sources:\n  release:\n" + resource("      versionfilter:\n        pattern: v1.2.0\n") +
                        "targets:\n" + target("tag", "tag") + target("other", "other"));
  RunResult r = run({"pipeline", "diff", "--debug", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  size_t a = output.find("Title: v1.2.0"), b = output.find("Title: v1.1.0"), c = output.find("Title: v1.0.0");
  // npos is the largest size_t, so a missing title could still pass the order checks; these
  // assertions rule that out first.
  ASSERT_NE(a, std::string::npos) << output;
  ASSERT_NE(b, std::string::npos) << output;
  ASSERT_NE(c, std::string::npos) << output;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(contains(output, "Title: v1.3.0")) << output;
  EXPECT_FALSE(contains(output, "Title: v0.9.0")) << output;
  EXPECT_TRUE(contains(output, "notes of v1.1.0")) << output;
  EXPECT_TRUE(contains(output, "Published At: 2024-01-01 00:02:00 +0000 UTC")) << output;
  // Two pages for the first target, none for the second.
  auto rest = gh.Requests("/api/v3/repos/acme/app/releases");
  ASSERT_EQ(rest.size(), 2u) << output;
  EXPECT_EQ(rest[0].query, "per_page=100");
  // The first page holds 3 entries although 100 were asked for, so a short page must not be taken
  // for the last one.
  EXPECT_EQ(rest[1].query, "per_page=100&page=2");
  EXPECT_EQ(rest[0].authorization, "Bearer t0k");
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();
}

class GithubSearch : public GithubRelease {
 protected:
  void SetUp() override {
    // Calls the grandparent's SetUp and skips GithubRelease's, which would create acme/app:
    // `org:acme` would then match a fourth repository and upset the results below.
    GitHubFixture::SetUp();
    listings = std::make_unique<Listings>(gh);
    for (const char* repo : {"r1", "r2", "r3"}) gh.CreateRepository("acme", repo);
  }
  // `limit: 2` against three matching repositories is what keeps r3 out of the expansion.
  std::string manifest(const std::string& name, const std::string& query) {
    return "name: " + name + "\nscms:\n  default:\n    kind: githubsearch\n    spec:\n      url: " + gh.URL() +
           "\n      search: \"" + query + "\"\n      limit: 2\n"
           "sources:\n  readme:\n    kind: file\n    scmid: default\n    spec:\n      file: README.md\n";
  }
  size_t searches() {
    size_t n = 0;
    // contains() yields a bool, which adds 0 or 1 to the count.
    for (const auto& r : gh.Requests("/api/graphql")) n += contains(r.graphqlQuery, "search(");
    return n;
  }
};

TEST_F(GithubSearch, PrepareExpandsTheSearchIntoOnePipelinePerRepository) {
  s.write("one/a.yaml", manifest("first", "org:acme"));
  // One written manifest becomes two pipelines, one each for r1 and r2.
  RunResult r = run({"pipeline", "prepare", "--debug", "--config", "one/a.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Loaded 2 pipeline configuration(s) from "one/a.yaml")")) << output;
  // Drops the requests of the first run, so the single search counted below belongs to the run
  // over the whole directory.
  gh.ClearRequests();

  // A second entry with the same query and credentials in the same run asks nothing more.
  s.write("one/b.yaml", manifest("second", "org:acme"));
  // Loads a.yaml and b.yaml together. Both ask the same question, so the second must be served
  // from the first one's result: one search in all.
  r = run({"pipeline", "prepare", "--debug", "--config", "one"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(Loaded 2 pipeline configuration(s) from "one/b.yaml")")) << output;
  EXPECT_TRUE(contains(output, R"(githubsearch scm "default" added new pipeline configuration for repository acme/r2)"))
      << output;
  EXPECT_FALSE(contains(output, "for repository acme/r3")) << output;
  EXPECT_FALSE(gh.Requests("/acme/r1.git").empty());
  EXPECT_FALSE(gh.Requests("/acme/r2.git").empty());
  EXPECT_TRUE(gh.Requests("/acme/r3.git").empty());
  EXPECT_EQ(searches(), 1u) << output;
  EXPECT_TRUE(gh.Problems().empty()) << gh.Problems().front();

  // The expanded pipelines run like written ones, each in its own clone.
  r = run({"pipeline", "diff", "--config", "one/a.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "* Succeeded:\t2")) << output;

  // A search that finds nothing is an error, not an empty success.
  s.write("none.yaml", manifest("none", "org:nobody"));
  r = run({"pipeline", "prepare", "--config", "none.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, R"(no scm discovered for githubsearch scm "default")")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
