/*
 * Checks that registered rows cover the built-in ones and that undoing a registration uncovers
 * what lies below, both with built-ins passed in and with installed ones. Each test has its own
 * static table, so rows cannot leak between tests and the table outlives the undo functions that
 * point to it.
 */
#include "pkg/core/pipeline/kindtable.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::pipeline {
namespace {

TEST(KindTable, RegisteredRowsLayOverTheBuiltinsUntilUndone) {
  static KindTable<std::string> table;
  const std::map<std::string, std::string> builtins{{"file", "builtin"}};
  auto first = table.Register("file", "first");
  auto second = table.Register("file", "second");
  auto extra = table.Register("shell", "extra");
  EXPECT_EQ(table.All(builtins).at("file"), "second");
  EXPECT_EQ(table.All(builtins).at("shell"), "extra");
  // Undoing an older registration leaves the newer one in force.
  first();
  EXPECT_EQ(table.All(builtins).at("file"), "second");
  second();
  second();  // a second call changes nothing
  // With both registrations gone the list kept for "file" is empty, which counts as not
  // registered.
  EXPECT_EQ(table.All(builtins).at("file"), "builtin");
  extra();
  EXPECT_EQ(table.All(builtins).count("shell"), 0u);
}

TEST(KindTable, InstalledRowsAreTheBuiltins) {
  static KindTable<std::string> table;
  EXPECT_TRUE(table.All().empty()) << "nothing before the install";
  // A lookup before Install works on an empty set of built-ins instead of failing.
  EXPECT_EQ(table.Find("file"), std::nullopt);
  table.Install({{"file", "installed"}, {"yaml", "installed"}});
  EXPECT_EQ(table.Find("file"), "installed");
  EXPECT_EQ(table.All().size(), 2u);
  auto over = table.Register("file", "registered");
  EXPECT_EQ(table.Find("file"), "registered");
  over();
  EXPECT_EQ(table.Find("file"), "installed");
  EXPECT_EQ(table.Find("shell"), std::nullopt);
}

}  // namespace
}  // namespace korvatine::core::pipeline
