#pragma once
// Edits of YAML text that change only the bytes they must: a node replaced by
// a scalar, an item added to a sequence, keys added to a mapping. Every other
// byte of the text (comments, quoting, indentation, order, other documents)
// stays as it was.
//
//   auto docs = yaml::Parse(text);
//   yamlpath::Editor ed(text, docs->at(0));
//   yamlpath::Splice edits;
//   ed.ReplaceWithScalar(*tagNode, "1.10", std::nullopt, edits);
//   auto out = edits.Apply(text);   // "tag: \"1.10\"" in place of "tag: 1.0.0"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::yamlpath {

/// Byte edits of one text, made together.
class Splice {
 public:
  /// Replaces the bytes [start, end) by `text`.
  void Replace(size_t start, size_t end, std::string text);
  /// Inserts `text` before the byte at `at`.
  void Insert(size_t at, std::string text) { Replace(at, at, std::move(text)); }
  bool empty() const { return edits_.empty(); }
  /// The one edit this splice makes, or null when it makes none or several.
  struct Edit {
    size_t start, end;
    std::string text;
  };
  const Edit* Only() const { return edits_.size() == 1 ? &edits_.front() : nullptr; }
  /// The text with every edit made. Edits that overlap are an error.
  Result<std::string> Apply(std::string_view text) const;

 private:
  std::vector<Edit> edits_;
};

/// Wrapped by the error of an edit that would put a comment inside a flow
/// collection, where it would swallow the rest of the line.
inline const Error ErrCommentInFlow("a comment cannot be written inside a flow collection");

/// The one-line YAML form of the text `value`: plain when it reads back as the
/// same text (inside a flow collection also without ",[]{}"), else
/// double-quoted. With `like`, the quotes of a single- or double-quoted
/// scalar are kept.
std::string ScalarText(std::string_view value, const yaml::Node* like = nullptr, bool inFlow = false);

/// A value added below a mapping: one nested single-key mapping per key,
/// down to a scalar or a sequence holding it as its only item.
struct NewValue {
  std::vector<std::string> keys;  ///< key names, outermost first
  std::string scalar;             ///< the text of the scalar (written as ScalarText gives it)
  bool inSequence = false;        ///< the scalar is the only item of a sequence
  std::optional<std::string> comment;  ///< written after the scalar as "# comment"
};

/// Edits one document of a text. The document must be a parse of that text.
class Editor {
 public:
  Editor(std::string_view text, const yaml::Document& doc);

  /// Replaces `node` (and its tag) by the text scalar `value`, keeping the
  /// quotes of a quoted scalar (see ScalarText); with `comment`, the comment
  /// that follows it on its line is replaced by "# comment" (or one is added).
  Status ReplaceWithScalar(const yaml::Node& node, std::string_view value, const std::optional<std::string>& comment,
                           Splice& out) const;

  /// Adds the text scalar `value` as the last item of `sequence`, at the column of its items.
  Status AppendToSequence(const yaml::Node& sequence, std::string_view value,
                          const std::optional<std::string>& comment, Splice& out) const;

  /// Adds `value` to `mapping`, or makes it the document's content when
  /// `mapping` is null (an empty or null document). New keys go after the
  /// mapping's entries at their column, each level `indent` columns deeper;
  /// a first key the mapping holds with a null value takes the new value.
  /// Anything but a mapping is an error.
  Status AddToMapping(const yaml::Node* mapping, const NewValue& value, int indent, Splice& out) const;

 private:
  size_t colonAfter(const yaml::Node& key) const;
  size_t explicitKeyIndicator(const yaml::Node& key) const;
  std::vector<size_t> dashes(const yaml::Node& sequence) const;
  size_t effectiveEnd(const yaml::Node& node) const;
  std::string block(const NewValue& v, int column, int indent) const;
  std::string flow(const NewValue& v) const;
  const yaml::Node* parentOf(const yaml::Node& node) const;
  bool inFlow(const yaml::Node& node) const;

  std::string_view text_;
  const yaml::Document& doc_;
  std::string_view lb_;
  std::map<const yaml::Node*, const yaml::Node*> parents_;
};

}  // namespace korvatine::yamlpath
