/*
 * Feeds byte strings to the sniffer and compares the type it names. The tests cover one table of
 * signatures and near misses, the edge of the sniffed header, and containers cut short.
 */
#include "lib/mime/sniff.hpp"

#include <gtest/gtest.h>

namespace korvatine::mime {
namespace {

using namespace std::string_literals;

TEST(MimeSniff, Signatures) {
  // Data is a std::string, and literals with zero bytes carry the s suffix so that they are not
  // cut at the first one.
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"version = \"1.0.0\"\n", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9 \xe2\x9c\x94\n", "text/plain; charset=utf-8"},
      {"  \n<!doctype html><p>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<abbr>", "text/plain; charset=utf-8"},  // "<A" must end the tag name
      {"<html", "text/plain; charset=utf-8"},   // no terminating byte yet
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"\xff\xfeh\0i\0"s, "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"PK\x03\x04rest"s, "application/zip"},
      {"\x1f\x8b\x08\0"s, "application/x-gzip"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      {"\0\0\0\x18" "ftypmp42\0\0\0\0mp41isom"s, "video/mp4"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"a\0b"s, "application/octet-stream"},
      {"text with a bell \x07", "application/octet-stream"},
      {"escape \x1b[0m is no binary byte", "text/plain; charset=utf-8"},
      {"but \x1c is", "application/octet-stream"},
      {"tab\tform\x0c cr\r", "text/plain; charset=utf-8"},
  };
  // In the WebM case the bytes 42 86 81 01 are passed over, then 42 82 is found, 84 is a one-byte
  // size, and "webm" follows.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << testing::PrintToString(c.data);
}

TEST(MimeSniff, OnlyTheHeaderDecides) {
  // Zero bytes after the 512th are ignored. Dropping one letter puts a zero at index 511, the last
  // byte looked at, and the result turns binary.
  std::string text(kSniffLength, 'a');
  EXPECT_TRUE(IsText(text + std::string(10, '\0')));
  EXPECT_FALSE(IsText(text.substr(1) + std::string(1, '\0')));
  EXPECT_FALSE(IsText("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(IsText(""));
}

TEST(MimeSniff, TruncatedContainersDoNotReadPastTheEnd) {
  // The WebM samples end right after 42 82, claim an eight-byte size, or stop at a lone 42. The
  // MP4 ones are under 12 bytes or declare 0x300 bytes while holding 16. Each sample has a binary
  // byte, so the fallback is application/octet-stream.
  for (std::string d : {"\x1a\x45\xdf\xa3\x42\x82"s, "\x1a\x45\xdf\xa3\x42\x82\x01"s, "\x1a\x45\xdf\xa3\x42"s,
                        "\0\0\0\x0c" "ftypmp"s, "\0\0\x03\0" "ftypisom0000"s, "RIFF\0\0"s})
    EXPECT_EQ(DetectContentType(d), "application/octet-stream") << testing::PrintToString(d);
}

}  // namespace
}  // namespace korvatine::mime
