#pragma once
// HTML to CommonMark: turns rendered HTML (release notes, changelog
// sections) back into Markdown text. Block structure, emphasis, code, links,
// images, lists, quotes and tables survive; scripts, styles and comments are
// dropped; literal text is escaped so it stays literal.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::htmlmd {

/// Elements nested deeper than this make Convert fail instead of recursing on.
inline constexpr int kMaxDepth = 256;

/// The Markdown form of `html` (a fragment or a document), without leading or
/// trailing blank lines.
Result<std::string> Convert(std::string_view html);

}  // namespace korvatine::htmlmd
