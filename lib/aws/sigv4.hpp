#pragma once
// Signature Version 4 of AWS requests: the canonical request, the text to
// sign and the Authorization field, computed the way the AWS SDKs compute
// them, so that a service (or a fake that checks like one) accepts them.

#include <chrono>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"

namespace korvatine::aws {

/// A key pair, and the session token of temporary credentials. The secret
/// never goes into a message, a log line or a text of this library's errors.
struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  /// Where they came from ("static", "environment", "shared files", "instance metadata").
  std::string Source;

  bool HasKeys() const { return !AccessKeyID.empty() && !SecretAccessKey.empty(); }
};

/// AWS's URI encoding: every byte but A-Z a-z 0-9 "-" "_" "." "~" as
/// upper-case %XX; "/" kept when `keepSlash`.
std::string URIEncode(std::string_view text, bool keepSlash = false);

/// "20150830T123600Z" for `when` (UTC).
std::string AmzDate(std::chrono::system_clock::time_point when);

/// The pieces of one signature, for tests and debugging (none holds the secret).
struct Signature {
  std::string CanonicalRequest;
  std::string StringToSign;
  std::string Authorization;
};

/// Signs `req` at `when` for `region` and `service`: sets X-Amz-Date, the
/// session token field when there is one, and Authorization. Every field of
/// the request is signed but User-Agent and the hop-by-hop ones, plus the
/// host of the address (without a default port). The body must be a string
/// body that can be produced again (NewRequest with a body).
Result<Signature> Sign(http::Request& req, const Credentials& creds, std::string_view region,
                       std::string_view service, std::chrono::system_clock::time_point when);

}  // namespace korvatine::aws
