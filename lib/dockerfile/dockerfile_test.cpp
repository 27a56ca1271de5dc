/*
 * Runs Parse over small Dockerfiles written as literals, and over one fixture, and compares what
 * comes back: argument texts, byte ranges, line numbers and error messages. The SetArgument tests
 * hand the parsed Document back together with the same text, since its ranges are offsets into
 * that text, and compare the whole resulting file. Tables of cases hold the many small forms, with
 * a trace of the input so that a failure names its case. The tests share no state, only the
 * helpers at the top.
 */
#include "lib/dockerfile/dockerfile.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "testpaths.hpp"

namespace korvatine::dockerfile {
namespace {

// Keeps the order of the arguments and drops kind and range, so one comparison covers their count,
// order and meaning. For ENV and LABEL the separators are in the list too.
std::vector<std::string> texts(const Instruction& ins) {
  std::vector<std::string> out;
  for (const Argument& a : ins.args) out.push_back(a.text);
  return out;
}

// The end is exclusive, so the length is end - begin and an empty range gives an empty string. A
// begin past the end of `text` makes substr throw.
std::string raw(std::string_view text, Range r) { return std::string(text.substr(r.begin, r.end - r.begin)); }

// Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
// returns a Document. After a failed parse the caller gets an empty Document and runs on, so an
// index into its instructions is valid only once their number is known.
Document mustParse(std::string_view text) {
  auto d = Parse(text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? *d : Document{};
}

// Binary mode keeps the line ends as stored, which byte ranges depend on. A file that cannot be
// opened gives an empty string and no failure here.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(KORVATINE_SOURCE_DIR) + "/lib/dockerfile/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ArgsCase {
  std::string text;
  std::string keyword;
  std::vector<std::string> args;
  bool listForm = false;
};

TEST(DockerfileParse, ArgumentsByForm) {
  const std::vector<ArgsCase> cases = {
      {"FROM alpine:3.18\n", "from", {"alpine:3.18"}},
      {"from  node:20   AS build\n", "from", {"node:20", "AS", "build"}},
      {"ENV A=1 B=2\n", "env", {"A", "1", "=", "B", "2", "="}},
      {"ENV GREETING hello  world\n", "env", {"GREETING", "hello  world", ""}},
      {"ENV A=\"x y\" B='$z' C=a\\ b\n", "env", {"A", "x y", "=", "B", "$z", "=", "C", "a b", "="}},
      {"LABEL \"org.label\"=\"a \\\"q\\\"\"\n", "label", {"org.label", "a \"q\"", "="}},
      {"ARG VERSION=1.0 OTHER\n", "arg", {"VERSION=1.0", "OTHER"}},
      {"CMD [\"sh\", \"-c\", \"echo \\\"hi\\\" \\u00e9\"]\n", "cmd", {"sh", "-c", "echo \"hi\" \xc3\xa9"}, true},
      {"CMD []\n", "cmd", {}, true},
      {"CMD [\"sh\", 1]\n", "cmd", {"[\"sh\", 1]"}},
      {"CMD [\"a\"] x\n", "cmd", {"[\"a\"] x"}},
      {"RUN apt-get update && \\\n    apt-get install -y curl\n", "run", {"apt-get update &&     apt-get install -y curl"}},
      {"ENTRYPOINT  /bin/sh -c   'x'  \n", "entrypoint", {"/bin/sh -c   'x'"}},
      {"COPY a b /dest/\n", "copy", {"a", "b", "/dest/"}},
      {"COPY [\"a b\", \"/dest/\"]\n", "copy", {"a b", "/dest/"}, true},
      {"VOLUME /data /logs\n", "volume", {"/data", "/logs"}},
      {"EXPOSE 80/tcp 443\n", "expose", {"80/tcp", "443"}},
      {"WORKDIR /my dir\n", "workdir", {"/my dir"}},
      {"USER app:app\n", "user", {"app:app"}},
      {"HEALTHCHECK --interval=5s CMD curl -f http://x/ || exit 1\n", "healthcheck", {"CMD", "curl -f http://x/ || exit 1"}},
      {"HEALTHCHECK CMD [\"curl\", \"-f\"]\n", "healthcheck", {"CMD", "curl", "-f"}, true},
      {"HEALTHCHECK NONE\n", "healthcheck", {"NONE"}},
      {"STOPSIGNAL SIGTERM\n", "stopsignal", {"SIGTERM"}},
      {"RUN\n", "run", {}},
      {"FROM alpine\r\n", "from", {"alpine"}},
      {"   FROM alpine # not a comment\n", "from", {"alpine", "#", "not", "a", "comment"}},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.text);
    Document d = mustParse(c.text);
    // Stops the whole test when the count is off, because the next line indexes the first
    // instruction.
    ASSERT_EQ(d.instructions.size(), 1u);
    const Instruction& ins = d.instructions[0];
    EXPECT_EQ(ins.keyword, c.keyword);
    EXPECT_EQ(texts(ins), c.args);
    EXPECT_EQ(ins.listForm, c.listForm);
  }
}

TEST(DockerfileParse, RangesPointAtTheBytesRead) {
  const std::string text = "FROM --platform=$BUILDPLATFORM golang:1.22 AS build\nENV A=\"x y\" B 2\n";
  auto d = Parse(text);
  ASSERT_FALSE(d.has_value());  // a pair form and a word without "=" mixed
  const std::string ok = "FROM --platform=$BUILDPLATFORM golang:1.22 AS build\nENV A=\"x y\" B=2\n"
                         "CMD [ \"a\" ,\"b\" ]\n";
  Document doc = mustParse(ok);
  ASSERT_EQ(doc.instructions.size(), 3u);
  const Instruction& from = doc.instructions[0];
  ASSERT_EQ(from.flags.size(), 1u);
  EXPECT_EQ(from.flags[0].text, "--platform=$BUILDPLATFORM");
  EXPECT_EQ(raw(ok, from.flags[0].range), "--platform=$BUILDPLATFORM");
  EXPECT_EQ(texts(from), (std::vector<std::string>{"golang:1.22", "AS", "build"}));
  EXPECT_EQ(raw(ok, from.args[0].range), "golang:1.22");
  EXPECT_EQ(raw(ok, from.range), "FROM --platform=$BUILDPLATFORM golang:1.22 AS build");
  const Instruction& env = doc.instructions[1];
  // Quotes belong to the range but not to the text, so an edit of these bytes has to write its own
  // quotes.
  EXPECT_EQ(raw(ok, env.args[1].range), "\"x y\"");
  EXPECT_EQ(raw(ok, env.args[2].range), "=");
  EXPECT_EQ(raw(ok, env.args[4].range), "2");
  const Instruction& cmd = doc.instructions[2];
  // The brackets, the comma and the blanks of the list lie outside the ranges of its elements.
  EXPECT_EQ(raw(ok, cmd.args[0].range), "\"a\"");
  EXPECT_EQ(raw(ok, cmd.args[1].range), "\"b\"");
  EXPECT_EQ(cmd.line, 2u);
}

TEST(DockerfileParse, ContinuationsSkipCommentsAndBlankLines) {
  const std::string text = "RUN a \\\n# inside\n\n  b \\  \n  c\nFROM x\n";
  Document d = mustParse(text);
  ASSERT_EQ(d.instructions.size(), 2u);
  const Instruction& run = d.instructions[0];
  // Each escape character goes together with the blanks and line end after it, and the comment and
  // the empty line add nothing: "a ", "  b " and "  c" join with three blanks between the letters.
  EXPECT_EQ(texts(run), (std::vector<std::string>{"a   b   c"}));
  EXPECT_EQ(run.line, 0u);
  EXPECT_EQ(run.endLine, 4u);
  // The range spans everything from the first letter to the last, so the comment's bytes lie
  // inside it and replacing this argument replaces them as well.
  EXPECT_EQ(raw(text, run.args[0].range), "a \\\n# inside\n\n  b \\  \n  c");
  ASSERT_EQ(d.comments.size(), 1u);
  EXPECT_EQ(d.comments[0].text, "# inside");
  EXPECT_EQ(d.instructions[1].line, 5u);
}

TEST(DockerfileParse, ContinuationAtTheEndOfTheFile) {
  // With no line to continue on, the final backslash is still dropped, and so is the blank before
  // it.
  Document d = mustParse("RUN a \\");
  ASSERT_EQ(d.instructions.size(), 1u);
  EXPECT_EQ(texts(d.instructions[0]), (std::vector<std::string>{"a"}));
}

TEST(DockerfileParse, Directives) {
  // A directive's name is read without regard to case, with blanks allowed around the "=". Once
  // the backquote is the escape character, the backslash after c: is plain text and only the
  // backquote joins the two lines.
  Document d = mustParse("# syntax=docker/dockerfile:1\n#  ESCAPE = `\nRUN dir c:\\ `\n  /w\n");
  ASSERT_EQ(d.directives.size(), 2u);
  EXPECT_EQ(d.directives[0].name, "syntax");
  EXPECT_EQ(d.directives[0].value, "docker/dockerfile:1");
  EXPECT_EQ(d.directives[1].name, "escape");
  EXPECT_EQ(d.escape, '`');
  ASSERT_EQ(d.instructions.size(), 1u);
  EXPECT_EQ(texts(d.instructions[0]), (std::vector<std::string>{"dir c:\\   /w"}));

  // After a comment, a blank line or an unknown directive, directives are comments.
  for (const char* text : {"# hello\n# escape=`\nRUN a `\n", "\n# escape=`\nRUN a `\n",
                           "# foo=bar\n# escape=`\nRUN a `\n"}) {
    SCOPED_TRACE(text);
    Document c = mustParse(text);
    EXPECT_EQ(c.escape, '\\');
    EXPECT_TRUE(c.directives.empty());
    // The backquote stays in the text because the escape character is still the backslash. Had the
    // late directive counted, it would have been dropped as a continuation.
    EXPECT_EQ(texts(c.instructions[0]), (std::vector<std::string>{"a `"}));
  }
}

TEST(DockerfileParse, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# escape=x\n", "line 1: invalid escape character \"x\": it must be ` or \\"},
      {"# escape=`\n# escape=`\n", "line 2: only one escape parser directive can be used"},
      {"FROM a\nENV A=1 B\n", "line 2: ENV \"B\" is not of the form name=value"},
      {"ENV\n", "line 1: ENV needs a name and a value"},
      {"LABEL key\n", "line 1: LABEL key has no value"},
      {"ENV =1\n", "line 1: ENV has a pair without a name"},
      {"ONBUILD\n", "line 1: ONBUILD needs an instruction"},
      {"ONBUILD ONBUILD RUN x\n", "line 1: ONBUILD cannot hold another ONBUILD"},
      {"RUN <<EOF\necho\n", "line 1: here-document \"EOF\" is never closed"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto d = Parse(text);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), message);
  }
}

TEST(DockerfileParse, Onbuild) {
  const std::string text = "ONBUILD COPY --from=build a b\nFROM x\n";
  Document d = mustParse(text);
  ASSERT_EQ(d.instructions.size(), 2u);
  const Instruction& ob = d.instructions[0];
  EXPECT_EQ(ob.keyword, "onbuild");
  // The outer instruction has no arguments itself; the flag and the words of COPY sit in the
  // nested one.
  EXPECT_TRUE(ob.args.empty());
  ASSERT_EQ(ob.nested.size(), 1u);
  EXPECT_EQ(ob.nested[0].keyword, "copy");
  ASSERT_EQ(ob.nested[0].flags.size(), 1u);
  EXPECT_EQ(ob.nested[0].flags[0].text, "--from=build");
  EXPECT_EQ(texts(ob.nested[0]), (std::vector<std::string>{"a", "b"}));
  // Nested ranges are offsets into the whole file, not into the text after ONBUILD, so the same
  // helper reads them.
  EXPECT_EQ(raw(text, ob.nested[0].args[1].range), "b");
}

TEST(DockerfileParse, Heredocs) {
  const std::string text =
      "RUN <<EOF cat <<-'TWO' >/out\n"
      "FROM not-an-instruction\n"
      "EOF\n"
      "\tindented $x\n"
      "\tTWO\n"
      "COPY <<\"conf\" /etc/app.conf\n"
      "key=value\n"
      "conf\n"
      "RUN echo $((1<<2)) \"<<NO\"\n"
      "FROM alpine\n";
  Document d = mustParse(text);
  // The line "FROM not-an-instruction" lies in a body and is not counted: RUN, COPY, RUN and FROM
  // make four.
  ASSERT_EQ(d.instructions.size(), 4u);
  const Instruction& run = d.instructions[0];
  ASSERT_EQ(run.heredocs.size(), 2u);
  // Bodies follow in the order of their markers: the lines of EOF end first, then those of TWO
  // begin.
  EXPECT_EQ(run.heredocs[0].name, "EOF");
  EXPECT_FALSE(run.heredocs[0].quoted);
  EXPECT_EQ(run.heredocs[0].body, "FROM not-an-instruction\n");
  EXPECT_EQ(raw(text, run.heredocs[0].bodyRange), "FROM not-an-instruction\n");
  EXPECT_EQ(run.heredocs[1].name, "TWO");
  EXPECT_TRUE(run.heredocs[1].stripTabs);
  EXPECT_TRUE(run.heredocs[1].quoted);
  // Because of "<<-", the body loses its leading tab and the delimiter is found behind a tab as
  // well.
  EXPECT_EQ(run.heredocs[1].body, "indented $x\n");
  EXPECT_EQ(run.endLine, 4u);
  EXPECT_EQ(texts(run), (std::vector<std::string>{"<<EOF cat <<-'TWO' >/out"}));
  const Instruction& copy = d.instructions[1];
  ASSERT_EQ(copy.heredocs.size(), 1u);
  EXPECT_EQ(copy.heredocs[0].name, "conf");
  EXPECT_EQ(copy.heredocs[0].body, "key=value\n");
  // The words of COPY have their quotes resolved, so the marker reads <<conf, while the RUN
  // command above keeps 'TWO' as written.
  EXPECT_EQ(texts(copy), (std::vector<std::string>{"<<conf", "/etc/app.conf"}));
  // A shift inside $(( )) and a "<<" within quotes open no here-document. If either did, its
  // delimiter would never come and the parse would fail.
  EXPECT_TRUE(d.instructions[2].heredocs.empty());
  EXPECT_EQ(d.instructions[3].keyword, "from");
  EXPECT_EQ(d.instructions[3].line, 9u);
}

TEST(DockerfileParse, FixtureReadsWhole) {
  const std::string text = readFixture("multistage.Dockerfile");
  ASSERT_FALSE(text.empty());
  Document d = mustParse(text);
  std::vector<std::string> keywords;
  for (const Instruction& i : d.instructions) keywords.push_back(i.keyword);
  EXPECT_EQ(keywords, (std::vector<std::string>{"arg", "from", "workdir", "copy", "run", "from", "label", "env",
                                                "copy", "onbuild", "healthcheck", "entrypoint", "cmd"}));
  EXPECT_EQ(d.directives.size(), 1u);
}

TEST(DockerfileSet, AnArgumentSetToItsOwnTextLeavesTheFileAsItWas) {
  const std::string text = readFixture("multistage.Dockerfile");
  Document d = mustParse(text);
  size_t tried = 0;
  for (size_t i = 0; i < d.instructions.size(); ++i) {
    const Instruction& ins = d.instructions[i];
    for (size_t j = 0; j < ins.args.size(); ++j) {
      // A command's text has its continuations removed, so it is written anew.
      if (ins.args[j].kind == ArgKind::Command) continue;
      SCOPED_TRACE(ins.keyword + " " + ins.args[j].text);
      // Separators are tried too, so setting one to the text it already has must succeed. Equal
      // bytes also show that a quoted word gets the same quotes again.
      auto out = SetArgument(text, d, i, j, ins.args[j].text);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, text);
      ++tried;
    }
  }
  // Keeps the test from passing with nothing checked, as it would on an empty fixture.
  EXPECT_GT(tried, 20u);
}

// `arg` is an index into Instruction::args, so flags are not counted but separators are: argument
// 4 of ENV A=1 B=2 is the value of B.
struct SetCase {
  std::string text;
  size_t ins;
  size_t arg;
  std::string value;
  std::string want;
};

TEST(DockerfileSet, SplicesTheArgumentAndKeepsEveryOtherByte) {
  // Old quotes are kept where they can hold the value: "2" becomes "3", but it's would end a
  // single-quoted word early, so double quotes take over. An unquoted value gains quotes when it
  // has a blank or is empty, while the rest-of-line form takes blanks as they are. An ARG is
  // quoted after its "=", giving VERSION="2 beta". With the backquote as escape character, the
  // backslash in c:\other dir is not doubled. Replacing the continued RUN removes its second line,
  // since one argument spans both.
  const std::vector<SetCase> cases = {
      {"FROM alpine:3.18\n", 0, 0, "alpine:3.19", "FROM alpine:3.19\n"},
      {"# c\r\nFROM  alpine:3.18   AS  base # x\r\n\r\n", 0, 0, "alpine:3.19",
       "# c\r\nFROM  alpine:3.19   AS  base # x\r\n\r\n"},
      {"ENV A=1 B=2\n", 0, 4, "3", "ENV A=1 B=3\n"},
      {"ENV A=1 B=\"2\"\n", 0, 4, "3", "ENV A=1 B=\"3\"\n"},
      {"ENV A=1 B='2'\n", 0, 4, "it's", "ENV A=1 B=\"it's\"\n"},
      {"ENV A=1\n", 0, 1, "x y", "ENV A=\"x y\"\n"},
      {"ENV A=1\n", 0, 1, "", "ENV A=\"\"\n"},
      {"ENV A=1\n", 0, 0, "B", "ENV B=1\n"},
      {"ENV GREETING hello\n", 0, 1, "hi there", "ENV GREETING hi there\n"},
      {"ENV GREETING \"hello\"\n", 0, 1, "hi", "ENV GREETING \"hi\"\n"},
      {"ENV A=1 \\\n    B=2\n", 0, 4, "3", "ENV A=1 \\\n    B=3\n"},
      {"CMD [\"sh\", \"-c\", \"x\"]\n", 0, 2, "a \"b\"", "CMD [\"sh\", \"-c\", \"a \\\"b\\\"\"]\n"},
      {"CMD [\"sh\"]\n", 0, 0, "line\nbreak\\", "CMD [\"line\\nbreak\\\\\"]\n"},
      {"RUN apt-get update && \\\n    apt-get install -y curl\nFROM x\n", 0, 0, "make", "RUN make\nFROM x\n"},
      {"ARG VERSION=1.0\n", 0, 0, "VERSION=1.1", "ARG VERSION=1.1\n"},
      {"ARG VERSION=\"1.0\"\n", 0, 0, "VERSION=2 beta", "ARG VERSION=\"2 beta\"\n"},
      {"# escape=`\nCOPY a c:\\dest\n", 0, 1, "c:\\other dir", "# escape=`\nCOPY a \"c:\\other dir\"\n"},
      {"COPY a b\n", 0, 0, "x\"y", "COPY \"x\\\"y\" b\n"},
      {"FROM a\nRUN <<EOF\nbody\nEOF\nFROM b\n", 2, 0, "c", "FROM a\nRUN <<EOF\nbody\nEOF\nFROM c\n"},
      {"ENV A=1", 0, 1, "2", "ENV A=2"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.text + " <- " + c.value);
    Document d = mustParse(c.text);
    auto out = SetArgument(c.text, d, c.ins, c.arg, c.value);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, c.want);
    // The new text must also read back, at the same indexes, as the value given, with any added
    // quotes and escapes resolved.
    Document again = mustParse(*out);
    EXPECT_EQ(again.instructions[c.ins].args[c.arg].text, c.value == "make" ? "make" : c.value);
  }
}

TEST(DockerfileSet, RefusesValuesThatWouldChangeTheFile) {
  // Several of these values would alter how the file reads. A final backslash would join FROM b to
  // the RUN line, <<EOF would open a here-document with no end, ["x"] would turn the plain command
  // into the list form, and --from=x would become a flag. In the messages instructions and
  // arguments count from 0 but lines from 1.
  const std::vector<std::tuple<std::string, size_t, size_t, std::string, std::string>> cases = {
      {"RUN a\nFROM b\n", 0, 0, "x \\", "\"x \\\\\" cannot be written as argument 0 of RUN on line 1 without "
                                          "changing the other instructions"},
      {"RUN a\nFROM b\n", 0, 0, "x\nFROM y", "RUN cannot hold a line break outside the list form"},
      {"RUN a\n", 0, 0, "<<EOF", "\"<<EOF\" cannot be written as argument 0 of RUN on line 1 without changing the "
                                  "other instructions"},
      {"CMD a\n", 0, 0, "[\"x\"]", "\"[\\\"x\\\"]\" cannot be written as argument 0 of CMD on line 1 without "
                                    "changing the other instructions"},
      {"COPY a b\n", 0, 0, "--from=x", "\"--from=x\" cannot be written as argument 0 of COPY on line 1 without "
                                        "changing the other instructions"},
      {"ENV A=1\n", 0, 0, "B C", "ENV pair name \"B C\" cannot hold blanks, quotes or \"=\""},
      {"ENV A=1\n", 0, 0, "B=C", "ENV pair name \"B=C\" cannot hold blanks, quotes or \"=\""},
      {"ENV A=1\n", 0, 2, " ", "ENV: the separator of a pair cannot be set"},
      {"FROM a\n", 0, 1, "x", "FROM has no argument 1"},
      {"FROM a\n", 1, 0, "x", "the Dockerfile has no instruction 1"},
  };
  for (const auto& [text, ins, arg, value, message] : cases) {
    SCOPED_TRACE(text + " <- " + value);
    Document d = mustParse(text);
    auto out = SetArgument(text, d, ins, arg, value);
    // The streamed part runs only when the check fails, which is when `out` holds a text to print.
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error().message(), message);
  }
}

}  // namespace
}  // namespace korvatine::dockerfile
