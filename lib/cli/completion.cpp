// The `help` and `completion` commands, the hidden completion-request
// commands and the computation of completion candidates.
#include <algorithm>

#include "lib/cli/command.hpp"
#include "lib/format/format.hpp"

namespace korvatine::cli {

namespace {

// An empty prefix matches every string, which is how an empty word gets all the candidates. A
// string shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// The help texts name the program where they say %[1]s.
std::string named(std::string text, const std::string& program) {
  const std::string mark = "%[1]s";
  // The search resumes after the inserted name, so a name that contained the mark would not be
  // expanded again and the loop ends.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + program.size()))
    text.replace(at, mark.size(), program);
  return text;
}

// True for "--x" and "-x" but not for a bare "-" or "--", which name no flag.
bool isFlagArg(const std::string& a) {
  return (a.size() >= 3 && startsWith(a, "--")) || (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

Completions noFileCompletions(Command&, const std::vector<std::string>&, const std::string&) {
  return {{}, ShellCompDirectiveNoFileComp};
}

// Each candidate is the name, a tab and the usage text; the request command cuts at the tab when
// descriptions are unwanted. Typing "-" matches both "--config" and "-c", while "--c" matches just
// the long form.
std::vector<std::string> flagNameCompletions(const Flag& f, const std::string& toComplete) {
  std::vector<std::string> out;
  if (f.hidden) return out;
  if (startsWith("--" + f.name, toComplete)) out.push_back("--" + f.name + "\t" + f.usage);
  if (!f.shorthand.empty() && startsWith("-" + f.shorthand, toComplete))
    out.push_back("-" + f.shorthand + "\t" + f.usage);
  return out;
}

// Which flag, if any, the word being typed is a value of. Returns the flag,
// the arguments without the flag's name when it stands alone before the
// value, and the value typed so far.
struct FlagCompletion {
  Flag* flag = nullptr;
  std::vector<std::string> args;
  std::string toComplete;
  std::string error;  // the flag is unknown to the command
};

// Looks first for "flag=value" in the word being typed, then for a flag in the word before it. A
// null flag without an error means that the word is a flag name, a subcommand or an argument.
FlagCompletion checkIfFlagCompletion(Command& cmd, const std::vector<std::string>& args, const std::string& lastArg) {
  FlagCompletion r{nullptr, args, lastArg, ""};
  if (cmd.disableFlagParsing) return r;
  std::string flagName;
  bool withEqual = false;
  if (!lastArg.empty() && lastArg[0] == '-') {
    size_t eq = lastArg.find('=');
    if (eq == std::string::npos) return r;  // a flag name being typed
    // For "--config=ab" eq is 8, so the name is substr(2, 6), "config", and the value is "ab". In
    // a short group such as "-xc=ab" the letter next to the equals sign, "c", takes the value.
    flagName = startsWith(lastArg.substr(0, eq), "--") ? lastArg.substr(2, eq - 2) : lastArg.substr(eq - 1, 1);
    r.toComplete = lastArg.substr(eq + 1);
    withEqual = true;
  }
  if (flagName.empty() && !args.empty()) {
    const std::string& prev = args.back();
    if (isFlagArg(prev) && prev.find('=') == std::string::npos) {
      flagName = startsWith(prev, "--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      // The flag still lacks its value, so leaving it in args would make the caller's parse fail.
      r.args.pop_back();
    }
  }
  if (flagName.empty()) return r;
  Flag* f = flagName.size() == 1 ? cmd.allFlags().lookupShorthand(flagName[0]) : nullptr;
  if (!f) f = cmd.allFlags().lookup(flagName);
  if (!f) {
    // Puts the popped flag back so that the caller parses the line as typed. With "--nope" before
    // an empty word that parse fails first, and its "unknown flag" message is the one reported.
    r.args = args;
    r.toComplete = lastArg;
    r.error = format("Subcommand '%s' does not support flag '%s'", cmd.name(), flagName);
    return r;
  }
  if (!withEqual && !f->noOptDefVal.empty()) {
    // A boolean before the word takes no value: complete the word itself.
    r.args = args;
    return r;
  }
  r.flag = f;
  return r;
}

}  // namespace

// The last argument is the word being typed, possibly empty; the ones before it select the
// command. On failure err is set and the result has no candidates. The command's flags are parsed
// along the way, and the later steps read their values and changed marks.
Completions completeArgs(Command& root, const std::vector<std::string>& args, Status& err) {
  err = {};
  std::string toComplete = args.empty() ? "" : args.back();
  std::vector<std::string> trimmed(args.begin(), args.empty() ? args.end() : args.end() - 1);

  auto found = root.find(trimmed);
  if (!found) {
    err = fail(format("unable to find a command for arguments: %v", trimmed));
    return {};
  }
  Command& cmd = *found->first;
  FlagCompletion fc = checkIfFlagCompletion(cmd, found->second, toComplete);
  toComplete = fc.toComplete;

  // After "--" every word is an argument, so flags are not offered.
  bool flagCompletion = true;
  std::vector<std::string> positional;
  if (!cmd.disableFlagParsing) {
    // Parses the words twice, once with an extra "--" at the end. If the user already typed "--",
    // the added one counts as an argument and p1 is longer: {"--"} gives one entry against none.
    // Otherwise it is taken as the terminator and both lists have the same length. Errors are
    // reported from the second parse.
    std::vector<std::string> withDash = fc.args, p1;
    withDash.push_back("--");
    (void)cmd.allFlags().parse(withDash, p1);
    auto st = cmd.allFlags().parse(fc.args, positional);
    if (!st) {
      err = fail(format("Error while parsing flags from args %v: %s", fc.args, st.error().message()));
      return {};
    }
    if (p1.size() > positional.size()) flagCompletion = false;
  } else {
    positional = fc.args;
  }
  // After "--" a word that looks like an unknown flag is a plain argument, so the error is
  // dropped.
  if (!fc.error.empty() && flagCompletion) {
    err = fail(fc.error);
    return {};
  }
  // Once help is asked for, nothing else on the line matters. The lookup goes first because
  // boolFlag needs a flag of that name to read.
  if (!cmd.disableFlagParsing && cmd.lookupFlag("help") && cmd.boolFlag("help"))
    return {{}, ShellCompDirectiveNoFileComp};

  Completions out;
  if (!fc.flag && !toComplete.empty() && toComplete[0] == '-' && toComplete.find('=') == std::string::npos &&
      flagCompletion) {
    auto offer = [&](const std::shared_ptr<Flag>& f) {
      std::string t = f->value->Type();
      // A flag already given is skipped unless its type name contains Array or Slice, since a list
      // may be given again. After use "--clean" disappears, while "--config", a stringArray,
      // stays.
      if (f->changed && t.find("Array") == std::string::npos && t.find("Slice") == std::string::npos) return;
      for (auto& c : flagNameCompletions(*f, toComplete)) out.candidates.push_back(c);
    };
    for (const auto& f : cmd.inheritedFlags().sorted()) offer(f);
    for (const auto& f : cmd.localFlags().sorted()) offer(f);
    out.directive = ShellCompDirectiveNoFileComp;
    if (out.candidates.size() == 1 && !out.candidates[0].empty() && out.candidates[0].back() == '=')
      out.directive = ShellCompDirectiveNoSpace;
    // With flag parsing disabled the command's own validArgsFunction still gets its turn below and
    // may replace the directive.
    if (!cmd.disableFlagParsing) return out;
  } else if (!fc.flag) {
    bool localFlagGiven = false;
    for (const auto& f : cmd.flags().sorted())
      if (f->changed) localFlagGiven = true;
    // Subcommand names are no longer offered once an argument or one of the command's own flags
    // has been given.
    if (positional.empty() && !localFlagGiven) {
      for (Command* sub : cmd.commands()) {
        if (!sub->isAvailableCommand() && !sub->isHelpCommand()) continue;
        if (startsWith(sub->name(), toComplete)) out.candidates.push_back(sub->name() + "\t" + sub->shortHelp);
        // Set for each visible child, even one whose name does not match, so a mistyped subcommand
        // does not bring up file names. A leaf has no children, keeps directive 0 and leaves the
        // word to the shell's file completion.
        out.directive = ShellCompDirectiveNoFileComp;
      }
    }
  }
  // Skipped for a flag's value, which then goes back without candidates. The function's candidates
  // are appended to those found so far, but its directive replaces the earlier one.
  if ((!fc.flag || !flagCompletion) && cmd.validArgsFunction) {
    Completions more = cmd.validArgsFunction(cmd, positional, toComplete);
    out.candidates.insert(out.candidates.end(), more.candidates.begin(), more.candidates.end());
    out.directive = more.directive;
  }
  return out;
}

void Command::initDefaultCommands() {
  // Acts once, on a root that has children. The mark is set after this check, so a root that is
  // still empty can be called again when commands have been added.
  if (defaultsAdded_ || parent_ || !hasSubCommands()) return;
  defaultsAdded_ = true;
  const std::string rootName = name();

  // A child the program added under one of the default names is kept, and that default is left
  // out.
  auto hasChild = [&](const std::string& n) {
    return std::any_of(children_.begin(), children_.end(), [&](const auto& c) { return c->name() == n; });
  };

  if (!hasChild("help")) {
    auto help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + rootName +
            " help [path to command] for full details.");
    help->helpCommand_ = true;
    // The arguments are the words after "help", resolved from the root: for "help pipeline d" they
    // are {"pipeline"}, and its child diff is offered.
    help->validArgsFunction = [](Command& c, const std::vector<std::string>& args, const std::string& toComplete) {
      Completions r{{}, ShellCompDirectiveNoFileComp};
      auto found = c.root().find(args);
      if (!found) return r;
      for (Command* sub : found->first->commands())
        if ((sub->isAvailableCommand() || sub->isHelpCommand()) && startsWith(sub->name(), toComplete))
          r.candidates.push_back(sub->name() + "\t" + sub->shortHelp);
      return r;
    };
    help->run = [](Command& c, const std::vector<std::string>& args) -> Status {
      auto found = c.root().find(args);
      if (!found) {
        std::string topics = "[";
        for (size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
        c.err().Write("Unknown help topic " + topics + "]\n");
        c.err().Write(c.root().usageString());
        return {};
      }
      c.out().Write(found->first->helpString());
      return {};
    };
    add(std::move(help));
  }

  if (!hasChild("completion")) {
    auto completion = std::make_unique<Command>(
        "completion", "Generate the autocompletion script for the specified shell",
        format("Generate the autocompletion script for %s for the specified shell.\n"
               "See each sub-command's help for details on how to use the generated script.\n",
               rootName));
    completion->args = NoArgs;
    completion->validArgsFunction = noFileCompletions;

    struct Shell {
      const char* name;
      std::string shortHelp;
      std::string longHelp;
      std::string (*script)(const std::string&, bool);
    };
    const Shell shells[] = {
        {"bash", "Generate the autocompletion script for bash",
         named("Generate the autocompletion script for the bash shell.\n\n"
                "This script depends on the 'bash-completion' package.\n"
                "If it is not installed already, you can install it via your OS's package manager.\n\n"
                "To load completions in your current shell session:\n\n"
                "\tsource <(%[1]s completion bash)\n\n"
                "To load completions for every new session, execute once:\n\n"
                "#### Linux:\n\n"
                "\t%[1]s completion bash > /etc/bash_completion.d/%[1]s\n\n"
                "#### macOS:\n\n"
                "\t%[1]s completion bash > $(brew --prefix)/etc/bash_completion.d/%[1]s\n\n"
                "You will need to start a new shell for this setup to take effect.\n",
                rootName),
         bashCompletion},
        {"fish", "Generate the autocompletion script for fish",
         named("Generate the autocompletion script for the fish shell.\n\n"
                "To load completions in your current shell session:\n\n"
                "\t%[1]s completion fish | source\n\n"
                "To load completions for every new session, execute once:\n\n"
                "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n\n"
                "You will need to start a new shell for this setup to take effect.\n",
                rootName),
         fishCompletion},
        {"powershell", "Generate the autocompletion script for powershell",
         named("Generate the autocompletion script for powershell.\n\n"
                "To load completions in your current shell session:\n\n"
                "\t%[1]s completion powershell | Out-String | Invoke-Expression\n\n"
                "To load completions for every new session, add the output of the above command\n"
                "to your powershell profile.\n",
                rootName),
         powershellCompletion},
        {"zsh", "Generate the autocompletion script for zsh",
         named("Generate the autocompletion script for the zsh shell.\n\n"
                "If shell completion is not already enabled in your environment you will need\n"
                "to enable it.  You can execute the following once:\n\n"
                "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
                "To load completions in your current shell session:\n\n"
                "\tsource <(%[1]s completion zsh)\n\n"
                "To load completions for every new session, execute once:\n\n"
                "#### Linux:\n\n"
                "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n\n"
                "#### macOS:\n\n"
                "\t%[1]s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%[1]s\n\n"
                "You will need to start a new shell for this setup to take effect.\n",
                rootName),
         zshCompletion},
    };
    for (const Shell& sh : shells) {
      auto sub = std::make_unique<Command>(sh.name, sh.shortHelp, sh.longHelp);
      sub->args = NoArgs;
      sub->disableFlagsInUseLine = true;
      sub->validArgsFunction = noFileCompletions;
      sub->flags().addBool("no-descriptions", "", false, "disable completion descriptions");
      // Copied because the shells array ends with this function, while the action lives on in the
      // command.
      auto script = sh.script;
      sub->run = [script](Command& c, const std::vector<std::string>&) -> Status {
        c.out().Write(script(c.root().name(), !c.boolFlag("no-descriptions")));
        return {};
      };
      completion->add(std::move(sub));
    }
    add(std::move(completion));
  }

  if (!hasChild(ShellCompRequestCmd)) {
    auto complete = std::make_unique<Command>(
        std::string(ShellCompRequestCmd) + " [command-line]",
        "Request shell completion choices for the specified command-line",
        std::string(ShellCompRequestCmd) +
            " is a special command that is used by the shell completion logic\n"
            "to request completion choices for the specified command-line.");
    // One command under two names; its action checks calledAs to learn whether descriptions are
    // wanted.
    complete->aliases = {ShellCompNoDescRequestCmd};
    complete->disableFlagsInUseLine = true;
    complete->hidden = true;
    // The words after the request name belong to the command line being completed. Parsing them
    // here would treat "--c" as a flag of this command.
    complete->disableFlagParsing = true;
    complete->args = MinimumNArgs(1);
    complete->run = [](Command& c, const std::vector<std::string>& args) -> Status {
      Status err;
      Completions comps = completeArgs(c.root(), args, err);
      // A false Status means failure. It is reported on the error writer while the request itself
      // succeeds, so the calling script still gets a directive line.
      if (!err) c.err().Write("[Error] " + err.error().message() + "\n");
      bool noDescriptions = c.calledAs() == ShellCompNoDescRequestCmd;
      std::string text;
      for (std::string comp : comps.candidates) {
        if (noDescriptions) comp = comp.substr(0, comp.find('\t'));
        // The output holds one candidate per line, so a description with several lines is cut to
        // its first.
        comp = trimSpace(comp.substr(0, comp.find('\n')));
        text += comp + "\n";
      }
      // The directive goes last, behind a colon as in ":4", which sets it apart from the
      // candidates.
      text += format(":%d\n", comps.directive);
      c.out().Write(text);
      c.err().Write("Completion ended with directive: " + directiveString(comps.directive) + "\n");
      return {};
    };
    add(std::move(complete));
  }
}

}  // namespace korvatine::cli
