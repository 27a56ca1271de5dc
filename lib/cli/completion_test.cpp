/*
 * Checks shell completion from the outside: a request such as "__completeNoDesc pipeline d" is
 * executed on a small command tree, and its candidates, closing directive line and error text are
 * compared. The helper request builds the tree and captures both writers, so a case is just the
 * typed words and the expected output. The later tests cover the directive names and the generated
 * scripts, first by searching the script text, then by passing it to the shells that are
 * installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/cli/command.hpp"

namespace korvatine::cli {
namespace {

std::unique_ptr<Command> tree() {
  auto root = std::make_unique<Command>("prog", "prog does things");
  root->persistentFlags().addBool("debug", "", false, "Debug Output");
  auto& pipeline = root->add(std::make_unique<Command>("pipeline", "pipeline runs pipelines"));
  auto& diff = pipeline.add(std::make_unique<Command>("diff NAME", "diff shows changes"));
  diff.run = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  diff.flags().addStringArray("config", "c", {}, "Sets config file");
  diff.flags().addBool("clean", "", false, "Remove working directory");
  auto& docs = root->add(std::make_unique<Command>("docs", "Generate docs"));
  // docs is set up like version apart from this, so its absence from the expected candidates shows
  // that hidden is honoured.
  docs.hidden = true;
  docs.run = diff.run;
  auto& version = root->add(std::make_unique<Command>("version", "Print current application version"));
  version.run = diff.run;
  return root;
}

struct Request {
  std::string out, err;
};

// Builds a new tree for each request because parsing marks flags as changed, and a reused tree
// would no longer offer "--clean" after it was given once. The execution must succeed even when
// the completion fails.
Request request(const std::vector<std::string>& args) {
  auto root = tree();
  io::StringWriter out, err;
  root->setOut(&out);
  root->setErr(&err);
  EXPECT_TRUE(root->execute(args));
  return {out.str(), err.str()};
}

TEST(Completion, SubcommandsWithDescriptions) {
  // An empty last word stands for a cursor after a space, so the visible subcommands are all
  // offered.
  Request r = request({"__complete", ""});
  EXPECT_EQ(r.out,
            "completion\tGenerate the autocompletion script for the specified shell\n"
            "help\tHelp about any command\n"
            "pipeline\tpipeline runs pipelines\n"
            "version\tPrint current application version\n"
            ":4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  EXPECT_EQ(request({"__completeNoDesc", "pipeline", "d"}).out, "diff\n:4\n");
}

TEST(Completion, CandidatesByPosition) {
  // For "-", "--debug" leads because it is inherited from the root; then each of the command's own
  // flags gives its long name before its shorthand, so "-c" follows "--config". Where ":0" stands
  // alone, there are no candidates.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // flag names: inherited first, then the command's own
      {{"__completeNoDesc", "pipeline", "diff", "--c"}, "--clean\n--config\n:4\n"},
      {{"__completeNoDesc", "pipeline", "diff", "-"}, "--debug\n--clean\n--config\n-c\n--help\n-h\n:4\n"},
      // a boolean already given is not offered again; a list is
      {{"__completeNoDesc", "pipeline", "diff", "--clean", "-c", "x", "--c"}, "--config\n:4\n"},
      // a flag value, or an argument of a leaf: the shell's own file completion
      {{"__completeNoDesc", "pipeline", "diff", "--config", ""}, ":0\n"},
      {{"__completeNoDesc", "pipeline", "diff", "--config=ab"}, ":0\n"},
      {{"__completeNoDesc", "pipeline", "diff", ""}, ":0\n"},
      // the help command completes command names
      {{"__completeNoDesc", "help", "p"}, "pipeline\n:4\n"},
      {{"__completeNoDesc", "completion", ""}, "bash\nfish\npowershell\nzsh\n:4\n"},
      // after --help nothing more
      {{"__completeNoDesc", "pipeline", "diff", "--help", ""}, ":4\n"},
      // after "--" no flags
      {{"__completeNoDesc", "pipeline", "diff", "--", "--c"}, ":0\n"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(request(args).out, want) << testing::PrintToString(args);
}

TEST(Completion, ErrorsGoToStandardError) {
  Request r = request({"__complete", "pipeline", "diff", "--nope", ""});
  // A failed completion offers nothing, yet the directive line is still printed.
  EXPECT_EQ(r.out, ":0\n");
  EXPECT_EQ(r.err,
            "[Error] Error while parsing flags from args [--nope]: unknown flag: --nope\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
  r = request({"__complete", "nothing", ""});
  EXPECT_EQ(r.err,
            "[Error] unable to find a command for arguments: [nothing]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

TEST(Completion, DirectiveNames) {
  EXPECT_EQ(directiveString(0), "ShellCompDirectiveDefault");
  // The value 6 is 2 and 4 combined, and both names are listed. 64 matches no known directive and
  // gives an error text.
  EXPECT_EQ(directiveString(6), "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp");
  EXPECT_EQ(directiveString(64), "ERROR: unexpected ShellCompDirective value: 64");
}

TEST(Completion, ScriptsNameTheProgramAndTheRequest) {
  auto root = tree();
  io::StringWriter out;
  root->setOut(&out);
  ASSERT_TRUE(root->execute({"completion", "bash"}));
  EXPECT_NE(out.str().find("complete -o default -F __start_prog prog"), std::string::npos);
  EXPECT_NE(out.str().find("__complete \"${args[@]}\""), std::string::npos);
  // The writer keeps earlier text, and the zsh check needs "#compdef" at the very start.
  out.clear();
  ASSERT_TRUE(root->execute({"completion", "zsh", "--no-descriptions"}));
  EXPECT_EQ(out.str().rfind("#compdef prog\n", 0), 0u);
  EXPECT_NE(out.str().find("__completeNoDesc"), std::string::npos);
  // The dash of the program name becomes an underscore in the function name.
  EXPECT_NE(fishCompletion("my-prog", true).find("function __my_prog_completions"), std::string::npos);
  EXPECT_NE(powershellCompletion("prog", true).find("-CommandName 'prog'"), std::string::npos);
}

// Every script must at least parse in its shell where that shell is present.
TEST(Completion, ScriptsParse) {
  struct Shell {
    const char* program;
    const char* check;
    std::string (*script)(const std::string&, bool);
  };
  const Shell shells[] = {{"bash", "bash -n", bashCompletion},
                          {"zsh", "zsh -n", zshCompletion},
                          {"fish", "fish --no-execute", fishCompletion}};
  std::string templ = (std::filesystem::temp_directory_path() / "cli-completion-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the path is taken from
  // templ afterwards.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::filesystem::path dir = templ;
  int checked = 0;
  for (const Shell& sh : shells) {
    if (std::system((std::string("command -v ") + sh.program + " >/dev/null 2>&1").c_str()) != 0) continue;
    for (bool desc : {true, false}) {
      auto file = dir / (std::string(sh.program) + (desc ? "-desc" : "-nodesc"));
      // The temporary stream closes at the end of this statement, so the script is written out
      // before the shell reads it.
      std::ofstream(file) << sh.script("prog", desc);
      std::string cmd = std::string(sh.check) + " " + file.string() + " 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << sh.program;
      ++checked;
    }
  }
  std::filesystem::remove_all(dir);
  // Each installed shell adds two checks, with and without descriptions, so 2 means that at least
  // one shell was tried.
  EXPECT_GE(checked, 2);  // bash is always there
}

}  // namespace
}  // namespace korvatine::cli
