/*
 * Decides how much colour an output gets, measures its width and wraps text in ANSI escape codes.
 * The Profile from detectProfile() is meant to be passed to Style::render(), which returns the
 * text unchanged for NoColor.
 */
#include "lib/term/term.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvatine::term {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Profile detectProfile(int fd) {
  const char* force = std::getenv("CLICOLOR_FORCE");
  bool forced = force && *force && std::strcmp(force, "0") != 0;
  // Tested before the forced flag is used, so NO_COLOR wins over CLICOLOR_FORCE.
  if (std::getenv("NO_COLOR") != nullptr) return Profile::NoColor;
  if (!forced && !isTerminal(fd)) return Profile::NoColor;
  const char* t = std::getenv("TERM");
  std::string termName = t ? t : "";
  if (!forced && termName == "dumb") return Profile::NoColor;
  const char* ct = std::getenv("COLORTERM");
  std::string colorTerm = ct ? ct : "";
  if (colorTerm == "truecolor" || colorTerm == "24bit") return Profile::TrueColor;
  if (termName.find("256color") != std::string::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

std::optional<int> width(int fd) {
  struct winsize ws;
  // A terminal reporting zero columns counts as unknown, so callers never get a width of 0.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return static_cast<int>(ws.ws_col);
}

namespace {
std::string colourCode(int c, bool background) {
  // Foreground 1 gives 31, bright 9 gives 90 + 9 - 8 = 91, and 208 needs the palette form
  // 38;5;208.
  if (c < 8) return std::to_string((background ? 40 : 30) + c);
  if (c < 16) return std::to_string((background ? 100 : 90) + c - 8);
  return std::string(background ? "48;5;" : "38;5;") + std::to_string(c);
}
}  // namespace

std::string Style::render(std::string_view text, Profile profile) const {
  if (profile == Profile::NoColor) return std::string(text);
  std::string codes;
  auto add = [&](const std::string& c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold) add("1");
  if (faint) add("2");
  if (foreground >= 0) add(colourCode(foreground, false));
  if (background >= 0) add(colourCode(background, true));
  if (codes.empty()) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

}  // namespace korvatine::term
