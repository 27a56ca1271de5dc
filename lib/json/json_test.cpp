#include "lib/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvatine::json {
namespace {

std::string marshal(const Value& v, KeyOrder order = KeyOrder::Sorted) {
  auto r = Marshal(v, order);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("");
}

TEST(JSONMarshal, StringEscapesAsGo) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(marshal(Value(c.in)), c.want) << c.in;
}

TEST(JSONMarshal, NumbersAsGo) {
  struct Case {
    Value in;
    std::string want;
  } cases[] = {
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.0, "1"},
      {1.1, "1.1"},
      {-0.0, "-0"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789e300, "1.23456789e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(marshal(c.in), c.want) << c.want;
}

TEST(JSONMarshal, NaNAndInfinityFail) {
  auto r = Marshal(Value(std::nan("")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported value: NaN");
  r = Marshal(Value::array({1, -std::numeric_limits<double>::infinity()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported value: -Inf");
}

TEST(JSONMarshal, KeyOrder) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = Value::object({{"y", true}, {"b", nullptr}});
  v["M"] = Value::array({"x", Value::array(), Value::object()});
  EXPECT_EQ(marshal(v), R"({"M":["x",[],{}],"a":{"b":null,"y":true},"z":1})");
  EXPECT_EQ(marshal(v, KeyOrder::Stored), R"({"z":1,"a":{"y":true,"b":null},"M":["x",[],{}]})");
}

TEST(JSONMarshal, SortedKeysUseByteOrder) {
  Value v = Value::object({{"\u00e9", 1}, {"b", 2}, {"B", 3}, {"a", 4}});
  EXPECT_EQ(marshal(v), "{\"B\":3,\"a\":4,\"b\":2,\"\u00e9\":1}");
}

TEST(JSONMarshal, BinaryIsBase64) {
  EXPECT_EQ(marshal(Value::binary({'h', 'i', '!', '?'})), R"("aGkhPw==")");
}

TEST(JSONMarshalIndent, GoLayout) {
  Value v = Value::object({{"b", Value::array({1, 2})}, {"a", Value::object()}, {"c", Value::array()}});
  auto r = MarshalIndent(v, "", "    ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "{\n    \"a\": {},\n    \"b\": [\n        1,\n        2\n    ],\n    \"c\": []\n}");
  r = MarshalIndent(Value::array({1}), ">", "\t");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "[\n>\t1\n>]");
}

TEST(JSONParse, KeepsOrderAndReportsErrors) {
  auto v = Parse(R"({"z":1,"a":[true,null,1.5]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(marshal(*v, KeyOrder::Stored), R"({"z":1,"a":[true,null,1.5]})");
  auto bad = Parse("{\"a\":1,}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::json
