// Generated documentation, man page and shell completion, from the binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "e2e/harness.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

// Checks the documentation the binary writes about itself, in part by handing it to the programs
// that read it. Scripts are taken from standard output, saved in the scratch directory and run
// through a shell with the binary's own directory first on PATH, so "korvatine" there means the
// program under test. Optional tools are looked up first: without groff the man page check is left
// out, and without fish that test is skipped, while bash is required.
bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line and gives its standard output.
std::string shell(const std::string& command) {
  // The exit status of the command is not passed on. If popen fails the result is empty, just as
  // for a command that prints nothing.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Waits for the command to end, so files it writes are complete when the caller goes on.
  pclose(p);
  return out;
}

TEST(CliDocs, DocsWritesPagesThenFindsThemCurrent) {
  Scratch s;
  // Writing this file creates the directory, which the docs command needs: as the last case shows,
  // it does not make a missing one.
  s.write("d/.keep", "");
  RunResult r = s.korvatine({"docs", "--docs", "d"});
  // Status 2 means that pages were written, which keeps it apart from 0 for pages already up to
  // date and 1 for a failure.
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "Documentation files updated in \"d\"\n");
  EXPECT_TRUE(contains(s.read("d/korvatine_pipeline_diff.md"), "title: korvatine pipeline diff\n"));
  EXPECT_TRUE(contains(s.read("d/korvatine.md"), "## korvatine\n"));

  r = s.korvatine({"docs", "--docs", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Documentation files already up to date in \"d\"\n");

  r = s.korvatine({"docs", "--docs", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/missing"));
}

TEST(CliDocs, ManWritesAManPage) {
  Scratch s;
  RunResult r = s.korvatine({"man"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(".nh\n.TH \"KORVATINE\" \"1\"", 0), 0u) << r.out.substr(0, 200);
  EXPECT_TRUE(contains(r.out, ".SH NAME\nkorvatine \\- Korvatine is a declarative dependency manager command line tool\n"));
  EXPECT_TRUE(contains(r.out, ".SS \"korvatine manifest upgrade\"\n"));
  if (have("groff")) {
    s.write("korvatine.1", r.out);
    // With -z groff formats without printing, -ww turns on all warnings, and 2>&1 brings them into
    // the captured text. An empty result therefore means that there was no warning.
    std::string warnings = shell("groff -man -Tutf8 -ww -z '" + s.dir() + "/korvatine.1' 2>&1");
    EXPECT_EQ(warnings, "");
  }
}

TEST(CliDocs, CompletionBashIsValidBash) {
  Scratch s;
  RunResult r = s.korvatine({"completion", "bash"});
  ASSERT_EQ(r.status, 0) << r.err;
  s.write("completion.bash", r.out);
  // With -n bash parses the script without running it, so this finds syntax errors and nothing
  // else.
  EXPECT_EQ(std::system(("bash -n '" + s.dir() + "/completion.bash'").c_str()), 0);

  // Sourced into bash, it completes from the program itself.
  std::string bin = std::filesystem::path(KORVATINE_BINARY).parent_path().string();
  // The helper t sets what bash would set on a press of Tab: the words, the index of the last one
  // and an empty reply. For "t korvatine pipe" the index is 2 - 1 = 1. Candidates are printed with
  // a bar after each, so their borders show even when descriptions contain spaces.
  s.write("try.sh",
          "source \"$1/completion.bash\"\n"
          "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); __start_korvatine;"
          " printf '%s|' \"${COMPREPLY[@]}\"; echo; }\n"
          "t korvatine pipe\n"
          "t korvatine pipeline d\n"
          "t korvatine manifest show --disable-p\n"
          "t korvatine completion ''\n");
  // HOME points into the scratch directory to keep the user's own settings out of the result, and
  // standard error is dropped so that the comparison sees candidates alone.
  std::string out = shell("cd '" + s.dir() + "' && PATH='" + bin + "':\"$PATH\" HOME='" + s.dir() +
                          "' KORVATINE_DISABLE_VERSION_CHECK=1 bash try.sh '" + s.dir() + "' 2>/dev/null");
  // A single match comes without its description, because it is put on the command line as it
  // stands. Several matches are padded to one width and carry theirs in parentheses.
  EXPECT_EQ(out,
            "pipeline|\n"
            "diff|\n"
            "--disable-prepare|\n"
            "bash        (Generate the autocompletion script for bash)|"
            "fish        (Generate the autocompletion script for fish)|"
            "powershell  (Generate the autocompletion script for powershell)|"
            "zsh         (Generate the autocompletion script for zsh)|\n");
}

TEST(CliDocs, CompletionFishCompletes) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed";
  Scratch s;
  RunResult r = s.korvatine({"completion", "fish"});
  ASSERT_EQ(r.status, 0) << r.err;
  s.write("korvatine.fish", r.out);
  // Together with korvatine.fish this gives two files that begin with "korv", so the last
  // completion has to list both.
  s.write("korvatine.yaml", "");
  std::string bin = std::filesystem::path(KORVATINE_BINARY).parent_path().string();
  // With --no-config fish ignores the user's setup, and complete -C prints the candidates for a
  // given command line instead of waiting for a key.
  std::string out = shell("cd '" + s.dir() + "' && PATH='" + bin + "':\"$PATH\" HOME='" + s.dir() +
                          "' KORVATINE_DISABLE_VERSION_CHECK=1 fish --no-config -c 'source korvatine.fish; "
                          "complete -C \"korvatine pipeline \"; complete -C \"korvatine pipeline diff --conf\"; "
                          "complete -C \"korvatine pipeline diff --config=korv\"' 2>/dev/null");
  // Fish separates a candidate from its description with a tab. File names have no description.
  EXPECT_EQ(out,
            "apply\tapply checks if an update is needed then apply the changes\n"
            "diff\tdiff shows changes\n"
            "prepare\tprepare run tasks needed for a run like `git clone`\n"
            "--config\tSets config file or directory. By default, Korvatine looks for a file named 'korvatine.yaml' or "
            "a directory named 'korvatine.d'\n"
            "--config=korvatine.fish\n"
            "--config=korvatine.yaml\n");
}

TEST(CliDocs, CompletionScriptsForEveryShell) {
  Scratch s;
  for (const char* shellName : {"bash", "zsh", "fish", "powershell"}) {
    // Without descriptions the scripts must ask the program through __completeNoDesc, so that name
    // is a sign that the flag took effect in all four generators.
    RunResult r = s.korvatine({"completion", shellName, "--no-descriptions"});
    EXPECT_EQ(r.status, 0) << shellName << r.err;
    EXPECT_TRUE(contains(r.out, "__completeNoDesc")) << shellName;
  }
  // Asks for candidates directly, as the scripts do. The last line of standard output, ":4", is
  // the directive for the calling shell, and standard error gives the same directive by name: no
  // completion of file names.
  RunResult r = s.korvatine({"__complete", "manifest", "up"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "upgrade\tupgrade executes manifest upgrade task\n:4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

}  // namespace
}  // namespace korvatine::e2e
