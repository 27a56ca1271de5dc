#pragma once
// Where AWS credentials come from, in the order the AWS SDKs look: keys
// given by the caller, the environment, the shared `credentials` and
// `config` files, and the instance metadata service of an EC2 machine
// (IMDSv2). Nothing here logs; the secret never appears in an error.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/aws/sigv4.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"

namespace korvatine::aws {

/// The instance metadata service's address on every EC2 machine.
inline constexpr const char* DefaultMetadataEndpoint = "http://169.254.169.254";
/// Time allowed to each request to the metadata service, so that a run off
/// EC2 does not wait long for a machine that is not there.
inline constexpr std::chrono::milliseconds MetadataTimeout{1000};

/// The sections of a shared credentials or config file: section name (as
/// written between the brackets, blanks trimmed) to its keys (lower-cased)
/// and values. Lines starting with "#" or ";" are comments; indented lines
/// below a key with an empty value are that key's sub-settings and are
/// skipped. A line that is neither fails with its number.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
Result<IniFile> ParseIni(std::string_view text);

/// What the chain reads and where it sends.
struct CredentialOptions {
  /// Keys given by the caller; used only when both are set.
  std::string AccessKeyID;
  std::string SecretAccessKey;
  /// The environment ("" for an unset variable); empty: the process's.
  std::function<std::string(const std::string&)> Getenv;
  /// The transport to the metadata service; null: a direct connection with
  /// MetadataTimeout limits.
  std::shared_ptr<http::Transport> MetadataTransport;
};

/// Reads credentials once, on first use, and keeps them.
class CredentialsProvider {
 public:
  /// Checks the shared files: fails when one cannot be read or parsed, or
  /// when AWS_PROFILE names a profile that neither file has.
  static Result<std::shared_ptr<CredentialsProvider>> Load(CredentialOptions options);

  /// Static keys, then AWS_ACCESS_KEY_ID with AWS_SECRET_ACCESS_KEY (and
  /// AWS_SESSION_TOKEN), then the profile (AWS_PROFILE, else "default") of
  /// the credentials file (AWS_SHARED_CREDENTIALS_FILE, else
  /// ~/.aws/credentials) and of the config file (AWS_CONFIG_FILE, else
  /// ~/.aws/config), then the instance metadata service
  /// (AWS_EC2_METADATA_SERVICE_ENDPOINT, else DefaultMetadataEndpoint)
  /// unless AWS_EC2_METADATA_DISABLED is "true".
  Result<Credentials> Retrieve();

 private:
  explicit CredentialsProvider(CredentialOptions options) : options_(std::move(options)) {}
  std::string env(const std::string& name) const { return options_.Getenv(name); }
  std::optional<Credentials> fromProfile() const;
  Result<Credentials> fromMetadata();

  CredentialOptions options_;
  std::string profile_;
  IniFile credentialsFile_, configFile_;
  std::mutex mu_;
  std::optional<Credentials> cached_;
};

/// Credentials of the instance's role through IMDSv2: a session token from
/// PUT /latest/api/token, the role name from
/// /latest/meta-data/iam/security-credentials/, then that role's keys.
Result<Credentials> FetchMetadataCredentials(http::Transport& transport, const std::string& endpoint);

}  // namespace korvatine::aws
