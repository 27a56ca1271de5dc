// The node tree and its text forms.

#include "lib/query/node.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"

namespace korvatine::query {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::DateTime: return "date-time";
    case Kind::Map: return "map";
    case Kind::List: return "list";
  }
  return "unknown";
}

// A linear scan from the back, so of two members with the same key the one later in the file is
// found. A node that is no map has no members here and gives null.
NodePtr Node::member(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return it->second;
  return nullptr;
}

// The source ranges stay as they are: begin and end still name the old value, which is where a
// writer has to splice the new text.
void Node::setString(std::string value) {
  kind = Kind::String;
  text = std::move(value);
  raw.clear();
  members.clear();
  items.clear();
  changed = true;
}

// Leaves `changed` false and the ranges at npos. The same call makes throwaway key-name nodes, so
// a caller adding the node to the tree has to mark it itself.
NodePtr Node::string(std::string value) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::String;
  n->text = std::move(value);
  return n;
}

NodePtr Node::map() {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Map;
  return n;
}

std::string FormatFloat(double v) { return format("%v", v); }

namespace {

// A JSON number text as a generic value: integers that fit stay integers.
Value numberValue(const std::string& raw) {
  // A dot or exponent makes the number a float even if its value is whole: "1e3" goes to strtod.
  bool integer = raw.find_first_of(".eE") == std::string::npos;
  if (integer) {
    // The strto functions set errno on overflow but do not reset it, so an old ERANGE would make a
    // fitting number look too large.
    errno = 0;
    char* end = nullptr;
    // Numbers without a sign take the unsigned path, so values up to 18446744073709551615 stay
    // integers. One digit string beyond that sets ERANGE and falls through to a double.
    if (raw[0] == '-') {
      long long v = std::strtoll(raw.c_str(), &end, 10);
      if (errno == 0 && *end == '\0') return Value(static_cast<std::int64_t>(v));
    } else {
      unsigned long long v = std::strtoull(raw.c_str(), &end, 10);
      if (errno == 0 && *end == '\0') return Value(static_cast<std::uint64_t>(v));
    }
  }
  return Value(std::strtod(raw.c_str(), nullptr));
}

}  // namespace

Value ToValue(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.text == "true";
    case Kind::Integer:
      // The raw text comes first because `text` is a print form: for 1000000 that can be "1e+06",
      // of which strtoll would read only the 1.
      if (!node.raw.empty()) return numberValue(node.raw);
      return Value(static_cast<std::int64_t>(std::strtoll(node.text.c_str(), nullptr, 10)));
    case Kind::Float:
      if (!node.raw.empty()) return numberValue(node.raw);
      return Value(std::strtod(node.text.c_str(), nullptr));
    case Kind::String:
    case Kind::DateTime: return node.text;
    case Kind::Map: {
      Value v = Value::object();
      // A later duplicate key overwrites the earlier one, in step with what member() finds.
      for (const auto& [k, m] : node.members) v[k] = ToValue(*m);
      return v;
    }
    case Kind::List: {
      Value v = Value::array();
      for (const auto& i : node.items) v.push_back(ToValue(*i));
      return v;
    }
  }
  return nullptr;
}

std::string Print(const Node& node) {
  if (node.isScalar()) return node.text;
  Value v = ToValue(node);
  // NaN and infinities have no JSON text; print them as Go's fmt would inside a map.
  auto out = json::Marshal(v, json::KeyOrder::Sorted);
  if (out) return *out;
  return format("%v", v);
}

}  // namespace korvatine::query
