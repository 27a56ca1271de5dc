/*
 * Implements the command tree: finding the command a line names, parsing its flags, running its
 * action with the hooks around it, and writing help and errors. execute drives it: find walks down
 * from the root word by word, and executeThis parses what is left and calls the action. The action
 * reads its flags through the lookup methods, which search the command and then its ancestors. A
 * request for help travels as the error ErrHelp, which execute turns into printed help and
 * success.
 */
#include "lib/cli/command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"

namespace korvatine::cli {

namespace {

io::FdWriter stdoutWriter(STDOUT_FILENO);
io::FdWriter stderrWriter(STDERR_FILENO);

// Names in the command list are padded to at least this width, so short names still line up.
constexpr size_t kMinNamePadding = 11;

std::string trimRightSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string rpad(const std::string& s, size_t n) { return s.size() >= n ? s : s + std::string(n - s.size(), ' '); }

// Edit distance with two rows: prev[j] is the distance from the first i-1 characters of a to the
// first j of b. The swap leaves the finished row in prev, so the answer is read there, also when a
// is empty. "dif" to "diff" gives 1.
size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// A flag with a noOptDefVal may stand without a value. An unknown flag gives false, so
// flagTakesValue assumes that the word after it is its value.
bool hasNoOptDefVal(const FlagSet& fs, const std::string& name) {
  Flag* f = fs.lookup(name);
  return f && !f->noOptDefVal.empty();
}

bool shortHasNoOptDefVal(const FlagSet& fs, const std::string& name) {
  if (name.empty()) return false;
  Flag* f = fs.lookupShorthand(name[0]);
  return f && !f->noOptDefVal.empty();
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Whether the word is a flag whose value comes in the next word.
bool flagTakesValue(const FlagSet& fs, const std::string& s) {
  if (s.find('=') != std::string::npos) return false;
  if (startsWith(s, "--")) return !hasNoOptDefVal(fs, s.substr(2));
  // Only a single short flag such as "-o" can take the next word; "-ofile" or a group of letters
  // is taken as complete in itself.
  return startsWith(s, "-") && s.size() == 2 && !shortHasNoOptDefVal(fs, s.substr(1));
}

}  // namespace

std::string directiveString(int d) {
  static const std::pair<int, const char*> names[] = {
      {ShellCompDirectiveError, "ShellCompDirectiveError"},
      {ShellCompDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {ShellCompDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {ShellCompDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {ShellCompDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
      {ShellCompDirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  // The six bits add up to 63, so a larger or negative number holds something undefined. Within
  // the range, 6 gives "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp".
  if (d < 0 || d >= 64) return format("ERROR: unexpected ShellCompDirective value: %d", d);
  std::string out;
  for (const auto& [bit, name] : names) {
    if (!(d & bit)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

Error exitWith(int code) { return Error::withPayload(format("exit status %d", code), ExitCode{code}); }

// Codes must be zero or more: execute takes a negative result as no code at all and prints the
// error.
int exitCodeOf(const Error& err) {
  const ExitCode* e = err.as<ExitCode>();
  return e ? e->code : -1;
}

Status ArbitraryArgs(const Command&, const std::vector<std::string>&) { return {}; }

Status NoArgs(const Command& c, const std::vector<std::string>& args) {
  if (!args.empty()) return fail(format("unknown command %q for %q", args[0], c.commandPath()));
  return {};
}

ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) > n)
      return fail(format("accepts at most %d arg(s), received %d", n, static_cast<int>(args.size())));
    return {};
  };
}

ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) != n)
      return fail(format("accepts %d arg(s), received %d", n, static_cast<int>(args.size())));
    return {};
  };
}

ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) < n)
      return fail(format("requires at least %d arg(s), only received %d", n, static_cast<int>(args.size())));
    return {};
  };
}

Command::Command(std::string use_, std::string shortHelp_, std::string longHelp_)
    : use(std::move(use_)), shortHelp(std::move(shortHelp_)), longHelp(std::move(longHelp_)) {
  // name() reads `use`, which the initializer list has set by now. The help flag is local, so each
  // command has its own with its own text.
  std::string n = name();
  flags_.addBool("help", "h", false, "help for " + (n.empty() ? std::string("this command") : n));
}

// Takes ownership. The returned reference stays valid when more children are added, since the
// vector moves the pointers and not the commands.
Command& Command::add(std::unique_ptr<Command> child) {
  if (child.get() == this) throw std::logic_error("command can't be a child of itself");
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Erasing destroys the child with its whole subtree, so pointers and references into it are dead
// afterwards.
void Command::remove(Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it != children_.end()) children_.erase(it);
}

Command& Command::root() { return parent_ ? parent_->root() : *this; }
const Command& Command::root() const { return parent_ ? parent_->root() : *this; }

std::vector<Command*> Command::commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
  return out;
}

std::string Command::name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

std::string Command::useLine() const {
  std::string line = parent_ ? parent_->commandPath() + " " + use : use;
  if (disableFlagsInUseLine) return line;
  if (allFlags().hasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::hasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailableCommand(); });
}

bool Command::isHelpCommand() const { return helpCommand_; }

bool Command::isAvailableCommand() const {
  if (hidden || isHelpCommand()) return false;
  return runnable() || hasAvailableSubCommands();
}

// The set shares the flag objects with this command and does not copy them. executeThis relies on
// that: it parses into a temporary set and reads the values back through lookupFlag.
FlagSet Command::localFlags() const {
  FlagSet fs;
  for (const auto& f : flags_.sorted()) fs.addShared(f);
  for (const auto& f : persistentFlags_.sorted()) fs.addShared(f);
  return fs;
}

// A flag defined on this command hides an ancestor's flag of the same name.
FlagSet Command::inheritedFlags() const {
  FlagSet own = localFlags();
  FlagSet fs;
  for (const Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistentFlags_.sorted())
      if (!own.lookup(f->name)) fs.addShared(f);
  return fs;
}

FlagSet Command::allFlags() const {
  FlagSet fs = localFlags();
  for (const auto& f : inheritedFlags().sorted()) fs.addShared(f);
  return fs;
}

Flag* Command::lookupFlag(const std::string& n) const {
  if (Flag* f = flags_.lookup(n)) return f;
  for (const Command* c = this; c; c = c->parent_)
    if (Flag* f = c->persistentFlags_.lookup(n)) return f;
  return nullptr;
}

namespace {
// Asking for an undefined flag is a programming error and throws, so a misspelled name does not
// pass for a flag left unset.
const Flag& mustFlag(const Command& c, const std::string& n) {
  Flag* f = c.lookupFlag(n);
  if (!f) throw std::logic_error("command " + c.commandPath() + " has no flag --" + n);
  return *f;
}
}  // namespace

bool Command::boolFlag(const std::string& n) const { return boolValue(mustFlag(*this, n)); }
std::string Command::stringFlag(const std::string& n) const { return stringValue(mustFlag(*this, n)); }
std::vector<std::string> Command::stringArrayFlag(const std::string& n) const {
  return stringArrayValue(mustFlag(*this, n));
}
bool Command::flagChanged(const std::string& n) const { return mustFlag(*this, n).changed; }

// The width is that of the longest sibling name, hidden ones included, but at least
// kMinNamePadding: with a longest name of 14 characters all are padded to 14.
size_t Command::namePadding() const {
  if (!parent_) return kMinNamePadding;
  size_t m = 0;
  for (const auto& c : parent_->children_) m = std::max(m, c->name().size());
  return std::max(m, kMinNamePadding);
}

std::string Command::usageString() const {
  std::string s = "Usage:";
  if (runnable()) s += "\n  " + useLine();
  if (hasAvailableSubCommands()) s += "\n  " + commandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + name();
    for (const auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (hasAvailableSubCommands()) {
    s += "\n\nAvailable Commands:";
    // The help command does not count as available, so it is let in by name.
    for (Command* c : commands())
      if (c->isAvailableCommand() || c->name() == "help") s += "\n  " + rpad(c->name(), c->namePadding()) + " " + c->shortHelp;
  }
  FlagSet local = localFlags();
  if (local.hasAvailableFlags()) s += "\n\nFlags:\n" + trimRightSpace(local.usages());
  FlagSet inherited = inheritedFlags();
  if (inherited.hasAvailableFlags()) s += "\n\nGlobal Flags:\n" + trimRightSpace(inherited.usages());
  if (hasAvailableSubCommands())
    s += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::helpString() const {
  std::string s;
  const std::string& text = longHelp.empty() ? shortHelp : longHelp;
  if (!text.empty()) s += trimRightSpace(text) + "\n\n";
  if (runnable() || hasSubCommands()) s += usageString();
  return s;
}

// The order is this command's writer, the root's, then standard output; commands in between are
// not asked. The writer is not owned and must outlive its use here.
io::Writer& Command::out() const {
  const Command& r = root();
  if (out_) return *out_;
  if (r.out_) return *r.out_;
  return stdoutWriter;
}

io::Writer& Command::err() const {
  const Command& r = root();
  if (err_) return *err_;
  if (r.err_) return *r.err_;
  return stderrWriter;
}

// Returns the words that may name a subcommand. If --out takes a value, {"--out", "x", "diff"}
// gives {"diff"}. A lone "-" and empty words are dropped, and the scan stops at "--".
std::vector<std::string> Command::stripFlags(const std::vector<std::string>& args) const {
  FlagSet fs = allFlags();
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (flagTakesValue(fs, s)) {
      // The next word is this flag's value; a flag at the very end ends the scan.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// Removes the first match that is not a flag's value: if --name takes one, {"--name", "diff",
// "diff"} becomes {"--name", "diff"}. It must judge flags as stripFlags does, or it could remove a
// different word from the one found there.
std::vector<std::string> Command::argsMinusFirst(const std::vector<std::string>& args, const std::string& word) const {
  FlagSet fs = allFlags();
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (flagTakesValue(fs, s)) {
      ++pos;
      continue;
    }
    if (!startsWith(s, "-") && s == word) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

Command* Command::findNext(const std::string& word) const {
  for (const auto& c : children_) {
    if (c->name() == word || std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) {
      // Remembered for calledAs, so a command can tell which alias was used.
      c->calledAs_ = word;
      return c.get();
    }
  }
  return nullptr;
}

// Ignoring case, a name is offered when it is at most two edits away or begins with the word. Very
// short names therefore match easily: "ls" and "cd" are two edits apart.
std::string Command::suggestionsFor(const std::string& word) const {
  std::string out;
  for (Command* c : commands()) {
    if (!c->isAvailableCommand()) continue;
    if (levenshtein(strings::ToLowerASCII(word), strings::ToLowerASCII(c->name())) <= 2 || startsWith(strings::ToLowerASCII(c->name()), strings::ToLowerASCII(word)))
      out += "\t" + c->name() + "\n";
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

// Flags before the command name stay in the rest, to be parsed by the command found. If --name is
// a persistent root flag that takes a value, {"--name", "x", "pipeline", "diff", "a"} ends at diff
// with {"--name", "x", "a"}.
Result<std::pair<Command*, std::vector<std::string>>> Command::find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    std::vector<std::string> words = c->stripFlags(rest);
    if (words.empty()) break;
    Command* next = c->findNext(words[0]);
    if (!next) break;
    rest = c->argsMinusFirst(rest, words[0]);
    c = next;
  }
  // Only a root without an argument rule rejects a leftover word here. A subcommand gets it as a
  // positional argument and leaves the decision to its own rule.
  if (!c->args && c->hasSubCommands() && !c->parent_) {
    std::vector<std::string> words = c->stripFlags(rest);
    if (!words.empty())
      return fail(format("unknown command %q for %q", words[0], c->commandPath()) + c->suggestionsFor(words[0]));
  }
  return std::make_pair(c, rest);
}

Status Command::executeThis(const std::vector<std::string>& argv) {
  std::vector<std::string> positional;
  if (disableFlagParsing) {
    positional = argv;
  } else {
    auto st = allFlags().parse(argv, positional);
    if (!st) return st;
    // Help is tested before the argument rule, so --help works even when required arguments are
    // missing. With flag parsing disabled it is not tested, and the word reaches the action.
    if (lookupFlag("help") && boolFlag("help")) return fail(ErrHelp);
  }
  if (!runnable()) return fail(ErrHelp);
  auto st = args ? this->args(*this, positional) : ArbitraryArgs(*this, positional);
  if (!st) return st;
  // The nearest hook going upwards wins and the rest are skipped, so a command's own hook replaces
  // its ancestor's. It receives the command being run, not the one that defines it.
  for (Command* p = this; p; p = p->parent_) {
    if (!p->persistentPreRun) continue;
    st = p->persistentPreRun(*this, positional);
    if (!st) return st;
    break;
  }
  // A failing action returns here, so the post-run hook does not run after an error.
  st = run(*this, positional);
  if (!st) return st;
  for (Command* p = this; p; p = p->parent_) {
    if (!p->persistentPostRun) continue;
    st = p->persistentPostRun(*this, positional);
    if (!st) return st;
    break;
  }
  return {};
}

Status Command::execute(const std::vector<std::string>& argv) {
  // Must come before find, or the default commands could not be found.
  if (defaultCommands) initDefaultCommands();
  auto found = find(argv);
  if (!found) {
    err().Write("Error: " + url::RedactText(found.error().message()) + "\n");
    err().Write("Run '" + commandPath() + " --help' for usage.\n");
    return fail(found.error());
  }
  Command* cmd = found->first;
  auto st = cmd->executeThis(found->second);
  if (st) return {};
  const Error& e = st.error();
  if (e.is(ErrHelp)) {
    cmd->out().Write(cmd->helpString());
    return {};
  }
  // An error with an exit code has been reported already, so it goes to the caller without any
  // output.
  if (exitCodeOf(e) >= 0) return st;
  err().Write("Error: " + url::RedactText(e.message()) + "\n");
  // Usage can be silenced on the failing command or, for the whole tree, on the command that
  // execute was called on.
  if (!cmd->silenceUsage && !silenceUsage) err().Write(cmd->usageString() + "\n");
  return st;
}

}  // namespace korvatine::cli
