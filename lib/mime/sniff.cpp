/*
 * Picks a media type by trying signatures in a fixed order and returning at the first that
 * matches. Tag openings come first, then plain prefixes, masked patterns and the two container
 * parsers; whatever is left is split into text or binary by its bytes. All helpers work on the
 * same view, already cut to kSniffLength, so each one checks lengths itself before it reads.
 * Nothing is kept between calls.
 */
#include "lib/mime/sniff.hpp"

#include <cstdint>

namespace korvatine::mime {

namespace {

using u8 = unsigned char;

// Whitespace bytes as the rules define them.
bool isWS(u8 b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// Bytes that end an HTML tag name.
bool isTT(u8 b) { return b == ' ' || b == '>'; }

// Tab, line feed, form feed, carriage return and escape (0x1b) are left out, so text holding them,
// terminal colour codes included, stays text.
bool isBinaryDataByte(u8 b) {
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

size_t skipWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWS(static_cast<u8>(d[i]))) ++i;
  return i;
}

u8 upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 'a' + 'A') : c; }

// An HTML opening: after leading whitespace, `pattern` without regard to
// ASCII case, then a tag-terminating byte.
bool htmlSig(std::string_view d, std::string_view pattern) {
  size_t i = skipWS(d);
  // The extra one is for the terminating byte. The subtraction can't wrap, because skipWS returns
  // at most d.size().
  if (d.size() - i < pattern.size() + 1) return false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    u8 p = static_cast<u8>(pattern[k]);
    u8 c = static_cast<u8>(d[i + k]);
    // Folding applies only where the pattern has a capital letter, so patterns must be written in
    // upper case; characters such as '<' and '!' are compared as they are.
    if (p >= 'A' && p <= 'Z') c = upper(c);
    if (c != p) return false;
  }
  return isTT(static_cast<u8>(d[i + pattern.size()]));
}

// substr shortens to what is there, so data shorter than the prefix compares unequal.
bool prefix(std::string_view d, std::string_view p) { return d.substr(0, p.size()) == p; }

// `pattern` under `mask` at the start (bytes of mask 0xFF must equal).
bool masked(std::string_view d, std::string_view pattern, std::string_view mask) {
  // Only the pattern's length is checked, so the mask must be at least as long. Where the mask is
  // 0x00 the pattern must be 0x00 too, or nothing could match.
  if (d.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if ((static_cast<u8>(d[i]) & static_cast<u8>(mask[i])) != static_cast<u8>(pattern[i])) return false;
  return true;
}

bool mp4(std::string_view d) {
  if (d.size() < 12) return false;
  // The size is big-endian. Each byte becomes unsigned before the shift, since a negative char
  // would spread its sign bits.
  uint32_t boxSize = (uint32_t(u8(d[0])) << 24) | (uint32_t(u8(d[1])) << 16) | (uint32_t(u8(d[2])) << 8) | u8(d[3]);
  // The box must lie wholly within the header, which keeps the reads below in range.
  if (boxSize % 4 != 0 || d.size() < boxSize) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Further brands start at 16; bytes 12 to 15 are not a brand and are skipped. A box of 24 bytes
  // is checked at 16 and 20.
  for (uint32_t at = 16; at + 3 <= boxSize; at += 4)
    if (d.substr(at, 3) == "mp4") return true;
  return false;
}

// The length of the variable-size integer at `at` (1 to 8), 0 when none.
size_t vintLength(std::string_view d, size_t at) {
  if (at >= d.size()) return 0;
  u8 b = static_cast<u8>(d[at]);
  size_t n = 1;
  // The position of the highest set bit gives the length: 0x84 gives 1, 0x42 gives 2, 0x01 gives
  // 8, and 0x00 gives none.
  u8 mask = 0x80;
  while (n <= 8 && (b & mask) == 0) {
    mask >>= 1;
    ++n;
  }
  return n <= 8 ? n : 0;
}

bool webm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1a\x45\xdf\xa3") return false;
  size_t iter = 4;
  // Moves byte by byte rather than element by element, starting the search only at offsets below
  // 38.
  while (iter < d.size() && iter < 38) {
    if (d.size() - iter >= 2 && d[iter] == '\x42' && d[iter + 1] == '\x82') {
      iter += 2;
      if (iter >= d.size()) return false;
      size_t n = vintLength(d, iter);
      if (n == 0) return false;
      // Steps over the size field without decoding it. The first 42 82 found settles the answer
      // either way.
      iter += n;
      if (iter + 4 > d.size()) return false;
      return d.substr(iter, 4) == "webm";
    }
    ++iter;
  }
  return false;
}

struct Exact {
  std::string_view pattern;
  const char* type;
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  std::string_view d = data.substr(0, kSniffLength);

  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                               "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                               "<B",             "<BODY", "<BR",    "<P",     "<!--"};
  for (auto p : kHtml)
    if (htmlSig(d, p)) return "text/html; charset=utf-8";
  if (prefix(d.substr(skipWS(d)), "<?xml")) return "text/xml; charset=utf-8";
  if (prefix(d, "%PDF-")) return "application/pdf";
  if (prefix(d, "%!PS-Adobe-")) return "application/postscript";
  if (prefix(d, "\xfe\xff")) return "text/plain; charset=utf-16be";
  if (prefix(d, "\xff\xfe")) return "text/plain; charset=utf-16le";
  if (prefix(d, "\xef\xbb\xbf")) return "text/plain; charset=utf-8";

  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, where a plain literal would end at the first one.
  static constexpr Exact kExact[] = {
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0d\x0a\x1a\x0a"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1f\x8b\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar \x1a\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1a\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6d"sv, "application/wasm"},
  };
  // RIFF containers and the IFF audio form: four bytes of size in between.
  static constexpr std::string_view kAny4 = "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv;
  struct Masked {
    std::string_view pattern;
    std::string_view mask;
    const char* type;
  };
  // Each mask is cut to its pattern's length. The letter A after a hex escape is written \x41,
  // because the escape would otherwise swallow it as another hex digit.
  static constexpr Masked kMasked[] = {
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, kAny4, "image/webp"},
      {"FORM\x00\x00\x00\x00\x41IFF"sv, kAny4.substr(0, 12), "audio/aiff"},
      {"RIFF\x00\x00\x00\x00\x41VI "sv, kAny4.substr(0, 12), "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, kAny4.substr(0, 12), "audio/wave"},
      // Embedded OpenType: "LP" at offset 34.
      {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff"sv,
       "application/vnd.ms-fontobject"},
  };
  for (const auto& e : kExact)
    if (prefix(d, e.pattern)) return e.type;
  for (const auto& m : kMasked)
    if (masked(d, m.pattern, m.mask)) return m.type;
  if (mp4(d)) return "video/mp4";
  if (webm(d)) return "video/webm";

  // Bytes from 0x80 up are not binary, so UTF-8 text passes. Empty data skips the loop and is
  // text.
  for (char c : d)
    if (isBinaryDataByte(static_cast<u8>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

bool IsText(std::string_view data) { return DetectContentType(data).starts_with("text/"); }

}  // namespace korvatine::mime
