/*
 * Checks how pyproject.toml and uv.lock files become the data that updates are planned from:
 * parsing and its error texts, dependency groups, the search for the lock that governs a project,
 * and the versions and registries a lock records. Most tests write small files below the fixture's
 * directory and compare whole results, while log output is read back through take(). The last
 * tests join the pieces, combining constraints of several projects against a locked version and
 * sorting requirements into resolved, claimed and reported ones. Messages are matched literally,
 * so rewording one in the code means changing it here too.
 */
#include "pkg/plugins/autodiscovery/pyproject/files.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {
namespace {

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class PyprojectFilesTest : public common::testing::CrawlerTest {
 protected:
  // Builds a name without creating anything, so a test can also point at a file or directory that
  // doesn't exist.
  std::string path(const std::string& rel) const { return dir.path() + "/" + rel; }
};

TEST_F(PyprojectFilesTest, ProjectFileRecord) {
  auto p = loadPyprojectData(write("pyproject.toml", R"([project]
name = "proj"
dependencies = ["requests>=2", "idna"]
[project.optional-dependencies]
socks = ["pysocks>=1.7"]
[dependency-groups]
test = ["pytest>=7", { include-group = "lint" }]
lint = "ruff"
[tool.other]
ignored = 1
)"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Project.Name, "proj");
  EXPECT_EQ(p->Project.Dependencies, (std::vector<std::string>{"requests>=2", "idna"}));
  EXPECT_EQ(p->Project.OptionalDependencies.at("socks"), std::vector<std::string>{"pysocks>=1.7"});
  ASSERT_EQ(p->DependencyGroups.size(), 2u);
  // The loader keeps a group that is a plain string as it stands; dependencyGroupRequirements is
  // what later turns it down.
  EXPECT_EQ(p->DependencyGroups.at("lint"), "ruff");
  // An include table survives loading unexpanded, at its place in the list.
  EXPECT_EQ(p->DependencyGroups.at("test")[1], Value::object({{"include-group", "lint"}}));

  // An empty file is a valid project without dependencies, not a parse failure.
  auto empty = loadPyprojectData(write("empty/pyproject.toml", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Project.Dependencies.empty());
}

TEST_F(PyprojectFilesTest, ProjectFileFailures) {
  // Each pair holds a malformed text and a fragment its message must contain. Nested keys are
  // named by their dotted path, so a wrong value for the extra "x" is reported as
  // "project.optional-dependencies.x".
  for (const auto& [text, part] : std::vector<std::pair<std::string, std::string>>{
           {"[project\n", "toml: line 1"},
           {"project = \"x\"\n", "\"project\" is a string, expected a table"},
           {"[project]\ndependencies = [1]\n", "\"project.dependencies\" is an integer, expected an array of strings"},
           {"[project]\nname = 3\n", "\"project.name\" is an integer"},
           {"[project.optional-dependencies]\nx = \"a\"\n", "\"project.optional-dependencies.x\" is a string"},
           {"dependency-groups = []\n", "\"dependency-groups\" is an array, expected a table"},
       }) {
    const std::string file = write("bad/pyproject.toml", text);
    auto p = loadPyprojectData(file);
    ASSERT_FALSE(p) << text;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(p.error().message().rfind("parsing \"" + file + "\": ", 0), 0u) << p.error().message();
    EXPECT_TRUE(has(p.error().message(), part)) << p.error().message();
  }
  // A file that can't be opened gets the same "parsing" prefix as one that can't be parsed.
  auto missing = loadPyprojectData(path("nothing/pyproject.toml"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("parsing \"" + path("nothing/pyproject.toml") + "\": "));
}

TEST_F(PyprojectFilesTest, GroupEntries) {
  Value group = Value::array({"pytest>=7", Value::object({{"include-group", "lint"}}), Value::object({{"x", 1}}), 3,
                              Value::array({"a"}), "ruff"});
  // Of the six entries only the two strings survive, in their order. The other table, the number
  // and the nested array are each logged.
  EXPECT_EQ(dependencyGroupRequirements(group), (std::vector<std::string>{"pytest>=7", "ruff"}));
  auto log = take();
  EXPECT_TRUE(has(log, "skipping unsupported dependency group entry map[x:1]")) << log;
  EXPECT_TRUE(has(log, "skipping unsupported dependency group entry 3")) << log;
  EXPECT_TRUE(has(log, "skipping unsupported dependency group entry [a]")) << log;
  // Includes are dropped without a message, since the included group is visited under its own name
  // and dependencyGroupMemberships records who includes it.
  EXPECT_FALSE(has(log, "include-group")) << log;

  // A group that is no array yields nothing, even when its text would parse as a requirement.
  EXPECT_TRUE(dependencyGroupRequirements(Value("ruff")).empty());
  EXPECT_TRUE(has(take(), "skipping dependency group with unsupported value ruff, PEP 735 expects an array"));

  // A valid name starts and ends with an ASCII letter or digit and may hold ".", "_" and "-" in
  // between, so "a_" fails on its last character.
  for (const char* ok : {"a", "Dev_Tools", "x.y-z", "9"}) EXPECT_TRUE(validDependencyGroupName(ok)) << ok;
  for (const char* bad : {"dev tools", "-a", "a_", "", "é"}) EXPECT_FALSE(validDependencyGroupName(bad)) << bad;
}

TEST_F(PyprojectFilesTest, GroupMemberships) {
  std::map<std::string, Value> groups{
      {"all", Value::array({Value::object({{"include-group", "Test"}})})},
      {"Test", Value::array({Value::object({{"include-group", "lint"}}), "pytest"})},
      {"lint", Value::array({"ruff"})},
      // A cycle ends; a non-text include is ignored.
      {"a", Value::array({Value::object({{"include-group", "b"}}), Value::object({{"include-group", 1}})})},
      {"b", Value::array({Value::object({{"include-group", "a"}})})},
  };
  auto m = dependencyGroupMemberships(groups);
  // Membership runs from an included group up to every group that reaches it: "all" includes
  // "Test", which includes "lint", so a requirement in "lint" belongs to all three. Keys keep the
  // written name, while the listed members are normalized, hence the key "Test" beside the member
  // "test".
  EXPECT_EQ(m.at("lint"), (std::vector<std::string>{"all", "lint", "test"}));
  EXPECT_EQ(m.at("Test"), (std::vector<std::string>{"all", "test"}));
  EXPECT_EQ(m.at("all"), std::vector<std::string>{"all"});
  // "a" and "b" include each other, so following the includes must stop at a group already seen.
  // The include of 1 adds no member.
  EXPECT_EQ(m.at("a"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PyprojectFilesTest, GlobSegments) {
  // Keeps empty pieces and pushes the last one after the loop, so text without a slash gives
  // exactly one segment.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = s.find('/', start)) != std::string::npos; start = at + 1) out.push_back(s.substr(start, at - start));
    out.push_back(s.substr(start));
    return out;
  };
  struct Case {
    std::string pattern, path;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"packages/*", "packages/a", true},
           {"packages/*", "packages/a/b", false},
           {"packages/**", "packages/a/b", true},
           {"packages/**", "packages", true},
           {"**/x", "a/b/x", true},
           {"**/x", "x", true},
           {"**/**/**/**/**/**/**/**/**/**/**/**/y", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x", false},
           {"p?/[ab]", "pa/b", true},
           {"p/[", "p/[", false},
           {"p/\\*", "p/*", true},
       })
    EXPECT_EQ(matchGlobSegments(split(c.pattern), split(c.path)), c.want) << c.pattern << " " << c.path;
  EXPECT_TRUE(matchGlobSegments({}, {}));
  EXPECT_FALSE(matchGlobSegments({}, {"a"}));
}

TEST_F(PyprojectFilesTest, LockSearch) {
  const std::string ws = "[tool.uv.workspace]\nmembers = [\"./packages/*\", \"libs/**\"]\nexclude = [\"packages/old\"]\n";
  write("repo/pyproject.toml", ws);
  write("repo/uv.lock", "version = 1\n");
  write("repo/packages/a/pyproject.toml", "");
  write("repo/packages/old/pyproject.toml", "");
  write("repo/packages/own/pyproject.toml", "");
  // An empty uv.lock is enough here, because the search asks whether the file is there and not
  // what it holds.
  write("repo/packages/own/uv.lock", "");
  write("repo/libs/x/y/pyproject.toml", "");
  write("repo/other/plain/pyproject.toml", "");
  write("repo/other/pyproject.toml", "[project]\nname = \"no workspace\"\n");
  const std::string root = path("repo");
  EXPECT_EQ(searchUvLock(path("repo/packages/a"), root), root);
  EXPECT_EQ(searchUvLock(path("repo/packages/a/"), root + "/"), root) << "paths are cleaned";
  EXPECT_EQ(searchUvLock(path("repo/libs/x/y"), root), root);
  EXPECT_EQ(searchUvLock(path("repo/packages/own"), root), path("repo/packages/own")) << "its own lock first";
  EXPECT_EQ(searchUvLock(path("repo/packages/old"), root), "") << "excluded";
  EXPECT_EQ(searchUvLock(root, root), root);

  take();
  EXPECT_EQ(searchUvLock(path("repo/other/plain"), root), "") << "only the nearest ancestor counts";
  // The empty result alone proves little, as the patterns of "repo" don't cover "other/plain"
  // either. The log line naming "repo/other" shows that the search ended at that nearer project
  // file.
  EXPECT_TRUE(has(take(), "\"" + path("repo/other/plain") + "\" is not a member of a uv workspace at \"" +
                              path("repo/other") + "\""));

  // A workspace root above the crawl root is never reached.
  EXPECT_EQ(searchUvLock(path("repo/packages/a"), path("repo/packages")), "");
  // A project at the root without a lock of its own has none; so has one outside the root.
  write("bare/pyproject.toml", "");
  EXPECT_EQ(searchUvLock(path("bare"), path("bare")), "");
  EXPECT_EQ(searchUvLock(path("bare"), root), "");

  // A workspace root that cannot be read is no workspace.
  write("broken/pyproject.toml", "[tool.uv.workspace\n");
  // The lock does exist, so the empty result below comes from the unreadable project file and not
  // from a missing lock.
  write("broken/uv.lock", "");
  write("broken/m/pyproject.toml", "");
  EXPECT_EQ(searchUvLock(path("broken/m"), path("broken")), "");
  EXPECT_TRUE(has(take(), "parsing \"" + path("broken/pyproject.toml") + "\": toml: line 1"));
  // A workspace without a lock yields none.
  write("nolock/pyproject.toml", ws);
  write("nolock/packages/a/pyproject.toml", "");
  EXPECT_EQ(searchUvLock(path("nolock/packages/a"), path("nolock")), "");
}

TEST_F(PyprojectFilesTest, LockSupport) {
  write("locked/uv.lock", "");
  write("free/pyproject.toml", "");
  // With a lock present, the second value reports a missing uv exactly when the tool is absent.
  // Without a lock the tool makes no difference, and all three flags stay false.
  for (bool uv : {true, false}) {
    auto [s, missing] = detectLockFileSupport(path("locked"), uv);
    EXPECT_TRUE(s.uvLock);
    EXPECT_EQ(s.uv, uv);
    EXPECT_EQ(missing, !uv);
    auto [f, fm] = detectLockFileSupport(path("free"), uv);
    EXPECT_FALSE(f.uvLock || f.uv || fm);
  }
}

TEST_F(PyprojectFilesTest, LockReading) {
  // Registry texts are compared without surrounding spaces and trailing slashes, so the entries of
  // "Requests" and "idna" both count as coming from a registry in the set below.
  write("uv.lock", R"(version = 1
[[package]]
name = "Requests"
version = "2.31.0"
source = { registry = "https://pypi.org/simple/" }

[[package]]
name = "idna"
version = "3.6"
source = { registry = "  https://mirror.example/simple//  " }

[[package]]
name = "proj"
version = "0.1.0"
source = { editable = "." }

[[package]]
name = "private_pkg"
version = "1.0"
source = { registry = "https://corp.example/simple" }

[[package]]
name = "Private.Pkg"
version = "1.1"
source = { registry = "https://corp2.example/simple" }

[[package]]
name = "numpy"
version = "1.26.4"
source = { registry = "https://pypi.org/simple" }

[[package]]
name = "numpy"
version = "2.0.0"
source = { registry = "https://pypi.org/simple" }

[[package]]
name = "odd"
version = "1"
source = { registry = 7 }

[[package]]
name = "nosource"
version = "1"

[[package]]
name = ""
version = "9"
)");
  auto trusted = trustedRegistries({"https://mirror.example/simple"});
  // The public index joins the set although only the mirror was passed in.
  EXPECT_EQ(trusted, (std::set<std::string>{"https://mirror.example/simple", "https://pypi.org/simple"}));
  auto lock = loadUvLockVersions(dir.path(), trusted);
  ASSERT_TRUE(lock) << lock.error().message();
  // Versions are filed under the normalized name, here "requests" for "Requests".
  EXPECT_EQ(lock->versions.at("requests"), std::vector<std::string>{"2.31.0"});
  EXPECT_EQ(lock->versions.at("idna"), std::vector<std::string>{"3.6"});
  EXPECT_EQ(lock->versions.at("numpy"), (std::vector<std::string>{"1.26.4", "2.0.0"}));
  // "private_pkg" and "Private.Pkg" both normalize to "private-pkg". Their registry is outside the
  // set, so the name is missing here and recorded in the next map instead.
  EXPECT_FALSE(lock->versions.contains("private-pkg"));
  EXPECT_EQ(lock->untrustedRegistry.at("private-pkg"), "https://corp2.example/simple") << "the later entry wins";
  // A registry that isn't a string is noted as an empty text and doesn't fail the whole file.
  EXPECT_EQ(lock->untrustedRegistry.at("odd"), "");
  // Both an editable source and a missing one mean that no registry supplied the package.
  EXPECT_EQ(lock->notFromRegistry, (std::set<std::string>{"nosource", "proj"}));
  // Unlike versions, this map also keeps what came from registries outside the set, and it gathers
  // both spellings under one key.
  EXPECT_EQ(lock->installed.at("private-pkg"), (std::vector<std::string>{"1.0", "1.1"}));
  EXPECT_EQ(lock->installed.at("odd"), std::vector<std::string>{"1"});
  EXPECT_FALSE(lock->installed.contains(""));

  // A name of the wrong type does fail the file, in contrast to the odd registry above.
  write("bad/uv.lock", "[[package]]\nname = 1\n");
  auto bad = loadUvLockVersions(path("bad"), trusted);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parsing \"" + path("bad/uv.lock") + "\": ")) << bad.error().message();
  // A lock without packages is a success with empty maps.
  write("empty/uv.lock", "version = 1\n");
  auto empty = loadUvLockVersions(path("empty"), trusted);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->versions.empty() && empty->installed.empty());
}

TEST_F(PyprojectFilesTest, HighestSatisfying) {
  lockedVersions v;
  v["pkg"] = {"2.9", "3.0rc1", "junk", "1.0", "3.0.0rc1"};
  // The name is normalized for the lookup and "junk" is passed over. "3.0rc1" and "3.0.0rc1"
  // compare equal, so the one listed earlier is returned.
  EXPECT_EQ(v.highestSatisfying("PKG", ">=2"), "3.0rc1") << "pre-releases admitted; the first of equals";
  // PEP 440 keeps pre-releases of 3 out of "<3", which leaves 2.9 as the highest.
  EXPECT_EQ(v.highestSatisfying("pkg", "<3"), "2.9");
  EXPECT_EQ(v.highestSatisfying("pkg", ""), "3.0rc1");
  // A constraint that can't be parsed acts like an empty one and excludes nothing.
  EXPECT_EQ(v.highestSatisfying("pkg", "not a specifier"), "3.0rc1");
  EXPECT_EQ(v.highestSatisfying("pkg", ">=5"), "");
  EXPECT_EQ(v.highestSatisfying("other", ""), "");
}

TEST_F(PyprojectFilesTest, LockStateConstraints) {
  pyprojectTOML a, b;
  a.Project.Dependencies = {"requests<3", "Requests>=2.0", "bad name!", "idna"};
  a.Project.OptionalDependencies["x"] = {"requests<2.5"};
  b.DependencyGroups["not valid name"] = Value::array({"requests<3", Value::object({{"include-group", "y"}})});
  b.DependencyGroups["g"] = Value("requests>=9");
  lockState s;
  s.addConstraints(a);
  s.addConstraints(b);
  // Constraints collect in the order they are met, those of the project list before those of
  // extras, and "<3" stands once. The ">=9" is missing because group "g" is a plain string and not
  // an array.
  EXPECT_EQ(s.constraints.at("requests"), (std::vector<std::string>{"<3", ">=2.0", "<2.5"}));
  // A requirement without a specifier leaves no entry.
  EXPECT_FALSE(s.constraints.contains("idna"));
  take();
  // 2.6 satisfies "<3" and ">=2.0" but not "<2.5", so that one is left out and logged.
  EXPECT_EQ(s.combinedConstraint("requests", "2.6"), "<3,>=2.0");
  EXPECT_TRUE(has(take(), "leaving out the constraint \"<2.5\" of \"requests\", which the version \"2.6\" uv.lock "
                          "resolves doesn't satisfy"));
  // Without a version to compare with, or with one that doesn't parse, every constraint stays.
  // They are joined in text order, not in the order they were collected.
  EXPECT_EQ(s.combinedConstraint("requests", ""), "<2.5,<3,>=2.0");
  EXPECT_EQ(s.combinedConstraint("requests", "not-a-version"), "<2.5,<3,>=2.0");
  EXPECT_EQ(s.combinedConstraint("absent", "1.0"), "");
}

TEST_F(PyprojectFilesTest, VulnerabilityScanWithoutLock) {
  std::set<std::string> handled;
  auto scan = newVulnerabilityScan(path("none"), false, trustedRegistries({}), &handled);
  // No lock was announced, so nothing is read and both stay empty; lockErr is set only when an
  // announced lock can't be read.
  EXPECT_FALSE(scan.lock || scan.lockErr);
  auto pinned = *parsePEP508("Foo==2.0.0"), loose = *parsePEP508("foo>=2"), bar = *parsePEP508("bar>=1");
  EXPECT_EQ(scan.currentVersion(pinned).first, "2.0.0");
  // Without a lock only an exact pin tells the current version; a range tells none.
  EXPECT_EQ(scan.currentVersion(loose).first, "");
  scan.markUnresolved(bar, "pyproject.toml", {});
  scan.markUnresolved(bar, "pyproject.toml", {});
  scan.markUnresolved(loose, "pyproject.toml", {});
  EXPECT_TRUE(scan.claim(pinned, "2.0.0"));
  // Claims go into the shared set under the normalized name, so "Foo" and "foo" at 2.0.0 collide.
  EXPECT_FALSE(scan.claim(loose, "2.0.0")) << "one manifest per name and version";
  EXPECT_EQ(handled, std::set<std::string>{"foo==2.0.0"});
  // "bar" was marked twice and is listed once.
  EXPECT_EQ(scan.unresolvedMessage("pyproject.toml"),
            "no uv.lock found for \"pyproject.toml\", skipping its dependencies not pinned to an exact version: bar")
      << "a package another requirement resolved is not listed";
  EXPECT_EQ(scan.untrustedMessage("pyproject.toml"), "");
}

TEST_F(PyprojectFilesTest, VulnerabilityScanWithLock) {
  write("uv.lock", R"([[package]]
name = "numpy"
version = "1.26.4"
source = { registry = "https://pypi.org/simple" }
[[package]]
name = "numpy"
version = "2.0.0"
source = { registry = "https://pypi.org/simple" }
[[package]]
name = "local"
version = "0.1"
source = { path = "../local" }
[[package]]
name = "corp"
version = "1.0"
source = { registry = "https://corp.example/simple/" }
[[package]]
name = "zeta"
version = "1.0"
source = { registry = "https://zeta.example/simple" }
[[package]]
name = "requests"
version = "2.31.0"
source = { registry = "https://pypi.org/simple" }
)");
  std::set<std::string> handled;
  // With no mirrors given, only the public index is in the set, which leaves "corp" and "zeta"
  // outside it.
  auto scan = newVulnerabilityScan(dir.path(), true, trustedRegistries({}), &handled);
  ASSERT_TRUE(scan.lock);
  auto dep = [](const char* t) { return *parsePEP508(t); };
  // The locked version beats the pin in the requirement, as the lock says what is installed.
  EXPECT_EQ(scan.currentVersion(dep("requests==2.0")), (std::pair<std::string, std::vector<std::string>>{"2.31.0", {}}));
  // Several locked versions come back as the second value, which markUnresolved then lists in its
  // message.
  EXPECT_EQ(scan.currentVersion(dep("numpy")).second, (std::vector<std::string>{"1.26.4", "2.0.0"}));
  EXPECT_EQ(scan.currentVersion(dep("local==0.1")).first, "") << "no pin counts against the lock";
  EXPECT_EQ(scan.currentVersion(dep("absent==1.0")).first, "");
  take();
  scan.markUnresolved(dep("Local"), "a/pyproject.toml", {});
  EXPECT_TRUE(has(take(), "ignoring \"Local\" from \"a/pyproject.toml\", as uv.lock doesn't resolve it from a registry"));
  scan.markUnresolved(dep("numpy"), "a/pyproject.toml", {"1.26.4", "2.0.0"});
  scan.markUnresolved(dep("numpy"), "a/pyproject.toml", {"1.26.4", "2.0.0"});
  auto log = take();
  EXPECT_TRUE(has(log, "skipping \"numpy\" from \"a/pyproject.toml\": uv.lock resolves it at several versions "
                       "(1.26.4, 2.0.0), which a single upgrade can't target"));
  EXPECT_EQ(log.find("several"), log.rfind("several")) << "once per file";
  scan.markUnresolved(dep("Zeta"), "a/pyproject.toml", {});
  scan.markUnresolved(dep("CORP"), "a/pyproject.toml", {});
  scan.markUnresolved(dep("absent"), "a/pyproject.toml", {});
  // Entries are sorted, although "Zeta" was marked first. Names appear as the requirement writes
  // them and registries as the lock does, trailing slash included.
  EXPECT_EQ(scan.untrustedMessage("a/pyproject.toml"),
            "skipping dependencies of \"a/pyproject.toml\" resolved from a registry other than pypi.org, as the OSV "
            "database only covers pypi.org. List the registry under \"pypimirrors\" if it mirrors pypi.org: CORP "
            "(https://corp.example/simple/), Zeta (https://zeta.example/simple)");
  // Only "absent" is left, since the log lines or the registry message already account for the
  // other names.
  EXPECT_EQ(scan.unresolvedMessage("a/pyproject.toml"),
            "no version resolved in uv.lock for some dependencies of \"a/pyproject.toml\", skipping: absent");

  write("bad/uv.lock", "[[package]\n");
  // The header lacks a bracket. The error is kept in lockErr, and the scan is still returned.
  auto broken = newVulnerabilityScan(path("bad"), true, trustedRegistries({}), &handled);
  EXPECT_FALSE(broken.lock);
  ASSERT_TRUE(broken.lockErr);
  EXPECT_TRUE(broken.lockErr->message().starts_with("parsing \"" + path("bad/uv.lock") + "\": "));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::pyproject
