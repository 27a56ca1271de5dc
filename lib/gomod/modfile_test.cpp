/*
 * Checks the go.mod parser, the edits and the formatter in two ways: against what a real `go mod
 * edit` writes for the same input, and against literal texts and error messages. Input goes
 * through mustParse, then the edits, then formatted, which runs Cleanup before Format. The
 * expected side comes from goModEdit or stands in the test. Only the two comparison tests need a
 * go binary, and goModEdit gives each run a temporary directory of its own, so tests leave nothing
 * behind for one another.
 */
#include "lib/gomod/modfile.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/process/process.hpp"

namespace korvatine::gomod {
namespace {

// Runs Debian's `go mod edit` (offline) on `text` with `flags` and gives the
// file it leaves: the layout the go command itself writes.
std::string goModEdit(const std::string& text, const std::vector<std::string>& flags) {
  // mkdtemp writes the generated name over the trailing X characters, so this must be a writable
  // array and not a pointer to a literal.
  char tmpl[] = "/tmp/gomod-oracle-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  std::string d = dir;
  {
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before go opens the file.
    std::ofstream(d + "/go.mod") << text;
  }
  process::Command cmd;
  cmd.argv = {"go", "mod", "edit"};
  cmd.argv.insert(cmd.argv.end(), flags.begin(), flags.end());
  // HOME, GOPATH and GOCACHE point into the temporary directory, which keeps go away from the
  // user's settings and caches. GOTOOLCHAIN=local stops it from switching to another toolchain
  // because of a `go` line, and GOPROXY=off forbids downloads.
  cmd.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + d, "GOPATH=" + d + "/gopath", "GOCACHE=" + d + "/cache",
             "GOFLAGS=", "GOTOOLCHAIN=local", "GOPROXY=off", "GO111MODULE=on"};
  cmd.dir = d;
  auto out = process::RealRunner().Run(cmd);
  std::string result;
  // A command that cannot be run at all fails the test here. A go command that runs but refuses
  // the input gives an "ERROR: ..." text instead, so go's own message shows up in the caller's
  // comparison.
  if (!out) {
    ADD_FAILURE() << "cannot run go (package golang-go): " << out.error().message();
  } else if (out->exitCode != 0) {
    result = "ERROR: " + out->err;
  } else {
    std::ifstream in(d + "/go.mod");
    std::stringstream ss;
    ss << in.rdbuf();
    result = ss.str();
  }
  std::filesystem::remove_all(d);
  return result;
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions only work in functions that return
// void. After a parse error the test is marked as failed and goes on with an empty File.
File mustParse(const std::string& text) {
  auto f = Parse("go.mod", text);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? std::move(*f) : File{};
}

// Takes the File by value because Cleanup changes it: a caller passes a copy to keep its own, or
// moves it in when done.
std::string formatted(File f) {
  f.Cleanup();
  return f.Format();
}

// The inputs mix single lines and blocks, missing and repeated blank lines, CRLF line ends, an
// empty block, quoted paths, short versions, and comments at line ends, before entries, before ")"
// and at the end of the file. The test below loops over the array, so another layout only needs
// another string.
const char* kLayouts[] = {
    "module example.com/m\ngo 1.21\nrequire a.com/x v1.0.0\nrequire b.com/y v1.0.0 // indirect\n",
    "module m\n\n\n// c1\n\n// c2\ngo 1.21   // sfx\nrequire (\n  a.com/x v1.0.0\n\n\n  // before b\n  b.com/y "
    "v1.0.0 // indirect\n  // trailing\n)\nrequire (\n c.com/z v1.0.0\n)\n",
    "module m\nreplace a.com/x v1.0.0 => b.com/y v1.2.0\nreplace a.com/x => ../x\nrequire a.com/x v1.2\n",
    "// head\nmodule \"example.com/quoted\"\n\nexclude (\n\ta.com/x v1.0.0\n\ta.com/x v1.1.0\n)\nretract [v1.0.0, "
    "v1.0.5] // oops\nretract v0.9.0\n\n\n\n// tail comment\n",
    "module m\r\n\r\ngo 1.20\r\nrequire (\r\n)\r\nrequire a.com/x v1.0.0+incompatible\r\n",
    "module m\n\nrequire (\n\ta.com/x v1.0.0 // indirect; reason\n\tb.com/y/v2 v2.3.4\n\tgopkg.in/yaml.v3 v3.0.1\n)\n",
    "module m\ngo 1.21\nrequire example.com/z v0.0.0-20240102150405-abcdef123456 // a\n  // b\n",
};

TEST(GoModFile, FormatMatchesTheGoCommand) {
  for (const char* text : kLayouts) EXPECT_EQ(formatted(mustParse(text)), goModEdit(text, {"-fmt"})) << text;
}

TEST(GoModFile, EditsMatchTheGoCommand) {
  // The text holds golang.org/x/text twice, in the block and on a line of its own, and a.com/x
  // replaced at two old versions, so the edits below have to choose among several lines of one
  // path.
  const std::string text =
      "module m\n\ngo 1.21\n\nrequire (\n\tgolang.org/x/net v0.1.0\n\tgolang.org/x/text v0.3.0 // indirect\n)\n\n"
      "require golang.org/x/text v0.3.1\n\nreplace a.com/x v1.0.0 => b.com/y v1.2.0\n\nreplace a.com/x v1.1.0 => "
      "b.com/y v1.3.0\n";
  {
    File f = mustParse(text);
    ASSERT_TRUE(f.SetGo("1.22"));
    EXPECT_EQ(formatted(std::move(f)), goModEdit(text, {"-go=1.22"}));
  }
  {
    // The block entry at v0.3.0 comes first and takes v0.14.0; the later line at v0.3.1 has to go,
    // as a path may keep only one requirement.
    File f = mustParse(text);
    f.SetRequire("golang.org/x/text", "v0.14.0");
    EXPECT_EQ(formatted(std::move(f)), goModEdit(text, {"-require=golang.org/x/text@v0.14.0"}));
  }
  {
    // Only the line for old version v1.0.0 may change; the one for v1.1.0 has the same path but
    // another key.
    File f = mustParse(text);
    f.SetReplace("a.com/x", "v1.0.0", "b.com/y", "v1.9.0");
    EXPECT_EQ(formatted(std::move(f)), goModEdit(text, {"-replace=a.com/x@v1.0.0=b.com/y@v1.9.0"}));
  }
  {
    // With nothing but a module line, all three calls have to add a line, which also checks where
    // new lines are placed.
    File f = mustParse("module m\n");
    ASSERT_TRUE(f.SetGo("1.21"));
    f.SetRequire("a.com/x", "v1.0.0");
    f.SetReplace("a.com/x", "", "../x", "");
    EXPECT_EQ(formatted(std::move(f)),
              goModEdit("module m\n", {"-go=1.21", "-require=a.com/x@v1.0.0", "-replace=a.com/x=../x"}));
  }
}

TEST(GoModFile, ReadsDirectives) {
  File f = mustParse(
      "module example.com/m\n\ngo 1.21.3\ntoolchain go1.22.0\n\nrequire (\n\ta.com/x v1.2 // indirect\n\tb.com/y "
      "v0.1.0\n)\nreplace a.com/x => ../x\nreplace \"b.com/y\" v0.1.0 => c.com/y v0.2.0\n");
  EXPECT_EQ(f.Module, "example.com/m");
  EXPECT_TRUE(f.HasGo);
  EXPECT_EQ(f.Go, "1.21.3");
  EXPECT_EQ(f.Toolchain, "go1.22.0");
  ASSERT_EQ(f.Requires.size(), 2u);
  EXPECT_EQ(f.Requires[0].Path, "a.com/x");
  // The input says v1.2; the parser stores the canonical form.
  EXPECT_EQ(f.Requires[0].Version, "v1.2.0");
  EXPECT_TRUE(f.Requires[0].Indirect);
  EXPECT_FALSE(f.Requires[1].Indirect);
  ASSERT_EQ(f.Replaces.size(), 2u);
  EXPECT_EQ(f.Replaces[0].OldVersion, "");
  EXPECT_EQ(f.Replaces[0].NewPath, "../x");
  EXPECT_EQ(f.Replaces[1].OldPath, "b.com/y");
  EXPECT_EQ(f.Replaces[1].NewVersion, "v0.2.0");
  EXPECT_FALSE(mustParse("module m\n").HasGo);
}

TEST(GoModFile, StrictErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages are compared whole, so positions count too. Syntax errors also carry a column: in the
  // unclosed string the quote stands at column 9 and 14 characters follow, so the newline is at
  // 24. A "(" with entries on the same line is no block, hence the usage error for `require (
  // a.com/x v1.0.0 )`.
  for (const Case& c : std::initializer_list<Case>{
           {"module m\nfoo bar\n", "go.mod:2: unknown directive: foo"},
           {"module m\ngo 1.21\ngo 1.22\n", "go.mod:3: repeated go statement"},
           {"module m\ngo v1.21\n", "go.mod:2: invalid go version 'v1.21': must match format 1.23.0"},
           {"module m\nrequire a.com/x 1.0.0\n",
            "go.mod:2: require a.com/x: version \"1.0.0\" invalid: must be of the form v1.2.3"},
           {"module m\nrequire a.com/x/v2 v1.0.0\n",
            "go.mod:2: require a.com/x/v2: version \"v1.0.0\" invalid: should be v2, not v1"},
           {"module m\nrequire (\n\ta.com/x v1.0.0\n", "go.mod:4:1: syntax error (unterminated block started at line 2)"},
           {"module m\nreplace a.com/x => b.com/y\n",
            "go.mod:2: replacement module without version must be directory path (rooted or starting with . or ..)"},
           {"module m /* x */\n", "go.mod:1:10: mod files must use // comments, not /* */ comments"},
           {"module m\nrequire \"a.com/x v1.0.0\n", "go.mod:2:24: unexpected newline in string"},
           {"module m\nrequire ( a.com/x v1.0.0 )\n", "go.mod:2: usage: require module/path v1.2.3"},
           {"module m\nfoo bar (\n)\n", "go.mod:2: unknown block type: foo bar"},
           {"module m\xff\n", "go.mod:1:9: invalid UTF-8 encoding"},
           {"module \"m\xff\"\n", "go.mod:1:10: invalid UTF-8 encoding"},
       }) {
    auto f = Parse("go.mod", c.text);
    // Must be fatal, since the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(f.has_value()) << c.text;
    EXPECT_EQ(f.error().message(), c.error) << c.text;
  }
}

TEST(GoModFile, SetGoRefusesOtherValues) {
  File f = mustParse("module m\n\ngo 1.21\n");
  auto st = f.SetGo("v1.22");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid language version \"v1.22\"");
  // A refused value must leave the file as it was, not half edited.
  EXPECT_EQ(formatted(std::move(f)), "module m\n\ngo 1.21\n");
}

TEST(GoModFile, ReplaceWithoutOldVersionLeavesVersionedLinesAlone) {
  File f = mustParse("module m\n\nreplace a.com/x => ../x\n\nreplace a.com/x v1.0.0 => b.com/y v1.0.0\n");
  f.SetReplace("a.com/x", "", "c.com/z", "v2.0.0");
  EXPECT_EQ(formatted(std::move(f)), "module m\n\nreplace a.com/x => c.com/z v2.0.0\n\nreplace a.com/x v1.0.0 => b.com/y v1.0.0\n");
}

TEST(GoModFile, InvalidUTF8StaysQuoted) {
  // Found by fuzzing: an escaped byte that is no UTF-8 was written bare.
  File f = mustParse("module \"m\\x95d\"\n");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x95d" would
  // be read as one escape, with the "d" as its last digit.
  EXPECT_EQ(f.Module, std::string("m\x95") + "d");
  EXPECT_EQ(formatted(std::move(f)), "module \"m\\x95d\"\n");
}

TEST(GoModFile, ABlockOfOneEntryKeepsItsComments) {
  // The go command drops the comments at "(" and ")" when it writes such a
  // block as a line; they are the user's, so they stay here.
  File f = mustParse("module m\nrequire ( // lp\n\ta.com/x v1.0.0 // one\n)// two\n");
  EXPECT_EQ(formatted(std::move(f)), "module m\n\n// lp\n// two\nrequire a.com/x v1.0.0 // one\n");
  // Moved to the end of the entry's line, the comment "// indirect" from the "(" would change the
  // meaning of the requirement. Formatting and parsing again shows that it went above the line
  // instead.
  File g = mustParse("module m\nrequire ( // indirect\n\ta.com/x v1.0.0\n)\n");
  auto again = Parse("go.mod", formatted(std::move(g)));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Requires.at(0).Indirect);
}

TEST(GoModFile, CopiesAreIndependent) {
  // Found by fuzzing: cleaning a copy turned the original's one-entry block
  // into a line under its feet ("require require ...").
  File f = mustParse("module m\nrequire ( // c\n\n\n// x\n a.com/x v1\n)\n");
  // Lines are held through shared_ptr, so a memberwise copy would share them. The edits below run
  // on both sides: Cleanup on the copy, then SetRequire on the original, and the copy is formatted
  // once more at the end to show that it kept v1.0.0.
  File cleaned = f;
  cleaned.Cleanup();
  EXPECT_EQ(cleaned.Format(), "module m\n\n// c\n// x\nrequire a.com/x v1.0.0\n");
  f.SetRequire("a.com/x", "v0.0.1");
  EXPECT_EQ(formatted(std::move(f)), "module m\n\n// c\n// x\nrequire a.com/x v0.0.1\n");
  EXPECT_EQ(cleaned.Format(), "module m\n\n// c\n// x\nrequire a.com/x v1.0.0\n");
}

}  // namespace
}  // namespace korvatine::gomod
