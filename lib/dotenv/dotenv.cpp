/*
 * Turns dotenv text into name and value pairs in one forward pass. Each turn of the main loop
 * either passes an empty line or a comment, or reads a name, the "=" and a quoted or plain value;
 * the first malformed entry ends the whole parse with an error. All steps share one index and one
 * line counter, and the line end after an entry is left for the loop to count.
 */
#include "lib/dotenv/dotenv.hpp"

#include <cctype>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"

namespace korvatine::dotenv {

namespace {

// Digits and dots are allowed only after the first character, so 1A is refused. The casts matter
// because the ctype functions are undefined for negative char values.
bool nameChar(char c, bool first) {
  return c == '_' || std::isalpha(static_cast<unsigned char>(c)) || (!first && (std::isdigit(static_cast<unsigned char>(c)) || c == '.'));
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> Parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  int line = 1;
  // Captures `line` by reference, so a message carries the line reached at the time of the call.
  auto error = [&](const std::string& what) { return fail(format("line %d: %s", line, what)); };
  while (i < text.size()) {
    // One entry: skip blanks, comments and empty lines first.
    while (i < text.size() && (blank(text[i]) || text[i] == '\r')) ++i;
    if (i >= text.size()) break;
    if (text[i] == '\n') {
      ++i;
      ++line;
      continue;
    }
    if (text[i] == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    // The word is a prefix only with a blank behind it, so export=1 and exported=1 define
    // variables of those names.
    if (text.substr(i).starts_with("export") && i + 6 < text.size() && blank(text[i + 6])) {
      i += 6;
      while (i < text.size() && blank(text[i])) ++i;
    }
    size_t start = i;
    while (i < text.size() && nameChar(text[i], i == start)) ++i;
    std::string name(text.substr(start, i - start));
    if (name.empty()) return error("a variable name is expected");
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return error(format("%q: \"=\" is expected after the name", name));
    ++i;
    while (i < text.size() && blank(text[i])) ++i;
    std::string value;
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
      char q = text[i++];
      bool closed = false;
      // `line` moves on inside a value of several lines, so the opening line is kept for the
      // unterminated error.
      int opened = line;
      while (i < text.size()) {
        char c = text[i++];
        if (c == q) {
          closed = true;
          break;
        }
        if (c == '\n') ++line;
        if (q == '"' && c == '\\' && i < text.size()) {
          char e = text[i++];
          switch (e) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '"': case '\\': case '$': value += e; break;
            // An unknown escape keeps its backslash, so \d stays two characters. An escaped line
            // end is counted here because the check above saw only the backslash.
            default: value += '\\'; value += e; if (e == '\n') ++line;
          }
          continue;
        }
        value += c;
      }
      if (!closed) return fail(format("line %d: %q: unterminated quoted value", opened, name));
      // Only blanks or a comment may follow a quoted value.
      while (i < text.size() && (blank(text[i]) || text[i] == '\r')) ++i;
      if (i < text.size() && text[i] == '#')
        while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size() && text[i] != '\n') return error(format("%q: unexpected text after the quoted value", name));
    } else {
      size_t vs = i;
      while (i < text.size() && text[i] != '\n') {
        // A "#" inside the value starts a comment only after a blank: a#b stays whole, while "a b
        // # note" ends up as "a b" once trimmed.
        if (text[i] == '#' && i > vs && blank(text[i - 1])) break;
        ++i;
      }
      value = std::string(text.substr(vs, i - vs));
      while (!value.empty() && (blank(value.back()) || value.back() == '\r')) value.pop_back();
      while (i < text.size() && text[i] != '\n') ++i;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> ReadFile(const std::string& path) {
  auto content = fs::ReadRegularFile(path);
  if (!content) return fail(content.error());
  auto vars = Parse(*content);
  if (!vars) return fail(format("%s: %s", path, vars.error().message()));
  return vars;
}

}  // namespace korvatine::dotenv
