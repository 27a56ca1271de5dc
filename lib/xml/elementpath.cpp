// Element paths: compiling the path text and selecting elements.

#include <algorithm>
#include <set>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/xml/document.hpp"

namespace korvatine::xml {

namespace {

using Step = ElementPath::Step;
using Filter = ElementPath::Filter;


Error pathError(std::string_view path, std::string_view what) {
  return Error(format("invalid element path %q: %s", std::string(path), std::string(what)));
}

// Splits at "/" outside quotes.
std::vector<std::string> splitSteps(std::string_view p) {
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : p) {
    if (quote) {
      if (c == quote) quote = 0;
      out.back() += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out.back() += c;
    } else if (c == '/') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// "='value'" after a filter's subject; empty `rest` means none.
Result<std::optional<std::string>> filterValue(std::string_view path, std::string_view rest) {
  std::string r = strings::TrimSpace(rest);
  if (r.empty()) return std::optional<std::string>{};
  if (r[0] != '=') return fail(pathError(path, "expected '=' in filter"));
  std::string v = strings::TrimSpace(std::string_view(r).substr(1));
  if (v.size() < 2 || (v[0] != '\'' && v[0] != '"') || v.back() != v[0])
    return fail(pathError(path, "filter value must be quoted"));
  return std::optional<std::string>(v.substr(1, v.size() - 2));
}

bool isFunction(std::string_view f) {
  return f == "text" || f == "local-name" || f == "name" || f == "namespace-prefix" || f == "namespace-uri";
}

Result<Filter> compileFilter(std::string_view path, std::string_view body) {
  std::string b = strings::TrimSpace(body);
  if (b.empty()) return fail(pathError(path, "empty filter"));
  Filter f{};
  // A position.
  {
    std::string_view d = b;
    if (d[0] == '-') d.remove_prefix(1);
    if (!d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos) {
      if (d.size() > 9) return fail(pathError(path, "position out of range"));
      f.kind = Filter::Kind::Position;
      f.position = std::stoi(b);
      if (f.position == 0) return fail(pathError(path, "positions count from 1"));
      return f;
    }
  }
  size_t eq = std::string::npos;
  char quote = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (quote) {
      if (b[i] == quote) quote = 0;
    } else if (b[i] == '\'' || b[i] == '"') {
      quote = b[i];
    } else if (b[i] == '=') {
      eq = i;
      break;
    }
  }
  std::string subject = strings::TrimSpace(std::string_view(b).substr(0, eq));
  auto value = filterValue(path, eq == std::string::npos ? "" : std::string_view(b).substr(eq));
  if (!value) return fail(value.error());
  if (subject.empty()) return fail(pathError(path, "filter without subject"));
  if (subject[0] == '@') {
    f.name = subject.substr(1);
    if (f.name.empty()) return fail(pathError(path, "attribute name expected after @"));
    f.kind = *value ? Filter::Kind::AttrValue : Filter::Kind::Attr;
  } else if (subject.ends_with("()")) {
    f.name = subject.substr(0, subject.size() - 2);
    if (!isFunction(f.name)) return fail(pathError(path, format("unknown function %q", f.name)));
    f.kind = *value ? Filter::Kind::FuncValue : Filter::Kind::Func;
  } else {
    if (subject.find_first_of("()[]@'\" ") != std::string::npos) return fail(pathError(path, "invalid filter"));
    f.name = subject;
    f.kind = *value ? Filter::Kind::ChildValue : Filter::Kind::Child;
  }
  if (*value) f.value = **value;
  return f;
}

void splitName(const std::string& full, std::string& space, std::string& local) {
  size_t c = full.find(':');
  if (c == std::string::npos) {
    local = full;
    return;
  }
  space = full.substr(0, c);
  local = full.substr(c + 1);
}

Result<Step> compileStep(std::string_view path, const std::string& text) {
  Step s{};
  size_t bracket = text.find('[');
  std::string name = strings::TrimSpace(std::string_view(text).substr(0, bracket));
  if (name.empty()) return fail(pathError(path, "step without a name"));
  if (name == "*") s.kind = Step::Kind::All;
  else if (name == ".") s.kind = Step::Kind::Self;
  else if (name == "..") s.kind = Step::Kind::Parent;
  else {
    if (name.find_first_of("()@'\"=] ") != std::string::npos) return fail(pathError(path, format("invalid step %q", name)));
    s.kind = Step::Kind::Tag;
    splitName(name, s.space, s.name);
    if (s.name.empty()) return fail(pathError(path, format("invalid step %q", name)));
  }
  size_t i = bracket;
  while (i != std::string::npos && i < text.size()) {
    if (text[i] != '[') {
      if (text.find_first_not_of(" \t", i) == std::string::npos) break;
      return fail(pathError(path, "unexpected characters after filter"));
    }
    // The matching "]", quotes skipped.
    size_t j = i + 1;
    char quote = 0;
    for (; j < text.size(); ++j) {
      if (quote) {
        if (text[j] == quote) quote = 0;
      } else if (text[j] == '\'' || text[j] == '"') {
        quote = text[j];
      } else if (text[j] == ']') {
        break;
      }
    }
    if (j >= text.size()) return fail(pathError(path, "missing ']'"));
    auto f = compileFilter(path, std::string_view(text).substr(i + 1, j - i - 1));
    if (!f) return fail(f.error());
    s.filters.push_back(std::move(*f));
    i = j + 1;
  }
  return s;
}

// A node of evaluation: an element, or the document (null).
struct Ctx {
  DocElement* el;
  bool operator<(const Ctx& o) const { return el < o.el; }
};

const std::vector<Node>& childrenOf(const Document& doc, const Ctx& c) { return c.el ? c.el->children : doc.nodes; }

void descendants(const std::vector<Node>& nodes, std::vector<Ctx>& out) {
  for (const auto& n : nodes) {
    if (n.kind != Node::Kind::Element) continue;
    out.push_back(Ctx{n.element.get()});
    descendants(n.element->children, out);
  }
}

bool tagMatches(const Step& s, const DocElement& e) { return e.name == s.name && (s.space.empty() || e.space == s.space); }

std::string function(const DocElement& e, const std::string& f) {
  if (f == "text") return elemText(e);
  if (f == "local-name") return e.name;
  if (f == "name") return e.fullName();
  if (f == "namespace-prefix") return e.space;
  return e.namespaceURI(e.space);
}

bool passes(const Filter& f, const DocElement& e) {
  switch (f.kind) {
    case Filter::Kind::Attr:
    case Filter::Kind::AttrValue: {
      std::string space, local;
      splitName(f.name, space, local);
      for (const auto& a : e.attrs) {
        if (a.name == local && (space.empty() || a.space == space))
          if (f.kind == Filter::Kind::Attr || a.value == f.value) return true;
      }
      return false;
    }
    case Filter::Kind::Child:
    case Filter::Kind::ChildValue: {
      Step s{};
      splitName(f.name, s.space, s.name);
      for (const auto& n : e.children) {
        if (n.kind != Node::Kind::Element || !tagMatches(s, *n.element)) continue;
        if (f.kind == Filter::Kind::Child || elemText(*n.element) == f.value) return true;
      }
      return false;
    }
    case Filter::Kind::Func: return !function(e, f.name).empty();
    case Filter::Kind::FuncValue: return function(e, f.name) == f.value;
    case Filter::Kind::Position: return true;
  }
  return false;
}

std::vector<Ctx> applyFilters(const Step& s, std::vector<Ctx> in) {
  for (const auto& f : s.filters) {
    if (f.kind == Filter::Kind::Position) {
      int n = static_cast<int>(in.size());
      int at = f.position > 0 ? f.position - 1 : n + f.position;
      if (at < 0 || at >= n) return {};
      in = {in[static_cast<size_t>(at)]};
      continue;
    }
    std::vector<Ctx> kept;
    for (const auto& c : in)
      if (c.el && passes(f, *c.el)) kept.push_back(c);
    in = std::move(kept);
  }
  return in;
}

}  // namespace

Result<ElementPath> ElementPath::Compile(std::string_view path) {
  std::string_view p = path;
  if (p.starts_with("/")) p.remove_prefix(1);
  if (strings::TrimSpace(p).empty()) return fail(pathError(path, "empty path"));
  std::vector<std::string> parts = splitSteps(p);
  // "a/" ends like "a"; "a//" ends with one empty step.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  ElementPath out;
  for (const auto& part : parts) {
    if (part.empty()) {
      if (!out.steps_.empty() && out.steps_.back().kind == Step::Kind::Descendants) continue;
      out.steps_.push_back(Step{Step::Kind::Descendants, "", "", {}});
      continue;
    }
    auto s = compileStep(path, part);
    if (!s) return fail(s.error());
    out.steps_.push_back(std::move(*s));
  }
  return out;
}

std::vector<DocElement*> ElementPath::FindAll(const Document& doc) const {
  std::vector<Ctx> cur{Ctx{nullptr}};
  for (size_t k = 0; k < steps_.size(); ++k) {
    const Step& s = steps_[k];
    const bool last = k + 1 == steps_.size();
    std::vector<Ctx> next;
    std::set<DocElement*> seen;
    auto add = [&](const std::vector<Ctx>& found) {
      for (const auto& c : found)
        if (seen.insert(c.el).second) next.push_back(c);
    };
    for (const auto& c : cur) {
      std::vector<Ctx> found;
      switch (s.kind) {
        case Step::Kind::Tag:
        case Step::Kind::All:
          for (const auto& n : childrenOf(doc, c))
            if (n.kind == Node::Kind::Element && (s.kind == Step::Kind::All || tagMatches(s, *n.element)))
              found.push_back(Ctx{n.element.get()});
          break;
        case Step::Kind::Self: found.push_back(c); break;
        case Step::Kind::Parent:
          if (c.el) found.push_back(Ctx{c.el->parent});
          break;
        case Step::Kind::Descendants:
          // Descendant-or-self between steps; at the end, descendants only.
          if (!last) found.push_back(c);
          descendants(childrenOf(doc, c), found);
          break;
      }
      add(applyFilters(s, std::move(found)));
    }
    cur = std::move(next);
  }
  std::vector<DocElement*> out;
  for (const auto& c : cur)
    if (c.el) out.push_back(c.el);
  return out;
}

DocElement* ElementPath::Find(const Document& doc) const {
  auto all = FindAll(doc);
  return all.empty() ? nullptr : all.front();
}

}  // namespace korvatine::xml
