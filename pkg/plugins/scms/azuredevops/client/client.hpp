#pragma once
// The Azure DevOps API client: the connection keys that the `azuredevops`
// SCM, search and action share, the web and git addresses of repositories
// and pull requests, and a connection to an organization authenticated by a
// personal access token.

#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::scms::azuredevops::client {

/// The public Azure DevOps service.
inline constexpr std::string_view kDefaultAzureDevOpsURL = "https://dev.azure.com";
/// Test only: a loopback address that stands in for kDefaultAzureDevOpsURL.
inline constexpr std::string_view kTestURLVariable = "KORVATINE_TEST_AZURE_DEVOPS_URL";
/// The public service's address, or its test stand-in.
std::string DefaultAzureDevOpsURL();

/// The connection keys of Azure DevOps.
struct Spec {
  /// Required.
  std::string Organization;
  /// The service; empty: DefaultAzureDevOpsURL().
  std::string URL;
  std::string Project;
  /// Repository name or identifier.
  std::string Repository;
  std::string Username;
  /// Personal access token; a secret.
  std::string Token;

  /// "wrong azure devops configuration" (after an error line) without `organization`.
  Status Validate() const;
  /// Validate, then `url` through EnsureValidURL.
  Status Sanitize();

  static const record::Fields<Spec>& fields();
};

/// DefaultAzureDevOpsURL() for an empty address; else "https://" in front
/// unless it has a scheme, and every trailing "/" removed.
std::string EnsureValidURL(const std::string& address);
/// The repository's git address: the service, organization, project, "_git"
/// and repository, each name one escaped path segment.
std::string GitURL(const std::string& address, const std::string& organization, const std::string& project,
                   const std::string& repository);
/// GitURL followed by "pullrequest" and the number.
std::string PullRequestURL(const std::string& address, const std::string& organization, const std::string& project,
                           const std::string& repository, int number);

/// A repository as the git area describes it.
struct Repository {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string RemoteURL;
  std::string WebURL;
  std::string DefaultBranch;
  std::string ProjectID;
  std::string ProjectName;
};

/// The connection to one organization: basic authentication with an empty
/// user name and the token, 30 s for each request, no retries of its own.
class Connection : public utils::forgeclient::Client {
 public:
  using utils::forgeclient::Client::Client;
};

/// The git area of the API (paths below "<project>/_apis/git/").
class GitClient {
 public:
  explicit GitClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  /// The repository named or identified by `repository` in `project`.
  Result<client::Repository> GetRepository(const http::Context& ctx, const std::string& project,
                                           const std::string& repository) const;
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
};

/// The core area of the API (projects, teams).
class CoreClient {
 public:
  explicit CoreClient(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
};

/// The sanitised spec and the connection.
struct Client {
  client::Spec Spec;
  std::shared_ptr<Connection> connection;

  Result<GitClient> NewGitClient(const http::Context& ctx) const;
  Result<CoreClient> NewCoreClient(const http::Context& ctx) const;
  Result<client::Repository> GetRepository(const http::Context& ctx, const std::string& project,
                                           const std::string& repository) const;
};

/// The api-version every request names.
inline constexpr const char* kAPIVersion = "7.1";
inline constexpr std::chrono::seconds kRequestTimeout{30};

/// Sanitize, then a connection to the organization's address. On failure
/// the Client is empty.
Result<Client> New(client::Spec spec);

}  // namespace korvatine::plugins::scms::azuredevops::client
