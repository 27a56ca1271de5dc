#pragma once
// Line diffs: Myers' algorithm (linear space) and the unified format as GNU
// diff and git print it, so a diff shown to a user reads like the one their
// tools would show and applies with `patch`.

#include <string>
#include <string_view>
#include <vector>

namespace korvatine::diff {

/// Lines of context around each change in a unified diff.
inline constexpr int kContextLines = 3;

/// The marker line written after a line that has no final line feed.
inline constexpr std::string_view kNoNewlineMarker = "\\ No newline at end of file";

/// One run of changed lines: lines [oldBegin, oldEnd) of the old text are
/// replaced by lines [newBegin, newEnd) of the new text (0-based; either side
/// may be empty).
struct Change {
  size_t oldBegin = 0;  ///< first old line removed
  size_t oldEnd = 0;    ///< one past the last old line removed
  size_t newBegin = 0;  ///< first new line inserted
  size_t newEnd = 0;    ///< one past the last new line inserted
  bool operator==(const Change&) const = default;
};

/// The text cut into lines, each keeping its line feed; the last one lacks it
/// when the text does not end with one. A carriage return stays part of its
/// line, so "a\r\n" and "a\n" are different lines.
std::vector<std::string_view> SplitLines(std::string_view text);

/// The changes that turn `oldLines` into `newLines`, in order. The script is
/// minimal except on very large, very different inputs, where a cost limit
/// keeps the time bounded. Runs of changes are slid down past equal lines
/// (and then back to line up with a change on the other side), as git and
/// GNU diff do, so ambiguous edits come out the way users are used to.
std::vector<Change> Compare(const std::vector<std::string_view>& oldLines, const std::vector<std::string_view>& newLines);

/// The unified diff turning `oldText` into `newText`: the header lines
/// "--- fromName" and "+++ toName", then hunks with `kContextLines` lines of
/// context, changes at most twice that far apart sharing a hunk. A line
/// without final line feed is followed by `kNoNewlineMarker`. Equal texts give
/// the empty text.
std::string Diff(std::string_view fromName, std::string_view toName, std::string_view oldText,
                 std::string_view newText);

}  // namespace korvatine::diff
