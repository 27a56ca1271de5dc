/*
 * Runs a small command tree through execute and checks what a user would see: the returned Status,
 * the text on the output and error writers, and which callbacks ran. Tests that execute something
 * build their own Tree, whose callbacks append to one trace, so the order of pre hook, action and
 * post hook can be compared as a list. Where a test needs other behaviour, it replaces a callback
 * or sets a switch before running. The last two tests call the argument rules and useLine
 * directly.
 */
#include "lib/cli/command.hpp"

#include <gtest/gtest.h>

namespace korvatine::cli {
namespace {

// A small tree: prog (persistent --debug) with a group "pipeline" holding
// "diff NAME" and a leaf "version" that takes no argument.
struct Tree {
  // The root owns the commands below it; the raw pointers that follow borrow from it. The
  // callbacks capture this, so a Tree must stay where it was constructed.
  std::unique_ptr<Command> root;
  Command* pipeline = nullptr;
  Command* diff = nullptr;
  Command* version = nullptr;
  io::StringWriter out, err;
  std::vector<std::string> trace;

  Tree() {
    root = std::make_unique<Command>("prog", "prog does things", "\nprog does things.\n\nReally.\n");
    root->persistentFlags().addBool("debug", "", false, "Debug Output");
    // Set on the root but handed the command that was selected, so running diff records "pre prog
    // pipeline diff" and not "pre prog".
    root->persistentPreRun = [this](Command& c, const std::vector<std::string>&) -> Status {
      trace.push_back("pre " + c.commandPath());
      return {};
    };
    root->persistentPostRun = [this](Command& c, const std::vector<std::string>&) -> Status {
      trace.push_back("post " + c.commandPath());
      return {};
    };
    pipeline = &root->add(std::make_unique<Command>("pipeline", "pipeline runs pipelines"));
    diff = &pipeline->add(std::make_unique<Command>("diff NAME[:TAG]", "diff shows changes"));
    diff->args = MaximumNArgs(1);
    diff->flags().addStringArray("config", "c", {}, "Sets config file");
    diff->flags().addBool("clean", "", false, "Remove working directory");
    // Packs arguments, config values and debug into one string in a fixed order, so one comparison
    // covers them all. The entry is pushed before the "fail" check, so a failing run still leaves
    // its trace.
    diff->run = [this](Command& c, const std::vector<std::string>& args) -> Status {
      std::string s = "run diff";
      for (const auto& a : args) s += " " + a;
      for (const auto& v : c.stringArrayFlag("config")) s += " -c " + v;
      if (c.boolFlag("debug")) s += " debug";
      trace.push_back(s);
      if (!args.empty() && args[0] == "fail") return fail("it broke");
      return {};
    };
    version = &root->add(std::make_unique<Command>("version", "Print current application version"));
    version->args = NoArgs;
    version->run = [this](Command&, const std::vector<std::string>&) -> Status {
      trace.push_back("run version");
      return {};
    };
    root->setOut(&out);
    root->setErr(&err);
  }

  Status run(const std::vector<std::string>& args) { return root->execute(args); }
};

// Ends in one newline. The error paths print another after it and the help paths do not, hence the
// extra "\n" in some expectations.
const char* const kDiffUsage =
    "Usage:\n"
    "  prog pipeline diff NAME[:TAG] [flags]\n"
    "\n"
    "Flags:\n"
    "      --clean                Remove working directory\n"
    "  -c, --config stringArray   Sets config file\n"
    "  -h, --help                 help for diff\n"
    "\n"
    "Global Flags:\n"
    "      --debug   Debug Output\n";

TEST(Command, RunsTheLeafWithFlagsBeforeAndAfterItsName) {
  Tree t;
  // "-c a.yaml" stands before "diff", although -c belongs to diff. The search for the command has
  // to step over the flag's value, or "a.yaml" would be taken for a subcommand name.
  ASSERT_TRUE(t.run({"--debug", "pipeline", "-c", "a.yaml", "diff", "x", "--config=b.yaml"}));
  EXPECT_EQ(t.trace, (std::vector<std::string>{"pre prog pipeline diff", "run diff x -c a.yaml -c b.yaml debug",
                                                "post prog pipeline diff"}));
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "");
}

TEST(Command, TooManyArgumentsPrintTheErrorAndUsage) {
  Tree t;
  auto st = t.run({"pipeline", "diff", "a", "b"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(t.err.str(), std::string("Error: accepts at most 1 arg(s), received 2\n") + kDiffUsage + "\n");
  // The arguments are checked before the root's pre hook, so not even that leaves an entry.
  EXPECT_TRUE(t.trace.empty());
}

TEST(Command, ArgumentForACommandThatTakesNone) {
  Tree t;
  auto st = t.run({"version", "extra"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unknown command \"extra\" for \"prog version\"");
}

TEST(Command, UnknownCommandOfTheRootSuggestsAndPointsToHelp) {
  Tree t;
  auto st = t.run({"vesion"});
  ASSERT_FALSE(st);
  // The message ends in a newline of its own and printing adds another, which makes the blank line
  // before the hint to use --help.
  EXPECT_EQ(st.error().message(), "unknown command \"vesion\" for \"prog\"\n\nDid you mean this?\n\tversion\n");
  EXPECT_EQ(t.err.str(),
            "Error: unknown command \"vesion\" for \"prog\"\n\nDid you mean this?\n\tversion\n\n"
            "Run 'prog --help' for usage.\n");
}

TEST(Command, FlagErrorsComeWithUsage) {
  Tree t;
  auto st = t.run({"pipeline", "diff", "--nope"});
  ASSERT_FALSE(st);
  EXPECT_EQ(t.err.str(), std::string("Error: unknown flag: --nope\n") + kDiffUsage + "\n");
}

TEST(Command, HelpFlagPrintsHelpWithoutHooks) {
  Tree t;
  ASSERT_TRUE(t.run({"pipeline", "diff", "--help"}));
  EXPECT_EQ(t.out.str(), std::string("diff shows changes\n\n") + kDiffUsage);
  EXPECT_TRUE(t.trace.empty());
}

TEST(Command, GroupAloneAndRootAlonePrintHelp) {
  Tree t;
  ASSERT_TRUE(t.run({"pipeline"}));
  EXPECT_EQ(t.out.str(),
            "pipeline runs pipelines\n\n"
            "Usage:\n"
            "  prog pipeline [command]\n"
            "\n"
            "Available Commands:\n"
            "  diff        diff shows changes\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for pipeline\n"
            "\n"
            "Global Flags:\n"
            "      --debug   Debug Output\n"
            "\n"
            "Use \"prog pipeline [command] --help\" for more information about a command.\n");
  // The writer accumulates across runs, so the first help text must go before the second is
  // compared. The root's list also holds help and completion, which Tree never added.
  t.out.clear();
  ASSERT_TRUE(t.run({}));
  EXPECT_EQ(t.out.str(),
            "\nprog does things.\n\nReally.\n\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  pipeline    pipeline runs pipelines\n"
            "  version     Print current application version\n"
            "\n"
            "Flags:\n"
            "      --debug   Debug Output\n"
            "  -h, --help    help for prog\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
  EXPECT_TRUE(t.trace.empty());
}

TEST(Command, HelpCommandShowsTheNamedCommand) {
  Tree t;
  ASSERT_TRUE(t.run({"help", "pipeline", "diff"}));
  EXPECT_EQ(t.out.str(), std::string("diff shows changes\n\n") + kDiffUsage);
  t.out.clear();
  // An unknown topic is reported on the error writer but still counts as success. Using rfind at
  // position 0 tests for a prefix, so the rest of the usage text is not compared.
  ASSERT_TRUE(t.run({"help", "nothing"}));
  EXPECT_EQ(t.err.str().rfind("Unknown help topic [`nothing`]\nUsage:\n  prog [command]\n", 0), 0u) << t.err.str();
}

TEST(Command, FailingActionSkipsThePostHook) {
  Tree t;
  auto st = t.run({"pipeline", "diff", "fail"});
  ASSERT_FALSE(st);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"pre prog pipeline diff", "run diff fail"}));
  EXPECT_EQ(t.err.str(), std::string("Error: it broke\n") + kDiffUsage + "\n");
}

TEST(Command, ExitCodeErrorsAreSilent) {
  Tree t;
  // An error made by exitWith prints neither a message nor usage; its code is for the caller. A
  // plain Error yields -1.
  t.version->run = [](Command&, const std::vector<std::string>&) -> Status { return fail(exitWith(2)); };
  auto st = t.run({"version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(exitCodeOf(st.error()), 2);
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(exitCodeOf(Error("plain")), -1);
}

TEST(Command, SilencedUsageKeepsTheError) {
  Tree t;
  t.version->silenceUsage = true;
  ASSERT_FALSE(t.run({"version", "x"}));
  EXPECT_EQ(t.err.str(), "Error: unknown command \"x\" for \"prog version\"\n");
}

TEST(Command, PreRunFailureStopsTheAction) {
  Tree t;
  // Replaces the recording hook, so an empty trace shows that neither the action nor the post hook
  // ran.
  t.root->persistentPreRun = [](Command&, const std::vector<std::string>&) -> Status { return fail(exitWith(1)); };
  auto st = t.run({"version"});
  ASSERT_FALSE(st);
  EXPECT_EQ(exitCodeOf(st.error()), 1);
  EXPECT_TRUE(t.trace.empty());
}

TEST(Command, ArgumentRules) {
  Command c("x");
  EXPECT_TRUE(MaximumNArgs(1)(c, {"a"}));
  EXPECT_EQ(ExactArgs(1)(c, {}).error().message(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(ExactArgs(1)(c, {"a", "b"}).error().message(), "accepts 1 arg(s), received 2");
  EXPECT_EQ(MinimumNArgs(1)(c, {}).error().message(), "requires at least 1 arg(s), only received 0");
  EXPECT_TRUE(NoArgs(c, {}));
}

TEST(Command, UseLineWithoutFlags) {
  Tree t;
  // The switch acts on this command alone; diff keeps its "[flags]".
  t.version->disableFlagsInUseLine = true;
  EXPECT_EQ(t.version->useLine(), "prog version");
  EXPECT_EQ(t.diff->useLine(), "prog pipeline diff NAME[:TAG] [flags]");
}

}  // namespace
}  // namespace korvatine::cli
