/*
 * Runs the resolver against real files and links in a temporary directory, because the second half
 * of its check asks the file system. The fixture makes a new root_ for each test with checkout_
 * one level below it, so a path can leave the checkout and still land in the temporary tree. Tests
 * of plain joining use made-up directories such as /w and /m. Refusals are compared with their
 * full message, so rewording an error in the resolver means changing it here too.
 */
#include "pkg/core/pathresolver/pathresolver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/testservers/env.hpp"

namespace korvatine::core::pathresolver {
namespace {

namespace fs = std::filesystem;

// Plays the SCM with a directory fixed at construction, which need not exist.
struct FixedDir : ScmDirectoryGetter {
  explicit FixedDir(std::string d) : dir(std::move(d)) {}
  std::string GetDirectory() override { return dir; }
  std::string dir;
};

class PathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "pathresolver-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of templ, and
    // root_ is copied only afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    checkout_ = root_ + "/w";
    fs::create_directories(checkout_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_, checkout_;
};

TEST(PathHelpers, CleanJoinRel) {
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(cleanPath("a//b/./c/.."), "a/b");
  // At the root a ".." has nowhere to go and is dropped; in the relative path below the leading
  // ones must stay.
  EXPECT_EQ(cleanPath("/../x"), "/x");
  EXPECT_EQ(cleanPath("../../x"), "../../x");
  EXPECT_EQ(joinPath("/m", "../x.yaml"), "/x.yaml");
  EXPECT_EQ(*relativePath("/w", "/w/a/b"), "a/b");
  EXPECT_EQ(*relativePath("/w", "/w"), ".");
  EXPECT_EQ(*relativePath("/w/a", "/x"), "../../x");
  // /wx shares its first characters with /w but is a sibling. A plain prefix comparison would take
  // it for a path inside.
  EXPECT_EQ(*relativePath("/w", "/wx"), "../wx");
  EXPECT_FALSE(relativePath("/w", "x").has_value());
}

TEST_F(PathResolverTest, ConfinedToTheCheckout) {
  FixedDir scm(checkout_);
  Resolver r = New(&scm, "/m", {});
  EXPECT_EQ(r.BaseDir, checkout_);
  EXPECT_EQ(r.Boundary, checkout_);
  EXPECT_EQ(r.ManifestDir, "/m");

  EXPECT_EQ(*r.Resolve("values.yaml"), checkout_ + "/values.yaml");
  EXPECT_EQ(*r.Resolve("a/../b.yaml"), checkout_ + "/b.yaml");
  EXPECT_EQ(*r.Resolve("https://example.com/x.yaml"), "https://example.com/x.yaml");
  // The second path starts inside the checkout and leaves it only once folded: a cancels the first
  // "..", and the second climbs to root_.
  for (std::string p : {"../x.yaml", "a/../../x.yaml"}) {
    auto res = r.Resolve(p);
    ASSERT_FALSE(res) << p;
    EXPECT_EQ(res.error().message(), "path \"" + p + "\" escapes the working directory \"" + checkout_ + "\"");
  }
  auto abs = r.Resolve("/etc/hosts");
  ASSERT_FALSE(abs);
  EXPECT_EQ(abs.error().message(),
            "absolute path \"/etc/hosts\" is not allowed: files must stay within the working directory \"" +
                checkout_ + "\"");
}

// A null SCM leaves Boundary empty, which turns the checks off: climbing and absolute paths both
// pass.
TEST_F(PathResolverTest, WithoutScmNothingIsRefused) {
  Resolver r = New(nullptr, "/m", {});
  EXPECT_EQ(r.Boundary, "");
  EXPECT_EQ(*r.Resolve("x.yaml"), "/m/x.yaml");
  EXPECT_EQ(*r.Resolve("../x.yaml"), "/x.yaml");
  EXPECT_EQ(*r.Resolve("/etc/hosts"), "/etc/hosts");
  // With no base directory either, a relative path comes back as written and is left to the
  // process's working directory.
  Resolver bare = New(nullptr, "", {});
  EXPECT_EQ(*bare.Resolve("x.yaml"), "x.yaml");
}

TEST_F(PathResolverTest, SymlinkOutOfTheCheckoutIsRefused) {
  fs::create_directories(root_ + "/outside");
  std::ofstream(root_ + "/outside/secret") << "s";
  // The three links below lead out in different ways: to a directory by absolute path, to a file
  // by relative path, and to a target that does not exist.
  fs::create_symlink(root_ + "/outside", checkout_ + "/linkdir");
  fs::create_symlink("../outside/secret", checkout_ + "/linkfile");
  fs::create_symlink(root_ + "/outside/not-yet", checkout_ + "/dangling");
  fs::create_directories(checkout_ + "/sub");
  fs::create_symlink("sub", checkout_ + "/inside");
  FixedDir scm(checkout_);
  Resolver r = New(&scm, "", {});

  // Each of these lies below the checkout as text and is refused only by its real path. The third
  // names a file not there yet behind a linked directory; the last is seen because lstat finds the
  // link even without its target.
  for (std::string p : {"linkdir/secret", "linkfile", "linkdir/new/file.yaml", "dangling"}) {
    auto res = r.Resolve(p);
    ASSERT_FALSE(res) << p;
    EXPECT_EQ(res.error().message(), "path \"" + p + "\" escapes the working directory \"" + checkout_ + "\"");
  }
  // A link that stays inside is fine, and the joined path is what comes back.
  EXPECT_EQ(*r.Resolve("inside/x.yaml"), checkout_ + "/inside/x.yaml");
  // So is a checkout reached through a link of its own.
  fs::create_symlink(checkout_, root_ + "/alias");
  FixedDir aliased(root_ + "/alias");
  // Both the path and the Boundary are resolved to the same real directory, so they match, while
  // the result keeps the alias.
  EXPECT_EQ(*New(&aliased, "", {}).Resolve("sub/a.yaml"), root_ + "/alias/sub/a.yaml");
}

TEST_F(PathResolverTest, JoinVariants) {
  FixedDir scm("/w");
  Resolver r = New(&scm, "/m", {});
  // The same absolute path is rooted in the checkout by JoinRooted and left alone by Join.
  EXPECT_EQ(r.JoinRooted("/charts/index.yaml"), "/w/charts/index.yaml");
  EXPECT_EQ(r.Join("/charts/index.yaml"), "/charts/index.yaml");
  EXPECT_EQ(r.JoinManifest("a.yaml"), "/m/a.yaml");
  EXPECT_EQ(r.RepositoryDir(), "/w");
  Resolver plain = New(nullptr, "/m", {});
  EXPECT_EQ(plain.JoinRooted("/charts/index.yaml"), "/charts/index.yaml");
  EXPECT_EQ(plain.Join("https://x/y"), "https://x/y");
  EXPECT_EQ(plain.Dir(), "/m");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Dir and RepositoryDir differ here: BaseDir is /m, but the Boundary is empty and falls back to
  // the working directory.
  EXPECT_EQ(plain.RepositoryDir(), cwd);
  EXPECT_EQ(New(nullptr, "", {}).Dir(), cwd);
}

TEST_F(PathResolverTest, ManifestPaths) {
  std::string p = root_ + "/p";
  fs::create_directories(p + "/files");
  ManifestAssets assets{p, p};
  Resolver r = New(nullptr, p, assets);
  EXPECT_EQ(*r.Resolve("manifest://files/a.txt"), p + "/files/a.txt");  // need not exist yet

  // ForTarget returns a changed copy, so r must still resolve manifest paths and report false
  // below.
  Resolver t = r.ForTarget();
  auto refused = t.Resolve("manifest://files/a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "path \"manifest://files/a.txt\" is not allowed: a target cannot write to a \"manifest://\" path, which "
            "is read only");
  // Reading through the same target resolver is allowed, as the refusal concerns writing.
  EXPECT_EQ(*t.ResolveReadOnly("manifest://files/a.txt"), p + "/files/a.txt");
  EXPECT_TRUE(t.IsForTarget());
  EXPECT_FALSE(r.IsForTarget());

  // The first two are refused for their form, before any joining. The third climbs out of the
  // root, and the last hits the .git rule despite its capitals, with no such directory on disk.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"manifest://", "path \"manifest://\" is not allowed: a \"manifest://\" path must be relative to the manifest "
                      "directory"},
      {"manifest:///etc/hosts", "path \"manifest:///etc/hosts\" is not allowed: a \"manifest://\" path must be "
                                "relative to the manifest directory"},
      {"manifest://../x", "path \"manifest://../x\" escapes the manifest root \"" + p + "\""},
      {"manifest://sub/.GIT/config", "path \"manifest://sub/.GIT/config\" is not allowed: it reads git metadata"},
  };
  for (const auto& c : cases) {
    auto res = r.Resolve(c.path);
    ASSERT_FALSE(res) << c.path;
    EXPECT_EQ(res.error().message(), c.message);
  }

  // Empty assets mean that no manifest directory is known, and that is reported before the path is
  // looked at.
  auto noFile = New(nullptr, "", {}).Resolve("manifest://a.txt");
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().message(),
            "path \"manifest://a.txt\" cannot be resolved: the manifest was not read from a file");
}

TEST_F(PathResolverTest, ManifestPathThroughLinkOutOfTheRoot) {
  std::string p = root_ + "/p";
  fs::create_directories(p);
  fs::create_directories(root_ + "/elsewhere");
  std::ofstream(root_ + "/elsewhere/data.txt") << "x";
  fs::create_symlink(root_ + "/elsewhere/data.txt", p + "/data.txt");
  fs::create_symlink(root_ + "/elsewhere", p + "/dir");
  Resolver r = New(nullptr, p, {p, p});
  // One link is the file itself, the other a directory holding no such file. The second shows that
  // the existing part of a path is resolved even when its end is missing.
  for (std::string path : {"manifest://data.txt", "manifest://dir/missing.txt"}) {
    auto res = r.Resolve(path);
    ASSERT_FALSE(res) << path;
    // The message comes from the second check and names the resolved root, which equals root_/p as
    // long as the temporary directory is not reached through a link.
    EXPECT_EQ(res.error().message(), "path \"" + path + "\" escapes the manifest root \"" + root_ + "/p\"");
  }
}

TEST_F(PathResolverTest, ResolveAllStopsAtTheFirstRefusal) {
  FixedDir scm(checkout_);
  Resolver r = New(&scm, "", {});
  // The refusal sits between two good paths, so neither the result for "a" nor a later entry may
  // hide it.
  auto all = r.ResolveAll({"a", "../b", "c"});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "path \"../b\" escapes the working directory \"" + checkout_ + "\"");
  auto ok = r.ResolveAll({"a", "c"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{checkout_ + "/a", checkout_ + "/c"}));
}

TEST_F(PathResolverTest, RealPathFollowsLinkChains) {
  fs::create_directories(root_ + "/real/d");
  fs::create_symlink(root_ + "/real", root_ + "/l1");
  fs::create_symlink("l1/d", root_ + "/l2");
  // l2 leads through l1 to real/d, mixing a relative and an absolute target. Both sides go through
  // realPath because the temporary directory may itself lie behind a link.
  EXPECT_EQ(*realPath(root_ + "/l2/new/x"), *realPath(root_ + "/real/d/new/x"));
  fs::create_symlink(root_ + "/loopb", root_ + "/loopa");
  fs::create_symlink(root_ + "/loopa", root_ + "/loopb");
  // The two links point at each other, so the call has to end at the link limit with an error.
  EXPECT_FALSE(realPath(root_ + "/loopa/x").has_value());
}


TEST_F(PathResolverTest, RepositoryRootWalksUpToHome) {
  std::string root = root_ + "/rr";
  std::string repo = root + "/home/repo";
  fs::create_directories(repo + "/.git");
  fs::create_directories(repo + "/a/b");
  testservers::ScopedEnv home("HOME", root + "/home");
  EXPECT_EQ(RepositoryRoot(repo + "/a/b"), std::make_pair(repo, true));
  EXPECT_EQ(RepositoryRoot(repo), std::make_pair(repo, true));
  // The home directory itself is never examined.
  fs::create_directories(root + "/home/.git");
  // With a .git now in the home directory, a walk that examined it would succeed; the false
  // results show that it stops before looking.
  fs::create_directories(root + "/home/plain");
  EXPECT_EQ(RepositoryRoot(root + "/home/plain"), std::make_pair(std::string(), false));
  EXPECT_EQ(RepositoryRoot(root + "/home"), std::make_pair(std::string(), false));
  EXPECT_EQ(RepositoryRoot("/"), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace korvatine::core::pathresolver
