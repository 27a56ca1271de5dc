#include "pkg/core/result/result.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::result {
namespace {

TEST(Result, TextForms) {
  Target t;
  t.Information = "1.0";
  t.NewInformation = "1.1";
  t.Result = ATTENTION;
  t.Description = "updated";
  EXPECT_EQ(t.String(), "\"1.0\" => \"1.1\"\n⚠ - updated");

  Changelogs none;
  EXPECT_EQ(none.String(), "");
  Changelog empty;
  EXPECT_EQ(empty.String(), "Title: \nPublished At: \nLink: \nDescription: \n");
  Changelogs two{{"v1", "b1", "2026", "u1"}, {"v2", "b2", "2027", "u2"}};
  EXPECT_EQ(Changelogs{two[0]}.String(), two[0].String());
  EXPECT_EQ(two.String(), two[0].String() + "\n" + two[1].String());
}

TEST(Result, ConsoleOutputAndInitialMark) {
  Source s;
  EXPECT_EQ(s.Result, SKIPPED);
  s.SetConsoleOutput(nullptr);
  EXPECT_EQ(s.ConsoleOutput, "<nil>");
  std::string empty;
  s.SetConsoleOutput(&empty);
  EXPECT_EQ(s.ConsoleOutput, "");
}

}  // namespace
}  // namespace korvatine::core::result
