/*
 * A Template is a light handle on two shared objects: the set, with functions, options and entries
 * by name, and one entry with its own name, delimiters and parsed tree. Setup calls write into
 * these, parse checks function names against the set and files the resulting trees through
 * addParseTree, and execution passes set and entry to executeEntry. A bad function name is not
 * reported where it is added: it waits in the set and makes later parses fail. Copies share this
 * state; clone separates it.
 */
#include "lib/template/template.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/template/internal.hpp"
#include "lib/template/runes.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::tmpl {

namespace {

// Go's goodName for function names.
bool goodName(std::string_view name) {
  if (name.empty()) return false;
  // Most names are ASCII: letters, digits and '_', not starting with a digit.
  bool ascii = !(name[0] >= '0' && name[0] <= '9');
  // A leading digit or a byte outside the ASCII set clears the flag and ends the scan, which
  // leaves the verdict to the decoding loop below: "9a" is turned down there, not here.
  for (char c : name) {
    if (!ascii) break;
    ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (ascii) return true;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    size_t w = 1;
    char32_t r = unicode::decodeRune(name, i, w);
    if (r != '_') {
      if (first && !runes::isLetter(r)) return false;
      if (!runes::isLetter(r) && !runes::isDigit(r)) return false;
    }
    first = false;
    i += w;
  }
  return true;
}

}  // namespace

Template::Template(std::string name) : common_(std::make_shared<Common>()), self_(std::make_shared<Entry>()) {
  self_->name = std::move(name);
}

Template::Template(std::shared_ptr<Common> common, std::shared_ptr<Entry> self)
    : common_(std::move(common)), self_(std::move(self)) {}

// The new entry takes a copy of the current delimiters but is not put in the set's map yet; lookup
// finds it only after a parse has filed its tree.
Template Template::New(std::string name) const {
  auto e = std::make_shared<Entry>();
  e->name = std::move(name);
  e->leftDelim = self_->leftDelim;
  e->rightDelim = self_->rightDelim;
  return Template(common_, e);
}

const std::string& Template::name() const { return self_->name; }

Template& Template::funcs(const FuncMap& funcMap) {
  // Both maps are sorted alike: each insertion hinted where the last one
  // went costs no search when names come in order.
  auto hint = common_->funcs.begin();
  for (const auto& [name, f] : funcMap) {
    if (!goodName(name)) {
      // The first bad name wins and is not cleared again, so parse keeps failing on it even for
      // text that calls no function.
      if (common_->pendingError.empty()) {
        common_->pendingError = "function name " + quote(name) + " is not a valid identifier";
      }
      continue;
    }
    hint = std::next(common_->funcs.insert_or_assign(hint, name, f));
  }
  return *this;
}

Template& Template::sharedFuncs(std::shared_ptr<const FuncMap> funcMap) {
  // A shared map is usually handed to many templates: its names are checked
  // once while it lives (the map is immutable).
  static thread_local std::weak_ptr<const FuncMap> checked;
  // Neither pointer ordering before the other means both have the same owner. Comparing owners
  // rather than addresses keeps a new map that reuses a freed address from passing as checked.
  bool known = funcMap && !checked.expired() && !checked.owner_before(funcMap) && !funcMap.owner_before(checked);
  if (funcMap && !known) {
    bool allGood = true;
    for (const auto& [name, f] : *funcMap) {
      if (goodName(name)) continue;
      allGood = false;
      if (common_->pendingError.empty())
        common_->pendingError = "function name " + quote(name) + " is not a valid identifier";
    }
    // A map with a bad name is not remembered, so the next template given it runs the loop again
    // and records its own pendingError.
    if (allGood) checked = funcMap;
  }
  common_->sharedFuncs = std::move(funcMap);
  return *this;
}

Template& Template::delims(std::string left, std::string right) {
  self_->leftDelim = std::move(left);
  self_->rightDelim = std::move(right);
  return *this;
}

Status Template::option(std::string_view opt) {
  if (opt.empty()) return fail("empty option string");
  auto eq = opt.find('=');
  if (eq != std::string_view::npos && opt.substr(0, eq) == "missingkey") {
    auto v = opt.substr(eq + 1);
    if (v == "invalid" || v == "default") {
      common_->missingKey = MissingKey::Invalid;
      return {};
    }
    if (v == "zero") {
      common_->missingKey = MissingKey::Zero;
      return {};
    }
    if (v == "error") {
      common_->missingKey = MissingKey::Error;
      return {};
    }
  }
  return fail("unrecognized option: " + std::string(opt));
}

Template& Template::escapeHTML(bool on) {
  common_->escapeHTML = on;
  return *this;
}

Template& Template::mode(unsigned parseMode) {
  common_->mode = parseMode;
  return *this;
}

Status Template::parse(std::string_view text) {
  if (!common_->pendingError.empty()) return fail(common_->pendingError);
  const Common* c = common_.get();
  // Functions must be in the set before the text that calls them is parsed, unless the mode turns
  // this check off.
  parse::FunctionCheck has = [c](std::string_view name) {
    return c->findFunction(name) || builtins().find(name) != builtins().end();
  };
  auto trees = parse::parse(self_->name, text, self_->leftDelim, self_->rightDelim, has, common_->mode);
  if (!trees) return fail(trees.error());
  // Reached only when the whole text parsed, so a failed parse leaves the set's templates as they
  // were.
  for (auto& [name, tree] : *trees) addParseTree(name, tree);
  return {};
}

Template Template::addParseTree(const std::string& name, std::shared_ptr<parse::Tree> tree) {
  Template nt = name == self_->name ? *this : New(name);
  // A template that exists is not replaced by an empty one.
  auto it = common_->tmpl.find(name);
  bool associate = true;
  // Keeping the old body takes all three: the name is filed, the new tree is empty, and the filed
  // entry already has a tree.
  if (it != common_->tmpl.end() && parse::isEmptyTree(tree->root.get()) && it->second->tree) {
    associate = false;
  } else {
    common_->tmpl[name] = nt.self_;
  }
  // When the filed entry was kept, a fresh handle still receives the empty tree, so the returned
  // template can differ from what lookup gives for that name.
  if (associate || !nt.self_->tree) nt.self_->tree = std::move(tree);
  return nt;
}

Status Template::execute(io::Writer& out, const Val& data) const { return executeEntry(*common_, *self_, out, data); }

Result<std::string> Template::execute(const Val& data) const {
  io::StringWriter w;
  auto st = execute(w, data);
  if (!st) return fail(st.error());
  return w.str();
}

Status Template::executeTemplate(io::Writer& out, std::string_view name, const Val& data) const {
  auto t = lookup(name);
  if (!t) {
    return fail("template: no template " + quote(name) + " associated with template " + quote(self_->name));
  }
  return t->execute(out, data);
}

Result<std::string> Template::executeTemplate(std::string_view name, const Val& data) const {
  io::StringWriter w;
  auto st = executeTemplate(w, name, data);
  if (!st) return fail(st.error());
  return w.str();
}

std::optional<Template> Template::lookup(std::string_view name) const {
  auto it = common_->tmpl.find(name);
  if (it == common_->tmpl.end()) return std::nullopt;
  return Template(common_, it->second);
}

std::vector<Template> Template::templates() const {
  std::vector<Template> out;
  for (const auto& [name, e] : common_->tmpl) out.push_back(Template(common_, e));
  return out;
}

std::string Template::definedTemplates() const {
  std::string s;
  for (const auto& [name, e] : common_->tmpl) {
    if (!e->tree) continue;
    s += s.empty() ? "; defined templates are: " : ", ";
    s += quote(name);
  }
  return s;
}

const parse::Tree* Template::tree() const { return self_->tree.get(); }
std::shared_ptr<parse::Tree> Template::treePtr() const { return self_->tree; }

Template Template::clone() const {
  // Copying the set copies pointers to the same entries, so the map is emptied and refilled with
  // copied entries. The trees themselves stay shared; a later parse of the clone swaps its own
  // pointer only.
  auto c = std::make_shared<Common>(*common_);
  c->tmpl.clear();
  std::shared_ptr<Entry> self;
  for (const auto& [name, e] : common_->tmpl) {
    auto copy = std::make_shared<Entry>(*e);
    c->tmpl[name] = copy;
    if (e == self_) self = copy;
  }
  // This handle's entry may be absent from the map, being unparsed or replaced by a later
  // definition of its name.
  if (!self) self = std::make_shared<Entry>(*self_);
  return Template(c, self);
}

Result<Template> parseTemplate(std::string name, std::string_view text, const FuncMap& funcs) {
  Template t(std::move(name));
  t.funcs(funcs);
  auto st = t.parse(text);
  if (!st) return fail(st.error());
  return t;
}

}  // namespace korvatine::tmpl
