#include <gtest/gtest.h>

#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/template.hpp"

namespace korvatine::core::pipeline::config {
namespace {

TEST(GetFieldValueByQuery, TriesTheFiveSpellings) {
  Value pipeline = Value::parse(R"({
    "Sources": {"default": {"Output": "1.2.3", "Result": {"Result": "✔"}}},
    "Name": "n", "Count": 3, "Flag": true, "Missing": null,
    "ScmId": "x", "HTTP": "h", "Snake_case": "s"
  })");
  struct {
    std::vector<std::string> path;
    std::string want;
  } cases[] = {
      {{"sources", "default", "output"}, "1.2.3"},
      {{"Sources", "default", "Result", "Result"}, "✔"},
      {{"SOURCES", "default", "OUTPUT"}, "1.2.3"},
      {{"name"}, "n"},
      {{"scmId"}, "x"},          // unchanged but first letter title-cased
      {{"http"}, "h"},           // upper-cased
      {{"snake_case"}, "s"},     // one word: only the first letter changes
      {{"count"}, "3"},
      {{"flag"}, "true"},
      {{"missing"}, ""},
  };
  for (const auto& c : cases) {
    auto v = getFieldValueByQuery(pipeline, c.path);
    ASSERT_TRUE(v) << c.path[0] << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.path[0];
  }
  // These fail in turn on an unknown key, a step into a text, a step into a null and an unknown
  // key further down.
  for (std::vector<std::string> bad : {std::vector<std::string>{"nope"}, {"Name", "deeper"}, {"missing", "x"},
                                       {"Sources", "other", "Output"}}) {
    auto v = getFieldValueByQuery(pipeline, bad);
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is(ErrNoKeyDefined));
  }
}

TEST(CheckInjectedManifestPaths, RefusesPathsProducedAtRunTime) {
  // "prefixed" already starts with the scheme before rendering, so its rendered path is accepted
  // even though a template supplies the rest.
  Value before = Value::parse(R"({"targets": {"app": {"spec": {"file": "{{ source \"a\" }}",
    "literal": "manifest://kept.yaml", "prefixed": "manifest://{{ source \"b\" }}", "list": ["x", "{{ y }}"]}}}})");
  Value ok = Value::parse(R"({"targets": {"app": {"spec": {"file": "values.yaml",
    "literal": "manifest://kept.yaml", "prefixed": "manifest://b.yaml", "list": ["x", "y"]}}}})");
  EXPECT_TRUE(checkInjectedManifestPaths(before, ok));

  Value injected = ok;
  // The text in this place was "{{ source \"a\" }}", which does not start with the scheme, so the
  // path can only have come from the template.
  injected["targets"]["app"]["spec"]["file"] = "manifest://../../etc/passwd";
  auto st = checkInjectedManifestPaths(before, injected);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "targets.app.spec.file: a \"manifest://\" path must be written in the manifest, not produced by a "
            "template at runtime");

  Value inList = ok;
  // List entries are compared by position, here with "{{ y }}".
  inList["targets"]["app"]["spec"]["list"][1] = "manifest://x";
  st = checkInjectedManifestPaths(before, inList);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("targets.app.spec.list[1]: ")) << st.error().message();
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
