// Commits, signatures, squash, tags and commit questions against real git.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"
#include "lib/sign/sign.hpp"
#include "lib/testservers/gpgkeys.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/realgit_testing.hpp"

namespace korvatine::plugins::utils::gitgeneric {
namespace {

namespace fs = std::filesystem;
using testservers::GitServers;
using ::korvatine::fs::testing::writeFile;

// Gives each test a clone of a small repository on branch main, with a tracked a.txt and a
// .gitignore that names ignored.txt. The tests act through g_ and then ask git itself what
// happened.
class CommitTest : public RealGitTest {
 protected:
  void SetUp() override {
    RealGitTest::SetUp();
    servers_->createRepo("srv.git", {{"a.txt", "a\n"}, {".gitignore", "ignored.txt\n"}});
    dir_ = servers_->root() + "/clone";
    ASSERT_TRUE(g_.Clone("", "", servers_->fileURL("srv.git"), dir_, std::nullopt, std::nullopt, "main", true));
  }
  using RealGitTest::in;
  std::string in(const std::vector<std::string>& args) { return in(dir_, args); }
  // git verify-commit against the home that made the keys.
  bool verifies(const testservers::GpgKeys& keys, const std::string& revision) {
    auto env = keys.env();
    // Keeps the machine's system-wide git configuration from affecting the result.
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    auto r = testservers::RunProgram({"git", "-C", dir_, "verify-commit", revision}, env, "");
    return r.status == 0;
  }

  std::string dir_;
  GoGit g_;
};

TEST_F(CommitTest, CommitStoresTheMessageByteForByteAsTheGivenIdentity) {
  // Hooks and templates of the user never run: plumbing only.
  writeFile(dir_ + "/.git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  // Git skips a hook that is not executable, and the test would then prove nothing.
  fs::permissions(dir_ + "/.git/hooks/pre-commit", fs::perms::owner_all);
  // Would make a plain git commit sign. No key is passed below, so Commit has to succeed without a
  // signature.
  in({"config", "commit.gpgsign", "true"});
  writeFile(dir_ + "/a.txt", "changed\n");
  writeFile(dir_ + "/untracked.txt", "u\n");
  // Holds non-ASCII bytes and lacks a final newline, which the message clean-up of git commit
  // would add.
  const std::string message = "chore: update tag\n\nMade with \xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f by korvatine";
  ASSERT_TRUE(g_.Commit("korvatine-bot", "bot@example.test", message, dir_, "", ""));
  // The extra newline comes from git log, not from the stored message.
  EXPECT_EQ(servers_->git({"-C", dir_, "log", "-1", "--format=%B"}), message + "\n");
  EXPECT_EQ(in({"log", "-1", "--format=%an <%ae>|%cn <%ce>"}), "korvatine-bot <bot@example.test>|korvatine-bot <bot@example.test>");
  EXPECT_EQ(in({"show", "--format=", "--name-only", "HEAD"}), "a.txt") << "untracked files wait for Add";
  std::string raw = servers_->git({"-C", dir_, "cat-file", "commit", "HEAD"});
  // One empty line parts the headers from the message, and nothing may follow the message.
  EXPECT_TRUE(raw.ends_with("\n\n" + message)) << raw;

  auto changed = g_.GetChangedFiles(dir_);
  ASSERT_TRUE(changed);
  // a.txt went into the commit, so just the file that was never staged is left.
  EXPECT_EQ(*changed, std::vector<std::string>{"untracked.txt"});

  // Nothing changed: refused, no commit.
  fs::remove(dir_ + "/untracked.txt");
  // Comparing HEAD before and after shows that the refusal left the branch in place.
  std::string before = in({"rev-parse", "HEAD"});
  auto empty = g_.Commit("korvatine-bot", "bot@example.test", "again", dir_, "", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "committing: cannot create empty commit: clean working tree");
  EXPECT_EQ(in({"rev-parse", "HEAD"}), before);
}

TEST_F(CommitTest, AddStagesExactlyThePathsGivenIgnoredOnesToo) {
  // The .gitignore from SetUp covers this file, so a plain git add would refuse it.
  writeFile(dir_ + "/ignored.txt", "i\n");
  writeFile(dir_ + "/sub/new.txt", "n\n");
  writeFile(dir_ + "/other.txt", "o\n");
  take();
  ASSERT_TRUE(g_.Add({"ignored.txt", dir_ + "/sub/new.txt"}, dir_));
  EXPECT_TRUE(contains(take(), "absolute file path detected: \"" + dir_ + "/sub/new.txt\" converted to relative path "
                               "\"sub/new.txt\""));
  // other.txt was not passed and stays out; the absolute path is staged under its relative name.
  EXPECT_EQ(in({"diff", "--cached", "--name-only"}), "ignored.txt\nsub/new.txt");
  auto missing = g_.Add({"nope.txt"}, dir_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("adding file \"nope.txt\": ")) << missing.error().message();
}

TEST_F(CommitTest, SignedCommitsVerifyAndAWrongPassphraseLeavesNoCommit) {
  testservers::GpgKeys keys;
  struct Case {
    const char* what;
    testservers::GpgKeys::Key key;
  } cases[] = {
      {"signing primary", keys.primary("Plain <plain@example.test>")},
      {"protected signing subkey", keys.withSigningSubkey("Sub <sub@example.test>", "s3cret")},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter changes the content in each round; with equal content the second commit would be
    // refused as empty.
    writeFile(dir_ + "/a.txt", "signed " + std::to_string(++n) + "\n");
    ASSERT_TRUE(g_.Commit("korvatine-bot", "bot@example.test", "signed", dir_, c.key.armoredSecret, c.key.passphrase))
        << c.what;
    EXPECT_TRUE(verifies(keys, "HEAD")) << c.what;
    // A slice from inside the armored key stands for the whole: no part of it may reach the log.
    EXPECT_FALSE(contains(take(), c.key.armoredSecret.substr(40, 40)));
  }
  // The subkey signed, not the certify-only primary.
  auto entity = sign::GetCommitSignKey(cases[1].key.armoredSecret, "s3cret");
  ASSERT_TRUE(entity);
  EXPECT_NE((*entity)->SigningFingerprint(), cases[1].key.fingerprint);

  std::string before = in({"rev-parse", "HEAD"});
  // A real change rules out the empty-commit error, so the failure below comes from the
  // passphrase.
  writeFile(dir_ + "/a.txt", "wrong\n");
  auto wrong = g_.Commit("korvatine-bot", "bot@example.test", "x", dir_, cases[1].key.armoredSecret, "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("getting commit sign key: ")) << wrong.error().message();
  EXPECT_FALSE(contains(wrong.error().message(), "wrong\n"));
  // The key is loaded before the object is written, so HEAD has not moved.
  EXPECT_EQ(in({"rev-parse", "HEAD"}), before);

  // An exported public key has no secret part to sign with and must be refused.
  auto publicOnly = sign::GetCommitSignKey(
      trimmed(testservers::RunProgram({"gpg", "--batch", "--armor", "--export", cases[0].key.fingerprint}, keys.env(), "").out),
      "");
  EXPECT_FALSE(publicOnly);
}

TEST_F(CommitTest, SquashLeavesOneCommitOnTopOfTheBase) {
  testservers::GpgKeys keys;
  auto key = keys.primary("Squash <squash@example.test>", "pw");
  std::string base = in({"rev-parse", "HEAD"});
  // work starts at main's own commit, so the first squash has nothing to do and must say so.
  ASSERT_TRUE(g_.Checkout("", "", "main", "work", dir_, false, std::nullopt));
  SquashCommitOptions options{.IncludeCommitTitles = true, .Format = "", .Message = "chore: squashed"};
  auto same = g_.SquashCommit(dir_, "main", "work", options);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(), "feature branch work is at same commit as base branch main, nothing to squash");

  for (int i = 0; i < 3; ++i) {
    writeFile(dir_ + "/f" + std::to_string(i) + ".txt", "x\n");
    ASSERT_TRUE(g_.Add({"f" + std::to_string(i) + ".txt"}, dir_));
    // A different name per commit shows which one lends its identity to the squash.
    ASSERT_TRUE(g_.Commit("bot" + std::to_string(i), "bot@example.test", "c", dir_, "", ""));
  }
  // Noted before the squash, which must change the history but not the content.
  std::string tree = in({"rev-parse", "HEAD^{tree}"});
  options.SigninKey = key.armoredSecret;
  options.SigninPassphrase = "pw";
  ASSERT_TRUE(g_.SquashCommit(dir_, "main", "work", options));
  // These checks describe the result: one commit above main, the old base as its parent and the
  // tree as it was.
  EXPECT_EQ(in({"rev-list", "--count", "main..work"}), "1");
  EXPECT_EQ(in({"rev-parse", "work^"}), base);
  EXPECT_EQ(in({"rev-parse", "work^{tree}"}), tree);
  // work is checked out, so HEAD follows the moved branch.
  EXPECT_EQ(in({"rev-parse", "HEAD"}), in({"rev-parse", "work"}));
  EXPECT_EQ(in({"log", "-1", "--format=%an|%cn", "work"}), "bot2|bot2");
  // IncludeCommitTitles with three commits adds the two newlines after the message.
  EXPECT_TRUE(servers_->git({"-C", dir_, "cat-file", "commit", "work"}).ends_with("\n\nchore: squashed\n\n"));
  EXPECT_TRUE(verifies(keys, "work"));

  // An untracked file alone is enough to make the working tree count as changed.
  writeFile(dir_ + "/stray.txt", "s\n");
  auto dirty = g_.SquashCommit(dir_, "main", "work", options);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().message(), "squash operation validation failed: working directory has uncommitted changes");
}

TEST_F(CommitTest, CommitQuestionsAndTags) {
  auto head = g_.GetLatestCommitHash(dir_);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 40u);
  // A well-formed hash without an object, an unknown name and a text that looks like an option
  // each have to give false, not an error.
  for (const std::string& rev : {std::string(40, 'f'), std::string("no-such-branch"), std::string("--all")}) {
    auto e = g_.IsCommitExist(dir_, rev);
    ASSERT_TRUE(e) << rev;
    EXPECT_FALSE(*e) << rev;
  }
  // Ten characters of the hash are enough for git to find the commit.
  auto known = g_.IsCommitExist(dir_, head->substr(0, 10));
  ASSERT_TRUE(known);
  EXPECT_TRUE(*known);
  auto main = g_.GetCommitHash(dir_, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(*main, *head);

  auto tagged = g_.NewTag("v1.0.0", "release 1.0.0", dir_);
  ASSERT_TRUE(tagged) << tagged.error().message();
  // An annotated tag is an object of type tag; a lightweight one would show as commit.
  EXPECT_EQ(in({"cat-file", "-t", "v1.0.0"}), "tag");
  EXPECT_FALSE(g_.NewTag("v1.0.0", "again", dir_)) << "an existing tag is refused";

  // Without an identity in git's configuration the tag is refused, never guessed.
  GitServers bare(false);
  GitServers::ProcessEnvironment noIdentity(bare);
  auto refused = g_.NewTag("v2.0.0", "release 2.0.0", dir_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("creating tag \"v2.0.0\": ")) << refused.error().message();
}

}  // namespace
}  // namespace korvatine::plugins::utils::gitgeneric
