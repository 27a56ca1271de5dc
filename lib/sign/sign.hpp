#pragma once
// OpenPGP signing of commits from an armored key held in memory: no key ring
// on disk, no agent, no child process. The key and its passphrase are never
// written anywhere or logged.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::sign {

/// The `gpg` key of SCM specs. Both values are secrets.
struct GPGSpec {
  /// Armored OpenPGP key block holding the private key that signs; empty: no signing.
  std::string SigningKey;
  /// Unlocks the private key; empty for an unprotected key.
  std::string Passphrase;

  bool IsGiven() const { return !SigningKey.empty() || !Passphrase.empty(); }
  static const record::Fields<GPGSpec>& fields();
};

/// An unlocked signing key: the first entity of a key ring, signing with its
/// valid signing subkey when it has one, else with its primary key.
class Entity {
 public:
  ~Entity();
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  /// The fingerprint of the key that signs.
  const std::string& SigningFingerprint() const { return fingerprint_; }

 private:
  Entity() = default;
  friend Result<std::shared_ptr<Entity>> GetCommitSignKey(const std::string&, const std::string&);
  friend Result<std::string> SignCommit(const std::string&, const Entity&);
  void* ffi_ = nullptr;
  void* key_ = nullptr;
  std::string fingerprint_;
};

/// Reads the armored key ring, takes its first entity and unlocks the key
/// that signs with `passphrase` (not used for an unprotected key).
Result<std::shared_ptr<Entity>> GetCommitSignKey(const std::string& armoredKey, const std::string& passphrase);

/// The armored detached signature (binary document) of the commit text
/// `data`, as built by createCommitDataForSigning.
Result<std::string> SignCommit(const std::string& data, const Entity& entity);

/// The fields of a commit object that git signs.
struct CommitData {
  std::string Tree;
  std::vector<std::string> Parents;
  std::string AuthorName, AuthorEmail;
  long long AuthorTime = 0;
  int AuthorOffsetMinutes = 0;
  std::string CommitterName, CommitterEmail;
  long long CommitterTime = 0;
  int CommitterOffsetMinutes = 0;
  std::string Message;
};

/// The commit object text without signature: tree, parents, author,
/// committer, an empty line, the message unchanged.
std::string createCommitDataForSigning(const CommitData& commit);

/// The commit object text with `signature` (armored) as its gpgsig header;
/// without one, createCommitDataForSigning.
std::string encodeCommit(const CommitData& commit, const std::string& signature);

}  // namespace korvatine::sign
