#pragma once
// The Terraform provider registry protocol (version listings and package
// metadata) and the provider lock index: the "h1:" and "zh:" hashes that a
// dependency lock file records for a provider version. Archives are read in
// memory and never unpacked; no hash is trusted before the release's
// checksum list has been verified against the registry's signing keys.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"

namespace korvatine::tfregistry {

struct Platform {
  std::string os;
  std::string arch;
};

/// One entry of a provider's version listing.
struct VersionEntry {
  std::string version;
  std::vector<std::string> protocols;
  std::vector<Platform> platforms;
};

/// The download metadata of one provider package.
struct PackageMetadata {
  std::string filename;
  std::string downloadURL;          ///< resolved against the metadata's address
  std::string shasum;               ///< SHA-256 of the archive, hexadecimal
  std::string shasumsURL;           ///< resolved likewise
  std::string shasumsSignatureURL;  ///< resolved likewise; empty when absent
  std::vector<std::string> signingKeys;  ///< armored public keys
  /// The "hashes" of every value of "packages", in the object's order.
  std::vector<std::vector<std::string>> packages;
};

/// A client of one registry, bound to its base address ("https://host/").
/// Requests are GETs with "Content-Type: application/json"; an answer other
/// than 200 is an error.
class Client {
 public:
  Client(std::string baseURL, std::shared_ptr<http::HTTPClient> client);

  const std::string& baseURL() const { return baseURL_; }
  Result<std::vector<VersionEntry>> ListVersions(const std::string& ns, const std::string& type);
  Result<PackageMetadata> Package(const std::string& ns, const std::string& type, const std::string& version,
                                  const std::string& os, const std::string& arch);
  /// The body of `address` (absolute, or relative to the base address).
  Result<std::string> Get(const std::string& address);

 private:
  std::string resolve(const std::string& address, const std::string& against) const;

  std::string baseURL_;
  std::shared_ptr<http::HTTPClient> client_;
};

/// The lock hashes of provider versions, remembered for the index's life.
class LockIndex {
 public:
  explicit LockIndex(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  /// Every "h1:" hash of the packages of `platforms` ("os_arch") and every
  /// "zh:" hash of the release's checksum list, in ascending byte order.
  /// `provider` is an address in display form.
  Result<std::vector<std::string>> Hashes(const std::string& provider, const std::string& version,
                                          const std::vector<std::string>& platforms);

 private:
  std::shared_ptr<Client> client_;
  std::map<std::tuple<std::string, std::string, std::vector<std::string>>, std::vector<std::string>> known_;
};

/// The "h1:" hash of the zip archive `zip`: base64 of the SHA-256 of the
/// lines "<sha256 hex>  <name>\n" of its files, in order of their names.
Result<std::string> PackageHashOfZip(std::string_view zip);

/// The lines "<sha256 hex>  <file name>" of a checksum list, in order.
Result<std::vector<std::pair<std::string, std::string>>> ParseChecksums(std::string_view text);

/// Succeeds when `signature` (armored or binary, detached) is a good
/// signature of `data` by one of `armoredKeys`.
Status VerifyDetachedSignature(std::string_view data, std::string_view signature,
                               const std::vector<std::string>& armoredKeys);

}  // namespace korvatine::tfregistry
