#pragma once
// Reading a whole XML document in the character set its declaration names:
// a set other than UTF-8 is converted by libxml2 (through iconv) while it is
// read; text comes back in UTF-8. No DTD is loaded, no entity is expanded
// (references to declared entities are left out of the text) and nothing is
// fetched from the network.

#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/xml/xml.hpp"

namespace korvatine::xml {

/// The character set named by the XML declaration at the start of `text`
/// ("" when there is none or it names none).
std::string DeclaredEncoding(std::string_view text);

/// The root element of a well-formed document, with its children and text as
/// `Element` describes them. Fails with "no decoder found for: %s" when the
/// declared character set cannot be converted, and with "XML syntax error on
/// line %d: %s" for a document that is not well-formed.
Result<Element> ParseDocument(std::string_view text);

}  // namespace korvatine::xml
