#include "pkg/core/pipeline/scm/localcheckout.hpp"

#include <gtest/gtest.h>

#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::scm {
namespace {

// Ignores the directory and returns whatever `answer` holds, a map or a failure. A test may set it
// again between two NewLocalCheckout calls, since a built checkout keeps its own strings.
struct RemotesGit : GitRemotes {
  Result<std::map<std::string, std::string>> answer;
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string&) override { return answer; }
};

TEST(RepositoryKey, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://User@Example.COM:8443/Owner/Repo.git/", "example.com/owner/repo"},
      {"ssh://git@example.com/owner/repo.git", "example.com/owner/repo"},
      {"git@example.com:owner/repo.git", "example.com/owner/repo"},
      {"  https://example.com/owner/repo  ", "example.com/owner/repo"},
      {"example.com:repo.git", "example.com/repo"},
      {"/srv/repo", "/srv/repo"},
      {"https://dev.azure.com/org/project/_git/repo", "dev.azure.com/org/project/repo"},
      {"git@ssh.dev.azure.com:v3/org/project/repo", "dev.azure.com/org/project/repo"},
      {"", ""},
      {"https://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(repositoryKey(c.in), c.want) << c.in;
  EXPECT_EQ(stashKey("host/scm/project/repo"), "host/project/repo");
  EXPECT_EQ(stashKey("host/context/scm/project/repo"), "host/project/repo");
  EXPECT_EQ(stashKey("host/project/repo"), "host/project/repo");
  // Three pieces are too few for a "scm" segment, so the word is taken as the host and kept.
  EXPECT_EQ(stashKey("scm/project/repo"), "scm/project/repo");
}

// a-mirror and origin both reduce to example.com/o/r. a-mirror sorts first in the map, so origin
// wins only because NewLocalCheckout moves it to the front.
TEST(LocalCheckout, OriginWinsTies) {
  RemotesGit git;
  git.answer = std::map<std::string, std::string>{{"a-mirror", "git@example.com:o/r.git"},
                                                  {"origin", "https://example.com/o/r"},
                                                  {"other", "https://example.com/o/other"}};
  auto lc = NewLocalCheckout("/local", git);
  ASSERT_TRUE(lc) << lc.error().message();
  EXPECT_EQ(lc->Directory, "/local");
  FakeHandler h;
  h.url = "https://x@EXAMPLE.com/o/r.git";
  EXPECT_EQ(lc->Match(h), std::make_pair(std::string("origin"), true));
  h.url = "https://example.com/o/other";
  EXPECT_EQ(lc->Match(h), std::make_pair(std::string("other"), true));
  h.url = "https://example.com/o/unknown";
  EXPECT_FALSE(lc->Match(h).second);
  // An empty address has an empty key, which Match rejects before any lookup.
  h.url = "";
  EXPECT_FALSE(lc->Match(h).second);

  // Without an origin the first name in byte order wins: the map sorts "a" before "b", whatever
  // the order written here.
  git.answer = std::map<std::string, std::string>{{"b", "https://example.com/o/r"}, {"a", "https://example.com/o/r"}};
  FakeHandler same;
  same.url = "https://example.com/o/r";
  EXPECT_EQ(NewLocalCheckout("/local", git)->Match(same).first, "a");
}

// An empty remote map is an error of its own, while a failure of the git layer is wrapped with the
// directory's name.
TEST(LocalCheckout, Failures) {
  RemotesGit git;
  git.answer = std::map<std::string, std::string>{};
  auto none = NewLocalCheckout("/local", git);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the git repository \"/local\" has no remote, so no scm can describe it");
  Error cause("opening \"/local\" git directory: boom");
  git.answer = fail(cause);
  auto broken = NewLocalCheckout("/local", git);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "reading the git remotes of \"/local\": opening \"/local\" git directory: boom");
  // The %w in NewLocalCheckout keeps the cause in the chain, so callers can still test for it.
  EXPECT_TRUE(broken.error().is(cause));
}

// The SSH remote is stored as bitbucket.example.com/proj/repo, its port dropped. The HTTP address
// gives bitbucket.example.com/scm/proj/repo, which stashKey turns into the same key.
TEST(LocalCheckout, BitbucketServerHttpMatchesSsh) {
  RemotesGit git;
  git.answer = std::map<std::string, std::string>{{"origin", "ssh://git@bitbucket.example.com:7999/proj/repo.git"}};
  auto lc = NewLocalCheckout("/local", git);
  ASSERT_TRUE(lc);
  auto stash = std::make_shared<FakeStashHandler>();
  stash->url = "https://bitbucket.example.com/scm/proj/repo.git";
  EXPECT_EQ(lc->Match(*stash), std::make_pair(std::string("origin"), true));
  // The same address on a handler of another kind keeps its "scm" segment.
  FakeHandler plain;
  plain.url = stash->url;
  EXPECT_FALSE(lc->Match(plain).second);
  // A wrapper is looked through.
  auto wrapped = lc->Wrap(stash);
  EXPECT_TRUE(lc->Match(*wrapped).second);
}

TEST(LocalCheckout, WrapperIsReadOnly) {
  RemotesGit git;
  git.answer = std::map<std::string, std::string>{{"origin", "https://example.com/o/r"}};
  auto lc = NewLocalCheckout("/local", git);
  ASSERT_TRUE(lc);
  auto inner = std::make_shared<FakeHandler>();
  std::shared_ptr<ScmHandler> w = lc->Wrap(inner);
  EXPECT_TRUE(IsLocalCheckout(w.get()));
  EXPECT_FALSE(IsLocalCheckout(inner.get()));
  EXPECT_EQ(Unwrap(w), inner);
  EXPECT_EQ(Unwrap(inner), inner);
  EXPECT_EQ(lc->Wrap(nullptr), nullptr);

  const std::string readOnly = "the local checkout is read only";
  EXPECT_EQ(w->Add({"a"}).error().message(), readOnly);
  EXPECT_EQ(w->Commit({}, "m").error().message(), readOnly);
  EXPECT_EQ(w->PushBranch("b").error().message(), readOnly);
  EXPECT_EQ(w->PushTag("t").error().message(), readOnly);
  // Starts as true so that the check after Push proves it was cleared.
  bool forced = true;
  EXPECT_TRUE(w->Push(forced).error().is(ErrLocalCheckoutReadOnly));
  EXPECT_FALSE(forced);
  EXPECT_TRUE(w->IsRemoteBranchUpToDate().error().is(ErrLocalCheckoutReadOnly));
  EXPECT_TRUE(w->IsRemoteWorkingBranchExist().error().is(ErrLocalCheckoutRemoteUnknown));
  EXPECT_TRUE(w->Checkout());
  EXPECT_TRUE(w->Clean());
  EXPECT_EQ(w->CleanWorkingBranch().value(), false);
  EXPECT_EQ(w->Clone().value(), "/local");
  EXPECT_EQ(w->GetDirectory(), "/local");
  EXPECT_TRUE(w->GetChangedFiles("/local").value().empty());
  EXPECT_EQ(w->GetURL(), inner->url);
  EXPECT_EQ(w->GetBranches().Working, inner->branches.Working);
  EXPECT_EQ(w->Summary(), inner->Summary() + " (local checkout /local)");
  // Nothing reached the wrapped handler's clone.
  EXPECT_TRUE(inner->calls.empty());
}

}  // namespace
}  // namespace korvatine::core::pipeline::scm
