/*
 * Checks the digests against known values, base64 in both directions, and the file functions
 * against their in-memory counterparts. The file tests share a fixture that makes a temporary
 * directory before each test and removes it afterwards. Error texts are compared in full, since
 * callers see them as they are.
 */
#include "lib/hash/hash.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvatine::hash {
namespace {

namespace fs = std::filesystem;

TEST(Hash, Sha256Hex) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("foo"), "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae");
  // The explicit length keeps the embedded zero byte, at which a plain literal would end.
  EXPECT_EQ(Sha256Hex(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Hash, HmacSha256MatchesRfc4231) {
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key is valid and still yields a full digest.
  EXPECT_EQ(Hex(HmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hash, Base64RoundTrip) {
  // The url column is written without fill, so decoding it also covers text whose fill is left
  // out.
  struct Case {
    std::string in;
    std::string std;
    std::string url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.std);
    EXPECT_EQ(Base64Encode(c.in, Alphabet::URL, false), c.url);
    EXPECT_EQ(Base64Decode(c.std).value(), c.in);
    EXPECT_EQ(Base64Decode(c.url, Alphabet::URL).value(), c.in);
  }
}

TEST(Hash, Base64DecodeErrors) {
  EXPECT_EQ(Base64Decode("Zm9v!").error().message(), "illegal base64 data at input byte 4");
  // One character holds 6 bits, too few for a byte, so the error points at that character.
  EXPECT_EQ(Base64Decode("Z").error().message(), "illegal base64 data at input byte 0");
  EXPECT_EQ(Base64Decode("Zg=").error().message(), "illegal base64 data at input byte 2");
  EXPECT_FALSE(Base64Decode("Zm 9v").has_value());
}

class HashFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("hash_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(HashFiles, ChecksumAndBase64OfFiles) {
  // Larger than the 65536-byte read buffer, so the content arrives in at least four pieces.
  std::string big(200000, 'x');
  std::string path = write("f.bin", big);
  EXPECT_EQ(FileChecksum(path).value(), Sha256Hex(big));
  EXPECT_EQ(Base64EncodeFile(path).value(), Base64Encode(big));
  std::string empty = write("empty", "");
  EXPECT_EQ(Base64EncodeFile(empty).value(), "");
  EXPECT_EQ(FileChecksum(empty).value(), Sha256Hex(""));
}

TEST_F(HashFiles, ErrorsReadLikeGo) {
  std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(FileChecksum(missing).error().message(), "open " + missing + ": no such file or directory");
  // A directory opens for reading without error; the failure comes from the first read, hence
  // "read" and not "open".
  EXPECT_EQ(Base64EncodeFile(dir_.string()).error().message(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace korvatine::hash
