#pragma once
// The primitives SOPS and age stand on, as thin wrappers over OpenSSL 3.
// Internal to lib/sops: the key material passed in and out is never logged
// and never part of an error text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::sops::detail {

/// Bytes that wipe themselves when released: data keys, file keys, secrets.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  SecretBytes& operator=(SecretBytes other) noexcept {
    wipe();
    bytes_.swap(other.bytes_);
    return *this;
  }
  ~SecretBytes() { wipe(); }

  /// The bytes themselves.
  const std::string& bytes() const { return bytes_; }
  /// Number of bytes.
  std::size_t size() const { return bytes_.size(); }
  /// Overwrites the bytes with zeros and empties the buffer.
  void wipe();

 private:
  std::string bytes_;
};

/// Standard base64 with padding (RFC 4648 section 4); none when malformed.
std::optional<std::string> base64Decode(std::string_view text);
/// Standard base64 without padding, canonical (unused bits zero); none when malformed.
std::optional<std::string> base64DecodeRaw(std::string_view text);

/// SHA-512 of `data`.
std::string sha512(std::string_view data);

/// SHA-512 fed piece by piece, so clear text need not be gathered in one buffer.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  /// Adds `data` to the hashed text.
  void update(std::string_view data);
  /// The 64-byte digest of everything added; call once.
  std::string finish();

 private:
  void* ctx_;
};
/// HMAC-SHA-256 of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);
/// HKDF-SHA-256 (RFC 5869) giving `length` bytes.
SecretBytes hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length);

/// X25519 public key of the 32-byte private scalar `secret`.
Result<std::string> x25519PublicKey(std::string_view secret);
/// X25519 shared secret of `secret` and `peerPublic` (both 32 bytes).
Result<SecretBytes> x25519(std::string_view secret, std::string_view peerPublic);

/// ChaCha20-Poly1305 decryption (RFC 8439) of `sealed` (ciphertext followed by
/// the 16-byte tag) with a 12-byte nonce; none when authentication fails.
std::optional<SecretBytes> chacha20Poly1305Open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                                std::string_view aad = {});

/// AES-256-GCM decryption with a nonce of any length (SOPS uses 32 bytes) and
/// a separate 16-byte tag; none when authentication fails.
std::optional<SecretBytes> aes256GcmOpen(std::string_view key, std::string_view iv, std::string_view ciphertext,
                                         std::string_view tag, std::string_view aad);

/// True when `a` and `b` are equal, in time independent of where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace korvatine::sops::detail
