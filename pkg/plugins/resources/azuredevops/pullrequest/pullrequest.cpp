/*
 * Opens, updates, finds and abandons one Azure DevOps pull request for a pipeline action. The
 * handler first resolves the repository's id, then works through a git client that builds the REST
 * paths and decodes the JSON answers into small structs. The pull request is looked up afresh in
 * each create, check or clean call, so its number is not kept between them. Creation first asks
 * whether the branches are on the remote. Cleanup compares the pull request's head with the branch
 * head before an empty change list may close it.
 */
#include "pkg/plugins/resources/azuredevops/pullrequest/pullrequest.hpp"

#include <thread>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/azuredevops/credential/credential.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::resources::azuredevops::pullrequest {

namespace forgeclient = utils::forgeclient;

// Blocks the calling thread for the whole duration. It is given no context, so a cancelled request
// cannot cut the pause short.
std::function<void(std::chrono::nanoseconds)> cleanupHeadMatchSleep = [](std::chrono::nanoseconds d) {
  std::this_thread::sleep_for(d);
};

namespace {

// A missing key, a null and a value of another type all give "", so the result does not tell an
// absent field from an empty one.
std::string text(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

// Gives no value instead of 0 when the key is absent or not an integer, so a missing id cannot
// pass for a real one. The string "12" is not converted either.
std::optional<int> number(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_number_integer()) return std::nullopt;
  return v[key].get<int>();
}

// Has no way to report a bad answer: JSON of another shape gives empty texts, no id and no fork
// mark.
PullRequest decodePullRequest(const Value& v) {
  PullRequest pr;
  pr.PullRequestID = number(v, "pullRequestId");
  pr.Title = text(v, "title");
  pr.Description = text(v, "description");
  pr.SourceRefName = text(v, "sourceRefName");
  pr.TargetRefName = text(v, "targetRefName");
  pr.Status = text(v, "status");
  // Keeps just the fact that a fork is named, not which one; an explicit null counts as no fork.
  pr.ForkSource = v.is_object() && v.contains("forkSource") && !v["forkSource"].is_null();
  return pr;
}

// Returns a reference, either into v or to the static empty array, so v must outlive the loop that
// walks the result. The array is static because a local one would be gone on return.
const Value& values(const Value& v) {
  static const Value empty = Value::array();
  if (v.is_object() && v.contains("value") && v["value"].is_array()) return v["value"];
  return empty;
}

// The requests of restGitClient start from this query and add their own keys, so the API version
// goes out with each of them.
url::Values apiQuery() {
  url::Values q;
  q.Set("api-version", scms::azuredevops::client::kAPIVersion);
  return q;
}

// Listings stop there: a forge that always names a next page never ends one.
constexpr int kMaxListingPages = 100;

// Every item of a listing, page by page: each answer's continuation token
// asks for the next page, until an answer has none.
Result<std::vector<Value>> listAll(const http::Context& ctx, const scms::azuredevops::client::Connection& c, const std::string& path,
                                   const url::Values& query, const char* what) {
  std::vector<Value> out;
  std::string token;
  for (int page = 0; page < kMaxListingPages; ++page) {
    // Each page gets a new request built from the caller's filters, and the first one carries no
    // token.
    forgeclient::Request r;
    r.Path = path;
    r.Query = query;
    if (!token.empty()) r.Query.Set("continuationToken", token);
    // Uses the raw response because the continuation token comes in a header, which the JSON body
    // alone would not show.
    auto resp = c.Call(ctx, r);
    if (!resp) return fail(resp.error());
    auto v = resp->JSON();
    if (!v) return fail(v.error());
    for (const auto& item : values(*v)) out.push_back(item);
    token = resp->Header.Get("x-ms-continuationtoken");
    // A page without items does not end the listing as long as it carries a token.
    if (token.empty()) return out;
  }
  // With the limit at 100, a token in the 100th answer leads here. The items gathered so far are
  // dropped, so a caller cannot mistake a partial listing for a whole one.
  return fail(format("listing Azure DevOps %s: more than %d pages", what, kMaxListingPages));
}

// Both parts are escaped, so a space or a slash in a project name cannot break the path. Callers
// append a suffix that brings its own leading slash.
std::string repoPath(const std::string& project, const std::string& repositoryID) {
  return url::PathEscape(project) + "/_apis/git/repositories/" + url::PathEscape(repositoryID);
}

std::string prPath(const std::string& project, const std::string& repositoryID, int number) {
  return repoPath(project, repositoryID) + "/pullrequests/" + std::to_string(number);
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  // Built once, on the first call; later calls return the same table.
  static const record::Fields<Spec> f{
      field("Spec", &Spec::ClientSpec).embed(),
      field<Spec, std::string>("SourceBranch", &Spec::SourceBranch).doc("sourcebranch is the branch the pull request comes from, the SCM's working branch by default").omitEmpty(),
      field<Spec, std::string>("TargetBranch", &Spec::TargetBranch).doc("targetbranch is the branch the pull request goes to, the SCM's branch by default").omitEmpty(),
      field<Spec, std::string>("Title", &Spec::Title).doc("title is the pull request title, the action's title by default").omitEmpty(),
      field<Spec, std::string>("Body", &Spec::Body).doc("body replaces the generated pull request description").omitEmpty(),
      field("Draft", &Spec::Draft).doc("draft sets the pull request's draft flag when given").omitEmpty(),
  };
  return f;
}

// --- the Git API -----------------------------------------------------------

Result<bool> restGitClient::GetPullRequestIterationChanges(const http::Context& ctx, const std::string& project,
                                                           const std::string& repositoryID, int number,
                                                           int iteration) {
  auto q = apiQuery();
  // One entry is enough, since the caller only needs to know whether there is any change at all.
  // Comparing to 0 covers the whole pull request, not just the step from the previous iteration.
  q.Set("$top", "1");
  q.Set("$compareTo", "0");
  auto v = c_->GetJSON(ctx, prPath(project, repositoryID, number) + "/iterations/" + std::to_string(iteration) +
                                "/changes",
                       q);
  if (!v) return fail(v.error());
  return v->is_object() && v->contains("changeEntries") && (*v)["changeEntries"].is_array() &&
         !(*v)["changeEntries"].empty();
}

Result<std::vector<Iteration>> restGitClient::GetPullRequestIterations(const http::Context& ctx,
                                                                       const std::string& project,
                                                                       const std::string& repositoryID, int number) {
  auto v = c_->GetJSON(ctx, prPath(project, repositoryID, number) + "/iterations", apiQuery());
  if (!v) return fail(v.error());
  std::vector<Iteration> out;
  for (const auto& it : values(*v)) {
    Iteration i;
    // The qualifier is needed because the parameter called number hides the helper of the same
    // name.
    i.ID = pullrequest::number(it, "id");
    // Without a source commit the id stays empty, which the head comparison later reads as no
    // match. The iteration itself is still listed.
    if (it.is_object() && it.contains("sourceRefCommit")) i.SourceCommitID = text(it["sourceRefCommit"], "commitId");
    out.push_back(std::move(i));
  }
  return out;
}

Result<std::vector<PullRequest>> restGitClient::GetPullRequests(const http::Context& ctx, const std::string& project,
                                                                const std::string& repositoryID,
                                                                const std::string& source, const std::string& target) {
  auto q = apiQuery();
  q.Set("searchCriteria.repositoryId", repositoryID);
  q.Set("searchCriteria.sourceRefName", source);
  q.Set("searchCriteria.targetRefName", target);
  // Completed and abandoned requests are left out, so one that was closed earlier does not stop a
  // new one from being opened for the same branches. Source and target must be full ref names
  // here, as refName gives them.
  q.Set("searchCriteria.status", "active");
  auto listed = listAll(ctx, *c_, repoPath(project, repositoryID) + "/pullrequests", q, "pull requests");
  if (!listed) return fail(listed.error());
  std::vector<PullRequest> out;
  for (const auto& p : *listed) out.push_back(decodePullRequest(p));
  return out;
}

Result<std::vector<Ref>> restGitClient::GetRefs(const http::Context& ctx, const std::string& project,
                                                const std::string& repositoryID, const std::string& filterContains) {
  auto q = apiQuery();
  q.Set("filterContains", filterContains);
  // This is the size asked for per page, not a limit on the result: listAll follows the tokens, so
  // 100 pages of 1000 allow up to 100,000 refs.
  q.Set("$top", "1000");
  auto listed = listAll(ctx, *c_, repoPath(project, repositoryID) + "/refs", q, "refs");
  if (!listed) return fail(listed.error());
  std::vector<Ref> out;
  for (const auto& r : *listed) out.push_back(Ref{text(r, "name"), text(r, "objectId")});
  return out;
}

Result<PullRequest> restGitClient::UpdatePullRequest(const http::Context& ctx, const std::string& project,
                                                     const std::string& repositoryID, int number, const Value& body) {
  // PATCH changes only the keys present in the body, which lets closePullRequest send a status
  // alone without touching the title or description.
  return send(ctx, "PATCH", prPath(project, repositoryID, number), body);
}

Result<PullRequest> restGitClient::CreatePullRequest(const http::Context& ctx, const std::string& project,
                                                     const std::string& repositoryID, const Value& body) {
  // Creation is not part of the gitClient interface, so the caller must hold the concrete client,
  // as RepositoryGit does.
  return send(ctx, "POST", repoPath(project, repositoryID) + "/pullrequests", body);
}

// Both writes end here and return the pull request as the server answered it, not as it was sent,
// so callers can report the stored title and description.
Result<PullRequest> restGitClient::send(const http::Context& ctx, const std::string& method, const std::string& path,
                                        const Value& body) {
  forgeclient::Request r;
  r.Method = method;
  r.Path = path;
  r.Query = apiQuery();
  r.JSON = body;
  auto v = c_->CallJSON(ctx, r);
  if (!v) return fail(v.error());
  return decodePullRequest(*v);
}

// --- helpers ---------------------------------------------------------------

std::string refName(const std::string& branch) {
  // "feature/x" becomes "refs/heads/feature/x", while "refs/heads/main" and "refs/tags/v1" pass
  // unchanged, so applying this twice does no harm.
  if (branch.starts_with("refs/")) return branch;
  return "refs/heads/" + branch;
}

Result<std::string> repositoryID(const scms::azuredevops::client::Repository& repository) {
  // An empty id would leave a gap in the path that repoPath builds, so it stops here with a clear
  // message.
  if (repository.ID.empty()) return fail("azure devops repository not found");
  return repository.ID;
}

Status closePullRequest(const http::Context& ctx, gitClient& git, const std::string& project,
                        const std::string& repositoryID, int number) {
  // Only the status is sent, and the pull request in the answer is not used.
  auto r = git.UpdatePullRequest(ctx, project, repositoryID, number, Value{{"status", "abandoned"}});
  if (!r) return fail(errorf("update Azure DevOps pull request: %w", r.error()));
  return {};
}

Result<std::optional<Iteration>> getLatestPullRequestIteration(const http::Context& ctx, gitClient& git,
                                                               const std::string& project,
                                                               const std::string& repositoryID, int number) {
  auto its = git.GetPullRequestIterations(ctx, project, repositoryID, number);
  if (!its) return fail(errorf("list Azure DevOps pull request iterations: %w", its.error()));
  // Stays empty when there are no iterations, or none with an id; callers get that as a success
  // and must test for it.
  std::optional<Iteration> latest;
  for (const auto& i : *its) {
    // Skipping these keeps an id in latest, which the comparison below dereferences. The highest
    // id wins whatever the order: 1, 3, 2 gives 3.
    if (!i.ID) continue;
    if (!latest || *i.ID > *latest->ID) latest = i;
  }
  return latest;
}

Result<bool> isPullRequestEmpty(const http::Context& ctx, gitClient& git, const std::string& project,
                                const std::string& repositoryID, int number) {
  auto latest = getLatestPullRequestIteration(ctx, git, project, repositoryID, number);
  if (!latest) return fail(latest.error());
  // With no iteration to inspect, the answer is "not empty", so cleanup leaves the pull request
  // open when it cannot tell.
  if (!*latest || !(*latest)->ID) return false;
  auto changed = git.GetPullRequestIterationChanges(ctx, project, repositoryID, number, *(*latest)->ID);
  if (!changed) return fail(errorf("list Azure DevOps pull request changes: %w", changed.error()));
  return !*changed;
}

Result<std::optional<Ref>> getBranchRef(const http::Context& ctx, gitClient& git, const std::string& project,
                                        const std::string& repositoryID, const std::string& branch) {
  auto refs = git.GetRefs(ctx, project, repositoryID, branch);
  if (!refs) return fail(errorf("list Azure DevOps refs for branch %q: %w", branch, refs.error()));
  // The filter matches any part of a name, so asking for "fix" can also bring "refs/heads/prefix"
  // or "refs/tags/fix". Only the exact full name, "refs/heads/fix", is accepted.
  std::string want = refName(branch);
  for (const auto& r : *refs)
    if (r.Name == want) return std::optional<Ref>(r);
  return std::optional<Ref>();
}

Result<bool> branchExists(const http::Context& ctx, gitClient& git, const std::string& project,
                          const std::string& repositoryID, const std::string& branch) {
  // A missing branch gives false, but a failed listing stays an error, so a network fault is not
  // read as an absent branch.
  auto r = getBranchRef(ctx, git, project, repositoryID, branch);
  if (!r) return fail(r.error());
  return r->has_value();
}

// --- the handler -----------------------------------------------------------

Result<std::shared_ptr<AzureDevOps>> AzureDevOps::New(const Value& specMap,
                                                      std::shared_ptr<scms::azuredevops::AzureDevOps> scm) {
  auto decoded = record::decodeAs<Spec>(specMap);
  if (!decoded) return fail(errorf("error decoding spec: %w", decoded.error()));
  // The same map is decoded a second time for the connection keys alone, which are completed below
  // before a client is made from them.
  auto clientSpec = record::decodeAs<scms::azuredevops::client::Spec>(specMap);
  if (!clientSpec) return fail(errorf("error decoding client spec: %w", clientSpec.error()));
  scms::azuredevops::client::Spec cs = *clientSpec;
  // The environment is consulted before the SCM, whose values come into play only in the block
  // below.
  scms::azuredevops::credential::FillFromEnv(cs.Username, cs.Token);
  if (scm) {
    const auto& s = scm->spec().ClientSpec;
    // The URL is settled before the credentials, because InheritCredentials is given both URLs. A
    // spec without a URL takes the SCM's, so the two are then the same.
    if (cs.URL.empty()) cs.URL = s.URL;
    forgeclient::InheritCredentials(scms::azuredevops::client::EnsureValidURL(cs.URL), scms::azuredevops::client::EnsureValidURL(s.URL),
                                    {{&cs.Token, s.Token}, {&cs.Username, s.Username}});
    // Each key is inherited on its own: a spec that names only its repository still gets the SCM's
    // project and organization.
    if (cs.Project.empty()) cs.Project = s.Project;
    if (cs.Repository.empty()) cs.Repository = s.Repository;
    if (cs.Organization.empty()) cs.Organization = s.Organization;
  }
  auto c = scms::azuredevops::client::New(cs);
  if (!c) return fail(c.error());
  // Stores the connection settings as the client holds them, in place of those first decoded, so
  // both agree from here on.
  decoded->ClientSpec = c->Spec;
  // Must come before the next statement, which moves from both decoded and c.
  scms::git::RequestEnds own{decoded->SourceBranch, decoded->TargetBranch, c->Spec.Project, c->Spec.Repository};
  return make<AzureDevOps>(std::move(*decoded), std::move(*c), std::move(scm), own,
                           [](const scms::azuredevops::Spec& s) {
                             // Same order as in own above: project first, then repository. The
                             // project is what the handler's methods use as Owner.
                             return std::pair{s.ClientSpec.Project, s.ClientSpec.Repository};
                           });
}

// Asks the server for the repository on each call and keeps nothing. Creating a pull request comes
// through here three times: for the search, the branch check and the creation itself.
Result<AzureDevOps::RepositoryGit> AzureDevOps::repositoryGit(const http::Context& ctx, const char* lookupError) {
  auto repo = client_->GetRepository(ctx, Owner, Repository);
  if (!repo) return fail(errorf(lookupError, repo.error()));
  auto id = repositoryID(*repo);
  if (!id) return fail(id.error());
  auto g = client_->NewGitClient(ctx);
  if (!g) return fail(errorf("create Azure DevOps git client: %w", g.error()));
  return RepositoryGit{*id, restGitClient(g->connection())};
}

std::string AzureDevOps::pullRequestLink(const std::optional<PullRequest>& pr) const {
  // Without an id there is no page to point to, so the link is empty instead of a broken URL.
  if (!pr || !pr->PullRequestID) return "";
  return scms::azuredevops::client::PullRequestURL(client_->Spec.URL, client_->Spec.Organization, Owner, Repository, *pr->PullRequestID);
}

Result<std::optional<PullRequest>> AzureDevOps::findExistingPullRequest(const http::Context& ctx) {
  auto rg = repositoryGit(ctx, "find existing pull request: %w");
  if (!rg) return fail(rg.error());
  // These names refer into rg, so rg must stay alive while they are used.
  auto& [id, git] = *rg;
  // Full names are needed on both sides, because the server's answers carry them and the
  // comparison below is exact.
  std::string source = refName(SourceBranch), target = refName(TargetBranch);
  auto list = git.GetPullRequests(ctx, Owner, id, source, target);
  if (!list) return fail(errorf("list Azure DevOps pull requests: %w", list.error()));
  for (const auto& pr : *list) {
    // A request from a fork is not ours, whatever its branch names.
    if (pr.ForkSource) continue;
    // The query already asked for these values; they are checked again here, so a broader answer
    // cannot yield a wrong match. The first match is returned.
    if (pr.SourceRefName == source && pr.TargetRefName == target && pr.Status == "active") {
      log::Infof("%s Azure DevOps pull request detected at:\n\t%s", "✔", pullRequestLink(pr));
      return std::optional<PullRequest>(pr);
    }
  }
  // Finding none is a success with an empty value, which CreateAction takes as the sign to open a
  // new one.
  return std::optional<PullRequest>();
}

Result<bool> AzureDevOps::isRemoteBranchesExist(const http::Context& ctx) {
  auto rg = repositoryGit(ctx, "is remote branch exist: %w");
  if (!rg) return fail(rg.error());
  auto& [id, git] = *rg;
  // Each branch needs its own listing, source first. A failed lookup is passed up as an error and
  // never counted as a missing branch.
  auto src = branchExists(ctx, git, Owner, id, SourceBranch);
  if (!src) return fail(src.error());
  auto dst = branchExists(ctx, git, Owner, id, TargetBranch);
  if (!dst) return fail(dst.error());
  return bothEnds({*src, *dst});
}

Result<std::string> AzureDevOps::pullRequestBody(const std::string& current, core::reports::Action& report,
                                                 bool reset) {
  // A body in the spec wins over everything else: neither the report nor the current description
  // is used, with or without a reset.
  if (!spec_.Body.empty()) return spec_.Body;
  // A reset ignores the current description, so entries from earlier reports disappear.
  if (reset) {
    log::Debugf("Resetting pull request description with new report");
    return utils::action::GeneratePullRequestBodyMarkdown("", report.ToActionsMarkdownString());
  }
  log::Debugf("Merging pull request description with new report");
  std::string rendered = report.ToActionsMarkdownString();
  // There is nothing to merge for a new pull request or one with no description, so the parsing of
  // old Markdown is skipped.
  if (current.empty()) return utils::action::GeneratePullRequestBodyMarkdown("", rendered);
  // The current description is read back as a report, so the result carries the earlier content
  // together with the new. If it cannot be merged, the caller gets an error and the description is
  // not overwritten.
  auto merged = core::reports::MergeFromMarkdown(current, rendered);
  if (!merged) return fail(merged.error());
  return utils::action::GeneratePullRequestBodyMarkdown("", *merged);
}

Status AzureDevOps::CreateAction(const Context&, core::reports::Action& report, bool resetDescription) {
  http::Context ctx;
  // Needs this-> because the local variable hides the method of the same name.
  std::string title = this->title(report);
  // Rendered before the first request, so a report that cannot be rendered fails without touching
  // the server. Only the creation path uses this body.
  auto body = pullRequestBody("", report, resetDescription);
  if (!body) return fail(errorf("generate Azure DevOps pull request body: %w", body.error()));
  auto existing = findExistingPullRequest(ctx);
  if (!existing) return fail(errorf("find existing pullrequest: %w", existing.error()));

  if (*existing) {
    log::Debugf("Azure DevOps pull request already exists, updating it");
    // Rendered again, this time from the description on the server, so that a merge keeps what is
    // already there.
    auto merged = pullRequestBody((*existing)->Description, report, resetDescription);
    if (!merged) return fail(errorf("generate Azure DevOps pull request body: %w", merged.error()));
    auto rg = repositoryGit(ctx, "get Azure DevOps repository: %w");
    if (!rg) return fail(rg.error());
    auto& [id, git] = *rg;
    // The branches are not sent, since the search has already matched the pull request on both.
    Value update{{"title", title}, {"description", *merged}};
    // The flag has three states: unset leaves the pull request as it is, while true and false are
    // both sent, so false can take it out of draft.
    if (spec_.Draft) update["isDraft"] = *spec_.Draft;
    auto updated = git.UpdatePullRequest(ctx, Owner, id, *(*existing)->PullRequestID, update);
    if (!updated) return fail(errorf("update Azure DevOps pull request: %w", updated.error()));
    scms::git::ShowRequest(report, {updated->Title, pullRequestLink(*updated), updated->Description});
    return {};
  }

  // Checked only when a new pull request is needed; an update goes ahead without it.
  auto exist = isRemoteBranchesExist(ctx);
  if (!exist) return fail(exist.error());
  if (!*exist)
    return fail(format("remote branches %q and %q do not exist, we can't open a pull request", SourceBranch,
                       TargetBranch));
  auto rg = repositoryGit(ctx, "get Azure DevOps repository: %w");
  if (!rg) return fail(rg.error());
  auto& [id, git] = *rg;
  // The refs are sent in the same full form that findExistingPullRequest compares against, so the
  // next run finds this pull request and updates it.
  Value create{{"title", title},
               {"description", *body},
               {"sourceRefName", refName(SourceBranch)},
               {"targetRefName", refName(TargetBranch)}};
  if (spec_.Draft) create["isDraft"] = *spec_.Draft;
  auto created = git.CreatePullRequest(ctx, Owner, id, create);
  if (!created) return fail(errorf("create Azure DevOps pull request: %w", created.error()));
  scms::git::ShowRequest(report, {created->Title, pullRequestLink(*created), created->Description});
  log::Infof("Azure DevOps pull request successfully opened on %q", report.Link);
  return {};
}

Status AzureDevOps::CheckActionExist(const Context&, core::reports::Action& report) {
  http::Context ctx;
  auto existing = findExistingPullRequest(ctx);
  if (!existing) return fail(errorf("find existing pullrequest: %w", existing.error()));
  if (*existing) {
    log::Debugf("Azure DevOps pull request detected");
    scms::git::ShowRequest(report, {(*existing)->Title, pullRequestLink(*existing), (*existing)->Description});
  }
  // Finding nothing is also a success and leaves the report as it was.
  return {};
}

Result<bool> AzureDevOps::doesPullRequestHeadMatchRemoteBranchHead(const http::Context& ctx, gitClient& git,
                                                                   const std::string& repositoryID, int number) {
  auto latest = getLatestPullRequestIteration(ctx, git, Owner, repositoryID, number);
  if (!latest) return fail(latest.error());
  // Incomplete data counts as no match, not as an error, so the retry loop gets another chance to
  // see it.
  if (!*latest || (*latest)->SourceCommitID.empty()) return false;
  auto ref = getBranchRef(ctx, git, Owner, repositoryID, SourceBranch);
  if (!ref) return fail(ref.error());
  if (!*ref || (*ref)->ObjectID.empty()) return false;
  // If the latest iteration was made from commit A and the branch now points to commit B, the
  // server has not caught up with the push and the result is false.
  return (*latest)->SourceCommitID == (*ref)->ObjectID;
}

Result<bool> AzureDevOps::retryUntilPullRequestHeadMatchesRemoteBranchHead(const http::Context& ctx, gitClient& git,
                                                                           const std::string& repositoryID,
                                                                           int number, int attempts) {
  // With 3 attempts there are three comparisons and two pauses, about two seconds of sleep at
  // most. With 0 attempts the result is false and no request is made.
  for (int i = 1; i <= attempts; ++i) {
    auto m = doesPullRequestHeadMatchRemoteBranchHead(ctx, git, repositoryID, number);
    // Only a mismatch is retried; a failed request ends the loop at once.
    if (!m) return fail(m.error());
    if (*m) return true;
    // No pause follows the last attempt, as nothing would be checked after it.
    if (i < attempts) {
      log::Debugf("Azure DevOps pull request head does not match remote branch head yet, retrying (%d/%d)", i,
                  attempts);
      cleanupHeadMatchSleep(std::chrono::seconds(1));
    }
  }
  return false;
}

Status AzureDevOps::CleanAction(const Context&, core::reports::Action& report) {
  http::Context ctx;
  auto existing = findExistingPullRequest(ctx);
  if (!existing) return fail(errorf("finding existing pull request: %w", existing.error()));
  // Having no pull request is the normal case for an action that opened none, so it is a success.
  // The id is tested too because the next step dereferences it.
  if (!*existing || !(*existing)->PullRequestID) {
    log::Debugf("nothing to clean");
    return {};
  }
  int n = *(*existing)->PullRequestID;
  std::string link = pullRequestLink(*existing);
  auto rg = repositoryGit(ctx, "get Azure DevOps repository: %w");
  if (!rg) return fail(rg.error());
  auto& [id, git] = *rg;
  // Must come before the emptiness check, which looks at the latest iteration. Just after a push
  // that iteration may still describe the old commit, and an empty list from it could close a pull
  // request that now has changes.
  auto match = retryUntilPullRequestHeadMatchesRemoteBranchHead(ctx, git, id, n, 3);
  if (!match) return fail(match.error());
  // A mismatch that outlasts the attempts is not a failure: the pull request stays open and the
  // report is unchanged.
  if (!*match) {
    log::Debugf("Skipping Azure DevOps pull request cleanup because PR head does not match remote branch head:\n\t%s",
                link);
    return {};
  }
  auto empty = isPullRequestEmpty(ctx, git, Owner, id, n);
  if (!empty) return fail(empty.error());
  // Files still differ, so the pull request has a purpose and stays open.
  if (!*empty) return {};
  log::Debugf("No changed file detected at pull request:\n\t%s", link);
  if (auto st = closePullRequest(ctx, git, Owner, id, n); !st)
    return fail(errorf("closing pull request: %w", st.error()));
  // The report changes only after the close has succeeded; on a failure it keeps its link to the
  // pull request that is still open.
  report.Link = "";
  report.Description = "pull request closed as no changed file detected";
  return {};
}

core::pipeline::action::Kind ActionKindRow() {
  // Ties the kind's name to the handler, the SCM type it works with and the spec it decodes.
  return core::pipeline::action::RowOf<AzureDevOps, scms::azuredevops::AzureDevOps, Spec>("azuredevops");
}

}  // namespace korvatine::plugins::resources::azuredevops::pullrequest
