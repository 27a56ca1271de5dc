/*
 * Checks the merge by comparing dumped text, so key order counts as well as content. One test
 * merges pairs of values, the other folds whole lists of layers.
 */
#include "lib/merge/merge.hpp"

#include <gtest/gtest.h>

namespace korvatine::merge {
namespace {

TEST(Merge, OverrideCases) {
  struct Case {
    const char* dst;
    const char* src;
    const char* want;
  } cases[] = {
      {R"({"a":1,"b":{"x":1,"y":2}})", R"({"b":{"y":3,"z":4},"c":5})", R"({"a":1,"b":{"x":1,"y":3,"z":4},"c":5})"},
      {R"({"list":[1,2,3]})", R"({"list":[4]})", R"({"list":[4]})"},
      {R"({"on":true,"name":"x"})", R"({"on":false,"name":""})", R"({"on":false,"name":""})"},
      {R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":{"b":1}})", R"({"a":"text"})", R"({"a":"text"})"},
      {R"({"a":"text"})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"a":{"b":{"c":{"d":1}}}})", R"({"a":{"b":{"c":{"e":2}}}})", R"({"a":{"b":{"c":{"d":1,"e":2}}}})"},
  };
  for (const auto& c : cases) {
    Value dst = Value::parse(c.dst);
    Override(dst, Value::parse(c.src));
    // The first case keeps a and x, replaces y in its place, and appends z and c.
    EXPECT_EQ(dst.dump(), c.want) << c.dst << " + " << c.src;
  }
}

TEST(Merge, LayeredLaterWins) {
  // The list and the null are skipped; merged directly, the final null would wipe out the result.
  Value v = Layered({Value::parse(R"({"image":{"tag":"1","name":"n"}})"), Value::parse("[1]"),
                     Value::parse(R"({"image":{"tag":"2"}})"), Value()});
  EXPECT_EQ(v.dump(), R"({"image":{"tag":"2","name":"n"}})");
  EXPECT_EQ(Layered({}).dump(), "{}");
}

}  // namespace
}  // namespace korvatine::merge
