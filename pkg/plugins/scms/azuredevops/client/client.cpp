/*
 * Builds the web addresses of repositories and pull requests and the authenticated connection to
 * one organization. New sanitises its copy of the spec, forms the organization's address and wraps
 * the connection with the token. NewGitClient and NewCoreClient then share that connection, and
 * request paths are relative to the organization's address.
 */
#include "pkg/plugins/scms/azuredevops/client/client.hpp"

#include "lib/format/format.hpp"
#include "lib/http/curl.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::azuredevops::client {

namespace forgeclient = utils::forgeclient;

namespace {

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The service address followed by the given names, each one path segment.
std::string joinSegments(const std::string& address, const std::vector<std::string>& names) {
  std::string base = EnsureValidURL(address);
  auto u = url::Parse(base);
  // An address that does not parse still gives a result: the names are appended as they are,
  // unescaped.
  if (!u) {
    std::string out = withoutTrailingSlashes(base);
    for (const auto& n : names) out += "/" + n;
    return out;
  }
  // Both forms are needed, because the decoded path alone could not tell a "/" inside a name from
  // a separator. For "a/b", path gains "/a/b" and raw gains "/a%2Fb", and the escaped form is the
  // one that ends up in the address.
  std::string path = withoutTrailingSlashes(u->path);
  std::string raw = withoutTrailingSlashes(u->EscapedPath());
  for (const auto& n : names) {
    path += "/" + n;
    raw += "/" + url::PathEscape(n);
  }
  u->path = path;
  u->rawPath = raw;
  return u->String();
}

// A missing key, a value of another type or a non-object gives "", so callers need no checks of
// their own.
std::string text(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

}  // namespace

std::string DefaultAzureDevOpsURL() {
  std::string test = forgeclient::LoopbackTestURL(kTestURLVariable);
  return test.empty() ? std::string(kDefaultAzureDevOpsURL) : test;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  // Organization is not marked required: its absence is reported by Validate, while project and
  // repository are required here and not checked there.
  static const record::Fields<Spec> f{
      field("Organization", &Spec::Organization).doc("organization is the Azure DevOps organization").omitEmpty(),
      field("URL", &Spec::URL).doc("url is the Azure DevOps address, the public service by default").omitEmpty(),
      field("Project", &Spec::Project).doc("project is the Azure DevOps project").required().omitEmpty(),
      field("Repository", &Spec::Repository).doc("repository is the repository name or identifier").required().omitEmpty(),
      field("Username", &Spec::Username).doc("username is the user name of git operations").omitEmpty(),
      field("Token", &Spec::Token).doc("token is an Azure DevOps personal access token").omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  return forgeclient::RequireKeys({{"organization", Organization}}, "wrong azure devops configuration");
}

Status Spec::Sanitize() {
  // Checked first, so a failed call leaves URL as it was. Repeating a successful call changes
  // nothing more, which matters because New also sanitises specs that were sanitised before.
  if (auto st = Validate(); !st) return st;
  URL = EnsureValidURL(URL);
  return {};
}

std::string EnsureValidURL(const std::string& address) {
  if (address.empty()) return DefaultAzureDevOpsURL();
  return withoutTrailingSlashes(forgeclient::WithScheme(address));
}

std::string GitURL(const std::string& address, const std::string& organization, const std::string& project,
                   const std::string& repository) {
  return joinSegments(address, {organization, project, "_git", repository});
}

std::string PullRequestURL(const std::string& address, const std::string& organization, const std::string& project,
                           const std::string& repository, int number) {
  return joinSegments(address, {organization, project, "_git", repository, "pullrequest", std::to_string(number)});
}

// Project and repository are escaped one by one, so a "/" in a name stays inside its segment.
// Fields absent from the answer come back as "" without an error.
Result<Repository> GitClient::GetRepository(const http::Context& ctx, const std::string& project,
                                            const std::string& repository) const {
  url::Values query;
  query.Set("api-version", kAPIVersion);
  auto v = connection_->GetJSON(ctx, url::PathEscape(project) + "/_apis/git/repositories/" + url::PathEscape(repository),
                                query);
  if (!v) return fail(v.error());
  Repository r;
  r.ID = text(*v, "id");
  r.Name = text(*v, "name");
  r.URL = text(*v, "url");
  r.RemoteURL = text(*v, "remoteUrl");
  r.WebURL = text(*v, "webUrl");
  r.DefaultBranch = text(*v, "defaultBranch");
  if (v->contains("project")) {
    r.ProjectID = text((*v)["project"], "id");
    r.ProjectName = text((*v)["project"], "name");
  }
  return r;
}

// Sends nothing; it fails only for a Client without a connection, such as a default-constructed
// one.
Result<GitClient> Client::NewGitClient(const http::Context&) const {
  if (!connection) return fail("no Azure DevOps connection");
  return GitClient(connection);
}

Result<CoreClient> Client::NewCoreClient(const http::Context&) const {
  if (!connection) return fail("no Azure DevOps connection");
  return CoreClient(connection);
}

Result<Repository> Client::GetRepository(const http::Context& ctx, const std::string& project,
                                         const std::string& repository) const {
  auto git = NewGitClient(ctx);
  if (!git) return fail(git.error());
  return git->GetRepository(ctx, project, repository);
}

Result<Client> New(client::Spec spec) {
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  std::string organizationURL = withoutTrailingSlashes(spec.URL) + "/" + url::PathEscape(spec.Organization);
  // Parsed just to reject a malformed address before a connection is made.
  auto u = url::Parse(organizationURL);
  if (!u) return fail(u.error());
  auto connection = std::make_shared<Connection>(organizationURL, std::make_shared<http::Client>(http::NewCurlTransport()));
  connection->SetTimeout(kRequestTimeout);
  // Without a token, no authentication is added. With one, the user name is empty, so "pat" is
  // sent as the Base64 form of ":pat".
  if (!spec.Token.empty())
    connection->Wrap([&](std::shared_ptr<http::Transport> inner) {
      return forgeclient::BasicAuth(std::move(inner), organizationURL, "", spec.Token);
    });
  return Client{std::move(spec), std::move(connection)};
}

}  // namespace korvatine::plugins::scms::azuredevops::client
