// Selector parsing and evaluation for the three generations.

#include "lib/query/selector.hpp"

#include <cctype>
#include <functional>
#include <optional>

#include "lib/format/format.hpp"

namespace korvatine::query {

namespace {

// A selector text that does not parse.
Error syntaxError(std::string_view selector, size_t pos, std::string_view what) {
  return Error(format("invalid selector %q at offset %d: %s", std::string(selector), pos, std::string(what)));
}

// Reads the text between the brackets: "*" or plain digits, so signs and blanks are refused. `pos`
// serves only the error message.
Result<Step> bracketStep(std::string_view selector, std::string_view inner, size_t pos) {
  Step s;
  if (inner == "*") {
    s.type = Step::Type::All;
    return s;
  }
  // The largest long long has 19 digits, so at most 18 digits always fit and stoll below cannot
  // throw.
  if (inner.empty() || inner.size() > 18) return fail(syntaxError(selector, pos, format("invalid index %q", std::string(inner))));
  for (char c : inner)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return fail(syntaxError(selector, pos, format("invalid index %q", std::string(inner))));
  s.type = Step::Type::Index;
  s.index = std::stoll(std::string(inner));
  return s;
}

// For messages only: a dot inside a key is not escaped, so the text may not parse back to the same
// step.
std::string stepText(const Step& s) {
  switch (s.type) {
    case Step::Type::Key: return s.key;
    case Step::Type::Index: return format("[%d]", s.index);
    case Step::Type::All: return "[*]";
    case Step::Type::Keys: return "-";
  }
  return "";
}

// Renders the first `n` steps, the part already walked when a step fails. Keys and the first step
// get a leading dot: versions, 1, v gives ".versions[1].v", a leading index gives ".[0]", and n =
// 0 gives ".".
std::string pathText(const std::vector<Step>& steps, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < steps.size(); ++i) {
    const Step& s = steps[i];
    out += (s.type == Step::Type::Key || s.type == Step::Type::Keys || i == 0 ? "." : "") + stepText(s);
  }
  return out.empty() ? "." : out;
}

// Selects the wording of errors only. How a walk treats misses is set by `strict`, and whether a
// put adds keys by `create`.
enum class Gen { V1, V2, V3 };

// What a step found missing; `key` tells a missing map key from the rest.
struct Miss {
  // The quoted key when `key` is set, otherwise a complete message. `at` is read only for a
  // missing key.
  std::string detail;
  bool key = false;
  std::string at;
};

// `multiple` matters only for V1, whose two prefixes differ. Puts pass false and so report in the
// single-value form.
Error missError(Gen gen, bool multiple, const Miss& m) {
  switch (gen) {
    case Gen::V1:
      return Error((multiple ? "could not find multiple value: " : "could not find value: ") +
                   (m.key ? format("key %s not found at %q", m.detail, m.at) : m.detail));
    case Gen::V2: return Error(m.key ? format("property not found: %s at %q", m.detail, m.at) : m.detail);
    case Gen::V3: return Error(m.key ? format("map key not found: %s at %q", m.detail, m.at) : m.detail);
  }
  return Error(m.detail);
}

// The nodes one step leads to from `node`, or what was missing.
bool stepFrom(const NodePtr& node, const Step& step, const std::vector<Step>& steps, size_t i,
              std::vector<NodePtr>& out, Miss& miss) {
  const std::string at = pathText(steps, i);
  switch (step.type) {
    case Step::Type::Key: {
      if (!node->isMap()) {
        // Reading a key from a list or scalar is not a missing key: `key` stays false, so the
        // message appears without "key not found" or its counterparts.
        miss = {format("cannot read key %q from a %s at %q", step.key, KindName(node->kind), at), false, at};
        return false;
      }
      NodePtr child = node->member(step.key);
      if (!child) {
        miss = {format("%q", step.key), true, at};
        return false;
      }
      out.push_back(child);
      return true;
    }
    case Step::Type::Index: {
      if (!node->isList()) {
        miss = {format("index out of range: %d (a %s at %q)", step.index, KindName(node->kind), at), false};
        return false;
      }
      if (step.index < 0 || static_cast<size_t>(step.index) >= node->items.size()) {
        miss = {format("index out of range: %d (length %d at %q)", step.index, node->items.size(), at), false};
        return false;
      }
      out.push_back(node->items[static_cast<size_t>(step.index)]);
      return true;
    }
    // An empty list or map succeeds and adds no nodes; the callers decide what an empty result
    // means. On a map, shadowed duplicate keys are included, unlike in a lookup by key.
    case Step::Type::All: {
      if (node->isList()) {
        out.insert(out.end(), node->items.begin(), node->items.end());
        return true;
      }
      if (node->isMap()) {
        for (const auto& [k, v] : node->members) out.push_back(v);
        return true;
      }
      miss = {format("cannot iterate a %s at %q", KindName(node->kind), at), false};
      return false;
    }
    // The nodes made here hold copies of the names and are not part of the tree, so setting one
    // would change nothing in the document. A list gives its indexes as texts: "0", "1" and so on.
    case Step::Type::Keys: {
      if (node->isMap()) {
        for (const auto& [k, v] : node->members) out.push_back(Node::string(k));
        return true;
      }
      if (node->isList()) {
        for (size_t j = 0; j < node->items.size(); ++j) out.push_back(Node::string(std::to_string(j)));
        return true;
      }
      miss = {format("cannot list the keys of a %s at %q", KindName(node->kind), at), false};
      return false;
    }
  }
  return false;
}

// Every match. A strict walk fails on the first miss; a lenient one skips
// the branch and fails only when nothing matched.
Result<std::vector<NodePtr>> walk(const NodePtr& root, const std::vector<Step>& steps, Gen gen, bool strict,
                                  bool multiple) {
  // Goes level by level: each round replaces the current nodes by those one step further down,
  // appended in order, which keeps matches in document order. Without steps the root itself is the
  // result.
  std::vector<NodePtr> current{root};
  std::optional<Miss> firstMiss;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<NodePtr> next;
    for (const auto& n : current) {
      Miss m;
      if (!stepFrom(n, steps[i], steps, i, next, m)) {
        if (strict) return fail(missError(gen, multiple, m));
        // Only the first miss is kept, and it is reported if no branch gets through.
        if (!firstMiss) firstMiss = m;
      }
    }
    current = std::move(next);
  }
  // A lenient walk therefore never returns an empty list, which Select relies on. A strict walk
  // may: "e[*]" on an empty list succeeds with no nodes. Without a recorded miss the error names
  // the whole path.
  if (current.empty() && !strict) {
    Miss m = firstMiss ? *firstMiss : Miss{format("no match for %q", pathText(steps, steps.size())), false};
    return fail(missError(gen, multiple, m));
  }
  return current;
}

// Sets `value` at every node the steps name from `node`.
Status putFrom(const NodePtr& node, const std::vector<Step>& steps, size_t i, const std::string& value, bool create,
               Gen gen) {
  // The path is used up: the node becomes a string whatever it was before, and a map or list loses
  // its children.
  if (i == steps.size()) {
    node->setString(value);
    return {};
  }
  const Step& step = steps[i];
  // Keys are created only where the rest of the path is keys too: an index or
  // wildcard below a created map would match nothing and leave empty maps behind.
  bool onlyKeys = true;
  // Looks from this step to the end, not at the whole path. In ".[0].extra" the index has been
  // passed by the time "extra" is reached, so it can be created; in "x.y.[*].z" a missing "x" is
  // reported as a miss.
  for (size_t j = i; j < steps.size(); ++j) onlyKeys = onlyKeys && steps[j].type == Step::Type::Key;
  if (step.type == Step::Type::Key && node->isMap() && create && onlyKeys && !node->member(step.key)) {
    // For "c.d" in a document without "c", this makes a map for "c" and, one call deeper, the
    // string for "d".
    NodePtr child = i + 1 == steps.size() ? Node::string(value) : Node::map();
    node->members.emplace_back(step.key, child);
    if (i + 1 == steps.size()) {
      // Node::string leaves the mark off, and setString, which would set it, is not called on this
      // path.
      child->changed = true;
      return {};
    }
    return putFrom(child, steps, i + 1, value, create, gen);
  }
  if (step.type == Step::Type::Keys)
    return fail(format("cannot set a value at the key names of %q", pathText(steps, i)));
  std::vector<NodePtr> next;
  Miss m;
  if (!stepFrom(node, step, steps, i, next, m)) return fail(missError(gen, false, m));
  // Puts do not skip misses, not even in the first generation: the first branch that fails ends
  // the put, and values set before it stay. A wildcard over an empty list sets nothing and still
  // succeeds.
  for (const auto& n : next)
    if (auto st = putFrom(n, steps, i + 1, value, create, gen); !st) return st;
  return {};
}

// Takes the parse result as it is, so the public functions can pass on a syntax error unchecked.
// Empty steps are refused because they name the root, which setString would turn into a plain
// string.
Status put(const NodePtr& root, const Result<std::vector<Step>>& steps, const std::string& value, bool create, Gen gen) {
  if (!steps) return fail(steps.error());
  if (steps->empty()) return fail("cannot replace the whole document with a value");
  return putFrom(root, *steps, 0, value, create, gen);
}

}  // namespace

// Each round reads up to the next unescaped dot and turns that part into one step. No steps at all
// stands for the whole document.
Result<std::vector<Step>> ParseV1(std::string_view selector) {
  std::vector<Step> steps;
  if (selector.empty() || selector == ".") return steps;
  size_t i = selector[0] == '.' ? 1 : 0;
  while (true) {
    size_t start = i;
    std::string part;
    while (i < selector.size() && selector[i] != '.') {
      // Only "\." is an escape, and any other backslash stays in the key: deps.socket\.io gives
      // the keys "deps" and "socket.io".
      if (selector[i] == '\\' && i + 1 < selector.size() && selector[i + 1] == '.') {
        part += '.';
        i += 2;
        continue;
      }
      part += selector[i++];
    }
    // In "a..b" the second part is empty, which is reported at offset 2.
    if (part.empty()) return fail(syntaxError(selector, start, "empty key"));
    // The part differs from its source text exactly when an escape was undone. Such a part is a
    // key even in brackets: [a\.b] means the key "[a.b]", not a bad index.
    bool escapedBracket = selector.substr(start, i - start) != part;
    if (part == "-") {
      steps.push_back(Step{Step::Type::Keys, "", 0});
    } else if (!escapedBracket && part.front() == '[' && part.back() == ']' && part.size() >= 2) {
      auto s = bracketStep(selector, std::string_view(part).substr(1, part.size() - 2), start);
      if (!s) return fail(s.error());
      steps.push_back(*s);
    } else {
      steps.push_back(Step{Step::Type::Key, part, 0});
    }
    if (i >= selector.size()) break;
    ++i;  // the dot
    // Without this check a trailing dot would be reported by the next round instead; here "a."
    // fails at offset 2, the end of the text.
    if (i >= selector.size()) return fail(syntaxError(selector, i, "empty key"));
  }
  return steps;
}

// Each round reads a name or get(...), or goes straight to a bracket, then takes any number of
// brackets, and must end at the end of the text or at a dot.
Result<std::vector<Step>> ParseV3(std::string_view selector) {
  std::vector<Step> steps;
  if (selector.empty() || selector == ".") return steps;
  size_t i = selector[0] == '.' ? 1 : 0;
  // A backslash is an ordinary name character here, so a key with a dot, blank or bracket has to
  // be written with get().
  auto isNameChar = [](char c) {
    return c != '.' && c != '[' && c != ']' && c != '(' && c != ')' && c != '"' && c != '\'' && c != ',' &&
           !std::isspace(static_cast<unsigned char>(c));
  };
  while (true) {
    size_t start = i;
    if (i < selector.size() && isNameChar(selector[i])) {
      size_t e = i;
      while (e < selector.size() && isNameChar(selector[e])) ++e;
      std::string name(selector.substr(i, e - i));
      i = e;
      if (i < selector.size() && selector[i] == '(') {
        // "get" is special only with "(" directly after it; otherwise it is a plain key.
        if (name != "get") return fail(syntaxError(selector, start, format("unknown function %q", name)));
        ++i;
        while (i < selector.size() && selector[i] == ' ') ++i;
        if (i >= selector.size() || (selector[i] != '"' && selector[i] != '\''))
          return fail(syntaxError(selector, i, "get needs a quoted key"));
        char quote = selector[i++];
        std::string key;
        bool closed = false;
        while (i < selector.size()) {
          char c = selector[i++];
          // A backslash takes the next character literally, which allows the quote itself in a
          // key. There are no control escapes: \n gives the letter n.
          if (c == '\\' && i < selector.size()) {
            key += selector[i++];
            continue;
          }
          if (c == quote) {
            closed = true;
            break;
          }
          key += c;
        }
        if (!closed) return fail(syntaxError(selector, i, "unterminated key"));
        while (i < selector.size() && selector[i] == ' ') ++i;
        if (i >= selector.size() || selector[i] != ')') return fail(syntaxError(selector, i, "expected \")\""));
        ++i;
        steps.push_back(Step{Step::Type::Key, key, 0});
      } else {
        steps.push_back(Step{Step::Type::Key, name, 0});
      }
    } else if (i >= selector.size() || selector[i] != '[') {
      return fail(syntaxError(selector, i, "expected a key, get(...) or [...]"));
    }
    while (i < selector.size() && selector[i] == '[') {
      // The first "]" closes the bracket, and bracketStep refuses anything but digits or "*" in
      // between.
      size_t close = selector.find(']', i);
      if (close == std::string_view::npos) return fail(syntaxError(selector, i, "expected \"]\""));
      auto s = bracketStep(selector, selector.substr(i + 1, close - i - 1), i);
      if (!s) return fail(s.error());
      steps.push_back(*s);
      i = close + 1;
    }
    if (i >= selector.size()) break;
    // Catches text left over after a step, such as the blank in "a b" or a name directly after a
    // bracket as in "v[0]w".
    if (selector[i] != '.') return fail(syntaxError(selector, i, "expected \".\""));
    ++i;
    if (i >= selector.size()) return fail(syntaxError(selector, i, "expected a step after \".\""));
  }
  return steps;
}

Result<NodePtr> Select(const NodePtr& root, std::string_view selector) {
  auto steps = ParseV1(selector);
  if (!steps) return fail(steps.error());
  auto found = walk(root, *steps, Gen::V1, false, false);
  if (!found) return fail(found.error());
  // The lenient walk fails when nothing matched, so there is at least one node here.
  return found->front();
}

Result<std::vector<NodePtr>> SelectMultiple(const NodePtr& root, std::string_view selector) {
  auto steps = ParseV1(selector);
  if (!steps) return fail(steps.error());
  return walk(root, *steps, Gen::V1, false, true);
}

Status Put(const NodePtr& root, std::string_view selector, const std::string& value) {
  return put(root, ParseV1(selector), value, true, Gen::V1);
}

// Shares the first generation's syntax; the strict walk makes a single missing branch an error,
// where SelectMultiple would skip it.
Result<std::vector<NodePtr>> SelectV2(const NodePtr& root, std::string_view selector) {
  auto steps = ParseV1(selector);
  if (!steps) return fail(steps.error());
  return walk(root, *steps, Gen::V2, true, true);
}

// With `create` off, a missing key reaches stepFrom and comes back as "property not found".
Status PutV2(const NodePtr& root, std::string_view selector, const std::string& value) {
  return put(root, ParseV1(selector), value, false, Gen::V2);
}

// Success may mean an empty list, when a wildcard met an empty list or map.
Result<std::vector<NodePtr>> QueryV3(const NodePtr& root, std::string_view selector) {
  auto steps = ParseV3(selector);
  if (!steps) return fail(steps.error());
  return walk(root, *steps, Gen::V3, true, true);
}

Status ModifyV3(const NodePtr& root, std::string_view selector, const std::string& value) {
  return put(root, ParseV3(selector), value, false, Gen::V3);
}

}  // namespace korvatine::query
