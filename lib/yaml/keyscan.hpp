#pragma once
// A look at the block layout of a YAML text, line by line, to tell without a
// parse that no document can hold a key a reader needs. It answers "may hold"
// wherever the text is written in a way it does not follow plainly.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// What MayHoldKeys reads of a text, for any keys: one reading answers the
/// questions of several readers of the same text. MayHold(keys, children)
/// is MayHoldKeys(text, keys, children). It refers to the text.
class KeyLayout {
 public:
  explicit KeyLayout(std::string_view text);
  bool MayHold(std::initializer_list<std::string_view> keys, std::initializer_list<std::string_view> children) const;

 private:
  // The answer where no root key tells: whether the text holds what the
  // reading cannot follow, before the reading ends.
  bool read(std::string_view text);
  // A root key up to where the reading ends, and the keys of its block
  // mapping value (children_[begin, end)); `any`: its value may hold any.
  struct Root {
    std::string_view key;
    bool any = false;
    size_t begin = 0, end = 0;
  };
  std::vector<Root> roots_;
  std::vector<std::string_view> children_;
  bool rest_ = true;
};

/// The entries of the root mapping of `text` under `keys`, cut out as they are
/// written (each from its key's line to the next key of the root), in their
/// order: a text whose parse gives the same values for those keys as a parse
/// of the whole. Only for texts the line-based reading is sure of: one
/// document, a block mapping at column 0, whose parse and conversion to Value
/// succeed (no key twice in a mapping, every line in a layout it follows).
/// Plain scalars may go on over the lines below (also starting on the line
/// below their key) where those lines stand deeper than the key or entry,
/// start with no indicator and hold no ": ", ":" at their end or " #" but
/// on the last one. Nullopt for anything else: flow collections other than
/// empty ones and one-line lists of scalars, quoted scalars running past
/// their line, plain scalars going on in other forms, anchors, aliases,
/// tags, "<<" merge keys, explicit keys, directives and document markers,
/// escapes in double-quoted keys, block scalars with an
/// indentation indicator, tabs, "\r", a byte order mark, text that is not
/// printable UTF-8, a root key that is one of `keys` then "/" (the source
/// paths of a decode would mix their numbers up). The caller then parses the
/// whole text.
std::optional<std::string> RootEntries(std::string_view text, std::initializer_list<std::string_view> keys);

}  // namespace korvatine::yaml
