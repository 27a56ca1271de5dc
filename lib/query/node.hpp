#pragma once
// The document model of the "sift" query engine: one tree of nodes for a JSON,
// TOML or CSV file. Nodes read from a file remember where their value stood,
// so a writer can splice changed values into the original text and keep
// everything else (comments, key order, layout, number texts) byte for byte.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::query {

enum class Kind { Null, Bool, Integer, Float, String, DateTime, Map, List };

/// "null", "bool", "integer", "float", "string", "date-time", "map", "list".
std::string_view KindName(Kind kind);

struct Node;
using NodePtr = std::shared_ptr<Node>;

inline constexpr size_t npos = static_cast<size_t>(-1);

struct Node {
  Kind kind = Kind::Null;
  /// The print form of a scalar: a string's text, "true"/"false", a number
  /// as the engine prints it, a date-time in RFC 3339.
  std::string text;
  /// A JSON number as written in the file.
  std::string raw;
  /// The members of a map, in file order (a later duplicate key wins on lookup).
  std::vector<std::pair<std::string, NodePtr>> members;
  /// The elements of a list.
  std::vector<NodePtr> items;
  /// Byte range of the value in the source text; npos when it has none that
  /// can be replaced in place.
  size_t begin = npos, end = npos;
  /// Byte range of the member's key in the source, for a map member; npos otherwise.
  size_t keyBegin = npos, keyEnd = npos;
  /// Read from the source (false for nodes made by a put).
  bool fromSource = false;
  /// A put replaced the value: the writer splices it at [begin, end).
  bool changed = false;
  /// Index into the format's own per-node facts (TOML tables, CSV records); -1 for none.
  int tag = -1;

  bool isMap() const { return kind == Kind::Map; }
  bool isList() const { return kind == Kind::List; }
  bool isScalar() const { return kind != Kind::Map && kind != Kind::List; }
  /// The member `key` (the last one of that name), or null.
  NodePtr member(std::string_view key) const;
  /// Becomes the string `value`, marked changed; children are dropped.
  void setString(std::string value);

  static NodePtr string(std::string value);
  static NodePtr map();
};

/// The node's text form: scalars as `text`; maps and lists as compact JSON
/// with sorted keys.
std::string Print(const Node& node);
/// The node as a generic value (numbers as numbers, date-times as texts).
Value ToValue(const Node& node);
/// Go's default print form of a 64-bit float (1e+06, 1.5, 3).
std::string FormatFloat(double v);

/// One file held as a tree, with the writer of its format.
class Document {
 public:
  virtual ~Document() = default;
  /// The root node (a map for TOML, a list of row maps for CSV).
  NodePtr root;
  /// The text as read.
  std::string source;
  /// The file's text with every put applied; unchanged parts stay byte for byte.
  virtual Result<std::string> Write() const = 0;
};

/// One replacement of source bytes [begin, end) by `text`.
struct Edit {
  size_t begin = 0, end = 0;
  std::string text;
};
/// `source` with the edits applied (in order of position; ties keep their order).
std::string ApplyEdits(std::string_view source, std::vector<Edit> edits);
/// `s` as a JSON string literal, which is a TOML basic string too: control
/// characters escaped, bytes that are no UTF-8 as U+FFFD; <, > and & stay as they are.
std::string QuoteJSON(std::string_view s);

/// Reads a JSON text. Numbers keep their text; integers are exact at any size.
Result<std::shared_ptr<Document>> ParseJSON(std::string_view text);
/// Reads a TOML text.
Result<std::shared_ptr<Document>> ParseTOML(std::string_view text);

/// A CSV text without any record.
inline const Error ErrNoCSVRecord("no csv record found");
/// Reads a CSV text as a list of rows, each a map from header to cell text;
/// records whose cells are all empty are left out. `comment` 0 means none.
/// The writer rewrites only the records whose cells changed.
Result<std::shared_ptr<Document>> ParseCSV(std::string_view text, char32_t comma = ',', char32_t comment = '#');

}  // namespace korvatine::query
