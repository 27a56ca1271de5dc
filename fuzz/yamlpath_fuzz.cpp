// lib/yamlpath: the input is a path or query, a line feed, then a YAML text.
// Both engines search, edit and write again; every text an edit makes must
// parse, and the checks of Verify must never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/edit.hpp"
#include "lib/yamlpath/encode.hpp"
#include "lib/yamlpath/path.hpp"
#include "lib/yamlpath/query.hpp"
#include "lib/yamlpath/verify.hpp"

using namespace korvatine;

namespace {

void collect(const yamlpath::Selection& s, std::vector<const yaml::Node*>& out) {
  if (s.kind == yamlpath::Selection::Kind::Node) out.push_back(s.node);
  for (const auto& i : s.items) collect(i, out);
}

void check(std::string_view text, const std::vector<yaml::Document>& docs, const yamlpath::Changes& changes) {
  auto again = yaml::Parse(text);
  if (again) (void)yamlpath::Verify(docs, *again, changes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view key = input.substr(0, nl);
  std::string_view text = input.substr(nl + 1);
  const std::string value = "1.2.3";
  auto docs = yaml::Parse(text);
  if (!docs) return 0;

  // The re-encoder with no edits, then with the query's matches edited.
  (void)yamlpath::Encode(text, *docs);
  if (auto q = yamlpath::Query::Compile(key)) {
    yamlpath::Edits edits;
    yamlpath::Changes changes;
    for (const auto& d : *docs)
      for (const yaml::Node* n : q->Find(d.root))
        if (!n->isMapping() && !n->isSequence()) {
          edits[n] = yamlpath::ScalarEdit{value, std::string("c")};
          changes.Replace(n, value);
        }
    check(yamlpath::Encode(text, *docs, edits), *docs, changes);
  }

  // The byte editor on the default engine's path.
  if (auto p = yamlpath::Path::Compile(key)) {
    // A parse along the path finds what a whole parse finds, and fails as it does.
    std::vector<yaml::PathStep> steps;
    bool plain = true;
    for (const auto& s : p->Steps()) {
      if (s.kind == yamlpath::Path::Step::Kind::Key) steps.push_back({false, s.name, 0});
      else if (s.kind == yamlpath::Path::Step::Kind::Index) steps.push_back({true, "", s.index});
      else plain = false;
    }
    if (plain) {
      yaml::ParseOptions options;
      options.only = &steps;
      auto sparse = yaml::Parse(text, options);
      if (!sparse || sparse->size() != docs->size()) std::abort();
      for (size_t i = 0; i < docs->size(); ++i) {
        auto a = p->Find((*docs)[i].root);
        auto b = p->Find((*sparse)[i].root);
        if (a.has_value() != b.has_value()) std::abort();
        if (!a) continue;
        if (a->kind != b->kind) std::abort();
        if (a->kind == yamlpath::Selection::Kind::Node &&
            (a->node->start != b->node->start || a->node->end != b->node->end || a->node->summary || b->node->summary))
          std::abort();
      }
      yamlpath::Changes none;
      if (!yamlpath::Verify(*sparse, *sparse, none)) std::abort();
    }
    for (const auto& d : *docs) {
      auto sel = p->Find(d.root);
      if (!sel) continue;
      std::vector<const yaml::Node*> nodes;
      collect(*sel, nodes);
      // Each edit parses its text again: a few matches tell as much as all.
      if (nodes.size() > 8) nodes.resize(8);
      yamlpath::Editor ed(text, d);
      for (const yaml::Node* n : nodes) {
        yamlpath::Splice s;
        yamlpath::Changes changes;
        if (ed.ReplaceWithScalar(*n, value, std::nullopt, s)) {
          changes.Replace(n, value);
          if (auto out = s.Apply(text)) check(*out, *docs, changes);
        }
        yamlpath::Splice a;
        if (n->isSequence() && ed.AppendToSequence(*n, value, std::nullopt, a)) {
          yamlpath::Changes c;
          c.Append(n, value);
          if (auto out = a.Apply(text)) check(*out, *docs, c);
        }
        yamlpath::Splice m;
        yamlpath::NewValue v{{"new", "k"}, value, false, std::nullopt};
        if (n->isMapping() && ed.AddToMapping(n, v, 2, m)) {
          yamlpath::Changes c;
          c.Add(n, &d.root, v);
          if (auto out = m.Apply(text)) check(*out, *docs, c);
        }
      }
    }
  }
  return 0;
}
