#include "pkg/core/engine/clone.hpp"

#include <gtest/gtest.h>

#include "pkg/core/engine/testing.hpp"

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

}  // namespace
}  // namespace korvatine::core::engine
