/*
 * Runs queries against one small YAML document and compares the matched texts, then checks that
 * malformed or oversized queries are refused with the right message. The find() helper parses the
 * document, compiles the query and flattens the matches into one string, so each case is a pair of
 * query and expected text in which the order of the matches counts too.
 */
#include "lib/yamlpath/query.hpp"

#include <gtest/gtest.h>

namespace korvatine::yamlpath {
namespace {

// The uneven entries are deliberate test material: one port is plain and one quoted, the third
// container has none, and `other` is an alias of `defaults`.
const char* kDoc = R"(spec:
  containers:
    - name: app
      image: app:1.0
      port: 80
    - name: sidecar
      image: proxy:2.1
      port: "8080"
    - name: debug
      image: busybox
      enabled: true
metadata:
  labels:
    app.kubernetes.io/name: web
    team: core
versions: [1, 2, 3, 4]
defaults: &defaults
  image: base:1
other: *defaults
)";

// The texts of the matches, joined with "|"; collections as <kind>.
std::string find(const std::string& query) {
  auto docs = yaml::Parse(kDoc);
  EXPECT_TRUE(docs.has_value());
  auto q = Query::Compile(query);
  // A query that fails to compile comes back as text, so the comparison in the calling test shows
  // the message.
  if (!q) return "error: " + q.error().message();
  std::string out;
  for (const yaml::Node* n : q->Find(docs->at(0).root)) {
    if (!out.empty()) out += "|";
    if (n->isMapping()) out += "<mapping>";
    else if (n->isSequence()) out += "<sequence>";
    else out += n->value;
  }
  return out;
}

// The slice cases cover both directions: over four versions "[::2]" takes indexes 0 and 2, and
// "[::-1]" runs from 3 down to 0. "$..image" also reaches `defaults` through the alias, yet base:1
// is expected once.
TEST(YamlQuery, Selectors) {
  struct Case {
    std::string query, want;
  } cases[] = {
      {"$.spec.containers[0].image", "app:1.0"},
      {"$.spec.containers[-1].name", "debug"},
      {"$.spec.containers[*].name", "app|sidecar|debug"},
      {"$.spec.containers.*.name", "app|sidecar|debug"},
      {"$.spec.containers[0,2].name", "app|debug"},
      {"$.spec.containers[1:].name", "sidecar|debug"},
      {"$.versions[::2]", "1|3"},
      {"$.versions[::-1]", "4|3|2|1"},
      {"$.metadata.labels['app.kubernetes.io/name']", "web"},
      {"$.metadata.labels[\"team\"]", "core"},
      {"$.metadata.labels.'app.kubernetes.io/name'", "web"},
      {"$.metadata.labels['team','missing']", "core"},
      {"$..image", "app:1.0|proxy:2.1|busybox|base:1"},
      {"$..containers[1].name", "sidecar"},
      {"$.other.image", "base:1"},
      {"$.missing", ""},
      {"$", "<mapping>"},
      {"$.spec", "<mapping>"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query), c.want) << c.query;
}

// "@.port > 100" picks the sidecar because its quoted "8080" is still read as a number; the debug
// container has no port and so fails the comparison.
TEST(YamlQuery, Filters) {
  struct Case {
    std::string query, want;
  } cases[] = {
      {"$.spec.containers[?(@.name == 'app')].image", "app:1.0"},
      {"$.spec.containers[?(@.name != 'app')].name", "sidecar|debug"},
      {"$.spec.containers[?(@.port > 100)].name", "sidecar"},
      {"$.spec.containers[?(@.port == 80)].name", "app"},
      {"$.spec.containers[?(@.port == '8080')].name", "sidecar"},
      {"$.spec.containers[?(@.enabled)].name", "debug"},
      {"$.spec.containers[?(!@.port)].name", "debug"},
      {"$.spec.containers[?(@.enabled == true)].name", "debug"},
      {"$.spec.containers[?(@.image =~ /^proxy/)].name", "sidecar"},
      {"$.spec.containers[?(@.name == 'app' || @.name == 'debug')].name", "app|debug"},
      {"$.spec.containers[?(@.port && @.name != 'app')].name", "sidecar"},
      {"$.spec.containers[?(@.name == $.metadata.labels.team)].name", ""},
      {"$..[?(@.name == 'debug')].image", "busybox"},
      {"$.versions[?(@ >= 3)]", "3|4"},
      {"$.spec.containers[?@.name == \"app\"].port", "80"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.query), c.want) << c.query;
}

// Each query breaks off at a different point of the parser, among them a missing "$", an absent
// operand, "=~" without a regular expression, a zero step and an unclosed quote or parenthesis.
TEST(YamlQuery, MalformedQueries) {
  for (std::string q : {"spec.x", "$.spec[", "$.a[?(@.b == )]", "$.a[?(@.b =~ 'x')]", "$.a[0:1:0]", "$x",
                        "$.a['x]", "$.a[?(@.b == 1]"}) {
    auto c = Query::Compile(q);
    EXPECT_FALSE(c.has_value()) << q;
    if (!c) {
      EXPECT_NE(c.error().message().find("invalid query"), std::string::npos) << c.error().message();
    }
  }
}

// Parentheses and "!" share one depth counter, and both queries pass its limit of 256 long before
// their ends.
TEST(YamlQuery, NestingIsBounded) {
  // Deeply nested filters are refused before the parser's calls run out of stack.
  for (std::string q : {"$.a[?(" + std::string(30000, '(') + "@.b" + std::string(30000, ')') + ")]",
                        "$.a[?(" + std::string(50000, '!') + "@.b)]"}) {
    auto c = Query::Compile(q);
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().message().find("nested deeper than 256 levels"), std::string::npos);
  }
  // The chain is long but flat, so the depth limit does not apply; the operator count stops it at
  // the 4097th "||".
  std::string chain = "$.a[?(@.b";
  for (int i = 0; i < 5000; ++i) chain += " || @.b";
  auto c = Query::Compile(chain + ")]");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().message().find("more than 4096"), std::string::npos) << c.error().message();
  // Ordinary nesting must still compile; this filter goes six levels deep.
  EXPECT_TRUE(Query::Compile("$.a[?(!(!(@.b == 1)))]").has_value());
}

TEST(YamlQuery, EachNodeOnce) {
  // The union selects the same item twice, and the repeat must not show in the result.
  EXPECT_EQ(find("$.spec.containers[0,0].name"), "app");
  EXPECT_EQ(find("$..containers..name"), "app|sidecar|debug");
}

}  // namespace
}  // namespace korvatine::yamlpath
