/*
 * Runs one table of schemas and instances through two validators and requires the same verdict on
 * each instance. The table is written to a JSON file, a Python script prints one list of booleans
 * per schema, and the in-process validator is then compared with those lists by position. The test
 * needs /usr/bin/python3 with the jsonschema package installed; without them it fails rather than
 * skips.
 */
#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/process/process.hpp"
#include "pkg/core/compose/spec.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/schema.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/registry/policyspec.hpp"

namespace korvatine::core::compose {
namespace {

// The oracle: Debian's python3-jsonschema checks every generated schema
// against the 2020-12 meta-schema and judges a table of instances; our
// validator must agree on each. It sits here, the lowest room that sees the
// manifest's, the policies' and the compose file's schemas together.
TEST(JsonSchema, AgreesWithTheOracle) {
  // A case holds no expected result, since the oracle supplies it. A new row therefore needs only
  // a schema and instances, but it shows agreement between the validators, not that the verdict is
  // the desired one.
  struct Case {
    std::string name;
    Value schema;
    std::vector<Value> instances;
  };
  Value manifest = record::jsonSchema<pipeline::config::Spec>();
  Value sources = record::jsonSchema<pipeline::source::Config>();
  // Several instances differ in one detail, such as kind "yaml" against "yamll" or a `spec` key
  // against `nme`, so that a disagreement points to the rule involved.
  const std::vector<Case> cases{
      {"manifest",
       manifest,
       {Value::parse(R"({})"), Value::parse(R"({"name":1})"), Value::parse(R"({"title":"x"})"),
        Value::parse(R"({"options":{"relativepaths":"foo"}})"), Value::parse(R"({"options":{"relativepaths":"manifest"}})"),
        Value::parse(R"({"sources":{"a":{"kind":"yaml","spec":{"file":"x","key":"$.a"}}}})"),
        Value::parse(R"({"sources":{"a":{"kind":"yamll"}}})"), Value::parse(R"({"sources":{"a":{"kind":"yaml","nme":1}}})"),
        Value::parse(R"({"sources":{"a":{"kind":"shell","spec":{"command":"x","changedif":{"kind":"exitcode","spec":{"success":0,"failure":1,"warning":2}}}}}})"),
        Value::parse(R"({"sources":{"a":{"kind":"shell","spec":{"command":"x","changedif":{"kind":"nope"}}}}})"),
        Value::parse(R"({"scms":{"s":{"kind":"git","spec":{"url":"x"}}},"actions":{"a":{"kind":"github/pullrequest","scmid":"s"}}})"),
        Value::parse(R"({"targets":{"t":{"kind":"file","dependsonchange":"yes"}}})"),
        Value::parse(R"({"autodiscovery":{"crawlers":{}, "groupby":"all"}})"),
        Value::parse(R"({"autodiscovery":{"crawlers":{"helm":{}}}})"), Value::parse(R"({"labels":{"a":1}})"),
        Value::parse(R"([])")}},
      {"sources", sources,
       {Value::parse(R"({"kind":"file"})"), Value::parse(R"({"kind":"file","spec":{"file":"x","forcecreate":1}})"),
        Value::parse(R"({"spec":{}})"), Value::parse(R"({"kind":"http","spec":{"url":"u","request":{"verb":"GET"}}})")}},
      {"root check", pipeline::config::rootSchema(),
       {Value::parse(R"({"sources":{"a":{"anything":1}}})"), Value::parse(R"({"sources":{"a":3}})"),
        Value::parse(R"({"autodiscovery":{"crawlers":{"x":{}}}})")}},
      {"policy", record::jsonSchema<registry::PolicySpec>(),
       {Value::parse(R"({"authors":["a"],"version":"1.0.0"})"), Value::parse(R"({"authors":"a"})")}},
      {"compose", record::jsonSchema<compose::Spec>(),
       {Value::parse(R"({"name":"c","policies":[{"policy":"ghcr.io/x:1","valuesinline":{"a":1}}],"env_files":["e"]})"),
        Value::parse(R"({"policies":[]})"), Value::parse(R"({"name":"c","policies":[{"bogus":1}]})"),
        Value::parse(R"({"name":"c","valuesinline":null})")}},
  };
  fs::testing::TempDir dir;
  Value input = Value::array();
  // Order must be kept here and in the script, because results carry no names: entry [i][k]
  // belongs to instance k of case i.
  for (const auto& c : cases) input.push_back(Value::object({{"schema", c.schema}, {"instances", c.instances}}));
  ASSERT_TRUE(fs::WriteFile(dir / "cases.json", input.dump()));
  // check_schema raises on an invalid schema, which ends Python with a non-zero exit code and its
  // traceback on stderr. Stdout must carry nothing but the final JSON, as all of it is parsed.
  const char* script = R"py(
import json, sys
from jsonschema import Draft202012Validator
out = []
for c in json.load(open(sys.argv[1])):
    Draft202012Validator.check_schema(c["schema"])
    v = Draft202012Validator(c["schema"])
    out.append([v.is_valid(i) for i in c["instances"]])
print(json.dumps(out))
)py";
  process::RealRunner runner;
  // With `-c`, the argument after the script text becomes sys.argv[1], here the path of
  // cases.json.
  auto ran = runner.Run(process::Command{{"/usr/bin/python3", "-c", script, dir / "cases.json"}, {}, ""});
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_EQ(ran->exitCode, 0) << ran->err;
  Value verdicts = Value::parse(ran->out);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each schema is compiled once and reused for all instances of its case.
    auto compiled = jsonschema::Compile("internal://" + cases[i].name, cases[i].schema);
    ASSERT_TRUE(compiled) << cases[i].name << ": " << compiled.error().message();
    for (size_t k = 0; k < cases[i].instances.size(); ++k) {
      // Validate returns a value only when it has something to report, so an empty result means
      // the instance is valid.
      bool ours = !compiled->Validate(cases[i].instances[k]).has_value();
      EXPECT_EQ(ours, verdicts[i][k].get<bool>()) << cases[i].name << " " << cases[i].instances[k].dump();
    }
  }
}

}  // namespace
}  // namespace korvatine::core::compose
