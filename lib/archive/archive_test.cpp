/*
 * Writes a small archive into a temporary directory and reads it back with tar, od and cmp, so
 * that programs other than the writer judge the output.
 */
#include "lib/archive/archive.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/fs/testing.hpp"

namespace korvatine::archive {
namespace {

// Returns the command's standard output, or an empty string if popen fails. The exit status is
// dropped, so checks must rest on printed text.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

TEST(ArchiveTest, TarGzReadsBackWithTar) {
  fs::testing::TempDir dir;
  const std::string path = dir.path() + "/x.tgz";
  std::vector<Entry> entries{{"x/", "", 0755, true}, {"x/a.txt", "hello\n", 0644}, {"x/bin/run", "#!/bin/sh\n", 0755},
                             {"x/empty", "", 0600}};
  ASSERT_TRUE(WriteTarGz(path, entries));
  EXPECT_EQ(run("tar -tzf " + path), "x/\nx/a.txt\nx/bin/run\nx/empty\n");
  EXPECT_EQ(run("tar -xzOf " + path + " x/a.txt"), "hello\n");
  // Only x/bin/run can match: the directory x/ has the same bits, but its listing starts with "d".
  EXPECT_NE(run("tar -tvzf " + path).find("-rwxr-xr-x"), std::string::npos);
  // The same entries give the same bytes, whenever they are written: no time in the gzip header.
  EXPECT_EQ(run("od -An -tx1 -j4 -N4 " + path), " 00 00 00 00\n");
  ASSERT_TRUE(WriteTarGz(dir.path() + "/y.tgz", entries));
  // cmp prints nothing for equal files, so the echo gives the test something to compare.
  EXPECT_EQ(run("cmp " + path + " " + dir.path() + "/y.tgz && echo same"), "same\n");
  EXPECT_FALSE(WriteTarGz(dir.path() + "/no/such/dir/z.tgz", entries));
}

}  // namespace
}  // namespace korvatine::archive
