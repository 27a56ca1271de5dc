/*
 * Runs the go.mod crawler over small trees written to a temporary directory and checks the
 * manifests it returns, mostly after parsing them back into specs so that quoting and structure
 * are tested along with the values. The fixture supplies the files, the log and a fake `go` on
 * PATH, and a test then discovers with a set of options and compares names, sources, targets and
 * log lines. Order matters in many checks: within a go.mod come the requirements sorted by path,
 * then the replacements in file order, then the Go version. Other tests call the constructor, the
 * go.mod reader, the file search or a manifest renderer directly.
 */
#include "pkg/plugins/autodiscovery/golang/golang.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lib/testservers/env.hpp"
#include "lib/testservers/samples.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::golang {
namespace {

using core::pipeline::resource::SpecValue;

// A fresh fixture is built for each test, so files and the PATH set by one test are not shared
// with the next through its members.
class GolangCrawlerTest : public common::testing::CrawlerOf<Golang> {
 protected:
  // A `go` on PATH that exits with `status`; nothing else is reachable.
  void fakeGo(int status) {
    // Only the exit status decides whether Go counts as installed. With status 1 the script still
    // prints a plausible version line, so a probe that read the output instead would be caught.
    write("bin/go", "#!/bin/sh\necho go version go1.22.0 linux/amd64\nexit " + std::to_string(status) + "\n");
    // The script has to be executable, or the PATH lookup would not run it and status 0 would look
    // like a failure too.
    chmod((dir.path() + "/bin/go").c_str(), 0755);
    // PATH is replaced rather than extended, so a real Go on the machine can't answer the probe.
    // The script still runs because its interpreter is named by absolute path and echo is a shell
    // builtin.
    env.set("PATH", dir.path() + "/bin");
  }
  // "name" of every manifest, in order.
  std::vector<std::string> names(const std::vector<std::string>& manifests) {
    std::vector<std::string> out;
    for (const auto& m : manifests) out.push_back(loadSpec(m).Name);
    return out;
  }
  testservers::ScopedEnv env;
};

using testservers::samples::kGoMod;

TEST_F(GolangCrawlerTest, ModuleAndGoVersionManifestsWithTidy) {
  write("go.mod", kGoMod);
  // An empty go.sum is enough: its presence counts, not its content.
  write("go.sum", "");
  fakeGo(0);
  auto manifests = discover(Value(), "repo", "pr");
  // Fatal on mismatch, since the lines below index both entries.
  ASSERT_EQ(manifests.size(), 2u);

  auto module = loadSpec(manifests[0]);
  EXPECT_EQ(module.Name, "deps(go): bump module example.test/a/b");
  const auto& src = source(module, "module", "golang/module", "Get latest golang module example.test/a/b version");
  // The leading "v" of the required version is dropped, and the default filter turns the rest into
  // a lower bound, so v1.2.0 becomes ">=1.2.0".
  EXPECT_EQ(SpecValue(src.Spec), Value::object({{"module", "example.test/a/b"},
                                                {"versionfilter", {{"kind", "semver"}, {"pattern", ">=1.2.0"}}}}));
  const auto& target = module.Targets.at("module");
  EXPECT_EQ(target.ResourceConfig.Kind, "golang/gomod");
  EXPECT_EQ(target.ResourceConfig.Name, "deps(go): bump module example.test/a/b to {{ source \"module\" }}");
  EXPECT_EQ(target.ResourceConfig.SCMID, "repo");
  EXPECT_EQ(target.SourceID, "module");
  // The whole object is compared, which also proves that a plain requirement carries no `replace`
  // or `replaceVersion` key.
  EXPECT_EQ(SpecValue(target.ResourceConfig.Spec), Value::object({{"file", "go.mod"}, {"module", "example.test/a/b"}}));
  // The title holds the version through a source expression, while the manifest name above stays
  // free of it.
  EXPECT_EQ(module.Actions.at("pr").Title, "deps(go): bump module example.test/a/b to {{ source \"module\" }}");

  const auto& tidy = module.Targets.at("tidy");
  EXPECT_EQ(tidy.ResourceConfig.Kind, "shell");
  EXPECT_EQ(tidy.ResourceConfig.Name, "clean: go mod tidy");
  // The tidy target takes no value from the source. It is tied to the module target instead,
  // through its dependency and the condition that this one changed.
  EXPECT_TRUE(tidy.DisableSourceInput);
  EXPECT_TRUE(tidy.DependsOnChange);
  EXPECT_EQ(tidy.ResourceConfig.DependsOn, std::vector<std::string>{"module"});
  EXPECT_EQ(tidy.ResourceConfig.SCMID, "repo");
  Value ts = SpecValue(tidy.ResourceConfig.Spec);
  // In a dry run the command does nothing, because tidying would rewrite go.mod and go.sum.
  EXPECT_EQ(ts["command"], "if [ \"$DRY_RUN\" != \"true\" ]; then go mod tidy; fi");
  EXPECT_EQ(ts["workdir"], ".");
  // The variables are listed by name without values, so no value from the crawling machine ends up
  // in the manifest.
  EXPECT_EQ(ts["environments"], Value::array({{{"name", "HOME"}}, {{"name", "PATH"}}}));
  // Both files are in the checksum, as tidy may alter either one of them.
  EXPECT_EQ(ts["changedif"],
            Value::object({{"kind", "file/checksum"}, {"spec", {{"files", Value::array({"go.mod", "go.sum"})}}}}));

  auto goVersion = loadSpec(manifests[1]);
  EXPECT_EQ(goVersion.Name, "deps(golang): bump Go version");
  EXPECT_EQ(goVersion.Sources.at("go").ResourceConfig.Kind, "golang");
  EXPECT_EQ(SpecValue(goVersion.Sources.at("go").ResourceConfig.Spec)["versionfilter"]["pattern"], ">=1.21.0");
  EXPECT_EQ(goVersion.Targets.size(), 1u) << "no tidy after a Go version bump";
  EXPECT_EQ(goVersion.Targets.at("go").ResourceConfig.Name, "deps(golang): bump Go version to {{ source \"go\" }}");
  EXPECT_EQ(goVersion.Actions.at("pr").Title, "Update Go version to {{ source \"go\" }}");
  EXPECT_NE(take().find("2 manifests identified"), std::string::npos);
}

TEST_F(GolangCrawlerTest, TidyNeedsGoSumAndAWorkingGo) {
  write("sub/go.mod", kGoMod);
  // No go.sum: no probe, no tidy.
  fakeGo(1);
  auto plain = loadSpec(discover(Value())[0]);
  EXPECT_FALSE(plain.Targets.contains("tidy"));
  // The fake `go` fails here, yet no warning is logged: without a go.sum the state of Go is not
  // reported.
  EXPECT_EQ(take().find("detected but not Golang"), std::string::npos);

  // The failing `go` stays in place and only go.sum is new, so the warning below is due to the two
  // together.
  write("sub/go.sum", "");
  auto broken = loadSpec(discover(Value())[0]);
  EXPECT_FALSE(broken.Targets.contains("tidy"));
  EXPECT_NE(
      take().find("File \"" + dir.path() + "/sub/go.sum\" detected but not Golang so we can't run go mod tidy if " +
                  dir.path() + "/sub/go.mod is modified"),
      std::string::npos);

  // Rewrites the script in the same process. A probe result remembered from the failed run would
  // make the next expectations fail.
  fakeGo(0);
  auto ok = loadSpec(discover(Value())[0]);
  ASSERT_TRUE(ok.Targets.contains("tidy"));
  // The command runs in the directory of the go.mod, while `file` keeps the path relative to the
  // root.
  EXPECT_EQ(SpecValue(ok.Targets.at("tidy").ResourceConfig.Spec)["workdir"], "sub");
  EXPECT_EQ(SpecValue(ok.Targets.at("module").ResourceConfig.Spec)["file"], "sub/go.mod");
}

// Five directives cover the cases: a matches its required version exactly, l points to a local
// path, m has a directive with and one without a version, and the last one replaces a module that
// nothing requires.
TEST_F(GolangCrawlerTest, ReplaceDirectives) {
  write("go.mod",
        "module example.test/x\n\ngo 1.21\n\nrequire (\n\texample.test/a v1.0.0\n\texample.test/l v1.0.0\n"
        "\texample.test/m v1.0.0\n)\n\n"
        "replace example.test/a v1.0.0 => example.test/f v1.2.0\n"
        "replace example.test/l => ../l\n"
        "replace example.test/m => example.test/n v2.0.0\n"
        "replace example.test/m v0.9.0 => example.test/o v0.9.1\n"
        "replace example.test/unused => example.test/u v0.1.0\n");
  auto routine = discover(Value());
  // Eight names: three requirements, four replacements and the Go version. The local path of l has
  // no version to follow and gives no replacement manifest, while the unrequired module still gets
  // one.
  EXPECT_EQ(names(routine),
            (std::vector<std::string>{
                "deps(go): bump module example.test/a", "deps(go): bump module example.test/l",
                "deps(go): bump module example.test/m", "deps(go): bump replaced module example.test/f",
                "deps(go): bump replaced module example.test/n", "deps(go): bump replaced module example.test/o",
                "deps(go): bump replaced module example.test/u", "deps(golang): bump Go version"}));
  auto f = loadSpec(routine[3]);
  // The source follows the new path, f, whereas the target below finds the directive by its old
  // path, a. Swapping them would look up or edit the wrong module.
  EXPECT_EQ(SpecValue(f.Sources.at("module").ResourceConfig.Spec)["module"], "example.test/f");
  EXPECT_EQ(f.Targets.at("module").ResourceConfig.Name,
            "deps(go): bump module example.test/f to {{ source \"module\" }}");
  // `replaceVersion` is the version left of the arrow, v1.0.0, which selects the directive. It is
  // not the v1.2.0 that gets updated.
  EXPECT_EQ(SpecValue(f.Targets.at("module").ResourceConfig.Spec),
            Value::object(
                {{"file", "go.mod"}, {"module", "example.test/a"}, {"replace", true}, {"replaceVersion", "v1.0.0"}}));
  // Entry 4 is n, whose directive names no old version, so the key is left out rather than set to
  // an empty string.
  EXPECT_FALSE(SpecValue(loadSpec(routine[4]).Targets.at("module").ResourceConfig.Spec).contains("replaceVersion"));

  // In this mode a requirement is judged by the directive that applies to it. For m, required at
  // v1.0.0, the v0.9.0 directive doesn't apply and the one without a version does, but that one is
  // ambiguous.
  auto security = discover(options("vulnerability: {minseverity: HIGH, ignore: [GO-1]}"), "", "pr");
  ASSERT_EQ(security.size(), 1u) << "l is local, m's version-less directive is ambiguous";
  auto fixed = loadSpec(security[0]);
  // Unlike the routine manifests, the name itself contains the source expression, and the action
  // title is the same text.
  EXPECT_EQ(fixed.Name, "deps(go): bump replaced module example.test/f to {{ source \"fixed\" }}");
  EXPECT_EQ(fixed.Actions.at("pr").Title, fixed.Name);
  const auto& src =
      source(fixed, "fixed", "vulnerability/osv",
             "Get lowest golang module example.test/f version without known vulnerabilities");
  // The version looked up is that of the replacement, v1.2.0, and it keeps its "v" here. The
  // severity and the ignore list are passed on from the options.
  EXPECT_EQ(SpecValue(src.Spec), Value::object({{"ecosystem", "Go"},
                                                {"name", "example.test/f"},
                                                {"version", "v1.2.0"},
                                                {"minseverity", "HIGH"},
                                                {"ignore", Value::array({"GO-1"})}}));
  EXPECT_EQ(fixed.Targets.at("module").SourceID, "fixed");
  EXPECT_EQ(SpecValue(fixed.Targets.at("module").ResourceConfig.Spec),
            Value::object(
                {{"file", "go.mod"}, {"module", "example.test/a"}, {"replace", true}, {"replaceVersion", "v1.0.0"}}));
  const std::string log = take();
  EXPECT_NE(log.find("skipping golang module \"example.test/l\" security manifest as it's replaced by the local path "
                     "\"../l\" in \"go.mod\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("skipping golang module \"example.test/m\" security manifest as its replace directive without "
                     "version can't be updated while another one with a version exists in \"go.mod\""),
            std::string::npos);
  EXPECT_NE(log.find("Ignoring golang version update from file \"go.mod\", as Go version security updates are not "
                     "supported"),
            std::string::npos);
}

// An exact match wins wherever it stands in the file; here it comes second, between two directives
// without a version. Among those without one, the first wins.
TEST_F(GolangCrawlerTest, ReplaceMapPrefersTheExactVersion) {
  write("go.mod",
        "module x\n\nrequire example.test/a v1.0.0\n\n"
        "replace example.test/a => example.test/first v1.0.0\n"
        "replace example.test/a v1.0.0 => example.test/exact v1.0.0\n"
        "replace example.test/a => example.test/second v1.0.0\n");
  auto c = getGoModContent(dir.path() + "/go.mod");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->hasGo);
  // The map has one entry because there is one requirement, while `replaces` below keeps all three
  // directives.
  ASSERT_EQ(c->replaceMap.size(), 1u);
  EXPECT_EQ(c->replaceMap.at("example.test/a").NewPath, "example.test/exact");
  // The flag belongs to a directive without a version, so the exact one stays unmarked although
  // both kinds exist for this path.
  EXPECT_FALSE(c->replaceMap.at("example.test/a").Ambiguous);
  EXPECT_EQ(c->replaces.size(), 3u);

  write("go.mod",
        "module x\n\nrequire example.test/a v1.0.0\n\n"
        "replace example.test/a => example.test/first v1.0.0\n"
        "replace example.test/a => example.test/second v1.0.0\n");
  c = getGoModContent(dir.path() + "/go.mod");
  EXPECT_EQ(c->replaceMap.at("example.test/a").NewPath, "example.test/first");

  // Without a go directive: no Go version manifest, and a line says why.
  auto manifests = discover(Value());
  // The second directive loses in the map but still gets its own routine manifest. Being last in
  // the list, it also shows that no Go version manifest follows.
  EXPECT_EQ(names(manifests).back(), "deps(go): bump replaced module example.test/second");
  EXPECT_NE(take().find("no go directive in \"go.mod\""), std::string::npos);
}

// The two files differ in Go version (1.21 and 1.19) and in the version of the shared module
// (v1.2.0 and v1.0.0), so a constraint can keep one and drop the other.
TEST_F(GolangCrawlerTest, RulesAndSwitches) {
  write("go.mod",
        "module x\n\ngo 1.21\n\nrequire (\n\texample.test/a/b v1.2.0\n\tx.a/bc v1.0.0\n\tother.test/z v0.1.0\n)\n");
  write("old/go.mod", "module y\n\ngo 1.19\n\nrequire example.test/a/b v1.0.0\n");
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> kept;  // manifest names with their file
  };
  const std::string goV = "deps(golang): bump Go version";
  const std::string ab = "deps(go): bump module example.test/a/b", bc = "deps(go): bump module x.a/bc",
                    z = "deps(go): bump module other.test/z";
  // Modules are sorted by path, so other.test/z precedes x.a/bc although go.mod lists it later.
  // The unanchored 'a/b' is found in "example.test/a/b" and also in "x.a/bc", leaving only z. With
  // '>=1.1' behind '^example', v1.2.0 is kept and v1.0.0 is dropped.
  const std::vector<Case> cases{
      {"no rules",
       "{}",
       {ab + "@go.mod", z + "@go.mod", bc + "@go.mod", goV + "@go.mod", ab + "@old/go.mod", goV + "@old/go.mod"}},
      {"onlygomodule", "onlygomodule: true", {ab + "@go.mod", z + "@go.mod", bc + "@go.mod", ab + "@old/go.mod"}},
      {"onlygoversion", "onlygoversion: true", {goV + "@go.mod", goV + "@old/go.mod"}},
      {"only goversion", "only: [{goversion: '>=1.20'}]", {goV + "@go.mod"}},
      // A key without anchors matches anywhere; the rule has nothing for the Go version, so it matches it too.
      {"ignore unanchored", "ignore: [{modules: {'a/b': ''}}]", {z + "@go.mod"}},
      {"only with a constraint", "only: [{modules: {'^example': '>=1.1'}}]", {ab + "@go.mod"}},
      {"modules and path", "only: [{path: old/*, modules: {'.*': ''}}]", {ab + "@old/go.mod"}},
      {"replaced modules only", "only: [{replace: true}]", {}},
      // Rules of modules alone also drop the Go version manifests.
      {"bad expression never matches", "only: [{modules: {'(': ''}}]", {}},
      // ... but not beside another rule; then it still matches every Go version.
      {"bad expression beside a path rule",
       "only: [{modules: {'(': ''}}, {path: old/go.mod}]",
       {goV + "@go.mod", ab + "@old/go.mod", goV + "@old/go.mod"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& m : discover(options(c.options))) {
      auto spec = loadSpec(m);
      // Neither directory has a go.sum, so there is no tidy target and the first target is the one
      // that edits go.mod.
      const auto& t = spec.Targets.begin()->second;
      kept.push_back(spec.Name + "@" + SpecValue(t.ResourceConfig.Spec)["file"].get<std::string>());
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST_F(GolangCrawlerTest, ConstructionFailures) {
  struct Case {
    const char* options;
    const char* error;
  };
  // Rules are numbered from 1, and `replace: false` counts as a set field, so the second case
  // blames rule 2. An empty `vulnerability: {}` already turns the mode on, and `allowdowngrade:
  // false` alone counts as using age. A rule list with nothing but `goversion` is refused like the
  // `onlygoversion` switch.
  for (const auto& c : std::vector<Case>{
           {"ignore: [{}]",
            "invalid ignore spec: rule 1 has no valid fields (path, modules, goversion, or replace must be specified)"},
           {"only: [{replace: false}, {}]",
            "invalid only spec: rule 2 has no valid fields (path, modules, goversion, or replace must be specified)"},
           {"vulnerability: {minseverity: HIGH}\nage: {minimum: 3d}",
            "age can't be combined with vulnerability, use a separate manifest for routine updates"},
           {"vulnerability: {}\nage: {allowdowngrade: false}",
            "age can't be combined with vulnerability, use a separate manifest for routine updates"},
           {"vulnerability: {}\nversionfilter: {kind: semver}",
            "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
            "vulnerabilities"},
           {"vulnerability: {}\nonlygoversion: true",
            "onlygoversion can't be combined with vulnerability, Go version security updates are not supported"},
           {"vulnerability: {}\nonly: [{goversion: '>=1'}]",
            "onlygoversion can't be combined with vulnerability, Go version security updates are not supported"},
       }) {
    auto g = Golang::New(options(c.options), dir.path(), "", "");
    ASSERT_FALSE(g) << c.options;
    EXPECT_EQ(g.error().message(), c.error);
  }
  auto bad = Golang::New(options("vulnerability: {minseverity: severe}"), dir.path(), "", "");
  ASSERT_FALSE(bad);
  // Checks the prefix only: rfind from position 0 can match nowhere else. The rest of the message
  // is left open.
  EXPECT_EQ(bad.error().message().rfind("invalid vulnerability spec: ", 0), 0u) << bad.error().message();

  // No root: built all the same, and its walk fails.
  auto none = Golang::New(Value(), "", "", "");
  ASSERT_TRUE(none);
  EXPECT_NE(take().find("no working directory defined"), std::string::npos);
  // The missing root is logged at construction but becomes an error only here, so callers must
  // check this result as well.
  EXPECT_FALSE((*none)->DiscoverManifests());
}

TEST_F(GolangCrawlerTest, VersionPatterns) {
  struct Case {
    const char* options;
    const char* version;
    const char* pattern;
  };
  const char* pseudo = "v0.0.0-20240102150405-abcdef123456";
  // The default filter gives a lower bound, for a pseudo-version too, whose timestamp and commit
  // suffix is kept whole. With `majoronly` a pseudo-version keeps that bound and adds ">1". When
  // age allows downgrades the bound must go, hence "*".
  for (const auto& c : std::vector<Case>{
           {"{}", "v1.4.2", ">=1.4.2"},
           {"{}", pseudo, ">=0.0.0-20240102150405-abcdef123456"},
           {"versionfilter: {kind: semver, pattern: majoronly}", "v1.4.2-0.20240102150405-abcdef123456",
            ">=1.4.2-0.20240102150405-abcdef123456, >1"},
           {"age: {minimum: 3d, allowdowngrade: true}", "v1.4.2", "*"},
       }) {
    auto g = Golang::New(options(c.options), dir.path(), "", "");
    ASSERT_TRUE(g) << c.options;
    auto p = (*g)->moduleVersionPattern(c.version);
    ASSERT_TRUE(p) << c.version << ": " << p.error().message();
    EXPECT_EQ(p->first, "semver");
    EXPECT_EQ(p->second, c.pattern) << c.options << " " << c.version;
  }
  EXPECT_TRUE(isPseudoVersion(pseudo));
  EXPECT_FALSE(isPseudoVersion("v1.4.2"));

  // With no requirements in the file, the first manifest is the Go version one.
  write("go.mod", "module x\n\ngo 1.22\n");
  auto aged = loadSpec(discover(options("age: {minimum: 3d, maximum: 1y}"))[0]);
  EXPECT_EQ(SpecValue(aged.Sources.at("go").ResourceConfig.Spec)["age"],
            Value::object({{"minimum", "3d"}, {"maximum", "1y"}}));
}

TEST_F(GolangCrawlerTest, EveryDirectoryIsSearchedAndBrokenFilesAreSkipped) {
  write("go.mod", "module x\n\ngo 1.21\n");
  write(".hidden/go.mod", "module y\n\ngo 1.20\n");
  write("vendor/z/go.mod", "module z\n\ngo 1.19\n");
  // The module line has no path and the block is never closed, so strict reading fails.
  write("broken/go.mod", "module\nrequire (\n");
  auto files = searchGoModFiles(dir.path());
  ASSERT_TRUE(files);
  // The search lists the broken file as well, and hidden and vendor directories are not left out.
  // Dropping the broken one happens later, which is why three manifests remain below.
  EXPECT_EQ(files->size(), 4u);
  EXPECT_EQ(discover(Value()).size(), 3u);

  // A root that doesn't exist is accepted at construction and fails at the walk.
  auto missing = Golang::New(options("rootdir: nowhere"), dir.path(), "", "");
  ASSERT_TRUE(missing);
  EXPECT_FALSE((*missing)->DiscoverManifests());
}

// Text taken from a go.mod must come back as the same single value, neither ending its YAML string
// early nor running as a template expression.
TEST_F(GolangCrawlerTest, CrawledValuesStayOneScalar) {
  // Module paths that go.mod accepts in quotes.
  write("go.mod", "module x\n\ngo 1.21\n\nrequire \"example.test/{{ env \\\"HOME\\\" }}\" v1.0.0\n");
  // The action ID has a single quote, which would end a single-quoted YAML key if it were not
  // escaped.
  auto manifests = discover(Value(), "", "it's");
  ASSERT_EQ(manifests.size(), 2u);
  {
    auto spec = loadSpec(manifests[0]);
    // Each brace pair becomes an expression that prints the braces literally. Template rendering
    // then gives back the original path instead of evaluating `env "HOME"`.
    EXPECT_EQ(SpecValue(spec.Sources.at("module").ResourceConfig.Spec)["module"],
              "example.test/{{ \"{{\" }} env \"HOME\" {{ \"}}\" }}");
    EXPECT_TRUE(spec.Actions.contains("it's"));
  }
  auto g = Golang::New(Value(), dir.path(), "", "");
  ASSERT_TRUE(g);
  // The renderer is called directly, with strings already escaped for a double-quoted YAML scalar.
  // `Module` holds a backslash before the quote and the two characters \n, which parse to a real
  // quote and a real line break.
  Value p = Value::object({{"ActionID", ""},
                           {"ScmID", ""},
                           {"GoModFile", "go.mod"},
                           {"WorkDir", "."},
                           {"GoModTidyEnabled", false},
                           {"VersionFilterKind", "semver"},
                           {"VersionFilterPattern", "*"},
                           {"VersionFilterRegex", ""},
                           {"Age", {{"Minimum", ""}, {"Maximum", ""}}},
                           {"Module", "a\\\"\\nb: c"},
                           {"SourceModule", "{{ source \\\"module\\\" }}"}});
  auto text = getGolangModuleManifest(p);
  ASSERT_TRUE(text);
  auto spec = loadSpec(*text);
  EXPECT_EQ(SpecValue(spec.Sources.at("module").ResourceConfig.Spec)["module"], "a\"\nb: c");
  // Tidy is off in the parameters, so the module target stands alone; the "b: c" after the line
  // break has not become a key of its own.
  EXPECT_EQ(spec.Targets.size(), 1u);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::golang
