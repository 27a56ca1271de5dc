// The plain `git` SCM through the built program, against real repositories
// and servers on 127.0.0.1: clones and refreshes of `prepare`, refused
// settings, transports with credentials, the guessed "local" SCM.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/testservers/gitservers.hpp"
#include "lib/testservers/gpgkeys.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program on manifests with a `git` scm, then opens the clones it left to check their
// commits, branches and files. Manifests come from `scm`, or from `depsManifest` where targets
// have to commit. `derived` and `cloneDir` turn a repository's path into its clone directory, and
// `in` queries git there. Runs with the same URL and temporary directory share one clone, so
// several tests run twice on purpose to cover a refresh, a repeated push or a retry after a
// failure.
class GitScm : public GitFixture {
 protected:
  // The clone directory of a URL's derived name.
  std::string cloneDir(const std::string& name) { return s.dir() + "/.tmp/korvatine/" + name; }
  // Trimming suits answers that are compared as ids, counts or names. Tests that care about the
  // final newlines of a commit message call git directly instead.
  std::string in(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> a{"-C", dir};
    a.insert(a.end(), args.begin(), args.end());
    return trimmed(g.git(a));
  }
  // Gives a whole top-level `scms` block; `spec` needs lines indented by six spaces and a final
  // newline, or the YAML after it breaks.
  static std::string scm(const std::string& id, const std::string& spec) {
    return "scms:\n  " + id + ":\n    kind: git\n    spec:\n" + spec;
  }
  // "file:///x/srv.git" becomes "_x_srv_git".
  static std::string derived(std::string path) {
    // Callers pass the plain path. A full URL would keep its scheme and give "file:___x_srv_git",
    // which is not the directory name.
    for (auto& c : path)
      if (c == '/' || c == '.') c = '_';
    return path;
  }
};

TEST_F(GitScm, PrepareClonesShallowSingleBranchAndRefreshesInPlace) {
  g.createRepo("srv.git");
  // The extra branch gives `singlebranch` something to leave out.
  g.commit("srv.git", {{"b.txt", "b"}}, "other");
  s.write("manifest.yaml", "name: clone\n" + scm("default", "      url: " + g.fileURL("srv.git") +
                                                                 "\n      depth: 1\n      singlebranch: true\n"));
  RunResult r = run({"pipeline", "prepare", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  std::string dir = cloneDir(derived(g.path("srv.git")));
  ASSERT_TRUE(fs::exists(dir + "/.git")) << output;
  EXPECT_EQ(in(dir, {"rev-list", "--count", "HEAD"}), "1");
  // Git records the cut-off commits of a shallow clone in this file, so it proves the depth was
  // applied even where the history is short.
  EXPECT_TRUE(fs::exists(dir + "/.git/shallow"));
  EXPECT_EQ(in(dir, {"for-each-ref", "--format=%(refname:short)", "refs/heads"}), "main");

  // The server's history is now longer than the depth. The refresh must move HEAD to the new
  // commit and still hold one commit, not deepen the clone.
  std::string next = g.commit("srv.git", {{"README.md", "again\n"}});
  r = run({"pipeline", "prepare", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_EQ(in(dir, {"rev-parse", "HEAD"}), next);
  EXPECT_EQ(in(dir, {"rev-list", "--count", "HEAD"}), "1");
}

// The run ends without taking its tables apart: what it printed to a pipe is
// all there, and the lock beside the clone directory is gone.
TEST_F(GitScm, PrepareEndsWithItsOutputWholeAndNoLockLeft) {
  g.createRepo("srv.git");
  s.write("manifest.yaml", "name: clone\n" + scm("default", "      url: " + g.fileURL("srv.git") + "\n"));
  // The first pass clones and the second refreshes; both must print to the end and release the
  // lock.
  for (int i = 0; i < 2; ++i) {
    RunResult r = run({"pipeline", "prepare", "--config", "manifest.yaml"});
    ASSERT_EQ(r.status, 0) << output;
    // Standard output is checked alone, since in `output` standard error would follow it and hide
    // a cut-off end.
    EXPECT_TRUE(r.out.ends_with("\n\n== AUTO DISCOVERY ==\n\ndisabled\n")) << r.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.dir() + "/.tmp/korvatine")) left.push_back(e.path().filename());
    // The clone directory must be the sole entry, so a leftover lock file would show up as a
    // second one.
    EXPECT_EQ(left, std::vector<std::string>{derived(g.path("srv.git"))});
  }
}

TEST_F(GitScm, RefusedSettingsFailTheirPipelineOnly) {
  g.createRepo("srv.git");
  g.createRepo("ok.git");
  s.write("neg.yaml", "name: negative depth\n" + scm("default", "      url: " + g.fileURL("srv.git") +
                                                                    "\n      depth: -1\n"));
  // Force without a working branch would aim at main itself, so the setting is refused. The host
  // lies in the reserved .invalid domain, which doesn't resolve, so the test can't depend on an
  // outside server.
  s.write("force.yaml", "name: force\n" + scm("default", "      url: https://example.invalid/x.git\n"
                                                          "      force: true\n"));
  s.write("ok.yaml", "name: fine\n" + scm("default", "      url: " + g.fileURL("ok.git") + "\n"));
  run({"pipeline", "prepare", "--config", "neg.yaml", "--config", "force.yaml", "--config", "ok.yaml"});
  EXPECT_TRUE(contains(output, "invalid depth value: -1, depth should be a positive integer")) << output;
  // The depth has to be refused before anything is cloned.
  EXPECT_FALSE(fs::exists(cloneDir(derived(g.path("srv.git"))) + "/.git"));
  EXPECT_TRUE(contains(output, "Korvatine may be pushing unwanted changes to the branch \"main\".")) << output;
  EXPECT_TRUE(contains(output, "unclear configuration, better safe than sorry")) << output;
  // The last pipeline is still prepared after the two before it have failed.
  EXPECT_TRUE(fs::exists(cloneDir(derived(g.path("ok.git"))) + "/.git")) << output;
}

// Prepare is run to get the clones: one that fails ends it with exit 1,
// naming it, while the others are still made.
TEST_F(GitScm, PrepareFailsNamingTheClonesThatFailed) {
  g.createRepo("ok.git");
  // This repository is never created, so its URL leads nowhere and the clone has to fail.
  s.write("gone.yaml", "name: gone\n" + scm("missing", "      url: " + g.fileURL("missing.git") + "\n"));
  s.write("ok.yaml", "name: fine\n" + scm("default", "      url: " + g.fileURL("ok.git") + "\n"));
  RunResult r = run({"pipeline", "prepare", "--config", "gone.yaml", "--config", "ok.yaml"});
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "failed to clone scm \"missing\" (" + g.fileURL("missing.git") + ")")) << output;
  // The clone that worked must not be listed among the failures.
  EXPECT_FALSE(contains(output, "scm \"default\" (")) << output;
  EXPECT_TRUE(fs::exists(cloneDir(derived(g.path("ok.git"))) + "/.git")) << output;

  // Without the broken manifest the same pipeline exits with 0, so the earlier 1 came from the
  // missing repository.
  r = run({"pipeline", "prepare", "--config", "ok.yaml"});
  EXPECT_EQ(r.status, 0) << output;
}

TEST_F(GitScm, PrepareOverHTTPSWithCredentialsAndOverSSH) {
  g.createRepo("srv.git");
  g.startHTTP("alice", "pa55word");
  s.write("https.yaml", "name: https\n" + scm("default", "      url: " + g.httpsURL("srv.git") +
                                                             "\n      username: alice\n      password: pa55word\n"
                                                             "      depth: 1\n"));
  RunResult r = run({"pipeline", "prepare", "--config", "https.yaml", "--debug"});
  ASSERT_EQ(r.status, 0) << output;
  // The password must stay out of the debug log, while the server's access log shows that the
  // credentials did arrive.
  EXPECT_FALSE(contains(output, "pa55word")) << output;
  EXPECT_TRUE(contains(g.accessLog(), "Basic YWxpY2U6cGE1NXdvcmQ=")) << g.accessLog();
  // The skip leaves the test at this point, so it stands after the HTTPS checks, which run with or
  // without an SSH server.
  if (!testservers::GitServers::sshAvailable()) GTEST_SKIP() << "sshd needs root";
  g.startSSH();
  s.write("ssh.yaml", "name: ssh\n" + scm("default", "      url: " + g.sshURL("srv.git") + "\n      depth: 1\n"));
  r = run({"pipeline", "prepare", "--config", "ssh.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "SCM repository retrieved: 1")) << output;
}

TEST_F(GitScm, LocalScmRunsInACloneOfTheOriginOrInTheCheckout) {
  g.createRepo("srv.git", {{"values.yaml", "tag: 1.0\n"}});
  std::string checkout = s.dir() + "/checkout";
  g.git({"clone", "-q", g.path("srv.git"), checkout});
  // An uncommitted edit tells the checkout from a fresh clone.
  s.write("checkout/values.yaml", "tag: 1.5\n");
  // The target uses the scm id `local`, which the manifest doesn't declare, so the program has to
  // work it out from the directory it runs in.
  s.write("checkout/korvatine.yaml",
          "name: local\ntargets:\n  tag:\n    name: set tag\n    kind: yaml\n    scmid: local\n"
          "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"2.0\"\n");
  // The guessed SCM is the repository of the working directory.
  auto runIn = [&](std::vector<std::string> args, const std::string& tmp) {
    // Starts the program directly because its working directory has to be the checkout. The caller
    // names the temporary directory, so the two runs don't share a clone.
    auto env = g.env();
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    env["TMPDIR"] = s.dir() + "/" + tmp;
    fs::create_directories(env["TMPDIR"]);
    args.insert(args.begin(), KORVATINE_BINARY);
    RunResult r = RunProgram(args, env, checkout);
    output = r.out + r.err;
    return r;
  };
  RunResult r = runIn({"pipeline", "diff", "--config", "korvatine.yaml"}, ".tmp");
  ASSERT_EQ(r.status, 0) << output;
  // The old value tells which files were read: 1.0 is committed and found in a clone, 1.5 exists
  // only as the edit in the checkout.
  EXPECT_TRUE(contains(output, "updated from \"1.0\" to \"2.0\"")) << output;
  EXPECT_TRUE(fs::exists(cloneDir(derived(g.path("srv.git"))) + "/values.yaml")) << output;

  // With --local-checkout the target reads the checkout itself.
  r = runIn({"pipeline", "diff", "--local-checkout", "--config", "korvatine.yaml"}, ".tmp2");
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "updated from \"1.5\" to \"2.0\"")) << output;
  // A diff must not write to the user's files, even when it works on them directly.
  EXPECT_EQ(s.read("checkout/values.yaml"), "tag: 1.5\n");
}

// A manifest of pipeline "deps" whose targets set `key` of `file` to `value` in the clone.
std::string depsManifest(const std::string& url, const std::string& extraSpec,
                         const std::vector<std::array<std::string, 4>>& targets) {
  // With the working branch on and this pipeline id, changes on main land on the branch
  // `korvatine_main_deps`, which the tests look up by name. `extraSpec` is pasted into the scm's
  // spec, so it needs six spaces of indentation and a final newline.
  std::string m = "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: git\n    spec:\n      url: " + url +
                  "\n      workingbranch: true\n" + extraSpec + "targets:\n";
  for (const auto& [id, name, file, value] : targets) {
    // The target's name matters, because it becomes the commit title: "update tag" gives "chore:
    // update tag". The value is quoted so that YAML keeps 2.0 as text.
    m += "  " + id + ":\n    name: " + name + "\n    kind: yaml\n    scmid: default\n    disablesourceinput: true\n"
         "    spec:\n      file: " + file + "\n      key: $.tag\n      value: \"" + value + "\"\n";
  }
  return m;
}

// Last line of the commit messages, spelled in byte escapes so that the comparison is exact. It
// has no newline, so a test states any that should follow.
const std::string kCredit = "Made with \xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f by korvatine";

TEST_F(GitScm, ApplyCommitsOnTheWorkingBranchAsTheBot) {
  g.createRepo("srv.git", {{"values.yaml", "tag: 1.0\n"}});
  // The name has 80 characters, and the change of letter marks where the title is expected to
  // break.
  std::string longName(62, 'n');
  longName += std::string(18, 'e');
  s.write("manifest.yaml", depsManifest(g.fileURL("srv.git"), "", {{"tag", "update tag", "values.yaml", "2.0"}}));
  RunResult r = run({"pipeline", "apply", "--push=false", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  std::string dir = cloneDir(derived(g.path("srv.git")));
  // The raw object shows the message exactly as stored. Its headers end at a blank line, which is
  // the "\n\n" before the title, and no newline follows the credit.
  std::string raw = g.git({"-C", dir, "cat-file", "commit", "korvatine_main_deps"});
  EXPECT_TRUE(raw.ends_with("\n\nchore: update tag\n\n" + kCredit)) << raw;
  EXPECT_EQ(in(dir, {"log", "-1", "--format=%an|%cn", "korvatine_main_deps"}), "korvatine-bot|korvatine-bot");
  // The parent is the server's main, so the branch holds exactly one commit on top of it.
  EXPECT_EQ(in(dir, {"rev-parse", "korvatine_main_deps^"}), g.revParse("srv.git", "main"));
  EXPECT_EQ(g.revParse("srv.git", "korvatine_main_deps"), "") << "nothing is pushed";

  s.write("long.yaml", depsManifest(g.fileURL("srv.git"), "", {{"tag", longName, "values.yaml", "3.0"}}));
  r = run({"pipeline", "apply", "--push=false", "--config", "long.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  raw = g.git({"-C", dir, "cat-file", "commit", "korvatine_main_deps"});
  // The title is cut to 72 characters: 7 for "chore: ", 62 of the name and 3 dots. The other 18 go
  // on in the body after "... ", so no part of the name is lost.
  EXPECT_TRUE(raw.ends_with("\n\nchore: " + longName.substr(0, 62) + "...\n\n... " + std::string(18, 'e') + "\n\n" +
                            kCredit))
      << raw;
}

TEST_F(GitScm, SquashLeavesOneCommitWithBothChanges) {
  g.createRepo("srv.git", {{"a.yaml", "tag: 1.0\n"}, {"b.yaml", "tag: 1.0\n"}});
  s.write("manifest.yaml",
          depsManifest(g.fileURL("srv.git"), "      commitmessage:\n        squash: true\n",
                       {{"a", "update a", "a.yaml", "2.0"}, {"b", "update b", "b.yaml", "2.0"}}));
  RunResult r = run({"pipeline", "apply", "--push=false", "--config", "manifest.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  std::string dir = cloneDir(derived(g.path("srv.git")));
  // Two targets would leave two commits without squashing; the file list below shows that neither
  // change was lost.
  EXPECT_EQ(in(dir, {"rev-list", "--count", "main..korvatine_main_deps"}), "1");
  EXPECT_EQ(in(dir, {"diff", "--name-only", "main", "korvatine_main_deps"}), "a.yaml\nb.yaml");
  std::string raw = g.git({"-C", dir, "cat-file", "commit", "korvatine_main_deps"});
  // The squashed commit carries the title of the last target, and here two newlines follow the
  // credit, unlike in a plain commit.
  EXPECT_TRUE(raw.ends_with("\n\nchore: update b\n\n" + kCredit + "\n\n")) << raw;
}

TEST_F(GitScm, SignedCommitsAndAWrongPassphrase) {
  g.createRepo("srv.git", {{"values.yaml", "tag: 1.0\n"}});
  testservers::GpgKeys keys;
  auto key = keys.withSigningSubkey("Signer <signer@example.test>", "pass phrase");
  std::string block;
  // Indents the key by ten spaces per line, deeper than `signingkey`, as a YAML literal block
  // requires. The last line may lack a newline: `nl` is then the size, and `start` moves beyond it
  // and ends the loop.
  for (size_t start = 0; start < key.armoredSecret.size();) {
    size_t nl = key.armoredSecret.find('\n', start);
    if (nl == std::string::npos) nl = key.armoredSecret.size();
    block += "          " + key.armoredSecret.substr(start, nl - start) + "\n";
    start = nl + 1;
  }
  auto gpg = [&](const std::string& passphrase) {
    return "      gpg:\n        passphrase: \"" + passphrase + "\"\n        signingkey: |\n" + block;
  };
  std::string dir = cloneDir(derived(g.path("srv.git")));
  s.write("wrong.yaml", depsManifest(g.fileURL("srv.git"), gpg("not it"), {{"tag", "update tag", "values.yaml", "2.0"}}));
  RunResult r = run({"pipeline", "apply", "--push=false", "--config", "wrong.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "getting commit sign key: ")) << output;
  // The error has to explain the failure without repeating the passphrase.
  EXPECT_FALSE(contains(output, "not it")) << output;
  // The working branch already exists by then but still points to main, so a failed signature
  // leaves no unsigned commit behind.
  EXPECT_EQ(in(dir, {"rev-parse", "korvatine_main_deps"}), g.revParse("srv.git", "main")) << "no commit was made";

  s.write("right.yaml",
          depsManifest(g.fileURL("srv.git"), gpg("pass phrase"), {{"tag", "update tag", "values.yaml", "2.0"}}));
  // This run continues in the clone the failed one left, so it also shows that the failure did no
  // lasting harm.
  r = run({"pipeline", "apply", "--push=false", "--config", "right.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  auto env = keys.env();
  // Git itself checks the signature in the environment of the generated keys, independently of the
  // program that made it.
  RunResult verified = RunProgram({"git", "-C", dir, "verify-commit", "korvatine_main_deps"}, env, "");
  EXPECT_EQ(verified.status, 0) << verified.err;
}

TEST_F(GitScm, ApplyPushesTheWorkingBranchOnceAndForcesOnlyWhenAllowed) {
  g.createRepo("srv.git", {{"values.yaml", "tag: 1.0\n"}});
  std::string dir = cloneDir(derived(g.path("srv.git")));
  s.write("m.yaml", depsManifest(g.fileURL("srv.git"), "", {{"tag", "update tag", "values.yaml", "2.0"}}));
  RunResult r = run({"pipeline", "apply", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  std::string pushed = g.revParse("srv.git", "korvatine_main_deps");
  ASSERT_FALSE(pushed.empty()) << output;
  r = run({"pipeline", "apply", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  // The same id after a second apply means that no new commit was made for a change already on the
  // branch.
  EXPECT_EQ(g.revParse("srv.git", "korvatine_main_deps"), pushed);
  EXPECT_TRUE(contains(output, "No SCM repositories have changes to push")) << output;

  // The base moved on: with force the working branch is rebuilt on it and force-pushed.
  std::string mainTip = g.commit("srv.git", {{"other.txt", "o"}}, "main");
  s.write("force.yaml", depsManifest(g.fileURL("srv.git"), "      force: true\n",
                                     {{"tag", "update tag", "values.yaml", "2.0"}}));
  r = run({"pipeline", "apply", "--config", "force.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "branch \"refs/heads/korvatine_main_deps\" diverged from \"refs/heads/main\", "
                               "resetting it to \"refs/heads/main\""))
      << output;
  // The parent is the new tip of main, so the branch was rebuilt there and not merged or left on
  // the old base.
  EXPECT_EQ(g.revParse("srv.git", "korvatine_main_deps^"), mainTip);

  // Someone rewrote the remote working branch: without force the push is refused and the target fails.
  g.git({"-C", g.path("srv.git"), "update-ref", "refs/heads/korvatine_main_deps", mainTip});
  // The remote branch and the one in the clone now each have a commit of their own on `mainTip`,
  // so a plain push can't fast-forward.
  g.commit("srv.git", {{"theirs.txt", "t"}}, "korvatine_main_deps");
  std::string theirs = g.revParse("srv.git", "korvatine_main_deps");
  // A new value makes sure there is a commit to push; with 2.0 the branch would already hold the
  // change.
  s.write("noforce.yaml", depsManifest(g.fileURL("srv.git"), "", {{"tag", "update tag", "values.yaml", "3.0"}}));
  r = run({"pipeline", "apply", "--config", "noforce.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "force push needed, use scm parameter \"force\" to true")) << output;
  // The refused push must leave the other side's commit in place.
  EXPECT_EQ(g.revParse("srv.git", "korvatine_main_deps"), theirs);
}

TEST_F(GitScm, CleanGitBranchesKeepsAWorkingBranchWithCommitsOfItsOwn) {
  g.createRepo("srv.git", {{"values.yaml", "tag: 1.0\n"}});
  s.write("m.yaml", depsManifest(g.fileURL("srv.git"), "", {{"tag", "update tag", "values.yaml", "2.0"}}));
  RunResult r = run({"pipeline", "apply", "--clean-git-branches", "--config", "m.yaml"});
  ASSERT_EQ(r.status, 0) << output;
  // The branch has a commit that main lacks, so cleaning must keep it on the server; removing it
  // would throw the update away.
  EXPECT_FALSE(g.revParse("srv.git", "korvatine_main_deps").empty()) << output;
}

}  // namespace
}  // namespace korvatine::e2e
