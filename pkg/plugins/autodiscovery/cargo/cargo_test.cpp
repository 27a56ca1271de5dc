/*
 * Runs the crawler over small Cargo.toml trees written to a temporary directory and checks the
 * manifests it generates, mostly after loading them back as pipeline specs. A fake process runner
 * stands in for `cargo`, so the answers to the two tool probes decide which kind of target is
 * expected. Tests write files, choose the tools, discover and then read the captured log; tools
 * must be chosen before a crawler is built, because the crawler takes the runner at construction.
 * Results are compared by position, which relies on the dependencies of a table coming out sorted
 * by name.
 */
#include "pkg/plugins/autodiscovery/cargo/cargo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/process/testing.hpp"
#include "lib/testservers/samples.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::cargo {
namespace {

using core::pipeline::resource::SpecValue;

// The tests rely on two entries in this sample: `anyhow` is a table with a `version` key and
// `serde` is a bare version string, so the two forms of TOML key are both covered.
constexpr const char* kDemo = testservers::samples::kCargoToml;

class CargoCrawlerTest : public common::testing::CrawlerTest {
 protected:
  // Which of `cargo --version` and `cargo upgrade --version` answer 0.
  void tools(bool cargo, bool upgrade) {
    // A fresh runner per call also empties the list of recorded commands, so command counts start
    // from zero after each choice of tools.
    runner = std::make_shared<process::testing::FakeRunner>();
    // The flags are captured by value because the runner calls this after tools() has returned.
    runner->answer = [cargo, upgrade](const process::Command& c) -> Result<process::Outcome> {
      process::Outcome o;
      // The argument count tells the probes apart: `cargo upgrade --version` has three arguments
      // and `cargo --version` two. Any exit code but 0 would do for a missing tool.
      o.exitCode = (c.argv.size() == 3 ? upgrade : cargo) ? 0 : 101;
      return o;
    };
  }
  // Gives the crawler itself, for tests that need more than one step on it. A failed construction
  // is recorded as a test failure and yields a null pointer.
  std::unique_ptr<Cargo> crawler(const Value& o = Value(), const std::string& scm = "",
                                 const std::string& action = "") {
    // A test that chooses no tools gets `cargo` without the upgrade subcommand, hence TOML
    // targets.
    if (!runner) tools(true, false);
    auto c = Cargo::New(o, dir.path(), scm, action, runner);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  // Each call builds a new crawler, and probe results are kept per crawler, so calling tools()
  // between two discoveries changes the second one.
  std::vector<std::string> discover(const Value& o = Value(), const std::string& scm = "",
                                    const std::string& action = "") {
    if (!runner) tools(true, false);
    return crawl(Cargo::New(o, dir.path(), scm, action, runner));
  }
  // Loads the manifests in the order they were discovered, so an index here is also the manifest's
  // position.
  std::vector<core::pipeline::config::Spec> specs(const Value& o = Value(), const std::string& scm = "") {
    std::vector<core::pipeline::config::Spec> out;
    for (const auto& m : discover(o, scm)) out.push_back(loadSpec(m));
    return out;
  }
  // Shared with the crawlers, so a test can read which commands they ran. Null until tools() or
  // the first helper that needs a default sets it.
  std::shared_ptr<process::testing::FakeRunner> runner;
};

TEST_F(CargoCrawlerTest, TomlTargetsWithoutLockFile) {
  write("Cargo.toml", kDemo);
  tools(true, false);
  auto manifests = discover(Value(), "repo", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  // Two dependencies but still two commands: the probes are run for the crawler, not for each
  // manifest.
  EXPECT_EQ(runner->commands.size(), 2u);
  EXPECT_EQ(runner->commands[1].argv, (std::vector<std::string>{"cargo", "upgrade", "--version"}));

  auto anyhow = loadSpec(manifests[0]);
  EXPECT_EQ(anyhow.Name, "deps(cargo): bump dependency \"anyhow\" for \"demo\" crate");
  EXPECT_EQ(anyhow.Actions.at("pr").Title, "deps(cargo): bump crate dependency \"anyhow\" to {{ source \"anyhow\" }}");
  const auto& latest = source(anyhow, "anyhow", "cargopackage", "Get latest \"anyhow\" crate version");
  // The newest version comes from the registry, which has no SCM here, while the current version
  // is read from the checked-out file and so carries the "repo" SCM.
  EXPECT_EQ(latest.SCMID, "");
  EXPECT_EQ(SpecValue(latest.Spec),
            Value::object({{"package", "anyhow"}, {"versionfilter", {{"kind", "semver"}, {"pattern", "*"}}}}));
  const auto& current = anyhow.Sources.at("anyhow-current-version").ResourceConfig;
  EXPECT_EQ(current.Kind, "toml");
  EXPECT_EQ(current.SCMID, "repo");
  // `anyhow` is a table, so the query ends in `.version`; the target below must use the same key,
  // or it would edit another value than the one compared.
  EXPECT_EQ(SpecValue(current.Spec), Value::object({{"file", "Cargo.toml"},
                                                    {"key", "get(\"dependencies\").get(\"anyhow\").version"},
                                                    {"engine", "sift"}}));
  const auto& cond = anyhow.Conditions.at("anyhow");
  EXPECT_EQ(cond.ResourceConfig.Kind, "shell");
  EXPECT_EQ(cond.SourceID, "anyhow");
  EXPECT_EQ(cond.ResourceConfig.SCMID, "");
  EXPECT_EQ(cond.ResourceConfig.Name, "Test if version of \"anyhow\" {{ source \"anyhow-current-version\" }} differs "
                                      "from {{ source \"anyhow\" }}");
  // The command stops after `!=` because the condition's own source, `anyhow`, supplies the
  // right-hand side. The left side is spelled out as an expression, since a condition has one
  // source input.
  EXPECT_EQ(SpecValue(cond.ResourceConfig.Spec)["command"],
            "test {{ source \"anyhow-current-version\" | shellquote }} != ");
  // Without a Cargo.lock there is nothing to bring along, so the TOML edit stands alone.
  ASSERT_EQ(anyhow.Targets.size(), 1u);
  const auto& target = anyhow.Targets.at("anyhow");
  EXPECT_EQ(target.ResourceConfig.Kind, "toml");
  EXPECT_EQ(target.SourceID, "anyhow");
  EXPECT_EQ(target.ResourceConfig.SCMID, "repo");
  EXPECT_EQ(SpecValue(target.ResourceConfig.Spec)["key"], "get(\"dependencies\").get(\"anyhow\").version");

  // A bare version string is the entry itself.
  auto serde = loadSpec(manifests[1]);
  EXPECT_EQ(SpecValue(serde.Sources.at("serde-current-version").ResourceConfig.Spec)["key"],
            "get(\"dependencies\").get(\"serde\")");
  EXPECT_EQ(SpecValue(serde.Targets.at("serde").ResourceConfig.Spec)["key"], "get(\"dependencies\").get(\"serde\")");
}

// Goes through three probe results on the same tree, since a lock file makes the choice of tool
// matter: no tool skips the crate, `cargo` adds a lock target, and `cargo upgrade` replaces both
// targets with one script.
TEST_F(CargoCrawlerTest, LockFileByTool) {
  write("Cargo.toml", kDemo);
  write("Cargo.lock", "version = 3\n");

  // Neither probe: the crate is skipped with a warning.
  tools(false, false);
  EXPECT_TRUE(discover().empty());
  EXPECT_NE(take().find("skipping, Cargo lock file detected but Korvatine couldn't detect nor the `cargo` command "
                        "neither the `cargo upgrade` to update it in case of a Cargo.lock update"),
            std::string::npos);

  // Only cargo: a toml target and a lock update after it.
  tools(true, false);
  auto s = specs();
  ASSERT_EQ(s.size(), 2u);
  // Index 1 is `serde`, as `anyhow` sorts first. Its two targets are the TOML edit and the lock
  // update.
  ASSERT_EQ(s[1].Targets.size(), 2u);
  EXPECT_EQ(s[1].Targets.at("serde").ResourceConfig.Kind, "toml");
  const auto& lock = s[1].Targets.at("lockfile");
  EXPECT_EQ(lock.ResourceConfig.Kind, "shell");
  EXPECT_EQ(lock.ResourceConfig.Name,
            "deps(cargo): update Cargo.lock following bump crate dependency \"serde\" to {{ source \"serde\" }}");
  // The order matters: `cargo update --precise` refuses a version outside the requirement in
  // Cargo.toml. With a requirement of "1.0" a precise 2.0.0 fails until the TOML target has
  // rewritten it.
  EXPECT_EQ(lock.ResourceConfig.DependsOn, std::vector<std::string>{"target#serde"});
  // The script already contains the version through its source expression, so the source value
  // must not be passed to it a second time.
  EXPECT_TRUE(lock.DisableSourceInput);
  auto spec = SpecValue(lock.ResourceConfig.Spec);
  // On a dry run ARGS becomes `--dry-run`, so the same command reports without writing. `$ARGS` is
  // left unquoted so that it vanishes when empty instead of passing an empty argument.
  EXPECT_EQ(spec["command"],
            "ARGS=\"\"\nif [ \"$DRY_RUN\" = \"true\" ]; then ARGS=\"--dry-run\"; fi\n"
            "cargo update $ARGS --manifest-path 'Cargo.toml' 'serde' --precise "
            "{{ source \"serde\" | shellquote }}");
  // Whether the target changed something is decided by the checksum of Cargo.lock, not by what the
  // command prints.
  EXPECT_EQ(spec["changedif"], Value::object({{"kind", "file/checksum"}, {"spec", {{"files", {"Cargo.lock"}}}}}));

  // cargo upgrade: one shell target for both files.
  tools(false, true);
  // The upgrade probe is enough by itself: `cargo --version` fails here and the upgrade script is
  // still generated.
  s = specs();
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[1].Targets.size(), 1u);
  const auto& up = s[1].Targets.at("serde");
  EXPECT_EQ(up.ResourceConfig.Kind, "shell");
  EXPECT_TRUE(up.DisableSourceInput);
  spec = SpecValue(up.ResourceConfig.Spec);
  // Joined with `&&`, so the lock file is left alone when the upgrade fails. The crate name and
  // the version are quoted separately around the `@`, the version at run time by `shellquote`.
  EXPECT_EQ(spec["command"],
            "ARGS=\"\"\nif [ \"$DRY_RUN\" = \"true\" ]; then ARGS=\"--dry-run\"; fi\n"
            "cargo upgrade $ARGS --manifest-path 'Cargo.toml' --package 'serde'@{{ source \"serde\" | shellquote }} &&\n"
            "cargo update $ARGS --manifest-path 'Cargo.toml' 'serde' --precise "
            "{{ source \"serde\" | shellquote }}");
  // One script edits both files, so both checksums have to be watched.
  EXPECT_EQ(spec["changedif"]["spec"]["files"], Value::array({"Cargo.toml", "Cargo.lock"}));

  // Without a lock file the upgrade script runs cargo upgrade alone.
  std::filesystem::remove(dir.path() + "/Cargo.lock");
  // The runner is unchanged and still offers `cargo upgrade`; the missing lock file is the sole
  // difference from the run before.
  s = specs();
  spec = SpecValue(s[1].Targets.at("serde").ResourceConfig.Spec);
  EXPECT_EQ(spec["command"].get<std::string>().find("cargo update"), std::string::npos);
  EXPECT_EQ(spec["changedif"]["spec"]["files"], Value::array({"Cargo.toml"}));
}

// Targets are keyed by id, and the lock target's usual id is "lockfile". A dependency of that name
// would collide with it, and one of the two targets would be lost.
TEST_F(CargoCrawlerTest, ACrateNamedLockfile) {
  write("Cargo.toml", "[package]\nname = \"p\"\n[dependencies]\nlockfile = \"0.4.0\"\n");
  write("Cargo.lock", "version = 3\n");
  auto s = specs();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].Targets.size(), 2u) << "the lock target's id must not take the dependency's place";
  EXPECT_EQ(s[0].Targets.at("lockfile").ResourceConfig.Kind, "toml");
  // The dependency keeps its name as id and the lock target moves to "lockfile-update", still
  // depending on the TOML edit.
  EXPECT_EQ(s[0].Targets.at("lockfile-update").ResourceConfig.DependsOn, std::vector<std::string>{"target#lockfile"});
}

// Covers the walk, the reading of members and the order of manifests on one tree. Each directory
// holds a different reason to be found or left out, and the expected list of names below shows the
// result.
TEST_F(CargoCrawlerTest, WorkspaceRootAndMembers) {
  // Hidden directories are walked like others, so this crate is expected in the results.
  write(".git/Cargo.toml", "[package]\nname = \"hidden\"\n[dependencies]\nlog = \"0.4.0\"\n");
  write("Cargo.lock", "version = 3\n");
  // The member list mixes a glob with ".", which names the root again; the root must not become
  // its own member, or its dependencies would be listed twice.
  write("Cargo.toml", R"([package]
name = "root"
[dependencies]
clap = "4.0.0"
[workspace]
members = ["crates/*", "."]
[workspace.dependencies]
serde = { version = "1.0.0", features = ["derive"] }
[workspace.dev-dependencies]
insta = "1.30.0"
)");
  // `serde` inherits its version from the workspace and pins nothing here, which leaves `rand` as
  // the one manifest of this crate.
  write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n[dependencies]\nserde = { workspace = true }\nrand = \"0.8.5\"\n");
  write("crates/b/Cargo.toml", "[workspace]\n");  // no package name: passed over
  write("crates/c/Cargo.toml", "[package]\nname = \"c\"\n[dependencies]\nrand = { path = \"../x\" }\n");
  // Not a member, and below a directory that holds a Cargo.toml, so neither the walk nor the
  // member list reaches it. The same goes for `zzz`.
  write("src/Cargo.toml", "[package]\nname = \"src\"\n[dependencies]\nlog = \"0.4.0\"\n");
  // Names sort by byte, so the capital "A" puts this directory before Cargo.toml and the walk
  // enters it before it meets the root's file.
  write("Aaa/Cargo.toml", "[package]\nname = \"aaa\"\n[build-dependencies]\ncc = \"1.0.0\"\n");
  write("zzz/Cargo.toml", "[package]\nname = \"zzz\"\n[dependencies]\nlog = \"0.4.0\"\n");

  auto c = crawler();
  auto files = findCargoFiles(dir.path(), ValidFiles);
  ASSERT_TRUE(files);
  // .git and Aaa sort before Cargo.toml; crates, src and zzz after it.
  EXPECT_EQ(*files, (std::vector<std::string>{dir.path() + "/.git/Cargo.toml", dir.path() + "/Aaa/Cargo.toml",
                                              dir.path() + "/Cargo.toml"}));
  auto crate = getCrateMetadata(dir.path());
  ASSERT_TRUE(crate);
  EXPECT_TRUE(crate->Workspace);
  // crates/b has no name, "." is the root itself; c is read but pins nothing.
  ASSERT_EQ(crate->WorkspaceMembers.size(), 2u);
  EXPECT_EQ(crate->WorkspaceMembers[0].Name, "a");
  // A Cargo workspace shares one lock file at its root, so a member without its own points there.
  EXPECT_EQ(crate->WorkspaceMembers[0].CargoLockFile, dir.path() + "/Cargo.lock");

  // Drops what was logged so far, so that the message checked below comes from this discovery.
  take();
  auto m = c->DiscoverManifests();
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  for (const auto& text : *m) names.push_back(loadSpec(text).Name);
  // Files follow walk order. Within the root come its own table, then the workspace tables, then
  // the members. The root's entries carry no crate name because it is a workspace, while the
  // member's `rand` names crate "a".
  EXPECT_EQ(names, (std::vector<std::string>{
                       "deps(cargo): bump dependency \"log\" for \"hidden\" crate",
                       "deps(cargo): bump build dependency \"cc\" for \"aaa\" crate",
                       "deps(cargo): bump dependency \"clap\"",
                       "deps(cargo): bump workspace dependency \"serde\"",
                       "deps(cargo): bump workspace dev dependency \"insta\"",
                       "deps(cargo): bump dependency \"rand\" for \"a\" crate",
                   }));
  // Three files are counted though "a" adds a manifest too: members are reached through the root's
  // `members` key, not by the walk.
  EXPECT_NE(take().find("3 cargo files(s) found"), std::string::npos);

  auto serde = loadSpec((*m)[3]);
  // The table key "workspace.dependencies" is split at its dot into two lookups, as the TOML has
  // nested tables.
  EXPECT_EQ(SpecValue(serde.Sources.at("serde-current-version").ResourceConfig.Spec)["key"],
            "get(\"workspace\").get(\"dependencies\").get(\"serde\").version");
  EXPECT_EQ(serde.Targets.at("lockfile").ResourceConfig.Name,
            "deps(cargo): update Cargo.lock following bump workspace dependency \"serde\" to {{ source \"serde\" }}");
  auto rand = loadSpec((*m)[5]);
  // The edit goes to the member's own file, while the lock checksum further down watches the one
  // at the root.
  EXPECT_EQ(SpecValue(rand.Targets.at("rand").ResourceConfig.Spec)["file"], "crates/a/Cargo.toml");
  EXPECT_EQ(rand.Targets.at("rand").ResourceConfig.Name,
            "deps(cargo): bump crate dependency \"rand\" to {{ source \"rand\" }}");
  EXPECT_EQ(SpecValue(rand.Targets.at("lockfile").ResourceConfig.Spec)["changedif"]["spec"]["files"],
            Value::array({"Cargo.lock"}));
}

// A Cargo.toml without `package.name` gives no crate, so its workspace dependency yields no
// manifest; the reason is logged and the discovery still succeeds.
TEST_F(CargoCrawlerTest, WorkspaceWithoutPackageOrMembers) {
  write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n[workspace.dependencies]\nserde = \"1.0.0\"\n");
  EXPECT_TRUE(discover().empty());
  EXPECT_NE(take().find("could not find value for query \"package.name\" from file \"" + dir.path() + "/Cargo.toml\""),
            std::string::npos);
  // Nothing below the root: no manifests and no error.
  std::filesystem::remove(dir.path() + "/Cargo.toml");
  EXPECT_TRUE(discover().empty());
  EXPECT_NE(take().find("0 cargo files(s) found"), std::string::npos);
}

TEST_F(CargoCrawlerTest, WhichEntriesPinAVersion) {
  write("Cargo.toml", R"([package]
name = "p"
[dependencies]
bare = "1.0"
req = "^1.0"
tilde = { version = "~1.2" }
local = { path = "../local" }
remote = { git = "https://example.test/x" }
both = { version = "1.0.0", path = "../both" }
inherited = { workspace = true }
quoted = { version = "1.0'0" }
)");
  Value patterns = Value::object();
  // A minor filter turns "1.0.0" into "1.x", while "1.0" and "~1.2" pass through unchanged. The
  // bare "^1.0" produces no manifest, unlike the requirement in a table, and neither do path, git
  // or inherited entries without a version.
  for (const auto& s : specs(options("versionfilter: {kind: semver, pattern: minor}"))) {
    auto src = SpecValue(s.Sources.begin()->second.ResourceConfig.Spec);
    // Tells the registry source from the TOML one, whose spec holds a file and a key instead.
    if (src.contains("package")) patterns[src["package"].get<std::string>()] = src["versionfilter"]["pattern"];
  }
  // A version beside a path is a registry dependency; a requirement in a table stays the pattern.
  EXPECT_EQ(patterns, Value::object({{"bare", "1.0"}, {"both", "1.x"}, {"tilde", "~1.2"}}));
  EXPECT_NE(take().find("skipping crate \"quoted\": its version \"1.0'0\" holds a single quote"), std::string::npos);
}

// Shows how the filter option combines with the pinned version. No option gives "*"; `patch` turns
// 1.0.188 into "1.0.x"; a semver kind without a pattern becomes ">=" plus the pinned version; a
// regex filter is passed on as given.
TEST_F(CargoCrawlerTest, VersionFilterPattern) {
  // `beta` is declared second but sorts first, so it is s[0] below. Its prerelease makes the patch
  // pattern "2.0.x-0", where the "-0" lets prereleases match.
  write("Cargo.toml", "[package]\nname = \"p\"\n[dependencies]\nserde = \"1.0.188\"\nbeta = \"2.0.0-rc.1\"\n");
  struct Case {
    const char* options;
    Value serde, beta;
  } cases[] = {
      {"{}", {{"kind", "semver"}, {"pattern", "*"}}, {{"kind", "semver"}, {"pattern", "*"}}},
      {"versionfilter: {kind: semver, pattern: patch}", {{"kind", "semver"}, {"pattern", "1.0.x"}},
       {{"kind", "semver"}, {"pattern", "2.0.x-0"}}},
      {"versionfilter: {kind: semver}", {{"kind", "semver"}, {"pattern", ">=1.0.188"}},
       {{"kind", "semver"}, {"pattern", ">=2.0.0-rc.1"}}},
      {"versionfilter: {kind: regex/semver, regex: '^1'}",
       {{"kind", "regex/semver"}, {"pattern", ""}, {"regex", "^1"}}, {{"kind", "regex/semver"}, {"pattern", ""}, {"regex", "^1"}}},
  };
  for (const auto& c : cases) {
    auto s = specs(options(c.options));
    ASSERT_EQ(s.size(), 2u) << c.options;
    EXPECT_EQ(SpecValue(s[0].Sources.at("beta").ResourceConfig.Spec)["versionfilter"], c.beta) << c.options;
    EXPECT_EQ(SpecValue(s[1].Sources.at("serde").ResourceConfig.Spec)["versionfilter"], c.serde) << c.options;
  }
}

TEST_F(CargoCrawlerTest, Registries) {
  write("Cargo.toml", R"([package]
name = "p"
[dependencies]
listed = { version = "1.0.0", registry = "local" }
unlisted = { version = "1.0.0", registry = "other" }
[dev-dependencies]
git = { version = "1.0.0", registry = "ingit" }
)");
  // In YAML a doubled single quote inside single quotes is one quote, so the token is s3cr'et; it
  // tests that a quote survives the way into the manifest and back.
  auto s = specs(options(R"(registries:
  local: {url: 'sparse+http://127.0.0.1:1/index/', auth: {token: 's3cr''et', headerformat: 'Token %s'}}
  ingit: {scmid: index}
)"));
  ASSERT_EQ(s.size(), 3u);
  auto listed = s[0].Sources.at("listed").ResourceConfig;
  EXPECT_EQ(listed.SCMID, "");
  EXPECT_EQ(SpecValue(listed.Spec)["registry"],
            Value::object({{"url", "sparse+http://127.0.0.1:1/index/"},
                           {"rootdir", ""},
                           {"auth", {{"token", "s3cr'et"}, {"headerFormat", "Token %s"}}}}));
  // A registry named by the dependency but absent from the options still gets a registry block,
  // with empty fields.
  EXPECT_EQ(SpecValue(s[1].Sources.at("unlisted").ResourceConfig.Spec)["registry"],
            Value::object({{"url", ""}, {"rootdir", ""}, {"auth", {{"token", ""}, {"headerFormat", ""}}}}));
  EXPECT_EQ(s[2].Name, "deps(cargo): bump dev dependency \"git\" for \"p\" crate");
  // A registry kept in an SCM hands its `scmid` to the source, which then reads the index from
  // that checkout.
  EXPECT_EQ(s[2].Sources.at("git").ResourceConfig.SCMID, "index");
  EXPECT_EQ(take().find("s3cr"), std::string::npos) << "the token is never logged";
}

TEST_F(CargoCrawlerTest, IgnoreAndOnlyRules) {
  write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n[dependencies]\nlog = \"0.4.20\"\n");
  write("Cargo.toml", R"([package]
name = "p"
[workspace]
members = ["crates/a"]
[dependencies]
serde = "1.0.188"
anyhow = "1.0.75"
local = { version = "1.0.0", registry = "local" }
)");
  // With no lock file each manifest has one target, whose id is the dependency name, so the first
  // key identifies it.
  auto ids = [&](const std::string& rules) {
    std::vector<std::string> out;
    for (const auto& s : specs(options(rules))) out.push_back(s.Targets.begin()->first);
    return out;
  };
  using V = std::vector<std::string>;
  // An empty registry name selects the default registry, which leaves out `local`. The root's
  // crates come first, sorted, then the member's `log`.
  EXPECT_EQ(ids("only: [{registries: ['']}]"), (V{"anyhow", "serde", "log"}));
  EXPECT_EQ(ids("only: [{registries: [local]}]"), (V{"local"}));
  // The pinned 1.0.188 does not satisfy ">=1.1", so the first rule misses `serde`. A dependency
  // needs to match one rule of the list, and the second accepts `anyhow` at any version.
  EXPECT_EQ(ids("only: [{crates: {serde: '>=1.1'}}, {crates: {anyhow: ''}}]"), (V{"anyhow"}));
  EXPECT_EQ(ids("ignore: [{path: 'crates/*/Cargo.toml'}, {crates: {local: ''}}]"), (V{"anyhow", "serde"}));
  // A rule's path may also be absolute. The two globs together cover the member and the root, so
  // nothing is left.
  EXPECT_EQ(ids("ignore: [{path: '" + dir.path() + "/crates/*/Cargo.toml'}, {path: 'Cargo.toml'}]"), V{});
  // Both lists match `serde` and ignoring wins; the others fall outside `only`.
  EXPECT_EQ(ids("ignore: [{crates: {serde: ''}}]\nonly: [{crates: {serde: ''}, path: 'Cargo.toml'}]"), V{});
  EXPECT_NE(take().find("Ignoring .serde from \"" + dir.path() + "/Cargo.toml\", as matching ignore rule(s)"),
            std::string::npos);

  // An empty crate map counts as no field at all. Rules are checked at construction, so a bad one
  // is reported before any file is looked at, with its position counted from 1.
  auto bad = Cargo::New(options("only: [{crates: {}}]"), dir.path(), "", "", runner);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid only spec: rule 1 has no valid fields (path, crates, or registries must be specified)");
}

// Names and paths from the tree end up inside YAML, a template and a shell script. Each layer
// needs its own escaping, and this test passes quotes and braces through all three.
TEST_F(CargoCrawlerTest, CrawledTextsStayValues) {
  write("we'ird {{dir}}/Cargo.toml", R"([package]
name = "x\"}}'"
[dependencies]
"a'b" = "1.0.0"
"{{ evil }}" = "1.0.0"
"a.b" = { version = "2.0.0" }
)");
  // Both tools answer, and `cargo upgrade` is preferred.
  tools(true, true);
  auto m = discover();
  ASSERT_EQ(m.size(), 2u) << "a name holding template syntax is skipped";
  // As the pipeline reads the manifest: rendered once, source expressions kept.
  auto loaded = [](const std::string& text) {
    core::pipeline::config::Template t;
    auto out = t.NewStringTemplate(text);
    EXPECT_TRUE(out) << out.error().message() << "\n" << text;
    return out ? *out : std::string();
  };
  auto ab = loadSpec(loaded(m[0]));
  EXPECT_EQ(ab.Name, "deps(cargo): bump dependency \"a'b\" for \"x\\\"}}'\" crate");
  const auto& t = ab.Targets.at("a'b");
  // In the shell a single quote becomes '\'' inside the quoted word, for the path and the crate
  // name alike. The braces of the directory come back as plain text, while the source expression
  // is still there to be evaluated later.
  EXPECT_EQ(SpecValue(t.ResourceConfig.Spec)["command"],
            "ARGS=\"\"\nif [ \"$DRY_RUN\" = \"true\" ]; then ARGS=\"--dry-run\"; fi\n"
            "cargo upgrade $ARGS --manifest-path 'we'\\''ird {{dir}}/Cargo.toml' --package 'a'\\''b'@{{ source "
            "\"a'b\" | shellquote }}");
  // The checksum list is data, not shell text, so the path appears without shell quoting.
  EXPECT_EQ(SpecValue(t.ResourceConfig.Spec)["changedif"]["spec"]["files"], Value::array({"we'ird {{dir}}/Cargo.toml"}));
  auto dotted = loadSpec(loaded(m[1]));
  // The dot belongs to the name: `get("a.b")` looks up one key, where a dotted path would descend
  // from "a" into "b".
  EXPECT_EQ(SpecValue(dotted.Sources.at("a.b-current-version").ResourceConfig.Spec)["key"],
            "get(\"dependencies\").get(\"a.b\").version");
}

TEST_F(CargoCrawlerTest, UnreadableFilesArePassedOver) {
  // An input the fuzzer found sending the TOML library into undefined behaviour.
  write("a/Cargo.toml", "\xef\xbb\xbbOu");
  // An unclosed table header, a plain syntax error. One bad file must not cost the manifests of
  // the readable crate beside it.
  write("b/Cargo.toml", "[package\n");
  write("c/Cargo.toml", kDemo);
  EXPECT_EQ(discover().size(), 2u);
  EXPECT_NE(take().find("failed to unmarshal toml content: "), std::string::npos);
}

TEST_F(CargoCrawlerTest, RootDirectories) {
  write("sub/Cargo.toml", kDemo);
  auto s = specs(options("rootdir: sub"));
  ASSERT_EQ(s.size(), 2u);
  // The search starts in `sub`, but paths in manifests must resolve from the root the pipeline
  // works in.
  EXPECT_EQ(SpecValue(s[0].Targets.at("anyhow").ResourceConfig.Spec)["file"], "sub/Cargo.toml")
      << "relative to the root, not to rootdir";

  // No root directory: construction succeeds, the discovery fails.
  tools(true, true);
  auto empty = Cargo::New(Value(), "", "", "", runner);
  ASSERT_TRUE(empty);
  EXPECT_NE(take().find("no working directory defined"), std::string::npos);
  EXPECT_FALSE((*empty)->DiscoverManifests());
  EXPECT_TRUE(runner->commands.empty()) << "no probes for an empty crawler";
}

// Keeps one crawler across two discoveries, which the discover() helper cannot do, to show that
// the probes wait for a crate and that their answers are then reused.
TEST_F(CargoCrawlerTest, ProbesRunOnlyForACrateAndOnce) {
  write("README.md", "no crate here\n");
  tools(true, false);
  auto c = Cargo::New(Value(), dir.path(), "", "", runner);
  ASSERT_TRUE(c);
  auto none = (*c)->DiscoverManifests();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(runner->commands.empty()) << "a tree without crates starts no cargo";
  write("a/Cargo.toml", kDemo);
  write("b/Cargo.toml", kDemo);
  // Each discovery walks the tree again, so the crates written since the first one are found: two
  // crates with two dependencies each make four.
  EXPECT_EQ((*c)->DiscoverManifests()->size(), 4u);
  // One run of each probe; asking per crate would have made four commands.
  EXPECT_EQ(runner->commands.size(), 2u) << "probed once per crawler";
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::cargo
