#include "pkg/core/engine/clone.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/format/format.hpp"
#include "lib/fs/locktesting.hpp"
#include "pkg/core/engine/testing.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"

namespace korvatine::core::engine {
namespace {

using testing::RemoteHandler;

TEST(Clone, OneTaskPerDirectoryAndFailuresKeptByDirectory) {
  testing::Console console;
  auto a = std::make_shared<RemoteHandler>();
  auto sameDir = std::make_shared<RemoteHandler>();
  auto broken = std::make_shared<RemoteHandler>();
  a->directory = sameDir->directory = "/clones/one";
  broken->directory = "/clones/two";
  broken->cloneError = Error("cloning https://user:secret@example.com/repo.git: refused");

  auto failed = std::make_shared<FailedClones>();
  std::vector<std::string> taken;
  {
    WaitGroup wg;
    StartQueue queue(kCloneQueueCapacity);
    for (const auto& h : {a, sameDir, broken}) ASSERT_TRUE(Clone(h, queue, taken, wg, failed));
    wg.Wait();
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"/clones/one", "/clones/two"}));
  EXPECT_EQ(a->clones + sameDir->clones, 1);
  EXPECT_EQ(broken->clones, 1);
  EXPECT_EQ(failed->Size(), 1u);
  ASSERT_TRUE(failed->Load("/clones/two"));
  EXPECT_EQ(failed->Load("/clones/two")->message(), broken->cloneError.message());
  EXPECT_FALSE(failed->Load("/clones/one"));
  EXPECT_TRUE(console.has("ERROR: err - cloning https://****:****@example.com/repo.git: refused")) << console.str();
  EXPECT_FALSE(console.has("secret"));
}

// A clone says what it waits for; the local checkout clones nothing and says nothing of it.
TEST(Clone, OnlyRealClonesAreAnnounced) {
  testing::Console console(log::LevelInfo);
  auto remote = std::make_shared<RemoteHandler>();
  remote->directory = "/clones/remote";
  remote->url = "https://user:secret@example.com/remote.git";
  auto wrapped = std::make_shared<RemoteHandler>();
  wrapped->directory = "/clones/local";
  wrapped->url = "https://example.com/local.git";
  pipeline::scm::LocalCheckout local;
  local.Directory = "/checkouts/local";
  auto failed = std::make_shared<FailedClones>();
  std::vector<std::string> taken;
  {
    WaitGroup wg;
    StartQueue queue(kCloneQueueCapacity);
    for (const auto& h : {std::shared_ptr<pipeline::scm::ScmHandler>(remote), local.Wrap(wrapped)})
      ASSERT_TRUE(Clone(h, queue, taken, wg, failed));
    wg.Wait();
  }
  EXPECT_TRUE(console.has("Cloning https://****:****@example.com/remote.git")) << console.str();
  EXPECT_FALSE(console.has("local.git")) << console.str();
}

// A clone directory another run works in is not touched: its clone fails at
// once, naming the directory and the other run's process.
TEST(Clone, ADirectoryAnotherRunHoldsFailsAtOnce) {
  testing::Console console;
  fs::testing::TempDir dir;
  const std::string lockFile = dir / ".repo.korvatine-lock";
  fs::testing::OtherProcessLock otherRun(lockFile);
  ASSERT_TRUE(otherRun.held());
  const pid_t other = otherRun.pid();

  auto busy = std::make_shared<RemoteHandler>();
  busy->directory = dir / "repo";
  auto free = std::make_shared<RemoteHandler>();
  free->directory = dir / "other";
  auto failed = std::make_shared<FailedClones>();
  std::vector<std::string> taken;
  {
    WaitGroup wg;
    StartQueue queue(kCloneQueueCapacity);
    for (const auto& h : {busy, free}) ASSERT_TRUE(Clone(h, queue, taken, wg, failed));
    wg.Wait();
  }
  otherRun.release();

  EXPECT_EQ(busy->clones, 0);
  EXPECT_EQ(free->clones, 1);
  ASSERT_TRUE(failed->Load(busy->directory));
  EXPECT_EQ(failed->Load(busy->directory)->message(),
            format("clone directory %q is in use by another korvatine run (process %d, lock file %q)", busy->directory,
                   other, lockFile));
  EXPECT_FALSE(failed->Load(free->directory));
  // This run holds the other directory's lock now.
  EXPECT_EQ(dir.read(".other.korvatine-lock"), std::to_string(::getpid()) + "\n");
}

TEST(Clone, ManyDirectoriesBeyondTheQueueCapacity) {
  std::vector<std::shared_ptr<RemoteHandler>> handlers;
  auto failed = std::make_shared<FailedClones>();
  std::vector<std::string> taken;
  WaitGroup wg;
  StartQueue queue(kCloneQueueCapacity);
  for (int i = 0; i < 50; ++i) {
    auto h = std::make_shared<RemoteHandler>();
    h->directory = "/clones/" + std::to_string(i);
    handlers.push_back(h);
    ASSERT_TRUE(Clone(h, queue, taken, wg, failed));
  }
  wg.Wait();
  EXPECT_EQ(taken.size(), 50u);
  for (const auto& h : handlers) EXPECT_EQ(h->clones, 1);
}

// The only clone of a batch runs on the calling thread, and fails as a task would.
TEST(Clone, HereOnTheCallingThread) {
  testing::Console console;
  struct ThreadHandler : RemoteHandler {
    std::thread::id cloner;
    Result<std::string> Clone() override {
      cloner = std::this_thread::get_id();
      return RemoteHandler::Clone();
    }
  };
  auto h = std::make_shared<ThreadHandler>();
  h->directory = "/clones/one";
  h->cloneError = Error("cloning https://user:secret@example.com/repo.git: refused");
  auto failed = std::make_shared<FailedClones>();
  CloneHere(h, failed);
  EXPECT_EQ(h->cloner, std::this_thread::get_id());
  EXPECT_EQ(h->clones, 1);
  ASSERT_TRUE(failed->Load("/clones/one"));
  EXPECT_EQ(failed->Load("/clones/one")->message(), h->cloneError.message());
  EXPECT_TRUE(console.has("ERROR: err - cloning https://****:****@example.com/repo.git: refused")) << console.str();
}

}  // namespace
}  // namespace korvatine::core::engine
