/*
 * Checks which inputs change a source key and which do not, and that the cache stores, replaces
 * and counts entries, also under concurrent use. The key tests compare digests pairwise, changing
 * one input at a time where a difference is expected. Tests that need a buildable resource keep a
 * ScopedTestKind alive, because Key gives no key for a kind it cannot instantiate.
 */
#include "pkg/core/pipeline/cache/cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"

namespace korvatine::core::pipeline::cache {
namespace {

using pipeline::resource::ResourceConfig;
using pipeline::resource::ScopedTestKind;

ResourceConfig entry(Value spec) {
  ResourceConfig c;
  c.Kind = "test";
  c.Spec = std::move(spec);
  return c;
}

TEST(SourceCacheKey, CoversWhatTheSourceReads) {
  ScopedTestKind kind;
  ResourceConfig a = entry(Value::object({{"value", "1"}, {"file", "x"}}));
  std::string key = Key(a, std::nullopt, "/m", "/m");
  // SHA-256 yields 32 bytes, written as two hex digits each.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Name, transformers, dependencies and the scm id do not count; nor does the key order of the settings.
  ResourceConfig b = entry(Value::object({{"file", "x"}, {"value", "1"}}));
  b.Name = "other";
  b.DependsOn = {"condition#c"};
  b.SCMID = "default";
  b.Transformers = {transformer::Transformer{}};
  EXPECT_EQ(Key(b, std::nullopt, "/m", "/m"), key);

  EXPECT_NE(Key(a, std::nullopt, "/other", "/m"), key);
  EXPECT_NE(Key(entry(Value::object({{"value", "2"}})), std::nullopt, "/m", "/m"), key);
  // Without a "manifest://" path the manifest directory does not matter.
  EXPECT_EQ(Key(a, std::nullopt, "/m", "/elsewhere"), key);
  ResourceConfig assets = entry(Value::object({{"file", "manifest://data.txt"}}));
  EXPECT_NE(Key(assets, std::nullopt, "/m", "/p1"), Key(assets, std::nullopt, "/m", "/p2"));
}

TEST(SourceCacheKey, Checkouts) {
  ScopedTestKind kind;
  ResourceConfig a = entry(Value::object({{"value", "1"}}));
  // The other two identities each differ from this one in a single field: dev in the branch,
  // otherPipeline in the working branch.
  SCMIdentity main{"https://example.com/r.git", "main", "korvatine_p1"};
  SCMIdentity dev{"https://example.com/r.git", "dev", "korvatine_p1"};
  SCMIdentity otherPipeline{"https://example.com/r.git", "main", "korvatine_p2"};
  std::string k = Key(a, main, "", "");
  EXPECT_NE(k, Key(a, dev, "", ""));
  EXPECT_NE(k, Key(a, otherPipeline, "", ""));
  EXPECT_NE(k, Key(a, std::nullopt, "", ""));
  EXPECT_EQ(k, Key(a, main, "", ""));
}

TEST(SourceCacheKey, NoKeyForAResourceThatCannotBeBuilt) {
  log::ScopedLogCapture out;
  ResourceConfig c = entry(Value::object());
  c.Kind = "Foo";
  EXPECT_EQ(Key(c, std::nullopt, "", ""), "");
  // The whole log is compared, which also shows that Key stopped at the first failure.
  EXPECT_EQ(out.str(), "DEBUG: source cache: failed to instantiate resource for key: ⚠ Don't support resource kind: Foo\n");
}

TEST(SourceCache, GetSetLen) {
  auto c = NewSourceCache();
  EXPECT_EQ(c->Len(), 0u);
  c->Set("", {"x", "y", "✔"});
  EXPECT_EQ(c->Len(), 0u);
  EXPECT_FALSE(c->Get("").second);
  c->Set("k", {"1", "first", "✔"});
  // A second Set under the same key replaces the entry, so Len stays at 1 below.
  c->Set("k", {"2", "second", "✔"});
  auto [e, found] = c->Get("k");
  ASSERT_TRUE(found);
  EXPECT_EQ(e.Information, "2");
  EXPECT_EQ(e.Description, "second");
  EXPECT_EQ(c->Len(), 1u);
  EXPECT_FALSE(c->Get("missing").second);
}

TEST(SourceCache, SharedBetweenThreads) {
  auto c = NewSourceCache();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([c, t] {
      for (int i = 0; i < 100; ++i) {
        // Thread t writes keys t*1000 to t*1000+99, for example 2000 to 2099 for t = 2. The ranges
        // never overlap, so 4 threads leave exactly 400 entries.
        c->Set(std::to_string(t * 1000 + i), {"v", "d", "✔"});
        // Looks up 0 to 99, the keys thread 0 writes, so reads run against live inserts.
        c->Get(std::to_string(i));
        c->Len();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->Len(), 400u);
}

}  // namespace
}  // namespace korvatine::core::pipeline::cache
