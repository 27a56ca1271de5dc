/*
 * Opens a pull request on a Bitbucket Server repository, or reports the open one that already
 * joins the same two branches. New merges the action's settings with those of an optional SCM and
 * builds the client without sending a request. CreateAction then works in a fixed order: it looks
 * for an existing request, checks that both branches exist, and only then posts a new one. Both
 * lookups go through listAll, which gathers the pages of a listing into one array, and the JSON
 * answers are turned into PullRequest values by FromJSON.
 */
#include "pkg/plugins/resources/stash/pullrequest/pullrequest.hpp"

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/reports/action.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::resources::stash::pullrequest {

namespace forgeclient = utils::forgeclient;
using forgeclient::TextOf;

namespace {

// Gives a reference to a shared null value when the key is absent or v is not an object, so
// lookups can be chained without checks, as in member(member(v, "links"), "self"). A found member
// is returned by reference into v, so v must outlive the result.
const Value& member(const Value& v, const char* key) {
  static const Value none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}

// The branch name of a ref: its display id, else its id without "refs/heads/".
std::string branchOf(const Value& ref) {
  std::string name = TextOf(ref, "displayId");
  if (!name.empty()) return name;
  name = TextOf(ref, "id");
  // The prefix is 11 characters long, so "refs/heads/feature/x" becomes "feature/x". An id without
  // it is kept whole.
  if (name.starts_with("refs/heads/")) name = name.substr(11);
  return name;
}

// The repository of a ref as project key and slug; "" when it names none.
std::string repositoryOf(const Value& ref) {
  const Value& repo = member(ref, "repository");
  std::string slug = TextOf(repo, "slug");
  if (slug.empty()) return "";
  return TextOf(member(repo, "project"), "key") + "/" + slug;
}

// Builds one end of a new pull request, putting back the "refs/heads/" that branchOf strips from
// an id.
Value refOf(const std::string& branch, const std::string& owner, const std::string& repository) {
  return Value{{"id", "refs/heads/" + branch},
               {"repository", Value{{"slug", repository}, {"project", Value{{"key", owner}}}}}};
}

void logAnswer(const forgeclient::Response& resp) { log::Debugf("RC: %d\nBody:\n%s", resp.StatusCode, resp.Body); }

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Spec", &S::ClientSpec).embed(),
      field<S, std::string>("SourceBranch", &S::SourceBranch).doc("sourcebranch is the source branch, the SCM's working branch by default").omitEmpty(),
      field<S, std::string>("TargetBranch", &S::TargetBranch).doc("targetbranch is the target branch, the SCM's branch by default").omitEmpty(),
      field<S, std::string>("Title", &S::Title).doc("title of the pull request, the action title by default").omitEmpty(),
      field<S, std::string>("Body", &S::Body).doc("body replaces the generated body of a new pull request").omitEmpty(),
  };
  return f;
}

PullRequest PullRequest::FromJSON(const Value& v) {
  PullRequest pr;
  pr.Title = TextOf(v, "title");
  pr.Description = TextOf(v, "description");
  pr.State = TextOf(v, "state");
  pr.FromBranch = branchOf(member(v, "fromRef"));
  pr.ToBranch = branchOf(member(v, "toRef"));
  pr.FromRepository = repositoryOf(member(v, "fromRef"));
  pr.ToRepository = repositoryOf(member(v, "toRef"));
  // Link stays empty unless "self" is a non-empty array, and its first entry is the one used.
  const Value& self = member(member(v, "links"), "self");
  if (self.is_array() && !self.empty()) pr.Link = TextOf(self[0], "href");
  return pr;
}

// --- construction

Result<std::shared_ptr<Stash>> Stash::New(const Value& specValue, std::shared_ptr<scms::stash::Stash> scm) {
  auto clientSpec = record::decodeAs<scms::stash::client::Spec>(specValue);
  if (!clientSpec) return fail(errorf("error decoding client spec: %w", clientSpec.error()));
  auto decoded = record::decodeAs<Spec>(specValue);
  if (!decoded) return fail(errorf("error decoding spec: %w", decoded.error()));
  scms::stash::client::Spec cs = *clientSpec;
  if (scm) {
    const scms::stash::client::Spec& fromScm = scm->spec().ClientSpec;
    // The action's own settings win; the SCM only fills those left empty.
    if (cs.Repository.empty()) cs.Repository = fromScm.Repository;
    if (cs.Owner.empty()) cs.Owner = fromScm.Owner;
    if (cs.URL.empty()) cs.URL = fromScm.URL;
    // This runs after the URL fallback, so an action without its own URL hands over the SCM's
    // address on both sides. If neither has a URL, nothing is inherited.
    if (!cs.URL.empty())
      forgeclient::InheritCredentials(forgeclient::WithScheme(cs.URL), forgeclient::WithScheme(fromScm.URL),
                                      {{&cs.Token, fromScm.Token}, {&cs.Username, fromScm.Username}});
  }
  if (auto st = cs.Sanitize(); !st) return fail(st.error());
  auto c = scms::stash::client::New(cs);
  if (!c) return fail(c.error());
  // From here the stored settings hold the same merged and sanitized values that the client was
  // made with.
  decoded->ClientSpec = cs;
  // The branches are read from decoded before the next statement moves it away.
  scms::git::RequestEnds own{decoded->SourceBranch, decoded->TargetBranch, cs.Owner, cs.Repository};
  return make<Stash>(std::move(*decoded), std::move(*c), std::move(scm), own, [](const scms::stash::Spec& s) {
    return std::pair{s.ClientSpec.Owner, s.ClientSpec.Repository};
  });
}

std::string Stash::repoPath() const {
  // The two names are escaped one by one, since the slashes that separate the path segments must
  // stay as they are.
  return "rest/api/1.0/projects/" + url::PathEscape(Owner) + "/repos/" + url::PathEscape(Repository);
}

// --- lookups

Result<Value> Stash::listAll(const std::string& path, const url::Values& query) {
  Value all = Value::array();
  std::int64_t start = 0;
  // The loop carries start from page to page. The first request leaves it out; if the answer names
  // nextPageStart 30, the second asks for start 30. An answer that names 30 again ends the loop,
  // as does one without an integer there. A failure on a later page drops the entries gathered so
  // far and returns the error.
  for (;;) {
    forgeclient::Request r;
    r.Path = repoPath() + path;
    r.Query = query;
    r.Query.Set("limit", std::to_string(kPageSize));
    if (start > 0) r.Query.Set("start", std::to_string(start));
    r.Timeout = kRequestTimeout;
    auto resp = client_->Do(http::Context(), r);
    if (!resp) return fail(resp.error());
    // Codes above 400 are logged before Err is asked, and 400 only once Err has reported an error,
    // so no answer is logged twice.
    if (resp->StatusCode > 400) logAnswer(*resp);
    if (auto st = resp->Err(); !st) {
      if (resp->StatusCode == 400) logAnswer(*resp);
      return fail(st.error());
    }
    auto page = resp->JSON();
    if (!page) return fail(page.error());
    const Value& values = member(*page, "values");
    if (values.is_array())
      for (const auto& v : values) all.push_back(v);
    const Value& last = member(*page, "isLastPage");
    const Value& next = member(*page, "nextPageStart");
    // A missing isLastPage does not end the listing by itself: the loop goes on as long as an
    // integer nextPageStart is given.
    if ((last.is_boolean() && last.get<bool>()) || !next.is_number_integer()) break;
    std::int64_t nextStart = next.get<std::int64_t>();
    if (nextStart <= start) break;  // a server that does not move on would loop forever
    start = nextStart;
  }
  return all;
}

// Returns the first listed request whose two branch names and state fit. An empty optional means
// that none was found, which callers must tell apart from a failed listing.
Result<std::optional<PullRequest>> Stash::isPullRequestExist() {
  url::Values q;
  q.Set("state", "OPEN");
  auto list = listAll("/pull-requests", q);
  if (!list) return fail(list.error());
  for (const auto& item : *list) {
    PullRequest pr = PullRequest::FromJSON(item);
    // The state is checked again on each entry, although the query already asks for open requests.
    if (pr.FromBranch != SourceBranch || pr.ToBranch != TargetBranch || pr.State == "DECLINED" ||
        pr.State == "MERGED")
      continue;
    // A fork's branch of the same name is not ours.
    if (pr.FromRepository != pr.ToRepository) {
      log::Debugf("Ignoring Bitbucket pull request as its source is another repository:\n\t%s", pr.Link);
      continue;
    }
    log::Infof("%s Nothing else to do, our pullrequest already exist on:\n\t%s", "✔", pr.Link);
    return std::optional<PullRequest>(pr);
  }
  return std::optional<PullRequest>();
}

Result<bool> Stash::isRemoteBranchesExist() {
  auto list = listAll("/branches", {});
  if (!list) return fail(list.error());
  EndsFound found;
  for (const auto& b : *list) {
    // Stops as soon as sawBranch returns true. Otherwise bothEnds decides from what found has
    // gathered over the whole listing.
    if (sawBranch(branchOf(b), found)) return true;
  }
  return bothEnds(found, log::LevelWarning);
}

// --- the contract

Status Stash::CreateAction(const Context&, core::reports::Action& report, bool) {
  // The this-> is needed because the local variable hides the method of the same name.
  std::string title = this->title(report);
  std::string generated;
  // A body that can't be generated only causes a warning. The generated text then stays empty, and
  // a body set in the settings is still used.
  if (auto body = utils::action::GeneratePullRequestBodyMarkdown("", report.ToActionsMarkdownString()))
    generated = *body;
  else
    log::Warningf("something wrong happened while generating stash pullrequest body: %s", body.error().message());

  // The lookup comes before the branch check, so an existing request is reported without listing
  // the branches, and no second one is posted for the same ends.
  auto existing = isPullRequestExist();
  if (!existing) return fail(existing.error());
  if (*existing) {
    scms::git::ShowRequest(report, (*existing)->Shown());
    return {};
  }
  auto both = isRemoteBranchesExist();
  if (!both) return fail(both.error());
  // A missing branch is not an error: the action ends with success, opens nothing and leaves the
  // report without a link.
  if (!*both) {
    log::Debugf("skipping pullrequest creation");
    return {};
  }
  std::string body = spec_.Body.empty() ? generated : spec_.Body;
  log::Debugf("Title:\t%q\nBody:\t%q\nSource:\n%q\ntarget:\t%q\n", title, body, SourceBranch, TargetBranch);
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = repoPath() + "/pull-requests";
  r.Timeout = kRequestTimeout;
  // Both refs name the same repository, which is what isPullRequestExist demands of a match, so a
  // later run can find this request again.
  r.JSON = Value{{"title", title},
                 {"description", body},
                 {"fromRef", refOf(SourceBranch, Owner, Repository)},
                 {"toRef", refOf(TargetBranch, Owner, Repository)}};
  auto resp = client_->Do(http::Context(), r);
  if (!resp) return fail(resp.error());
  if (resp->StatusCode > 400) logAnswer(*resp);
  // "Not Found" fails like any other answer: a project or repository that is not there is no success.
  if (auto st = resp->Err(); !st) return fail(st.error());
  auto answer = resp->JSON();
  if (!answer) return fail(answer.error());
  // The report shows the title, link and description that the server answered with, not the values
  // sent.
  PullRequest pr = PullRequest::FromJSON(*answer);
  scms::git::ShowRequest(report, pr.Shown());
  log::Infof("Bitbucket pullrequest successfully opened on %q", pr.Link);
  return {};
}

// Uses the same lookup as CreateAction but never opens a request.
Status Stash::CheckActionExist(const Context&, core::reports::Action& report) {
  return scms::git::ShowExisting(isPullRequestExist(), "Stash pull request detected", report);
}

Status Stash::CleanAction(const Context&, core::reports::Action&) {
  return scms::git::CleaningNotSupported("Stash pull-request");
}

// --- kind table row

core::pipeline::action::Kind ActionKindRow() {
  return core::pipeline::action::RowOf<Stash, scms::stash::Stash, Spec>("stash", {"stash"});
}

}  // namespace korvatine::plugins::resources::stash::pullrequest
