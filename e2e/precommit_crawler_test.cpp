// The pre-commit crawler through the built program: the hook repositories of a
// .pre-commit-config.yaml, bare repositories with tags over file://, become
// pipelines that move each `rev` to the newest tag (or to its commit hash).

#include <gtest/gtest.h>

#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Publishes a hook repository with two tags and checks how pre-commit configurations that refer to
// it are crawled, compared and rewritten. SetUp builds the repository, each test writes its own
// configuration and a manifest through crawlers, and pipeline then runs diff or apply on that
// manifest. One test moves a tag to a newer tag; the other replaces a pinned commit hash with the
// hash of the newer tag's commit.
class PrecommitPipelines : public GitFixture {
 protected:
  void SetUp() override {
    g.createRepo("hooks.git");
    g.git({"-C", g.path("hooks.git"), "tag", "v1.0.0", "main"});
    // Read before the next commit moves main, so it stays the commit that v1.0.0 points to.
    first = g.revParse("hooks.git", "main");
    g.commit("hooks.git", {{"hook.sh", "true\n"}});
    // An annotated tag, unlike v1.0.0: it is a git object with its own hash, different from that
    // of the commit it marks. The digest test depends on this difference.
    g.git({"-C", g.path("hooks.git"), "tag", "-a", "-m", "release", "v1.1.0", "main"});
  }
  // The entries are pasted under "crawlers:" as they are, so they have to bring their own
  // four-space indentation.
  void crawlers(const std::string& entries) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n" + entries);
  }
  RunResult pipeline(const std::string& command, bool debug = false) {
    std::vector<std::string> args{"pipeline", command, "--config", "manifest.yaml"};
    if (debug) args.push_back("--debug");
    return run(args);
  }

  std::string first;
};

TEST_F(PrecommitPipelines, RevMovesToTheNewestTag) {
  const std::string url = g.fileURL("hooks.git");
  // The double space before the comment is deliberate; apply has to change the tag and leave the
  // rest of the line as written.
  const std::string config = "repos:\n  - repo: " + url + "\n    rev: v1.0.0  # keep\n    hooks:\n      - id: x\n";
  s.write(".pre-commit-config.yaml", config);
  // This one holds an older rev, so it would produce a second manifest if it were read; the count
  // of 1 below relies on that.
  s.write(".pre-commit-config.yml", "repos:\n  - repo: " + url + "\n    rev: v0.1.0\n");
  crawlers("    precommit: {}\n");

  RunResult diff = pipeline("diff");
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "Bump \"" + url + "\" repo version")) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "v1.1.0")) << output;
  EXPECT_TRUE(contains(output, "Manifest detected: 1")) << "the .yml file is not read\n" << output;
  EXPECT_EQ(s.read(".pre-commit-config.yaml"), config);

  RunResult show = run({"manifest", "show", "--config", "manifest.yaml"});
  EXPECT_EQ(show.status, 0) << output;
  // The target picks the list entry by its repository address rather than its position, so
  // reordering the list would not redirect the update.
  EXPECT_TRUE(contains(output, "$.repos[?(@.repo == '" + url + "')].rev")) << output;

  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".pre-commit-config.yaml"),
            "repos:\n  - repo: " + url + "\n    rev: v1.1.0  # keep\n    hooks:\n      - id: x\n");
}

TEST_F(PrecommitPipelines, CommitPinFollowsItsCommentAndDigestWritesTheHash) {
  const std::string url = g.fileURL("hooks.git");
  // The rev is a bare hash that says nothing about its version, so the crawler has to take v1.0.0
  // from the comment.
  s.write(".pre-commit-config.yaml", "repos:\n  - repo: " + url + "\n    rev: " + first + " # frozen: v1.0.0\n");
  crawlers("    precommit:\n      digest: true\n");

  RunResult diff = pipeline("diff", true);
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "using version \"v1.0.0\" detected from rev comment in \".pre-commit-config.yaml\""))
      << output;
  EXPECT_TRUE(contains(output, "gittag_digest")) << output;

  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  // The ^{commit} suffix follows the annotated tag to its commit. A plain v1.1.0 would give the
  // hash of the tag object, which is not what belongs in rev.
  const std::string tagged = g.revParse("hooks.git", "v1.1.0^{commit}");
  ASSERT_FALSE(tagged.empty());
  const std::string after = s.read(".pre-commit-config.yaml");
  EXPECT_TRUE(contains(after, "    rev: ")) << after;
  EXPECT_FALSE(contains(after, first)) << after;
  EXPECT_TRUE(contains(after, " # frozen: v1.0.0\n")) << after;
  EXPECT_TRUE(contains(after, "rev: " + tagged + " #")) << after << " tag object " << g.revParse("hooks.git", "v1.1.0");
}

}  // namespace
}  // namespace korvatine::e2e
