/*
 * Runs the npm crawler end to end against small projects written to a temporary directory. A test
 * writes package.json and lock files, crawls them through discover, then parses the resulting
 * manifests back into specs and compares sources, conditions, targets and log text. Which package
 * managers exist is decided by scripts in the directory's bin folder, because the fixture points
 * PATH there alone. PATH belongs to the whole process, so it is swapped before a test and put back
 * after it. Many checks depend on the order of steps within a test, since files and tools are
 * added, replaced or removed between crawls.
 */
#include "pkg/plugins/autodiscovery/npm/npm.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "lib/fs/fs.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::npm {
namespace {

using core::pipeline::resource::SpecValue;

// Resolves lodash to 4.17.21, the number behind every ">=4.17.21" bound expected from a case that
// uses this lock.
constexpr const char* kLodashLock =
    R"({"packages": {"": {"name": "x"}, "node_modules/lodash": {"version": "4.17.21"}}})";

// Gives each test an empty set of tools: a package manager is found only after the test has
// written a script for it.
class NpmCrawlerTest : public common::testing::CrawlerTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    // Read before the override below. An unset PATH is kept as an empty string, so TearDown then
    // leaves PATH set but empty rather than unset.
    const char* p = std::getenv("PATH");
    savedPath_ = p ? p : "";
    std::filesystem::create_directories(dir.path() + "/bin");
    // Only the fake tools are on the search path.
    setenv("PATH", (dir.path() + "/bin").c_str(), 1);
  }
  void TearDown() override {
    // Without this, later tests in the same process would search a bin directory that belongs to a
    // finished test.
    setenv("PATH", savedPath_.c_str(), 1);
    CapturedLogTest::TearDown();
  }
  // A tool on PATH printing `version`.
  void tool(const std::string& name, const std::string& version) {
    // The script ignores its arguments and prints the version whatever it is asked. It works under
    // the reduced PATH because the shell is named by its full path and echo is built into it. A
    // second call with the same name changes the version for the next crawl.
    write("bin/" + name, "#!/bin/sh\necho " + version + "\n");
    // The execute bit is required, or the script could not be started through PATH.
    chmod((dir.path() + "/bin/" + name).c_str(), 0755);
  }
  // Builds a new crawler on each call, so tools and lock files changed since the previous crawl
  // are seen again.
  std::vector<std::string> discover(const Value& o, const std::string& scm = "") {
    return crawl(Npm::New(o, dir.path() + "/project", scm, ""));
  }
  // The source spec of the only manifest for `deps`.
  Value sourceOf(const std::string& deps, const Value& o = Value(), const char* lock = nullptr) {
    // Starts from an empty project. Otherwise a lock file from an earlier table case would still
    // bound the pattern of a case that wants none.
    std::filesystem::remove_all(dir.path() + "/project");
    write("project/package.json", "{\"dependencies\": " + deps + "}");
    if (lock) write("project/package-lock.json", lock);
    auto m = discover(o);
    EXPECT_EQ(m.size(), 1u) << deps;
    // A gtest ASSERT cannot be used in a function that returns a value, so the count is checked
    // with EXPECT and this return keeps m[0] from being read on an empty list.
    if (m.size() != 1u) return Value();
    return SpecValue(loadSpec(m[0]).Sources.at("npm").ResourceConfig.Spec);
  }
  std::string savedPath_;
};

// With no lock file there is no package manager to run, so the target is a plain edit of one JSON
// key. Manifests come with dependencies before devDependencies and by name within a section:
// "@types/node" precedes "socket.io" although the file lists them the other way round.
TEST_F(NpmCrawlerTest, WithoutLockFileTheJsonTargetEditsPackageJson) {
  write("project/package.json",
        R"({"name": "x", "dependencies": {"lodash": "^4.17.0"},
            "devDependencies": {"socket.io": "4.7.0", "@types/node": "~20.1.0"}})");
  auto manifests = discover(Value(), "repo");
  ASSERT_EQ(manifests.size(), 3u);
  auto lodash = loadSpec(manifests[0]);
  EXPECT_EQ(lodash.Name, "Bump \"lodash\" package version");
  EXPECT_TRUE(lodash.Actions.empty());
  const auto& src = source(lodash, "npm", "npm", "Get \"lodash\" package version");
  // No options were given, so the minimum age of 3d is the default. The caret constraint is passed
  // on unchanged as the semver pattern.
  EXPECT_EQ(SpecValue(src.Spec), Value::object({{"name", "lodash"},
                                                {"age", {{"minimum", "3d"}}},
                                                {"versionfilter", {{"kind", "semver"}, {"pattern", "^4.17.0"}}}}));
  ASSERT_EQ(lodash.Targets.size(), 1u);
  const auto& t = lodash.Targets.at("npm");
  EXPECT_EQ(t.ResourceConfig.Kind, "json");
  EXPECT_EQ(t.ResourceConfig.Name, "Bump \"lodash\" package version to {{ source \"npm\" }}");
  EXPECT_EQ(t.ResourceConfig.SCMID, "repo");
  EXPECT_EQ(t.SourceID, "npm");
  EXPECT_EQ(SpecValue(t.ResourceConfig.Spec),
            Value::object({{"file", "package.json"}, {"key", "dependencies.lodash"}}));

  auto types = loadSpec(manifests[1]);
  // The slash in a scoped name needs no escape in the key.
  EXPECT_EQ(SpecValue(types.Targets.at("npm").ResourceConfig.Spec)["key"], "devDependencies.@types/node");
  auto socket = loadSpec(manifests[2]);
  // A dot separates the steps of a key, so the dot inside the package name is escaped; the key
  // text holds a single backslash.
  EXPECT_EQ(SpecValue(socket.Targets.at("npm").ResourceConfig.Spec)["key"], "devDependencies.socket\\.io");
  // An exact version would match only itself, so the pinned 4.7.0 becomes the lower bound
  // ">=4.7.0".
  EXPECT_EQ(SpecValue(socket.Sources.at("npm").ResourceConfig.Spec)["versionfilter"]["pattern"], ">=4.7.0");
  EXPECT_NE(take().find("3 manifests identified"), std::string::npos);
}

// With a package-lock.json and npm on PATH, the json target is replaced by one shell target named
// after the lock file, which updates both files through npm.
TEST_F(NpmCrawlerTest, PackageLockWithNpmRunsNpm) {
  tool("npm", "10.2.0");
  write("project/package.json", R"({"dependencies": {"lodash": "^4.17.0", "pinned": "1.0.0"}})");
  write("project/package-lock.json", kLodashLock);
  auto manifests = discover(options("npmrcpath: /etc/npmrc"), "repo");
  ASSERT_EQ(manifests.size(), 2u);
  auto lodash = loadSpec(manifests[0]);
  // The locked 4.17.21 satisfies ^4.17.0, so it is put in front as a lower bound: versions from
  // 4.17.21 up to, but not including, 5.0.0 remain.
  EXPECT_EQ(SpecValue(lodash.Sources.at("npm").ResourceConfig.Spec)["versionfilter"]["pattern"], ">=4.17.21, ^4.17.0");
  EXPECT_EQ(SpecValue(lodash.Sources.at("npm").ResourceConfig.Spec)["npmrcpath"], "/etc/npmrc");
  ASSERT_EQ(lodash.Targets.size(), 1u);
  const auto& t = lodash.Targets.at("package-lock.json");
  EXPECT_EQ(t.ResourceConfig.Kind, "shell");
  // The command fetches the version itself through its source template, so the source value is not
  // also passed as input.
  EXPECT_TRUE(t.DisableSourceInput);
  EXPECT_EQ(t.ResourceConfig.SCMID, "repo");
  Value s = SpecValue(t.ResourceConfig.Spec);
  // The package name is quoted in the command text, while the version is quoted by shellquote when
  // the template is filled in. DRY_RUN is left for the shell to expand.
  EXPECT_EQ(s["command"],
            "npm install --package-lock-only --dry-run=$DRY_RUN 'lodash'@{{ source \"npm\" | shellquote }}");
  // Change is judged by the checksums of both files, since npm may rewrite either one.
  EXPECT_EQ(s["changedif"],
            Value::object({{"kind", "file/checksum"},
                           {"spec", {{"files", Value::array({"package-lock.json", "package.json"})}}}}));
  // The npmrcpath option has to reach two places: the source spec checked above, and npm itself
  // through this variable.
  EXPECT_EQ(s["environments"],
            Value::array({{{"name", "PATH"}}, {{"name", "NPM_CONFIG_USERCONFIG"}, {"value", "/etc/npmrc"}}}));
  EXPECT_EQ(s["workdir"], ".");
  // A pinned dependency adds --save-exact; without it npm would write a range such as ^1.0.1 into
  // package.json and the pin would be lost. The package is absent from the lock file and still
  // gets a manifest.
  EXPECT_EQ(
      SpecValue(loadSpec(manifests[1]).Targets.at("package-lock.json").ResourceConfig.Spec)["command"],
      "npm install --package-lock-only --save-exact --dry-run=$DRY_RUN 'pinned'@{{ source \"npm\" | shellquote }}");
  // No pnpm lock governs the file: no note about pnpm.
  EXPECT_EQ(take().find("In the current state, pnpm package update does not support dry-run mode"), std::string::npos);
}

TEST_F(NpmCrawlerTest, RoutinePatterns) {
  tool("npm", "10.2.0");
  struct Case {
    const char* name;
    const char* deps;
    const char* options;
    // Chooses between kLodashLock and no lock file at all.
    bool lock;
    const char* pattern;
  };
  for (const auto& c : std::vector<Case>{
           {"constraint kept", R"({"lodash": "^4.17.0"})", "{}", false, "^4.17.0"},
           {"bounded by the lock", R"({"lodash": "^4.17.0"})", "{}", true, ">=4.17.21, ^4.17.0"},
           {"empty age: no bound", R"({"lodash": "^4.17.0"})", "age: {}", true, "^4.17.0"},
           {"lock outside the constraint", R"({"lodash": "^3.0.0"})", "{}", true, "^3.0.0"},
           {"pinned", R"({"lodash": "4.17.21"})", "{}", false, ">=4.17.21"},
           {"pinned, downgrade allowed", R"({"lodash": "4.17.21"})", "age: {minimum: 3d, allowdowngrade: true}", false,
            "*"},
           {"constraints ignored", R"({"lodash": "~4.17.0"})", "ignoreversionconstraints: true", true, ">=4.17.21"},
           {"constraints ignored, filter", R"({"lodash": "~4.17.0"})",
            "ignoreversionconstraints: true\nversionfilter: {kind: semver, pattern: minor}", false, ">=4.17.0, 4.x"},
           {"latest kept", R"({"lodash": "latest"})", "{}", false, "latest"},
       }) {
    Value s = sourceOf(c.deps, options(c.options), c.lock ? kLodashLock : nullptr);
    EXPECT_EQ(s["versionfilter"]["pattern"], c.pattern) << c.name;
  }
  // An empty age block turns the 3d default off, so the key is missing from the source spec rather
  // than present and empty.
  Value noAge = sourceOf(R"({"lodash": "^4.17.0"})", options("age: {}"));
  EXPECT_FALSE(noAge.contains("age"));

  // A constraint in package.json wins over a version filter unless ignoreversionconstraints is
  // true. The filter is dropped with two log messages and the manifest is still produced.
  sourceOf(R"({"lodash": "^4.17.0"})", options("versionfilter: {kind: semver, pattern: patch}"));
  const std::string log = take();
  EXPECT_NE(log.find("NPM package \"lodash\" from \"package.json\": Ignoring version filter as version constraint "
                     "\"^4.17.0\" is defined and ignoreVersionConstraints is set to false"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("NPM package \"lodash\" from \"package.json\": If you want to apply a version filter, please set "
                     "ignoreVersionConstraints to true"),
            std::string::npos);
}

// Values that name no registry version are dropped one by one with a log message, and the rest of
// the file is still processed. "../lib" is reported as a local path, whereas "file:../lib" and
// "workspace:*" are reported as unsupported constraints.
TEST_F(NpmCrawlerTest, UnsupportedValuesAreSkipped) {
  write("project/package.json", R"({"dependencies": {
    "git": "git+https://example.test/x.git", "file": "file:../lib", "local": "../lib", "ws": "workspace:*",
    "latest": "latest", "star": "*"}})");
  auto manifests = discover(Value());
  std::vector<std::string> names;
  for (const auto& m : manifests) names.push_back(loadSpec(m).Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Bump \"latest\" package version", "Bump \"star\" package version"}));
  const std::string log = take();
  EXPECT_NE(log.find("Ignoring dependency \"git\". Updating uri type \"git+https://\" is not supported"),
            std::string::npos);
  EXPECT_NE(log.find("Ignoring dependency \"local\". Updating local path is not supported"), std::string::npos);
  EXPECT_NE(log.find("Semantic versioning constraint \"workspace:*\" not supported for package \"ws\""),
            std::string::npos);
  EXPECT_NE(log.find("Semantic versioning constraint \"file:../lib\" not supported for package \"file\""),
            std::string::npos);
}

// Walks one project through several states, so the steps cannot be reordered. A lock file whose
// tool is absent suppresses the manifest, because package.json would otherwise move on without its
// lock.
TEST_F(NpmCrawlerTest, YarnAndPnpmLockFiles) {
  write("project/package.json", R"({"dependencies": {"lodash": "4.17.21"}})");
  write("project/yarn.lock", "lodash@4.17.21:\n  version \"4.17.21\"\n");
  EXPECT_TRUE(discover(Value()).empty());
  EXPECT_NE(take().find("skipping, Yarn lock file detected but Korvatine couldn't detect the yarn command to update it "
                        "in case of a package.json update"),
            std::string::npos);

  // Both tools are present now, and npm 9.6.7 is recent enough to be preferred for updating
  // yarn.lock.
  tool("yarn", "1.22.0");
  tool("npm", "9.6.7");
  auto viaNpm = loadSpec(discover(Value()).at(0));
  EXPECT_EQ(
      SpecValue(viaNpm.Targets.at("yarn.lock").ResourceConfig.Spec)["command"],
      "npm install --package-lock-only --save-exact --dry-run=$DRY_RUN 'lodash'@{{ source \"npm\" | shellquote }}");

  // Overwrites the npm script with an older version, which makes the crawler fall back to yarn for
  // the same lock file.
  tool("npm", "7.24.0");
  auto viaYarn = loadSpec(discover(Value()).at(0));
  Value s = SpecValue(viaYarn.Targets.at("yarn.lock").ResourceConfig.Spec);
  // Yarn has no dry run here, so the command itself tests DRY_RUN and does nothing when it is
  // "true".
  EXPECT_EQ(s["command"],
            "if [ \"$DRY_RUN\" != \"true\" ]; then yarn add --mode update-lockfile --exact "
            "'lodash'@{{ source \"npm\" | shellquote }}; fi");
  EXPECT_EQ(s["changedif"]["spec"]["files"], Value::array({"yarn.lock", "package.json"}));
  EXPECT_NE(take().find("In the current state, yarn package update do not support dry-run mode"), std::string::npos);

  // Removed so that the pnpm lock written next is the only one in the project.
  std::filesystem::remove(dir.path() + "/project/yarn.lock");
  write("project/pnpm-lock.yaml", "lockfileVersion: '6.0'\n");
  // npm and yarn are still on PATH, but neither stands in for pnpm.
  EXPECT_TRUE(discover(Value()).empty());
  EXPECT_NE(take().find("skipping, Pnpm lock file detected"), std::string::npos);
  tool("pnpm", "8.0.0");
  auto pnpm = loadSpec(discover(Value()).at(0));
  EXPECT_EQ(SpecValue(pnpm.Targets.at("pnpm-lock.yaml").ResourceConfig.Spec)["command"],
            "if [ \"$DRY_RUN\" != \"true\" ]; then pnpm add --lockfile-only --save-exact "
            "'lodash'@{{ source \"npm\" | shellquote }}; fi");

  // A first argument it does not know yields the shell command false, which exits with a failure,
  // so such a target cannot pass as a successful update.
  Tools tools;
  EXPECT_EQ(getTargetCommand("other", "x", false, tools), "false");
}

// Detection must be done once per crawl and not once per dependency or directory. Six dependencies
// in each directory give 12 manifests for two directories and 24 for four.
TEST_F(NpmCrawlerTest, EachToolIsAskedOnceAndThePnpmNoteIsGivenWhereAPnpmLockGoverns) {
  // Each fake tool counts its runs.
  for (const auto& [name, version] : {std::pair{"npm", "10.2.0"}, {"yarn", "1.22.0"}, {"pnpm", "8.0.0"}}) {
    // Each run appends one line to a counter file, given by full path so that the script's working
    // directory does not matter.
    write(std::string("bin/") + name,
          "#!/bin/sh\necho run >> '" + dir.path() + "/" + name + ".count'\necho " + version + "\n");
    chmod((dir.path() + "/bin/" + name).c_str(), 0755);
  }
  const std::string deps = R"({"dependencies": {"a": "1.0.0", "b": "1.0.0", "c": "1.0.0", "d": "1.0.0", "e": "1.0.0",
                              "f": "1.0.0"}})";
  write("project/package.json", deps);
  write("project/package-lock.json", R"({"packages": {}})");
  write("project/y/package.json", deps);
  // An empty yarn.lock is enough: its presence alone selects the yarn.lock target.
  write("project/y/yarn.lock", "");
  auto manifests = discover(Value());
  EXPECT_EQ(manifests.size(), 12u);
  EXPECT_EQ(take().find("pnpm package update does not support dry-run mode"), std::string::npos)
      << "no pnpm lock governs these files";

  write("project/p/package.json", deps);
  write("project/p/pnpm-lock.yaml", "lockfileVersion: '6.0'\n");
  write("project/q/package.json", deps);
  write("project/q/pnpm-lock.yaml", "lockfileVersion: '6.0'\n");
  // Resets the counts of the first crawl. The pnpm counter is left alone, so its single line at
  // the end has to cover both crawls, the first of which had no pnpm lock.
  std::filesystem::remove(dir.path() + "/npm.count");
  std::filesystem::remove(dir.path() + "/yarn.count");
  manifests = discover(Value());
  EXPECT_EQ(manifests.size(), 24u);
  const std::string log = take();
  size_t notes = 0;
  // Counts occurrences by resuming one character after each hit. Twelve dependencies under two
  // pnpm locks must still give a single note.
  for (size_t at = log.find("pnpm package update does not support dry-run mode"); at != std::string::npos;
       at = log.find("pnpm package update does not support dry-run mode", at + 1))
    ++notes;
  EXPECT_EQ(notes, 1u) << log;
  // A tool that never ran has no counter file and reads as an empty string, so this fails for zero
  // runs as well as for two.
  for (const char* name : {"npm", "yarn", "pnpm"})
    EXPECT_EQ(fs::ReadFile(dir.path() + "/" + name + ".count").value_or(""), "run\n") << name << " is asked once";
}

// Four dependencies in two directories all use the yarn fallback, and the note must still appear
// once for the whole crawl.
TEST_F(NpmCrawlerTest, TheYarnNoteIsGivenOnce) {
  tool("yarn", "1.22.0");
  tool("npm", "7.24.0");  // too old to update yarn.lock itself
  write("project/package.json", R"({"dependencies": {"a": "1.0.0", "b": "1.0.0", "c": "1.0.0"}})");
  write("project/yarn.lock", "");
  write("project/y/package.json", R"({"dependencies": {"d": "1.0.0"}})");
  write("project/y/yarn.lock", "");
  EXPECT_EQ(discover(Value()).size(), 4u);
  const std::string note = "In the current state, yarn package update do not support dry-run mode";
  const std::string log = take();
  size_t notes = 0;
  for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) ++notes;
  EXPECT_EQ(notes, 1u) << log;
}

// The member has no lock file of its own, so the one at the workspace root governs it. The root
// package.json lists no dependencies, which leaves lodash as the single expected manifest.
TEST_F(NpmCrawlerTest, WorkspaceMemberUsesTheRootLockFile) {
  tool("npm", "10.2.0");
  write("project/package.json", R"({"workspaces": ["packages/*"]})");
  write("project/package-lock.json",
        R"({"packages": {"packages/a": {}, "node_modules/lodash": {"version": "4.17.21"}}})");
  write("project/packages/a/package.json", R"({"dependencies": {"lodash": "^4.0.0"}})");
  // Entering node_modules would add a second manifest, for "never".
  write("project/packages/a/node_modules/x/package.json", R"({"dependencies": {"never": "1.0.0"}})");
  auto manifests = discover(Value());
  ASSERT_EQ(manifests.size(), 1u) << "node_modules is never entered";
  auto spec = loadSpec(manifests[0]);
  Value s = SpecValue(spec.Targets.at("package-lock.json").ResourceConfig.Spec);
  EXPECT_EQ(s["workdir"], "packages/a");
  // Paths are relative to the target's workdir, packages/a, so the root lock file is two levels
  // up.
  EXPECT_EQ(s["changedif"]["spec"]["files"], Value::array({"../../package-lock.json", "package.json"}));
  EXPECT_EQ(SpecValue(spec.Sources.at("npm").ResourceConfig.Spec)["versionfilter"]["pattern"], ">=4.17.21, ^4.0.0");
}

// This mode needs a concrete current version to look up. Without a lock file only the pinned
// lodash has one; alpha and zeta use constraints and are named, sorted, in one log message.
TEST_F(NpmCrawlerTest, SecurityMode) {
  write("project/package.json", R"({"dependencies": {"lodash": "4.17.21", "zeta": "^1.0.0", "alpha": "~2.0.0"}})");
  auto manifests = discover(options("vulnerability: {url: 'http://127.0.0.1:1', minseverity: HIGH}"));
  ASSERT_EQ(manifests.size(), 1u);
  auto spec = loadSpec(manifests[0]);
  EXPECT_EQ(spec.Name, "Bump \"lodash\" package version to {{ source \"npm\" }}");
  const auto& src =
      source(spec, "npm", "vulnerability/osv", "Get lowest \"lodash\" package version without known vulnerabilities");
  // Source and condition must carry the same spec, so that both look at the same package version
  // with the same settings.
  Value want = Value::object({{"ecosystem", "npm"},
                              {"name", "lodash"},
                              {"version", "4.17.21"},
                              {"url", "http://127.0.0.1:1"},
                              {"minseverity", "HIGH"}});
  EXPECT_EQ(SpecValue(src.Spec), want);
  const auto& cond = spec.Conditions.at("vulnerable");
  EXPECT_EQ(cond.ResourceConfig.Kind, "vulnerability/osv");
  EXPECT_EQ(cond.ResourceConfig.Name, "Test if \"lodash\" package version 4.17.21 has known vulnerabilities");
  EXPECT_TRUE(cond.DisableSourceInput);
  EXPECT_TRUE(cond.FailWhen);
  EXPECT_EQ(SpecValue(cond.ResourceConfig.Spec), want);
  EXPECT_EQ(spec.Targets.at("npm").ResourceConfig.Kind, "json");
  std::string log = take();
  EXPECT_NE(log.find("no lock file found for \"package.json\", skipping its dependencies using a version constraint: "
                     "alpha, zeta"),
            std::string::npos)
      << log;

  // The lock now resolves zeta to 1.2.0, but "2.0" is not a full three-part version, so alpha
  // counts as unresolved. lodash is missing from the lock and is kept because package.json pins
  // it.
  write("project/package-lock.json",
        R"({"packages": {"node_modules/zeta": {"version": "1.2.0"}, "node_modules/alpha": {"version": "2.0"}}})");
  tool("npm", "10.2.0");
  manifests = discover(options("vulnerability: {}"));
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(SpecValue(loadSpec(manifests[1]).Sources.at("npm").ResourceConfig.Spec)["version"], "1.2.0");
  log = take();
  EXPECT_NE(log.find("no version resolved in \"package-lock.json\" for some dependencies of \"package.json\", "
                     "skipping: alpha"),
            std::string::npos)
      << log;
}

TEST_F(NpmCrawlerTest, RulesAndConstruction) {
  write("project/package.json", R"({"dependencies": {"a": "1.0.0", "b": "^1.0.0"}})");
  struct Case {
    const char* options;
    std::vector<std::string> kept;
  };
  for (const auto& c : std::vector<Case>{
           {"only: [{hasversionconstraint: false}]", {"a"}},
           {"only: [{hasversionconstraint: true}]", {"b"}},
           {"ignore: [{packages: {a: ''}}]", {"b"}},
           {"only: [{packages: {b: '^1.0.0'}}]", {"b"}},
           {"only: [{packages: {a: '>=1'}}]", {"a"}},
           {"only: [{path: 'sub/*'}]", {}},
       }) {
    std::vector<std::string> kept;
    for (const auto& m : discover(options(c.options)))
      kept.push_back(SpecValue(loadSpec(m).Sources.at("npm").ResourceConfig.Spec)["name"].get<std::string>());
    EXPECT_EQ(kept, c.kept) << c.options;
  }

  struct Failure {
    const char* options;
    const char* error;
  };
  // Options that clash with vulnerability are refused for being present, even when set to false as
  // in the second and third cases.
  for (const auto& c : std::vector<Failure>{
           {"ignore: [{}]",
            "invalid ignore spec: rule 1 has no valid fields (path, packages, or hasVersionConstraint must be "
            "specified)"},
           {"vulnerability: {minseverity: HIGH}\nignoreversionconstraints: false",
            "ignoreversionconstraints can't be combined with vulnerability, the version is the lowest one without "
            "known vulnerabilities"},
           {"vulnerability: {}\nage: {allowdowngrade: false}",
            "age can't be combined with vulnerability, use a separate manifest for routine updates"},
           {"vulnerability: {}\nversionfilter: {kind: semver}",
            "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
            "vulnerabilities"},
       }) {
    auto n = Npm::New(options(c.options), dir.path(), "", "");
    ASSERT_FALSE(n) << c.options;
    EXPECT_EQ(n.error().message(), c.error);
  }
  auto age = Npm::New(options("age: {minimum: soon}"), dir.path(), "", "");
  ASSERT_FALSE(age);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(age.error().message().rfind("wrong age spec ", 0), 0u) << age.error().message();

  // An empty root directory is accepted at construction and becomes an error only when the crawl
  // starts.
  auto none = Npm::New(Value(), "", "", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->DiscoverManifests());
  auto security = Npm::New(options("vulnerability: {}"), dir.path(), "", "");
  // The 3d default of routine updates must not apply here, or a fresh security fix would be held
  // back.
  EXPECT_TRUE((*security)->ageFilter().Minimum.empty());
}

// Missing parts of a constraint are filled with zeros, so "~1.2" gives 1.2.0. "latest" succeeds
// with an empty version, unlike "nope", which is an error. Only a bare three-part version counts
// as pinned; "v1.2.3" and "=1.2.3" are treated as constraints.
TEST_F(NpmCrawlerTest, ValueHelpers) {
  EXPECT_TRUE(satisfiesConstraint("^4.17.0", "4.17.21"));
  EXPECT_TRUE(satisfiesConstraint("^4.17.0", "4.18.0-rc.1")) << "reduced to 4.18.0";
  EXPECT_FALSE(satisfiesConstraint("^4.17.0", "5.0.0"));
  EXPECT_FALSE(satisfiesConstraint("^4.17.0", ""));
  EXPECT_EQ(convertSemverVersionConstraintToVersion("~1.2").value(), "1.2.0");
  EXPECT_EQ(convertSemverVersionConstraintToVersion(">= 3").value(), "3.0.0");
  EXPECT_EQ(convertSemverVersionConstraintToVersion("latest").value(), "");
  EXPECT_FALSE(convertSemverVersionConstraintToVersion("nope"));
  EXPECT_FALSE(isVersionConstraintSpecified("a", "1.2.3"));
  for (const char* v : {"", "latest", "*", "^1", "1.2", "v1.2.3", "1.2.x", "=1.2.3"})
    EXPECT_TRUE(isVersionConstraintSpecified("a", v)) << v;
}

TEST_F(NpmCrawlerTest, NamesTheNpmSourceRefusesAreLeftOut) {
  tool("npm", "10.2.0");
  // In the raw literal \n is a JSON escape, so the parsed name holds a real line break besides a
  // quote and template braces, all of which could break the generated manifest or command.
  write("project/package.json", R"({"dependencies": {"it's\n  x: {{ y }}": "1.0.0", "ok": "1.0.0"}})");
  write("project/package-lock.json", "{}");
  auto manifests = discover(Value());
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(SpecValue(loadSpec(manifests[0]).Sources.at("npm").ResourceConfig.Spec)["name"], "ok");
  // The log shows the line break as a backslash and an n, which keeps the message on one line.
  EXPECT_NE(take().find("Ignoring NPM package from \"package.json\": npm package name \"it's\\n  x: {{ y }}\" is not valid"),
            std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::npm
