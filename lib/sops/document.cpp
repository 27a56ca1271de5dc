/*
 * Turns YAML and JSON text into generic Value trees and refuses duplicate keys in both. readYaml
 * parses the stream and gives each document a YamlReader of its own, which walks the nodes with a
 * stack on the heap instead of recursion and bounds both depth and node count. Scalars are typed
 * by their tag, then their quoting, then the plain scalar rules. readJson leaves the tree to
 * nlohmann::json and watches the keys through a callback. Parse errors come back as a failed
 * Result.
 */
#include "lib/sops/document.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::sops::detail {

namespace {

// Aliases can make a small text expand enormously; a secrets file never needs this many nodes.
constexpr std::size_t kMaxNodes = 1'000'000;
// Compared with the number of collections around a node: inside 256 a node is accepted, inside 257
// it is refused, scalars included.
constexpr int kMaxDepth = 256;

// Converts the trees lib/yaml parses, with an explicit stack of its own.
class YamlReader {
 public:
  // Works on the top frame: when all its children are read, its value moves into the parent;
  // otherwise the next child is opened. Frames point into the parsed tree, so root must outlive
  // the call.
  Result<Value> convert(const yaml::Node& root) {
    struct Frame {
      const yaml::Node* node;
      size_t next = 0;  // the next item or pair to read
      Value value;
      std::string key;  // the key the value of the pair being read goes under
    };
    std::vector<Frame> stack;
    // Returns an error, a finished value for a scalar or alias, or an empty optional after pushing
    // a frame for a collection whose children the loop has yet to read.
    auto open = [&](const yaml::Node* n) -> Result<std::optional<Value>> {
      if (++nodes_ > kMaxNodes) return fail("sops: YAML document too large (alias expansion)");
      if (stack.size() > static_cast<std::size_t>(kMaxDepth)) return fail("sops: YAML document nested too deeply");
      if (n->kind == yaml::NodeKind::Alias) {
        auto it = anchors_.find(n->value);
        if (it == anchors_.end()) return fail("sops: YAML alias to an unknown anchor");
        // An alias costs as much as the nodes it stands for. An anchored list of two scalars is
        // stored with nodes = 2, so each alias to it adds 1 for itself and 2 here. The limit is
        // checked before the value is copied, so nested aliases cannot exhaust memory first.
        nodes_ += it->second.nodes;
        if (nodes_ > kMaxNodes) return fail("sops: YAML document too large (alias expansion)");
        return std::optional<Value>(it->second.value);
      }
      if (n->isScalar()) {
        auto v = scalar(*n);
        if (!v) return fail(v.error());
        return std::optional<Value>(std::move(*v));
      }
      stack.push_back(Frame{n, 0, n->isMapping() ? Value::object() : Value::array(), {}});
      // Taken after the collection itself was counted, so the later difference covers only its
      // contents. starts_ grows and shrinks together with stack.
      starts_.push_back(nodes_);
      return std::optional<Value>();
    };
    auto first = open(&root);
    if (!first) return fail(first.error());
    if (*first) return std::move(**first);
    while (!stack.empty()) {
      // open() may push a frame and move the vector's storage, which leaves f dangling. So f.key
      // is set before that call and stack.back() is used after it.
      Frame& f = stack.back();
      const yaml::Node& n = *f.node;
      size_t count = n.isMapping() ? n.pairs.size() : n.items.size();
      if (f.next == count) {
        Value done = std::move(f.value);
        // The anchor is recorded only once the collection is complete, so an alias inside it
        // cannot refer to the unfinished value and form a cycle.
        if (!n.anchor.empty()) anchors_[n.anchor] = Anchored{done, nodes_ - starts_.back()};
        starts_.pop_back();
        stack.pop_back();
        if (stack.empty()) return done;
        place(stack.back(), std::move(done));
        continue;
      }
      const yaml::Node* child = nullptr;
      if (n.isMapping()) {
        auto key = keyText(n.pairs[f.next].key);
        if (!key) return fail(key.error());
        // Keys are compared as text, so 1 and "1" in the same mapping count as duplicates.
        if (f.value.contains(*key)) return fail(format("sops: duplicate YAML key %q", *key));
        f.key = std::move(*key);
        child = &n.pairs[f.next].value;
      } else {
        child = &n.items[f.next];
      }
      auto v = open(child);
      if (!v) return fail(v.error());
      if (*v) {
        // The anchor takes a copy, so this has to happen before the value is moved into its
        // parent.
        if (!child->anchor.empty()) anchors_[child->anchor] = Anchored{**v, 1};
        place(stack.back(), std::move(**v));
      }
    }
    return Value();
  }

 private:
  struct Anchored {
    Value value;
    std::size_t nodes;
  };

  // A template because Frame is local to convert and cannot be named here.
  template <class F>
  static void place(F& f, Value v) {
    if (f.node->isMapping()) f.value[f.key] = std::move(v);
    else f.value.push_back(std::move(v));
    // next advances only here, so while a nested collection is open the parent still points at the
    // pair or item it belongs to.
    ++f.next;
  }

  // Scalar keys keep their written text and are not typed. An alias used as a key must stand for a
  // scalar; a value that is not text is formatted into text.
  Result<std::string> keyText(const yaml::Node& key) {
    const yaml::Node* k = &key;
    if (k->kind == yaml::NodeKind::Alias) {
      auto it = anchors_.find(k->value);
      if (it == anchors_.end()) return fail("sops: YAML alias to an unknown anchor");
      if (!it->second.value.is_primitive()) return fail("sops: YAML mapping keys must be scalars");
      if (it->second.value.is_string()) return it->second.value.get<std::string>();
      return formatValue(it->second.value);
    }
    if (!k->isScalar()) return fail("sops: YAML mapping keys must be scalars");
    if (!k->anchor.empty()) anchors_[k->anchor] = Anchored{Value(k->value), 1};
    return k->value;
  }

  static Result<Value> scalar(const yaml::Node& node) {
    std::string_view s = node.value;
    std::string_view tag = node.tag;
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (!tag.empty()) {
      // The "!" tag forces text, so ! 12 is "12". Binary scalars keep their base64 text undecoded.
      if (tag == "!" || tag == std::string(core) + "str" || tag == std::string(core) + "binary") return Value(std::string(s));
      if (tag.starts_with(core)) {
        std::string_view kind = tag.substr(core.size());
        // The tag is considered before the quoting, so !!int "12" is an integer although it is
        // quoted.
        Value v = resolvePlainScalar(s);
        bool ok = (kind == "null" && v.is_null()) || (kind == "bool" && v.is_boolean()) ||
                  (kind == "int" && v.is_number_integer()) || (kind == "float" && v.is_number());
        // Makes !!float 3 a double and not the integer the plain rules give.
        if (kind == "float" && v.is_number_integer()) v = Value(v.get<double>());
        if (ok) return v;
        if (kind == "null" || kind == "bool" || kind == "int" || kind == "float")
          return fail(format("sops: YAML scalar does not match its tag !!%s", kind));
      }
    }
    if (node.style != yaml::Style::Plain) return Value(std::string(s));
    return resolvePlainScalar(s);
  }

  std::size_t nodes_ = 0;
  std::vector<std::size_t> starts_;  // nodes_ when each open collection began
  std::map<std::string, Anchored> anchors_;
};

}  // namespace

Value resolvePlainScalar(std::string_view s) {
  // A hexadecimal number that fits stays an integer, so 0x1F is 31. One that came back as a double
  // would have lost digits.
  Value v = yaml::ResolvePlainScalar(s);
  // Octal and hexadecimal numbers past 64 bits stay text in a secrets file.
  if (v.is_number_float() && s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) return Value(std::string(s));
  return v;
}

Result<std::vector<Value>> readYaml(std::string_view text) {
  auto parsed = yaml::Parse(text);
  if (!parsed) {
    std::string msg = parsed.error().message();
    if (msg.starts_with("yaml: ")) msg.erase(0, 6);
    return fail(format("sops: malformed YAML: %s", msg));
  }
  std::vector<Value> docs;
  for (const auto& d : *parsed) {
    // A new reader for each document, since YAML anchors do not reach across documents; the node
    // limit starts afresh as well.
    YamlReader reader;
    auto value = reader.convert(d.root);
    if (!value) return fail(value.error());
    docs.push_back(std::move(*value));
  }
  return docs;
}

Result<Value> readJson(std::string_view text) {
  // One set of seen keys for each open object, innermost last. In {"a":{"x":1},"b":{"x":2}} the
  // two x fall into different sets and are no duplicates.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  try {
    // The last two arguments turn exceptions on and leave comments a syntax error. A duplicate is
    // reported only after the whole text has parsed, so malformed JSON takes precedence.
    Value v = Value::parse(text.begin(), text.end(), callback, true, false);
    if (!duplicate.empty()) return fail(format("sops: duplicate JSON key %q", duplicate));
    return v;
  } catch (const nlohmann::json::parse_error& e) {
    // The library's text ends with the token it last read, which may be a
    // secret pasted in clear: keep only the position and the reason.
    std::string what = e.what();
    if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    if (auto start = what.find("] "); start != std::string::npos) what.erase(0, start + 2);
    return fail(format("sops: malformed JSON: %s", what));
  }
}

}  // namespace korvatine::sops::detail
