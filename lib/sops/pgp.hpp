#pragma once
// Decryption of OpenPGP messages with secret keys held in memory (librnp).
// No key ring on disk, no agent, no home directory is touched.

#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/sops/crypto.hpp"

namespace korvatine::sops::pgp {

/// None of the secret keys given can decrypt the message.
inline const Error ErrNoSecretKey{"PGP: no secret key given can decrypt the data key"};
/// The matching secret key is protected by a passphrase, which cannot be asked for.
inline const Error ErrProtectedKey{"PGP: the secret key is protected by a passphrase; only unprotected keys can be used"};

/// Decrypts the OpenPGP `message` (armored or binary) with the secret keys in
/// `secretKeys` (an armored or binary key ring). Fails with ErrNoSecretKey,
/// ErrProtectedKey, or an error naming what was wrong with the keys or the message.
Result<detail::SecretBytes> decrypt(std::string_view message, std::string_view secretKeys);

}  // namespace korvatine::sops::pgp
