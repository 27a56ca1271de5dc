// The git tag, branch and commit resources through the built program, against
// real repositories and a git daemon on 127.0.0.1.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/harness.hpp"
#include "lib/testservers/gitservers.hpp"

namespace korvatine::e2e {
namespace {

// Checks git tags, branches and commits as sources, conditions and targets by running the built
// program on small manifests. A test prepares a bare repository, passes a manifest to `diff` or
// `apply`, and looks for messages in `output` or for refs in the repository. Both helpers
// overwrite the same manifest file and go through `run`, which replaces `output`, so checks belong
// between one run and the next. Tests that read over the daemon start it before the program runs.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Every part occurs in `s`, in this order.
bool inOrder(const std::string& s, const std::vector<std::string>& parts) {
  // The search position moves past each match, so parts can't overlap: "a" holds {"a"} but not
  // {"a", "a"}. An empty list of parts gives true.
  size_t at = 0;
  for (const auto& p : parts) {
    at = s.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

// Strips newlines and spaces from the end only, so that git's output compares equal to a bare id:
// "abc \n" becomes "abc", and a string of blanks becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// GoogleTest builds a new fixture object for each test, so repositories, manifest and output don't
// carry over from one test to another.
class GitResources : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    auto env = g.env();
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    // Temporary files go below the test's own directory, where runs of other tests don't meet
    // them.
    env["TMPDIR"] = s.dir() + "/.tmp";
    RunResult r = s.korvatine(args, env);
    // Standard error is appended after standard output, not interleaved with it. A check on order
    // across the two streams would see this order and not the order of printing.
    output = r.out + r.err;
    return r;
  }
  // Previews the manifest; the target tests rely on it leaving the repository's refs as they were.
  RunResult diff(const std::string& manifest) {
    s.write("manifest.yaml", manifest);
    return run({"pipeline", "diff", "--config", "manifest.yaml"});
  }
  // Carries the manifest out, so a test can call `diff` and then this with the same text to
  // compare the announcement with the effect.
  RunResult apply(const std::string& manifest) {
    s.write("manifest.yaml", manifest);
    return run({"pipeline", "apply", "--config", "manifest.yaml"});
  }
  // A tag on `main` of the bare repository (annotated when `message` is set).
  void tag(const std::string& repo, const std::string& name, const std::string& message = "") {
    // A lightweight tag is a ref straight to the commit, while an annotated one is an object of
    // its own that points to the commit. Either is set on the tip `main` has at the time of the
    // call, so the order of tagging and committing matters.
    if (message.empty()) g.git({"-C", g.path(repo), "tag", name, "main"});
    else g.git({"-C", g.path(repo), "tag", "-a", "-m", message, name, "main"});
  }

  testservers::GitServers g;
  Scratch s;
  // Text of the latest run, also printed when a check fails.
  std::string output;
};

TEST_F(GitResources, TagSourceOverLsRemoteTakesTheGreatestNameInByteOrder) {
  g.createRepo("srv.git");
  tag("srv.git", "v1.2.0");
  g.commit("srv.git", {{"a", "1"}});
  tag("srv.git", "v1.9.0", "annotated");
  g.commit("srv.git", {{"a", "2"}});
  // In byte order v1.9.0 beats v1.2.0 and v1.10.0, because the first differing characters are 9, 2
  // and 1. This tag is both the newest and the highest version number, so choosing by date or by
  // version would give a different answer.
  tag("srv.git", "v1.10.0");
  g.startDaemon();
  RunResult r = diff("name: t\nsources:\n  tag:\n    kind: gittag\n    spec:\n      url: " + g.daemonURL("srv.git") +
                     "\n      lsremote: true\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Git tag \"v1.9.0\" found matching pattern \"latest\" of kind \"latest\"")) << output;

  // With key hash, the annotated tag gives the commit it points to.
  std::string commit = trimmed(g.git({"-C", g.path("srv.git"), "rev-parse", "v1.9.0^{commit}"}));
  r = diff("name: t\nsources:\n  tag:\n    kind: gittag\n    spec:\n      url: " + g.daemonURL("srv.git") +
           "\n      lsremote: true\n      key: hash\n");
  ASSERT_EQ(r.status, 0) << output;
  // The annotated tag has a hash of its own, so this fails if the tag object's id is reported
  // instead of the commit's.
  EXPECT_TRUE(contains(output, "Git tag \"" + commit + "\" found")) << output;
}

TEST_F(GitResources, TagSourceFromACloneTakesTheNewestCommitAndSkipsATreeTag) {
  g.createRepo("srv.git");
  // The greater name sits on the older commit, so name order and commit time disagree about which
  // tag is the latest.
  tag("srv.git", "v2.0.0");
  sleep(1);  // commit times have whole seconds
  g.commit("srv.git", {{"a", "1"}});
  tag("srv.git", "v1.0.0", "later");
  std::string tree = trimmed(g.git({"-C", g.path("srv.git"), "rev-parse", "main^{tree}"}));
  // A tag may point to a tree, which has no commit time to sort by. The source has to pass over it
  // without failing.
  g.git({"-C", g.path("srv.git"), "tag", "treetag", tree});
  RunResult r = diff("name: t\nsources:\n  tag:\n    kind: gittag\n    spec:\n      url: " + g.fileURL("srv.git") + "\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Git tag \"v1.0.0\" found matching pattern \"latest\"")) << output;
}

TEST_F(GitResources, TagValidationListsEveryProblemInOrder) {
  g.createRepo("srv.git");
  // One manifest breaks four rules at once: a capital in the key, `path` together with lsremote,
  // no `url`, and `age` together with lsremote. All four messages must appear in one run, after
  // the heading.
  RunResult r = diff("name: t\nsources:\n  tag:\n    kind: gittag\n    spec:\n      path: x\n      lsremote: true\n"
                     "      key: Hash\n      age:\n        minimum: 1d\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(inOrder(
      output,
      {"validation error: the provided manifest configuration has the following validation errors:",
       "The only valid values for Key are 'name', 'hash', or empty.",
       "The parameter `path` cannot be used when `lsRemote` is set to true, as `lsremote` is designed to retrieve "
       "tags from the remote repository without cloning it.",
       "The parameter `url` is required when `lsRemote` is set to true, as it needs a git repository URL to "
       "retrieve tags from the remote repository without cloning it.",
       "The parameter `age` cannot be used when `lsRemote` is set to true, as `lsremote` doesn't report the date "
       "of a tag."}))
      << output;
}

TEST_F(GitResources, TagTargetCreatesOnTheSourceBranchTipAndPushes) {
  g.createRepo("srv.git");
  std::string tip = g.commit("srv.git", {{"a", "1"}});
  // A later commit on another branch makes sure the tag follows `sourcebranch` and not the newest
  // commit.
  g.commit("srv.git", {{"b", "1"}}, "other");
  const std::string manifest = "name: t\ntargets:\n  tag:\n    kind: gittag\n    spec:\n      url: " +
                               g.fileURL("srv.git") +
                               "\n      sourcebranch: main\n      versionfilter:\n        pattern: v3.0.0\n";
  RunResult r = diff(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "git tag \"v3.0.0\" should be created")) << output;
  // `revParse` gives an empty string for a ref that doesn't exist, so this shows that the preview
  // created nothing.
  EXPECT_EQ(g.revParse("srv.git", "refs/tags/v3.0.0"), "");

  r = apply(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "No specified message for gittag target. Using default value \"Generated by korvatine\""))
      << output;
  // The tag has to be peeled to its commit before the comparison, since its own id differs from
  // the tip.
  EXPECT_EQ(trimmed(g.git({"-C", g.path("srv.git"), "rev-parse", "v3.0.0^{commit}"})), tip);
  // A lightweight tag would report "commit" here; "tag" proves that an annotated one was pushed.
  EXPECT_EQ(trimmed(g.git({"-C", g.path("srv.git"), "cat-file", "-t", "v3.0.0"})), "tag");

  // Applying again must find the tag and succeed, not fail on trying to create it twice.
  r = apply(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "git tag \"v3.0.0\" already exists")) << output;
}

TEST_F(GitResources, TagTargetWithoutSourceBranchCreatesNothing) {
  g.createRepo("srv.git");
  // A url without a source branch leaves open which commit to tag, so the target must fail and
  // leave no ref behind.
  RunResult r = apply("name: t\ntargets:\n  tag:\n    kind: gittag\n    spec:\n      url: " + g.fileURL("srv.git") +
                      "\n      versionfilter:\n        pattern: v3.0.0\n");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "source branch is required when using URL or Path to specify the git repository"))
      << output;
  EXPECT_EQ(g.revParse("srv.git", "refs/tags/v3.0.0"), "");
}

TEST_F(GitResources, TagConditionsPassAndFail) {
  g.createRepo("srv.git");
  tag("srv.git", "v1.0.0");
  g.startDaemon();
  // One condition asks the daemon without cloning and the other works on a clone, so both ways of
  // looking up a tag report in one run. Source input is disabled because the manifest has no
  // sources.
  RunResult r = diff("name: t\nconditions:\n  yes:\n    kind: gittag\n    disablesourceinput: true\n    spec:\n"
                     "      url: " + g.daemonURL("srv.git") + "\n      lsremote: true\n      tag: v1.0.0\n"
                     "  no:\n    kind: gittag\n    disablesourceinput: true\n    spec:\n      url: " +
                     g.fileURL("srv.git") + "\n      tag: v9\n");
  EXPECT_TRUE(contains(output, "git tag \"v1.0.0\" found")) << output;
  EXPECT_TRUE(contains(output, "no git tag found matching \"v9\"")) << output;
}

TEST_F(GitResources, CommitSourceAgeWindowSkipsWithTheEndOfHistory) {
  g.createRepo("srv.git");
  g.commit("srv.git", {{"a", "1"}});
  // The commits were made moments ago, so a minimum age of 3650 days rules them all out. That must
  // skip the source and leave the exit status at 0.
  const std::string base = "name: c\nsources:\n  c:\n    kind: gitcommit\n    spec:\n      url: " + g.fileURL("srv.git") +
                           "\n      age:\n        minimum: 3650d\n";
  RunResult r = diff(base);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "no git commit matches the age filter yet")) << output;
  // The spec names no branch, so the message speaks of HEAD.
  EXPECT_TRUE(contains(output, "no commit of branch \"HEAD\" matched the age filter anywhere in its history")) << output;

  // A repository with its own URL keeps the shallow run apart from the full clone used above.
  g.createRepo("shallow.git");
  g.commit("shallow.git", {{"a", "1"}});
  r = diff("name: c\nsources:\n  c:\n    kind: gitcommit\n    spec:\n      url: " + g.fileURL("shallow.git") +
           "\n      depth: 1\n      age:\n        minimum: 3650d\n");
  ASSERT_EQ(r.status, 0) << output;
  // With `depth: 1` the search ends after one commit although the repository has more, so the
  // message must point to the depth and not claim that the whole history was searched.
  EXPECT_TRUE(contains(output, "before the end of the 1 commit(s) fetched by `spec.depth`. A matching commit may exist "
                               "further back, consider raising it"))
      << output;
}

TEST_F(GitResources, CommitSourceConditionAndTarget) {
  g.createRepo("srv.git");
  std::string tip = g.commit("srv.git", {{"a", "1"}});
  // Condition and target name no commit of their own; they take the id the source found through
  // `sourceid`. The target kind is unsupported, and its error must not hide the results of the
  // other two.
  RunResult r = diff("name: c\nsources:\n  c:\n    kind: gitcommit\n    spec:\n      url: " + g.fileURL("srv.git") +
                     "\n      branch: main\nconditions:\n  ok:\n    kind: gitcommit\n    sourceid: c\n    spec:\n"
                     "      url: " + g.fileURL("srv.git") + "\n"
                     "targets:\n  t:\n    kind: gitcommit\n    sourceid: c\n    spec:\n      url: " +
                     g.fileURL("srv.git") + "\n");
  EXPECT_TRUE(contains(output, "Git commit \"" + tip + "\" found for branch \"main\"")) << output;
  EXPECT_TRUE(contains(output, "git commit \"" + tip + "\" found")) << output;
  EXPECT_TRUE(contains(output, "target not supported for the Git Commit resource")) << output;
}

TEST_F(GitResources, BranchTargetCreatesAndPushesOnceFromTheSourceBranch) {
  g.createRepo("srv.git");
  std::string tip = g.commit("srv.git", {{"a", "1"}});
  // The newer commit on `other` would give the new branch a different id if `sourcebranch` were
  // ignored.
  g.commit("srv.git", {{"b", "1"}}, "other");
  const std::string manifest = "name: b\ntargets:\n  b:\n    kind: gitbranch\n    disablesourceinput: true\n"
                               "    spec:\n      url: " + g.fileURL("srv.git") +
                               "\n      branch: release-2\n      sourcebranch: main\n";
  RunResult r = diff(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "git branch \"release-2\" should be created")) << output;
  // The preview warns that the branch should be created but must not create it.
  EXPECT_EQ(g.revParse("srv.git", "refs/heads/release-2"), "");

  r = apply(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "git branch \"release-2\" created and pushed")) << output;
  EXPECT_EQ(g.revParse("srv.git", "refs/heads/release-2"), tip);

  // The second apply meets the branch it pushed before and reports it as present.
  r = apply(manifest);
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "the git branch \"release-2\" already exist on the specified remote.")) << output;
}

TEST_F(GitResources, BranchSourceAndConditionOverLsRemote) {
  g.createRepo("srv.git");
  // `zeta` sorts after `main` in byte order, which makes it the expected latest branch. With key
  // hash its commit id is printed in place of the name.
  g.commit("srv.git", {{"b", "1"}}, "zeta");
  std::string zeta = g.revParse("srv.git", "refs/heads/zeta");
  g.startDaemon();
  RunResult r = diff("name: b\nsources:\n  b:\n    kind: gitbranch\n    spec:\n      url: " + g.daemonURL("srv.git") +
                     "\n      lsremote: true\n      key: hash\nconditions:\n  c:\n    kind: gitbranch\n"
                     "    disablesourceinput: true\n    spec:\n      url: " + g.daemonURL("srv.git") +
                     "\n      lsremote: true\n      branch: main\n");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "git branch \"" + zeta + "\" found matching pattern \"latest\"")) << output;
  EXPECT_TRUE(contains(output, "git branch \"main\" matching")) << output;
}

TEST_F(GitResources, BranchValidationWithLsRemote) {
  // No repository is needed, as the manifest is refused before one would be read.
  RunResult r = diff("name: b\nsources:\n  b:\n    kind: gitbranch\n    spec:\n      path: x\n      lsremote: true\n"
                     "      age:\n        minimum: 1d\n");
  // The messages are matched as one unbroken text, so their order and the blank lines between them
  // are checked as well.
  EXPECT_TRUE(contains(
      output,
      "validation error: the provided manifest configuration has the following validation errors:\n"
      "The parameter `path` cannot be used when `lsremote` is set to true, as `lsremote` retrieves branches from "
      "the remote repository without cloning it.\n\n"
      "The parameter `url` is required when `lsremote` is set to true, as it needs a git repository URL to "
      "retrieve branches without cloning it.\n\n"
      "The parameter `age` cannot be used when `lsremote` is set to true, as `lsremote` doesn't report the date "
      "of a branch."))
      << output;
  // A manifest without lsremote shows that the key is checked in that case too. The result is
  // dropped because the text is in `output`.
  diff("name: b\nsources:\n  b:\n    kind: gitbranch\n    spec:\n      url: x\n      key: Hash\n");
  EXPECT_TRUE(contains(output, "The only valid values for Key are 'name', 'hash', or empty.")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
