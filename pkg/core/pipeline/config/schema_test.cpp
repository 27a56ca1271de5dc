#include "pkg/core/pipeline/config/schema.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::pipeline::config {
namespace {

std::string findings(const std::string& text) {
  auto problems = ValidateSchema("m.yaml", text);
  if (!problems) return "error: " + problems.error().message();
  std::string out;
  for (const auto& p : *problems) out += p.Severity + " " + p.String() + "\n";
  return out;
}

TEST(ManifestSchema, Findings) {
  struct Case {
    std::string manifest;
    std::string want;
  };
  const Case cases[] = {
      {"name: ok\nsources:\n  a:\n    kind: yaml\n    spec:\n      file: x.yaml\n      key: $.a\n", ""},
      {"sources:\n  default:\n    Name: x\n    kind: yaml\n",
       "error m.yaml sources.default: unknown key \"Name\", did you mean \"name\"?\n"},
      {"sources:\n  default:\n    kind: yamll\n",
       "error m.yaml sources.default.kind: unsupported kind \"yamll\", did you mean \"yaml\"?\n"},
      {"title: x\n", "warning m.yaml title: \"title\" is deprecated in favor of \"name\"\n"},
      {"options:\n  relativepaths: foo\n",
       "error m.yaml options.relativepaths: value foo is not one of [workingdirectory manifest]\n"},
      // A templated text outside an enumeration or where a flag is wanted passes: a later rendering may change it.
      {"options:\n  relativepaths: '{{ .mode }}'\nscms:\n  s:\n    kind: git\n    disabled: '{{ .off }}'\n", ""},
      // Any other text where a flag or a number is wanted fails the run's decoding, so it is a finding.
      {"scms:\n  s:\n    kind: git\n    disabled: 'yes'\n", "error m.yaml scms.s.disabled: expected boolean, got string\n"},
      {"targets:\n  t:\n    kind: yaml\n    spec:\n      file: x.yaml\n      key: $.a\n      createmissingkey: yes please\n",
       "error m.yaml targets.t.spec.createmissingkey: expected boolean, got string\n"},
      {"scms:\n  s:\n    kind: git\n    spec:\n      url: x\n      depth: deep\n",
       "error m.yaml scms.s.spec.depth: expected integer, got string\n"},
      // Every key of each section's entries, and no required key but kind.
      {"targets:\n  t:\n    dependson: [a]\n    name: n\n    kind: file\n    transformers: []\n    spec: {}\n"
       "    scmid: s\n    dependsonchange: true\n    disablesourceinput: true\n    sourceid: s\n"
       "    disableconditions: true\n"
       "conditions:\n  c:\n    kind: file\n    sourceid: s\n    disablesourceinput: true\n    failwhen: true\n"
       "scms:\n  s:\n    kind: git\n    spec: {url: x}\n    disabled: false\n"
       "actions:\n  a:\n    title: t\n    kind: github/pullrequest\n    spec: {}\n    disablepipelineurl: true\n",
       ""},
      {"actions:\n  a:\n    kind: github/pullrequest\n    scmID: s\n",
       "warning m.yaml actions.a.scmID: \"scmID\" is deprecated in favor of \"scmid\"\n"},
      {"actions:\n  a:\n    kind: github/pr\n",
       "error m.yaml actions.a.kind: unsupported kind \"github/pr\"\n"},
      {"scms:\n  s:\n    kind: Git\n", "warning m.yaml scms.s.kind: kind value \"Git\" must be lowercase\n"},
      {"scms:\n  s:\n    disabled: true\n", ""},
      {"scms:\n  s:\n    disabled: false\n", "error m.yaml scms.s: missing required key \"kind\"\n"},
      {"targets:\n  t:\n    kind: yaml\n    conditionids: [a]\n    transformers:\n      - addPrefix: v\n",
       "warning m.yaml targets.t.transformers.0.addPrefix: \"addPrefix\" is deprecated in favor of \"addprefix\"\n"
       "warning m.yaml targets.t.conditionids: \"conditionids\" is deprecated in favor of \"dependson\"\n"},
      {"sources:\n  a:\n    kind: yaml\n    nme: x\n    Nme: x\n    zzz: 1\n",
       "error m.yaml sources.a: unknown key \"nme\", did you mean \"name\"?, unknown key \"Nme\", unknown key \"zzz\"\n"},
      // Spec keys are matched without regard to case; of FILE and file only FILE is checked.
      {"sources:\n  a:\n    kind: yaml\n    spec:\n      FILE: 1\n      file: x\n",
       "error m.yaml sources.a.spec.file: expected string, got integer\n"},
      {"sources:\n  a:\n    kind: shell\n    spec:\n      shell: sh\n",
       "warning m.yaml sources.a.spec: missing required key(s) \"command\"\n"},
      {"sources:\n  a:\n    name: x\n", "error m.yaml sources.a: missing required key \"kind\"\n"},
      {"sources: [a]\n", "error m.yaml sources: expected object, got array\n"},
      {"- a\n", "error m.yaml: expected a mapping, got a sequence\n"},
      {"sources:\n  a: text\n  b:\n", "error m.yaml sources.a: expected a mapping, got string\n"
                                     "error m.yaml sources.b: expected a mapping, got null\n"},
      {"sources:\n  a:\n    kind:\n", "error m.yaml sources.a.kind: expected a string, got null\n"},
      {"name: a\n---\n---\nbogus: 1\n", "error m.yaml[2]: unknown key \"bogus\"\n"},
      {"~\n", ""},
      {"options:\n  relativepaths: https://u:p@example.test/\n",
       "error m.yaml options.relativepaths: value https://****:****@example.test/ is not one of [workingdirectory "
       "manifest]\n"},
      {"autodiscovery:\n  crawlers: {any: {thing: 1}}\n  groupby: all\n  other: 1\n",
       "error m.yaml autodiscovery: unknown key \"other\"\n"},
      {"name: [\n", "error: parsing \"m.yaml\": yaml: line 1: did not find expected node content"},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(c.manifest), c.want) << c.manifest;
}

TEST(ManifestSchema, Suggest) {
  EXPECT_EQ(suggest("nme", {"name"}), ", did you mean \"name\"?");
  EXPECT_EQ(suggest("ab", {"abc"}), "");
  EXPECT_EQ(suggest("abcdef", {"abcxyz"}), "");  // distance 3
  EXPECT_EQ(suggest("helm", {"help", "held"}), "");  // a tie
  EXPECT_EQ(suggest("dockerimge", {"dockerfile", "dockerimage"}), ", did you mean \"dockerimage\"?");
}

TEST(ManifestSchema, LowercaseKeysKeepsTheFirstInByteOrder) {
  Value v = Value::parse(R"({"url":"b","URL":"a","List":[{"X":1}]})");
  EXPECT_EQ(lowercaseKeys(v), Value::parse(R"({"list":[{"x":1}],"url":"a"})"));
}

TEST(ManifestSchema, ReportHandsFindingsOverAndDropsABrokenStream) {
  std::vector<SchemaProblem> got;
  reportSchemaProblems("m.yaml", "title: x\n", [&](const SchemaProblem& p) { got.push_back(p); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Path, "title");
  EXPECT_EQ(got[0].Severity, SeverityWarning);
  got.clear();
  reportSchemaProblems("m.yaml", "name: [\n", [&](const SchemaProblem& p) { got.push_back(p); });
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
