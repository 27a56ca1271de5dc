// The yaml resource as a target: the file checks, the default engine that
// edits the bytes of each file in place, missing-key creation and sequence
// appends, and the path-query engine that writes the documents again.

#include <algorithm>
#include <functional>
#include <set>

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/edit.hpp"
#include "lib/yamlpath/encode.hpp"
#include "lib/yamlpath/node.hpp"
#include "lib/yamlpath/path.hpp"
#include "lib/yamlpath/query.hpp"
#include "lib/yamlpath/verify.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/resources/yaml/yaml.hpp"

namespace korvatine::plugins::resources::yaml {

namespace yamllib = ::korvatine::yaml;
using TargetResult = core::result::Target;

enum class EngineKind { Default, YamlPath, Unsupported };
EngineKind engineOf(const std::string& engine);
std::vector<size_t> selectedDocuments(const std::optional<int>& index, size_t count);

namespace {

// The documents of `text`; a text without any is one empty document, so
// that keys can be created in it.
Result<std::vector<yamllib::Document>> parseForEdit(const std::string& text, const yamllib::ParseOptions& options = {}) {
  auto docs = yamllib::Parse(text, options);
  if (!docs) return docs;
  if (docs->empty()) {
    yamllib::Document d;
    d.root.start = d.root.end = d.root.valueStart = d.root.valueEnd = text.size();
    d.start = d.end = text.size();
    docs->push_back(std::move(d));
  }
  return docs;
}

// The steps of `path` when they are keys and indexes only: a parse along
// them holds all that an edit of the one node they reach looks at.
std::optional<std::vector<yamllib::PathStep>> plainSteps(const yamlpath::Path& path) {
  std::vector<yamllib::PathStep> out;
  for (const auto& s : path.Steps()) {
    if (s.kind == yamlpath::Path::Step::Kind::Key) out.push_back({false, s.name, 0});
    else if (s.kind == yamlpath::Path::Step::Kind::Index) out.push_back({true, "", s.index});
    else return std::nullopt;
  }
  return out;
}

// Whether the documents of a parse along `steps` answer as a whole parse
// would: no alias on the way or below its end (an alias may stand for a
// node the parse kept only as a summary).
bool answersLikeWholeParse(const std::vector<yamllib::Document>& docs, const std::vector<yamllib::PathStep>& steps) {
  for (const auto& d : docs) {
    const yamllib::Node* n = &d.root;
    for (const auto& step : steps) {
      if (n->kind == yamllib::NodeKind::Alias) return false;
      const yamllib::Node* next = nullptr;
      if (!step.isIndex && n->isMapping()) next = n->find(step.key);
      else if (step.isIndex && n->isSequence() && step.index < n->items.size()) next = &n->items[step.index];
      n = next;
      if (n == nullptr) break;
    }
    if (n == nullptr) continue;
    std::vector<const yamllib::Node*> todo{n};
    while (!todo.empty()) {
      const yamllib::Node* x = todo.back();
      todo.pop_back();
      if (x->kind == yamllib::NodeKind::Alias || x->summary) return false;
      for (const auto& i : x->items) todo.push_back(&i);
      for (const auto& p : x->pairs) todo.push_back(&p.key), todo.push_back(&p.value);
    }
  }
  return true;
}

// The node as YAML: its own text for a scalar or a flow collection, the
// writer's form for a block collection.
std::string rendering(std::string_view text, const yamllib::Node& n) {
  if (yamlpath::IsEmptyScalar(n)) return "";
  if ((n.isMapping() || n.isSequence()) && n.style == yamllib::Style::Block) {
    if (auto v = yamllib::ToValue(n)) {
      std::string out = yamllib::Marshal(*v, yamllib::MarshalOptions{2, json::KeyOrder::Stored});
      while (!out.empty() && out.back() == '\n') out.pop_back();
      return out;
    }
  }
  size_t end = yamlpath::ContentEnd(text, n);
  return std::string(text.substr(n.start, end - n.start));
}

std::string trimmed(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string matchedValues(std::string_view text, const std::vector<const yamllib::Node*>& nodes) {
  if (nodes.size() == 1) return rendering(text, *nodes.front());
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) out += (i ? ", " : "") + trimmed(rendering(text, *nodes[i]));
  return out;
}

// The text a node holds, or nullopt when it is no scalar.
std::optional<std::string> textOf(const yamllib::Node& n, const yamlpath::Anchors& anchors) {
  const yamllib::Node* r = anchors.Resolve(n);
  if (r == nullptr || !r->isScalar()) return std::nullopt;
  return yamlpath::IsNull(*r) && r->style == yamllib::Style::Plain ? "" : r->value;
}

bool alreadySet(const std::vector<const yamllib::Node*>& nodes, const std::string& value, const yamlpath::Anchors& anchors) {
  if (nodes.empty()) return false;
  for (const yamllib::Node* n : nodes) {
    auto t = textOf(*n, anchors);
    if (!t || *t != value) return false;
  }
  return true;
}

// Nodes that lie inside another of the list go with it.
std::vector<const yamllib::Node*> outermost(std::vector<const yamllib::Node*> nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const yamllib::Node* a, const yamllib::Node* b) {
    return a->start != b->start ? a->start < b->start : a->end > b->end;
  });
  std::vector<const yamllib::Node*> out;
  for (const yamllib::Node* n : nodes) {
    if (!out.empty() && !yamlpath::IsEmptyScalar(*n) && n->start < out.back()->end && n->end <= out.back()->end &&
        !yamlpath::IsEmptyScalar(*out.back()))
      continue;
    out.push_back(n);
  }
  return out;
}

int detectIndent(const yamllib::Node& body) {
  if (!body.isMapping() || body.style == yamllib::Style::Flow) return 2;
  for (const auto& p : body.pairs) {
    const yamllib::Node& v = p.value;
    if (!v.isMapping() || v.style == yamllib::Style::Flow || v.pairs.empty()) continue;
    int d = v.pairs.front().key.column - p.key.column;
    if (d > 0) return d;
    int inner = detectIndent(v);
    if (inner != 2) return inner;
  }
  return 2;
}

// The matched nodes of a search and the number of matches missing under a wildcard.
Status unwrapMatches(const yamlpath::Selection& s, int depth, const std::string& key,
                     std::vector<const yamllib::Node*>& nodes, int& missing) {
  if (depth == 0) {
    if (s.kind == yamlpath::Selection::Kind::Node) nodes.push_back(s.node);
    else if (s.kind == yamlpath::Selection::Kind::None) ++missing;
    return {};
  }
  if (s.kind == yamlpath::Selection::Kind::None) {
    ++missing;
    return {};
  }
  if (s.kind != yamlpath::Selection::Kind::List)
    return fail(format("evaluating key %q: expected a yaml sequence of matches but got %s", key, yamlpath::TypeName(*s.node)));
  for (const auto& item : s.items)
    if (auto st = unwrapMatches(item, depth - 1, key, nodes, missing); !st) return st;
  return {};
}

Status matchedNodes(const yamlpath::Selection& s, const std::string& key, std::vector<const yamllib::Node*>& nodes,
                    int& missing) {
  auto depth = multiMatchDepth(key);
  if (!depth) return fail(errorf("cannot evaluate key %q: %w", key, depth.error()));
  if (s.kind == yamlpath::Selection::Kind::None) return {};
  if (*depth == 0) {
    if (s.kind == yamlpath::Selection::Kind::Node) nodes.push_back(s.node);
    return {};
  }
  return unwrapMatches(s, *depth, key, nodes, missing);
}

bool isEmptyBody(const yamllib::Node& body) {
  return yamlpath::IsEmptyScalar(body) || (yamlpath::IsNull(body) && body.anchor.empty());
}

// One run of the default engine over one file's text.
class FileEdit {
 public:
  FileEdit(const Spec& spec, std::string text, std::vector<yamllib::Document> parsed, yamllib::ParseOptions options,
           std::string fileName, const std::string& value, bool dryRun, TargetResult& result)
      : docs(std::move(parsed)), options_(options), spec_(spec), text_(std::move(text)), file_(std::move(fileName)), value_(value),
        should_(dryRun ? " should be " : " "), result_(result) {
    if (!spec.Comment.empty()) comment_ = spec.Comment;
  }

  std::string& text() { return text_; }
  bool changed() const { return changed_; }
  std::vector<yamllib::Document> docs;

  // Parses the text again when an edit made without a second parse moved
  // what `docs` points at; call before reading `docs`.
  Status refresh() {
    if (!stale_) return {};
    auto d = parseForEdit(text_, options_);
    if (!d) return fail(errorf("parsing yaml file %q after an edit: %w", file_, d.error()));
    docs = std::move(*d);
    stale_ = false;
    return {};
  }

  // Replaces the matched nodes, or appends to them with appendtoarray.
  Result<bool> updateNode(size_t doc, const std::vector<const yamllib::Node*>& nodes, const std::string& key) {
    const yamllib::Document& d = docs[doc];
    yamlpath::Anchors anchors(d.root);
    yamlpath::Editor ed(text_, d);
    yamlpath::Splice edits;
    yamlpath::Changes changes;
    if (spec_.AppendToArray) {
      std::vector<const yamllib::Node*> sequences;
      for (const yamllib::Node* n : nodes) {
        const yamllib::Node* r = anchors.Resolve(*n);
        if (r == nullptr || !r->isSequence())
          return fail(format("cannot append to key %q from file %q: expected a yaml sequence but got %s", key, file_,
                             yamlpath::TypeName(r != nullptr ? *r : *n)));
        sequences.push_back(r);
      }
      // Deeper sequences first, so that two items added at one place nest right.
      std::stable_sort(sequences.begin(), sequences.end(),
                       [](const yamllib::Node* a, const yamllib::Node* b) { return a->column > b->column; });
      bool appended = false;
      for (const yamllib::Node* seq : sequences) {
        bool holds = std::any_of(seq->items.begin(), seq->items.end(), [&](const yamllib::Node& item) {
          auto t = textOf(item, anchors);
          return t && *t == value_;
        });
        if (holds) continue;
        if (auto st = ed.AppendToSequence(*seq, value_, comment_, edits); !st) {
          Error cause = st.error().is(yamlpath::ErrCommentInFlow) ? st.error()
                                                                   : errorf("appending to sequence: %w", st.error());
          return fail(errorf("appending to key %q from file %q: %w", key, file_, cause));
        }
        changes.Append(seq, value_);
        appended = true;
      }
      if (!appended) {
        result_.Description += format("\nkey %q already contains %q, from file %q", key, value_, file_);
        return false;
      }
      if (auto st = apply(edits, changes, key); !st) return fail(st.error());
      result_.Description += format("\nvalue %q%sappended to key %q, in file %q", value_, should_, key, file_);
      return true;
    }

    std::string previous = matchedValues(text_, nodes);
    result_.Information = previous;
    if (alreadySet(nodes, value_, anchors)) {
      result_.Description += format("\nkey %q already set to %q, from file %q", key, value_, file_);
      return false;
    }
    for (const yamllib::Node* n : outermost(nodes)) {
      auto st = ed.ReplaceWithScalar(*n, value_, comment_, edits);
      if (!st && st.error().is(yamlpath::ErrCommentInFlow)) {
        log::Errorf("error setting comment: %s", st.error().message());
        st = ed.ReplaceWithScalar(*n, value_, std::nullopt, edits);
      }
      if (!st) return fail(errorf("replacing yaml key %q: %w", key, st.error()));
      changes.Replace(n, value_);
    }
    if (auto st = apply(edits, changes, key); !st) return fail(errorf("replacing yaml key %q: %w", key, st.error()));
    result_.Description +=
        format("\nkey %q%supdated from %q to %q, in file %q", key, should_, previous, value_, file_);
    return true;
  }

  // Creates the missing part of `key` in document `doc`.
  Status createKey(size_t doc, const std::string& key) {
    auto elements = splitYamlPathKey(key);
    if (!elements) return fail(errorf("cannot create key %q: %w", key, elements.error()));
    const yamllib::Document& d = docs[doc];
    const yamllib::Node& body = d.root;

    // The deepest node the key already reaches.
    const yamllib::Node* existing = nullptr;
    size_t steps = 0;
    if (!isEmptyBody(body)) {
      existing = &body;
      for (size_t n = 1; n <= elements->size(); ++n) {
        std::string prefix = pathPrefix(*elements, n);
        auto path = yamlpath::Path::Compile(prefix);
        if (!path) return fail(errorf("crafting yamlpath query for key %q: %w", prefix, path.error()));
        auto sel = path->Find(body);
        if (!sel) return fail(errorf("searching for key %q: %w", prefix, sel.error()));
        if (sel->kind != yamlpath::Selection::Kind::Node || yamlpath::IsNull(*sel->node)) break;
        existing = sel->node;
        steps = n;
      }
    }
    if (steps == elements->size()) return fail(format("key %q already exists", key));
    yamlpath::NewValue v;
    for (size_t i = steps; i < elements->size(); ++i) {
      const pathElement& e = (*elements)[i];
      if (!e.isKey) return fail(format("cannot create key %q: unsupported element %q in a missing path", key, e.raw));
      v.keys.push_back(e.name);
    }
    v.scalar = value_;
    v.inSequence = spec_.AppendToArray;
    v.comment = comment_;
    yamlpath::Anchors anchors(body);
    const yamllib::Node* target = existing == nullptr ? nullptr : anchors.Resolve(*existing);
    yamlpath::Editor ed(text_, d);
    yamlpath::Splice edits;
    int indent = detectIndent(body);
    auto st = ed.AddToMapping(target, v, indent, edits);
    if (!st && st.error().is(yamlpath::ErrCommentInFlow)) {
      log::Errorf("error setting comment: %s", st.error().message());
      v.comment.reset();
      edits = yamlpath::Splice();
      st = ed.AddToMapping(target, v, indent, edits);
    }
    if (!st) return fail(errorf("creating key %q: %w", key, st.error()));
    yamlpath::Changes changes;
    changes.Add(target, &body, v);
    if (auto ap = apply(edits, changes, key); !ap) return fail(errorf("creating key %q: %w", key, ap.error()));
    result_.Description += format("\nkey %q%screated in file %q with value %q", key, should_, file_, value_);
    return {};
  }

 private:
  // Makes the edits once the parse of the new text shows that they change
  // only what they mean to; else the text stays as it was.
  Status apply(const yamlpath::Splice& edits, const yamlpath::Changes& changes, const std::string& key) {
    if (plainSwap(edits, changes)) {
      // The new text reads as the old one with that scalar changed, by how
      // YAML is tokenized; the parse is left for a later edit that needs it.
      // The one edit is made in the text itself: no second copy of the file.
      const yamlpath::Splice::Edit& e = *edits.Only();
      if (text_.compare(e.start, e.end - e.start, e.text) != 0) {
        text_.replace(e.start, e.end - e.start, e.text);
        changed_ = true;
      }
      stale_ = true;
      return {};
    }
    auto out = edits.Apply(text_);
    if (!out) return fail(out.error());
    auto d = parseForEdit(*out, options_);
    if (!d) return fail(errorf("the edit of key %q leaves file %q unreadable: %w", key, file_, d.error()));
    if (auto st = yamlpath::Verify(docs, *d, changes); !st)
      return fail(errorf("the edit of key %q in file %q would change more than the intended values: %w", key, file_,
                         st.error()));
    docs = std::move(*d);
    if (*out != text_) changed_ = true;
    text_ = std::move(*out);
    return {};
  }

  // Whether the edit replaces one plain one-line scalar, without tag or
  // anchor, by a word of letters, digits and ".+/_-" that starts with a
  // letter or a digit: such a word is a plain scalar in any context and ends
  // where the old one ended, so no other token of the file changes. Every
  // other edit is checked by parsing its result.
  bool plainSwap(const yamlpath::Splice& edits, const yamlpath::Changes& changes) const {
    const yamlpath::Splice::Edit* e = edits.Only();
    if (e == nullptr || changes.all().size() != 1) return false;
    const auto& [node, change] = *changes.all().begin();
    if (change.kind != yamlpath::Changes::Change::Kind::Replace || change.value != e->text) return false;
    const yamllib::Node& n = *node;
    if (n.kind != yamllib::NodeKind::Scalar || n.style != yamllib::Style::Plain || !n.tag.empty() ||
        !n.anchor.empty() || n.start != e->start || n.end != e->end || n.end <= n.start || n.end > text_.size())
      return false;
    if (text_.find_first_of("\r\n", n.start) < n.end) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    const std::string& t = e->text;
    if (t.empty() || t.size() > 1024 || !alnum(t[0])) return false;
    for (char c : t)
      if (!alnum(c) && c != '.' && c != '+' && c != '/' && c != '_' && c != '-') return false;
    return true;
  }

  yamllib::ParseOptions options_;
  bool stale_ = false;
  bool changed_ = false;
  const Spec& spec_;
  std::string text_;
  std::string file_;
  const std::string& value_;
  std::string should_;
  TargetResult& result_;
  std::optional<std::string> comment_;
};

void listFile(TargetResult& result, const std::string& path) {
  if (std::find(result.Files.begin(), result.Files.end(), path) == result.Files.end()) result.Files.push_back(path);
}

}  // namespace

Status Yaml::validateTargetFilePath() {
  std::vector<std::string> problems;
  for (const auto& [name, f] : files_) {
    bool remote = f.originalFilePath.starts_with("https://") || f.originalFilePath.starts_with("http://");
    if (core::text::IsURL(f.originalFilePath)) problems.push_back(f.originalFilePath + ": unsupported filename prefix");
    if (remote) problems.push_back(f.originalFilePath + ": URL scheme is not supported for YAML target");
    // An address is refused anyway; it is not fetched to find out whether it exists.
    if (!remote && !contentRetriever_->FileExists(f.filePath))
      problems.push_back(f.originalFilePath + ": the yaml file does not exist");
  }
  if (problems.empty()) return {};
  for (const auto& p : problems) log::Errorf("%s", url::RedactText(p));
  return fail("invalid target file path");
}

Status Yaml::target(const std::string& source, const Resolver& resolver, bool dryRun, TargetResult& result) {
  if (auto st = initFiles(resolver); !st) return fail(errorf("init files: %w", st.error()));
  if (files_.empty()) {
    if (!spec_.SearchPattern) return fail("no yaml file found");
    result.Description = "no yaml file found matching criteria";
    result.Result = core::result::SKIPPED;
    return {};
  }
  if (auto st = validateTargetFilePath(); !st) return fail(errorf("filepath validation error: %w", st.error()));
  if (auto st = Read(true); !st) return fail(errorf("loading yaml file(s): %w", st.error()));

  const std::string value = core::pipeline::resource::TargetValue(spec_.Value, source, result);

  Result<std::pair<int, int>> counts;
  switch (engineOf(spec_.Engine)) {
    case EngineKind::Default: counts = goYamlTarget(value, result, dryRun); break;
    case EngineKind::YamlPath: counts = goYamlPathTarget(value, result, dryRun); break;
    case EngineKind::Unsupported: return fail(format("unsupported engine %q", spec_.Engine));
  }
  if (!counts) return fail(errorf("updating yaml file: %w", counts.error()));
  if (auto st = writeChangedFiles(dryRun); !st) return fail(errorf("updating yaml file: %w", st.error()));

  auto [unchanged, skipped] = *counts;
  int considered = static_cast<int>(files_.size()) - skipped;
  std::string description = result.Description;
  if (description.starts_with("\n")) description.erase(0, 1);
  std::string bullets;
  for (char c : description) bullets += c == '\n' ? std::string("\n\t* ") : std::string(1, c);
  if (considered == 0) {
    result.Description = "no yaml file found matching criteria";
    result.Result = core::result::SKIPPED;
  } else if (unchanged == considered) {
    result.Description = format("no change detected:\n\t* %s", bullets);
    result.Changed = false;
    result.Result = core::result::SUCCESS;
  } else {
    result.Description = format("change detected:\n\t* %s", bullets);
    std::sort(result.Files.begin(), result.Files.end());
  }
  return {};
}

Status Yaml::writeChangedFiles(bool dryRun) {
  if (dryRun) return {};
  for (const auto& [name, f] : files_) {
    if (!f.changed) continue;
    if (auto st = contentRetriever_->WriteToFile(f.content, f.filePath); !st)
      return fail(errorf("saving file %q: %w", f.originalFilePath, st.error()));
  }
  return {};
}

Result<std::pair<int, int>> Yaml::goYamlTarget(const std::string& value, TargetResult& result, bool dryRun) {
  const std::vector<std::string> keys = spec_.getKeys();
  // One key that names one node: each file is parsed along its path only.
  std::optional<std::vector<yamllib::PathStep>> steps;
  if (keys.size() == 1 && !spec_.CreateMissingKey)
    if (auto path = yamlpath::Path::Compile(keys.front())) steps = plainSteps(*path);
  int unchanged = 0, skipped = 0;
  for (auto& [name, f] : files_) {
    const std::string& fileName = f.originalFilePath;
    yamllib::ParseOptions options;
    if (steps) options.only = &*steps;
    auto parsed = parseForEdit(f.content, options);
    if (parsed && steps && !answersLikeWholeParse(*parsed, *steps)) {
      options.only = nullptr;
      parsed = parseForEdit(f.content);
    }
    if (!parsed) return fail(errorf("parsing yaml file: %w", parsed.error()));
    // An empty text holds no document; parseForEdit gives it one to create keys in.
    const yamllib::Document& first = parsed->front();
    bool none = parsed->size() == 1 && !first.explicitStart && yamlpath::IsEmptyScalar(first.root) &&
                first.root.start == f.content.size();
    size_t documents = none ? 0 : parsed->size();
    // The edit holds the text while it works, and gives it back however the loop is left.
    FileEdit edit(spec_, std::move(f.content), std::move(*parsed), options, fileName, value, dryRun, result);
    struct GiveBack {
      file& to;
      FileEdit& from;
      ~GiveBack() {
        to.content = std::move(from.text());
        to.changed = to.changed || from.changed();
      }
    } giveBack{f, edit};
    if (spec_.DocumentIndex && (*spec_.DocumentIndex < 0 || static_cast<size_t>(*spec_.DocumentIndex) >= edit.docs.size())) {
      if (!spec_.SearchPattern)
        return fail(format("documentindex %d addresses no document of file %q, which holds %d document(s)",
                           *spec_.DocumentIndex, fileName, documents));
      log::Debugf("ignoring file %q as it holds %d document(s) and documentindex is %d", fileName, documents,
                  *spec_.DocumentIndex);
      ++skipped;
      continue;
    }
    int handledKeys = 0, unchangedKeys = 0;
    for (const auto& key : keys) {
      auto path = yamlpath::Path::Compile(key);
      if (!path) return fail(errorf("crafting yamlpath query for key %q: %w", key, path.error()));
      std::vector<std::string> errors, notFound;
      bool handled = false, changed = false;
      for (size_t doc : selectedDocuments(spec_.DocumentIndex, edit.docs.size())) {
        if (auto st = edit.refresh(); !st) return fail(st.error());
        const yamllib::Node& body = edit.docs[doc].root;
        auto sel = path->Find(body);
        std::vector<const yamllib::Node*> nodes;
        int missing = 0;
        bool nullResult = false;
        if (sel) {
          if (auto st = matchedNodes(*sel, key, nodes, missing); !st) return fail(st.error());
          nullResult = sel->kind == yamlpath::Selection::Kind::Node && yamlpath::IsNull(*sel->node);
        }
        if (!nodes.empty() && missing > 0 && !spec_.SearchPattern) {
          errors.push_back(format("key %q from file %q is missing from %d of the %d nodes it selects in document index %d",
                                  key, fileName, missing, missing + static_cast<int>(nodes.size()), doc));
        } else if (!nodes.empty() && (!spec_.CreateMissingKey || !nullResult)) {
          if (missing > 0)
            log::Debugf("key %q from file %q is missing from %d of the %d nodes it selects in document %d, updating the "
                        "%d nodes holding it",
                        key, fileName, missing, missing + static_cast<int>(nodes.size()), doc, nodes.size());
          auto c = edit.updateNode(doc, nodes, key);
          if (!c) return fail(c.error());
          handled = true;
          changed = changed || *c;
        } else if (spec_.CreateMissingKey) {
          if (auto st = edit.createKey(doc, key); !st) return fail(st.error());
          handled = true;
          changed = true;
        } else if (!sel) {
          errors.push_back(format("searching for key %q in document index %d: %s", key, doc, sel.error().message()));
        } else if (spec_.SearchPattern) {
          log::Debugf("ignoring key %q from file %q in document %d as it does not exist", key, fileName, doc);
        } else {
          notFound.push_back(format("couldn't find key %q from file %q in document %d", key, fileName, doc));
        }
      }
      if (!errors.empty()) {
        std::string joined;
        for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "\n" : "") + errors[i];
        return fail(format("errors occurred:\n%s", joined));
      }
      if (!notFound.empty()) {
        for (const auto& m : notFound) log::Errorf("%s", m);
        return fail(format("key not found from file %q", fileName));
      }
      if (!handled) continue;
      ++handledKeys;
      if (!changed) {
        ++unchangedKeys;
        continue;
      }
      listFile(result, f.filePath);
      result.Changed = true;
      result.Result = core::result::ATTENTION;
    }
    if (handledKeys == 0) {
      ++skipped;
      continue;
    }
    if (handledKeys == unchangedKeys) ++unchanged;
  }
  return std::make_pair(unchanged, skipped);
}

Result<std::pair<int, int>> Yaml::goYamlPathTarget(const std::string& value, TargetResult& result, bool dryRun) {
  const std::vector<std::string> keys = spec_.getKeys();
  const char* should = dryRun ? " should be " : " ";
  std::optional<std::string> comment;
  if (!spec_.Comment.empty()) comment = spec_.Comment;
  int unchanged = 0, skipped = 0;
  for (auto& [name, f] : files_) {
    const std::string& fileName = f.originalFilePath;
    auto docs = yamllib::Parse(f.content);
    if (!docs) return fail(errorf("parsing yaml file %q: %w", fileName, docs.error()));
    if (docs->empty()) {
      ++skipped;
      continue;
    }
    yamlpath::Edits edits;
    int foundKeys = 0, unchangedKeys = 0;
    for (const auto& key : keys) {
      auto q = yamlpath::Query::Compile(key);
      if (!q) return fail(errorf("crafting yamlpath query for key %q: %w", key, q.error()));
      int matchedDocs = 0, setDocs = 0;
      for (size_t doc : selectedDocuments(spec_.DocumentIndex, docs->size())) {
        const yamllib::Node& root = (*docs)[doc].root;
        auto nodes = q->Find(root);
        if (nodes.empty()) continue;
        ++matchedDocs;
        yamlpath::Anchors anchors(root);
        bool allSet = true;
        for (const yamllib::Node* n : nodes) {
          std::string before;
          if (auto e = edits.find(n); e != edits.end()) before = e->second.value;
          else if (const yamllib::Node* r = anchors.Resolve(*n); r != nullptr && r->isScalar()) before = r->value;
          result.Information = before;
          if (before == value) {
            result.Description += format("\nkey %q already set to %q, from file %q (doc %d)", key, value, fileName, doc);
            continue;
          }
          if (n->isMapping() || n->isSequence())
            return fail(format("cannot set key %q in file %q (doc %d): the query selects a %s, not a scalar", key,
                               fileName, doc, yamlpath::TypeName(*n)));
          edits[n] = yamlpath::ScalarEdit{value, comment};
          listFile(result, f.filePath);
          result.Changed = true;
          result.Result = core::result::ATTENTION;
          result.Description += format("\nkey %q%supdated from %q to %q, in file %q (doc %d)", key, should, before, value,
                                       fileName, doc);
          allSet = false;
        }
        if (allSet) ++setDocs;
      }
      if (matchedDocs == 0) {
        if (!spec_.SearchPattern) return fail(format("couldn't find key %q from file %q", key, fileName));
        log::Debugf("ignoring key %q in file %q as we couldn't find it in any document", key, fileName);
        continue;
      }
      ++foundKeys;
      if (setDocs == matchedDocs) ++unchangedKeys;
    }
    if (foundKeys == 0) {
      ++skipped;
      continue;
    }
    if (!edits.empty()) {
      std::string text = yamlpath::Encode(f.content, *docs, edits, yamlpath::EncodeOptions{2});
      if (f.content.starts_with("---\n") && !text.starts_with("---\n")) text = "---\n" + text;
      // The file is written again only when the new text reads back as the
      // old documents with just the intended values changed.
      auto again = yamllib::Parse(text);
      if (!again) return fail(errorf("the new text of file %q would be unreadable: %w", fileName, again.error()));
      yamlpath::Changes changes;
      for (const auto& [node, e] : edits) changes.Replace(node, e.value);
      if (auto st = yamlpath::Verify(*docs, *again, changes); !st)
        return fail(errorf("the new text of file %q would change more than the intended values: %w", fileName,
                           st.error()));
      if (text != f.content) f.changed = true;
      f.content = std::move(text);
    }
    if (foundKeys == unchangedKeys) ++unchanged;
  }
  return std::make_pair(unchanged, skipped);
}

}  // namespace korvatine::plugins::resources::yaml
