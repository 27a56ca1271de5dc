#include "pkg/core/jsonschema/jsonschema.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/registry/policyspec.hpp"

namespace korvatine::core::jsonschema {
namespace {

struct KindSpecA {
  std::string Path;
  static const record::Fields<KindSpecA>& fields() {
    static const record::Fields<KindSpecA> f{record::field("Path", &KindSpecA::Path).required()};
    return f;
  }
};

struct Entry {
  std::string Kind;
  Value Spec;
  std::string Name;
  static const record::Fields<Entry>& fields() {
    using record::field;
    static const record::Fields<Entry> f{field("Kind", &Entry::Kind), field("Spec", &Entry::Spec),
                                         field("Name", &Entry::Name)};
    return f;
  }
};

std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(JsonSchema, OneOfInByteOrderWithKindAndSpecInPlace) {
  Value base = record::reflectSchema<Entry>();
  auto s = AppendOneOfToJsonSchema(base, {{"b", std::nullopt}, {"a", record::jsonSchema<KindSpecA>()}});
  ASSERT_TRUE(s);
  ASSERT_EQ(keys(*s), std::vector<std::string>{"oneOf"});
  const Value& alts = (*s)["oneOf"];
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_EQ(alts[0]["properties"]["kind"], Value::parse(R"({"enum":["a"]})"));
  EXPECT_EQ(alts[0]["properties"]["spec"], record::jsonSchema<KindSpecA>());
  EXPECT_EQ(alts[1]["properties"]["kind"], Value::parse(R"({"enum":["b"]})"));
  EXPECT_EQ(alts[1]["properties"]["spec"], base["properties"]["spec"]);  // none keeps the base's own
  EXPECT_EQ(keys(alts[0]["properties"]), (std::vector<std::string>{"kind", "spec", "name"}));
  EXPECT_FALSE(AppendOneOfToJsonSchema(std::nullopt, {{"a", std::nullopt}}));
}

TEST(JsonSchema, MapAddsOnePropertyPerEntry) {
  auto s = AppendMapToJsonSchema(Value::object({{"type", "object"}}),
                                 {{"b", std::nullopt}, {"a", record::jsonSchema<KindSpecA>()}});
  ASSERT_TRUE(s);
  EXPECT_EQ(keys((*s)["properties"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*s)["properties"]["b"], Value::object());
  EXPECT_FALSE(AppendMapToJsonSchema(std::nullopt, {}));
}

TEST(JsonSchema, CompileStripsSchemaAndValidates) {
  Value schema = Value::parse(R"({"$schema":"http://json-schema.org/draft-04/schema#","type":"object",
    "properties":{"a":{"$schema":"x","type":"object","properties":{"n":{"type":"integer"}},"required":["n"],
    "additionalProperties":false}},"required":["a"],"additionalProperties":false})");
  auto c = Compile("internal://t", schema);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->document().contains("$schema"));
  auto problems = Validate(*c, Value::parse(R"({"b":1})"));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].Missing);
  EXPECT_EQ(problems[0].String(), "missing required key(s) \"a\"");
  EXPECT_EQ(problems[1].String(), "unknown key \"b\"");
  problems = Validate(*c, Value::parse(R"({"a":{"n":"x"}})"));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].String(), "a.n: expected integer, got string");
  EXPECT_FALSE(Compile("internal://none", std::nullopt));
  EXPECT_EQ(Compile("internal://bad", Value::parse(R"({"properties":{"a":3}})")).error().message(),
            "compile schema \"internal://bad\": /properties/a: a schema must be an object or a boolean");
}

TEST(JsonSchema, SnakeCaseAndCloneTwice) {
  EXPECT_EQ(SnakeCase("PolicySpec"), "policy_spec");
  EXPECT_EQ(SnakeCase("Spec"), "spec");
  EXPECT_EQ(SnakeCase("URLSpec"), "url_spec");
  EXPECT_TRUE(CloneCommentDirectory());
  EXPECT_TRUE(CloneCommentDirectory());
}

TEST(JsonSchema, GenerateAndSave) {
  fs::testing::TempDir dir;
  SchemaVersion() = Draft04;
  Schema s{dir / "a/b", "https://schemas.example.test/k/policy/metadata/#frag", Value()};
  ASSERT_TRUE(s.GenerateSchema<registry::PolicySpec>("PolicySpec"));
  SchemaVersion().clear();
  EXPECT_EQ(keys(s.JsonSchema)[0], "$schema");
  EXPECT_EQ(s.JsonSchema["$id"], "https://schemas.example.test/k/policy/metadata/policy_spec");
  ASSERT_TRUE(s.Save());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*fs::ReadFile(dir / "a/b/config.json"), s.String());
  EXPECT_NE(s.String().find("\n    \"$id\""), std::string::npos);
}

}  // namespace
}  // namespace korvatine::core::jsonschema
