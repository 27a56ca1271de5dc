#pragma once
// An XML document kept token by token for editing: every declaration,
// comment, processing instruction, directive and piece of white space read
// is written back where it stood. Reading is strict and knows only the five
// predefined entities and character references: a DOCTYPE is kept as an
// opaque directive, never interpreted, so no entity is declared or expanded
// and nothing is fetched. The declared encoding is not converted; the bytes
// must be UTF-8.
//
// Writing: names as read (prefixes kept), attribute values in double quotes,
// an element without children self-closing, CDATA as escaped text, and
// & < > ' " in text and attribute values as the predefined entities.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::xml {

struct DocElement;

/// One token of a document or element content.
struct Node {
  enum class Kind { Element, Text, Comment, ProcInst, Directive };
  Kind kind = Kind::Text;
  /// Text: the decoded characters; Comment: between "<!--" and "-->";
  /// ProcInst: between "<?" and "?>"; Directive: between "<!" and ">".
  std::string data;
  std::unique_ptr<DocElement> element;  ///< Kind::Element
};

struct DocAttr {
  std::string space;  ///< prefix, "" when none
  std::string name;   ///< local name
  std::string value;  ///< decoded
};

struct DocElement {
  std::string space;  ///< prefix, "" when none
  std::string name;   ///< local name
  std::vector<DocAttr> attrs;
  std::vector<Node> children;
  DocElement* parent = nullptr;

  /// "prefix:name" or "name".
  std::string fullName() const { return space.empty() ? name : space + ":" + name; }
  /// The namespace URI bound to `prefix` here or in an ancestor ("" when none).
  std::string namespaceURI(std::string_view prefix) const;
};

/// A whole document.
struct Document {
  std::vector<Node> nodes;

  /// The first element of the top level, or null.
  DocElement* root() const;
};

/// The deepest element nesting Read accepts.
inline constexpr int kMaxDocumentDepth = 512;

/// Reads a whole document: exactly one root element, anything else at the
/// top level only white space, comments, processing instructions and
/// directives. Errors read "XML syntax error on line %d: %s".
Result<Document> Read(std::string_view text);

/// The document as text (see the top of this file).
std::string Write(const Document& doc);

/// The character data at the start of the element, up to its first child
/// element (comments and processing instructions skipped), trimmed.
std::string elemText(const DocElement& e);

/// Replaces that text: when it is only white space, by `text`; otherwise the
/// first occurrence of its trimmed form by `text`, so the white space around
/// the old value stays.
void setElemText(DocElement& e, std::string_view text);

/// A compiled element path: steps separated by "/", a leading "/" or none
/// starting at the document; tag names (a prefix, when written, must match),
/// "*", ".", "..", an empty step ("//") for every descendant; filters [n]
/// (from 1, negative from the last), [@a], [@a='v'], [tag], [tag='v'],
/// [f()] and [f()='v'] for text(), local-name(), name(), namespace-prefix()
/// and namespace-uri().
class ElementPath {
 public:
  static Result<ElementPath> Compile(std::string_view path);
  /// Every element the path selects, in document order of evaluation.
  std::vector<DocElement*> FindAll(const Document& doc) const;
  /// The first, or null.
  DocElement* Find(const Document& doc) const;

  struct Filter {
    enum class Kind { Position, Attr, AttrValue, Child, ChildValue, Func, FuncValue };
    Kind kind;
    int position = 0;
    std::string name;  ///< attribute, child tag or function name
    std::string value;
  };
  struct Step {
    enum class Kind { Tag, All, Self, Parent, Descendants };
    Kind kind;
    std::string space, name;
    std::vector<Filter> filters;
  };

 private:
  std::vector<Step> steps_;
};

}  // namespace korvatine::xml
