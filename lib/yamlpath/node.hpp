#pragma once
// Helpers over the node trees of lib/yaml shared by the path searches, the
// byte editor and the encoder: type names for messages, alias resolution and
// the comments and line ends found in the source text between nodes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/yaml/yaml.hpp"

namespace korvatine::yamlpath {

/// The kind of `node` as messages name it: "mapping", "sequence", "alias",
/// or for a scalar "string", "integer", "float", "boolean" or "null".
std::string TypeName(const yaml::Node& node);

/// True for a scalar that reads as null: an empty plain scalar or a plain
/// "~" / "null" without a tag, or one tagged "!!null".
bool IsNull(const yaml::Node& node);

/// The anchors of one document, for following aliases.
class Anchors {
 public:
  /// Collects every anchored node below (and including) `root`.
  explicit Anchors(const yaml::Node& root);
  /// The node an alias stands for (the nearest definition before it), or
  /// null when it has none. Any other node is returned unchanged.
  const yaml::Node* Resolve(const yaml::Node& node) const;

 private:
  void collect(const yaml::Node& n);
  std::map<std::string, std::vector<const yaml::Node*>> defined_;
};

/// Every node of the tree under `root` mapped to the node that holds it
/// (mapping or sequence). Keys and values of a mapping both map to it.
std::map<const yaml::Node*, const yaml::Node*> Parents(const yaml::Node& root);

/// One comment of the source text.
struct Comment {
  size_t start = 0;       ///< the "#"
  size_t end = 0;         ///< the end of its line (before "\n" or "\r\n")
  size_t spaceStart = 0;  ///< where the blanks before it begin on its line
  int column = 0;         ///< column of the "#"
  bool ownLine = false;   ///< only blanks before it on its line
  int blankLinesBefore = 0;  ///< empty lines between the text before it and it
  std::string_view text(std::string_view src) const { return src.substr(start, end - start); }
};

/// The comments of the stretch [from, to) of `src`, which must lie between
/// nodes (no scalar content inside). A "#" counts when it begins the line or
/// follows a blank. `blankLinesAfter`, when given, receives the number of empty
/// lines after the last comment (or after `from`) up to `to`.
std::vector<Comment> CommentsBetween(std::string_view src, size_t from, size_t to, int* blankLinesAfter = nullptr);

/// The end of the line holding `pos`: the offset of its "\n" (or "\r" of
/// "\r\n"), or the end of the text.
size_t LineEnd(std::string_view src, size_t pos);
/// The offset of the first byte of the line holding `pos`.
size_t LineStart(std::string_view src, size_t pos);
/// The comment that follows `pos` on the same line with only blanks
/// between, if there is one.
std::optional<Comment> TrailingComment(std::string_view src, size_t pos);
/// The first `indicator` (":" or "-") at or after `from` that is not inside
/// a comment, or npos.
size_t FindIndicator(std::string_view src, size_t from, char indicator);
/// True for a scalar with no text at all (an omitted value). The parser
/// places such a scalar wherever the token before it ended, so its offsets
/// say nothing; the ":" or "-" that introduces it is what locates it.
bool IsEmptyScalar(const yaml::Node& node);
/// The ":" that follows the mapping key `key` with only blanks, line breaks
/// and comments between, or npos (an explicit key given no value).
size_t ValueIndicator(std::string_view src, const yaml::Node& key);
/// The ":" after the mapping key `key` (the key's end when it has none).
size_t ColonAfter(std::string_view src, const yaml::Node& key);
/// The offsets of the "-" of every item of the block sequence `sequence`.
std::vector<size_t> ItemDashes(std::string_view src, const yaml::Node& sequence);
/// Where the text of `node` really ends: past its last item or value even
/// when that is an omitted one, and for a block scalar at the end of its last
/// line with content (the line breaks and empty lines after it are layout).
size_t ContentEnd(std::string_view src, const yaml::Node& node);

/// The line break the text uses, as its first line ends ("\n", "\r\n" or "\r").
std::string_view LineBreak(std::string_view src);

}  // namespace korvatine::yamlpath
