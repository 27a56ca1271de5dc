/*
 * Encodes a small binary file, then asks for a missing one and compares the error text. The
 * directory name carries the process ID, so runs in parallel do not share it.
 */
#include "pkg/plugins/utils/base64.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvatine::plugins::utils {
namespace {

namespace fs = std::filesystem;

TEST(Base64EncodeFile, EncodesBytesAndPassesErrorsOn) {
  fs::path dir = fs::temp_directory_path() / ("b64_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The explicit length of 8 keeps the zero byte, where a plain C string would end.
  std::ofstream(dir / "f", std::ios::binary) << std::string("hello\n\0\xff", 8);
  EXPECT_EQ(Base64EncodeFile((dir / "f").string()).value(), "aGVsbG8KAP8=");
  auto missing = Base64EncodeFile((dir / "nope").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope").string() + ": no such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvatine::plugins::utils
