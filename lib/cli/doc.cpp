/*
 * Renders a command and its flags as documentation text, either Markdown pages or one roff manual
 * page. genMarkdown builds one page as a string; genMarkdownTree calls it for a command and its
 * shown descendants and is the one place here that writes to disk. genManPage writes the head
 * sections for the root, then manCommands recurses through the commands below it. Plain text bound
 * for roff goes through roffText or roffParagraphs, while the roff requests and font changes
 * around it are added unescaped.
 */
#include "lib/cli/doc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"

namespace korvatine::cli {

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

bool autoGenTagDisabled(const Command& cmd) {
  for (const Command* c = &cmd; c; c = c->parent())
    if (c->disableAutoGenTag) return true;
  return false;
}

// Must test the same conditions as the link list in genMarkdown, or a page would get a heading
// with nothing under it. A root whose children are all hidden has no such section.
bool hasSeeAlso(const Command& cmd) {
  if (cmd.parent()) return true;
  for (Command* c : cmd.commands())
    if (c->isAvailableCommand()) return true;
  return false;
}

std::string today() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_mon counts from 0 and tm_year from 1900, so 2 and 124 become "Mar" and 2024. The day is not
  // padded, and the table keeps month names English in any locale.
  return format("%d-%s-%d", tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900);
}

// Works on the text of the path alone, without asking the file system: "./out/" and "a.md" give
// "out/a.md".
std::string cleanJoin(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

// Roff: a backslash is \e, a minus sign \-, and a line must not start with a
// control character.
std::string roffText(const std::string& text) {
  std::string out;
  // True at first because the caller may place the text at the start of an output line. In
  // mid-line the extra "\&" does no harm, as it prints nothing and has no width.
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = c == '\n';
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

// Text as roff paragraphs: a blank line starts a paragraph, every other line
// break is kept.
std::string roffParagraphs(const std::string& text) {
  std::string out;
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
  size_t start = 0;
  while (start < trimmed.size() && trimmed[start] == '\n') ++start;
  bool first = true;
  // Remembers empty lines until the next text line, so a run of them yields one break:
  // "a\nb\n\n\nc" becomes a, .br, b, .PP, c.
  bool blank = false;
  size_t pos = start;
  // `<=` lets empty text pass through once as a single empty line, which adds nothing to the
  // output.
  while (pos <= trimmed.size()) {
    size_t nl = trimmed.find('\n', pos);
    std::string line = trimmed.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.empty()) {
      blank = true;
    } else {
      if (!first) out += blank ? ".PP\n" : ".br\n";
      out += roffText(line) + "\n";
      first = false;
      blank = false;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string roffFlags(const FlagSet& fs) {
  std::string out;
  for (const auto& f : fs.sorted()) {
    if (f->hidden) continue;
    // .TP takes the next output line as the tag and what follows as its indented body, so names
    // and type must stay on one line.
    out += ".TP\n";
    if (!f->shorthand.empty()) out += "\\fB\\-" + roffText(f->shorthand) + "\\fR, ";
    out += "\\fB\\-\\-" + roffText(f->name) + "\\fR";
    std::string type = f->value->Type();
    if (type != "bool") out += " \\fI" + type + "\\fR";
    out += "\n" + roffText(f->usage);
    std::string t = f->value->Type();
    bool zero = (t == "bool" && f->defValue == "false") || (t == "string" && f->defValue.empty()) ||
                (t == "stringArray" && f->defValue == "[]");
    // Quoting comes before roff escaping, so backslashes added by %q are escaped as well.
    if (!zero) out += roffText(t == "string" ? format(" (default %q)", f->defValue) : " (default " + f->defValue + ")");
    out += "\n";
  }
  return out;
}

// Visits parents before their children and gives each a .SS at the same level, told apart by the
// full command path. Skipping a command also skips everything below it.
void manCommands(const Command& cmd, std::string& out) {
  for (Command* c : cmd.commands()) {
    if (!c->isAvailableCommand()) continue;
    out += ".SS \"" + roffText(c->commandPath()) + "\"\n";
    out += roffParagraphs(c->shortHelp);
    if (c->runnable()) out += ".PP\n\\fBUsage:\\fR " + roffText(c->useLine()) + "\n";
    if (!c->longHelp.empty()) out += ".PP\n" + roffParagraphs(c->longHelp);
    // .nf keeps the example's line breaks until .fi. The newline before .fi is needed because a
    // request counts only at the start of a line.
    if (!c->example.empty()) out += ".PP\n\\fBExamples:\\fR\n.PP\n.RS 4\n.nf\n" + roffText(c->example) + "\n.fi\n.RE\n";
    FlagSet local = c->localFlags();
    if (local.hasAvailableFlags()) out += ".PP\n\\fBOptions:\\fR\n.RS 4\n" + roffFlags(local) + ".RE\n";
    manCommands(*c, out);
  }
}

}  // namespace

std::string genMarkdown(const Command& cmd, const LinkHandler& linkHandler) {
  std::string name = cmd.commandPath();
  std::string s = "## " + name + "\n\n" + cmd.shortHelp + "\n\n";
  if (!cmd.longHelp.empty()) s += "### Synopsis\n\n" + cmd.longHelp + "\n\n";
  if (cmd.runnable()) s += "```\n" + cmd.useLine() + "\n```\n\n";
  if (!cmd.example.empty()) s += "### Examples\n\n```\n" + cmd.example + "\n```\n\n";
  FlagSet local = cmd.localFlags();
  // usages() ends each row with a newline, so the closing fence follows directly, unlike after the
  // use line and the example.
  if (local.hasAvailableFlags()) s += "### Options\n\n```\n" + local.usages() + "```\n\n";
  FlagSet inherited = cmd.inheritedFlags();
  if (inherited.hasAvailableFlags()) s += "### Options inherited from parent commands\n\n```\n" + inherited.usages() + "```\n\n";
  if (hasSeeAlso(cmd)) {
    s += "### SEE ALSO\n\n";
    if (const Command* p = cmd.parent()) {
      std::string pname = p->commandPath();
      // The target has to follow the file naming in genMarkdownTree, spaces turned into "_", for
      // the link to reach the page: "prog pipeline" gives "prog_pipeline.md".
      s += "* [" + pname + "](" + linkHandler(replaceAll(pname + ".md", " ", "_")) + ")\t - " + p->shortHelp + "\n";
    }
    for (Command* c : cmd.commands()) {
      if (!c->isAvailableCommand()) continue;
      std::string cname = name + " " + c->name();
      s += "* [" + cname + "](" + linkHandler(replaceAll(cname + ".md", " ", "_")) + ")\t - " + c->shortHelp + "\n";
    }
    s += "\n";
  }
  if (!autoGenTagDisabled(cmd)) s += "###### Auto generated on " + today() + "\n";
  return s;
}

// Writes the children's pages before the command's own and stops at the first failure, leaving
// pages already written in place. Availability is tested on children only, so the command passed
// in gets a page even when hidden.
Status genMarkdownTree(const Command& cmd, const std::string& dir, const FilePrepender& prepender,
                       const LinkHandler& linkHandler) {
  for (Command* c : cmd.commands()) {
    if (!c->isAvailableCommand()) continue;
    auto st = genMarkdownTree(*c, dir, prepender, linkHandler);
    if (!st) return st;
  }
  std::string filename = cleanJoin(dir, replaceAll(cmd.commandPath(), " ", "_") + ".md");
  // The prepender receives the path including `dir`, whereas the link handler sees bare file
  // names.
  return fs::WriteFile(filename, prepender(filename) + genMarkdown(cmd, linkHandler));
}

std::string genManPage(const Command& root, int section) {
  std::string name = root.name();
  std::string upper;
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // .nh turns hyphenation off. The empty third field of .TH is the date, so the page does not
  // change from day to day.
  std::string out = ".nh\n.TH \"" + roffText(upper) + "\" \"" + std::to_string(section) + "\" \"\" \"" +
                    roffText(name) + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + roffText(name) + " \\- " + roffText(root.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n";
  if (root.runnable()) out += roffText(root.useLine()) + "\n";
  // The break separates the two synopsis forms and is needed only if the use line was written
  // before.
  if (root.hasAvailableSubCommands()) out += (root.runnable() ? ".br\n" : "") + roffText(name) + " [command]\n";
  if (!root.longHelp.empty() || !root.shortHelp.empty())
    out += ".SH DESCRIPTION\n" + roffParagraphs(root.longHelp.empty() ? root.shortHelp : root.longHelp);
  FlagSet local = root.localFlags();
  if (local.hasAvailableFlags()) out += ".SH OPTIONS\n" + roffFlags(local);
  if (root.hasAvailableSubCommands()) {
    out += ".SH COMMANDS\n";
    manCommands(root, out);
  }
  return out;
}

}  // namespace korvatine::cli
