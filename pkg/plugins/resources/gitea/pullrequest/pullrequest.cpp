/*
 * Opens, updates, reports and closes one pull request through the Gitea REST API. Each entry point
 * starts by looking for an open pull request between the two configured branches, and what it
 * finds decides the rest. CreateAction edits that pull request or posts a new one, then requests
 * reviewers and lastly auto-merge, both working from the server's answer to the edit or creation.
 * CleanAction closes it only after the server's data shows no changed file for the expected head
 * commit. JSON is read leniently into PullRequest, where optional members keep "not given" apart
 * from zero, and the later checks depend on that difference.
 */
#include "pkg/plugins/resources/gitea/pullrequest/pullrequest.hpp"

#include <set>

#include "lib/format/format.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/reports/action.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::resources::gitea::pullrequest {

namespace forgeclient = utils::forgeclient;
using forgeclient::IntOf;
using forgeclient::TextOf;

namespace {

// A missing key, null or a value of another type counts as false, so an incomplete answer does not
// throw.
bool flag(const Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// Null and "" both count as absent. This lets the merged_at and closed_at keys appear in the JSON
// of an open pull request without marking it as finished.
bool present(const Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty());
}

// Gives nullopt when the key holds no object, so callers must test Head and Base before using
// them.
std::optional<Branch> branchOf(const Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_object()) return std::nullopt;
  return Branch{TextOf(*it, "label"), TextOf(*it, "sha"), IntOf(*it, "repo_id")};
}

std::string statusText(int code) { return format("%d %s", code, http::StatusText(code)); }

// Either sign is enough: the server's draft flag, or a draft prefix in the title when the flag is
// false.
bool isDraft(const PullRequest& pr) { return pr.Draft || !draftTitlePrefix(pr.Title).empty(); }

}  // namespace

// --- records

const record::Fields<MergeSpec>& MergeSpec::fields() {
  // Built on the first call and then shared by reference; the language runs the initialisation of
  // a local static once, even with concurrent callers.
  static const record::Fields<MergeSpec> f{
      field("Strategy", &MergeSpec::Strategy)
          .doc("strategy is auto (Gitea merges once checks succeed), manual or empty")
          .omitEmpty(),
  };
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Spec", &S::ClientSpec).embed(),
      field<S, std::string>("SourceBranch", &S::SourceBranch).doc("sourcebranch is the head branch, the SCM's working branch by default").omitEmpty(),
      field<S, std::string>("TargetBranch", &S::TargetBranch).doc("targetbranch is the base branch, the SCM's branch by default").omitEmpty(),
      field("Owner", &S::Owner).doc("owner is the repository owner, the SCM's by default").required().omitEmpty(),
      field("Repository", &S::Repository).doc("repository is the repository name, the SCM's by default").required().omitEmpty(),
      field<S, std::string>("Title", &S::Title).doc("title of the pull request, the action title by default").omitEmpty(),
      field<S, std::string>("Body", &S::Body).doc("body is the whole body, instead of the generated report").omitEmpty(),
      field("Assignees", &S::Assignees).doc("assignees are logins assigned when the pull request is opened").omitEmpty(),
      field("Reviewers", &S::Reviewers).doc("reviewers are logins asked for a review").omitEmpty(),
      field("Merge", &S::Merge).doc("merge sets whether Gitea merges the pull request automatically").omitEmpty(),
      field("MergeMethod", &S::MergeMethod)
          .doc("mergemethod is merge, rebase, rebase-merge, squash, fast-forward-only or empty (the repository's default)")
          .omitEmpty(),
  };
  return f;
}

// Compares lowered copies and leaves the members as written, so "Auto" passes here and code that
// reads Strategy or MergeMethod later has to lower it again.
Status Spec::Validate() const {
  std::string strategy = strings::ToLowerASCII(Merge.Strategy);
  if (!strategy.empty() && strategy != "auto" && strategy != "manual")
    return fail(format("invalid merge strategy %q, accepting one of 'auto', 'manual', or ''", Merge.Strategy));
  std::string method = strings::ToLowerASCII(MergeMethod);
  if (!method.empty() && method != "merge" && method != "rebase" && method != "rebase-merge" && method != "squash" &&
      method != "fast-forward-only")
    return fail(format("invalid merge method %q, accepting one of 'merge', 'rebase', 'rebase-merge', 'squash', "
                       "'fast-forward-only', or ''",
                       MergeMethod));
  return {};
}

PullRequest PullRequest::FromJSON(const Value& v) {
  PullRequest pr;
  // Anything but an object gives a default record: number 0, no Head, no Base.
  // findExistingPullRequest then skips such an item because its ends are missing.
  if (!v.is_object()) return pr;
  pr.Number = IntOf(v, "number");
  pr.Title = TextOf(v, "title");
  pr.Body = TextOf(v, "body");
  pr.HTMLURL = TextOf(v, "html_url");
  pr.State = TextOf(v, "state");
  pr.Draft = flag(v, "draft");
  pr.Merged = flag(v, "merged");
  pr.HasMergedAt = present(v, "merged_at");
  pr.HasClosedAt = present(v, "closed_at");
  pr.Head = branchOf(v, "head");
  pr.Base = branchOf(v, "base");
  // Left unset unless the server gives an integer, so that isPullRequestEmpty can tell "0 files"
  // from "unknown".
  if (auto it = v.find("changed_files"); it != v.end() && it->is_number_integer())
    pr.ChangedFiles = it->get<std::int64_t>();
  return pr;
}

// --- titles

std::string draftTitlePrefix(const std::string& title) {
  // The match ignores case but the result is cut from the title itself: "wip: bump" gives "wip:",
  // so the spelling in use is kept.
  for (const char* prefix : {"WIP:", "[WIP]"}) {
    std::string p = prefix;
    if (title.size() >= p.size() && strings::ToLowerASCII(title.substr(0, p.size())) == strings::ToLowerASCII(p))
      return title.substr(0, p.size());
  }
  return "";
}

std::string existingPullRequestTitle(const std::string& title, const PullRequest& existing) {
  // The new title is used as it is when the pull request is not a draft, or when the title already
  // carries a prefix, which avoids doubling it.
  if (!isDraft(existing) || !draftTitlePrefix(title).empty()) return title;
  std::string prefix = draftTitlePrefix(existing.Title);
  // With an existing "[WIP] old" and a new title "new", the result is "[WIP] new".
  if (!prefix.empty() && !title.empty()) return prefix + " " + title;
  // Reached for a draft whose title has no prefix to carry over, or when the new title is empty;
  // the current title then stays.
  return existing.Title;
}

// --- construction

Result<std::shared_ptr<Gitea>> Gitea::New(const Value& specValue, std::shared_ptr<scms::gitea::Gitea> scm) {
  auto clientSpec = record::decodeAs<scms::gitea::client::Spec>(specValue);
  if (!clientSpec) return fail(errorf("error decoding client spec: %w", clientSpec.error()));
  // The same value is decoded a second time, now for the action's own keys; its ClientSpec is
  // replaced further down by the completed one.
  auto decoded = record::decodeAs<Spec>(specValue);
  if (!decoded) return fail(errorf("error decoding spec: %w", decoded.error()));
  if (auto st = decoded->Validate(); !st) return fail(st.error());
  scms::gitea::client::Spec cs = *clientSpec;
  if (scm) {
    const scms::gitea::client::Spec& fromScm = scm->spec().ClientSpec;
    // The URL has to be settled before the credentials, since the helper below is given both
    // addresses. If the spec names no URL, the two are the same address from here on.
    if (cs.URL.empty()) cs.URL = fromScm.URL;
    if (!cs.URL.empty())
      forgeclient::InheritCredentials(forgeclient::WithScheme(cs.URL), forgeclient::WithScheme(fromScm.URL),
                                      {{&cs.Token, fromScm.Token}, {&cs.Username, fromScm.Username}});
  }
  // Runs after the SCM's values are filled in, so it checks the settings the client is really
  // built from.
  if (auto st = cs.Sanitize(); !st) return fail(st.error());
  auto c = scms::gitea::client::NewSDKClient(cs.URL, cs.Username, cs.Token);
  if (!c) return fail(c.error());
  // Stores the completed settings, so that the kept spec agrees with the client.
  decoded->ClientSpec = cs;
  // These four values are read before decoded is moved from in the next statement.
  scms::git::RequestEnds own{decoded->SourceBranch, decoded->TargetBranch, decoded->Owner, decoded->Repository};
  return make<Gitea>(std::move(*decoded), std::move(*c), std::move(scm), own);
}

std::string Gitea::repoPath() const {
  // Owner and repository are escaped one by one, so that the slash written here stays the
  // separator between them.
  return "api/v1/repos/" + url::PathEscape(Owner) + "/" + url::PathEscape(Repository);
}

// --- finding

Result<std::optional<PullRequest>> Gitea::findExistingPullRequest(const http::Context& ctx) {
  // The loop has no step of its own: page moves to the NextPage of the answer at the end of each
  // round.
  for (int page = 1;;) {
    forgeclient::Request r;
    r.Path = repoPath() + "/pulls";
    r.Query.Set("state", "open");
    r.Query.Set("page", std::to_string(page));
    r.Query.Set("limit", std::to_string(kPageSize));
    auto resp = client_->Do(ctx, r);
    // Transport errors, HTTP errors and unreadable JSON are folded into one result. Once list
    // holds a value, resp does too, which the NextPage test below needs.
    Status st = resp ? resp->Err() : Status(fail(resp.error()));
    if (resp && resp->StatusCode > 400) log::Debugf("RC: %s\nBody:\n%s", statusText(resp->StatusCode), resp->Body);
    Result<Value> list = st ? resp->JSON() : Result<Value>(fail(st.error()));
    if (!list) {
      log::Debugf("gitea/findExistingPullRequest RC: %s\n", list.error().message());
      return fail(list.error());
    }
    if (list->is_array()) {
      for (const auto& item : *list) {
        PullRequest pr = PullRequest::FromJSON(item);
        // Both labels must match exactly. The closed and merged marks are tested as well, although
        // the query already asks for open pull requests.
        if (!pr.Head || !pr.Base || pr.Head->Label != SourceBranch || pr.Base->Label != TargetBranch ||
            pr.HasClosedAt || pr.HasMergedAt)
          continue;
        // Equal repository ids mean that head and base are in the same repository. A pull request
        // from another repository can match by label, so it is logged and passed over, and the
        // search goes on.
        if (pr.Head->RepoID == pr.Base->RepoID) {
          log::Infof("%s GiTea pullrequest detected at:\n\t%s", "✔", pr.HTMLURL);
          return std::optional<PullRequest>(pr);
        }
        log::Debugf("Ignoring Gitea pull request as its head is on another repository:\n\t%s", pr.HTMLURL);
      }
    }
    // A next page that does not move forward ends the search with "none found". This covers the
    // last page and also keeps a repeated page number from looping forever.
    if (resp->NextPage <= page) return std::optional<PullRequest>();
    page = resp->NextPage;
  }
}

Result<bool> Gitea::isRemoteBranchesExist(const http::Context& ctx) {
  // Kept across pages, because the source and target branches may be listed on different ones.
  EndsFound found;
  for (int page = 1;;) {
    forgeclient::Request r;
    r.Path = repoPath() + "/branches";
    r.Query.Set("page", std::to_string(page));
    r.Query.Set("limit", std::to_string(kPageSize));
    auto resp = client_->Do(ctx, r);
    if (resp && resp->StatusCode > 400) log::Debugf("gitea/ListRepoBranches RC: %d", resp->StatusCode);
    Status st = resp ? resp->Err() : Status(fail(resp.error()));
    Result<Value> list = st ? resp->JSON() : Result<Value>(fail(st.error()));
    if (!list) {
      log::Debugf("Error: %s", list.error().message());
      return fail(list.error());
    }
    if (list->is_array()) {
      for (const auto& b : *list) {
        // Returns as soon as sawBranch reports true, which saves reading the remaining pages.
        if (sawBranch(TextOf(b, "name"), found)) return true;
      }
    }
    if (resp->NextPage <= page) break;
    page = resp->NextPage;
  }
  return bothEnds(found);
}

// --- bodies, reviewers, merging

Result<std::string> Gitea::pullRequestBody(const std::string& existingBody, core::reports::Action& report,
                                           bool resetDescription) const {
  // A body from the spec wins over everything else: neither the report, the existing body nor
  // resetDescription has an effect then.
  if (!spec_.Body.empty()) return spec_.Body;
  std::string rendered = report.ToActionsString();
  if (resetDescription) {
    log::Debugf("Resetting pull request description with new report");
    return utils::action::GeneratePullRequestBody("", rendered);
  }
  // Merges the new report into the existing body, so what earlier runs reported can be carried
  // over; with an empty body there is nothing to merge and the report is used alone.
  if (!existingBody.empty()) {
    log::Debugf("Merging pull request description with new report");
    return utils::action::GeneratePullRequestBody("", core::reports::MergeFromString(existingBody, rendered));
  }
  return utils::action::GeneratePullRequestBody("", rendered);
}

Status Gitea::requestReviewers(const http::Context& ctx, const PullRequest& pr) {
  // Without configured reviewers no request is sent, not even the one for the settings.
  if (spec_.Reviewers.empty()) return {};
  auto settings = client_->GetJSON(ctx, "api/v1/settings/api");
  if (!settings)
    return fail(errorf("listing reviews for Gitea pull request %q: getting API settings: %w", pr.HTMLURL,
                       settings.error()));
  // The page size has to be one the server will honour, because the end of the list is computed
  // from it. If 30 were asked of a server that caps at 10, with 25 reviews, 1 * 30 >= 25 would
  // stop after the first 10. A server maximum of 50 gives 30 here, and one of 10 gives 10.
  std::int64_t pageSize = IntOf(*settings, "max_response_items");
  if (pageSize > kPageSize) pageSize = kPageSize;
  if (pageSize <= 0)
    return fail(format("listing reviews for Gitea pull request %q: invalid maximum page size %d", pr.HTMLURL, pageSize));

  std::set<std::string> known;
  for (std::int64_t page = 1;; ++page) {
    forgeclient::Request r;
    r.Path = repoPath() + "/pulls/" + std::to_string(pr.Number) + "/reviews";
    r.Query.Set("page", std::to_string(page));
    r.Query.Set("limit", std::to_string(pageSize));
    auto resp = client_->Call(ctx, r);
    Result<Value> list = resp ? resp->JSON() : Result<Value>(fail(resp.error()));
    if (!list) return fail(errorf("listing reviews for Gitea pull request %q: %w", pr.HTMLURL, list.error()));
    if (list->is_array())
      for (const auto& review : *list) {
        auto user = review.find("user");
        if (user == review.end() || !user->is_object()) continue;
        std::string login = TextOf(*user, "login");
        // Logins are lowered, so that the comparison with the configured names ignores case.
        if (!login.empty()) known.insert(strings::ToLowerASCII(login));
      }
    std::string header = resp->Header.Get("X-Total-Count");
    auto total = strings::ParseInt(header);
    // The total decides when to stop, so a missing or malformed header is an error instead of a
    // guess that could request people again.
    if (!total || *total < 0)
      return fail(format("listing reviews for Gitea pull request %q: invalid X-Total-Count header %q", pr.HTMLURL,
                         header));
    // With 61 reviews and a page size of 30, page 2 covers 60 and the loop goes on; page 3 covers
    // 90 and ends it. A total of 0 ends it after page 1.
    if (page * pageSize >= *total) break;
  }

  std::vector<std::string> wanted;
  for (const auto& login : spec_.Reviewers)
    if (known.insert(strings::ToLowerASCII(login)).second) wanted.push_back(login);
  if (wanted.empty()) return {};
  log::Debugf("Requesting reviewers for pull request: %v", wanted);
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = repoPath() + "/pulls/" + std::to_string(pr.Number) + "/requested_reviewers";
  Value body = Value::object();
  body["reviewers"] = wanted;
  r.JSON = body;
  if (auto resp = client_->Call(ctx, r); !resp)
    return fail(errorf("requesting reviewers for Gitea pull request %q: %w", pr.HTMLURL, resp.error()));
  return {};
}

Status Gitea::enableAutoMerge(const http::Context& ctx, const PullRequest& pr) {
  // "manual" and an empty strategy both end here, leaving the pull request without an auto-merge
  // request.
  if (strings::ToLowerASCII(spec_.Merge.Strategy) != "auto") return {};
  // A draft is skipped with an OK status; a later run tries again if the pull request is no longer
  // a draft.
  if (isDraft(pr)) {
    log::Infof("Skipping Gitea pullrequest auto-merge as %q is a draft", pr.HTMLURL);
    return {};
  }
  std::string style = strings::ToLowerASCII(spec_.MergeMethod);
  // With no method in the spec, the repository's default is fetched. It must be one of the five
  // methods Validate accepts, so an empty or different default fails before a merge is requested.
  if (style.empty()) {
    auto repo = client_->GetJSON(ctx, repoPath());
    if (!repo) return fail(errorf("getting repository default merge method: %w", repo.error()));
    style = TextOf(*repo, "default_merge_style");
    std::string lowered = strings::ToLowerASCII(style);
    if (lowered != "merge" && lowered != "rebase" && lowered != "squash" && lowered != "rebase-merge" &&
        lowered != "fast-forward-only")
      return fail(format("unsupported repository default merge method %q", style));
  }
  // The request names the head commit it is meant for, so it cannot be built without one.
  if (!pr.Head || pr.Head->Sha.empty())
    return fail(format("cannot request auto-merge for Gitea pull request %q without a head commit ID", pr.HTMLURL));
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = repoPath() + "/pulls/" + std::to_string(pr.Number) + "/merge";
  Value body = Value::object();
  body["Do"] = style;
  body["head_commit_id"] = pr.Head->Sha;
  body["merge_when_checks_succeed"] = true;
  r.JSON = body;
  auto resp = client_->Do(ctx, r);
  if (!resp) {
    // An existing schedule counts as success, which lets repeated runs pass. It is kept as it is,
    // even if the merge method in the spec has changed since.
    if (resp.error().is(scms::gitea::client::ErrAutoMergeAlreadyScheduled)) {
      log::Infof("Gitea pullrequest auto-merge already enabled on %q; keeping the existing schedule", pr.HTMLURL);
      return {};
    }
    return fail(errorf("requesting auto-merge for Gitea pull request %q: %w", pr.HTMLURL, resp.error()));
  }
  // Only 200 is accepted; other success codes are reported as a rejection too.
  if (resp->StatusCode != 200)
    return fail(format("auto-merge request for Gitea pull request %q rejected: HTTP %s", pr.HTMLURL,
                       statusText(resp->StatusCode)));
  log::Infof("Gitea pullrequest auto-merge requested on %q", pr.HTMLURL);
  return {};
}

// --- cleaning

Result<bool> Gitea::isPullRequestEmpty(const http::Context& ctx, PullRequest found, int checks) {
  // Remembered because found is replaced on each retry; it is the number the caller will close if
  // the answer is true.
  const std::int64_t first = found.Number;
  for (int i = 1; i <= checks; ++i) {
    auto got = client_->GetJSON(ctx, repoPath() + "/pulls/" + std::to_string(found.Number));
    if (!got) return fail(errorf("get Gitea pull request: %w", got.error()));
    PullRequest read = PullRequest::FromJSON(*got);
    // A pull request closed or merged since it was found needs no cleaning.
    if (read.State != "open" || read.Merged) return false;
    // The file count is used only when the freshly read head commit is the one from the lookup;
    // otherwise the count may belong to another commit. An unknown count is taken as not empty, so
    // the pull request stays open.
    if (read.Head && found.Head && !read.Head->Sha.empty() && read.Head->Sha == found.Head->Sha)
      return read.ChangedFiles.has_value() && *read.ChangedFiles == 0;
    log::Debugf("Gitea pull request ref doesn't match the head commit of its working branch yet, retrying (%d/%d)", i,
                checks);
    // No pause after the last check: 3 checks have 2 pauses of one second between them.
    if (i == checks) break;
    auto wait = std::chrono::seconds(1);
    Status slept = emptinessCheckSleep ? emptinessCheckSleep(wait, ctx) : http::SystemClock().Sleep(wait, ctx);
    if (!slept) return fail(slept.error());
    // The lookup is repeated to refresh the expected head commit, since the branch may have moved
    // during the pause.
    auto again = findExistingPullRequest(ctx);
    if (!again) return fail(again.error());
    if (!*again) return false;
    // Another pull request now joins the same branches. The answer is about the first one, so the
    // check stops with false and neither is closed.
    if ((*again)->Number != first) {
      log::Debugf("Skipping pull request cleanup as pull request %d replaced pull request %d", (*again)->Number, first);
      return false;
    }
    found = **again;
  }
  // The heads did not agree in any check, so the pull request is left open.
  log::Debugf("Skipping pull request cleanup as its state doesn't reflect the working branch %q yet:\n\t%s",
              SourceBranch, found.HTMLURL);
  return false;
}

Status Gitea::closePullRequest(const http::Context& ctx, std::int64_t index) {
  forgeclient::Request r;
  r.Method = "PATCH";
  r.Path = repoPath() + "/pulls/" + std::to_string(index);
  // Closing comes before the comment, so the comment's text is true once posted.
  r.JSON = Value{{"state", "closed"}};
  auto closed = client_->CallJSON(ctx, r);
  if (!closed) return fail(errorf("update Gitea pull request: %w", closed.error()));
  log::Infof("%s at:\n\n\t%s\n\n", kClosedNoChangedFile, TextOf(*closed, "html_url"));
  forgeclient::Request c;
  c.Method = "POST";
  // Gitea numbers pull requests together with issues, so the same index addresses the comment
  // thread.
  c.Path = repoPath() + "/issues/" + std::to_string(index) + "/comments";
  c.JSON = Value{{"body", kClosedNoChangedFile}};
  // The pull request is already closed here, so a failed comment is logged and does not fail the
  // action.
  if (auto commented = client_->Call(ctx, c); !commented)
    log::Errorf("Commenting pull-request: %s", commented.error().message());
  return {};
}

// --- the contract

Status Gitea::CreateAction(const Context&, core::reports::Action& report, bool resetDescription) {
  http::Context ctx;
  std::string title = this->title(report);
  auto existing = findExistingPullRequest(ctx);
  if (!existing) return fail(existing.error());

  if (*existing) {
    const PullRequest& pr = **existing;
    log::Debugf("Gitea pullrequest already exist, updating it");
    auto body = pullRequestBody(pr.Body, report, resetDescription);
    if (!body) return fail(errorf("generate Gitea pull request body: %w", body.error()));
    forgeclient::Request r;
    r.Method = "PATCH";
    r.Path = repoPath() + "/pulls/" + std::to_string(pr.Number);
    // Title and body are sent together. Assignees are not part of an update, so changing them in
    // the spec does not affect an open pull request.
    r.JSON = Value{{"title", existingPullRequestTitle(title, pr)}, {"body", *body}};
    auto edited = client_->CallJSON(ctx, r);
    if (!edited) return fail(errorf("update Gitea pull request: %w", edited.error()));
    // The later steps use the server's answer, since auto-merge needs the draft state and head
    // commit as they are after the edit.
    PullRequest updated = PullRequest::FromJSON(*edited);
    // The report is filled before reviewers are requested, so it still shows the pull request if a
    // later step fails. A reviewer failure also prevents the auto-merge request.
    scms::git::ShowRequest(report, updated.Shown());
    if (auto st = requestReviewers(ctx, updated); !st) return st;
    return enableAutoMerge(ctx, updated);
  }

  auto body = pullRequestBody("", report, resetDescription);
  if (!body) return fail(errorf("generate Gitea pull request body: %w", body.error()));
  auto both = isRemoteBranchesExist(ctx);
  if (!both) return fail(both.error());
  // Without both branches on the server there is nothing to open; the action ends with an OK
  // status and the report unchanged.
  if (!*both) {
    log::Debugf("skipping pullrequest creation");
    return {};
  }
  log::Debugf("Title:\t%q\nBody:\t%q\nSource:\n%q\ntarget:\t%q\n", title, *body, SourceBranch, TargetBranch);
  if (!spec_.Assignees.empty()) log::Debugf("Setting assignees for pull request: %v", spec_.Assignees);
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = repoPath() + "/pulls";
  Value params = Value::object();
  params["head"] = SourceBranch;
  params["base"] = TargetBranch;
  params["title"] = title;
  params["body"] = *body;
  params["assignees"] = spec_.Assignees;
  r.JSON = params;
  auto resp = client_->Do(ctx, r);
  if (resp && resp->StatusCode > 400) log::Debugf("RC: %s\nBody:\n%s", statusText(resp->StatusCode), resp->Body);
  Status st = resp ? resp->Err() : Status(fail(resp.error()));
  Result<Value> answer = st ? resp->JSON() : Result<Value>(fail(st.error()));
  if (!answer) return fail(errorf("create Gitea pull request: %w", answer.error()));
  PullRequest created = PullRequest::FromJSON(*answer);
  // The order is the same as for an update: report, reviewers, then auto-merge.
  scms::git::ShowRequest(report, created.Shown());
  log::Infof("Gitea pullrequest successfully opened on %q", created.HTMLURL);
  if (auto rv = requestReviewers(ctx, created); !rv) return rv;
  return enableAutoMerge(ctx, created);
}

Status Gitea::CheckActionExist(const Context&, core::reports::Action& report) {
  // Only looks up and reports; nothing is changed on the server.
  return scms::git::ShowExisting(findExistingPullRequest(http::Context()), "GiTea pull request detected", report);
}

Status Gitea::CleanAction(const Context&, core::reports::Action& report) {
  http::Context ctx;
  auto existing = findExistingPullRequest(ctx);
  if (!existing) return fail(errorf("finding existing pull request: %w", existing.error()));
  if (!*existing) {
    log::Debugf("nothing to clean");
    return {};
  }
  auto empty = isPullRequestEmpty(ctx, **existing, kEmptinessChecks);
  if (!empty) return fail(empty.error());
  // False also covers the undecided cases, such as a head commit that never matched, so doubt
  // leaves the pull request open.
  if (!*empty) return {};
  log::Debugf("No changed file detected at pull request:\n\t%s", (*existing)->HTMLURL);
  // The number from the first lookup is still right here, because isPullRequestEmpty answers false
  // once another pull request has taken its place.
  if (auto st = closePullRequest(ctx, (*existing)->Number); !st)
    return fail(errorf("closing pull request: %w", st.error()));
  // Changed only after the close succeeded, so a failed close leaves the report's link in place.
  report.Link.clear();
  report.Description = kClosedNoChangedFile;
  return {};
}

// --- kind table row

core::pipeline::action::Kind ActionKindRow() {
  // Ties the handler, the SCM type it works with and its spec type to one kind name.
  return core::pipeline::action::RowOf<Gitea, scms::gitea::Gitea, Spec>("gitea");
}

}  // namespace korvatine::plugins::resources::gitea::pullrequest
