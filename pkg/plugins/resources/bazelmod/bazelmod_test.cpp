/*
 * Runs the resource against a real MODULE.bazel in a temporary directory. A test writes the file,
 * builds a new resource for each call and compares the result, the messages and the file text read
 * back. The main test is one sequence over a single file: its dry run must leave the text alone
 * for the real update to find the old version, and the last call relies on that update.
 */
#include "pkg/plugins/resources/bazelmod/bazelmod.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::bazelmod {
namespace {

using fs::testing::TempDir;

// Gives "" for success, so one comparison checks both that a call failed and why.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

class BazelmodResource : public ::testing::Test {
 protected:
  void write(const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / "MODULE.bazel", content)); }
  // The marker keeps an absent file apart from an empty one in a failed comparison.
  std::string read() { return fs::ReadFile(dir / "MODULE.bazel").value_or("<missing>"); }
  Resolver resolver() const { return core::pathresolver::New(nullptr, dir.path(), {}); }
  std::unique_ptr<Bazelmod> make(const std::string& module) {
    auto b = Bazelmod::New(Value{{"file", "file://MODULE.bazel"}, {"module", module}});
    EXPECT_TRUE(b);
    return b ? std::move(*b) : nullptr;
  }
  std::string path() const { return dir / "MODULE.bazel"; }
  TempDir dir;
};

TEST_F(BazelmodResource, SpecIsChecked) {
  // Each spec lacks one of the two keys, and both give the same general error.
  for (const Value& spec : {Value{{"file", "f"}}, Value{{"module", "m"}}}) {
    auto b = Bazelmod::New(spec);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "wrong spec content");
  }
}

TEST_F(BazelmodResource, SourceConditionTarget) {
  write("bazel_dep(name = \"a\", version = \"1.2\")\nbazel_dep(name = \"d\", version = \"2024-01-02\")\n");
  core::result::Source s;
  ASSERT_TRUE(make("a")->Source({}, resolver(), s));
  EXPECT_EQ(s.Information, "1.2");
  EXPECT_EQ(s.Description, "version \"1.2\" found for module \"a\" in file \"" + path() + "\"");
  EXPECT_EQ(err(make("zz")->Source({}, resolver(), s)),
            "module \"zz\" not found in MODULE.bazel file \"" + path() + "\"");

  // Module "a" holds "1.2", so "1.2.0" and "v1.2" match as versions. The date in "d" matches only
  // in its exact form: dropping the zeros makes it differ.
  const std::tuple<std::string, std::string, bool> conditions[] = {
      {"a", "1.2.0", true}, {"a", "v1.2", true}, {"a", "1.3.0", false}, {"d", "2024-01-02", true}, {"d", "2024-1-2", false}};
  for (const auto& [module, value, want] : conditions) {
    // Starts as the opposite of the expected answer, so a Condition that never set it would fail
    // the test.
    bool pass = !want;
    std::string message;
    ASSERT_TRUE(make(module)->Condition({}, value, nullptr, resolver(), pass, message));
    EXPECT_EQ(pass, want) << module << " " << value << ": " << message;
  }

  core::result::Target dry;
  // "1.2.0" equals "1.2" as a version but not as text, and a target goes by the text, so a change
  // is due.
  ASSERT_TRUE(make("a")->Target({}, "1.2.0", nullptr, resolver(), true, dry));
  EXPECT_TRUE(dry.Changed);
  EXPECT_EQ(read(), "bazel_dep(name = \"a\", version = \"1.2\")\nbazel_dep(name = \"d\", version = \"2024-01-02\")\n");

  core::result::Target t;
  ASSERT_TRUE(make("a")->Target({}, "1.2.0", nullptr, resolver(), false, t));
  EXPECT_EQ(t.Result, core::result::ATTENTION);
  EXPECT_EQ(t.Information, "1.2");
  EXPECT_EQ(t.Description, "module \"a\" version in \"" + path() + "\" updated from \"1.2\" to \"1.2.0\"");
  EXPECT_EQ(t.Files, std::vector<std::string>{path()});
  EXPECT_EQ(read(), "bazel_dep(name = \"a\", version = \"1.2.0\")\nbazel_dep(name = \"d\", version = \"2024-01-02\")\n");

  // The file now holds exactly the wanted text, so the same call finds nothing to do.
  core::result::Target again;
  ASSERT_TRUE(make("a")->Target({}, "1.2.0", nullptr, resolver(), false, again));
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(again.Description, "module \"a\" version in \"" + path() + "\" is already set to \"1.2.0\"");
}

TEST_F(BazelmodResource, TargetWithoutVersionFailsAndKeepsTheFile) {
  write("bazel_dep(name = \"a\")\n");
  core::result::Target t;
  EXPECT_EQ(err(make("a")->Target({}, "1.0.0", nullptr, resolver(), false, t)),
            "updating module version: no version attribute for module \"a\"");
  // The failure comes from building the new text, which happens before the result is marked as
  // changed.
  EXPECT_FALSE(t.Changed);
  EXPECT_EQ(read(), "bazel_dep(name = \"a\")\n");
  EXPECT_EQ(err(make("a")->Target({}, "", nullptr, resolver(), false, t)), "no version provided for target update");
  core::result::Source s;
  // The resource is built without looking at the disk; the absent file shows up only when Source
  // loads it.
  EXPECT_EQ(err(Bazelmod::New(Value{{"file", "nope.bazel"}, {"module", "a"}}).value()->Source({}, resolver(), s)),
            "MODULE.bazel file \"" + dir / "nope.bazel" + "\" does not exist");
}

}  // namespace
}  // namespace korvatine::plugins::resources::bazelmod
