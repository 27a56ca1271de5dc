/*
 * Runs real shells and utilities through RealRunner and checks the resulting Outcome: streams,
 * environment, limits, signals and start failures. The LookPath test instead builds a small
 * directory tree and points the PATH of the test process at it, restoring the value afterwards
 * because other tests here find programs through it.
 */
#include "lib/process/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "lib/fs/testing.hpp"

namespace korvatine::process {
namespace {

TEST(RealRunner, ExactEnvironmentNullInputAndBothOutputs) {
  fs::testing::TempDir dir;
  RealRunner r;
  // Enough output on both streams to fill a pipe: read together or the child blocks.
  auto o = r.Run(Command{{"/bin/sh", "-c",
                          "env; read x && echo read; pwd; head -c 200000 /dev/zero | tr '\\0' e >&2; "
                          "head -c 200000 /dev/zero | tr '\\0' o; exit 7"},
                         {"ONLY=this", "PATH=/usr/bin:/bin"},
                         dir.path()});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->exitCode, 7);
  EXPECT_EQ(o->signal, 0);
  EXPECT_NE(o->out.find("ONLY=this\n"), std::string::npos) << o->out.substr(0, 300);
  EXPECT_EQ(o->out.find("HOME="), std::string::npos);
  // Reading the null device fails at once, so the `&& echo read` part must print nothing.
  EXPECT_EQ(o->out.find("read\n"), std::string::npos);
  EXPECT_NE(o->out.find(dir.path() + "\n"), std::string::npos);
  EXPECT_EQ(o->err.size(), 200000u);
  // The environment and the directory come first on this stream, so only its last 200000 bytes are
  // compared.
  EXPECT_EQ(o->out.substr(o->out.size() - 200000), std::string(200000, 'o'));
}

TEST(RealRunner, InputStreamedErrorsAndOwnSession) {
  RealRunner r;
  // Large input to a child that reads only part of it: no SIGPIPE ends us.
  Command c{{"/bin/sh", "-c", "head -c 5 | tr a-z A-Z; echo oops >&2; echo; cut -d' ' -f7 /proc/$$/stat"}, {"PATH=/usr/bin:/bin"}, ""};
  // 1 MiB is more than a pipe holds by default, so input is still unwritten when `head` stops
  // after five bytes.
  c.input = std::string(1 << 20, 'a');
  io::StringWriter streamed;
  c.errStream = &streamed;
  c.newSession = true;
  auto o = r.Run(c);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->exitCode, 0);
  EXPECT_TRUE(o->out.starts_with("AAAAA")) << o->out;
  // Field 7 of /proc/PID/stat is the controlling terminal's number, 0 when there is none.
  EXPECT_TRUE(o->out.ends_with("\n0\n")) << "no controlling terminal: " << o->out;
  EXPECT_EQ(streamed.str(), "oops\n");
  EXPECT_EQ(o->err, "oops\n");
  Command empty{{"/bin/cat"}, {}, ""};
  // Input that is set but empty differs from no input: a pipe is made, and `cat` ends only because
  // its write end is closed without a write.
  empty.input = "";
  auto e = r.Run(empty);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->out, "");
}

TEST(RealRunner, ArgumentsStayWhole) {
  RealRunner r;
  // The child's environment is empty, so the bare name `printf` is found through the PATH of this
  // process.
  auto o = r.Run(Command{{"printf", "[%s]", "a b; touch x'q"}, {}, ""});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->out, "[a b; touch x'q]");
}

TEST(RealRunner, TimeoutEndsTheProgramAndWhatItStarted) {
  RealRunner r;
  // Both sleeps hold the output pipe open for 30 seconds, so the 10 second bound below is met only
  // if the timeout breaks the loop.
  Command cmd{{"/bin/sh", "-c", "echo started; sleep 30 & sleep 30"}, {"PATH=/usr/bin:/bin"}};
  cmd.newSession = true;
  cmd.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto o = r.Run(cmd);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(o->timedOut);
  EXPECT_EQ(o->signal, SIGKILL);
  EXPECT_EQ(o->out, "started\n");

  // The 200 ms limit still applies to this second run, and a program that ends in time must not be
  // marked as timed out.
  cmd.argv = {"/bin/sh", "-c", "exit 3"};
  auto quick = r.Run(cmd);
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->timedOut);
  EXPECT_EQ(quick->exitCode, 3);
}

TEST(RealRunner, OutputCapEndsAFloodingProgram) {
  RealRunner r;
  Command cmd{{"/bin/sh", "-c", "echo ok >&2; exec cat /dev/zero"}, {"PATH=/usr/bin:/bin"}};
  cmd.maxOutput = 1 << 20;
  auto o = r.Run(cmd);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_TRUE(o->outputExceeded);
  EXPECT_EQ(o->signal, SIGKILL);
  // One read takes at most 65536 bytes, which is the overshoot allowed here.
  EXPECT_LE(o->out.size() + o->err.size(), (1u << 20) + 65536);

  cmd.argv = {"/bin/sh", "-c", "printf 12345"};
  // Exactly at the cap: 5 > 5 is false, so the program ends by itself.
  cmd.maxOutput = 5;
  auto exact = r.Run(cmd);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->outputExceeded);
  EXPECT_EQ(exact->out, "12345");
}

TEST(RealRunner, SignalAndStartFailures) {
  RealRunner r;
  auto killed = r.Run(Command{{"/bin/sh", "-c", "kill -9 $$"}, {}, ""});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exitCode, -1);
  EXPECT_EQ(killed->signal, 9);

  auto missing = r.Run(Command{{"/no/such/program"}, {}, ""});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("/no/such/program"), std::string::npos);
  // The program exists and only the directory is missing, so the message has to name the
  // directory.
  auto badDir = r.Run(Command{{"/bin/true"}, {}, "/no/such/dir"});
  ASSERT_FALSE(badDir);
  EXPECT_NE(badDir.error().message().find("/no/such/dir"), std::string::npos) << badDir.error().message();
  EXPECT_FALSE(r.Run(Command{}));
}

// The file a run of argv {name} would start: the first executable regular
// file along PATH; nothing when a relative entry comes first.
TEST(LookPath, FirstExecutableFileAlongPath) {
  fs::testing::TempDir dir;
  for (const char* d : {"a/tool", "b", "c", "d"}) std::filesystem::create_directories(dir / d);  // a/tool: a directory
  dir.write("b/tool", "not executable");
  dir.write("c/tool", "#!/bin/sh\n");
  dir.write("d/tool", "#!/bin/sh\n");
  ::chmod((dir / "c/tool").c_str(), 0755);
  ::chmod((dir / "d/tool").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  // In order: a directory and a non-executable file are skipped and c wins over d; a trailing
  // slash is not doubled; nothing matches; a relative entry and an empty one stop the search; a
  // name with a slash and an empty name find nothing.
  struct Case {
    std::string path, name, want;
  } cases[] = {
      {dir / "a:" + dir / "b:" + dir / "c:" + dir / "d", "tool", dir / "c/tool"},
      {dir / "d/", "tool", dir / "d/tool"},
      {dir / "a:" + dir / "b", "tool", ""},
      {"rel:" + dir / "c", "tool", ""},
      {":" + dir / "c", "tool", ""},
      {dir / "c", "c/tool", ""},
      {dir / "c", "", ""},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(LookPath(c.name), c.want) << c.path << " " << c.name;
  }
  ::setenv("PATH", saved.c_str(), 1);
}

// A program found already runs as that file, under the name of argv[0].
TEST(RealRunner, ProgramRunsUnderTheNameOfArgvZero) {
  RealRunner r;
  // With no operand after the script, `sh -c` takes $0 from argv[0], which makes the name visible
  // in the output.
  Command cmd{{"named", "-c", "echo $0"}, {}, ""};
  cmd.program = "/bin/sh";
  auto o = r.Run(cmd);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->out, "named\n");
}

}  // namespace
}  // namespace korvatine::process
