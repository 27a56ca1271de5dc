#pragma once
// A look at the block layout of a YAML text, line by line, to tell without a
// parse that no document can hold a key a reader needs. It answers "may hold"
// wherever the text is written in a way it does not follow plainly.

#include <initializer_list>
#include <string_view>

namespace korvatine::yaml {

/// False only when no document of `text` (none when it does not parse) is a
/// mapping with one of `keys` among its own keys whose value is a mapping
/// with one of `children` among its own keys (with `children` empty: one of
/// `keys` alone). True for any text holding, before it can tell, what a
/// line-based reading of block mappings cannot follow: flow collections or
/// quoted scalars running past their line, quoted or explicit keys at the
/// levels looked at, anchors, tags or aliases on those values, "<<" merge
/// keys, tabs or other breaks than "\n" and "\r\n", directives, a byte order
/// mark anywhere, a root that is not a block mapping at column 0 (but a flow
/// collection at column 0 with more of its document after it, which fails
/// the parse).
bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children);

}  // namespace korvatine::yaml
