#pragma once
// XML text in two directions.
//
// Writing: an `Encoder` lays elements out the way Go's encoding/xml
// MarshalIndent does (one element per line, text kept on the line of its
// tags, an element without content written as start tag then end tag), so
// bodies written by either look the same byte for byte.
//
// Reading: `ParseFirstElement` is lenient about its surroundings. Whatever
// comes before the first start tag (text, comments, processing instructions,
// a DOCTYPE) is skipped, and reading stops at the end of that element, so an
// XML fragment can be picked out of a larger text such as a request body.
// The element itself must be well-formed. No DTD is ever seen by the parser,
// no entity is expanded and nothing is fetched from the network.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::xml {

/// An attribute: local name (namespace prefix dropped) and decoded value.
struct Attr {
  std::string name;
  std::string value;
};

/// An element read back: local name, attributes in document order, child
/// elements in document order and the character data directly inside it
/// (text and CDATA of this element only, concatenated; children's text is not
/// included).
struct Element {
  std::string name;
  std::vector<Attr> attrs;
  std::vector<Element> children;
  std::string text;

  /// The value of the attribute of that local name, or null when absent.
  const std::string* attr(std::string_view name) const;
};

/// Go's xml.EscapeString: `&<>"'`, tab, line feed and carriage return as
/// character references, runes outside the XML character range and invalid
/// UTF-8 bytes as U+FFFD.
std::string Escape(std::string_view text);

/// Writes elements with Go's indented layout. Names are written as given.
class Encoder {
 public:
  /// `prefix` starts every line, `indent` is repeated once per depth.
  /// Both empty gives everything on one line.
  Encoder(std::string prefix, std::string indent) : prefix_(std::move(prefix)), indent_(std::move(indent)) {}

  /// Opens an element with attributes written in the order given.
  void Start(std::string_view name, const std::vector<Attr>& attrs = {});
  /// Appends escaped character data to the innermost open element.
  void Text(std::string_view text);
  /// Closes the innermost open element; does nothing when none is open.
  void End();
  /// Start, Text, End in one call.
  void TextElement(std::string_view name, std::string_view text, const std::vector<Attr>& attrs = {});

  /// The text written so far (no line break after the last tag).
  const std::string& str() const { return out_; }

 private:
  void writeIndent(int depthDelta);

  std::string prefix_, indent_, out_;
  std::vector<std::string> open_;
  int depth_ = 0;
  bool indentedIn_ = false;
  bool putNewline_ = false;
};

/// Reads the first element of `text` (see the top of this file). Fails with
/// "EOF" when the text holds no start tag, and with the parser's message when
/// the element is not well-formed or ends before it is closed.
Result<Element> ParseFirstElement(std::string_view text);

}  // namespace korvatine::xml
