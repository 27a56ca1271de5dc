#include "lib/yaml/keyscan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/yaml/yaml.hpp"
#include "testpaths.hpp"

namespace korvatine::yaml {
namespace {

// What a reader of the documents finds: a root mapping with the key, whose
// value is a mapping with one of the children (aliases and merges resolved).
bool holds(std::string_view text, std::initializer_list<std::string_view> keys,
           std::initializer_list<std::string_view> children) {
  auto docs = Parse(text);
  if (!docs) return false;
  for (const auto& d : *docs) {
    auto v = ToValue(d.root);
    if (!v || !v->is_object()) continue;
    for (auto k : keys) {
      auto it = v->find(std::string(k));
      if (it == v->end()) continue;
      if (children.size() == 0) return true;
      if (!it->is_object()) continue;
      for (auto c : children)
        if (it->contains(std::string(c))) return true;
    }
  }
  return false;
}

TEST(YamlKeyScan, TellsTextsThatCannotHoldTheKeys) {
  struct Case {
    const char* text;
    bool may;
  };
  const Case cases[] = {
      // Read plainly: the answer is the documents'.
      {"", false},
      {"kind: Pod\nspec:\n  containers:\n  - image: a\n", true},
      {"kind: CRD\nspec:\n  group: x\n  versions:\n  - schema:\n      containers:\n        type: object\n", false},
      {"spec:\n  # containers: no\n  group: x\n", false},
      {"spec: containers\n", false},
      {"spec:\n  description: |\n    containers: inside a block scalar\n  group: x\n", false},
      {"a: 1\n---\nspec:\n  template:\n    x: 1\n", true},
      {"a: 1\n---\nb: 2\n...\n", false},
      {"spec :\n  containers: []\n", true},
      {"spec:\r\n  containers: []\r\n", true},
      {"spec:\r\n  group: x\r\n", false},
      {"metadata:\n  name: \"it's\"\n  containers: []\nspec:\n  replicas: -1\n", false},
      {"spec:\n  a: {x: 1}\n  b: [1, 2]\n", false},
      {"a: \"x\n  y\"\nspec:\n  group: x\n  d: 'it''s\n    containers: no'\n", false},
      {"spec:\n  d: 'a\nother: x'\n  containers: []\n", true},
      {"spec:\n  - \"a\n  b\"\n", false},
      {"spec:\n  d: a long\n    \"quoted\", [text]\n  group: x\n", false},
      {"spec:\n  d: plain\n  containers: []\n", true},
      {"- spec:\n    containers: []\n", false},
      {"spec:\n- containers\n", false},
      {"spec:\n  versions:\n  - containers: 1\n  template: 1\n", true},
      // Not followed: "may hold", whatever the documents hold.
      {"spec: {containers: []}\n", true},
      {"spec:\n  {containers: []}\n", true},
      {"spec: &a\n  group: x\n", true},
      {"spec: *a\n", true},
      {"<<: *base\n", true},
      {"spec:\n  <<: *base\n", true},
      {"\"spec\":\n  containers: []\n", true},
      {"spec:\n  \"containers\": []\n", true},
      {"? spec\n: containers\n", true},
      {"  spec:\n    containers: []\n", true},
      {"spec:\n\tcontainers: []\n", true},
      {"spec:\r  containers: []\n", true},
      {"\xEF\xBB\xBFspec:\n  containers: []\n", true},
      {"a: 1\n\xEF\xBB\xBFspec:\n  containers: []\n", true},
      {"%YAML 1.2\n---\nspec:\n  group: x\n", true},
      {"--- !tag\nspec: 1\n", true},
      {"a: [1,\n  2]\nspec:\n  group: x\n", true},
      {"a:\n s: > r\n\n-  ", false},
      {"a;a: N\n&c: [*c:]\nspec:\n  containers: []\n", true},
      {"a: \"x\n", true},
      {"a: \"x\n y\" z\nspec:\n  group: x\n", true},
      {"{{- if .Values.x }}\nspec:\n  containers: []\n", false},  // does not parse
      {"spec:\n  containers: []\n{{- end }}\n", true},  // "may hold" came first
      {"a: 1\n{{- end }}\nspec:\n  containers: []\n", false},
      {"{spec: {containers: []}}\n", true},
      {"spec:\n{containers: []}\n", false},  // does not parse
      {"a:\n{b: 1}\nspec:\n  containers: []\n", false},
      {"{{- /*\nA licence.\n*/}}\nspec:\n  containers: []\n", false},
      {"[ - a,\n b]\nspec:\n  containers: []\n", false},
      {"{a: 1}\n---\nb: 1\n", true},
      {"{a: {b}\n, spec: {containers: []}}\n", true},
      {"{a: \"}\", b: 1}\n# c\n", true},
      {"spec:\n    group: x\n  containers: []\n", true},
  };
  for (const auto& c : cases) {
    const bool may = MayHoldKeys(c.text, {"spec"}, {"containers", "template"});
    EXPECT_EQ(may, c.may) << c.text;
    if (!may) EXPECT_FALSE(holds(c.text, {"spec"}, {"containers", "template"})) << c.text;
  }
}

TEST(YamlKeyScan, KeysAloneAtTheTop) {
  EXPECT_FALSE(MayHoldKeys("a:\n  presubmits: []\n", {"presubmits", "periodics"}, {}));
  EXPECT_TRUE(MayHoldKeys("a: 1\nperiodics: []\n", {"presubmits", "periodics"}, {}));
  EXPECT_TRUE(MayHoldKeys("periodics: x\n", {"presubmits", "periodics"}, {}));
}

TEST(YamlKeyScan, NeverDeniesWhatARealValuesFileHolds) {
  std::ifstream in(KORVATINE_SOURCE_DIR "/bench/data/chart-values.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(MayHoldKeys(text, {"spec"}, {"containers"}));
  for (std::string_view key : {"image", "master", "replica", "sentinel", "none"}) {
    for (std::string_view child : {"image", "resources", "tag", "none"}) {
      std::initializer_list<std::string_view> keys{key}, children{child};
      if (!MayHoldKeys(text, keys, children)) EXPECT_FALSE(holds(text, keys, children)) << key << "." << child;
    }
    if (!MayHoldKeys(text, {key}, {})) EXPECT_FALSE(holds(text, {key}, {})) << key;
  }
}

}  // namespace
}  // namespace korvatine::yaml
