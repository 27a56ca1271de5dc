/*
 * Expands one group search into a list of "gitlab" specs, one for each matching branch of each
 * project. New decodes the value, fills in defaults and creates the client; ScmsGenerator then
 * pages through the group's projects and calls branches for each of them. The limit counts specs
 * over all projects, so what remains of it is passed down as a budget. A failed request ends the
 * whole run with an error and no partial list.
 */
#include "pkg/plugins/scms/gitlabsearch/gitlabsearch.hpp"

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::gitlabsearch {

namespace log = core::log;

namespace gl = plugins::scms::gitlab::client;

// Built once, on the first call, and handed out by reference. The limit, branch and subgroup
// defaults named in the texts are applied in New, so a change to one needs the other.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  using record::field;
  static const record::Fields<S> f{
      field("URL", &S::URL).doc("url is the GitLab server, the public service by default").omitEmpty(),
      field("Username", &S::Username).doc("username is the user name of git operations").omitEmpty(),
      field("Token", &S::Token).doc("token is a GitLab access token").omitEmpty(),
      field("Group", &S::Group).doc("group is the GitLab group whose projects are used").required().omitEmpty(),
      field("Search", &S::Search).doc("search narrows the group's projects to those matching it").omitEmpty(),
      field("IncludeSubgroups", &S::IncludeSubgroups).doc("includesubgroups includes the projects of subgroups, true by default").omitEmpty(),
      field("Limit", &S::Limit).doc("limit is the most projects and branches to use, 10 by default; 0: no limit").omitEmpty(),
      field("Branch", &S::Branch).doc("branch is the regular expression branch names must match, ^main$ by default").omitEmpty(),
      field("WorkingBranchPrefix", &S::WorkingBranchPrefix).doc("workingbranchprefix is the first part of the working branch name").omitEmpty(),
      field("WorkingBranchSeparator", &S::WorkingBranchSeparator).doc("workingbranchseparator joins the parts of the working branch name").omitEmpty(),
      field("Directory", &S::Directory).doc("directory holds the clones, each in <directory>/<owner>/<repository>").omitEmpty(),
      field("Depth", &S::Depth).doc("depth limits the history of clones").omitEmpty(),
      field("Email", &S::Email).doc("email is the commit author e-mail").omitEmpty(),
      field("User", &S::User).doc("user is the commit author name").omitEmpty(),
      field("GPG", &S::GPG).doc("gpg is the OpenPGP key that signs commits").omitEmpty(),
      field("Force", &S::Force).doc("force resets working branches and force-pushes them").omitEmpty(),
      field("Submodules", &S::Submodules).doc("submodules clones the submodules too").omitEmpty(),
      field("WorkingBranch", &S::WorkingBranch).doc("workingbranch commits on working branches").omitEmpty(),
      field("CommitMessage", &S::CommitMessage).doc("commitmessage sets how commit messages are built").omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  if (Group.empty()) return fail("GitLab group is required for gitlabsearch SCM");
  return {};
}

// The only way to get an object, since the constructor is private. Each failure returns before the
// object is handed out, so client_ is set whenever ScmsGenerator runs.
Result<std::unique_ptr<GitLabSearch>> GitLabSearch::New(const Value& value) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  if (auto st = s->Validate(); !st) return fail(st.error());
  std::unique_ptr<GitLabSearch> g(new GitLabSearch());
  g->spec_ = std::move(*s);
  // Only a missing limit becomes 10. An explicit 0 stays 0 and means no limit, as does a negative
  // number.
  g->limit_ = g->spec_.Limit.value_or(kDefaultLimit);
  // The default is anchored at both ends, so it selects a branch named exactly "main".
  g->branch_ = g->spec_.Branch.empty() ? kDefaultBranch : g->spec_.Branch;
  g->includeSubgroups_ = g->spec_.IncludeSubgroups.value_or(true);
  auto c = gl::New(g->spec_.URL, g->spec_.Username, g->spec_.Token);
  if (!c) return fail(errorf("creating GitLab client: %w", c.error()));
  g->client_ = std::move(*c);
  g->group_ = strings::TrimSpace(g->spec_.Group);
  g->search_ = strings::TrimSpace(g->spec_.Search);
  return g;
}

// Shows the values in effect, after defaults and trimming, and leaves out the credentials.
std::string GitLabSearch::Summary() const {
  return format("GitLab Group Search:\n\tGroup: %q\n\tBranch: %q\n\tLimit: %d", group_, branch_, limit_);
}

Result<std::vector<std::string>> GitLabSearch::branches(const http::Context& ctx, const std::string& project,
                                                        const regexp::Regexp& pattern, int budget) {
  std::vector<std::string> out;
  // NextPage drives the loop: a value of 0 ends it, and a server that reports no further page is
  // asked just once.
  for (int page = 1; page > 0;) {
    url::Values q;
    q.Set("page", std::to_string(page));
    q.Set("per_page", "100");
    utils::forgeclient::Request r;
    // The full project path is escaped into one segment, so "grp/sub/app" goes out as
    // "grp%2Fsub%2Fapp".
    r.Path = "api/v4/projects/" + url::PathEscape(project) + "/repository/branches";
    r.Query = q;
    auto resp = client_->Call(ctx, r);
    if (!resp) return fail(resp.error());
    auto v = resp->JSON();
    if (!v) return fail(v.error());
    if (v->is_array())
      for (const auto& b : *v) {
        // An entry without a textual name is passed over rather than failing the project.
        if (!b.is_object() || !b.contains("name") || !b["name"].is_string()) continue;
        std::string name = b["name"].get<std::string>();
        if (!pattern.MatchString(name)) continue;
        out.push_back(name);
        // Stops in the middle of a page once the budget is used up, which also saves the requests
        // for later pages. A budget of 0 never stops here.
        if (budget > 0 && static_cast<int>(out.size()) >= budget) return out;
      }
    page = resp->NextPage;
  }
  return out;
}

Result<std::vector<gitlab::Spec>> GitLabSearch::ScmsGenerator(const http::Context& ctx) {
  // Compiled once and before the first request, so a bad pattern fails without any network
  // traffic.
  auto pattern = regexp::Regexp::Compile(branch_);
  if (!pattern) return fail(errorf("invalid branch regex %q: %w", branch_, pattern.error()));
  std::vector<gitlab::Spec> specs;
  for (int page = 1; page > 0;) {
    utils::forgeclient::Request r;
    r.Path = "api/v4/groups/" + url::PathEscape(group_) + "/projects";
    r.Query.Set("page", std::to_string(page));
    r.Query.Set("per_page", "100");
    r.Query.Set("include_subgroups", includeSubgroups_ ? "true" : "false");
    if (!search_.empty()) r.Query.Set("search", search_);
    auto resp = client_->Call(ctx, r);
    // Folds a failed call and an unreadable body into one result, so both get the same message
    // with the group name. Past the check below, resp is known to hold a response, which the read
    // of NextPage relies on.
    Result<Value> v = resp ? resp->JSON() : Result<Value>(fail(resp.error()));
    if (!v) return fail(errorf("failed to list projects in group %q: %w", group_, v.error()));
    if (v->is_array())
      for (const auto& p : *v) {
        // A missing or non-text path becomes empty, has no slash, and is therefore skipped with
        // the warning below.
        std::string path = p.is_object() && p.contains("path_with_namespace") && p["path_with_namespace"].is_string()
                               ? p["path_with_namespace"].get<std::string>()
                               : "";
        log::Debugf("Processing GitLab project: %s", path);
        // The last slash separates the repository, because groups can be nested: "grp/sub/app"
        // gives owner "grp/sub" and repository "app".
        auto slash = path.rfind('/');
        if (slash == std::string::npos) {
          log::Warningf("Skipping project with unexpected path format: %s", path);
          continue;
        }
        std::string owner = path.substr(0, slash), repository = path.substr(slash + 1);
        // With a limit, specs is always shorter than limit_ here, since reaching it returns below.
        // The budget is then at least 1 and cannot turn into the 0 that means no limit. With limit
        // 10 and 7 specs so far, this project may add 3.
        int budget = limit_ > 0 ? limit_ - static_cast<int>(specs.size()) : 0;
        auto found = branches(ctx, path, *pattern, budget);
        if (!found) return fail(errorf("failed to list branches for %s: %w", path, found.error()));
        for (const auto& b : *found) {
          gitlab::Spec g;
          g.ClientSpec.URL = spec_.URL;
          g.ClientSpec.Username = spec_.Username;
          g.ClientSpec.Token = spec_.Token;
          g.Owner = owner;
          g.Repository = repository;
          g.Branch = b;
          g.CommitMessage = spec_.CommitMessage;
          // One clone per project below the given directory.
          if (!spec_.Directory.empty()) g.Directory = git::joinAddress(spec_.Directory, {owner, repository});
          // Options are passed on as given. Those left unset stay unset, so the "gitlab" kind
          // applies its own defaults.
          g.Depth = spec_.Depth;
          g.Email = spec_.Email;
          g.Force = spec_.Force;
          g.GPG = spec_.GPG;
          g.User = spec_.User;
          g.WorkingBranchPrefix = spec_.WorkingBranchPrefix;
          g.WorkingBranchSeparator = spec_.WorkingBranchSeparator;
          g.Submodules = spec_.Submodules;
          g.WorkingBranch = spec_.WorkingBranch;
          specs.push_back(std::move(g));
          // Leaves both loops at once, so no further project or page is requested.
          if (limit_ > 0 && static_cast<int>(specs.size()) >= limit_) return specs;
        }
      }
    page = resp->NextPage;
  }
  return specs;
}

}  // namespace korvatine::plugins::scms::gitlabsearch
