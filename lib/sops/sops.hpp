#pragma once
// Decryption of SOPS-encrypted YAML and JSON files. The data key comes from
// an age X25519 identity or an OpenPGP secret key; each value is opened with
// AES-256-GCM bound to its key path, and the file's MAC over all clear-text
// values is checked before anything is returned.
//
// Keys are looked up in the environment:
//   SOPS_AGE_KEY       age identities, inline ("AGE-SECRET-KEY-1...", "#" comments)
//   SOPS_AGE_KEY_FILE  a file of age identities
//   (and the user's sops/age/keys.txt under XDG_CONFIG_HOME or ~/.config)
//   SOPS_PGP_KEY       an armored OpenPGP secret key ring, inline
//   SOPS_PGP_KEY_FILE  a file holding an OpenPGP secret key ring (armored or binary)
// Cloud key services (AWS KMS, GCP KMS, Azure Key Vault, HashiCorp Vault)
// cannot be used.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::sops {

/// The file has no "sops" metadata: it is not a SOPS-encrypted file.
inline const Error ErrNotEncrypted{"the file is not encrypted with SOPS (it has no \"sops\" metadata)"};
/// No configured key could decrypt the data key.
inline const Error ErrNoDataKey{"cannot decrypt the data key"};
/// The MAC stored in the file does not match its content.
inline const Error ErrMacMismatch{"sops: MAC mismatch: the file was changed after it was encrypted, or is damaged"};
/// A value failed to decrypt (wrong data key, or a changed value or key path).
inline const Error ErrValueDecryption{"cannot decrypt value"};
/// No age identity is configured at all.
inline const Error ErrNoAgeIdentity{"no identity configured"};
/// No OpenPGP secret key is configured at all.
inline const Error ErrNoPgpKey{"no secret key configured"};

/// The two forms of a SOPS file this library reads.
enum class Format { Yaml, Json };

/// The format for a file name: ".yaml" and ".yml" are YAML, ".json" is JSON;
/// any other extension is an error.
Result<Format> formatForPath(std::string_view path);

/// Where keys are looked up.
struct Options {
  /// Returns an environment variable, or none when unset. Empty: the process environment.
  std::function<std::optional<std::string>(const std::string&)> lookupEnv;
};

/// Decrypts a SOPS file given as `data` in `format`. The result is the first
/// document with the "sops" key removed, keys in their order, and every value
/// restored to its type (text, integer, float, bool; bytes become text).
/// Fails when the file is not encrypted, no key opens the data key, a value
/// does not decrypt, or the MAC does not match. Error texts never hold a key
/// or a decrypted value.
Result<Value> decrypt(std::string_view data, Format format, const Options& options = {});

/// Like `decrypt`, for every document of a YAML stream (a JSON text has one).
/// The MAC covers all documents together.
Result<std::vector<Value>> decryptDocuments(std::string_view data, Format format, const Options& options = {});

}  // namespace korvatine::sops
