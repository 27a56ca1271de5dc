/*
 * Exercises flag parsing, its error texts and the help listing. The parsing tables go through
 * parseWith, which builds a fresh FlagSet for each argument list, so no value carries over from
 * one case to the next. The remaining tests build small sets of their own for help requests,
 * boolean words, column alignment and the text of list defaults.
 */
#include "lib/cli/flag.hpp"

#include <gtest/gtest.h>

namespace korvatine::cli {
namespace {

// Holds copies of the values, because the FlagSet they come from is gone when parseWith returns.
// An empty `error` means that parsing succeeded.
struct Parsed {
  bool debug, commit;
  std::string file;
  std::vector<std::string> config;
  std::vector<std::string> positional;
  std::string error;
};

Parsed parseWith(const std::vector<std::string>& args) {
  FlagSet fs;
  fs.addBool("debug", "d", false, "Debug Output");
  // Defaults to true, unlike debug, so that "--commit=false" has a visible effect.
  fs.addBool("commit", "", true, "Record changes");
  fs.addString("file", "f", "compose.yaml", "Compose file");
  fs.addStringArray("config", "c", {}, "Config files");
  Parsed p;
  auto st = fs.parse(args, p.positional);
  if (!st) p.error = st.error().message();
  // Read even after a failed parse: the flags then hold their defaults or whatever was set before
  // the error.
  p.debug = boolValue(*fs.lookup("debug"));
  p.commit = boolValue(*fs.lookup("commit"));
  p.file = stringValue(*fs.lookup("file"));
  p.config = stringArrayValue(*fs.lookup("config"));
  return p;
}

TEST(FlagSet, ParsesTheUsualForms) {
  struct Case {
    std::vector<std::string> args;
    bool debug, commit;
    std::string file;
    std::vector<std::string> config, positional;
  };
  // Each row gives the arguments, then the expected debug, commit, file, config and positional
  // values. Rows that do not mention a flag expect its default, which also shows that parsing one
  // flag leaves the others alone. "a,b" must stay a single list entry.
  const Case cases[] = {
      {{}, false, true, "compose.yaml", {}, {}},
      {{"--debug"}, true, true, "compose.yaml", {}, {}},
      {{"--commit=false", "a"}, false, false, "compose.yaml", {}, {"a"}},
      {{"-d", "x", "--file", "f.yaml"}, true, true, "f.yaml", {}, {"x"}},
      {{"--file=a=b"}, false, true, "a=b", {}, {}},
      {{"-fvalue"}, false, true, "value", {}, {}},
      {{"-f=value"}, false, true, "value", {}, {}},
      {{"-df", "v"}, true, true, "v", {}, {}},
      {{"-c", "a,b", "--config", "c"}, false, true, "compose.yaml", {"a,b", "c"}, {}},
      {{"a", "--", "--debug", "-f"}, false, true, "compose.yaml", {}, {"a", "--debug", "-f"}},
      {{"-", "--file", ""}, false, true, "", {}, {"-"}},
  };
  for (const auto& c : cases) {
    Parsed p = parseWith(c.args);
    // The argument list is printed with a failure, since the line number is the same for every
    // row.
    EXPECT_EQ(p.error, "") << testing::PrintToString(c.args);
    EXPECT_EQ(p.debug, c.debug) << testing::PrintToString(c.args);
    EXPECT_EQ(p.commit, c.commit) << testing::PrintToString(c.args);
    EXPECT_EQ(p.file, c.file) << testing::PrintToString(c.args);
    EXPECT_EQ(p.config, c.config) << testing::PrintToString(c.args);
    EXPECT_EQ(p.positional, c.positional) << testing::PrintToString(c.args);
  }
}

TEST(FlagSet, ErrorsReadAsTheGoFlagPackageWritesThem) {
  // "-dx" reports "in -x" because d has already been taken off the group when x is looked up. The
  // refused values name the flag by both forms if it has a shorthand, and by the long one if not.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-dx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--file"}, "flag needs an argument: --file"},
      {{"-f"}, "flag needs an argument: 'f' in -f"},
      {{"--debug=yes"}, "invalid argument \"yes\" for \"-d, --debug\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"--commit="}, "invalid argument \"\" for \"--commit\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(parseWith(args).error, want) << testing::PrintToString(args);
}

TEST(FlagSet, HelpWithoutAHelpFlagAsksForHelp) {
  // Left empty on purpose: the help request is returned only where neither "help" nor "h" is
  // registered.
  FlagSet fs;
  std::vector<std::string> pos;
  EXPECT_TRUE(fs.parse({"--help"}, pos).error().is(ErrHelp));
  EXPECT_TRUE(fs.parse({"-h"}, pos).error().is(ErrHelp));
}

TEST(FlagSet, BooleanWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(t).value(), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBool(f).value(), false) << f;
  // Neither mixed case such as "tRUE" nor a leading space is accepted, so the text is matched as
  // it stands.
  for (const char* bad : {"", "yes", "tRUE", " true"}) EXPECT_FALSE(parseBool(bad).has_value()) << bad;
}

TEST(FlagSet, UsagesAlignDescriptionsAndShowDefaults) {
  FlagSet fs;
  fs.addBool("commit", "", true, "Record changes to the repository, '--commit=false'");
  fs.addStringArray("config", "c", {"korvatine.d"}, "Sets config file");
  fs.addString("relative-paths", "", "workingdirectory", "What they resolve against");
  fs.addBool("help", "h", false, "help for diff");
  fs.addString("name", "", "", "A `file` to read\nsecond line");
  fs.addStringArray("labels", "", {}, "Labels");
  // Must neither appear as a row nor count towards the column width.
  fs.addBool("secret", "", false, "hidden one").hidden = true;
  // Rows come in name order, not in the order added. The widest head, "--relative-paths string"
  // with its six leading spaces, has 29 characters, so descriptions start after 32, and so does
  // the second line of the name flag. commit shows its default because the zero value of a boolean
  // is false, while the empty string and the empty list are left out.
  EXPECT_EQ(fs.usages(),
            "      --commit                  Record changes to the repository, '--commit=false' (default true)\n"
            "  -c, --config stringArray      Sets config file (default [korvatine.d])\n"
            "  -h, --help                    help for diff\n"
            "      --labels stringArray      Labels\n"
            "      --name file               A file to read\n"
            "                                second line\n"
            "      --relative-paths string   What they resolve against (default \"workingdirectory\")\n");
}

TEST(FlagSet, ListDefaultsAreWrittenAsCsv) {
  FlagSet fs;
  Flag& f = fs.addStringArray("x", "", {"a,b", "c\"d", " e", "f"}, "");
  // Entries with a comma, a quote or a leading space are quoted, with inner quotes doubled, and
  // the plain "f" stays bare. This keeps "a,b" distinguishable from two entries.
  EXPECT_EQ(f.defValue, "[\"a,b\",\"c\"\"d\",\" e\",f]");
}

}  // namespace
}  // namespace korvatine::cli
