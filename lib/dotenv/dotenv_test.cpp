/*
 * Feeds Parse literal text and compares either the complete list of pairs in file order or the
 * exact error message.
 */
#include "lib/dotenv/dotenv.hpp"

#include <gtest/gtest.h>

namespace korvatine::dotenv {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ReadsTheUsualForms) {
  // One text holds many forms, so each entry also checks that the one before it stopped at the
  // right place, as after the value that spans two lines.
  auto got = Parse(
      "# comment\n"
      "\n"
      "PLAIN=a b  # note\n"
      "export EXPORTED=yes\n"
      "  SPACED = value  \n"
      "SINGLE='kept $HOME # too'\n"
      "DOUBLE=\"line\\nnext \\\"q\\\" \\$x\" # after\n"
      "MULTI=\"one\ntwo\"\n"
      "EMPTY=\n"
      "HASH=a#b\n"
      "CRLF=v\r\n"
      "dotted.name=1\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Vars{{"PLAIN", "a b"},
                        {"EXPORTED", "yes"},
                        {"SPACED", "value"},
                        {"SINGLE", "kept $HOME # too"},
                        {"DOUBLE", "line\nnext \"q\" $x"},
                        {"MULTI", "one\ntwo"},
                        {"EMPTY", ""},
                        {"HASH", "a#b"},
                        {"CRLF", "v"},
                        {"dotted.name", "1"}}));
}

TEST(Dotenv, NamesTheLineOfAnError) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"A=1\nnot a line\n", "line 2: \"not\": \"=\" is expected after the name"},
      {"A=1\n=value\n", "line 2: a variable name is expected"},
      {"A=\"open\n\nB=2\n", "line 1: \"A\": unterminated quoted value"},
      {"A='x' tail\n", "line 1: \"A\": unexpected text after the quoted value"},
      {"1A=x\n", "line 1: a variable name is expected"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace korvatine::dotenv
