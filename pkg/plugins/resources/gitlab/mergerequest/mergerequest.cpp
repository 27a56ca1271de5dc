#include "pkg/plugins/resources/gitlab/mergerequest/mergerequest.hpp"

#include <cmath>
#include <random>

#include "lib/format/format.hpp"
#include "lib/http/clock.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/reports/action.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::resources::gitlab::mergerequest {

namespace forgeclient = utils::forgeclient;
using forgeclient::IntOf;
using forgeclient::TextOf;

namespace {

// A list of ids, or null when empty: GitLab takes null as "none".
Value idsOrNull(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return Value(nullptr);
  Value out = Value::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

double randomFraction() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)));
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Spec", &S::ClientSpec).embed(),
      field<S, std::string>("SourceBranch", &S::SourceBranch).doc("sourcebranch is the source branch, the SCM's working branch by default").omitEmpty(),
      field<S, std::string>("TargetBranch", &S::TargetBranch).doc("targetbranch is the target branch, the SCM's branch by default").omitEmpty(),
      field("Owner", &S::Owner).doc("owner is the namespace of the project, the SCM's by default").omitEmpty(),
      field("Repository", &S::Repository).doc("repository is the project name, the SCM's by default").omitEmpty(),
      field<S, std::string>("Title", &S::Title).doc("title of the merge request, the action title by default").omitEmpty(),
      field<S, std::string>("Body", &S::Body).doc("body replaces the generated body of a new merge request").omitEmpty(),
      field("Assignees", &S::Assignees).doc("assignees are GitLab user ids to assign").omitEmpty(),
      field("Reviewers", &S::Reviewers).doc("reviewers are GitLab user ids asked for a review").omitEmpty(),
      field("Squash", &S::Squash).doc("squash squashes the commits on merge").omitEmpty(),
      field("RemoveSourceBranch", &S::RemoveSourceBranch)
          .doc("removesourcebranch deletes the source branch after the merge")
          .omitEmpty(),
      field("Labels", &S::Labels).doc("labels of the merge request").omitEmpty(),
      field("MergeCommitMessage", &S::MergeCommitMessage)
          .doc("mergecommitmessage is the merge commit message of the automatic merge")
          .omitEmpty(),
      field("SquashCommitMessage", &S::SquashCommitMessage)
          .doc("squashcommitmessage is the squash commit message of the automatic merge")
          .omitEmpty(),
      field("AllowCollaboration", &S::AllowCollaboration)
          .doc("allowcollaboration lets members who can merge to the target branch push to the source branch")
          .omitEmpty(),
      field("AutoMerge", &S::AutoMerge)
          .doc("automerge asks GitLab to merge the request once its pipeline succeeds")
          .omitEmpty(),
  };
  return f;
}

MergeRequest MergeRequest::FromJSON(const Value& v) {
  MergeRequest mr;
  if (!v.is_object()) return mr;
  mr.IID = IntOf(v, "iid");
  mr.Title = TextOf(v, "title");
  mr.Description = TextOf(v, "description");
  mr.WebURL = TextOf(v, "web_url");
  mr.State = TextOf(v, "state");
  mr.SourceBranch = TextOf(v, "source_branch");
  mr.TargetBranch = TextOf(v, "target_branch");
  mr.SourceProjectID = IntOf(v, "source_project_id");
  mr.TargetProjectID = IntOf(v, "target_project_id");
  return mr;
}

// --- the accept request's retries

std::pair<bool, Error> acceptRetryCheck(const http::Context& ctx, int status, const Error& transportError) {
  if (Error e = ctx.Err(); !e.empty()) return {false, e};
  if (!transportError.empty()) return {false, transportError};
  if (status == 429 || status == 405 || status == 422 || status >= 500) return {true, Error()};
  return {false, Error()};
}

std::chrono::nanoseconds acceptRetryWait(int n, int status, const http::Header& header,
                                         std::chrono::system_clock::time_point now, double random) {
  if (status != 429) return seconds(n * (0.7 + 0.2 * random));
  double wait = 0.1 * std::pow(2.0, n - 1);
  if (auto reset = strings::ParseInt(strings::TrimSpace(header.Get("Ratelimit-Reset")))) {
    double untilReset =
        static_cast<double>(*reset) -
        std::chrono::duration<double>(now.time_since_epoch()).count();
    wait = std::max(untilReset, 0.1);
  }
  return seconds(wait + 0.3 * random);
}

// --- construction

Result<std::shared_ptr<Gitlab>> Gitlab::New(const Value& specValue, std::shared_ptr<scms::gitlab::Gitlab> scm) {
  auto decoded = record::decodeAs<Spec>(specValue);
  if (!decoded) return fail(errorf("error decoding spec: %w", decoded.error()));
  scms::gitlab::client::Spec cs = decoded->ClientSpec;
  if (scm) {
    const scms::gitlab::client::Spec& fromScm = scm->spec().ClientSpec;
    if (cs.URL.empty()) cs.URL = fromScm.URL;
    forgeclient::InheritCredentials(scms::gitlab::client::BaseURL(cs.URL), scms::gitlab::client::BaseURL(fromScm.URL),
                                    {{&cs.Token, fromScm.Token}, {&cs.Username, fromScm.Username}});
  }
  auto c = scms::gitlab::client::New(cs.URL, cs.Username, cs.Token);
  if (!c) return fail(c.error());
  scms::git::RequestEnds own{decoded->SourceBranch, decoded->TargetBranch, decoded->Owner, decoded->Repository};
  return make<Gitlab>(std::move(*decoded), std::move(*c), std::move(scm), own);
}

// --- lookups

Result<std::optional<MergeRequest>> Gitlab::findExistingMR() {
  http::Context ctx = http::Context().WithTimeout(kRequestTimeout);
  int page = 0;
  for (;;) {
    forgeclient::Request r;
    r.Path = scms::gitlab::client::ProjectPath(Owner, Repository) + "/merge_requests";
    r.Query.Set("state", "opened");
    r.Query.Set("source_branch", SourceBranch);
    r.Query.Set("target_branch", TargetBranch);
    r.Query.Set("per_page", std::to_string(kPerPage));
    if (page > 0) r.Query.Set("page", std::to_string(page));
    auto resp = client_->Call(ctx, r);
    if (!resp) return fail(errorf("list mrs failed with error %w", resp.error()));
    auto list = resp->JSON();
    if (!list) return fail(errorf("list mrs failed with error %w", list.error()));
    if (list->is_array()) {
      for (const auto& item : *list) {
        MergeRequest mr = MergeRequest::FromJSON(item);
        if (mr.SourceBranch != SourceBranch || mr.TargetBranch != TargetBranch || mr.State != "opened") continue;
        // A request from a fork may carry a branch of the same name: only the project's own is ours.
        if (mr.SourceProjectID != mr.TargetProjectID) {
          log::Debugf("Ignoring GitLab merge request as its source is another project:\n\t%s", mr.WebURL);
          continue;
        }
        log::Infof("%s GitLab merge request detected at:\n\t%s", "✔", mr.WebURL);
        return std::optional<MergeRequest>(mr);
      }
    }
    if (resp->NextPage <= 0 || resp->NextPage == page) return std::optional<MergeRequest>();
    page = resp->NextPage;
  }
}

Result<bool> Gitlab::isRemoteBranchesExist() {
  EndsFound found;
  for (int page = 1;; ++page) {
    forgeclient::Request r;
    r.Path = scms::gitlab::client::ProjectPath(Owner, Repository) + "/repository/branches";
    r.Query.Set("per_page", std::to_string(kPerPage));
    r.Query.Set("page", std::to_string(page));
    r.Timeout = kRequestTimeout;
    auto resp = client_->Call(http::Context(), r);
    if (!resp) return fail(errorf("list branches failed with status code: %w", resp.error()));
    auto list = resp->JSON();
    if (!list) return fail(errorf("list branches failed with status code: %w", list.error()));
    if (list->is_array()) {
      for (const auto& b : *list) {
        if (sawBranch(TextOf(b, "name"), found)) return true;
      }
    }
    if (resp->LastPage <= page) break;
  }
  return bothEnds(found);
}

// --- requests

void Gitlab::putCommonParameters(Value& body) const {
  body["labels"] = spec_.Labels.empty() ? Value(nullptr) : Value(strings::Join(spec_.Labels, ","));
  body["assignee_ids"] = idsOrNull(spec_.Assignees);
  body["reviewer_ids"] = idsOrNull(spec_.Reviewers);
  if (spec_.RemoveSourceBranch) body["remove_source_branch"] = *spec_.RemoveSourceBranch;
  if (spec_.Squash) body["squash"] = *spec_.Squash;
  if (spec_.AllowCollaboration) body["allow_collaboration"] = *spec_.AllowCollaboration;
}

Status Gitlab::acceptMergeRequest(std::int64_t iid) {
  Value body = Value::object();
  body["auto_merge"] = true;
  body["merge_when_pipeline_succeeds"] = true;
  if (spec_.MergeCommitMessage) body["merge_commit_message"] = *spec_.MergeCommitMessage;
  if (spec_.SquashCommitMessage) body["squash_commit_message"] = *spec_.SquashCommitMessage;
  if (spec_.Squash) body["squash"] = *spec_.Squash;
  if (spec_.RemoveSourceBranch) body["should_remove_source_branch"] = *spec_.RemoveSourceBranch;
  forgeclient::Request r;
  r.Method = "PUT";
  r.Path = scms::gitlab::client::ProjectPath(Owner, Repository) + "/merge_requests/" + std::to_string(iid) + "/merge";
  r.JSON = body;
  http::Context ctx;
  for (int attempt = 0;; ++attempt) {
    auto resp = client_->Do(ctx, r);
    auto [retry, err] = acceptRetryCheck(ctx, resp ? resp->StatusCode : 0, resp ? Error() : resp.error());
    if (!err.empty()) return fail(err);
    if (!retry || attempt >= kAcceptRetries) {
      if (!resp) return fail(resp.error());
      return resp->Err();
    }
    auto wait = acceptRetryWait(attempt + 1, resp->StatusCode, resp->Header, http::SystemClock().Now(),
                                randomFraction());
    log::Debugf("GitLab answered the merge request of %s!%d with status %d, retrying (%d/%d)", projectPath(), iid,
                resp->StatusCode, attempt + 1, kAcceptRetries);
    Status slept = acceptRetrySleep ? acceptRetrySleep(wait, ctx) : http::SystemClock().Sleep(wait, ctx);
    if (!slept) return slept;
  }
}

// --- the contract

Status Gitlab::CreateAction(const Context&, core::reports::Action& report, bool) {
  http::Context ctx = http::Context().WithTimeout(kRequestTimeout);
  std::string title = this->title(report);

  auto existing = findExistingMR();
  if (!existing) return fail(format("check if a mergerequest already exist: %s", existing.error().message()));

  if (*existing) {
    const MergeRequest& mr = **existing;
    log::Debugf("GitLab mergerequest already exist, updating it");
    auto body = utils::action::GeneratePullRequestBody(
        "", core::reports::MergeFromString(mr.Description, report.ToActionsString()));
    if (!body) {
      log::Warningf("something went wrong while generating GitLab body: %s", body.error().message());
      return fail(format("generate GitLab body: %s", body.error().message()));
    }
    scms::git::ShowRequest(report, {mr.Title, mr.WebURL, *body});

    forgeclient::Request r;
    r.Method = "PUT";
    r.Path = scms::gitlab::client::ProjectPath(Owner, Repository) + "/merge_requests/" + std::to_string(mr.IID);
    Value params = Value::object();
    params["title"] = title;
    params["description"] = *body;
    putCommonParameters(params);
    r.JSON = params;
    if (auto resp = client_->Call(ctx, r); !resp) {
      log::Warningf("something went wrong updating gitlab merge request %s/%d: %s", projectPath(), mr.IID,
                    resp.error().message());
      return fail(format("update GitLab merge request: %s", resp.error().message()));
    }
    if (spec_.AutoMerge) {
      if (auto st = acceptMergeRequest(mr.IID); !st)
        return fail(format("set auto-merge on GitLab mergerequest: %v", st.error().message()));
    }
    return {};
  }

  auto generated = utils::action::GeneratePullRequestBody("", report.ToActionsString());
  if (!generated) {
    log::Warningf("something went wrong while generating GitLab body: %s", generated.error().message());
    return fail(format("generate GitLab body: %s", generated.error().message()));
  }
  std::string body = spec_.Body.empty() ? *generated : spec_.Body;

  auto both = isRemoteBranchesExist();
  if (!both) return fail(format("check if remote branches exist: %s", both.error().message()));
  if (!*both)
    return fail(format("remote branches %q and %q do not exist, we can't open a mergerequest", SourceBranch,
                       TargetBranch));

  log::Debugf("Title:\t%q\nBody:\t%v\nSource branch:\t%q\nTarget branch:\t%q\n", title, body, SourceBranch,
              TargetBranch);
  forgeclient::Request r;
  r.Method = "POST";
  r.Path = scms::gitlab::client::ProjectPath(Owner, Repository) + "/merge_requests";
  Value params = Value::object();
  params["title"] = title;
  params["description"] = body;
  params["source_branch"] = SourceBranch;
  params["target_branch"] = TargetBranch;
  putCommonParameters(params);
  r.JSON = params;
  auto resp = client_->Do(ctx, r);
  Error err;
  Value answer;
  if (!resp) err = resp.error();
  else if (auto st = resp->Err(); !st) err = st.error();
  else if (auto v = resp->JSON(); !v) err = v.error();
  else answer = std::move(*v);
  if (!err.empty()) {
    if (resp) log::Debugf("HTTP Response:\n\tReturn code: %d\n\n", resp->StatusCode);
    return fail(format("create GitLab mergerequest: %v", err.message()));
  }
  MergeRequest mr = MergeRequest::FromJSON(answer);
  scms::git::ShowRequest(report, mr.Shown());
  if (spec_.AutoMerge) {
    if (auto st = acceptMergeRequest(mr.IID); !st)
      return fail(format("set auto-merge on GitLab mergerequest: %v", st.error().message()));
  }
  log::Infof("GitLab mergerequest successfully opened on %q", mr.WebURL);
  return {};
}

Status Gitlab::CheckActionExist(const Context&, core::reports::Action& report) {
  return scms::git::ShowExisting(findExistingMR(), "GitLab merge request detected", report);
}

Status Gitlab::CleanAction(const Context&, core::reports::Action&) {
  return scms::git::CleaningNotSupported("GitLab merge request");
}

// --- kind table row

core::pipeline::action::Kind ActionKindRow() {
  return core::pipeline::action::RowOf<Gitlab, scms::gitlab::Gitlab, Spec>("gitlab", {"gitlab"});
}

}  // namespace korvatine::plugins::resources::gitlab::mergerequest
