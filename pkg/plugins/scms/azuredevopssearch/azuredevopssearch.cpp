/*
 * Expands one search entry into a list of `azuredevops` specs, one for each branch whose project,
 * repository and branch names match the entry's patterns. New decodes and checks the entry, fills
 * in defaults and opens the connection, but lists nothing. ScmsGenerator does the listing through
 * client_: all project pages first, then the repositories of each matching project, then the
 * branches of each matching repository, until the limit is reached. A failed listing ends the
 * whole search with an error, not a partial result.
 */
#include "pkg/plugins/scms/azuredevopssearch/azuredevopssearch.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/azuredevops/credential/credential.hpp"

namespace korvatine::plugins::scms::azuredevopssearch {

namespace log = core::log;

namespace ado = plugins::scms::azuredevops;

namespace {

// A field that is missing or not a string becomes "". ScmsGenerator relies on this: it tests names
// and IDs for "" and passes over such items.
std::string text(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

// The result refers into v or to the static empty array, so v must outlive its use; callers keep
// the decoded answer in a local while they loop. An answer without a "value" array counts as an
// empty list, not as an error.
const Value& values(const Value& v) {
  static const Value empty = Value::array();
  if (v.is_object() && v.contains("value") && v["value"].is_array()) return v["value"];
  return empty;
}

// The listings over the REST API of the organization.
class azureDevOpsClient : public client {
 public:
  explicit azureDevOpsClient(std::shared_ptr<ado::client::Connection> c) : c_(std::move(c)) {}

  // Reads one page. It uses Call instead of GetJSON because the token for the next page comes in a
  // response header, not in the body.
  Result<ProjectPage> GetProjects(const http::Context& ctx, int top, const std::string& token) override {
    utils::forgeclient::Request r;
    r.Path = "_apis/projects";
    r.Query.Set("api-version", ado::client::kAPIVersion);
    r.Query.Set("$top", std::to_string(top));
    // The first page is asked for with an empty token, which is left out of the query.
    if (!token.empty()) r.Query.Set("continuationToken", token);
    auto resp = c_->Call(ctx, r);
    if (!resp) return fail(resp.error());
    auto v = resp->JSON();
    if (!v) return fail(v.error());
    ProjectPage page;
    for (const auto& p : values(*v)) page.Names.push_back(text(p, "name"));
    // An empty token tells ScmsGenerator that this was the last page.
    page.ContinuationToken = resp->Header.Get("x-ms-continuationtoken");
    return page;
  }

  // Makes a single request and returns disabled repositories too, with their flag set; leaving
  // them out is up to the caller.
  Result<std::vector<RepositoryRef>> GetRepositories(const http::Context& ctx, const std::string& project) override {
    url::Values q;
    q.Set("api-version", ado::client::kAPIVersion);
    auto v = c_->GetJSON(ctx, url::PathEscape(project) + "/_apis/git/repositories", q);
    if (!v) return fail(v.error());
    std::vector<RepositoryRef> out;
    for (const auto& r : values(*v)) {
      RepositoryRef ref{text(r, "id"), text(r, "name"), false};
      // The flag stays false when the key is absent or not a boolean, so such a repository counts
      // as enabled.
      if (r.contains("isDisabled") && r["isDisabled"].is_boolean()) ref.Disabled = r["isDisabled"].get<bool>();
      out.push_back(std::move(ref));
    }
    return out;
  }

  // Addresses the repository by ID, while the project is given by name. Names are returned as the
  // service sends them; ScmsGenerator removes a "refs/heads/" prefix.
  Result<std::vector<std::string>> GetBranches(const http::Context& ctx, const std::string& repositoryID,
                                               const std::string& project) override {
    url::Values q;
    q.Set("api-version", ado::client::kAPIVersion);
    auto v = c_->GetJSON(ctx, url::PathEscape(project) + "/_apis/git/repositories/" + url::PathEscape(repositoryID) +
                                  "/stats/branches",
                         q);
    if (!v) return fail(v.error());
    std::vector<std::string> out;
    for (const auto& b : values(*v)) out.push_back(text(b, "name"));
    return out;
  }

 private:
  std::shared_ptr<ado::client::Connection> c_;
};

// The word in `what` tells the user which of the three patterns is wrong: a bad branch pattern
// gives an error that starts with "invalid branch regex", followed by the pattern and the cause.
Result<regexp::Regexp> compile(const std::string& pattern, const char* what) {
  auto re = regexp::Regexp::Compile(pattern);
  if (!re) return fail(errorf(std::string("invalid ") + what + " regex %q: %w", pattern, re.error()));
  return std::move(*re);
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  using record::field;
  // Organization is the only required key. The defaults named in these texts are not set while
  // decoding; New applies them afterwards, so a new default has to be changed there as well as
  // here.
  static const record::Fields<S> f{
      field("Organization", &S::Organization).doc("organization is the Azure DevOps organization").required().omitEmpty(),
      field("URL", &S::URL).doc("url is the Azure DevOps address, the public service by default").omitEmpty(),
      field("Project", &S::Project).doc("project is the regular expression project names must match, .* by default").omitEmpty(),
      field("Repository", &S::Repository).doc("repository is the regular expression repository names must match, .* by default").omitEmpty(),
      field("Limit", &S::Limit).doc("limit is the most repositories and branches to use, 10 by default; 0: no limit").omitEmpty(),
      field("Branch", &S::Branch).doc("branch is the regular expression branch names must match, ^main$ by default").omitEmpty(),
      field("Username", &S::Username).doc("username is the user name of git operations").omitEmpty(),
      field("Token", &S::Token).doc("token is an Azure DevOps personal access token").omitEmpty(),
      field("WorkingBranchPrefix", &S::WorkingBranchPrefix).doc("workingbranchprefix is the first part of the working branch name").omitEmpty(),
      field("WorkingBranchSeparator", &S::WorkingBranchSeparator).doc("workingbranchseparator joins the parts of the working branch name").omitEmpty(),
      field("Directory", &S::Directory).doc("directory holds the clones, each in <directory>/<project>/<repository>").omitEmpty(),
      field("Email", &S::Email).doc("email is the commit author e-mail").omitEmpty(),
      field("User", &S::User).doc("user is the commit author name").omitEmpty(),
      field("Depth", &S::Depth).doc("depth limits the history of clones").omitEmpty(),
      field("GPG", &S::GPG).doc("gpg is the OpenPGP key that signs commits").omitEmpty(),
      field("Force", &S::Force).doc("force resets working branches and force-pushes them").omitEmpty(),
      field("Submodules", &S::Submodules).doc("submodules clones the submodules too").omitEmpty(),
      field("WorkingBranch", &S::WorkingBranch).doc("workingbranch commits on working branches").omitEmpty(),
      field("CommitMessage", &S::CommitMessage).doc("commitmessage sets how commit messages are built").omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  // An organization of nothing but spaces counts as missing.
  if (strings::TrimSpace(Organization).empty())
    return fail("azure DevOps organization is required for azuredevopssearch SCM");
  return {};
}

// Fails on a bad entry, pattern or address before any listing is made. The order matters: values
// are trimmed and the URL completed before they are copied, both into the connection's spec and
// later into the generated ones.
Result<std::unique_ptr<AzureDevOpsSearch>> AzureDevOpsSearch::New(const Value& value) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  s->Organization = strings::TrimSpace(s->Organization);
  s->Project = strings::TrimSpace(s->Project);
  s->Repository = strings::TrimSpace(s->Repository);
  s->URL = ado::client::EnsureValidURL(s->URL);
  if (auto st = s->Validate(); !st) return fail(st.error());
  std::unique_ptr<AzureDevOpsSearch> a(new AzureDevOpsSearch());
  a->spec_ = std::move(*s);
  // Limit is optional so that an absent key and 0 stay apart: absent gives kDefaultLimit, while 0
  // is kept and means no limit.
  a->limit_ = a->spec_.Limit.value_or(kDefaultLimit);

  // Project and Repository hold patterns here, not names. That does no harm, since the client
  // checks only the organization and the listings use only its connection.
  ado::client::Spec cs;
  cs.Organization = a->spec_.Organization;
  cs.URL = a->spec_.URL;
  cs.Project = a->spec_.Project;
  cs.Repository = a->spec_.Repository;
  cs.Username = a->spec_.Username;
  cs.Token = a->spec_.Token;
  // The environment is read before the client is built from cs. Only cs receives these values;
  // spec_ keeps what the entry gave.
  auto [envUser, envToken] = ado::credential::GetCredentialsFromEnv();
  if (!envUser.empty()) {
    cs.Username = envUser;
    log::Debugf("using Azure DevOps username from environment variable %s",
                ado::credential::ENVIRONMENT_AZURE_DEVOPS_USERNAME);
  }
  if (!envToken.empty()) {
    cs.Token = envToken;
    log::Debugf("using Azure DevOps token from environment variable %s", ado::credential::ENVIRONMENT_AZURE_DEVOPS_TOKEN);
  }

  // The effective patterns are stored apart from spec_, so Summary shows the defaults in use
  // rather than empty strings.
  a->projectPattern_ = a->spec_.Project.empty() ? ".*" : a->spec_.Project;
  a->repositoryPattern_ = a->spec_.Repository.empty() ? ".*" : a->spec_.Repository;
  a->branch_ = a->spec_.Branch.empty() ? kDefaultBranch : a->spec_.Branch;
  // Compiled here just to report a bad pattern early; the results are dropped, and ScmsGenerator
  // compiles the stored strings again.
  if (auto re = compile(a->projectPattern_, "project"); !re) return fail(re.error());
  if (auto re = compile(a->repositoryPattern_, "repository"); !re) return fail(re.error());
  if (auto re = compile(a->branch_, "branch"); !re) return fail(re.error());

  auto c = ado::client::New(cs);
  if (!c) return fail(errorf("creating Azure DevOps client: %w", c.error()));
  http::Context ctx;
  // Neither this call nor NewGitClient sends a request; they fail when there is no connection. The
  // listing client below then shares that same connection.
  auto core = c->NewCoreClient(ctx);
  if (!core) return fail(errorf("creating Azure DevOps core client: %w", core.error()));
  auto git = c->NewGitClient(ctx);
  if (!git) return fail(errorf("creating Azure DevOps git client: %w", git.error()));
  a->client_ = std::make_shared<azureDevOpsClient>(c->connection);
  return a;
}

// Shows the patterns and limit in effect, defaults included, and leaves the credentials out.
std::string AzureDevOpsSearch::Summary() const {
  return format("Azure DevOps Search:\n\tOrganization: %q\n\tProject: %q\n\tRepository: %q\n\tBranch: %q\n\tLimit: %d",
                spec_.Organization, projectPattern_, repositoryPattern_, branch_, limit_);
}

// Specs come out in the order in which the service lists projects, repositories and branches, so
// with a limit that order decides which ones are kept. No match gives an empty list, not an error.
Result<std::vector<azuredevops::Spec>> AzureDevOpsSearch::ScmsGenerator(const http::Context& ctx) {
  auto branchRe = compile(branch_, "branch");
  if (!branchRe) return fail(branchRe.error());
  auto projectRe = compile(projectPattern_, "project");
  if (!projectRe) return fail(projectRe.error());
  auto repositoryRe = compile(repositoryPattern_, "repository");
  if (!repositoryRe) return fail(repositoryRe.error());

  std::vector<std::string> projects;
  std::string token;
  // Collects all project names before any repository is listed. With 250 projects in full pages of
  // 100, this takes three requests, the last answer carrying no token.
  for (;;) {
    auto page = client_->GetProjects(ctx, 100, token);
    if (!page) {
      return fail(errorf("failed to list Azure DevOps projects for organization %q: %w", spec_.Organization,
                         page.error()));
    }
    for (auto& n : page->Names) projects.push_back(std::move(n));
    token = page->ContinuationToken;
    // Must come before the number check, which would reject an empty token as invalid syntax.
    if (token.empty()) break;
    long long parsed = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
    // Parsing stops at the first character that is not a digit, so the end is compared too: "100x"
    // reads as 100 without an error code but is refused for the rest. A number too large for long
    // long is reported as out of range. The parsed value is only a check; the next request sends
    // the token as text.
    if (ec != std::errc() || end != token.data() + token.size()) {
      Error cause(ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
      return fail(errorf("failed to list Azure DevOps projects for organization %q: %w", spec_.Organization,
                         errorf("parse Azure DevOps continuation token %q: %w", token, cause)));
    }
  }
  log::Debugf("Found %d Azure DevOps projects in organization %q", projects.size(), spec_.Organization);

  std::vector<azuredevops::Spec> specs;
  for (const auto& project : projects) {
    if (project.empty()) continue;
    // Tested before the repositories are listed, so a project that does not match costs no further
    // request.
    if (!projectRe->MatchString(project)) {
      log::Debugf("Skipping Azure DevOps project %q that does not match regex %q", project, projectPattern_);
      continue;
    }
    auto repositories = client_->GetRepositories(ctx, project);
    if (!repositories)
      return fail(errorf("failed to list Azure DevOps repositories for project %q: %w", project, repositories.error()));
    log::Debugf("Found %d Azure DevOps repositories in project %q", repositories->size(), project);
    for (const auto& repo : *repositories) {
      // Disabled repositories are passed over without a log line, before their name or ID is
      // looked at.
      if (repo.Disabled) continue;
      if (repo.Name.empty()) {
        log::Warningf("Skipping Azure DevOps repository with no name");
        continue;
      }
      if (!repositoryRe->MatchString(repo.Name)) {
        log::Debugf("Skipping Azure DevOps repository %q that does not match regex %q", repo.Name, repositoryPattern_);
        continue;
      }
      // The branch listing is addressed by ID, so a repository without one cannot be searched.
      if (repo.ID.empty()) {
        log::Warningf("Skipping Azure DevOps repository %q with no ID", repo.Name);
        continue;
      }
      log::Debugf("Processing Azure DevOps repository: %s/%s", project, repo.Name);
      // The lower-cased ID serves this request alone; the generated spec names the repository by
      // repo.Name.
      auto branches = client_->GetBranches(ctx, strings::ToLowerASCII(repo.ID), project);
      if (!branches)
        return fail(errorf("failed to list branches for Azure DevOps repository %q in project %q: %w", repo.Name,
                           project, branches.error()));
      // Taken by copy because the prefix is cut off in place. "refs/heads/" has 11 characters, so
      // "refs/heads/main" becomes "main" before it meets the pattern; a plain "main" passes
      // unchanged.
      for (std::string b : *branches) {
        if (b.starts_with("refs/heads/")) b = b.substr(11);
        if (b.empty() || !branchRe->MatchString(b)) continue;
        // Each matching branch gets its own spec, so a repository with two of them appears twice,
        // differing in Branch alone.
        azuredevops::Spec a;
        a.ClientSpec.Organization = spec_.Organization;
        a.ClientSpec.URL = spec_.URL;
        a.ClientSpec.Project = project;
        a.ClientSpec.Repository = repo.Name;
        // Empty credentials are passed on as they are; AzureDevOps::New fills them from the
        // environment.
        a.ClientSpec.Username = spec_.Username;
        a.ClientSpec.Token = spec_.Token;
        a.Branch = b;
        a.CommitMessage = spec_.CommitMessage;
        // One clone per repository below the given directory.
        if (!spec_.Directory.empty()) a.Directory = git::joinAddress(spec_.Directory, {project, repo.Name});
        a.Depth = spec_.Depth;
        a.Email = spec_.Email;
        a.Force = spec_.Force;
        a.GPG = spec_.GPG;
        a.User = spec_.User;
        a.WorkingBranchPrefix = spec_.WorkingBranchPrefix;
        a.WorkingBranchSeparator = spec_.WorkingBranchSeparator;
        a.Submodules = spec_.Submodules;
        a.WorkingBranch = spec_.WorkingBranch;
        specs.push_back(std::move(a));
        // Counts specs, that is, pairs of repository and branch, over all projects. With a limit
        // of 3 and two matching branches in each repository, the search ends at the first branch
        // of the second repository and sends no more requests. Zero or a negative limit never
        // stops it.
        if (limit_ > 0 && static_cast<int>(specs.size()) >= limit_) return specs;
      }
    }
  }
  return specs;
}

}  // namespace korvatine::plugins::scms::azuredevopssearch
