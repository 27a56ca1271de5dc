// Pipelines following Go releases and Go modules and editing go.mod, run by
// the built binary: module proxies and the Go site as static directories
// under python3's http.server, the Go source repository as a local
// repository with dated tags.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/testservers/github/github.hpp"
#include "lib/testservers/github/listings.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// Each scenario here writes a manifest into the scratch directory, runs the built binary on it and
// judges the run by its printed text, mostly together with the exit status, server logs or the
// go.mod left behind. The derived fixtures that need an upstream build it in SetUp and give its
// address through env(), which a test has to pass to run() itself. Timestamps are counted back
// from the present, so the age windows give the same verdict whenever the tests run.
class GoPipelines : public PipelineFixture {};

// Two proxies, of which only the second holds the module, so a right answer shows that the program
// moved on after the first one's 404.
class GoModuleProxies : public GoPipelines {
 protected:
  void SetUp() override {
    // Writing a file is what creates the directory, giving the first proxy a root to serve that
    // lacks the module.
    s.write("empty/.keep", "");
    // The proxy protocol writes an upper-case letter as "!" and its lower-case form, so
    // example.com/Team/Lib is served as example.com/!team/!lib.
    const std::string dir = "full/example.com/!team/!lib/@v/";
    // The release candidate is the highest entry, so picking v1.1.0 takes more than sorting the
    // list.
    s.write(dir + "list", "v1.0.0\nv1.1.0\nv1.2.0-rc.1\n");
    // The age filter gets its dates from these files; 24 hours is younger than the week one test
    // asks for.
    for (const char* v : {"v1.0.0", "v1.1.0", "v1.2.0-rc.1"})
      s.write(dir + v + ".info", std::string("{\"Version\":\"") + v + "\",\"Time\":\"" + hoursAgo(24) + "\"}");
    empty = std::make_unique<testservers::StaticServer>(s.dir() + "/empty");
    full = std::make_unique<testservers::StaticServer>(s.dir() + "/full");
  }

  // The order matters: with `full` first, the empty proxy would not need to be asked.
  std::map<std::string, std::string> env() { return {{"GOPROXY", empty->URL() + "," + full->URL()}}; }

  // `extra` continues the `spec:` mapping, so its lines must be indented by six spaces; an empty
  // string leaves the module alone in it.
  static std::string manifest(const std::string& extra) {
    return "name: follow\n"
           "sources:\n"
           "  lib:\n"
           "    kind: golang/module\n"
           "    spec:\n"
           "      module: example.com/Team/Lib\n" +
           extra;
  }

  // Pointers let the servers start once SetUp has written their directories. As members of the
  // derived class they are destroyed before the base's Scratch removes those directories.
  std::unique_ptr<testservers::StaticServer> empty, full;
};

TEST_F(GoModuleProxies, SecondProxyAnswersWithTheHighestRelease) {
  s.write("manifest.yaml", manifest(""));
  RunResult r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✔ version v1.1.0 found for the GO module \"example.com/Team/Lib\"")) << output;
  // Both logs are checked, since the output alone would not show that the first proxy was asked.
  // The space closing each pattern ends the path, so a longer one cannot match.
  EXPECT_TRUE(contains(full->log(), "GET /example.com/!team/!lib/@v/list ")) << full->log();
  EXPECT_TRUE(contains(empty->log(), "GET /example.com/!team/!lib/@v/list ")) << empty->log();
}

// All three versions are 24 hours old and the window asks for 168, so none is left. That counts as
// nothing to do yet, hence the exit status 0.
TEST_F(GoModuleProxies, YesterdaysReleasesAreTooYoungForAWeekLongWindow) {
  s.write("manifest.yaml", manifest("      age:\n        minimum: 7d\n"));
  RunResult r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "- no version of the GO module \"example.com/Team/Lib\" matches the age filter yet"))
      << output;
  EXPECT_FALSE(contains(output, "found for the GO module")) << output;
  // This request shows that the age was looked up at the proxy and the version not merely dropped.
  EXPECT_TRUE(contains(full->log(), "GET /example.com/!team/!lib/@v/v1.1.0.info ")) << full->log();
}

// v1.0.0 has an .info file at the second proxy, while v9.9.9 is at neither. The manifest has no
// sources, so both conditions switch the source input off and name their version themselves.
TEST_F(GoModuleProxies, ConditionAsksEachProxyForTheVersion) {
  s.write("manifest.yaml",
          "name: check\n"
          "conditions:\n"
          "  known:\n"
          "    kind: golang/module\n"
          "    disablesourceinput: true\n"
          "    spec:\n"
          "      module: example.com/Team/Lib\n"
          "      version: v1.0.0\n"
          "  unknown:\n"
          "    kind: golang/module\n"
          "    disablesourceinput: true\n"
          "    spec:\n"
          "      module: example.com/Team/Lib\n"
          "      version: v9.9.9\n");
  run("diff", env());
  EXPECT_TRUE(contains(output, "version \"v1.0.0\" available")) << output;
  EXPECT_TRUE(contains(output, "version \"v9.9.9\" doesn't exist")) << output;
}

// The two servers share the work: the static proxy lists the versions, and the fake GitHub
// supplies the notes because the module path starts with github.com.
TEST_F(GoPipelines, ModuleOnGitHubBringsItsReleaseNotes) {
  testservers::github::FakeGitHub gh;
  gh.AddToken("t0k");
  gh.ServeRepositories();
  testservers::github::Listings listings(gh);
  gh.CreateRepository("acme", "lib", {{"README.md", "lib\n"}});
  // Each body names its own tag, so the output tells which release the notes came from.
  for (const char* tag : {"v1.0.0", "v1.1.0"})
    listings.AddRelease("acme", "lib", testservers::github::FakeRelease{.tagName = tag, .body = std::string("notes of ") + tag});
  s.write("proxy/github.com/acme/lib/@v/list", "v1.0.0\nv1.1.0\n");
  testservers::StaticServer proxy(s.dir() + "/proxy");
  // The old version in the file gives the target a change to report, from v1.0.0 to v1.1.0.
  s.write("out.txt", "v1.0.0");
  s.write("manifest.yaml",
          "name: notes\n"
          "sources:\n"
          "  lib:\n"
          "    kind: golang/module\n"
          "    spec:\n"
          "      module: github.com/acme/lib\n"
          "targets:\n"
          "  pin:\n"
          "    name: pin\n"
          "    kind: file\n"
          "    sourceid: lib\n"
          "    spec:\n"
          "      file: out.txt\n");
  // The pipeline fixture's own run() takes just a command name, so the base one is called to add
  // --debug. It still turns the version check off.
  RunResult r = CommandFixture::run({"pipeline", "diff", "--debug", "--config", "manifest.yaml"},
                                    {{"GOPROXY", proxy.URL()},
                                     {"KORVATINE_TEST_GITHUB_URL", gh.URL()},
                                     {"KORVATINE_GITHUB_TOKEN", "t0k"}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "notes of v1.1.0")) << output;
  EXPECT_FALSE(gh.Requests("/api/v3/repos/acme/lib/releases").empty()) << output;
  // The token must stay out of the output even at debug level.
  EXPECT_FALSE(contains(output, "t0k")) << output;
}

class GoReleases : public GoPipelines {
 protected:
  void SetUp() override {
    // python3's http.server answers a request for a directory with its index.html and ignores the
    // query, so this file serves /dl/?mode=json&include=all. The unstable 1.23rc1 is the highest
    // entry and must lose to 1.22.0.
    s.write("site/dl/index.html",
            R"([{"version":"go1.23rc1","stable":false},{"version":"go1.22.0","stable":true},)"
            R"({"version":"go1.21.7","stable":true},{"version":"go1.20","stable":true}])");
    site = std::make_unique<testservers::StaticServer>(s.dir() + "/site");
  }
  std::map<std::string, std::string> env() { return {{"KORVATINE_TEST_GO_SITE_URL", site->URL()}}; }
  std::unique_ptr<testservers::StaticServer> site;
};

TEST_F(GoReleases, FeedGivesTheNewestStableRelease) {
  s.write("manifest.yaml",
          "name: go\n"
          "sources:\n"
          "  go:\n"
          "    kind: golang\n"
          "conditions:\n"
          "  short:\n"
          "    kind: golang\n"
          "    sourceid: go\n"
          "    spec:\n"
          "      version: \"1.21\"\n");
  // The feed has 1.21.7 but no plain 1.21, so the condition fails: a version must match in full,
  // not by its beginning.
  run("diff", env());
  EXPECT_TRUE(contains(output, "✔ Golang version 1.22.0 found")) << output;
  EXPECT_TRUE(contains(output, "golang version \"1.21\" doesn't exist")) << output;
  EXPECT_TRUE(contains(site->log(), "GET /dl/?mode=json&include=all ")) << site->log();
}

TEST_F(GoReleases, FeedErrorIsNamed) {
  // The server is already running and keeps its root, so the program meets a 404 and not a refused
  // connection.
  std::filesystem::remove_all(s.dir() + "/site/dl");
  s.write("manifest.yaml", "name: go\nsources:\n  go:\n    kind: golang\n");
  RunResult r = run("diff", env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "searching golang version: Go download feed \"" + site->URL() +
                                   "/dl/?mode=json&include=all\" returned HTTP 404"))
      << output;
}

// The Go source repository stand-in: dated tags on commits of their own.
class GoSourceRepository : public GoPipelines {
 protected:
  // The ages straddle the 7 day window: 1.20.0 and 1.21.0 are 400 and 30 days old, 1.22.0 just
  // two.
  void SetUp() override {
    repo = s.dir() + "/go-src";
    git({"init", "--quiet", repo}, "");
    tag("go1.20.0", hoursAgo(24 * 400));
    tag("go1.21.0", hoursAgo(24 * 30));
    tag("go1.21", hoursAgo(24 * 29));  // not three numbers: passed over
    tag("go1.22.0", hoursAgo(48));
  }

  // Runs git with an environment of its own. HOME is the scratch directory, so a developer's
  // personal settings stay out, and the identity that commits need comes from the -c options. An
  // empty `date` leaves the clock to git. A failed ASSERT_EQ leaves this helper only, not the
  // calling test.
  void git(const std::vector<std::string>& args, const std::string& date) {
    std::vector<std::string> argv{"git", "-c", "user.name=Go", "-c", "user.email=go@example.test"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", s.dir()}};
    if (!date.empty()) {
      env["GIT_COMMITTER_DATE"] = date;
      env["GIT_AUTHOR_DATE"] = date;
    }
    RunResult r = RunProgram(argv, env, s.dir());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A lightweight tag carries no date, so the release's age rests on its commit. Each tag
  // therefore gets a new commit, which --allow-empty permits without any file change.
  void tag(const std::string& name, const std::string& date) {
    git({"-C", repo, "commit", "--quiet", "--allow-empty", "-m", name}, date);
    git({"-C", repo, "tag", name}, date);
  }

  std::map<std::string, std::string> env() { return {{"KORVATINE_TEST_GO_SOURCE_URL", "file://" + repo}}; }

  std::string repo;
};

TEST_F(GoSourceRepository, AgeWindowDatesReleasesByTheirTags) {
  s.write("manifest.yaml",
          "name: go\n"
          "sources:\n"
          "  go:\n"
          "    kind: golang\n"
          "    spec:\n"
          "      age:\n"
          "        minimum: 7d\n");
  // 1.22.0 is two days old and falls out, which leaves 1.21.0 as the highest release of at least 7
  // days.
  RunResult r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Golang version 1.21.0 found")) << output;

  // A second run finds its own clone and fetches again.
  tag("go1.21.1", hoursAgo(24 * 10));
  // The clone survives in the scratch TMPDIR between runs. The new tag is 10 days old, so it
  // passes the window and beats 1.21.0, but only if the program fetched it.
  r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Golang version 1.21.1 found")) << output;

  s.write("manifest.yaml",
          "name: go\n"
          "sources:\n"
          "  go:\n"
          "    kind: golang\n"
          "    spec:\n"
          "      versionfilter:\n"
          "        kind: semver\n"
          "        pattern: \">=1.22\"\n"
          "      age:\n"
          "        minimum: 7d\n");
  // The pattern leaves 1.22.0 alone and the window then rejects it; as with modules, an empty
  // result is no error.
  r = run("diff", env());
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no Golang version matching the version filter matches the age filter yet")) << output;
}

TEST_F(GoSourceRepository, AClonePointingElsewhereIsNotUsed) {
  // This has to be the very path the program uses below its TMPDIR, or the prepared repository
  // would go unnoticed.
  const std::string clone = s.dir() + "/.tmp/korvatine/github/golang/go";
  std::filesystem::create_directories(clone);
  git({"init", "--quiet", clone}, "");
  // The origin differs from the address in env(), so the program must stop with an error and not
  // take tags from the wrong repository.
  git({"-C", clone, "remote", "add", "origin", "https://example.test/other.git"}, "");
  s.write("manifest.yaml", "name: go\nsources:\n  go:\n    kind: golang\n    spec:\n      age:\n        minimum: 7d\n");
  RunResult r = run("diff", env());
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "directory \"" + clone + "\" does not hold this user's clone of")) << output;
}

// These scenarios edit or read a go.mod in the scratch directory and need no upstream, so they
// call run() without variables.
class GoModFiles : public GoPipelines {};

// The file writes its version with two numbers, so 1.22.3 is shortened to 1.22 in both the file
// and the message.
TEST_F(GoModFiles, GoDirectiveKeepsTheFilesForm) {
  s.write("go.mod", "module example.com/m\n\ngo 1.21\n");
  s.write("manifest.yaml",
          "name: gomod\n"
          "targets:\n"
          "  go:\n"
          "    name: go\n"
          "    kind: golang/gomod\n"
          "    spec:\n"
          "      version: 1.22.3\n");
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("go.mod"), "module example.com/m\n\ngo 1.22\n");
  EXPECT_TRUE(contains(output, "go.mod updated Golang version from \"1.21\" to \"1.22\"")) << output;
}

TEST_F(GoModFiles, DiffOfARequirementWritesNothing) {
  const std::string text = "module example.com/m\n\ngo 1.21\n\nrequire golang.org/x/text v0.3.0\n";
  s.write("go.mod", text);
  s.write("manifest.yaml",
          "name: gomod\n"
          "targets:\n"
          "  text:\n"
          "    name: text\n"
          "    kind: golang/gomod\n"
          "    spec:\n"
          "      module: golang.org/x/text\n"
          "      version: v0.14.0\n");
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "go.mod should update Module path \"golang.org/x/text\" version from \"v0.3.0\" to \"v0.14.0\""))
      << output;
  // The whole text is compared, so even a change of spacing made by a diff would fail here.
  EXPECT_EQ(s.read("go.mod"), text);
}

// Both replace lines concern the same module. replaceversion is matched against the left side,
// v1.0.0, and the new version lands on the right side of that line; the require line, also at
// v1.0.0, stays as it is.
TEST_F(GoModFiles, ReplaceVersionPicksOneLine) {
  s.write("go.mod",
          "module example.com/m\n\ngo 1.21\n\nrequire example.com/a v1.0.0\n\n"
          "replace example.com/a v1.0.0 => example.com/fork v1.0.0\n\n"
          "replace example.com/a v1.1.0 => example.com/fork v1.1.0\n");
  // Group-readable but closed to others, a mode that a newly created file would seldom get, so the
  // check after the run shows that rewriting kept it.
  std::filesystem::permissions(s.dir() + "/go.mod", std::filesystem::perms(0640));
  s.write("manifest.yaml",
          "name: gomod\n"
          "targets:\n"
          "  fork:\n"
          "    name: fork\n"
          "    kind: golang/gomod\n"
          "    spec:\n"
          "      module: example.com/a\n"
          "      replace: true\n"
          "      replaceversion: v1.0.0\n"
          "      version: v1.5.0\n");
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("go.mod"),
            "module example.com/m\n\ngo 1.21\n\nrequire example.com/a v1.0.0\n\n"
            "replace example.com/a v1.0.0 => example.com/fork v1.5.0\n\n"
            "replace example.com/a v1.1.0 => example.com/fork v1.1.0\n");
  EXPECT_EQ(std::filesystem::status(s.dir() + "/go.mod").permissions(), std::filesystem::perms(0640));
  EXPECT_TRUE(contains(output, "go.mod updated Module path \"example.com/a\" version from \"v1.0.0\" to \"v1.5.0\""))
      << output;
}

TEST_F(GoModFiles, MissingGoDirectiveIsNamed) {
  s.write("go.mod", "module example.com/m\n");
  s.write("manifest.yaml",
          "name: gomod\n"
          "sources:\n"
          "  go:\n"
          "    kind: golang/gomod\n");
  // The source has no version to give, so the run fails and names the file.
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "searching version: no go directive in file \"")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
