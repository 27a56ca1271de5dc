/*
 * Opens a Bitbucket Cloud pull request between two branches, or updates the open one that already
 * joins them. New completes the connection keys from the SCM and builds the API client.
 * CreateAction first checks that both branches exist, then walks the paged list of pull requests
 * for a match, and from that decides between an update and a creation. On both paths the server's
 * answer is reduced to number, title, description and link, which are then shown in the action's
 * report. The search for an existing request also serves CheckActionExist on its own.
 */
#include "pkg/plugins/resources/bitbucket/pullrequest/pullrequest.hpp"

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::resources::bitbucket::pullrequest {

namespace forgeclient = utils::forgeclient;

namespace {

constexpr std::chrono::seconds kTimeout{30};

// Walks one object level per key and returns a reference into v, so v has to outlive the result. A
// missing key or a non-object on the way gives a shared null value, which lets callers test the
// type without handling exceptions.
const Value& member(const Value& v, std::initializer_list<const char*> path) {
  static const Value null;
  const Value* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object() || !cur->contains(k)) return null;
    cur = &(*cur)[k];
  }
  return *cur;
}

// Absent, null and non-text values all read as "", so callers that compare two such texts must
// rule out the empty case themselves.
std::string textAt(const Value& v, std::initializer_list<const char*> path) {
  const Value& m = member(v, path);
  return m.is_string() ? m.get<std::string>() : "";
}

// Fields the answer lacks keep their defaults: 0 for the number and "" for the texts.
pullRequestDetails details(const Value& v) {
  pullRequestDetails d;
  const Value& id = member(v, {"id"});
  if (id.is_number_integer()) d.Number = id.get<int>();
  d.Title = textAt(v, {"title"});
  d.Description = textAt(v, {"description"});
  d.Link = textAt(v, {"links", "html", "href"});
  return d;
}

void logErrorResponse(const forgeclient::Response* resp) {
  if (!resp || resp->StatusCode <= 400) return;
  log::Debugf("RC: %d\nBody:\n%s", resp->StatusCode, resp->Body);
}

// The "page" of a next-page address; 0 when it names none.
int pageOf(const std::string& next) {
  // The result 0 is what ends the paging loop in isPullRequestExist. An empty or unreadable
  // address therefore stops the search, while "...?page=3" continues with page 3.
  if (next.empty()) return 0;
  auto u = url::Parse(next);
  if (!u) return 0;
  auto q = url::ParseQuery(u->rawQuery);
  std::string p = q ? q->Get("page") : "";
  // std::stoi throws on text that is not a number and on one too large for int; both become 0 and
  // end the paging.
  try {
    return p.empty() ? 0 : std::stoi(p);
  } catch (...) {
    return 0;
  }
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f{
      field("Spec", &Spec::ClientSpec).embed(),
      field<Spec, std::string>("SourceBranch", &Spec::SourceBranch).doc("sourcebranch is the branch the pull request comes from, the SCM's working branch by default").omitEmpty(),
      field<Spec, std::string>("TargetBranch", &Spec::TargetBranch).doc("targetbranch is the branch the pull request goes to, the SCM's branch by default").omitEmpty(),
      field<Spec, std::string>("Title", &Spec::Title).doc("title is the pull request title, the action's title by default").omitEmpty(),
      field<Spec, std::string>("Body", &Spec::Body).doc("body replaces the generated pull request description").omitEmpty(),
  };
  return f;
}

// The text is assembled by hand to fix the key order, with AppendString supplying the quotes and
// escapes. Title "t", description "d" and branches "a" and "b" give
// {"title":"t","description":"d","source":{"branch":{"name":"a"}},"destination":{"branch":{"name":"b"}}}
// and a line break.
std::string requestInput(const std::string& title, const std::string& description, const std::string& source,
                         const std::string& destination) {
  std::string out = "{\"title\":";
  json::AppendString(out, title);
  out += ",\"description\":";
  json::AppendString(out, description);
  out += ",\"source\":{\"branch\":{\"name\":";
  json::AppendString(out, source);
  out += "}},\"destination\":{\"branch\":{\"name\":";
  json::AppendString(out, destination);
  out += "}}}\n";
  return out;
}

Result<std::shared_ptr<Bitbucket>> Bitbucket::New(const Value& specMap,
                                                  std::shared_ptr<scms::bitbucket::Bitbucket> scm) {
  // The same map is decoded twice: here for the connection keys alone, below for the action's
  // complete settings.
  auto cs = record::decodeAs<scms::bitbucket::client::Spec>(specMap);
  if (!cs) return fail(errorf("error decoding Bitbucket client spec: %w", cs.error()));
  auto decoded = record::decodeAs<Spec>(specMap);
  if (!decoded) return fail(errorf("error decoding Bitbucket pullrequest spec: %w", decoded.error()));
  // The SCM's values are filled into this copy, key by key and only where the action left one
  // empty. decoded->ClientSpec keeps just what the action itself wrote.
  scms::bitbucket::client::Spec c = *cs;
  if (scm) {
    const auto& s = scm->spec().ClientSpec;
    if (c.Token.empty()) c.Token = s.Token;
    if (c.Repository.empty()) c.Repository = s.Repository;
    if (c.Owner.empty()) c.Owner = s.Owner;
    if (c.Username.empty()) c.Username = s.Username;
    if (c.Password.empty()) c.Password = s.Password;
  }
  auto made = scms::bitbucket::client::New(c);
  if (!made) return fail(made.error());
  // These ends hold the action's own choices, empty where it made none, and must be copied before
  // decoded is moved from below. The lambda tells where the SCM's spec keeps its owner and
  // repository.
  scms::git::RequestEnds own{decoded->SourceBranch, decoded->TargetBranch, decoded->ClientSpec.Owner,
                             decoded->ClientSpec.Repository};
  return make<Bitbucket>(std::move(*decoded), std::move(*made), std::move(scm), own, [](const scms::bitbucket::Spec& s) {
    return std::pair{s.ClientSpec.Owner, s.ClientSpec.Repository};
  });
}

std::string Bitbucket::repositoryPath() const { return Owner + "/" + Repository; }

// Gives false at the first branch the server does not know, and an error for any other failure, so
// a network problem is not mistaken for a missing branch. Both requests share one context and its
// 30-second timeout.
Result<bool> Bitbucket::isRemoteBranchesExist() {
  http::Context ctx = http::Context().WithTimeout(kTimeout);
  for (const std::string* b : {&SourceBranch, &TargetBranch}) {
    forgeclient::Request r;
    // Each part is escaped separately: the slash in a branch such as "feature/x" must not read as
    // a further path segment.
    r.Path = "2.0/repositories/" + url::PathEscape(Owner) + "/" + url::PathEscape(Repository) +
             "/refs/branches/" + url::PathEscape(*b);
    auto resp = client_->Call(ctx, r);
    if (!resp) {
      // The not-found case is recognised by its message text, so this depends on the client
      // returning that error unwrapped.
      if (resp.error().message() == forgeclient::ErrNotFound.message()) {
        log::Warningf("Branch %q not found on remote repository %s", *b, repositoryPath());
        return false;
      }
      return fail(resp.error());
    }
  }
  return true;
}

// Returns the first open request that joins the two branches within the same repository, or an
// empty optional once the pages run out. All pages share a single timeout.
Result<std::optional<pullRequestDetails>> Bitbucket::isPullRequestExist() {
  http::Context ctx = http::Context().WithTimeout(kTimeout);
  // Only the page number is taken from the server's next-page address; the path and page length
  // are rebuilt on each round.
  for (int page = 1; page > 0;) {
    forgeclient::Request r;
    r.Path = "2.0/repositories/" + url::PathEscape(Owner) + "/" + url::PathEscape(Repository) + "/pullrequests";
    r.Query.Set("page", std::to_string(page));
    r.Query.Set("pagelen", "30");
    auto resp = client_->Do(ctx, r);
    if (!resp) return fail(resp.error());
    // Do returns an answer even for an error status, which allows the body to be logged before the
    // status becomes a failure.
    if (auto st = resp->Err(); !st) {
      log::Debugf("RC: %d\nBody:\n%s", resp->StatusCode, resp->Body);
      return fail(st.error());
    }
    auto v = resp->JSON();
    if (!v) return fail(v.error());
    // An answer without "values" yields the shared null here, so the page counts as empty and the
    // search moves on.
    const Value& values = member(*v, {"values"});
    if (values.is_array())
      for (const auto& pr : values) {
        std::string state = textAt(pr, {"state"});
        // Only these finished states are skipped. An entry with another state, or with none, is
        // still compared.
        if (state == "MERGED" || state == "DECLINED" || state == "SUPERSEDED") continue;
        if (textAt(pr, {"source", "branch", "name"}) != SourceBranch ||
            textAt(pr, {"destination", "branch", "name"}) != TargetBranch)
          continue;
        // A request from a fork is not ours, whatever its branch names.
        std::string from = textAt(pr, {"source", "repository", "full_name"});
        // Without the test for an empty name, two missing repository names would compare equal and
        // let the entry through. A fork shows as "me/app" against "team/app" and is passed over.
        if (from.empty() || from != textAt(pr, {"destination", "repository", "full_name"})) continue;
        auto d = details(pr);
        log::Infof("%s Bitbucket pullrequest detected at:\n\t%s", "✔", d.Link);
        return std::optional<pullRequestDetails>(d);
      }
    page = pageOf(textAt(*v, {"next"}));
  }
  return std::optional<pullRequestDetails>();
}

// The returned details come from the server's answer and not from the arguments, so they include
// the new request's number and link.
Result<pullRequestDetails> Bitbucket::createPullRequest(const std::string& title, const std::string& body) {
  http::Context ctx = http::Context().WithTimeout(kTimeout);
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = "2.0/repositories/" + url::PathEscape(Owner) + "/" + url::PathEscape(Repository) + "/pullrequests";
  r.JSON = Value{{"title", title},
                 {"description", body},
                 {"source", {{"branch", {{"name", SourceBranch}}}}},
                 {"destination", {{"branch", {{"name", TargetBranch}}}}}};
  auto resp = client_->Do(ctx, r);
  if (!resp) return fail(resp.error());
  logErrorResponse(&*resp);
  if (auto st = resp->Err(); !st) return fail(st.error());
  auto v = resp->JSON();
  if (!v) return fail(v.error());
  return details(*v);
}

// The number comes from the details found by the search. The update sends both branches again
// along with the title and description.
Result<pullRequestDetails> Bitbucket::updatePullRequest(int number, const std::string& title,
                                                        const std::string& body) {
  http::Context ctx = http::Context().WithTimeout(kTimeout);
  forgeclient::Request r;
  r.Method = "PUT";
  r.Path = "2.0/repositories/" + url::PathEscape(Owner) + "/" + url::PathEscape(Repository) + "/pullrequests/" +
           std::to_string(number);
  // The body is passed as ready-made text rather than through the JSON field, so the content type
  // is set by hand below.
  r.Body = requestInput(title, body, SourceBranch, TargetBranch);
  r.Header.Set("Content-Type", "application/json");
  auto resp = client_->Do(ctx, r);
  if (!resp) return fail(resp.error());
  logErrorResponse(&*resp);
  // An error answer carries no pull request: reporting it as updated would hide the failure.
  if (resp->StatusCode >= 400) {
    log::Debugf("%s", resp->Body);
    return fail(format("updating Bitbucket Cloud pull request: HTTP %d", resp->StatusCode));
  }
  auto v = json::Parse(resp->Body);
  if (!v) return fail(v.error());
  return details(*v);
}

Status Bitbucket::CreateAction(const Context&, core::reports::Action& report, bool) {
  std::string title = this->title(report);
  auto exist = isRemoteBranchesExist();
  if (!exist) return fail(exist.error());
  // A missing branch is not treated as a failure: the action ends with an ok status and leaves the
  // report untouched.
  if (!*exist) {
    log::Debugf("skipping pull request creation");
    return {};
  }
  auto found = isPullRequestExist();
  if (!found) return fail(found.error());
  pullRequestDetails result;
  if (*found) {
    std::string body = spec_.Body;
    // A body from the settings replaces the whole description. Only without one is the existing
    // description read back and merged with the new report, so the text already on the server
    // feeds into the update.
    if (body.empty()) {
      auto merged = core::reports::MergeFromMarkdown((*found)->Description, report.ToActionsMarkdownString());
      // A failed merge or generation stops the update and leaves the existing description in
      // place. The creation path below only warns and continues with an empty body, as there is no
      // earlier text to lose.
      if (!merged) return fail(merged.error());
      auto generated = utils::action::GeneratePullRequestBodyMarkdown("", *merged);
      if (!generated) return fail(generated.error());
      body = *generated;
    }
    log::Debugf("Title:\t%q\nBody:\t%q\nSource:\n%q\nTarget:\t%q\n", title, body, SourceBranch, TargetBranch);
    auto updated = updatePullRequest((*found)->Number, title, body);
    if (!updated) return fail(updated.error());
    result = *updated;
    log::Infof("%s Bitbucket Cloud pull request successfully updated %q", "✔", result.Link);
  } else {
    std::string body = spec_.Body;
    if (body.empty()) {
      auto generated = utils::action::GeneratePullRequestBodyMarkdown("", report.ToActionsMarkdownString());
      if (!generated)
        log::Warningf("something went wrong while generating Bitbucket Pull Request body: %s",
                      generated.error().message());
      else
        body = *generated;
    }
    log::Debugf("Title:\t%q\nBody:\t%q\nSource:\n%q\nTarget:\t%q\n", title, body, SourceBranch, TargetBranch);
    auto created = createPullRequest(title, body);
    if (!created) return fail(created.error());
    result = *created;
    log::Infof("%s Bitbucket Cloud pull request successfully opened %q", "✔", result.Link);
  }
  // The report is filled from the server's answer, so it shows the title and description as
  // Bitbucket returned them.
  scms::git::ShowRequest(report, result.Shown());
  return {};
}

// The search runs directly, without the branch check, and its result is handed on whole so that
// ShowExisting sees a failure as well as a match.
Status Bitbucket::CheckActionExist(const Context&, core::reports::Action& report) {
  return scms::git::ShowExisting(isPullRequestExist(), "Bitbucket pull request detected", report);
}

Status Bitbucket::CleanAction(const Context&, core::reports::Action&) {
  return scms::git::CleaningNotSupported("Bitbucket Cloud pull request");
}

core::pipeline::action::Kind ActionKindRow() {
  return core::pipeline::action::RowOf<Bitbucket, scms::bitbucket::Bitbucket, Spec>("bitbucket", {"bitbucket"});
}

}  // namespace korvatine::plugins::resources::bitbucket::pullrequest
