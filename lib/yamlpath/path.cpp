/*
 * Turns a path text into a list of steps and walks a YAML tree along them. Compile reads the text
 * from left to right and stops at the first error. Find builds a Finder for one document body,
 * which collects the anchors once and then calls itself with the next step index until the steps
 * run out. The selections hold pointers into the body, so it must outlive them.
 */
#include "lib/yamlpath/path.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/yamlpath/node.hpp"

namespace korvatine::yamlpath {

Result<Path> Path::Compile(std::string_view text) {
  Path p;
  p.text_ = std::string(text);
  if (text.empty() || text[0] != '$') return fail(format("path %q must start with %q", text, "$"));
  size_t i = 1;
  // Each round reads one step and leaves `i` on the first character after it. The forms ".." and
  // ".'" are tested before the single dot, which would match them too. A bare "$" gives no steps
  // and selects the body.
  while (i < text.size()) {
    char c = text[i];
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      // The name runs to the next "." or "[", and quotes have no special meaning after "..".
      size_t start = i + 2, end = start;
      while (end < text.size() && text[end] != '.' && text[end] != '[') ++end;
      if (end == start) return fail(format("could not find a key after %q in path %q", "..", text));
      Step s{Step::Kind::Recursive, std::string(text.substr(start, end - start)), 0};
      if (s.name == "*") return fail(format("wildcard %q is not supported in path %q", "..*", text));
      p.steps_.push_back(std::move(s));
      i = end;
      continue;
    }
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '\'') {
      std::string name;
      size_t j = i + 2;
      bool closed = false;
      for (; j < text.size(); ++j) {
        // A backslash takes the next character as it stands, so "\'" does not close the key and
        // "\\" gives one backslash.
        if (text[j] == '\\' && j + 1 < text.size()) {
          name += text[++j];
          continue;
        }
        if (text[j] == '\'') {
          closed = true;
          break;
        }
        name += text[j];
      }
      if (!closed) return fail(format("could not find end delimiter for key in path %q", text));
      p.steps_.push_back(Step{Step::Kind::Key, std::move(name), 0});
      i = j + 1;
      continue;
    }
    if (c == '.') {
      size_t start = i + 1, end = start;
      while (end < text.size() && text[end] != '.' && text[end] != '[') ++end;
      if (end == start) return fail(format("could not find key by empty name in path %q", text));
      std::string name(text.substr(start, end - start));
      if (name == "*") return fail(format("wildcard %q is not supported in path %q, use %q", ".*", text, "[*]"));
      p.steps_.push_back(Step{Step::Kind::Key, std::move(name), 0});
      i = end;
      continue;
    }
    if (c == '[') {
      size_t close = text.find(']', i);
      if (close == std::string_view::npos) return fail(format("could not find closing %q in path %q", "]", text));
      std::string_view inside = text.substr(i + 1, close - i - 1);
      if (inside == "*") {
        p.steps_.push_back(Step{Step::Kind::AllItems, "", 0});
      } else {
        size_t n = 0;
        auto [ptr, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), n);
        // The number must fill the brackets: "1x" leaves a rest, while "-1" and a value too large
        // for size_t are refused by from_chars.
        if (inside.empty() || ec != std::errc() || ptr != inside.data() + inside.size())
          return fail(format("invalid index %q in path %q", inside, text));
        p.steps_.push_back(Step{Step::Kind::Index, "", n});
      }
      i = close + 1;
      continue;
    }
    return fail(format("invalid character %q at %d in path %q", std::string(1, c), i, text));
  }
  return p;
}

namespace {

// Keeps a reference to the steps, so it must not outlive the Path; Path::Find uses it within a
// single call.
class Finder {
 public:
  Finder(const std::vector<Path::Step>& steps, const yaml::Node& body) : steps_(steps), anchors_(body) {}

  Result<Selection> find(const yaml::Node& node, size_t step) {
    // This test comes before the alias is resolved, so a path that ends on an alias selects the
    // alias node itself.
    if (step == steps_.size()) return Selection::Of(&node);
    const Path::Step& s = steps_[step];
    const yaml::Node* n = anchors_.Resolve(node);
    if (n == nullptr) return fail(format("alias %q has no anchor", "*" + node.value));
    // Keys, indexes and "[*]" stop at a null with an empty selection. A ".." step goes on and
    // yields an empty list instead.
    if (s.kind != Path::Step::Kind::Recursive && IsNull(*n)) return Selection{};
    switch (s.kind) {
      case Path::Step::Kind::Key: {
        if (!n->isMapping())
          return fail(format("cannot find key %q in a %s at line %d", s.name, TypeName(*n), n->line + 1));
        // Keys are compared by their text, and with duplicates the first one wins.
        for (const auto& p : n->pairs)
          if (p.key.isScalar() && p.key.value == s.name) return find(p.value, step + 1);
        return Selection{};
      }
      case Path::Step::Kind::Index: {
        if (!n->isSequence())
          return fail(format("cannot take item %d of a %s at line %d", s.index, TypeName(*n), n->line + 1));
        if (s.index >= n->items.size()) return Selection{};
        return find(n->items[s.index], step + 1);
      }
      case Path::Step::Kind::AllItems: {
        if (!n->isSequence())
          return fail(format("cannot take every item of a %s at line %d", TypeName(*n), n->line + 1));
        // As the last step, "[*]" gives the sequence node rather than a list of its items.
        if (step + 1 == steps_.size()) return Selection::Of(n);
        Selection out{Selection::Kind::List, nullptr, {}};
        // An item without a match still adds an empty selection, so positions in the list match
        // those in the sequence. An error in one item ends the whole search.
        for (const auto& item : n->items) {
          auto sub = find(item, step + 1);
          if (!sub) return sub;
          out.items.push_back(std::move(*sub));
        }
        return out;
      }
      case Path::Step::Kind::Recursive: {
        Selection out{Selection::Kind::List, nullptr, {}};
        descend(node, s.name, step + 1, out);
        return out;
      }
    }
    return Selection{};
  }

 private:
  // Every value under `key` below `node` in document order, each followed by
  // the remaining steps. A match where they fail counts as missing.
  void descend(const yaml::Node& node, const std::string& key, size_t next, Selection& out) {
    // Aliases are not entered, so values under an anchor are found once, where they are defined.
    if (node.isMapping()) {
      for (const auto& p : node.pairs) {
        if (p.key.isScalar() && p.key.value == key) {
          auto sub = find(p.value, next);
          if (sub) flatten(std::move(*sub), out);
          else out.items.push_back(Selection{});
        }
        // The search goes on inside a value that has just matched, so a key nested in one of the
        // same name is found too, after the outer one.
        descend(p.value, key, next, out);
      }
    } else if (node.isSequence()) {
      for (const auto& item : node.items) descend(item, key, next, out);
    }
  }

  // Merges the lists made by later "[*]" or ".." steps into one level, keeping empty selections:
  // [a [b -]] becomes [a b -].
  static void flatten(Selection s, Selection& out) {
    if (s.kind != Selection::Kind::List) {
      out.items.push_back(std::move(s));
      return;
    }
    for (auto& item : s.items) flatten(std::move(item), out);
  }

  const std::vector<Path::Step>& steps_;
  Anchors anchors_;
};

}  // namespace

Result<Selection> Path::Find(const yaml::Node& body) const {
  Finder f(steps_, body);
  return f.find(body, 0);
}

}  // namespace korvatine::yamlpath
