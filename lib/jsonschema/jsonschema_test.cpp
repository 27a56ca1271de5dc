/*
 * Runs small JSON schemas against small JSON instances through Compile and Validate. One test
 * looks only at the verdict, one walks the returned failure tree, and one feeds Compile documents
 * it must refuse. Schemas and instances are both parsed from text, so each case can be read on its
 * own.
 */
#include "lib/jsonschema/jsonschema.hpp"

#include <gtest/gtest.h>

namespace korvatine::jsonschema {
namespace {

TEST(Validator, Verdicts) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  };
  // Number cases turn on value, not spelling: 1.0 has no fractional part, so it is an integer and
  // equals the enum's 1. The instance 1 is both a number and an integer, so oneOf fails with two
  // matches while anyOf passes. The keyword required says nothing about non-objects, hence [] is
  // valid.
  const Case cases[] = {
      {R"({"type":"integer"})", "1.0", true},
      {R"({"type":"integer"})", "1.5", false},
      {R"({"type":["string","null"]})", "null", true},
      {R"({"enum":[1,"a"]})", "1.0", true},
      {R"({"const":{"a":[1]}})", R"({"a":[1]})", true},
      {R"({"properties":{"a":false}})", R"({"a":1})", false},
      {R"({"additionalProperties":{"type":"string"}})", R"({"a":"x","b":1})", false},
      {R"({"items":{"type":"string"}})", R"(["a",1])", false},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "1", false},
      {R"({"oneOf":[{"type":"number"},{"type":"string"}]})", "1", true},
      {R"({"anyOf":[{"type":"number"},{"type":"integer"}]})", "1", true},
      {R"({"required":["a"]})", "[]", true},
      {"false", "1", false},
      // Keys a pattern matches are checked by its schema and are not additional.
      {R"({"properties":{"a":{}},"patternProperties":{"\\.wasm$":{"type":"object"}},"additionalProperties":false})",
       R"({"a":1,"./x.wasm":{}})", true},
      {R"({"patternProperties":{"\\.wasm$":{"type":"object"}},"additionalProperties":false})", R"({"x.wasm":1})",
       false},
      {R"({"patternProperties":{"\\.wasm$":{"type":"object"}},"additionalProperties":false})", R"({"wasm":{}})",
       false},
  };
  for (const auto& c : cases) {
    auto s = Compile(Value::parse(c.schema));
    // Stops here on a failed compile, since the next line dereferences the schema.
    ASSERT_TRUE(s) << c.schema;
    EXPECT_EQ(!s->Validate(Value::parse(c.instance)).has_value(), c.valid) << c.schema << " " << c.instance;
  }
}

TEST(Validator, CauseTreeWithInstanceLocations) {
  auto s = Compile(Value::parse(R"({"properties":{"list":{"items":{"properties":{"k":{"enum":["a","b"]},"m":{}},
    "required":["k","m"],"additionalProperties":false}}}})"));
  ASSERT_TRUE(s);
  auto err = s->Validate(Value::parse(R"({"list":[{"k":"a","m":1},{"k":"c","x":1}]})"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::Group);
  // Causes hang directly off the root, with no group per list or item. The first item is valid and
  // adds none; the second lacks m, has k outside the enum and carries the extra key x. The checks
  // below index the causes, so their order is part of the expectation.
  ASSERT_EQ(err->causes.size(), 3u);
  EXPECT_EQ(err->causes[0].kind, ErrorKind::Required);
  EXPECT_EQ(err->causes[0].want, std::vector<std::string>{"m"});
  EXPECT_EQ(err->causes[0].instanceLocation, (std::vector<std::string>{"list", "1"}));
  EXPECT_EQ(err->causes[1].kind, ErrorKind::Enum);
  EXPECT_EQ(err->causes[1].instanceLocation, (std::vector<std::string>{"list", "1", "k"}));
  EXPECT_EQ(err->causes[2].kind, ErrorKind::AdditionalProperties);
  EXPECT_EQ(err->causes[2].want, std::vector<std::string>{"x"});
}

// In turn: an unknown type name, an unsupported keyword, an empty alternative list, a schema that
// is neither object nor boolean, and a pattern with an unclosed group. Annotations alone still
// compile.
TEST(Validator, CompileRejectsWhatItCannotCheck) {
  EXPECT_FALSE(Compile(Value::parse(R"({"type":"text"})")));
  EXPECT_FALSE(Compile(Value::parse(R"({"$ref":"#/x"})")));
  EXPECT_FALSE(Compile(Value::parse(R"({"oneOf":[]})")));
  EXPECT_FALSE(Compile(Value::parse("3")));
  EXPECT_FALSE(Compile(Value::parse(R"({"patternProperties":{"(a":{}}})")));
  EXPECT_TRUE(Compile(Value::parse(R"({"description":"d","$id":"x","title":"t"})")));
}

}  // namespace
}  // namespace korvatine::jsonschema
