#include "pkg/plugins/utils/truncate/truncate.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::utils::truncate {
namespace {

TEST(Truncate, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  };
  std::vector<Case> cases = {
      {"abcd", 3, "abc..."},
      {"abc", 3, "abc"},
      {"", 3, ""},
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB", 3, "\xC3\xA9\xC3\xA8\xC3\xAA..."},  // four two-byte letters
      {"\xC3\xA9\xC3\xA8\xC3\xAA", 3, "\xC3\xA9\xC3\xA8\xC3\xAA"},
      {"\xFF\xFE\xFD\xFC", 3, "\xFF\xFE\xFD..."},  // an invalid byte is one character
      {"ab\xF0\x9F\x9A\x80" "c", 3, "ab\xF0\x9F\x9A\x80..."},
      {"abc", 0, ""},
      {"abc", -1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text, c.n), c.want) << c.text << " " << c.n;
}

}  // namespace
}  // namespace korvatine::plugins::utils::truncate
