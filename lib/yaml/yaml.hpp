#pragma once
// YAML: reading multi-document streams into node trees that keep the byte
// offsets of every node's text (so an edit can splice new bytes in and leave
// comments, quoting and layout alone), converting nodes to Value with the
// YAML 1.2 core schema (anchors, aliases and merge keys resolved), and
// writing Values and records as YAML the way Go's yaml.v3 writes them.
//
//   auto docs = yaml::Parse(text);                   // Result<std::vector<Document>>
//   const yaml::Node* tag = docs->at(0).root.find("image")->find("tag");
//   text.replace(tag->start, tag->end - tag->start, "'1.2.3'");
//
//   auto values = yaml::DecodeAll(text);             // Result<std::vector<Value>>
//   auto specs = yaml::DecodeAllInto<Spec>(text);    // records, manifest keys matched exactly
//   std::string out = yaml::MarshalManifest(spec);   // field order, sorted maps, 4 blanks, empties left out

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/json/json.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"

namespace korvatine::yaml {

enum class NodeKind { Scalar, Sequence, Mapping, Alias };

enum class Style {
  Plain,
  SingleQuoted,
  DoubleQuoted,
  Literal,  ///< "|" block scalar
  Folded,   ///< ">" block scalar
  Block,    ///< block collection
  Flow,     ///< flow collection: [..] or {..}
};

struct Pair;

/// One node of a parsed document. Offsets are bytes from the start of the
/// whole stream, whatever document the node is in.
struct Node {
  NodeKind kind = NodeKind::Scalar;
  Style style = Style::Plain;
  /// Scalars: the content after unescaping and folding. Aliases: the anchor name.
  std::string value;
  /// The tag as resolved ("tag:yaml.org,2002:str" for "!!str", "!foo" as
  /// written); empty when the node has none.
  std::string tag;
  /// The node's anchor name, empty when it has none.
  std::string anchor;
  /// The node's own text: [start, end). Quoted scalars include their quotes,
  /// block scalars start at their "|" or ">" indicator, aliases at "*", flow
  /// collections at their bracket; block collections run from their first
  /// entry to the end of their last. Anchors and tags are not included.
  size_t start = 0;
  size_t end = 0;
  /// Scalars: the content bytes only (inside the quotes; the lines of a
  /// block scalar). Equal to [start, end) for plain scalars.
  size_t valueStart = 0;
  size_t valueEnd = 0;
  /// Position of `start`, both counted from 0.
  int line = 0;
  int column = 0;
  /// Sequence items.
  std::vector<Node> items;
  /// Mapping entries in document order.
  std::vector<Pair> pairs;
  /// A collection kept as a summary by a parse along a path: no items or
  /// pairs, but a digest of everything it holds (not of its layout).
  bool summary = false;
  std::uint64_t digest = 0;

  bool isScalar() const { return kind == NodeKind::Scalar; }
  bool isMapping() const { return kind == NodeKind::Mapping; }
  bool isSequence() const { return kind == NodeKind::Sequence; }
  /// In a mapping: the value under the scalar key `key`, or null.
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);
};

struct Pair {
  Node key;
  Node value;
};

/// One document of a stream.
struct Document {
  Node root;             ///< an empty plain scalar for an empty document
  size_t start = 0;      ///< the "---" marker when there is one, else the root's start
  size_t end = 0;        ///< the root's end
  bool explicitStart = false;  ///< begins with "---"
};

/// One step of a path of mapping keys and sequence indexes.
struct PathStep {
  bool isIndex = false;
  std::string key;   ///< the key of a mapping step
  size_t index = 0;  ///< the item of a sequence step
};

/// How `Parse` reads.
struct ParseOptions {
  /// When set, only the collections along this path and everything below the
  /// node it ends at are kept whole; every other collection is a summary (its
  /// kind, style, position, anchor, tag and digest), which keeps a parse of a
  /// large file small. Every error of a whole parse is still found.
  const std::vector<PathStep>* only = nullptr;
};

/// Parses every document of `text`. Errors name the line ("yaml: line 3: ...");
/// a scalar key given twice in one mapping is an error too.
Result<std::vector<Document>> Parse(std::string_view text);
Result<std::vector<Document>> Parse(std::string_view text, const ParseOptions& options);

/// The node as a generic Value with YAML 1.2 core-schema typing of plain
/// scalars (null, true/false, decimal, 0o octal and 0x hex integers, floats,
/// .inf, .nan); quoted and block scalars are text; explicit tags (!!str,
/// !!int, ...) win. Aliases are replaced by a copy of their anchor's value and
/// "<<" merge keys are folded into their mapping (explicit keys win). Keys
/// that are not text are written in their %v form.
Result<Value> ToValue(const Node& node);
/// The same, also noting in `texts` the source text of every plain scalar
/// typed as a number or boolean, by source path ("/a/b/0"), for record decoding.
Result<Value> ToValue(const Node& node, std::map<std::string, std::string>& texts);

/// Every document of `text` as a Value, in order (an empty document is null).
Result<std::vector<Value>> DecodeAll(std::string_view text);
/// The first document of `text` as a Value; null for an empty stream.
Result<Value> Decode(std::string_view text);

/// The YAML 1.2 core-schema value of a plain scalar's text.
Value ResolvePlainScalar(std::string_view text);

/// How `Marshal` writes.
struct MarshalOptions {
  int indent = 4;  ///< blanks per nesting level
  json::KeyOrder order = json::KeyOrder::Sorted;
};

/// The YAML text of `value` as Go's yaml.v3 encoder writes it: block style,
/// text quoted only where it would read back as something else, multi-line
/// text as a literal block, a final line feed.
std::string Marshal(const Value& value, const MarshalOptions& options = {});

/// What the writer may do with a text written as a scalar.
struct ScalarAnalysis {
  bool plainAllowed = true;    ///< unquoted in block context (reading back as text aside)
  bool singleAllowed = true;   ///< in single quotes
  bool blockAllowed = true;    ///< as a literal or folded block
  bool multiline = false;      ///< holds a line break
  bool flowIndicators = false; ///< holds characters that end a plain scalar in a flow collection
};
/// The writer's analysis of `text` (text that is not valid UTF-8 only goes in double quotes).
ScalarAnalysis AnalyzeScalar(std::string_view text);
/// True when `text` written plain would read back as something else (a
/// number, a boolean, null, or a YAML 1.1 boolean or base-60 number).
bool NeedsQuotes(std::string_view text);
/// `text` in double quotes, escaped as the writer escapes.
std::string DoubleQuoted(std::string_view text);
/// `text` in single quotes (quotes doubled); only for texts AnalyzeScalar allows so.
std::string SingleQuoted(std::string_view text);

/// A record (or any field type) as YAML: manifest keys in field order, maps
/// sorted, fields left out only where they say so.
template <class T>
std::string MarshalRecord(const T& v, int indent = 4) {
  return Marshal(record::toValue(v, record::Format::YAML), MarshalOptions{indent, json::KeyOrder::Stored});
}

/// The manifest writer: like MarshalRecord but every empty field is left out.
/// Writing an unchanged record twice gives the same bytes.
template <class T>
std::string MarshalManifest(const T& v, int indent = 4) {
  return Marshal(record::toValue(v, record::Format::YAML, true), MarshalOptions{indent, json::KeyOrder::Stored});
}

/// Every document of `text` decoded into a T. By default keys are matched
/// exactly as the manifest keys are written and text fields take numbers and
/// booleans, as a YAML document decoded straight into a record does.
template <class T>
Result<std::vector<T>> DecodeAllInto(std::string_view text,
                                     const record::DecodeOptions& options = {.exactKeys = true, .scalarsToText = true}) {
  auto docs = Parse(text);
  if (!docs) return fail(docs.error());
  std::vector<T> out;
  out.reserve(docs->size());
  for (const auto& d : *docs) {
    std::map<std::string, std::string> texts;
    auto v = ToValue(d.root, texts);
    if (!v) return fail(v.error());
    record::DecodeOptions o = options;
    o.scalarTexts = &texts;
    T r{};
    if (auto st = record::decode(*v, r, o); !st) return fail(st.error());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvatine::yaml
