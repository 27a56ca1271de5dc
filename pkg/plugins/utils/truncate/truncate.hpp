#pragma once
// Cutting texts to a number of characters, for bodies that forges limit.

#include <string>
#include <string_view>

namespace korvatine::plugins::utils::truncate {

/// `text` when it holds at most `n` characters (code points; an invalid UTF-8
/// byte counts as one), else its first `n` characters followed by "...".
/// `n` of 0 or less gives the empty text.
std::string String(std::string_view text, int n);

}  // namespace korvatine::plugins::utils::truncate
