/*
 * Checks the text GitTag::Validate returns when several settings are wrong at once.
 */
#include "pkg/plugins/resources/gittag/gittag.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::resources::gittag {
namespace {

TEST(GitTagValidate, ProblemsAreJoinedByABlankLineInOrder) {
  // This spec breaks three rules: "Hash" is not the lower-case "hash", `path` is set beside
  // `lsremote`, and `url` is absent. New still succeeds, because these rules are checked in
  // Validate.
  auto g = GitTag::New(Value{{"path", "x"}, {"lsremote", true}, {"key", "Hash"}});
  ASSERT_TRUE(g) << g.error().message();
  auto st = (*g)->Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "validation error: the provided manifest configuration has the following validation errors:\n"
            "The only valid values for Key are 'name', 'hash', or empty.\n\n"
            "The parameter `path` cannot be used when `lsRemote` is set to true, as `lsremote` is designed to "
            "retrieve tags from the remote repository without cloning it.\n\n"
            "The parameter `url` is required when `lsRemote` is set to true, as it needs a git repository URL to "
            "retrieve tags from the remote repository without cloning it.");
}

}  // namespace
}  // namespace korvatine::plugins::resources::gittag
