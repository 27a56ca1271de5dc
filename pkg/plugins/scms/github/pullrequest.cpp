/*
 * Finds, opens, updates, merges and closes the pull request that belongs to a working branch,
 * through GitHub's GraphQL API. The structs at the top pair C++ fields with the selections and
 * inputs of the queries and mutations. Each entry point first reads the repository into
 * repository_ and then looks up the open request into remotePullRequest_. The order matters,
 * because the lookup reads repository_ and the later steps work on the request's ID. Calls that
 * hit a rate limit pause and start again with attempt + 1 until client::MaxRetry is reached.
 */
#include "pkg/plugins/scms/github/pullrequest.hpp"

#include <mutex>
#include <set>

#include "lib/format/format.hpp"
#include "lib/graphql/graphql.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/duration.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/action/action.hpp"

namespace korvatine::plugins::scms::github {

namespace log = core::log;
using record::field;

namespace {

// Changes ASCII letters only and doesn't depend on the locale. It turns a configured "squash" into
// "SQUASH", the spelling of GitHub's merge method enum.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The credit can be missing when the rate limit query itself failed, and the log line then shows
// "<nil>".
std::string rateText(const std::optional<RateLimit>& rl) { return rl ? rl->String() : std::string("<nil>"); }

// --- GraphQL records

struct nodeID {
  std::string ID;
  static const record::Fields<nodeID>& fields() {
    static const record::Fields<nodeID> f{field("ID", &nodeID::ID)};
    return f;
  }
};

// A pull request of the lookup: its fields and the repository its head lives in.
struct pullRequestNode {
  // embed() puts the request's own fields directly on the node, next to headRepository, instead of
  // in a nested pullRequest object.
  PullRequestApi PullRequest;
  // GitHub answers null here when the repository of the head branch was deleted. The lookup passes
  // over such a node.
  std::optional<nodeID> HeadRepository;
  static const record::Fields<pullRequestNode>& fields() {
    static const record::Fields<pullRequestNode> f{field("PullRequest", &pullRequestNode::PullRequest).embed(),
                                                   field("HeadRepository", &pullRequestNode::HeadRepository)};
    return f;
  }
};

// Lists open requests between two branch names. The names $owner, $name, $baseRefName and
// $headRefName in the selection strings have to match the keys of the variable map in
// queryRemotePullRequest. Repository is optional because GitHub answers null for a repository it
// can't show.
struct pullRequestsQuery {
  struct connection {
    std::vector<pullRequestNode> Nodes;
    static const record::Fields<connection>& fields() {
      static const record::Fields<connection> f{field("Nodes", &connection::Nodes)};
      return f;
    }
  };
  struct repository {
    connection PullRequests;
    static const record::Fields<repository>& fields() {
      // Not only the last one: requests from other forks may share the head branch name.
      static const record::Fields<repository> f{
          field("PullRequests", &repository::PullRequests)
              .graphql("pullRequests(baseRefName: $baseRefName, headRefName: $headRefName, last: 100, states: [OPEN])")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  std::optional<repository> Repository;
  static const record::Fields<pullRequestsQuery>& fields() {
    static const record::Fields<pullRequestsQuery> f{
        field("RateLimit", &pullRequestsQuery::RateLimit),
        field("Repository", &pullRequestsQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

// Describes a page in both directions. The label walk goes backwards, so labelPages uses
// HasPreviousPage and StartCursor.
struct pageInfo {
  bool HasNextPage = false;
  bool HasPreviousPage = false;
  std::string EndCursor;
  std::string StartCursor;
  static const record::Fields<pageInfo>& fields() {
    static const record::Fields<pageInfo> f{
        field("HasNextPage", &pageInfo::HasNextPage), field("HasPreviousPage", &pageInfo::HasPreviousPage),
        field("EndCursor", &pageInfo::EndCursor), field("StartCursor", &pageInfo::StartCursor)};
    return f;
  }
};
struct labelEdge {
  std::string Cursor;
  repositoryLabelApi Node;
  static const record::Fields<labelEdge>& fields() {
    static const record::Fields<labelEdge> f{field("Cursor", &labelEdge::Cursor), field("Node", &labelEdge::Node)};
    return f;
  }
};
// Both label queries below end in this type, which lets labelPages handle their results through a
// single pointer.
struct labelConnection {
  std::int64_t TotalCount = 0;
  github::pageInfo PageInfo;
  std::vector<labelEdge> Edges;
  static const record::Fields<labelConnection>& fields() {
    static const record::Fields<labelConnection> f{field("TotalCount", &labelConnection::TotalCount),
                                                   field("PageInfo", &labelConnection::PageInfo),
                                                   field("Edges", &labelConnection::Edges)};
    return f;
  }
};
// Pages are read from the end of the list, five labels at a time. Both users of this text need a
// $before variable, and a null value selects the last page.
constexpr const char* kLabelsPage = "labels(last: 5, before: $before)";

// The name argument is bound to $repository here, not to $name as in the pull request lookup. The
// two label queries use the same variable names so that labelPages can build one map for both.
struct repositoryLabelsQuery {
  struct repository {
    labelConnection Labels;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{field("Labels", &repository::Labels).graphql(kLabelsPage)};
      return f;
    }
  };
  github::RateLimit RateLimit;
  std::optional<repository> Repository;
  static const record::Fields<repositoryLabelsQuery>& fields() {
    static const record::Fields<repositoryLabelsQuery> f{
        field("RateLimit", &repositoryLabelsQuery::RateLimit),
        field("Repository", &repositoryLabelsQuery::Repository).graphql("repository(owner: $owner, name: $repository)")};
    return f;
  }
};

// Needs $number on top of the variables of the repository query. The nested optionals stand for an
// unknown repository and an unknown request.
struct pullRequestLabelsQuery {
  struct pullRequest {
    labelConnection Labels;
    static const record::Fields<pullRequest>& fields() {
      static const record::Fields<pullRequest> f{field("Labels", &pullRequest::Labels).graphql(kLabelsPage)};
      return f;
    }
  };
  struct repository {
    std::optional<pullRequest> PullRequest;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("PullRequest", &repository::PullRequest).graphql("pullRequest(number: $number)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  std::optional<repository> Repository;
  static const record::Fields<pullRequestLabelsQuery>& fields() {
    static const record::Fields<pullRequestLabelsQuery> f{
        field("RateLimit", &pullRequestLabelsQuery::RateLimit),
        field("Repository", &pullRequestLabelsQuery::Repository)
            .graphql("repository(owner: $owner, name: $repository)")};
    return f;
  }
};

// Either level can come back as null: the organization when the login is unknown, the team when
// the slug is.
struct teamQuery {
  struct organization {
    std::optional<nodeID> Team;
    static const record::Fields<organization>& fields() {
      static const record::Fields<organization> f{field("Team", &organization::Team).graphql("team(slug: $team)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  std::optional<organization> Organization;
  static const record::Fields<teamQuery>& fields() {
    static const record::Fields<teamQuery> f{
        field("RateLimit", &teamQuery::RateLimit),
        field("Organization", &teamQuery::Organization).graphql("organization(login: $login)")};
    return f;
  }
};

// Outside the query: clang cannot construct a nested type with member
// initializers before the enclosing one is complete.
struct autoMergeRepository {
  bool AutoMergeAllowed = false;
  static const record::Fields<autoMergeRepository>& fields() {
    static const record::Fields<autoMergeRepository> f{
        field("AutoMergeAllowed", &autoMergeRepository::AutoMergeAllowed)};
    return f;
  }
};

struct autoMergeQuery {
  github::RateLimit RateLimit;
  std::optional<autoMergeRepository> Repository;
  static const record::Fields<autoMergeQuery>& fields() {
    static const record::Fields<autoMergeQuery> f{
        field("RateLimit", &autoMergeQuery::RateLimit),
        field("Repository", &autoMergeQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

// `<name>(input: $input) { pullRequest { ... } }` for the mutations that give the pull request back.
template <class Payload>
struct pullRequestPayload {
  // The payload type decides what is selected from the returned request: PullRequestApi where the
  // answer replaces the stored request, urlOnly or nodeID where little or nothing of it is used.
  Payload PullRequest;
  static const record::Fields<pullRequestPayload>& fields() {
    static const record::Fields<pullRequestPayload> f{field("PullRequest", &pullRequestPayload::PullRequest)};
    return f;
  }
};
struct urlOnly {
  std::string Url;
  static const record::Fields<urlOnly>& fields() {
    static const record::Fields<urlOnly> f{field("Url", &urlOnly::Url)};
    return f;
  }
};

// Wraps one mutation. Document is the call with its input argument, and Result receives the
// payload whatever the mutation is called.
template <class Payload, const char* Document>
struct mutation {
  Payload Result;
  static const record::Fields<mutation>& fields() {
    static const record::Fields<mutation> f{field("Result", &mutation::Result).graphql(Document)};
    return f;
  }
};
// These are arrays and not pointers to literals because a template argument of type const char*
// has to point to an object with static storage; a string literal isn't allowed there.
constexpr char kCreatePullRequest[] = "createPullRequest(input: $input)";
constexpr char kUpdatePullRequest[] = "updatePullRequest(input: $input)";
constexpr char kClosePullRequest[] = "closePullRequest(input: $input)";
constexpr char kEnableAutoMerge[] = "enablePullRequestAutoMerge(input: $input)";
constexpr char kMergePullRequest[] = "mergePullRequest(input: $input)";
constexpr char kRequestReviews[] = "requestReviews(input: $input)";
constexpr char kCreateLabel[] = "createLabel(input: $input)";
constexpr char kAddComment[] = "addComment(input: $input)";

using pullRequestMutation = pullRequestPayload<PullRequestApi>;

struct labelPayload {
  repositoryLabelApi Label;
  static const record::Fields<labelPayload>& fields() {
    static const record::Fields<labelPayload> f{field("Label", &labelPayload::Label)};
    return f;
  }
};

// Nothing in addComment reads these fields. GraphQL still requires a selection on a payload that
// is an object, so some fields must be asked for.
struct commentPayload {
  struct repository {
    std::string ID;
    std::string Name;
    std::string NameWithOwner;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{field("ID", &repository::ID), field("Name", &repository::Name),
                                                field("NameWithOwner", &repository::NameWithOwner)};
      return f;
    }
  };
  struct issue {
    int Number = 0;
    static const record::Fields<issue>& fields() {
      static const record::Fields<issue> f{field("Number", &issue::Number)};
      return f;
    }
  };
  struct node {
    std::string Body;
    repository Repository;
    issue Issue;
    static const record::Fields<node>& fields() {
      static const record::Fields<node> f{field("Body", &node::Body), field("Repository", &node::Repository),
                                          field("Issue", &node::Issue)};
      return f;
    }
  };
  struct edge {
    node Node;
    static const record::Fields<edge>& fields() {
      static const record::Fields<edge> f{field("Node", &edge::Node)};
      return f;
    }
  };
  edge CommentEdge;
  static const record::Fields<commentPayload>& fields() {
    static const record::Fields<commentPayload> f{field("CommentEdge", &commentPayload::CommentEdge)};
    return f;
  }
};

// --- mutation inputs

struct CreatePullRequestInput {
  static constexpr std::string_view graphqlType = "CreatePullRequestInput";
  // HeadRepositoryID is filled only when a fork opens its request in the parent repository.
  // Otherwise it stays empty and is left out of the input.
  std::string RepositoryID, BaseRefName, HeadRefName, Title, HeadRepositoryID, Body;
  bool MaintainerCanModify = true;
  bool Draft = false;
  static const record::Fields<CreatePullRequestInput>& fields() {
    using I = CreatePullRequestInput;
    static const record::Fields<I> f{
        field("RepositoryID", &I::RepositoryID).json("repositoryId"),
        field("BaseRefName", &I::BaseRefName).json("baseRefName"),
        field("HeadRefName", &I::HeadRefName).json("headRefName"),
        field("Title", &I::Title).json("title"),
        field("HeadRepositoryID", &I::HeadRepositoryID).json("headRepositoryId").omitEmptyJSON(),
        field("Body", &I::Body).json("body"),
        field("MaintainerCanModify", &I::MaintainerCanModify).json("maintainerCanModify"),
        field("Draft", &I::Draft).json("draft")};
    return f;
  }
};

struct UpdatePullRequestInput {
  static constexpr std::string_view graphqlType = "UpdatePullRequestInput";
  std::string PullRequestID, Title, Body;
  // An unset list is left out of the input, and GitHub then keeps what the request has. A list
  // that is sent replaces the existing one, so updatePullRequest merges the labels before it fills
  // LabelIDs.
  std::optional<std::vector<std::string>> AssigneeIDs;
  std::optional<std::vector<std::string>> LabelIDs;
  static const record::Fields<UpdatePullRequestInput>& fields() {
    using I = UpdatePullRequestInput;
    static const record::Fields<I> f{field("PullRequestID", &I::PullRequestID).json("pullRequestId"),
                                     field("Title", &I::Title).json("title"), field("Body", &I::Body).json("body"),
                                     field("AssigneeIDs", &I::AssigneeIDs).json("assigneeIds").omitEmptyJSON(),
                                     field("LabelIDs", &I::LabelIDs).json("labelIds").omitEmptyJSON()};
    return f;
  }
};

struct ClosePullRequestInput {
  static constexpr std::string_view graphqlType = "ClosePullRequestInput";
  std::string PullRequestID;
  static const record::Fields<ClosePullRequestInput>& fields() {
    static const record::Fields<ClosePullRequestInput> f{
        field("PullRequestID", &ClosePullRequestInput::PullRequestID).json("pullRequestId")};
    return f;
  }
};

struct AddCommentInput {
  static constexpr std::string_view graphqlType = "AddCommentInput";
  std::string SubjectID, Body;
  static const record::Fields<AddCommentInput>& fields() {
    static const record::Fields<AddCommentInput> f{field("SubjectID", &AddCommentInput::SubjectID).json("subjectId"),
                                                   field("Body", &AddCommentInput::Body).json("body")};
    return f;
  }
};

struct CreateLabelInput {
  static constexpr std::string_view graphqlType = "CreateLabelInput";
  std::string RepositoryID, Color, Name, Description;
  static const record::Fields<CreateLabelInput>& fields() {
    using I = CreateLabelInput;
    static const record::Fields<I> f{field("RepositoryID", &I::RepositoryID).json("repositoryId"),
                                     field("Color", &I::Color).json("color"), field("Name", &I::Name).json("name"),
                                     field("Description", &I::Description).json("description")};
    return f;
  }
};

struct RequestReviewsInput {
  static constexpr std::string_view graphqlType = "RequestReviewsInput";
  std::string PullRequestID;
  // With union set, GitHub adds the reviewers to those already requested instead of replacing
  // them, so running the action again doesn't drop reviewers added by hand.
  bool Union = true;
  std::vector<std::string> UserIDs, TeamIDs;
  static const record::Fields<RequestReviewsInput>& fields() {
    using I = RequestReviewsInput;
    static const record::Fields<I> f{field("PullRequestID", &I::PullRequestID).json("pullRequestId"),
                                     field("Union", &I::Union).json("union"),
                                     field("UserIDs", &I::UserIDs).json("userIds").omitEmptyJSON(),
                                     field("TeamIDs", &I::TeamIDs).json("teamIds").omitEmptyJSON()};
    return f;
  }
};

// The inputs for enabling auto-merge and for merging at once have the same fields and differ only
// in the GraphQL type name, which is the template parameter.
template <const char* Type>
struct MergeInput {
  static constexpr std::string_view graphqlType = Type;
  std::string PullRequestID, MergeMethod;
  // Unset means that the field isn't sent and GitHub writes its own headline. An empty MergeMethod
  // is left out in the same way.
  std::optional<std::string> CommitHeadline;
  static const record::Fields<MergeInput>& fields() {
    static const record::Fields<MergeInput> f{
        field("PullRequestID", &MergeInput::PullRequestID).json("pullRequestId"),
        field("MergeMethod", &MergeInput::MergeMethod).json("mergeMethod").omitEmptyJSON(),
        field("CommitHeadline", &MergeInput::CommitHeadline).json("commitHeadline").omitEmptyJSON()};
    return f;
  }
};
constexpr char kEnableAutoMergeInput[] = "EnablePullRequestAutoMergeInput";
constexpr char kMergePullRequestInput[] = "MergePullRequestInput";

// Tells whether a mutation failed because of the rate limit. Callers then start over with the next
// attempt without sleeping themselves, since the checkRateLimitFirst at the top of the new attempt
// does the waiting.
bool rateLimited(const Status& st) { return !st && client::IsRateLimitError(st.error()); }

// Guards the set in AnnouncedExistingPullRequest, which is shared by the pull request handlers of
// the process.
std::mutex announcedMu;

}  // namespace

// --- records

const record::Fields<MergeSpec>& MergeSpec::fields() {
  static const record::Fields<MergeSpec> f{
      field("Strategy", &MergeSpec::Strategy)
          .doc("strategy is how the pull request is merged: auto (by GitHub), client (by korvatine after 'after'), "
               "manual or empty")
          .omitEmpty(),
      field("After", &MergeSpec::After)
          .doc("after is how old the pull request must be before the client strategy merges it, 24h by default")
          .omitEmpty(),
  };
  return f;
}

// AutoMerge is still accepted as a key, but Validate turns it into Merge.Strategy, so the code
// that acts on the spec only has to look at the strategy.
const record::Fields<ActionSpec>& ActionSpec::fields() {
  using S = ActionSpec;
  static const record::Fields<S> f{
      field("AutoMerge", &S::AutoMerge).doc("automerge is deprecated, use merge.strategy: auto").omitEmpty(),
      field("Title", &S::Title).doc("title of the pull request, the action title by default").omitEmpty(),
      field("Description", &S::Description).doc("description is the text above the report in the body").omitEmpty(),
      field("Labels", &S::Labels).doc("labels the pull request must carry").omitEmpty(),
      field("ForceLabelCreation", &S::ForceLabelCreation)
          .doc("forcelabelcreation creates the missing labels, true by default")
          .omitEmpty(),
      field("Draft", &S::Draft).doc("draft opens the pull request as a draft").omitEmpty(),
      field("MaintainerCannotModify", &S::MaintainerCannotModify)
          .doc("maintainercannotmodify opens the pull request without the maintainers' permission to modify it")
          .omitEmpty(),
      field("MergeMethod", &S::MergeMethod).doc("mergemethod is squash, merge, rebase or empty").omitEmpty(),
      field("UseTitleForAutoMerge", &S::UseTitleForAutoMerge)
          .doc("usetitleforautomerge makes the merge commit headline from the title")
          .omitEmpty(),
      field("Parent", &S::Parent).doc("parent opens the pull request in the parent repository of a fork").omitEmpty(),
      field("Reviewers", &S::Reviewers).doc("reviewers are user logins or organisation/team slugs").omitEmpty(),
      field("Assignees", &S::Assignees).doc("assignees are user logins").omitEmpty(),
      field("Merge", &S::Merge).doc("merge sets how and when the pull request is merged").omitEmpty(),
  };
  return f;
}

// The same fields are selected by the lookup and by the mutations that return a full request. That
// is why remotePullRequest_ can be replaced by a mutation's answer without losing anything a later
// step reads.
const record::Fields<PullRequestApi>& PullRequestApi::fields() {
  using P = PullRequestApi;
  static const record::Fields<P> f{
      field("ChangedFiles", &P::ChangedFiles), field("BaseRefName", &P::BaseRefName), field("Body", &P::Body),
      field("CreatedAt", &P::CreatedAt),       field("HeadRefName", &P::HeadRefName), field("HeadRefOid", &P::HeadRefOid),
      field("ID", &P::ID),                     field("State", &P::State),             field("Title", &P::Title),
      field("Url", &P::Url),                   field("Number", &P::Number)};
  return f;
}

const record::Fields<repositoryLabelApi>& repositoryLabelApi::fields() {
  static const record::Fields<repositoryLabelApi> f{field("ID", &repositoryLabelApi::ID),
                                                    field("Name", &repositoryLabelApi::Name),
                                                    field("Description", &repositoryLabelApi::Description)};
  return f;
}

// Returns false the first time an ID is seen and true from then on, because insert reports whether
// the element was new. The caller can so log an existing request once per process. The set is
// never freed, so it remains usable while other statics are destroyed at exit.
bool AnnouncedExistingPullRequest(const std::string& id) {
  static std::set<std::string>* announced = nullptr;
  std::lock_guard<std::mutex> lock(announcedMu);
  if (!announced) announced = new std::set<std::string>();
  return !announced->insert(id).second;
}

// --- validation

std::pair<bool, Status> isMergeMethodValid(const std::string& method) {
  std::string m = upper(method);
  // Letter case doesn't matter, and an empty method is valid: it leaves the choice to GitHub.
  if (m.empty() || m == "SQUASH" || m == "MERGE" || m == "REBASE") return {true, {}};
  return {false, fail(ErrBadMergeMethod)};
}

// Checks the spec and also rewrites it, so it has to run on the object that will be used and not
// on a copy.
Status ActionSpec::Validate() {
  if (auto [ok, st] = isMergeMethodValid(MergeMethod); !ok) {
    log::Debugf("%s - %s", MergeMethod, st.error().message());
    return st;
  }
  if (AutoMerge) {
    log::Warningf("'automerge' is deprecated, please use 'merge.strategy: auto' instead");
    // The old flag overrides a merge.strategy that is also set: true becomes "auto" and false
    // becomes "manual". Resetting the flag afterwards keeps a second Validate from warning again.
    Merge.Strategy = *AutoMerge ? "auto" : "manual";
    AutoMerge.reset();
  }
  // Only this local copy is lowercased. The stored strategy keeps its spelling, which is why
  // CreateAction and CleanAction lowercase it again before comparing.
  std::string s = strings::ToLowerASCII(Merge.Strategy);
  if (!s.empty() && s != "auto" && s != "client" && s != "manual")
    return fail(format("invalid merge strategy %q, accepting one of '%s', '%s', '%s', or ''", Merge.Strategy, "client",
                       "auto", "manual"));
  return {};
}

// --- rate limits

Result<bool> PullRequest::checkRateLimitFirst(const http::Context& ctx, int attempt, bool ignoreQueryFailure,
                                              std::string_view queryErrorFormat) {
  // The result has three meanings. An error ends the operation, true says that a pause has been
  // made and the caller must call itself with attempt + 1, and false says that it may go ahead.
  auto credit = queryRateLimit(gh_->apiClient(), ctx);
  if (!credit.status) {
    if (client::IsRateLimitError(credit.status.error())) {
      log::Debugln(rateText(credit.rateLimit));
      // Attempts count from 0, so the ones below MaxRetry may pause and the one equal to MaxRetry
      // gives up. The log shows attempt + 1 to count from one.
      if (attempt >= client::MaxRetry) return fail(std::string(kFinalAttemptFailed));
      log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
      Pause(credit.rateLimit, ctx, *clock_);
      return true;
    }
    // With ignoreQueryFailure set, a failure other than a rate limit falls through to "go ahead":
    // the credit is unknown, and the real request is tried anyway.
    if (!ignoreQueryFailure) return fail(errorf(queryErrorFormat, credit.status.error()));
  }
  log::Debugln(rateText(credit.rateLimit));
  return false;
}

namespace {

// After a read refused for rate limits: logs the credit and, while attempts
// are left, warns and pauses; true to try again.
bool retryAfterRefusedRead(const http::Context& ctx, client::Client& c, http::Clock& clock, int attempt) {
  auto credit = queryRateLimit(c, ctx);
  // The credit is wanted here only to know how long to pause. Failing to get it is logged and
  // doesn't replace the refusal that led here.
  if (!credit.status) log::Errorf("Error querying GitHub API rate limit: %s", credit.status.error().message());
  log::Debugln(rateText(credit.rateLimit));
  // The callers turn this false into the kFinalAttemptFailed error.
  if (attempt >= client::MaxRetry) return false;
  log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
  Pause(credit.rateLimit, ctx, clock);
  return true;
}

}  // namespace

// Fills in the client and clock of this request. getTeamID has no PullRequest at hand and calls
// the free function with its own.
bool PullRequest::retryRefusedRead(const http::Context& ctx, int attempt) {
  return retryAfterRefusedRead(ctx, gh_->apiClient(), *clock_, attempt);
}

// --- the contract

Status PullRequest::CreateAction(const core::pipeline::resource::Context&, core::reports::Action& report,
                                 bool resetDescription) {
  http::Context ctx;
  // Report and Title have to be set before the lookup, because getRemotePullRequest may merge the
  // existing body into Report, and opening and updating send both.
  Report = report.ToActionsString();
  Title = report.Title;
  if (!spec_.Title.empty()) Title = spec_.Title;
  // Forgets the request of an earlier call on the same object, so that a step that fails early
  // can't leave an old ID behind.
  remotePullRequest_ = {};

  auto b = gh_->GetBranches();
  auto repo = gh_->queryRepository(ctx, b.Source, b.Working, 0);
  if (!repo) return fail(repo.error());
  // Has to be stored before the lookup: labelRepository() and the test for our own head repository
  // both read it.
  repository_ = *repo;

  if (auto st = getRemotePullRequest(ctx, resetDescription, 0); !st) return st;
  if (remotePullRequest_.ID.empty()) {
    if (auto st = OpenPullRequest(ctx, 0); !st) return st;
  }
  // Opening can succeed without producing a request, namely when the working branch has nothing
  // that the source branch lacks. There is nothing to update or merge then.
  if (remotePullRequest_.ID.empty()) return {};

  // Filling the report before the update means that it already carries the request if the update
  // fails.
  git::ShowRequest(report, remotePullRequest_.Shown());
  // Runs for a request opened a moment ago as well, because labels, reviewers and assignees aren't
  // part of the input that opens it.
  if (auto st = updatePullRequest(ctx, 0); !st) return st;
  // The report shows the request as this run left it.
  git::ShowRequest(report, remotePullRequest_.Shown());

  std::string strategy = strings::ToLowerASCII(spec_.Merge.Strategy);
  if (strategy == "auto") {
    if (auto st = EnablePullRequestAutoMerge(ctx, 0); !st) {
      // The error is recognised by its message, so EnablePullRequestAutoMerge must return it
      // unwrapped. The two branches differ only in what is logged; the status is returned in both
      // cases.
      if (st.error().message() == ErrAutomergeNotAllowOnRepository.message())
        log::Errorf("Automerge can't be enabled. Make sure to allow it on the repository.");
      else
        log::Debugf("Error enabling automerge: %s", st.error().message());
      return st;
    }
  } else if (strategy == "client") {
    if (auto st = mergeAfterDuration(); !st) return st;
  }
  return {};
}

Status PullRequest::CheckActionExist(const core::pipeline::resource::Context&, core::reports::Action& report) {
  http::Context ctx;
  // There is no new report on this path. The lookup still merges the old body into Report, but
  // nothing is sent from here.
  Report.clear();
  remotePullRequest_ = {};
  // The branch names stay empty because only the repository's identity is needed. The comparison
  // status matters only when a request is opened.
  auto repo = gh_->queryRepository(ctx, "", "", 0);
  if (!repo) return fail(errorf("querying repository: %w", repo.error()));
  repository_ = *repo;
  if (auto st = getRemotePullRequest(ctx, false, 0); !st)
    return fail(errorf("error getting remote pull request: %w", st.error()));
  if (!remotePullRequest_.ID.empty()) {
    git::ShowRequest(report, remotePullRequest_.Shown());
  }
  return {};
}

Status PullRequest::CleanAction(const core::pipeline::resource::Context&, core::reports::Action& report) {
  http::Context ctx;
  Report.clear();
  remotePullRequest_ = {};
  auto repo = gh_->queryRepository(ctx, "", "", 0);
  if (!repo) return fail(repo.error());
  repository_ = *repo;
  if (auto st = getRemotePullRequest(ctx, false, 0); !st) return st;
  if (remotePullRequest_.ID.empty()) {
    log::Debugf("nothing to clean");
    return {};
  }
  // A request left open by an earlier run may have reached its merge.after age by now, so the
  // client strategy gets its chance here as well as in CreateAction.
  if (strings::ToLowerASCII(spec_.Merge.Strategy) == "client") {
    if (auto st = mergeAfterDuration(); !st) return st;
  }
  // Allows three comparisons with a one-second sleep between them, so at most two sleeps.
  auto empty = isPullRequestEmpty(ctx, 3);
  if (!empty) return fail(empty.error());
  if (!*empty) return {};
  log::Debugf("No changed file detected at pull request:\n\t%s", remotePullRequest_.Url);
  if (auto st = closePullRequest(ctx, 0); !st) return fail(errorf("closing pull request: %w", st.error()));
  // The request is closed, so the report drops its link and says why in the description.
  report.Link.clear();
  report.Description = kClosedNoChangedFile;
  return {};
}

// --- finding and opening

PullRequest::labelRepo PullRequest::labelRepository() const {
  // Despite the name this is the repository the request itself lives in, used for the lookup and
  // the opening as well as for labels. With Parent set it is the fork's parent, while the head
  // branch stays in repository_.
  if (spec_.Parent) return {repository_.ParentID, repository_.ParentOwner, repository_.ParentName};
  return {repository_.ID, repository_.Owner, repository_.Name};
}

Status PullRequest::getRemotePullRequest(const http::Context& ctx, bool resetDescription, int attempt) {
  auto pr = queryRemotePullRequest(ctx, attempt);
  if (!pr) return fail(pr.error());
  // Stored even when nothing was found. The empty ID is what callers test to learn that there is
  // no request.
  remotePullRequest_ = *pr;
  if (pr->ID.empty()) return {};
  if (resetDescription) {
    log::Debugf("Resetting pull-request body with new report");
  } else {
    log::Debugf("Merging existing pull-request body with new report");
    // Folds the report found in the existing body into the new one. With resetDescription the old
    // body is ignored and Report stays as CreateAction set it.
    Report = core::reports::MergeFromString(pr->Body, Report);
  }
  if (!AnnouncedExistingPullRequest(pr->ID)) log::Infof("Existing GitHub pull request found: %s", pr->Url);
  return {};
}

Result<PullRequestApi> PullRequest::queryRemotePullRequest(const http::Context& ctx, int attempt) {
  // Without a parent the owner and name would be empty strings, so this stops with a clear message
  // before GitHub is asked.
  if (spec_.Parent && repository_.ParentID.empty())
    return fail(format("getting existing pull request: repository %s/%s has no parent repository",
                       gh_->spec().Owner, gh_->spec().Repository));
  auto where = labelRepository();
  auto b = gh_->GetBranches();
  pullRequestsQuery q;
  auto st = gh_->apiClient().Query(ctx, graphql::Target::of(q),
                                   {{"owner", graphql::String(where.Owner)},
                                    {"name", graphql::String(where.Name)},
                                    {"baseRefName", graphql::String(b.Target)},
                                    {"headRefName", graphql::String(b.Working)}});
  if (!st) {
    if (!client::IsRateLimitError(st.error())) return fail(errorf("getting existing pull request: %w", st.error()));
    if (!retryRefusedRead(ctx, attempt)) return fail(std::string(kFinalAttemptFailed));
    return queryRemotePullRequest(ctx, attempt + 1);
  }
  log::Debugln(q.RateLimit.String());
  // Only a request from the SCM's own repository is ours.
  if (q.Repository) {
    const auto& nodes = q.Repository->PullRequests.Nodes;
    // Walks from the end of the list, so the last matching request wins. With nodes [fork's, ours
    // #7, ours #9] the result is #9.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      // The test for an empty repository ID matters because two empty IDs would compare equal and
      // could claim a foreign request as ours.
      if (it->HeadRepository && !repository_.ID.empty() && it->HeadRepository->ID == repository_.ID)
        return it->PullRequest;
    }
  }
  log::Debugf("No existing pull-request found in repo: %s/%s", where.Owner, where.Name);
  // Finding nothing is a success with an empty ID, which leaves the decision to open a request to
  // the caller.
  return PullRequestApi{};
}

Status PullRequest::OpenPullRequest(const http::Context& ctx, int attempt) {
  // Passing true lets the opening go on when the credit can't be read for a reason other than a
  // rate limit.
  auto again = checkRateLimitFirst(ctx, attempt, true);
  if (!again) return fail(again.error());
  if (*again) return OpenPullRequest(ctx, attempt + 1);

  auto body = utils::action::GeneratePullRequestBody(spec_.Description, Report);
  if (!body) return fail(body.error());
  auto b = gh_->GetBranches();
  log::Debugf("Branch %s is %s of %s", b.Working, strings::ToLowerASCII(repository_.Status), b.Source);
  // The status compares the working branch with the source branch. AHEAD and DIVERGED mean that
  // the working branch has commits of its own. BEHIND and IDENTICAL mean that it has none, and
  // GitHub would have nothing to put into a request. An empty status, given when the branch
  // doesn't exist, ends in the error below.
  const std::string& status = repository_.Status;
  if (status == "AHEAD") {
    log::Debugf("Opening GitHub pull request");
  } else if (status == "DIVERGED") {
    log::Debugf("Opening GitHub pull request even though the branch is diverged");
  } else if (status == "BEHIND" || status == "IDENTICAL") {
    log::Debugf("GitHub pull request not needed");
    return {};
  } else {
    return fail(format("unknown status %q", status));
  }

  CreatePullRequestInput in;
  auto where = labelRepository();
  in.RepositoryID = where.ID;
  // For a request into the parent, GitHub has to be told that the head branch lives in the fork.
  if (spec_.Parent) in.HeadRepositoryID = repository_.ID;
  in.BaseRefName = b.Target;
  in.HeadRefName = b.Working;
  in.Title = Title;
  in.Body = *body;
  in.MaintainerCanModify = !spec_.MaintainerCannotModify;
  in.Draft = spec_.Draft;
  log::Debugf("Opening pull-request against repo from %q to %q", b.Target, b.Working);
  mutation<pullRequestMutation, kCreatePullRequest> m;
  if (auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {}); !st)
    return fail(errorf("creating pull request: %w", st.error()));
  // The answer holds the new ID, number and URL, which the update and merge steps need next.
  remotePullRequest_ = m.Result.PullRequest;
  return {};
}

// --- updating

Result<std::vector<repositoryLabelApi>> PullRequest::labelPages(const http::Context& ctx, const std::string& owner,
                                                                const std::string& name, std::optional<int> number,
                                                                int attempt) {
  // Collects the labels of a request when number is given, and those of the repository otherwise.
  // With twelve labels the pages hold labels 8 to 12, then 3 to 7, then 1 and 2, so the result
  // isn't in the list's order.
  std::vector<repositoryLabelApi> labels;
  // A null cursor asks for the last page. The type has to be the nullable "String", since a
  // required one would refuse the null.
  graphql::Variable before{Value(nullptr), "String"};
  for (;;) {
    graphql::Variables vars{{"owner", graphql::String(owner)}, {"repository", graphql::String(name)},
                            {"before", before}};
    // Points into rq or pq below. Both are created anew in each round, so the pointer must not be
    // used after the round ends.
    const labelConnection* page = nullptr;
    RateLimit rl;
    Status st;
    repositoryLabelsQuery rq;
    pullRequestLabelsQuery pq;
    if (number) {
      vars["number"] = graphql::Int(*number);
      st = gh_->apiClient().Query(ctx, graphql::Target::of(pq), vars);
      rl = pq.RateLimit;
      if (pq.Repository && pq.Repository->PullRequest) page = &pq.Repository->PullRequest->Labels;
    } else {
      st = gh_->apiClient().Query(ctx, graphql::Target::of(rq), vars);
      rl = rq.RateLimit;
      if (rq.Repository) page = &rq.Repository->Labels;
    }
    if (!st) {
      if (!client::IsRateLimitError(st.error())) return fail(errorf("querying GitHub API: %w", st.error()));
      if (!retryRefusedRead(ctx, attempt)) return fail(std::string(kFinalAttemptFailed));
      // Starts again from the last page with an empty list, so labels already read in this call
      // don't show up twice.
      return labelPages(ctx, owner, name, number, attempt + 1);
    }
    log::Debugln(rl.String());
    // An unknown repository or request ends the walk without an error, and the caller gets the
    // labels read so far, possibly none.
    if (!page) break;
    for (const auto& e : page->Edges) labels.push_back(e.Node);
    const std::string& start = page->PageInfo.StartCursor;
    // The last condition stops the loop when the server returns the cursor that was just sent.
    // Without it the same page would be read forever.
    if (!page->PageInfo.HasPreviousPage || start.empty() || (before.value.is_string() && before.value == start)) break;
    before = graphql::Variable{Value(start), "String"};
  }
  return labels;
}

Result<std::vector<repositoryLabelApi>> getRepositoryLabels(const http::Context& ctx, PullRequest& pr,
                                                            const std::string& owner, const std::string& name,
                                                            int attempt) {
  return pr.labelPages(ctx, owner, name, std::nullopt, attempt);
}

Result<std::vector<repositoryLabelApi>> PullRequest::GetPullRequestLabelsInformation(const http::Context& ctx,
                                                                                     int attempt) {
  auto where = labelRepository();
  return labelPages(ctx, where.Owner, where.Name, remotePullRequest_.Number, attempt);
}

Result<repositoryLabelApi> createLabel(const http::Context& ctx, PullRequest& pr, const std::string& repositoryID,
                                       const std::string& name, int attempt) {
  mutation<labelPayload, kCreateLabel> m;
  // The values are matched by position to RepositoryID, Color, Name and Description. The four
  // members are strings, so a swapped pair would still compile.
  CreateLabelInput in{repositoryID, kLabelColor, name, kLabelDescription};
  auto st = pr.gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {});
  if (!st) {
    if (!client::IsRateLimitError(st.error())) return fail(errorf("creating label %q: %w", name, st.error()));
    if (!pr.retryRefusedRead(ctx, attempt)) return fail(std::string(kFinalAttemptFailed));
    return createLabel(ctx, pr, repositoryID, name, attempt + 1);
  }
  return m.Result.Label;
}

Status PullRequest::updatePullRequest(const http::Context& ctx, int attempt) {
  // Here an unreadable credit is an error, unlike when a request is opened.
  auto again = checkRateLimitFirst(ctx, attempt, false);
  if (!again) return fail(again.error());
  if (*again) return updatePullRequest(ctx, attempt + 1);
  log::Debugf("Updating GitHub Pull Request");
  auto body = utils::action::GeneratePullRequestBody(spec_.Description, Report);
  if (!body) return fail(body.error());

  // Labels: taken from the repository by exact name, created when missing, added to those already there.
  auto where = labelRepository();
  auto repoLabels = getRepositoryLabels(ctx, *this, where.Owner, where.Name, 0);
  if (!repoLabels) {
    log::Debugf("Error fetching repository labels: %s", repoLabels.error().message());
    return fail(repoLabels.error());
  }
  std::vector<repositoryLabelApi> taken;
  std::vector<std::string> missing;
  for (const auto& wanted : spec_.Labels) {
    auto it = std::find_if(repoLabels->begin(), repoLabels->end(),
                           [&](const repositoryLabelApi& l) { return l.Name == wanted; });
    if (it != repoLabels->end()) taken.push_back(*it);
    else missing.push_back(wanted);
  }
  if (!missing.empty() && spec_.ForceLabelCreation.has_value() && !*spec_.ForceLabelCreation)
    log::Debugf("Label(s) %q do not exist on repository %s/%s, skipping them", missing, where.Owner, where.Name);
  // An unset option counts as true. A label that can't be created is skipped with a warning and
  // doesn't stop the update.
  if (spec_.ForceLabelCreation.value_or(true)) {
    for (const auto& name : missing) {
      auto created = createLabel(ctx, *this, where.ID, name, 0);
      if (!created) {
        log::Warningf("Skipping label %q, unable to create it on repository %s/%s: %s", name, where.Owner, where.Name,
                      created.error().message());
        continue;
      }
      log::Infof("Label %q created on repository %s/%s", name, where.Owner, where.Name);
      taken.push_back(*created);
    }
  }
  auto onRequest = GetPullRequestLabelsInformation(ctx, 0);
  if (!onRequest) {
    log::Debugf("Error fetching labels information: %s", onRequest.error().message());
    return fail(onRequest.error());
  }
  // Starts from the labels already on the request, because the list sent below replaces them. With
  // [a, b] on the request and [b, c] configured, the input holds the IDs of a, b and c.
  std::vector<repositoryLabelApi> labels = *onRequest;
  for (const auto& t : taken) {
    bool present = std::any_of(labels.begin(), labels.end(), [&](const repositoryLabelApi& l) { return l.Name == t.Name; });
    if (!present) labels.push_back(t);
  }

  if (!spec_.Reviewers.empty()) {
    // Reviewers are optional extras: a failure is logged at debug level and the update carries on.
    if (auto st = addPullrequestReviewers(ctx, remotePullRequest_.ID, 0); !st) log::Debugf("%s", st.error().message());
  }

  std::vector<std::string> assignees;
  for (const auto& login : spec_.Assignees) {
    auto user = getUserInfo(ctx, gh_->apiClient(), login, 0);
    if (!user) {
      log::Debugf("Failed to get user id for %s: %v", login, user.error().message());
      continue;
    }
    log::Debugf("Assignee ID %q found for %q", user->ID, login);
    assignees.push_back(user->ID);
  }

  UpdatePullRequestInput in;
  in.PullRequestID = remotePullRequest_.ID;
  in.Title = Title;
  in.Body = *body;
  // If no login could be resolved the field stays unset and the current assignees are left alone.
  if (!assignees.empty()) in.AssigneeIDs = assignees;
  // Without configured labels the list isn't sent at all, so the request keeps its labels as they
  // are.
  if (!spec_.Labels.empty()) {
    in.LabelIDs = std::vector<std::string>{};
    for (const auto& l : labels) in.LabelIDs->push_back(l.ID);
  }
  mutation<pullRequestMutation, kUpdatePullRequest> m;
  auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {});
  if (!st) {
    // Runs the whole update again, lookups included. Labels created in the first round are then
    // found by name and not created twice.
    if (rateLimited(st) && attempt < client::MaxRetry) return updatePullRequest(ctx, attempt + 1);
    return fail(errorf("updating pull request: %w", st.error()));
  }
  // An answer without an ID must not overwrite the known request, since merging and closing need
  // that ID.
  if (!m.Result.PullRequest.ID.empty()) remotePullRequest_ = m.Result.PullRequest;
  log::Infof("\nPull Request available at:\n\n\t%s\n\n", remotePullRequest_.Url);
  return {};
}

Result<std::string> getTeamID(const http::Context& ctx, client::Client& c, const std::string& org,
                              const std::string& team, int attempt, http::Clock& clock) {
  teamQuery q;
  auto st = c.Query(ctx, graphql::Target::of(q), {{"login", graphql::String(org)}, {"team", graphql::String(team)}});
  if (!st) {
    // The error goes back unwrapped; addPullrequestReviewers adds the organization and team when
    // it logs it.
    if (!client::IsRateLimitError(st.error())) return fail(st.error());
    if (!retryAfterRefusedRead(ctx, c, clock, attempt)) return fail(std::string(kFinalAttemptFailed));
    return getTeamID(ctx, c, org, team, attempt + 1, clock);
  }
  log::Debugln(q.RateLimit.String());
  // An unknown team comes back as null; an empty ID would only make the request fail later.
  if (!q.Organization || !q.Organization->Team || q.Organization->Team->ID.empty())
    return fail(format("team %q not found in organization %q", team, org));
  return q.Organization->Team->ID;
}

Status PullRequest::addPullrequestReviewers(const http::Context& ctx, const std::string& pullRequestID, int attempt) {
  auto again = checkRateLimitFirst(ctx, attempt, false);
  if (!again) return fail(again.error());
  if (*again) return addPullrequestReviewers(ctx, pullRequestID, attempt + 1);
  if (spec_.Reviewers.empty()) return {};
  RequestReviewsInput in;
  in.PullRequestID = pullRequestID;
  for (const auto& entry : spec_.Reviewers) {
    // The number of slashes decides the kind: "octocat" is a user, "acme/devs" is a team of an
    // organization, and "a/b/c" is warned about and skipped. An entry that can't be resolved is
    // skipped as well, so it doesn't block the others.
    auto parts = strings::Split(entry, "/");
    if (parts.size() == 1) {
      auto user = getUserInfo(ctx, gh_->apiClient(), entry, 0);
      log::Debugf("User ID: %q found for %q", user ? user->ID : std::string(), entry);
      if (!user) {
        log::Warningf("Failed to get user id for %s: %v", entry, user.error().message());
        continue;
      }
      in.UserIDs.push_back(user->ID);
    } else if (parts.size() == 2) {
      auto id = getTeamID(ctx, gh_->apiClient(), parts[0], parts[1], 0, *clock_);
      log::Debugf("Team ID: %q found for %q", id ? *id : std::string(), entry);
      if (!id) {
        log::Warningf("Failed to get team id for %s/%s: %v", parts[0], parts[1], id.error().message());
        continue;
      }
      in.TeamIDs.push_back(*id);
    } else {
      log::Warningf("Invalid reviewer format: %s", entry);
    }
  }
  // Reached when no entry gave an ID. Failing here avoids a mutation that would ask for nobody.
  if (in.UserIDs.empty() && in.TeamIDs.empty()) return fail(format("no valid reviewers found among %v", spec_.Reviewers));
  mutation<pullRequestPayload<nodeID>, kRequestReviews> m;
  if (auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {}); !st)
    return fail(errorf("adding pullrequest reviewers: %w", st.error()));
  return {};
}

// --- merging

std::string PullRequest::mergeMethod() const { return upper(spec_.MergeMethod); }

std::optional<std::string> PullRequest::mergeHeadline() const {
  // Returns the headline only for the methods where the title is meant to replace it. For squash
  // with the title "Bump lib" and number 42 it is "Bump lib (#42)", and for rebase the bare title.
  // For merge or an empty method nothing is set and GitHub writes the headline.
  if (!spec_.UseTitleForAutoMerge) return std::nullopt;
  std::string m = mergeMethod();
  if (m == "SQUASH") return format("%s (#%d)", Title, remotePullRequest_.Number);
  if (m == "REBASE") return Title;
  return std::nullopt;
}

Result<bool> PullRequest::isAutoMergedEnabledOnRepository(const http::Context& ctx, int attempt) {
  autoMergeQuery q;
  auto st = gh_->apiClient().Query(ctx, graphql::Target::of(q),
                                   {{"owner", graphql::String(gh_->spec().Owner)},
                                    {"name", graphql::String(gh_->spec().Repository)}});
  if (!st) {
    if (!client::IsRateLimitError(st.error())) return fail(errorf("querying GitHub API: %w", st.error()));
    if (!retryRefusedRead(ctx, attempt)) return fail(std::string(kFinalAttemptFailed));
    return isAutoMergedEnabledOnRepository(ctx, attempt + 1);
  }
  log::Debugln(q.RateLimit.String());
  // A repository that came back as null counts as not allowing auto-merge.
  return q.Repository && q.Repository->AutoMergeAllowed;
}

Status PullRequest::EnablePullRequestAutoMerge(const http::Context& ctx, int attempt) {
  auto again = checkRateLimitFirst(ctx, attempt, true);
  if (!again) return fail(again.error());
  if (*again) return EnablePullRequestAutoMerge(ctx, attempt + 1);
  // Asks for the repository setting before the mutation, so that CreateAction can recognise this
  // case and tell the user what to change.
  auto allowed = isAutoMergedEnabledOnRepository(ctx, 0);
  if (!allowed) return fail(allowed.error());
  if (!*allowed) return fail(ErrAutomergeNotAllowOnRepository);
  MergeInput<kEnableAutoMergeInput> in{remotePullRequest_.ID, mergeMethod(), mergeHeadline()};
  mutation<pullRequestMutation, kEnableAutoMerge> m;
  auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {});
  if (!st) {
    if (rateLimited(st) && attempt < client::MaxRetry) return EnablePullRequestAutoMerge(ctx, attempt + 1);
    return fail(errorf("enabling pull request automerge: %w", st.error()));
  }
  return {};
}

Status PullRequest::mergeAfterDuration() {
  std::string after = spec_.Merge.After;
  if (after.empty()) {
    log::Debugf("No merge.after duration specified, using default value of %s", kDefaultMergeAfter);
    after = kDefaultMergeAfter;
  }
  // An invalid duration is noticed only here, when a merge is due, because ActionSpec::Validate
  // doesn't look at merge.after.
  auto delay = timefmt::ParseDuration(after);
  if (!delay) return fail(errorf("invalid merge.after duration %q: %w", after, delay.error()));
  if (!remotePullRequest_.CreatedAt.empty()) {
    if (auto created = timefmt::Parse(timefmt::RFC3339, remotePullRequest_.CreatedAt)) {
      auto now = timefmt::Time::FromSystem(clock_->Now());
      timefmt::Duration age{now.UnixNano() - created->UnixNano()};
      // A request that is too young isn't an error: the method returns success without merging,
      // and a later run can try again. With 24h, an age of 23h waits and an age of exactly 24h
      // goes on to merge.
      if (age < *delay) {
        log::Infof("Pull request is only %s old — waiting for merge.after duration of %s",
                   timefmt::FormatDuration(timefmt::RoundDuration(age, timefmt::Minute)),
                   timefmt::FormatDuration(*delay));
        return {};
      }
    }
  }
  if (auto st = MergePullRequest(0); !st) {
    log::Debugf("Error merging pull request from client side: %s", st.error().message());
    return st;
  }
  return {};
}

Status PullRequest::MergePullRequest(int attempt) {
  // Its own context: a merge is not cut short by the run's.
  http::Context ctx;
  // Passes its own error text, so a failed credit query can be told apart from a failed merge.
  auto again = checkRateLimitFirst(ctx, attempt, false, "querying GitHub API rate limit: %w");
  if (!again) return fail(again.error());
  if (*again) return MergePullRequest(attempt + 1);
  // The method and headline come from the same helpers as for auto-merge, so both strategies
  // produce the same kind of commit.
  MergeInput<kMergePullRequestInput> in{remotePullRequest_.ID, mergeMethod(), mergeHeadline()};
  mutation<pullRequestPayload<urlOnly>, kMergePullRequest> m;
  auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m), graphql::Input(in), {});
  if (!st) {
    if (rateLimited(st) && attempt < client::MaxRetry) return MergePullRequest(attempt + 1);
    return fail(errorf("merging pull request: %w", st.error()));
  }
  log::Infof("\nPull Request successfully merged:\n\n\t%s\n\n", m.Result.PullRequest.Url);
  return {};
}

// --- cleaning

Result<bool> PullRequest::isPullRequestEmpty(const http::Context& ctx, int checks) {
  // The count of changed files is trusted only when the request's head commit equals the head of
  // the working branch. Right after a push GitHub may still show the request in its older state,
  // and an old count of zero would close a request that has changes.
  auto b = gh_->GetBranches();
  for (int i = 1; i <= checks; ++i) {
    auto head = gh_->queryHeadOid(ctx, b.Working, 0);
    if (!head) return fail(errorf("retrieving latest commit hash for branch %q: %w", b.Working, head.error()));
    if (!head->HeadOid.empty() && head->HeadOid == remotePullRequest_.HeadRefOid)
      return remotePullRequest_.ChangedFiles == 0;
    log::Debugf("pull request head commit %q doesn't match the head commit %q of the working branch %q yet, retrying "
                "(%d/%d)",
                remotePullRequest_.HeadRefOid, head->HeadOid, b.Working, i, checks);
    // No sleep or new lookup after the last comparison, since nothing would look at the result.
    if (i == checks) break;
    (void)clock_->Sleep(std::chrono::seconds(1), ctx);
    auto pr = queryRemotePullRequest(ctx, 0);
    if (!pr) return fail(pr.error());
    // The request is no longer open, so there is nothing left to close.
    if (pr->ID.empty()) return false;
    remotePullRequest_ = *pr;
  }
  log::Debugf("Skipping pull request cleanup as its state doesn't reflect the working branch %q yet:\n\t%s", b.Working,
              remotePullRequest_.Url);
  // Undecided is reported as not empty. The request stays open, and a later run can clean it up.
  return false;
}

Status PullRequest::closePullRequest(const http::Context& ctx, int attempt) {
  auto again = checkRateLimitFirst(ctx, attempt, false);
  if (!again) return fail(again.error());
  if (*again) return closePullRequest(ctx, attempt + 1);
  mutation<pullRequestMutation, kClosePullRequest> m;
  auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m),
                                    graphql::Input(ClosePullRequestInput{remotePullRequest_.ID}), {});
  if (!st) {
    if (rateLimited(st) && attempt < client::MaxRetry) return closePullRequest(ctx, attempt + 1);
    return fail(errorf("closing pull request: %w", st.error()));
  }
  log::Infof("%s at:\n\n\t%s\n\n", kClosedNoChangedFile, m.Result.PullRequest.Url);
  // The comment explains the closing to readers of the request and comes after it. The request is
  // closed by now, so a comment that fails for a reason other than the rate limit is only logged
  // and the result stays a success.
  if (auto c = addComment(ctx, kClosedNoChangedFile, 0); !c) {
    if (rateLimited(c) && attempt < client::MaxRetry) return closePullRequest(ctx, attempt + 1);
    log::Errorf("Commenting pull-request: %s", c.error().message());
  }
  return {};
}

Status PullRequest::addComment(const http::Context& ctx, const std::string& text, int attempt) {
  // Without a request there is nothing to comment on, and that counts as success.
  if (remotePullRequest_.ID.empty()) return {};
  auto again = checkRateLimitFirst(ctx, attempt, false);
  if (!again) return fail(again.error());
  if (*again) return addComment(ctx, text, attempt + 1);
  log::Debugf("Commenting GitHub pull request %s", remotePullRequest_.Url);
  mutation<commentPayload, kAddComment> m;
  auto st = gh_->apiClient().Mutate(ctx, graphql::Target::of(m),
                                    graphql::Input(AddCommentInput{remotePullRequest_.ID, text}), {});
  if (!st) {
    // The attempt counter is this method's own, because closePullRequest starts it at 0.
    if (rateLimited(st) && attempt < client::MaxRetry) return addComment(ctx, text, attempt + 1);
    return fail(errorf("adding comment to pull request %q: %w", remotePullRequest_.Url, st.error()));
  }
  return {};
}

// --- kind table row

core::pipeline::action::Kind ActionKindRow() {
  core::pipeline::action::Kind k;
  k.ScmKind = "github";
  k.Aliases = {"github"};
  // Decodes the spec, checks the SCM handler and validates last, so a spec that doesn't decode is
  // reported before a mismatched handler.
  k.New = [](const Value& spec, const std::shared_ptr<core::pipeline::scm::ScmHandler>& handler)
      -> Result<std::shared_ptr<core::pipeline::action::ActionHandler>> {
    auto decoded = record::decodeAs<ActionSpec>(spec);
    if (!decoded) return fail(decoded.error());
    // The cast gives null for a handler of another SCM kind, and the action needs the GitHub
    // client and branch logic of this class. The result shares ownership, so the SCM handler lives
    // at least as long as the pull request that holds it.
    auto gh = std::dynamic_pointer_cast<Github>(handler);
    if (!gh) return fail(core::pipeline::action::ScmNotOfKind("github"));
    auto pr = std::make_shared<PullRequest>(gh, std::move(*decoded));
    // Validates the spec inside the new object, because Validate moves the deprecated automerge
    // flag into the strategy and that change has to be kept.
    if (auto st = pr->spec().Validate(); !st) return fail(st.error());
    return std::shared_ptr<core::pipeline::action::ActionHandler>(pr);
  };
  k.ZeroSpec = [] { return record::Any::of(ActionSpec{}); };
  k.SpecSchema = [] { return record::jsonSchema<ActionSpec>(); };
  return k;
}

}  // namespace korvatine::plugins::scms::github
