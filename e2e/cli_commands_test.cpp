// The command line as a user meets it: argument rules, the root's switches,
// flags from KORVATINE_ variables, and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Starts the built binary in a scratch directory and checks exit status, standard output and
// standard error separately. A mistake in the arguments is told twice, as "Error:" on standard
// error and as a logged "ERROR:" on standard output, while the engine failure tested here leaves
// standard error empty. Failures end with status 1 and help with 0. The argument rules and the
// checks made before the engine are tables, so a further rule needs a row and no new code.
TEST(CliCommands, ArgumentRules) {
  Scratch s;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The rows cover too many arguments, an argument to a command that takes none, too few
  // arguments, an unknown flag and an unknown command. Messages stand without a prefix because the
  // loop adds a different one for each stream.
  const Case cases[] = {
      {{"pipeline", "diff", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"version", "extra"}, "unknown command \"extra\" for \"korvatine version\""},
      {{"manifest", "pull"}, "accepts 1 arg(s), received 0"},
      {{"pipeline", "diff", "--no-such-flag"}, "unknown flag: --no-such-flag"},
      {{"vesion"}, "unknown command \"vesion\" for \"korvatine\""},
  };
  for (const auto& c : cases) {
    RunResult r = s.korvatine(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    // The newline pins the end of the message, so extra text on the same line would fail the
    // check.
    EXPECT_TRUE(contains(r.err, "Error: " + c.message + "\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "ERROR: ✗ " + c.message)) << r.out;
  }
  RunResult r = s.korvatine({"pipeline", "diff", "a", "b"});
  EXPECT_TRUE(contains(r.err, "\nUsage:\n  korvatine pipeline diff NAME[:TAG|@DIGEST] [flags]\n")) << r.err;
  // "vesion" lacks one letter of "version", close enough for a suggestion.
  r = s.korvatine({"vesion"});
  EXPECT_TRUE(contains(r.err, "Did you mean this?\n\tversion\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Run 'korvatine --help' for usage.\n")) << r.err;
}

TEST(CliCommands, HelpIsASuccess) {
  Scratch s;
  // The empty list and the bare "manifest" matter most here: a command that needs a subcommand
  // prints its help and succeeds instead of failing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"help", "pipeline", "diff"}, {"manifest"}, {"compose", "validate", "-h"}}) {
    RunResult r = s.korvatine(args, {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    EXPECT_TRUE(contains(r.out, "Usage:\n")) << r.out;
  }
  RunResult r = s.korvatine({"compose", "validate", "--help"});
  EXPECT_TRUE(contains(r.out,
                       "validate checks a compose file and every compose file it includes. Unknown keys and\n"
                       "missing files are errors."))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Define the Korvatine compose file name (default \"korvatine-compose.yaml\")\n")) << r.out;
}

TEST(CliCommands, ExperimentalAndUniqueTemporaryDirectory) {
  Scratch s;
  RunResult r = s.korvatine({"version", "--experimental", "--unique-tmp-dir", "--disable-version-check"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Calling rfind with position 0 can match at the very start only, so this is a starts-with test.
  // It also shows that both notices come before the version text.
  EXPECT_EQ(r.out.rfind("Experimental Mode Enabled\nUsing unique temporary directory: " + s.dir() + "/.tmp/korvatine-",
                        0),
            0u)
      << r.out;
  // The first line of the output has no colon, so the first ": " stands right before the path on
  // the second line. Adding 2 steps over it, and the path runs to the end of that line.
  size_t start = r.out.find(": ") + 2;
  std::string dir = r.out.substr(start, r.out.find('\n', start) - start);
  // The directory outlives the program, so it can still be checked after the exit.
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
}

// The help text prints a flag's current default, so it shows what was taken from the environment
// without running a pipeline. Spaces around "true" are ignored, and "T" counts as true.
TEST(CliCommands, FlagDefaultsFromTheEnvironment) {
  Scratch s;
  RunResult r = s.korvatine({"pipeline", "apply", "--help"}, {{"KORVATINE_DISABLE_CHANGELOG", " true "},
                                                             {"KORVATINE_VALIDATE_SCHEMA", "T"},
                                                             {"KORVATINE_RELATIVE_PATHS", "manifest"},
                                                             {"KORVATINE_DISABLE_VERSION_CHECK", "yes"}});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "(env: KORVATINE_DISABLE_CHANGELOG) (default true)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "(env: KORVATINE_VALIDATE_SCHEMA) (default true)\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "(env: KORVATINE_RELATIVE_PATHS) (default \"manifest\")\n")) << r.out;
  // "yes" is not a boolean word: the default stays false.
  EXPECT_TRUE(contains(r.out, "Disable version check (env: KORVATINE_DISABLE_VERSION_CHECK)\n")) << r.out;

  // A value of nothing but spaces counts as unset, so the built-in default is shown.
  r = s.korvatine({"pipeline", "apply", "--help"}, {{"KORVATINE_RELATIVE_PATHS", "   "}});
  EXPECT_TRUE(contains(r.out, "(env: KORVATINE_RELATIVE_PATHS) (default \"workingdirectory\")\n")) << r.out;
}

TEST(CliCommands, EngineFailuresEndWithStatusOne) {
  Scratch s;
  // The policy is to go into a directory of this name, so a plain file in its place makes the
  // scaffolding fail after the arguments were accepted.
  s.write("taken", "a file where the policy should go\n");
  RunResult r = s.korvatine({"manifest", "init", "taken", "--disable-version-check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "ERROR: ✗ unable to scaffold a new Korvatine policy - ")) << r.out;
  // The same failure is logged twice, once by the command and once as the closing "command failed"
  // line.
  EXPECT_TRUE(contains(r.out, "ERROR: command failed: unable to scaffold a new Korvatine policy - ")) << r.out;
  EXPECT_EQ(r.err, "");
  // The old top-level form still runs. Its status is left unchecked, because the warning is the
  // point here.
  r = s.korvatine({"diff", "--disable-version-check"});
  EXPECT_TRUE(contains(r.out, "WARNING: Deprecated command, please instead use `korvatine pipeline diff`\n")) << r.out;
}

TEST(CliCommands, ChecksBeforeTheEngine) {
  Scratch s;
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // The rows are built after the scratch directory because one message contains its path. That row
  // also needs the scratch directory to lie outside any git repository. The login row expects a
  // WARNING, yet the status is still 1.
  const Case cases[] = {
      {{"manifest", "push", "."}, "ERROR: At least one tag must be specified\n"},
      {{"manifest", "show", "--graph", "--graph-flavor", "svg"},
       "ERROR: Invalid graph flavor: invalid graph flavor \"svg\": must be 'dot' or 'mermaid'\n"},
      {{"pipeline", "diff", "--local-checkout"},
       "ERROR: ✗ --local-checkout: \"" + s.dir() + "\" is not inside a git repository\n"},
      {{"pelmo", "login", "https://app.pelmo.test"},
       "WARNING: The 'login' feature requires the flag experimental to work, such as:\n"},
      {{"pelmo", "login", "--experimental", "a", "b"}, "ERROR: can only login to one URL at a time\n"},
  };
  for (const auto& c : cases) {
    RunResult r = s.korvatine(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(contains(r.out, c.output)) << testing::PrintToString(c.args) << "\n" << r.out;
    // Status 1 could also come from a command that the build lacks, so that message is ruled out.
    EXPECT_FALSE(contains(r.out, "is not available in this build")) << r.out;
  }
}

}  // namespace
}  // namespace korvatine::e2e
