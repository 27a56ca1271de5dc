#pragma once
// Terminal styling: whether a stream is a colour terminal, its width, and
// ANSI styles. An output that is not a terminal is always plain.

#include <optional>
#include <string>
#include <string_view>

namespace korvatine::term {

/// The colour support of an output.
enum class Profile { NoColor, ANSI, ANSI256, TrueColor };

/// Detects the colour profile of file descriptor `fd` from the environment:
/// no colour when it is not a terminal, when NO_COLOR is set (any value) or
/// when TERM is "dumb"; CLICOLOR_FORCE (not "0") forces ANSI colours.
Profile detectProfile(int fd);

/// The width in cells of the terminal on `fd`, when it can be read.
std::optional<int> width(int fd);

/// True when `fd` is a terminal.
bool isTerminal(int fd);

/// A text style: ANSI palette colours (-1 for none) and attributes.
struct Style {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool faint = false;

  /// `text` wrapped in the style's escape sequences (plain when the style is
  /// empty or `profile` has no colour).
  std::string render(std::string_view text, Profile profile) const;
};

}  // namespace korvatine::term
