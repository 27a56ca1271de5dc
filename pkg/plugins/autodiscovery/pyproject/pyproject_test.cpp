/*
 * Checks the pyproject crawler from options to finished manifests. A test writes project files and
 * sometimes a lock below the fixture's directory, builds a crawler whose `uv` probe is faked, and
 * compares the decoded manifests and the log text with literal expectations. The helpers build a
 * new crawler for each call, so options don't carry over between calls, but the files on disk do:
 * several tests rewrite a file, or keep it and change the options. Manifests are read by position,
 * so discovery order is part of what is checked.
 */
#include "pkg/plugins/autodiscovery/pyproject/pyproject.hpp"

#include <gtest/gtest.h>

#include "lib/testservers/samples.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {
namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Answers the `uv --version` probe with a fixed exit status.
class FakeUv : public process::Runner {
 public:
  explicit FakeUv(int exitCode) : exitCode_(exitCode) {}
  // Records the command before answering, so a test can check what was run. Nothing is executed,
  // and the outcome sets the exit status alone.
  Result<process::Outcome> Run(const process::Command& cmd) override {
    calls.push_back(cmd.argv);
    process::Outcome o;
    o.exitCode = exitCode_;
    return o;
  }
  // One argument vector per call, in call order.
  std::vector<std::vector<std::string>> calls;

 private:
  int exitCode_;
};

// Four requirements from three kinds of list. `requests` is written before `idna` on purpose,
// since project dependencies come out sorted: index 0 is idna, 1 requests, 2 pysocks and 3 pytest.
// Tests that read `m[1]` as requests depend on this.
constexpr const char* kProject = R"([project]
name = "proj"
dependencies = ["requests>=2.30,<3", "idna"]
[project.optional-dependencies]
socks = ["pysocks>=1.7"]
[dependency-groups]
test = ["pytest>=7"]
)";

// The expectations below need this lock to hold requests at 2.31.0 and to have no entry for
// pysocks.
constexpr const char* kLock = testservers::samples::kUvLock;

// Adds crawler construction to the shared fixture. The probe always goes through FakeUv, so
// results don't depend on whether the machine running the tests has `uv` installed.
class PyprojectCrawlerTest : public common::testing::CrawlerTest {
 protected:
  // Returns the Result unopened, so that tests can also look at construction errors.
  Result<std::unique_ptr<Pyproject>> build(const Value& o, bool uv = false, const std::string& scm = "",
                                           const std::string& action = "") {
    // Exit status 0 makes the crawler treat `uv` as available; 1 stands for a missing command.
    return Pyproject::New(o, dir.path(), scm, action, std::make_shared<FakeUv>(uv ? 0 : 1));
  }
  std::vector<std::string> discover(const Value& o, bool uv = false, const std::string& scm = "",
                                    const std::string& action = "") {
    return crawl(build(o, uv, scm, action));
  }
};

// No lock, SCM or action is given here, so the manifests hold a source but no target and no
// action.
TEST_F(PyprojectCrawlerTest, RoutineManifestsFollowTheConstraints) {
  write("pyproject.toml", kProject);
  auto m = discover(Value());
  ASSERT_EQ(m.size(), 4u);
  // Project dependencies sorted, then extras, then groups.
  Value idna = decode(m[0]);
  EXPECT_EQ(idna["name"], "deps(pypi): bump \"idna\" for \"proj\" project");
  // A requirement without a constraint gets the pattern `*`, which accepts any version.
  EXPECT_EQ(idna["sources"]["idna"]["spec"]["versionfilter"], Value::object({{"kind", "pep440"}, {"pattern", "*"}}));
  Value req = decode(m[1]);
  EXPECT_EQ(req["name"], "deps(pypi): bump \"requests\" for \"proj\" project");
  // Compares the whole object, so an unexpected key, such as a `url` when no index is set, fails
  // the test too.
  EXPECT_EQ(req["sources"], Value::object({{"requests",
                                            {{"name", "Get latest \"requests\" package version"},
                                             {"kind", "pypi"},
                                             {"spec",
                                              {{"name", "requests"},
                                               {"age", {{"minimum", "7d"}}},
                                               {"versionfilter", {{"kind", "pep440"}, {"pattern", ">=2.30,<3"}}}}}}}}));
  EXPECT_FALSE(req.contains("targets"));
  EXPECT_FALSE(req.contains("actions"));
  EXPECT_EQ(decode(m[2])["name"], "deps(pypi): bump \"pysocks\" [socks] for \"proj\" project");
  EXPECT_EQ(decode(m[3])["name"], "deps(pypi): bump \"pytest\" [group:test] for \"proj\" project");
  EXPECT_TRUE(has(take(), "4 manifests identified"));
}

// The default seven-day window applies when neither an index nor an age is given. A custom index
// turns it off, and so does an empty age.
TEST_F(PyprojectCrawlerTest, AgeWindowAndIndex) {
  write("pyproject.toml", kProject);
  auto source = [&](const std::string& opts) {
    // A fatal ASSERT can't be used in a lambda that returns a value, so the emptiness check is
    // repeated below to keep `m[1]` in range.
    auto m = discover(options(opts));
    EXPECT_FALSE(m.empty());
    return m.empty() ? Value() : decode(m[1])["sources"]["requests"]["spec"];
  };
  Value s = source("indexurl: http://127.0.0.1:9/");
  EXPECT_FALSE(s.contains("age"));
  EXPECT_EQ(s["url"], "http://127.0.0.1:9/");
  EXPECT_FALSE(source("age: {}").contains("age")) << "an empty age turns the default off";
  // Setting just `allowdowngrade` keeps the default minimum, and the flag itself isn't written
  // into the source.
  EXPECT_EQ(source("age: {allowdowngrade: true}")["age"], Value::object({{"minimum", "7d"}}));
  EXPECT_EQ(source("age: {minimum: 2w, maximum: 1y}")["age"], Value::object({{"minimum", "2w"}, {"maximum", "1y"}}));
  // With a custom index, a maximum on its own doesn't bring the default minimum back.
  EXPECT_EQ(source("indexurl: http://x/\nage: {maximum: 1y}")["age"], Value::object({{"maximum", "1y"}}));
}

// With a lock and a working `uv`, each manifest gets a shell target that upgrades one package in
// the lock.
TEST_F(PyprojectCrawlerTest, LockTargetRunsUvWhenItIsAvailable) {
  write("pyproject.toml", kProject);
  write("uv.lock", kLock);
  auto crawler = build(Value(), true, "git", "pr");
  ASSERT_TRUE(crawler);
  auto m = (*crawler)->DiscoverManifests();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 4u);
  Value req = decode((*m)[1]);
  // The locked 2.31.0 is put in front of the constraint as a lower bound. `>=2.30,<3` alone would
  // accept 2.30.0, which is older than what is installed.
  EXPECT_EQ(req["sources"]["requests"]["spec"]["versionfilter"]["pattern"], ">=2.31.0, >=2.30,<3");
  EXPECT_EQ(req["actions"], Value::object({{"pr", {{"title", "deps(pypi): bump \"requests\" to {{ source \"requests\" }}"}}}}));
  // The command takes the version through its own template, quoted for the shell, so the source
  // input is disabled. It does nothing when DRY_RUN is "true", and the change is detected from the
  // checksum of uv.lock, relative to the workdir.
  EXPECT_EQ(req["targets"],
            Value::object({{"requests",
                            {{"name", "deps(pypi): bump \"requests\" to {{ source \"requests\" }}"},
                             {"kind", "shell"},
                             {"scmid", "git"},
                             {"disablesourceinput", true},
                             {"spec",
                              {{"command",
                                "if [ \"$DRY_RUN\" != \"true\" ]; then uv lock --upgrade-package "
                                "'requests'=={{ source \"requests\" | shellquote }}; fi"},
                               {"changedif", {{"kind", "file/checksum"}, {"spec", {{"files", {"uv.lock"}}}}}},
                               {"environments", {{{"name", "PATH"}}}},
                               {"workdir", "."}}}}}}));
  // Packages the lock does not hold start from the constraint alone.
  EXPECT_EQ(decode((*m)[2])["sources"]["pysocks"]["spec"]["versionfilter"]["pattern"], ">=1.7");

  // Downgrades allowed: no installed version is looked up.
  auto down = discover(options("age: {allowdowngrade: true}"), true);
  ASSERT_EQ(down.size(), 4u);
  // Without the lower bound, the source may settle on a version below the locked 2.31.0.
  EXPECT_EQ(decode(down[1])["sources"]["requests"]["spec"]["versionfilter"]["pattern"], ">=2.30,<3");
}

// In routine mode, a lock that can't be updated makes the crawler skip the project: changing
// pyproject.toml alone would leave uv.lock out of step. Security mode differs, as
// SecurityModeWithLock shows.
TEST_F(PyprojectCrawlerTest, LockWithoutUv) {
  write("pyproject.toml", kProject);
  write("uv.lock", kLock);
  auto p = build(Value(), false);
  ASSERT_TRUE(p);
  EXPECT_FALSE((*p)->uvAvailable());
  // Drops what construction logged, so the check below sees the discovery messages.
  take();
  auto m = (*p)->DiscoverManifests();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  EXPECT_TRUE(has(take(), "skipping \"" + dir.path() + "/pyproject.toml\", uv.lock detected in \"" + dir.path() +
                              "\" but Korvatine couldn't detect the uv command to update it in case of a "
                              "pyproject.toml update"));

  // Built by hand rather than through `build`, because the test needs the runner afterwards.
  // Comparing the whole list shows that construction probes `uv` exactly once.
  auto fake = std::make_shared<FakeUv>(0);
  ASSERT_TRUE(Pyproject::New(Value(), dir.path(), "", "", fake));
  EXPECT_EQ(fake->calls, (std::vector<std::vector<std::string>>{{"uv", "--version"}}));
}

// The same broken lock has two outcomes. With the default window the installed version is needed
// as a lower bound, so the file is skipped; with an empty age no bound is needed, so all four
// manifests are produced and the parse error is just logged.
TEST_F(PyprojectCrawlerTest, UnreadableLock) {
  write("pyproject.toml", kProject);
  // The table header is never closed, which is a TOML syntax error.
  write("uv.lock", "[[package\n");
  take();
  EXPECT_TRUE(discover(Value(), true).empty());
  EXPECT_TRUE(has(take(), "skipping \"pyproject.toml\": uv.lock can't be read (parsing"));
  EXPECT_EQ(discover(options("age: {}"), true).size(), 4u) << "without a window the installed versions do not matter";
  EXPECT_TRUE(has(take(), "reading the uv.lock of \"pyproject.toml\": parsing"));
}

// Two members want requests from one lock, so a manifest for each would upgrade the same entry
// twice. The first member in walk order gets the manifest and the second is logged as skipped.
TEST_F(PyprojectCrawlerTest, WorkspaceMembersShareOneLock) {
  write("pyproject.toml", "[project]\nname = \"root\"\n[tool.uv.workspace]\nmembers = [\"packages/*\"]\n");
  write("uv.lock", kLock);
  write("packages/a/pyproject.toml", "[project]\nname = \"a\"\ndependencies = [\"requests>=2.30\"]\n");
  write("packages/b/pyproject.toml", "[project]\nname = \"b\"\ndependencies = [\"requests<3\"]\n");
  auto m = discover(options("age: {}"), true);
  ASSERT_EQ(m.size(), 1u);
  Value a = decode(m[0]);
  EXPECT_EQ(a["name"], "deps(pypi): bump \"requests\" for \"a\" project");
  // The manifest is named after member a but carries the constraints of both, `>=2.30` from a and
  // `<3` from b, because the one locked version has to suit them both.
  EXPECT_EQ(a["sources"]["requests"]["spec"]["versionfilter"]["pattern"], "<3,>=2.30");
  // This is the directory of the shared lock, not that of the member.
  EXPECT_EQ(a["targets"]["requests"]["spec"]["workdir"], ".");
  EXPECT_TRUE(has(take(), "skipping \"requests\" from \"packages/b/pyproject.toml\", already updated in the uv.lock "
                          "of \".\""));

  // With the default window back, the locked version goes in front of the joined constraints.
  m = discover(Value(), true);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(decode(m[0])["sources"]["requests"]["spec"]["versionfilter"]["pattern"], ">=2.31.0, <3,>=2.30");
}

// A lock may hold one package at several versions. `--upgrade-package` is given a single
// `name==version`, so no manifest is written and the log lists the versions found.
TEST_F(PyprojectCrawlerTest, SeveralLockedVersions) {
  write("pyproject.toml", "[project]\nname = \"p\"\ndependencies = [\"numpy\"]\n");
  write("uv.lock", "[[package]]\nname = \"numpy\"\nversion = \"1.26.4\"\nsource = { registry = \"https://pypi.org/simple\" }\n"
                   "[[package]]\nname = \"numpy\"\nversion = \"2.0.0\"\nsource = { registry = \"https://pypi.org/simple\" }\n");
  EXPECT_TRUE(discover(Value(), true).empty());
  EXPECT_TRUE(has(take(), "skipping \"numpy\" from \"pyproject.toml\": uv.lock resolves it at several versions "
                          "(1.26.4, 2.0.0), which a single upgrade can't target"));
}

// Covers rules on groups, packages, versions and paths. The file holds five usable requirements;
// `black` is never among them, because its group name contains a space.
TEST_F(PyprojectCrawlerTest, RulesSelectRequirements) {
  write("pyproject.toml", R"([project]
name = "p"
dependencies = ["zope.interface>=5", "requests>=2"]
[project.optional-dependencies]
x = ["click>=8"]
[dependency-groups]
all = [{ include-group = "Dev_Tools" }, "coverage>=7"]
Dev_Tools = ["ruff>=0.1"]
"dev tools" = ["black"]
)");
  // Reduces each manifest to the key of its first source, which is the package name as the file
  // spells it.
  auto names = [&](const std::string& opts) {
    std::vector<std::string> out;
    for (const auto& m : discover(options(opts))) out.push_back(decode(m)["sources"].begin().key());
    return out;
  };
  // Groups in the byte order of their names: "Dev_Tools" before "all".
  EXPECT_EQ(names("only: [{dependencygroups: [all]}]"), (std::vector<std::string>{"ruff", "coverage"}));
  EXPECT_TRUE(has(take(), "skipping dependency group \"dev tools\" from \"pyproject.toml\", PEP 735 only allows "
                          "letters, digits, \".\", \"_\" and \"-\" in group names"));
  // The rule reaches `Dev_Tools` because group names are compared in normalised form. Membership
  // runs one way: ruff also belongs to `all`, which includes its group, but coverage does not
  // belong to `Dev_Tools`.
  EXPECT_EQ(names("only: [{dependencygroups: [dev_tools]}]"), std::vector<std::string>{"ruff"});
  // `Zope_Interface` and `zope.interface` both normalise to `zope-interface`, while the source
  // keeps the file's spelling.
  EXPECT_EQ(names("only: [{packages: {Zope_Interface: ''}}]"), std::vector<std::string>{"zope.interface"});
  // The requests rule `>=2,<3` covers the requirement `>=2`, so requests is dropped. The click
  // rule `<8` doesn't cover `>=8`, so click stays.
  EXPECT_EQ(names("ignore: [{packages: {requests: '>=2,<3', click: '<8'}}]"),
            (std::vector<std::string>{"zope.interface", "click", "ruff", "coverage"}));
  EXPECT_TRUE(has(take(), "ignoring \"requests\" from \"pyproject.toml\" as matching ignore rule(s)"));
  EXPECT_EQ(names("only: [{path: 'sub/*'}]"), std::vector<std::string>{});
  EXPECT_TRUE(has(take(), "ignoring \"click\" from \"pyproject.toml\" as not matching only rule(s)"));
  // The fields of one rule must match together. The path fits the file, but the package is ruff,
  // so one of the five requirements is dropped.
  EXPECT_EQ(names("ignore: [{path: '*.toml', packages: {ruff: ''}}]").size(), 4u);
}

// Calls the matcher directly, without a crawler, to pin down how rule versions are compared.
TEST_F(PyprojectCrawlerTest, PackagesRuleVersions) {
  MatchingRules rules;
  // An empty path and an empty group list put no limit on the match. The package keys are already
  // in normalised form, as this rule doesn't go through `normalized()`.
  rules.push_back(MatchingRule{"", {{"pkg", ">=1,<2"}, {"pre", ">=2.0rc1"}, {"txt", "latest"}}, {}});
  auto m = [&](const std::string& name, const std::string& version) {
    return rules.isMatchingRules("/r", "pyproject.toml", name, version, {});
  };
  EXPECT_TRUE(m("PKG", "1.5"));
  EXPECT_FALSE(m("pkg", "2.0"));
  // 1.5rc1 lies between 1 and 2, but `>=1,<2` names no pre-release. The rule for `pre` names
  // 2.0rc1, so it accepts 2.0rc2.
  EXPECT_FALSE(m("pkg", "1.5rc1")) << "pre-releases only when the rule names one";
  EXPECT_TRUE(m("pre", "2.0rc2"));
  EXPECT_TRUE(m("txt", "latest")) << "texts compared when the version does not parse";
  EXPECT_FALSE(m("txt", "1.0"));
  EXPECT_FALSE(m("other", "1.0"));
}

// A semver pattern such as `minor` has to be worked out from a starting version. `b>=1.2` starts
// at 1.2 and gives `1.x`; `a<3` has no lower end, and `===banana` pins a text that is no version.
TEST_F(PyprojectCrawlerTest, SemverFilterNeedsAStart) {
  write("pyproject.toml", "[project]\nname = \"p\"\ndependencies = [\"a<3\", \"b>=1.2\", \"c===banana\"]\n");
  auto m = discover(options("versionfilter: {kind: semver, pattern: minor}\nage: {}"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(decode(m[0])["sources"]["b"]["spec"]["versionfilter"],
            Value::object({{"kind", "semver"}, {"pattern", "1.x"}}));
  auto log = take();
  EXPECT_TRUE(has(log, "skipping \"a\" from \"pyproject.toml\": the \"minor\" versionfilter pattern needs a version to "
                       "start from, which neither the constraint \"<3\" nor uv.lock gives"))
      << log;
  EXPECT_TRUE(has(log, "skipping \"c\" from \"pyproject.toml\": the \"minor\" versionfilter pattern can't start from "
                       "\"banana\""))
      << log;

  // A semver filter bounded at a pinned installed version that is no semantic version.
  write("pyproject.toml", "[project]\nname = \"p\"\ndependencies = [\"d==1.0.post1\", \"e==1.2.3\"]\n");
  // No age is given, so the default window asks for a lower bound at the installed version, here
  // the exact pin. For e, `*` becomes `>=1.2.3`; d is skipped because 1.0.post1 is valid in PEP
  // 440 but not in semver.
  m = discover(options("versionfilter: {kind: semver, pattern: '*'}"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(decode(m[0])["sources"]["e"]["spec"]["versionfilter"]["pattern"], ">=1.2.3");
  EXPECT_TRUE(has(take(), "skipping \"d\" from \"pyproject.toml\": the \"semver\" versionfilter can't be bounded at "
                          "the installed version \"1.0.post1\""));

  // A regex filter keeps its own pattern and writes its regex.
  m = discover(options("versionfilter: {kind: regex/semver, pattern: '*', regex: '^v(.*)$'}"));
  // Both requirements survive this time: no installed version is joined to the pattern, so
  // 1.0.post1 doesn't have to parse as semver.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(decode(m[1])["sources"]["e"]["spec"]["versionfilter"],
            Value::object({{"kind", "regex/semver"}, {"pattern", "*"}, {"regex", "^v(.*)$"}}));
}

// A failure stays local. A URL requirement drops itself but not its neighbour, and a file that
// doesn't parse is logged without stopping the crawl.
TEST_F(PyprojectCrawlerTest, UnparsableRequirementsAndFiles) {
  write("pyproject.toml", "[project]\nname = \"p\"\ndependencies = [\"pkg @ ./pkg.whl\", \"ok>=1\"]\n");
  write("bad/pyproject.toml", "[project\n");
  auto m = discover(Value());
  ASSERT_EQ(m.size(), 1u);
  auto log = take();
  EXPECT_TRUE(has(log, "skipping dependency \"pkg @ ./pkg.whl\" from \"pyproject.toml\": URL dependency not "
                       "supported: \"pkg @ ./pkg.whl\""))
      << log;
  EXPECT_TRUE(has(log, "parsing \"" + dir.path() + "/bad/pyproject.toml\": toml: line 1")) << log;
}

// The listed directories are left out by name, also below the top level, as `x/node_modules`
// shows. A leading dot alone is no reason to skip: `.config` is entered.
TEST_F(PyprojectCrawlerTest, WalkSkipsEnvironmentsAndCaches) {
  const std::string p = "[project]\nname = \"p\"\ndependencies = [\"a>=1\"]\n";
  for (const char* d : {".venv", "x/node_modules", "__pycache__", ".git", ".tox", ".nox", ".eggs"})
    write(std::string(d) + "/pyproject.toml", p);
  write(".config/pyproject.toml", p);
  write("sub/pyproject.toml", p);
  auto files = findPyprojectFiles(dir.path());
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{dir.path() + "/.config/pyproject.toml", dir.path() + "/sub/pyproject.toml"}));
  // A relative `rootdir` is taken below the directory the crawler was given, so just the file in
  // `sub` is found.
  auto relative = discover(options("rootdir: sub"));
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_TRUE(has(take(), "1 pyproject.toml file(s) found"));

  // Construction doesn't check that the root exists; the error appears at discovery.
  auto missing = Pyproject::New(Value(), dir.path() + "/absent", "", "", std::make_shared<FakeUv>(1));
  ASSERT_TRUE(missing);
  EXPECT_FALSE((*missing)->DiscoverManifests()) << "a walk that cannot start fails the crawler";
}

// Names, paths and constraints from crawled files must come back as plain text from a manifest
// that is both parsed and rendered as a template.
TEST_F(PyprojectCrawlerTest, CrawledValuesStayOneScalar) {
  // Puts quotes, template braces and a line break into the directory, project name and constraint.
  // Unescaped, `next: line` would start a new key, and `{{ x }}` would be evaluated.
  write("it's {{ here }}/pyproject.toml",
        "[project]\nname = \"it's \\\"{{ x }}\\\"\\nnext: line\"\ndependencies = [\"pkg>=1 ' {{ y }}\"]\n");
  write("it's {{ here }}/uv.lock", "[[package]]\nname = \"pkg\"\nversion = \"1\"\nsource = { registry = \"https://pypi.org/simple\" }\n");
  // The empty age keeps the locked version out of the pattern, so the constraint can be compared
  // by itself below.
  auto m = discover(options("age: {}"), true, "scm'1", "act\"2");
  ASSERT_EQ(m.size(), 1u);
  Value v = decode(m[0]);
  // The manifest's own rendering turns {{ "{{" }} back into the text.
  EXPECT_TRUE(has(v["name"].get<std::string>(), "{{ \"{{\" }} x {{ \"}}\" }}")) << m[0];
  EXPECT_EQ(v["targets"]["pkg"]["spec"]["workdir"], "it's {{ \"{{\" }} here {{ \"}}\" }}");
  EXPECT_EQ(v["targets"]["pkg"]["scmid"], "scm'1");
  EXPECT_TRUE(v["actions"].contains("act\"2"));
  EXPECT_EQ(v["sources"]["pkg"]["spec"]["versionfilter"]["pattern"], ">=1 ' {{ \"{{\" }} y {{ \"}}\" }}");
}

// Bad options must be refused at construction, before any file is read.
TEST_F(PyprojectCrawlerTest, ConstructionFailures) {
  // Each pair holds the options and the start of the expected message. Comparing the start leaves
  // room for further detail after it.
  for (const auto& [opts, want] : std::vector<std::pair<std::string, std::string>>{
           {"ignore: [{}]", "invalid ignore spec: rule 1 has no valid fields (path, packages or dependencygroups must "
                            "be specified)"},
           {"only: [{path: a}, {packages: {Zope_Interface: '>=1', zope.interface: '>=2'}}]",
            "invalid only spec: rule 2 lists the package \"zope-interface\" twice with different versions, as "
            "\"Zope_Interface\" and \"zope.interface\""},
           {"only: [{dependencygroups: ['[a']}]",
            "invalid only spec: rule 1 has an invalid dependencygroups pattern \"[a\": syntax error in pattern"},
           {"pypimirrors: [https://m/]",
            "pypimirrors requires vulnerability, it only selects the packages checked against the OSV database"},
           {"vulnerability: {}\npypimirrors: ['https://ok/', 'ftp://x']",
            "pypimirrors entry 2 \"ftp://x\" is not an http or https URL"},
           {"vulnerability: {}\npypimirrors: ['https://']", "pypimirrors entry 1 \"https://\" is not an http or https URL"},
           {"vulnerability: {strategy: highest}",
            "invalid vulnerability spec: vulnerability strategy \"highest\" not supported, accepted value is \"lowest\""},
           {"vulnerability: {}\nage: {allowdowngrade: false}",
            "age can't be combined with vulnerability, use a separate manifest for routine updates"},
           {"vulnerability: {}\nversionfilter: {kind: semver}",
            "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
            "vulnerabilities"},
           {"vulnerability: {}\nindexurl: http://x/",
            "indexurl can't be combined with vulnerability, the OSV database only covers packages published on "
            "pypi.org"},
           {"age: {minimum: soon}", "wrong age spec: invalid MinimumReleaseAge \"soon\""},
       }) {
    auto p = build(options(opts));
    ASSERT_FALSE(p) << opts;
    EXPECT_TRUE(p.error().message().starts_with(want)) << opts << "\n" << p.error().message();
  }
  // An empty root directory with no `rootdir` option to replace it is an error.
  auto noRoot = Pyproject::New(Value(), "", "", "", std::make_shared<FakeUv>(1));
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().message(), "no working directory defined");
  // An empty age is accepted next to `vulnerability`, unlike the non-empty one in the table, and
  // blanks around a mirror entry don't make it invalid.
  ASSERT_TRUE(build(options("vulnerability: {}\nage: {}\npypimirrors: [' https://mirror.example/simple/ ']")));
  // The mirror loses its trailing slash and the public index joins the set unasked. `trusted()`
  // returns a reference into a temporary crawler that lives until the end of this statement, so
  // don't bind the result to a reference for later use.
  EXPECT_EQ((*build(options("vulnerability: {}\npypimirrors: ['https://m.example/simple/']")))->trusted(),
            (std::set<std::string>{"https://m.example/simple", "https://pypi.org/simple"}));
}

// Without a lock, an exact pin is the one source of an installed version. `requests==2.0.0` and
// `idna==3.6` get manifests, while the ranges do not.
TEST_F(PyprojectCrawlerTest, SecurityModeWithoutLock) {
  write("pyproject.toml", R"([project]
name = "p"
dependencies = ["requests==2.0.0", "flask>=2"]
[project.optional-dependencies]
x = ["flask>=2.1", "idna>=3"]
[dependency-groups]
g = ["flask<4", "idna==3.6"]
)");
  auto m = discover(options("vulnerability: {url: 'http://osv/', minseverity: HIGH, ignore: [GHSA-1, 'PYSEC \"2\"']}"));
  ASSERT_EQ(m.size(), 2u);
  Value req = decode(m[0]);
  EXPECT_EQ(req["name"], "deps(pypi): bump \"requests\" to {{ source \"requests\" }}");
  // The source and the condition are compared with this same object, so both must judge version
  // 2.0.0 under the same severity and ignore settings. The ignore entry with quotes also checks
  // escaping.
  Value spec = Value::object({{"ecosystem", "PyPI"},
                              {"name", "requests"},
                              {"version", "2.0.0"},
                              {"url", "http://osv/"},
                              {"minseverity", "HIGH"},
                              {"ignore", {"GHSA-1", "PYSEC \"2\""}}});
  EXPECT_EQ(req["sources"], Value::object({{"requests",
                                            {{"name", "Get lowest \"requests\" package version without known "
                                                      "vulnerabilities"},
                                             {"kind", "vulnerability/osv"},
                                             {"spec", spec}}}}));
  EXPECT_EQ(req["conditions"],
            Value::object({{"vulnerable",
                            {{"name", "Test if \"requests\" package version 2.0.0 has known vulnerabilities"},
                             {"kind", "vulnerability/osv"},
                             {"disablesourceinput", true},
                             {"failwhen", true},
                             {"spec", spec}}}}));
  // There is no lock to upgrade, so the manifest reports and edits nothing.
  EXPECT_FALSE(req.contains("targets"));
  EXPECT_EQ(decode(m[1])["sources"]["idna"]["spec"]["version"], "3.6");
  auto log = take();
  // Three lists ask for flask, yet it is named once. The line break after it shows that idna,
  // which is pinned in group g, isn't listed for its `>=3` in the extra.
  EXPECT_TRUE(has(log, "no uv.lock found for \"pyproject.toml\", skipping its dependencies not pinned to an exact "
                       "version: flask\n"))
      << log;
}

// With a lock, requirements without a pin can be checked too, at their locked version. `requests`
// and `Requests` are one package at 2.31.0, so the root project adds no second manifest.
TEST_F(PyprojectCrawlerTest, SecurityModeWithLock) {
  write("pyproject.toml", "[project]\nname = \"root\"\ndependencies = [\"requests\"]\n[tool.uv.workspace]\nmembers = [\"m\"]\n");
  write("m/pyproject.toml", "[project]\nname = \"m\"\ndependencies = [\"Requests>=2\", \"local\"]\n");
  // Adds a package installed from a local directory. It doesn't come from a registry, so it gets
  // no manifest.
  write("uv.lock", std::string(kLock) + "[[package]]\nname = \"local\"\nversion = \"0.1\"\nsource = { editable = \"m\" }\n");
  auto m = discover(options("vulnerability: {}"), true, "", "pr");
  ASSERT_EQ(m.size(), 1u) << "one manifest per package and version of a lock";
  // The member comes first in the walk ("m" before "pyproject.toml").
  Value req = decode(m[0]);
  // Options that weren't set are left out of the spec rather than written empty.
  EXPECT_EQ(req["sources"]["Requests"]["spec"],
            Value::object({{"ecosystem", "PyPI"}, {"name", "Requests"}, {"version", "2.31.0"}}));
  EXPECT_EQ(req["targets"]["Requests"]["spec"]["workdir"], ".");
  EXPECT_EQ(req["actions"]["pr"]["title"], "deps(pypi): bump \"Requests\" to {{ source \"Requests\" }}");
  EXPECT_TRUE(has(take(), "ignoring \"local\" from \"m/pyproject.toml\", as uv.lock doesn't resolve it from a registry"));

  // Without uv the lock still tells the versions; the manifests edit nothing.
  m = discover(options("vulnerability: {}"), false);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(decode(m[0]).contains("targets"));
  EXPECT_TRUE(has(take(), "uv.lock detected in \"" + dir.path() + "\" but Korvatine couldn't detect the uv command, so "
                          "security manifests only report vulnerable packages"));

  // Security mode takes the installed versions from the lock, so an unreadable one leaves nothing
  // to check and the file is skipped.
  write("uv.lock", "[[package\n");
  EXPECT_TRUE(discover(options("vulnerability: {}"), true).empty());
  EXPECT_TRUE(has(take(), "skipping \"pyproject.toml\": uv.lock can't be read (parsing"));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::pyproject
