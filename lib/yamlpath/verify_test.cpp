/*
 * Pins down what Verify accepts: each test parses an old text, records a change against nodes of
 * that parse, then checks candidate new texts against it. Changes are keyed by node address, so
 * the parsed `before` has to stay alive and unmoved while a Changes object refers to it. Both the
 * intended result and near misses are tried.
 */
#include "lib/yamlpath/verify.hpp"

#include <gtest/gtest.h>

namespace korvatine::yamlpath {
namespace {

std::vector<yaml::Document> parse(const std::string& text) {
  auto d = yaml::Parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? std::move(*d) : std::vector<yaml::Document>{};
}

TEST(YamlVerify, OnlyTheIntendedChange) {
  auto before = parse("image:\n  tag: 1.0.0 # c\nother: 1\nlist: [a]\n");
  const yaml::Node* tag = before[0].root.find("image")->find("tag");
  Changes replace;
  replace.Replace(tag, "1.2.3");
  // The third case lets the new value spill into `other`; the last one gains a second document.
  struct Case {
    std::string after;
    bool ok;
  } cases[] = {
      {"image:\n  tag: 1.2.3 # c\nother: 1\nlist: [a]\n", true},
      {"image:\n    tag: '1.2.3'\nother: 1\nlist:\n- a\n", true},  // layout and quoting are free
      {"image:\n  tag: 1.2.3\nother: 1.2.3 1\nlist: [a]\n", false},
      {"image:\n  tag: 1.0.0\nother: 1\nlist: [a]\n", false},
      {"image:\n  tag: 1.2.3\nother: '1'\nlist: [a]\n", false},  // a number turned text
      {"image:\n  tag: 1.2.3\nlist: [a]\nother: 1\n", false},    // order
      {"image:\n  tag: 1.2.3\nother: 1\nlist: [a]\n---\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Verify(before, parse(c.after), replace).has_value(), c.ok) << c.after;
}

TEST(YamlVerify, AppendsAndAddedKeys) {
  auto before = parse("list:\n  - a\nmap:\n  x: 1\n  empty:\n");
  const yaml::Node* list = before[0].root.find("list");
  Changes append;
  append.Append(list, "b");
  EXPECT_TRUE(Verify(before, parse("list:\n  - a\n  - b\nmap:\n  x: 1\n  empty:\n"), append));
  EXPECT_FALSE(Verify(before, parse("list:\n  - b\n  - a\nmap:\n  x: 1\n  empty:\n"), append));

  const yaml::Node* map = before[0].root.find("map");
  Changes add;
  // Neither key of the path exists under `map`, so both levels must appear there; the same keys at
  // the root are refused.
  add.Add(map, &before[0].root, NewValue{{"new", "k"}, "v", false, std::nullopt});
  EXPECT_TRUE(Verify(before, parse("list:\n  - a\nmap:\n  x: 1\n  empty:\n  new:\n    k: v\n"), add));
  EXPECT_FALSE(Verify(before, parse("list:\n  - a\nmap:\n  x: 1\n  empty:\nnew:\n  k: v\n"), add));

  Changes fill;
  // `empty` is present with a null value, which the added path turns into a mapping; with the flag
  // true, `v` arrives as a list item.
  fill.Add(map, &before[0].root, NewValue{{"empty", "k"}, "v", true, std::nullopt});
  EXPECT_TRUE(Verify(before, parse("list:\n  - a\nmap:\n  x: 1\n  empty:\n    k:\n      - v\n"), fill));
}

}  // namespace
}  // namespace korvatine::yamlpath
