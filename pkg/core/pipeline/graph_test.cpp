/*
 * Checks the dependency graph from small hand-built inputs: how entries, pipeline queries and
 * template texts are read into dependencies, which edges come out of them, which inputs are
 * refused and how the result reads as Mermaid and dot text. The tests fill a GraphInput with
 * entry() and then build it directly, through edgesOf() or through writeGraph(). Edge lists,
 * messages and texts are compared in full, so their order and wording are fixed here too.
 */
#include "pkg/core/pipeline/graph.hpp"

#include <gtest/gtest.h>

#include "pkg/core/pipeline/template_refs.hpp"

namespace korvatine::core::pipeline {
namespace {

// Fields without a parameter (disableConditions, dependsOnChange, templateTexts) keep their
// defaults; tests that need them set them on the returned entry.
GraphEntry entry(std::string name, std::string kind, std::vector<std::string> dependsOn = {},
                 std::string sourceID = "") {
  GraphEntry e;
  e.name = std::move(name);
  e.kind = std::move(kind);
  e.dependsOn = std::move(dependsOn);
  e.sourceID = std::move(sourceID);
  return e;
}

// A failed build is reported with EXPECT_TRUE and gives an empty list, because ASSERT_TRUE does
// not compile in a function that returns a value. The graph is built afresh on each call, so
// reducing it in one call leaves the next one unreduced.
std::vector<std::pair<std::string, std::string>> edgesOf(const GraphInput& input, bool reduce) {
  auto g = buildResourceGraph(input);
  EXPECT_TRUE(g) << g.error().message();
  if (!g) return {};
  if (reduce) g->reduceTransitively();
  return g->edges();
}

TEST(Graph, DependsOnEntries) {
  struct Case {
    std::string entry, id, op, category;
  };
  // The last colon splits off the operator, so "a:b:c" is id "a:b" with operator "c", and the
  // first "#" ends the category, so "target#x#y" is id "x#y". The operator is not checked against
  // "and" and "or". It defaults to "and" when there is no colon, but stays empty after a trailing
  // colon and for an empty entry.
  for (const auto& c : std::vector<Case>{{"", "", "", ""},
                                         {"source#default:or", "default", "or", "source"},
                                         {"build", "build", "and", ""},
                                         {"a:b:c", "a:b", "c", ""},
                                         {"target#x#y", "x#y", "and", "target"},
                                         {"condition#c:", "c", "", "condition"}}) {
    auto [id, op, category] = parseDependsOnValue(c.entry);
    EXPECT_EQ(id, c.id) << c.entry;
    EXPECT_EQ(op, c.op) << c.entry;
    EXPECT_EQ(category, c.category) << c.entry;
  }
}

TEST(Graph, PipelineQueries) {
  struct Case {
    std::string query, vertex;
    bool found;
  };
  // The first part of the path is matched without regard to case and the second is the id;
  // whatever follows is ignored, so "conditions.c" is enough. A path with no id, an empty id or
  // another first word names no resource.
  for (const auto& c : std::vector<Case>{{"Sources.s1.Output", "source#s1", true},
                                         {"conditions.c", "condition#c", true},
                                         {"TARGETS.t.Result.Result", "target#t", true},
                                         {"Sources", "", false},
                                         {"Sources..Output", "", false},
                                         {"Name.x", "", false}}) {
    auto [vertex, found] = pipelineQueryDependency(c.query);
    EXPECT_EQ(found, c.found) << c.query;
    EXPECT_EQ(vertex, c.vertex) << c.query;
  }
}

TEST(Graph, TemplateReferences) {
  // References count at the top level of the text: as the first call of a pipe, or as the value of
  // a declaration such as $v. Calls inside if and with blocks, in parentheses or in a comment do
  // not count, and neither does a pipeline path that names no resource.
  auto deps = ExtractDepsFromTemplate(
      "spec:\n  file: '{{ source \"x\" }}'\n  key: '{{ pipeline \"Sources.y.Output\" | printf \"%s\" }}'\n"
      "  other: '{{ condition `c` }}{{ target \"t\" }}{{ pipeline \"Name\" }}{{ source \"x\" }}'\n"
      "  nested: '{{ if true }}{{ source \"hidden\" }}{{ end }}{{ with .X }}{{ target \"no\" }}{{ end }}'\n"
      "  {{- /* a comment {{ source \"c\" }} */ -}}\n"
      "  decl: '{{ $v := source \"z\" }}{{ printf \"%s\" (source \"inner\") }}'\n"
      "  command: 'up {{ source \"q\" | shellquote }}'\n");
  ASSERT_TRUE(deps) << deps.error().message();
  // References come in text order and source#x is listed twice, so repeats are not merged at this
  // stage. The backquoted `c` is shown with double quotes, since the message is written from the
  // parsed argument and not copied from the text.
  std::vector<Dependency> want = {
      {"source#x", "and", "the template reference {{ source \"x\" }}"},
      {"source#y", "and", "the template reference {{ pipeline \"Sources.y.Output\" }}"},
      {"condition#c", "and", "the template reference {{ condition \"c\" }}"},
      {"target#t", "and", "the template reference {{ target \"t\" }}"},
      {"source#x", "and", "the template reference {{ source \"x\" }}"},
      {"source#z", "and", "the template reference {{ source \"z\" }}"},
      {"source#q", "and", "the template reference {{ source \"q\" }}"},
  };
  EXPECT_EQ(*deps, want);

  // What the rendering left that is no template is data: it fails nothing,
  // and the references beside it still count.
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // In the last row "{{ z }}" and "{{ if }}" keep the text from parsing as a whole, so the actions
  // are tried one by one and x and y are still found. The unclosed action in the first row gives
  // nothing, although it names a source.
  for (const Case& c : std::vector<Case>{
           {"{{ source \"x\" ", {}},
           {"{{ unknown \"x\" }}", {}},
           {"{{ if true }}", {}},
           {"{{ end }}", {}},
           {"{{ source \"x }}", {}},
           {"x{{ z }}y", {}},
           {"}}{{", {}},
           {"bump \"{{ z }}\" to {{ source \"x\" }}, {{ if }} {{ source \"y\" | yamlquote }}", {"source#x", "source#y"}},
       }) {
    auto r = ExtractDepsFromTemplate(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    std::vector<std::string> ids;
    for (const auto& d : *r) ids.push_back(d.ID);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

// Both the condition and the target take their value from source s, and the target also waits for
// the condition, though no dependson entry says so.
TEST(Graph, ImplicitDependenciesAndReduction) {
  GraphInput in;
  in.sources["s"] = entry("source", "test");
  in.conditions["c"] = entry("check", "test", {}, "s");
  in.targets["t"] = entry("update", "test", {}, "s");
  auto edges = edgesOf(in, false);
  EXPECT_EQ(edges, (std::vector<std::pair<std::string, std::string>>{{"condition#c", "target#t"},
                                                                      {"root", "condition#c"},
                                                                      {"root", "source#s"},
                                                                      {"root", "target#t"},
                                                                      {"source#s", "condition#c"},
                                                                      {"source#s", "target#t"}}));
  // Three of the six edges follow from longer paths and go: root to condition#c by way of
  // source#s, source#s to target#t by way of condition#c, and root to target#t by way of both.
  EXPECT_EQ(edgesOf(in, true), (std::vector<std::pair<std::string, std::string>>{
                                   {"condition#c", "target#t"}, {"root", "source#s"}, {"source#s", "condition#c"}}));

  // writeGraph reduces the graph itself, so the text shows two arrows and not the three between
  // resources. The root and its edge are left out, and a vertex's line comes before its outgoing
  // edges.
  auto text = writeGraph(in, "mermaid");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "graph TD\n"
            "    source#s([\"source (test)\"])\n"
            "    source#s --> condition#c\n"
            "    condition#c{\"check (test)\"}\n"
            "    condition#c --> target#t\n"
            "    target#t(\"update (test)\")\n");
  text = writeGraph(in, "dot");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "digraph G {\n"
            "    \"source#s\" [label=\"source (test)\", shape=ellipse, style=filled, color=lightblue];\n"
            "    \"source#s\" -> \"condition#c\";\n"
            "    \"condition#c\" [label=\"check (test)\", shape=diamond, style=filled, color=orange];\n"
            "    \"condition#c\" -> \"target#t\";\n"
            "    \"target#t\" [label=\"update (test)\", shape=box, style=filled, color=lightyellow];\n"
            "}\n");
}

TEST(Graph, EmptyPipelineAndFlavors) {
  // The root is the one vertex here and it is not written, which leaves the header, and for dot
  // the closing brace.
  EXPECT_EQ(*writeGraph({}, "mermaid"), "graph TD\n");
  EXPECT_EQ(*writeGraph({}, "dot"), "digraph G {\n}\n");
  // The two checks word their errors differently: writeGraph gives the flavor bare,
  // ValidateGraphFlavor quotes it. Both are case-sensitive.
  EXPECT_EQ(writeGraph({}, "Mermaid").error().message(), "unsupported graph flavor: Mermaid");
  EXPECT_TRUE(ValidateGraphFlavor("dot"));
  EXPECT_TRUE(ValidateGraphFlavor("mermaid"));
  EXPECT_EQ(ValidateGraphFlavor("Mermaid").error().message(),
            "invalid graph flavor \"Mermaid\": must be 'dot' or 'mermaid'");
}

TEST(Graph, DisabledConditionsHangBelowRoot) {
  GraphInput in;
  in.conditions["c"] = entry("", "test");
  GraphEntry t = entry("", "test");
  // Without the edge from condition#c, target t has no parent but the root, so its root edge
  // survives the reduction. Target u keeps the default and hangs below the condition.
  t.disableConditions = true;
  in.targets["t"] = t;
  in.targets["u"] = entry("", "test");
  EXPECT_EQ(edgesOf(in, true), (std::vector<std::pair<std::string, std::string>>{
                                   {"condition#c", "target#u"}, {"root", "condition#c"}, {"root", "target#t"}}));
  // Labels fall back to the id.
  EXPECT_EQ(*writeGraph(in, "mermaid"),
            "graph TD\n    condition#c{\"c (test)\"}\n    condition#c --> target#u\n    target#u(\"u (test)\")\n"
            "    target#t(\"t (test)\")\n");
}

TEST(Graph, DeclaredDependencies) {
  GraphInput in;
  in.conditions["other"] = entry("", "test");
  // An entry without a category is looked up in the category of the resource that declares it:
  // "other" means condition#other here, although a target called "other" exists as well.
  in.conditions["c"] = entry("", "test", {"other"});
  GraphEntry t = entry("", "test", {"target#other:or"});
  t.dependsOnChange = true;
  in.targets["t"] = t;
  in.targets["other"] = entry("", "test");
  in.sources["s"] = entry("", "test", {"condition#c"});  // dependson crosses categories when written so
  auto g = buildResourceGraph(in);
  ASSERT_TRUE(g) << g.error().message();
  auto c = g->vertex("condition#c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->DependsOn, (std::vector<Dependency>{{"condition#other", "and", "the dependson entry \"other\""}}));
  EXPECT_FALSE(c->DependsOnChange);
  auto tn = g->vertex("target#t");
  EXPECT_EQ(tn->Category, "target");
  EXPECT_TRUE(tn->DependsOnChange);
  // Declared dependencies come first and keep their operator and origin. The implicit ones on the
  // conditions follow in id order, with "and" and an empty From.
  EXPECT_EQ(tn->DependsOn, (std::vector<Dependency>{{"target#other", "or", "the dependson entry \"target#other:or\""},
                                                     {"condition#c", "and", ""},
                                                     {"condition#other", "and", ""}}));
  EXPECT_TRUE(g->hasEdge("target#other", "target#t"));
  EXPECT_TRUE(g->hasEdge("condition#c", "source#s"));
  auto root = g->vertex("root");
  EXPECT_EQ(root->Category, "dummy");
}

TEST(Graph, TemplateReferenceMakesAnEdge) {
  GraphInput in;
  in.sources["x"] = entry("", "test");
  GraphEntry c = entry("", "test");
  c.templateTexts = {"{{ source \"x\" }}"};
  in.conditions["c"] = c;
  GraphEntry d = entry("", "test");
  // The call sits inside an if block, so it is no top-level reference and condition d gets no
  // edge, while c does.
  d.templateTexts = {"{{ if true }}{{ source \"x\" }}{{ end }}"};
  in.conditions["d"] = d;
  auto g = buildResourceGraph(in);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->hasEdge("source#x", "condition#c"));
  EXPECT_FALSE(g->hasEdge("source#x", "condition#d"));

  // Each string on its own: a quote that YAML would double stays single.
  in.sources["x'y"] = entry("", "test");
  // Joined together, the first two strings would read as a reference to x; searched one at a time,
  // neither parses and no edge appears. The unknown "{{ z }}" does not fail the build either.
  in.conditions["d"].templateTexts = {"{{ source \"x", "\" }}", "{{ source \"x'y\" }}", "{{ z }}"};
  g = buildResourceGraph(in);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_FALSE(g->hasEdge("source#x", "condition#d"));
  EXPECT_TRUE(g->hasEdge("source#x'y", "condition#d"));
}

TEST(Graph, UndeclaredDependency) {
  GraphInput in;
  // A bare "s9" in a condition is searched for among the conditions, which is why the message
  // speaks of a condition and lists the known ones, c1 itself included.
  in.conditions["c1"] = entry("", "test", {"s9"});
  in.conditions["c2"] = entry("", "test");
  auto g = buildResourceGraph(in);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is(ErrNotValidDependsOn));
  EXPECT_EQ(g.error().message(),
            "condition \"c1\" depends on condition \"s9\" which is not defined in this pipeline\n"
            "\tdeclared by the dependson entry \"s9\"\n"
            "\tknown conditions: c1, c2");

  GraphInput noSource;
  // This dependency comes from sourceID and has no declaring text, so the message leaves out its
  // "declared by" line. The last line changes too, as there are no sources to list.
  noSource.targets["t"] = entry("", "test", {}, "missing");
  g = buildResourceGraph(noSource);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(),
            "target \"t\" depends on source \"missing\" which is not defined in this pipeline\n"
            "\tno source is defined in this pipeline");

  GraphInput ref;
  GraphEntry s = entry("", "test");
  // The path "Targets.nope.Result" is turned into target#nope first, so a missing resource is
  // reported in the same form as for a dependson entry, with the template reference as its origin.
  s.templateTexts = {"{{ pipeline \"Targets.nope.Result\" }}"};
  ref.sources["s"] = s;
  g = buildResourceGraph(ref);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(),
            "source \"s\" depends on target \"nope\" which is not defined in this pipeline\n"
            "\tdeclared by the template reference {{ pipeline \"Targets.nope.Result\" }}\n"
            "\tno target is defined in this pipeline");
}

TEST(Graph, LoopsAreRefused) {
  GraphInput in;
  in.targets["a"] = entry("", "test", {"b"});
  in.targets["b"] = entry("", "test", {"a"});
  auto g = buildResourceGraph(in);
  ASSERT_FALSE(g);
  // The loop error is returned bare: it equals ErrDependsOnLoopDetected and its text names none of
  // the resources involved.
  EXPECT_TRUE(g.error() == ErrDependsOnLoopDetected);
  EXPECT_EQ(g.error().message(), "dependency loop detected");

  // A resource that depends on itself is refused with the graph library's own error for self
  // edges.
  GraphInput self;
  self.sources["s"] = entry("", "test", {"s"});
  g = buildResourceGraph(self);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is(dag::ErrSelfEdge));

  // A dependency declared twice is one edge.
  GraphInput twice;
  twice.sources["s"] = entry("", "test");
  // Source s is named three times, by two entries with different operators and by sourceID, and
  // the build still succeeds.
  twice.conditions["c"] = entry("", "test", {"source#s", "source#s:or"}, "s");
  EXPECT_TRUE(buildResourceGraph(twice));
}

TEST(Graph, QuotesInNames) {
  GraphInput in;
  // Labels stand between double quotes in both formats, so a bare quote in a name would end the
  // label early. Mermaid takes the entity form #quot; and dot a backslash.
  in.sources["s"] = entry("say \"hi\"", "test");
  EXPECT_EQ(*writeGraph(in, "mermaid"), "graph TD\n    source#s([\"say #quot;hi#quot; (test)\"])\n");
  EXPECT_EQ(*writeGraph(in, "dot"),
            "digraph G {\n    \"source#s\" [label=\"say \\\"hi\\\" (test)\", shape=ellipse, style=filled, "
            "color=lightblue];\n}\n");
}

TEST(Graph, DiamondIsWrittenOnce) {
  GraphInput in;
  in.sources["a"] = entry("", "k");
  in.sources["b"] = entry("", "k");
  in.targets["t"] = entry("", "k", {"source#a", "source#b"});
  // The walk reaches the target through a first and writes it there. Coming from b it adds the
  // second arrow but does not repeat the target's own line.
  EXPECT_EQ(*writeGraph(in, "mermaid"),
            "graph TD\n"
            "    source#a([\"a (k)\"])\n"
            "    source#a --> target#t\n"
            "    target#t(\"t (k)\")\n"
            "    source#b([\"b (k)\"])\n"
            "    source#b --> target#t\n");
}

}  // namespace
}  // namespace korvatine::core::pipeline
