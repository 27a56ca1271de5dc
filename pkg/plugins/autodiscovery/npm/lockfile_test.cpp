/*
 * Checks the lock file search, the three parsers and the workspace matching. Tests that involve
 * the search or a package.json write real files below the fixture's directory, while most parser
 * cases pass the text straight in. Expected maps are mostly compared whole, so a version that
 * should have been left out fails a test just as a wrong one does. Packages not covered by a lock
 * file are expected as an empty result plus a debug message, read back with take().
 */
#include "pkg/plugins/autodiscovery/npm/lockfile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/strings/strings.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::npm {
namespace {

using Versions = std::map<std::string, std::string>;

class LockFileTest : public common::testing::CrawlerTest {
 protected:
  // The empty path gives the root without a trailing slash, the form in which lockFileLocation
  // returns it.
  std::string path(const std::string& rel) const { return rel.empty() ? dir.path() : dir.path() + "/" + rel; }
};

// Holds lodash three times: hoisted, nested below `a`, and installed by the member packages/a. The
// last entry has no version.
constexpr const char* kWorkspaceLock = R"({"packages": {
  "": {"name": "root"},
  "node_modules/lodash": {"version": "4.17.21"},
  "node_modules/a/node_modules/lodash": {"version": "3.10.1"},
  "packages/a": {"version": "1.0.0"},
  "packages/a/node_modules/lodash": {"version": "4.17.0"},
  "node_modules/empty": {}
}})";

TEST_F(LockFileTest, PackageLockRootAndWorkspaceMembers) {
  write("package-lock.json", kWorkspaceLock);
  write("package.json", R"({"workspaces": ["packages/*"]})");
  auto root = loadLockedVersions(path(""), path(""));
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->lockFile, path("package-lock.json"));
  // The nested 3.10.1, the member itself and the entry without a version must all be absent.
  EXPECT_EQ(root->byName, (Versions{{"lodash", "4.17.21"}}));

  auto member = loadLockedVersions(path("packages/a"), path(""));
  ASSERT_TRUE(member);
  EXPECT_EQ(member->byName.at("lodash"), "4.17.0") << "the member's own install wins over the hoisted one";
  // From packages/a the lock file lies two directories up.
  EXPECT_EQ(lockFileLocation(path("packages/a"), member->lockFile), std::pair(path(""), std::string("../../")));
  EXPECT_EQ(lockFileLocation(path(""), root->lockFile), std::pair(path(""), std::string()));
  EXPECT_EQ(lockFileLocation(path("x"), ""), std::pair(path("x"), std::string()));

  // Not a declared workspace, or not in `packages`: not a project of the file.
  for (const std::string other : {"packages/b", "tools/a"}) {
    auto r = loadLockedVersions(path(other), path(""));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->lockFile.empty()) << other;
    EXPECT_NE(take().find("is not a project of lock file"), std::string::npos);
  }
  // The lock file still records packages/a, but the workspace declaration is gone, and that alone
  // excludes it.
  write("package.json", R"({"name": "root"})");
  EXPECT_TRUE(loadLockedVersions(path("packages/a"), path(""))->lockFile.empty());

  // The oldest format: `dependencies` only; `packages` wins where both exist.
  auto old = parsePackageLock("package-lock.json",
                              R"({"dependencies": {"a": {"version": "1.0.0"}, "b": {"version": "2.0.0"}},
                                  "packages": {"node_modules/b": {"version": "2.1.0"}}})",
                              ".");
  ASSERT_TRUE(old);
  // `b` is in both sections: 2.1.0 from "packages" replaces 2.0.0, while `a` survives from
  // "dependencies".
  EXPECT_EQ(old->byName, (Versions{{"a", "1.0.0"}, {"b", "2.1.0"}}));

  write("package-lock.json", "{not json");
  auto broken = loadLockedVersions(path(""), path(""));
  ASSERT_FALSE(broken);
  // rfind with position 0 tests for a prefix, which leaves the JSON parser's own wording open.
  EXPECT_EQ(broken.error().message().rfind("parsing lock file \"" + path("package-lock.json") + "\": ", 0), 0u);
}

TEST_F(LockFileTest, Search) {
  // Lies above the stop directory used below, so the search must not reach it even after the
  // nearer lock files are removed.
  write("outside/package-lock.json", "{}");
  write("outside/root/yarn.lock", "");
  write("outside/root/package-lock.json", "{}");
  write("outside/root/a/b/package.json", "{}");
  // Table order decides in one directory; the search climbs to the stop directory.
  auto found = searchLockFile(path("outside/root/a/b"), path("outside/root"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, path("outside/root/package-lock.json"));
  // A lock file above the search directory is never found.
  std::filesystem::remove(path("outside/root/package-lock.json"));
  std::filesystem::remove(path("outside/root/yarn.lock"));
  EXPECT_FALSE(searchLockFile(path("outside/root/a/b"), path("outside/root")));
  // A start outside the stop directory searches only itself.
  EXPECT_FALSE(searchLockFile(path("outside/root/a"), path("elsewhere")));
  // The start directory holds a lock file of its own, and it is searched even though it lies
  // outside the stop directory.
  EXPECT_TRUE(searchLockFile(path("outside"), path("elsewhere")));
  auto none = loadLockedVersions(path("outside/root/a/b"), path("outside/root"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->lockFile.empty());
  EXPECT_NE(take().find("no lock file found for"), std::string::npos);
}

TEST_F(LockFileTest, Pnpm) {
  // The root project appears twice, at the top level and as importer ".", with different lodash
  // versions.
  const std::string lock = R"(lockfileVersion: '6.0'
dependencies:
  lodash:
    specifier: ^4.17.0
    version: 4.17.20
  react: 18.2.0
importers:
  .:
    dependencies:
      lodash:
        specifier: ^4.17.0
        version: 4.17.21(peer@1.0.0)
    devDependencies:
      old: 1.2.3_peer@1.0.0
      short: 1.2
  packages/a:
    dependencies:
      x: 0.1.0
)";
  auto root = parsePnpmLock("pnpm-lock.yaml", lock, ".");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->byName, (Versions{{"lodash", "4.17.21"}, {"react", "18.2.0"}, {"old", "1.2.3"}, {"short", "1.2"}}));
  auto member = parsePnpmLock("pnpm-lock.yaml", lock, "packages/a");
  ASSERT_TRUE(member);
  // A member gets nothing from the root's sections.
  EXPECT_EQ(member->byName, (Versions{{"x", "0.1.0"}}));
  auto unknown = parsePnpmLock("pnpm-lock.yaml", lock, "packages/b");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(errUnknownImporter));
  // A dependency given as a sequence is neither a scalar nor a mapping, so it is an error; the
  // next case is not valid YAML at all.
  EXPECT_FALSE(parsePnpmLock("pnpm-lock.yaml", "dependencies:\n  a: [1]\n", "."));
  EXPECT_FALSE(parsePnpmLock("pnpm-lock.yaml", "a: [\n", "."));

  // An importer recorded below a root without workspaces is still a project.
  write("pnpm-lock.yaml", lock);
  write("package.json", "{}");
  auto viaLoad = loadLockedVersions(path("packages/a"), path(""));
  ASSERT_TRUE(viaLoad);
  EXPECT_EQ(viaLoad->byName.at("x"), "0.1.0");
}

TEST_F(LockFileTest, Yarn) {
  // Covers two descriptors sharing one entry, a deeper `version` line that must not replace
  // 7.22.5, and an entry with Windows line ends.
  const std::string classic =
      "# yarn lockfile v1\n\n\n"
      "\"@babel/core@^7.0.0\", \"@babel/core@^7.12.3\":\n"
      "  version \"7.22.5\"\n"
      "  resolved \"https://registry.yarnpkg.com/@babel/core/-/core-7.22.5.tgz\"\n"
      "  dependencies:\n"
      "    version \"0.0.1\"\n"
      "\n"
      "lodash@^4.17.0:\r\n"
      "  version \"4.17.21\"\r\n";
  auto c = parseYarnLock("yarn.lock", classic, ".");
  ASSERT_TRUE(c);
  EXPECT_EQ(
      c->byDescriptor,
      (Versions{{"@babel/core@^7.0.0", "7.22.5"}, {"@babel/core@^7.12.3", "7.22.5"}, {"lodash@^4.17.0", "4.17.21"}}));
  const std::string berry =
      "__metadata:\n  version: 6\n\n\"lodash@npm:^4.17.0\":\n  version: 4.17.21\n"
      "  resolution: \"lodash@npm:4.17.21\"\n";
  auto b = parseYarnLock("yarn.lock", berry, ".");
  ASSERT_TRUE(b);
  // The file says "npm:^4.17.0", yet the lookup uses the plain range, since descriptors are stored
  // without the protocol.
  EXPECT_EQ(b->version("lodash", "^4.17.0"), "4.17.21");
  // The yarn parser fills no names, so an unlisted range has no fallback.
  EXPECT_EQ(b->version("lodash", "^3"), "");

  EXPECT_EQ(normalizeYarnDescriptor("@scope/x@npm:1.0.0"), "@scope/x@1.0.0");
  // An empty range after the protocol is kept as such; "np" is too short to be the protocol and
  // stays.
  EXPECT_EQ(normalizeYarnDescriptor("x@npm:"), "x@");
  EXPECT_EQ(normalizeYarnDescriptor("x@np"), "x@np");
  EXPECT_EQ(normalizeYarnDescriptor("@scope"), "@scope");
  // A descriptor entry wins over the name, even when empty.
  lockedVersions v{"", {{"a", "1.0.0"}}, {{"a@^2", ""}}};
  EXPECT_EQ(v.version("a", "^2"), "");
  EXPECT_EQ(v.version("a", "^1"), "1.0.0");

  // The fixture directory has no package.json here, so "sub" cannot be a declared member.
  EXPECT_FALSE(parseYarnLock(path("yarn.lock"), classic, "sub")) << "no workspace declared";
}

TEST_F(LockFileTest, WorkspacePatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  // The pairs fix the difference between "**", which also matches zero or several segments, and
  // "*", which takes exactly one. The last pair has identical texts, but "[" is a malformed glob
  // and matches nothing.
  for (const auto& c : std::vector<Case>{
           {"packages/**", "packages", true},
           {"packages/**", "packages/a", true},
           {"packages/**", "packages/a/b", true},
           {"packages/*", "packages/a", true},
           {"packages/*", "packages/a/b", false},
           {"packages/*", "packages", false},
           {"packages/[ab]", "packages/b", true},
           {"packages/[", "packages/[", false},
       }) {
    EXPECT_EQ(matchWorkspacePattern(strings::Split(c.pattern, "/"), strings::Split(c.path, "/")), c.match)
        << c.pattern << " " << c.path;
  }
  // Uses the object form, with a pattern that fits only after cleaning.
  write("package.json", R"({"workspaces": {"packages": ["./packages/*/"]}})");
  EXPECT_TRUE(isWorkspace(path(""), "packages/a"));
  EXPECT_FALSE(isWorkspace(path(""), "packages/a/b"));
  // A bare string is not accepted as a list, even though the pattern in it would match.
  write("package.json", R"({"workspaces": "packages/*"})");
  EXPECT_FALSE(isWorkspace(path(""), "packages/a"));
  // An unreadable package.json means no workspace, and the reason goes to the debug log.
  EXPECT_FALSE(isWorkspace(path("missing"), "packages/a"));
  EXPECT_NE(take().find("reading workspaces of"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::npm
