#pragma once
// A small command framework: a tree of commands with local and persistent
// flags, positional-argument rules, persistent pre- and post-run hooks,
// help and usage output, the `help` and `completion` commands and the hidden
// completion-request commands. Texts and layout follow the widely used Go
// command framework, so its users find what they expect.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/cli/flag.hpp"
#include "lib/errors/errors.hpp"
#include "lib/io/writer.hpp"

namespace korvatine::cli {

class Command;

/// An action or hook: the command that runs and its positional arguments.
using RunFunc = std::function<Status(Command&, const std::vector<std::string>&)>;
/// A positional-argument rule.
using ArgsFunc = std::function<Status(const Command&, const std::vector<std::string>&)>;

/// What a shell should do with completion candidates (bit set).
enum ShellCompDirective : int {
  ShellCompDirectiveDefault = 0,
  ShellCompDirectiveError = 1,
  ShellCompDirectiveNoSpace = 2,
  ShellCompDirectiveNoFileComp = 4,
  ShellCompDirectiveFilterFileExt = 8,
  ShellCompDirectiveFilterDirs = 16,
  ShellCompDirectiveKeepOrder = 32,
};
/// The directive's names joined by ", " ("ShellCompDirectiveDefault" for 0).
std::string directiveString(int directive);

/// Candidates ("value\tdescription") and the directive.
struct Completions {
  std::vector<std::string> candidates;
  int directive = ShellCompDirectiveDefault;
};
/// Completes positional arguments: (command, arguments so far, word being typed).
using CompletionFunc = std::function<Completions(Command&, const std::vector<std::string>&, const std::string&)>;

/// The names of the completion-request commands.
inline constexpr const char* ShellCompRequestCmd = "__complete";
inline constexpr const char* ShellCompNoDescRequestCmd = "__completeNoDesc";

/// An error that ends the program with `code` and has been reported already:
/// the framework prints nothing for it.
struct ExitCode {
  int code = 1;
};
/// Makes such an error.
Error exitWith(int code);
/// The exit code carried by `err`, or -1 when it carries none.
int exitCodeOf(const Error& err);

// Positional-argument rules, with the framework's texts.
/// Any number of arguments.
Status ArbitraryArgs(const Command& c, const std::vector<std::string>& args);
/// None: "unknown command %q for %q".
Status NoArgs(const Command& c, const std::vector<std::string>& args);
/// At most n: "accepts at most %d arg(s), received %d".
ArgsFunc MaximumNArgs(int n);
/// Exactly n: "accepts %d arg(s), received %d".
ArgsFunc ExactArgs(int n);
/// At least n: "requires at least %d arg(s), only received %d".
ArgsFunc MinimumNArgs(int n);

class Command {
 public:
  /// `use` is the use line: the command's name, then what it takes.
  explicit Command(std::string use, std::string shortHelp = "", std::string longHelp = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::vector<std::string> aliases;
  /// Left out of help, completion and generated documentation.
  bool hidden = false;
  /// The use line shows no "[flags]".
  bool disableFlagsInUseLine = false;
  /// Every argument is positional.
  bool disableFlagParsing = false;
  /// No usage text after an error of this command.
  bool silenceUsage = false;
  /// Generated Markdown carries no generation-date footer.
  bool disableAutoGenTag = false;
  /// On a root: `execute` adds the default commands first. Off for a tree
  /// built for one command line that reaches none of them.
  bool defaultCommands = true;

  /// Positional-argument rule; unset means any.
  ArgsFunc args;
  /// The action; a command without one and with subcommands prints its help.
  RunFunc run;
  /// Run before/after the action of this command and of every descendant
  /// that has no hook of its own.
  RunFunc persistentPreRun;
  RunFunc persistentPostRun;
  /// Completes positional arguments.
  CompletionFunc validArgsFunction;

  /// Attaches `child` and returns it.
  Command& add(std::unique_ptr<Command> child);
  /// Detaches the child (nothing when it is not one).
  void remove(Command* child);
  Command* parent() const { return parent_; }
  Command& root();
  const Command& root() const;
  /// Children sorted by name.
  std::vector<Command*> commands() const;
  /// Children in the order they were attached.
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }

  /// First word of the use line.
  std::string name() const;
  /// The names from the root down, joined by blanks ("korvatine pipeline diff").
  std::string commandPath() const;
  /// The parent's path and the use line, with " [flags]" when there are flags.
  std::string useLine() const;
  /// The name the command was called by (an alias, say), once found.
  std::string calledAs() const { return calledAs_.empty() ? name() : calledAs_; }

  bool runnable() const { return static_cast<bool>(run); }
  bool hasSubCommands() const { return !children_.empty(); }
  bool hasAvailableSubCommands() const;
  /// Shown in help: not hidden, not the help command, runnable or with shown children.
  bool isAvailableCommand() const;
  /// True for the `help` command of its parent.
  bool isHelpCommand() const;

  /// Local flags of this command only.
  FlagSet& flags() { return flags_; }
  /// Flags of this command that every descendant has too.
  FlagSet& persistentFlags() { return persistentFlags_; }
  /// Own flags: local and persistent.
  FlagSet localFlags() const;
  /// Persistent flags of the ancestors not defined here.
  FlagSet inheritedFlags() const;
  /// Everything this command accepts.
  FlagSet allFlags() const;

  /// A flag this command accepts (own or inherited), or null.
  Flag* lookupFlag(const std::string& name) const;
  bool boolFlag(const std::string& name) const;
  std::string stringFlag(const std::string& name) const;
  std::vector<std::string> stringArrayFlag(const std::string& name) const;
  /// True when the flag was given on the command line.
  bool flagChanged(const std::string& name) const;

  /// The usage block printed on errors and inside help.
  std::string usageString() const;
  /// The help page: long (or short) help, then the usage block.
  std::string helpString() const;

  /// Output for help and results (standard output unless set); the root's
  /// setting applies to the whole tree.
  void setOut(io::Writer* w) { out_ = w; }
  /// Output for errors and usage (standard error unless set).
  void setErr(io::Writer* w) { err_ = w; }
  io::Writer& out() const;
  io::Writer& err() const;

  /// Adds the `help` command, the `completion` command and the hidden
  /// completion-request commands to a root with subcommands (once).
  void initDefaultCommands();

  /// Runs the tree with `args` (without the program name). Help output is a
  /// success. An error has been printed already ("Error: ..." and the usage)
  /// unless it carries an ExitCode.
  Status execute(const std::vector<std::string>& args);

  /// Finds the command named by the leading words of `args`; returns it with
  /// the remaining arguments, or the root's unknown-command error.
  Result<std::pair<Command*, std::vector<std::string>>> find(const std::vector<std::string>& args);

 private:
  Status executeThis(const std::vector<std::string>& argv);
  std::vector<std::string> stripFlags(const std::vector<std::string>& args) const;
  std::vector<std::string> argsMinusFirst(const std::vector<std::string>& args, const std::string& word) const;
  Command* findNext(const std::string& word) const;
  std::string suggestionsFor(const std::string& word) const;
  size_t namePadding() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::string calledAs_;
  io::Writer* out_ = nullptr;
  io::Writer* err_ = nullptr;
  bool defaultsAdded_ = false;
  bool helpCommand_ = false;
};

/// The candidates for the command line `args` (the last entry is the word
/// being typed), as the completion-request command computes them.
Completions completeArgs(Command& root, const std::vector<std::string>& args, Status& err);

/// Shell scripts that ask the program for candidates through the hidden
/// completion-request commands.
std::string bashCompletion(const std::string& program, bool descriptions);
std::string zshCompletion(const std::string& program, bool descriptions);
std::string fishCompletion(const std::string& program, bool descriptions);
std::string powershellCompletion(const std::string& program, bool descriptions);

}  // namespace korvatine::cli
