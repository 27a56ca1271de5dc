#include "lib/toml/toml.hpp"

#include <gtest/gtest.h>

#include <string>

// Characters near the library's whitespace ranges that are not whitespace:
// its own tables send them to an unreachable branch.
TEST(Toml, CharactersBesideWhitespaceRangesAreNotWhitespace) {
  struct Case {
    char32_t c;
    bool whitespace;
  };
  for (auto [c, whitespace] : {Case{U'\u00A0', true}, Case{U'\u00A1', false}, Case{U'\u00E9', false},
                               Case{U'\u2000', true}, Case{U'\u3001', false}, Case{U'\uFEFB', false},
                               Case{U'\uFEFF', true}}) {
    EXPECT_EQ(toml::impl::is_non_ascii_horizontal_whitespace(c), whitespace) << std::hex << uint32_t(c);
  }
  for (std::string text : {"\xef\xbb\xbbOu", "\xc2\xa1 = 1", "a =\xc3\xa9"}) {
    EXPECT_THROW(toml::parse(text), toml::parse_error) << text;
  }
  EXPECT_EQ(toml::parse("a = \"\xc3\xa9\"")["a"].value<std::string>(), "\xc3\xa9");
}
