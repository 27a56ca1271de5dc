/*
 * Wraps OpenSSL for base64 input, hashing, key derivation, X25519 and authenticated decryption.
 * The two AEAD functions check sizes and set up a cipher context, then share aeadOpen, which hands
 * out plaintext only after the tag has verified. Failure is reported by value: an empty optional,
 * a failed Result, or an empty SecretBytes from hkdfSha256. Secrets leave in SecretBytes, which
 * wipes its buffer on release, and the failure paths of the functions that produce them wipe the
 * partial output first.
 */
#include "lib/sops/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <array>
#include <memory>

namespace korvatine::sops::detail {

namespace {

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Gives 0 to 63, or -1 for a character outside the alphabet. "=" is outside it too, so padding
// left in the text makes decodeUnpadded fail.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes unpadded base64 and insists on zero bits after the last byte, so a
// text has exactly one decoding.
std::optional<std::string> decodeUnpadded(std::string_view text) {
  // One character over a multiple of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out at the top, which is well defined for an unsigned type. At most 12 low
    // bits are still needed at this point.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Two or four bits can remain. "TWE" decodes to "Ma" with remaining bits 00; "TWF" would give
  // the same two bytes but leaves 01 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Runs an AEAD decryption; `setup` has already chosen the cipher and nonce length.
std::optional<SecretBytes> aeadOpen(EVP_CIPHER_CTX* ctx, std::string_view ciphertext, std::string_view tag,
                                    std::string_view aad) {
  int len = 0;
  // A null output buffer marks the input as associated data, which has to be fed before the
  // ciphertext. len is required by the call but not used.
  if (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  std::string out(ciphertext.size() + 16, '\0');
  int outLen = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &outLen, u8(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // The control call takes a non-const pointer, hence the copy. Both callers pass exactly 16
  // bytes; a longer tag would overrun the array.
  std::array<unsigned char, 16> tagBuf{};
  std::copy(tag.begin(), tag.end(), tagBuf.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tagBuf.data()) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  int finalLen = 0;
  // This call checks the tag. Until it returns 1 the bytes in out are unauthenticated, so on
  // failure they are wiped and never reach the caller.
  if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + outLen, &finalLen) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // Cuts off the 16 spare bytes the buffer was given.
  out.resize(static_cast<std::size_t>(outLen + finalLen));
  return SecretBytes(std::move(out));
}

}  // namespace

void SecretBytes::wipe() {
  // clear() alone only resets the length and leaves the bytes in memory, and a plain memset could
  // be optimised away; OPENSSL_cleanse is not. It has to come first, while size() still covers the
  // data.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // "TQ==" has two pads and leaves "TQ"; "TWE=" has one and leaves "TWE". With "====" only two are
  // stripped and the rest is refused as invalid characters. Empty text decodes to an empty string,
  // not to a failure.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  return decodeUnpadded(text.substr(0, text.size() - pad));
}

std::optional<std::string> base64DecodeRaw(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return std::nullopt;
  return decodeUnpadded(text);
}

std::string sha512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha512(), nullptr);
  out.resize(len);
  return out;
}

// The context is kept as void*, so the header needs no OpenSSL types and each method casts it
// back. Hashing starts here, which makes update() usable at once.
Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha512(), nullptr); }

Sha512::~Sha512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha512::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Finalising ends the context and nothing starts it again, so one object yields one digest and
// takes no update() afterwards.
std::string Sha512::finish() {
  std::string out(64, '\0');
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), reinterpret_cast<unsigned char*>(out.data()), &len);
  out.resize(len);
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &len);
  out.resize(len);
  return out;
}

SecretBytes hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t length) {
  std::string out(length, '\0');
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  // Goes in as the room in out and comes back as the number of bytes written. HKDF-SHA-256 can
  // give at most 255 * 32 = 8160 bytes; a larger length fails and returns the empty key.
  std::size_t outLen = length;
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u8(salt), static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u8(ikm), static_cast<int>(ikm.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u8(info), static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen) == 1;
  if (!ok || outLen != length) {
    // An empty key makes every later open fail, so a failure here cannot pass unnoticed.
    OPENSSL_cleanse(out.data(), out.size());
    return SecretBytes();
  }
  return SecretBytes(std::move(out));
}

Result<std::string> x25519PublicKey(std::string_view secret) {
  if (secret.size() != 32) return fail("X25519 private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(secret), secret.size()));
  if (!key) return fail("invalid X25519 private key");
  std::string pub(32, '\0');
  std::size_t len = pub.size();
  // len is the buffer size on entry and the key size on return, so it is checked as well as the
  // result.
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32)
    return fail("invalid X25519 private key");
  return pub;
}

Result<SecretBytes> x25519(std::string_view secret, std::string_view peerPublic) {
  if (secret.size() != 32 || peerPublic.size() != 32) return fail("X25519 keys must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(secret), secret.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(peerPublic), peerPublic.size()));
  if (!key || !peer) return fail("invalid X25519 key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::string shared(32, '\0');
  std::size_t len = shared.size();
  // The order is fixed: the context starts from the private key, takes the peer's public key, and
  // only then derives. The chain stops at the first step that fails.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &len) != 1 || len != 32) {
    // OpenSSL refuses low-order points (an all-zero result) here too.
    OPENSSL_cleanse(shared.data(), shared.size());
    return fail("X25519 key agreement failed");
  }
  return SecretBytes(std::move(shared));
}

std::optional<SecretBytes> chacha20Poly1305Open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                                std::string_view aad) {
  // Below 16 bytes there is no room for the tag, and sealed.size() - 16 would wrap around. Exactly
  // 16 bytes is valid: an empty plaintext, returned as empty SecretBytes and distinct from
  // nullopt.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    return std::nullopt;
  return aeadOpen(ctx.get(), sealed.substr(0, sealed.size() - 16), sealed.substr(sealed.size() - 16), aad);
}

std::optional<SecretBytes> aes256GcmOpen(std::string_view key, std::string_view iv, std::string_view ciphertext,
                                         std::string_view tag, std::string_view aad) {
  if (key.size() != 32 || iv.empty() || tag.size() != 16) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The cipher is chosen first, then the nonce length, then key and nonce. GCM assumes 12 bytes by
  // default, so without the middle step a 32-byte nonce would not be used in full.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(iv)) != 1)
    return std::nullopt;
  return aeadOpen(ctx.get(), ciphertext, tag, aad);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only the contents are compared in constant time, not the
  // lengths.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvatine::sops::detail
