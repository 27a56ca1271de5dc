/*
 * Renders release notes and target outcomes as text and stores captured console output. The three
 * record types share one helper, so each keeps a missing buffer distinct from an empty one.
 */
#include "pkg/core/result/result.hpp"

#include "lib/format/format.hpp"

namespace korvatine::core::result {

std::string Changelog::String() const {
  return format("Title: %s\nPublished At: %s\nLink: %s\nDescription: %s\n", Title, PublishedAt, URL, Body);
}

std::string Changelogs::String() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    // Each entry already ends in a line feed, so this one leaves a blank line between entries.
    if (i) out += "\n";
    out += (*this)[i].String();
  }
  return out;
}

namespace {
std::string consoleText(const std::string* buffer) { return buffer ? *buffer : "<nil>"; }
}  // namespace

void Source::SetConsoleOutput(const std::string* buffer) { ConsoleOutput = consoleText(buffer); }
void Condition::SetConsoleOutput(const std::string* buffer) { ConsoleOutput = consoleText(buffer); }
void Target::SetConsoleOutput(const std::string* buffer) { ConsoleOutput = consoleText(buffer); }

std::string Target::String() const {
  return format("%q => %q", Information, NewInformation) + format("\n%s - %s", Result, Description);
}

}  // namespace korvatine::core::result
