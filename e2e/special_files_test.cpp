// Source files that are no regular files: refused at once, never read
// without end or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/harness.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

TEST(SpecialFiles, DevicesAndFifosAreRefused) {
  Scratch s;
  std::filesystem::create_symlink("/dev/zero", s.dir() + "/zero.yaml");
  ASSERT_EQ(::mkfifo((s.dir() + "/fifo.yaml").c_str(), 0600), 0);
  for (const std::string file : {"zero.yaml", "fifo.yaml"}) {
    s.write("manifest.yaml",
            "name: special\n"
            "sources:\n"
            "  v:\n"
            "    kind: yaml\n"
            "    spec:\n"
            "      file: " + file + "\n"
            "      key: $.version\n");
    RunResult r = s.korvatine({"pipeline", "diff", "--config", "manifest.yaml"}, {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}});
    std::string output = r.out + r.err;
    EXPECT_NE(r.status, 0) << output;
    EXPECT_NE(output.find(file + ": not a regular file"), std::string::npos) << output;
    EXPECT_EQ(output.find("bad_alloc"), std::string::npos) << output;
  }
}

// A manifest from a pipe, as "--config <(...)" or "--config /dev/stdin" give
// it, has no file extension: it is read as YAML.
TEST(SpecialFiles, ManifestFromAPipeRuns) {
  Scratch s;
  s.write("piped.yaml",
          "name: piped\n"
          "sources:\n"
          "  v:\n"
          "    kind: shell\n"
          "    spec:\n"
          "      command: echo 1.2.3\n");
  std::vector<std::string> argv{"/bin/sh", "-c", "cat piped.yaml | exec \"$0\" pipeline diff --config /dev/stdin",
                                KORVATINE_BINARY};
  std::map<std::string, std::string> env{
      {"PATH", "/usr/bin:/bin"}, {"HOME", s.dir()}, {"TMPDIR", s.dir()}, {"KORVATINE_DISABLE_VERSION_CHECK", "1"}};
  RunResult r = RunProgram(argv, env, s.dir());
  std::string output = r.out + r.err;
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_NE(output.find("1.2.3"), std::string::npos) << output;
  EXPECT_EQ(output.find("no valid pipeline found"), std::string::npos) << output;

  // A pipe is read once: its deprecated keys cannot be renamed in its text.
  s.write("piped.yaml", "pullrequests: {}\n" + s.read("piped.yaml"));
  argv[2] = "cat piped.yaml | exec \"$0\" manifest upgrade --config /dev/stdin";
  r = RunProgram(argv, env, s.dir());
  output = r.out + r.err;
  EXPECT_NE(r.status, 0) << output;
  EXPECT_NE(output.find("/dev/stdin: not a regular file"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvatine::e2e
