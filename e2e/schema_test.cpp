// The schema commands as a user meets them: `manifest validate` findings and
// counts, `jsonschema` writing the editors' schemas offline, and
// `--validate-schema` during a run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/harness.hpp"
#include "lib/process/process.hpp"
#include "lib/value/value.hpp"

namespace korvatine::e2e {
namespace {

TEST(SchemaCommands, ManifestValidate) {
  struct Case {
    std::string manifest;
    std::vector<std::string> extra;
    int status;
    std::vector<std::string> lines;
  };
  const std::string ok = "sources:\n  default:\n    kind: yaml\n    spec:\n      file: v.yaml\n      key: $.a\n";
  const Case cases[] = {
      {"sources:\n  default:\n    Name: x\n    kind: yaml\n",
       {},
       1,
       {"ERROR: m.yaml sources.default: unknown key \"Name\", did you mean \"name\"?\n",
        "ERROR: command failed: 1 manifest problem(s) detected in 1 manifest(s)\n"}},
      {"sources:\n  default:\n    kind: yamll\n",
       {},
       1,
       {"ERROR: m.yaml sources.default.kind: unsupported kind \"yamll\", did you mean \"yaml\"?\n"}},
      {"title: t\n" + ok, {}, 0,
       {"WARNING: m.yaml title: \"title\" is deprecated in favor of \"name\"\n",
        "⚠ 1 warning(s) detected in 1 manifest(s)\n"}},
      {"title: t\n" + ok, {"--strict"}, 1,
       {"ERROR: m.yaml title: \"title\" is deprecated in favor of \"name\"\n",
        "1 manifest problem(s) detected in 1 manifest(s)\n"}},
      {"options:\n  relativepaths: foo\n" + ok, {}, 1,
       {"m.yaml options.relativepaths: value foo is not one of [workingdirectory manifest]\n"}},
      {"name: a\n" + ok + "---\n---\nname: c\nsources:\n  default:\n    kind: yaml\n    bogus: 1\n",
       {},
       1,
       {"ERROR: m.yaml[2] sources.default: unknown key \"bogus\"\n"}},
      {"name: fine\n" + ok, {}, 0, {"✔ 1 manifest(s) successfully validated\n"}},
      // What the run's decoding refuses is a finding here too.
      {"name: typed\ntargets:\n  t:\n    kind: yaml\n    spec:\n      file: v.yaml\n      key: $.a\n"
       "      createmissingkey: \"yes please\"\nscms:\n  s:\n    kind: git\n    spec:\n      url: x\n"
       "      depth: deep\n",
       {},
       1,
       {"ERROR: m.yaml scms.s.spec.depth: expected integer, got string\n",
        "ERROR: m.yaml targets.t.spec.createmissingkey: expected boolean, got string\n"}},
  };
  for (const auto& c : cases) {
    Scratch s;
    s.write("m.yaml", c.manifest);
    s.write("v.yaml", "a: 1\n");
    std::vector<std::string> args{"manifest", "validate", "--config", "m.yaml", "--disable-version-check"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = s.korvatine(args);
    EXPECT_EQ(r.status, c.status) << c.manifest << "\n" << r.out;
    for (const auto& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << line << "\n---\n" << r.out;
  }
}

TEST(SchemaCommands, ManifestValidateWithoutManifest) {
  Scratch s;
  s.write("d/README.md", "# nothing\n");
  RunResult r = s.korvatine({"manifest", "validate", "--config", "d", "--disable-version-check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "no Korvatine manifest detected")) << r.out;
}

TEST(SchemaCommands, JsonSchemaWritesThreeSchemasTheOracleAccepts) {
  Scratch s;
  RunResult r = s.korvatine({"jsonschema", "--directory", "out", "--baseid", "https://schemas.example.test/k",
                             "--disable-version-check"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::pair<std::string, std::string> files[] = {
      {"out/policy/manifest/config.json", "https://schemas.example.test/k/policy/manifest/spec"},
      {"out/policy/metadata/config.json", "https://schemas.example.test/k/policy/metadata/policy_spec"},
      {"out/compose/config.json", "https://schemas.example.test/k/compose/spec"},
  };
  for (const auto& [file, id] : files) {
    Value schema = Value::parse(s.read(file));
    EXPECT_EQ(schema["$id"], id) << file;
    EXPECT_EQ(schema["$schema"], "http://json-schema.org/draft-04/schema#") << file;
    struct stat st {};
    ASSERT_EQ(::stat((s.dir() + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // One alternative per registered source kind, in byte order, kind pinned.
  Value manifest = Value::parse(s.read("out/policy/manifest/config.json"));
  const Value& alts = manifest["properties"]["sources"]["additionalProperties"]["oneOf"];
  ASSERT_TRUE(alts.is_array()) << manifest["properties"]["sources"].dump();
  std::vector<std::string> kinds;
  for (const auto& a : alts) {
    ASSERT_EQ(a["properties"]["kind"]["enum"].size(), 1u);
    kinds.push_back(a["properties"]["kind"]["enum"][0].get<std::string>());
  }
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  for (const char* k : {"file", "shell", "yaml"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;

  const char* script = R"py(
import json, sys
from jsonschema import Draft202012Validator
for f in sys.argv[1:]:
    Draft202012Validator.check_schema(json.load(open(f)))
print("ok")
)py";
  process::RealRunner runner;
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  for (const auto& [file, id] : files) argv.push_back(s.dir() + "/" + file);
  auto ran = runner.Run(process::Command{argv, {}, ""});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exitCode, 0) << ran->err;
  EXPECT_EQ(ran->out, "ok\n");
}

// Editors check manifests with the exported schema: a WebAssembly crawler
// key that the run accepts must pass there too, a misspelt crawler must not.
TEST(SchemaCommands, JsonSchemaAcceptsPluginCrawlerKeys) {
  Scratch s;
  RunResult r = s.korvatine({"jsonschema", "--directory", "out", "--disable-version-check"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const char* script = R"py(
import json, sys
from jsonschema import Draft202012Validator
v = Draft202012Validator(json.load(open(sys.argv[1])))
for crawlers in ({"./echo.wasm": {"timeout": 1000}, "golang": {}}, {"https://x.example/p.wasm": {}}, {"golangg": {}}):
    print(v.is_valid({"name": "n", "autodiscovery": {"crawlers": crawlers}}))
)py";
  process::RealRunner runner;
  auto ran = runner.Run(process::Command{{"/usr/bin/python3", "-c", script, s.dir() + "/out/policy/manifest/config.json"}, {}, ""});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exitCode, 0) << ran->err;
  EXPECT_EQ(ran->out, "True\nTrue\nFalse\n");
}

TEST(SchemaCommands, ValidateSchemaDuringADiff) {
  Scratch s;
  s.write("v.yaml", "a: 1\n");
  s.write("m.yaml", "name: run\nsources:\n  default:\n    kind: yaml\n    nme: x\n    spec:\n      file: v.yaml\n"
                    "      key: $.a\n");
  const std::vector<std::string> args{"pipeline", "diff", "--config", "m.yaml", "--disable-version-check"};
  const std::string warning = "WARNING: m.yaml sources.default: unknown key \"nme\", did you mean \"name\"?\n";
  RunResult r = s.korvatine(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, warning)) << r.out;
  std::vector<std::string> flagged = args;
  flagged.push_back("--validate-schema");
  r = s.korvatine(flagged);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, warning)) << r.out;
  EXPECT_TRUE(contains(r.out, "value \"1\" found for key")) << r.out;
  r = s.korvatine(args, {{"KORVATINE_VALIDATE_SCHEMA", "true"}});
  EXPECT_TRUE(contains(r.out, warning)) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
