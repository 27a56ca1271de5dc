#pragma once
// Decryption of age v1 files (age-encryption.org/v1) with X25519 identities:
// the header with its recipient stanzas and HMAC, the STREAM payload in
// 64 KiB chunks, and the ASCII armor. SOPS keeps each file's data key as a
// small armored age file per recipient.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/sops/crypto.hpp"

namespace korvatine::sops::age {

/// No identity given could unwrap the file key of any recipient stanza.
inline const Error ErrNoIdentityMatched{"age: no identity matched any of the file's recipients"};
/// The file is not a well-formed age v1 file (or its armor is broken).
inline const Error ErrMalformed{"age: malformed file"};
/// The header MAC or a payload chunk failed authentication: changed or truncated data.
inline const Error ErrAuthentication{"age: the file failed authentication (changed or truncated)"};

/// An X25519 identity, written "AGE-SECRET-KEY-1..." (Bech32).
class Identity {
 public:
  /// Parses one identity line; the error never repeats the text given.
  static Result<Identity> parse(std::string_view text);

  /// The recipient ("age1...") whose files this identity opens.
  std::string recipient() const;

  /// The 32-byte X25519 private scalar.
  const detail::SecretBytes& secret() const { return secret_; }
  /// The 32-byte X25519 public key.
  const std::string& publicKey() const { return publicKey_; }

 private:
  detail::SecretBytes secret_;
  std::string publicKey_;
};

/// Parses an identities text: one identity a line; blank lines and lines
/// starting with "#" are skipped. `source` names the text in errors
/// (for example an environment variable). No identity at all is an error.
Result<std::vector<Identity>> parseIdentities(std::string_view text, std::string_view source);

/// True when `data` starts (after white space) with the age armor line.
bool isArmored(std::string_view data);

/// Decodes the armor ("-----BEGIN AGE ENCRYPTED FILE-----" ... "-----END AGE ENCRYPTED FILE-----").
Result<std::string> dearmor(std::string_view armored);

/// Decrypts an age v1 file, armored or binary, with the first identity that
/// unwraps its file key. Fails with ErrNoIdentityMatched, ErrMalformed or
/// ErrAuthentication.
Result<detail::SecretBytes> decrypt(std::string_view file, const std::vector<Identity>& identities);

}  // namespace korvatine::sops::age
