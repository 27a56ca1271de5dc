/*
 * Computes SHA-256 and HMAC-SHA256 digests, hexadecimal text and base64 in two alphabets, for
 * memory and for files. The one-shot digest runs through Sha256Stream, and so does the file
 * checksum, which feeds it piece by piece as readFile delivers the content. A stream is
 * initialised by its constructor, takes updates, and is finished once by final(). File functions
 * pass on the error of readFile, whose text names the failed operation and the path.
 */
#include "lib/hash/hash.hpp"

#include <fcntl.h>
// The one-shot digest functions: the EVP interface loads OpenSSL's provider
// tables on first use, milliseconds that every run would pay for one hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>

namespace korvatine::hash {

namespace {

// The position of a character is its 6-bit value. The two alphabets differ only at positions 62
// and 63.
const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Go's text for a system error: strerror without its capital.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Lowers "No such file" to "no such file", but leaves a text alone when its second letter is a
  // capital too, as in an abbreviation.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

// Reads the whole file in pieces, handing each to `sink`.
Status readFile(const std::string& path, const std::function<void(const char*, size_t)>& sink) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      // Saved before close(), which may set errno itself.
      int err = errno;
      ::close(fd);
      return fail("read " + path + ": " + errnoText(err));
    }
    if (n == 0) break;
    sink(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}


}  // namespace

struct Sha256Stream::State {
  SHA256_CTX ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }

// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* p, size_t n) { SHA256_Update(&state_->ctx, p, n); }

std::array<std::uint8_t, 32> Sha256Stream::final() {
  std::array<std::uint8_t, 32> out{};
  SHA256_Final(out.data(), &state_->ctx);
  return out;
}

std::array<std::uint8_t, 32> Sha256(std::string_view data) {
  Sha256Stream s;
  s.update(data.data(), data.size());
  return s.final();
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  // HMAC wants a key pointer even for an empty key.
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  // On failure the result is an empty string, which cannot be mistaken for a digest of 32 bytes.
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len))
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not turn negative and index outside kHex. The byte
  // 0x2c gives 2 and then c.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string Base64Encode(std::string_view data, Alphabet alphabet, bool padding) {
  const char* a = alphabet == Alphabet::URL ? kURL : kStd;
  std::string out;
  // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes make 24 bits, cut into four indexes. "foo" is 0x666f6f, which splits into 25,
    // 38, 61, 47 and gives "Zm9v".
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes remain, placed at the top with zero bits below. "f" gives the indexes 25
    // and 32, so "Zg", then two fill characters.
    unsigned v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    if (rest == 2) out += a[(v >> 6) & 63];
    if (padding) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Alphabet alphabet) {
  const char* a = alphabet == Alphabet::URL ? kURL : kStd;
  int table[256];
  std::fill(std::begin(table), std::end(table), -1);
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(a[k])] = k;
  size_t end = text.size();
  // At most two fill characters are taken off; a third stays in the text and fails as an illegal
  // character.
  size_t fill = 0;
  while (end > 0 && text[end - 1] == '=' && fill < 2) --end, ++fill;
  auto illegal = [](size_t at) { return fail("illegal base64 data at input byte " + std::to_string(at)); };
  // Fill may be left out, but when present it must complete a group of four. "Zg=" has three
  // characters, so it fails at offset 2.
  if (fill > 0 && (end + fill) % 4 != 0) return illegal(end);
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return illegal(i);
    // Old bits shift out at the top, and only the lowest `bits` of them are still unread. For
    // "Zg", 25 and 32 make 1632 with 12 bits; shifting by 4 yields 102, the letter f, and the last
    // 4 bits are dropped.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A lone sixth of a byte cannot come from any input.
  if (end % 4 == 1) return illegal(end - 1);
  return out;
}

Result<std::string> FileChecksum(const std::string& path) {
  Sha256Stream s;
  if (auto st = readFile(path, [&](const char* p, size_t n) { s.update(p, n); }); !st) return fail(st.error());
  auto d = s.final();
  return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Result<std::string> Base64EncodeFile(const std::string& path) {
  // The content is gathered whole because a full 65536-byte read is not a multiple of three;
  // encoding each piece alone would put fill in the middle.
  std::string content;
  if (auto st = readFile(path, [&](const char* p, size_t n) { content.append(p, n); }); !st) return fail(st.error());
  return Base64Encode(content);
}

}  // namespace korvatine::hash
