#pragma once
// Digests and encodings: SHA-256 in lower-case hexadecimal (pipeline and
// report identifiers, manifest checksums) and base64 (file contents sent
// through forge APIs).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::hash {

/// A SHA-256 digest fed in pieces (large contents never held whole).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  void update(const void* p, size_t n);
  /// The digest of everything fed so far; call once.
  std::array<std::uint8_t, 32> final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The 32 bytes of the SHA-256 digest of `data`.
std::array<std::uint8_t, 32> Sha256(std::string_view data);

/// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

/// The 32 bytes of HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

/// Lower-case hexadecimal of arbitrary bytes.
std::string Hex(std::string_view bytes);

/// The base64 alphabets.
enum class Alphabet {
  Standard,  ///< "+" and "/"
  URL,       ///< "-" and "_"
};

/// `data` in base64, with "=" fill at the end unless `padding` is false; no line breaks.
std::string Base64Encode(std::string_view data, Alphabet alphabet = Alphabet::Standard, bool padding = true);

/// The bytes of a base64 text. Fill characters are optional; any other
/// character outside the alphabet, or a text of impossible length, is an
/// error naming the offset ("illegal base64 data at input byte 4").
Result<std::string> Base64Decode(std::string_view text, Alphabet alphabet = Alphabet::Standard);

/// The SHA-256 hexadecimal digest of a file's whole content, read in pieces.
/// Errors read as Go's file errors do: "open PATH: no such file or directory",
/// "read PATH: is a directory".
Result<std::string> FileChecksum(const std::string& path);

/// A file's content in standard base64; errors as for FileChecksum.
Result<std::string> Base64EncodeFile(const std::string& path);

}  // namespace korvatine::hash
