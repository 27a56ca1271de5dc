#pragma once
// References of content in an OCI registry: "host[:port]/repository" followed
// by ":tag" or "@algorithm:hex" (or both, the digest then wins), as
// registries and container clients write them.
//
//   auto r = oci::ParseReference("127.0.0.1:5000/pol/demo:1.2.0");
//   r->Registry == "127.0.0.1:5000"; r->Repository == "pol/demo"; r->Reference == "1.2.0"
//   auto n = oci::ParseNormalizedReference("alpine");   // docker.io/library/alpine:latest

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::oci {

/// The registry that references without a host name (container client rules).
inline constexpr const char* DefaultRegistry = "docker.io";

/// Every parse failure wraps this.
inline const Error ErrInvalidReference("invalid reference");

struct Reference {
  /// "host", "host:port" or "[v6]:port".
  std::string Registry;
  /// Path components of lower-case letters, digits and separators.
  std::string Repository;
  /// A tag or a digest; empty when none was given.
  std::string Reference;

  /// True when Reference is a digest.
  bool IsDigest() const;
  /// The tag, or "" when Reference is empty or a digest.
  std::string Tag() const;
  /// Registry + "/" + Repository.
  std::string Name() const;
  /// The reference as written back: name, then ":tag" or "@digest".
  std::string String() const;
};

/// Strict form: the registry host is required; no default is assumed.
Result<Reference> ParseReference(std::string_view text);

/// Container client form: a missing registry is DefaultRegistry (where a
/// one-element repository moves under "library/") and a missing tag is
/// "latest".
Result<Reference> ParseNormalizedReference(std::string_view text);

/// "algorithm:hex" with a known algorithm and the hex length it requires
/// (sha256: 64, sha384: 96, sha512: 128, lower-case hex).
Status ValidateDigest(std::string_view digest);
/// A tag: a word character, then up to 127 word characters, "." or "-".
bool IsValidTag(std::string_view tag);
/// A repository path: components of [a-z0-9] joined by ".", "_", "__" or
/// runs of "-", separated by "/".
bool IsValidRepository(std::string_view repository);
/// A registry host: DNS labels or an IPv4 address or a bracketed IPv6
/// address, optionally followed by ":port".
bool IsValidRegistry(std::string_view host);

/// True for "localhost" and loopback addresses, with or without a port.
bool IsLoopbackRegistry(std::string_view host);

}  // namespace korvatine::oci
