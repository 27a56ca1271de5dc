/*
 * Simulates GitHub pull requests in memory, with labels, reviewers, comments and merging, behind
 * the GraphQL handlers of a fake server. The constructor wraps the server's "repository" query, so
 * a handler for it must be registered before, and adds the user and organization queries and the
 * mutations. The handlers and the public methods work on one shared `State` and take its mutex on
 * entry or, for the repository query, once the wrapped handler has answered. Mutations log their
 * input first, then look up their target, check it, change it and mostly answer with the pull
 * request as it now stands. Branch heads and file counts come from Git unless a test has pinned
 * them.
 */
#include "lib/testservers/github/pullrequests.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>

#include "lib/timefmt/time.hpp"

namespace korvatine::testservers::github {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because `std::tolower` is undefined for the negative
  // values a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The default type suits requests that are understood but refused; lookups that find nothing pass
// NOT_FOUND instead.
Error graphQLError(const std::string& message, const std::string& type = "UNPROCESSABLE") {
  return Error::withPayload(message, GraphQLErrorType{type});
}

// The N of `<field>(... last: N ...)` in a document; `fallback` without one.
int lastArgument(const std::string& document, const std::string& field, int fallback) {
  // `[^)]*` keeps the match inside the field's own parentheses: "labels(last: 5, before: $before)"
  // gives 5 for "labels". Just literal digits match, so `last: $n` yields the fallback. The field
  // name goes into the pattern as it is and must hold no regex characters.
  std::regex re(field + R"(\([^)]*last:\s*(\d+))");
  std::smatch m;
  if (std::regex_search(document, m, re)) return std::stoi(m[1]);
  return fallback;
}

std::string variable(const GraphQLRequest& r, const std::string& name) {
  // Missing, null and non-text values all become the empty string, which `labelPage` takes as no
  // cursor.
  if (!r.variables.is_object() || !r.variables.contains(name) || !r.variables[name].is_string()) return "";
  return r.variables[name].get<std::string>();
}

// Node IDs unique in the process, as GitHub's are unique everywhere.
std::string nextPullRequestID() {
  // Shared by all instances in the process, each of which has its own mutex, so the counter has to
  // be atomic by itself. The first ID is "PR_kw1".
  static std::atomic<int> counter{0};
  return "PR_kw" + std::to_string(++counter);
}

// The input variable as the client sent it.
Value sent(const GraphQLRequest& r) {
  // Reads the variable named "input", not the resolved arguments the handlers work on. A mutation
  // with its input written inline, or under another variable name, is therefore recorded with a
  // null input.
  return r.variables.is_object() && r.variables.contains("input") ? r.variables["input"] : Value();
}

std::string nowText() {
  return timefmt::Time::FromSystem(std::chrono::system_clock::now()).UTC().Format(timefmt::RFC3339);
}

}  // namespace

// Handlers hold this through a shared pointer, so it survives the `FakePullRequests` object that
// made it. Its methods do not lock: callers hold `mu` already, and it is not recursive, so locking
// again inside would hang or worse.
struct FakePullRequests::State {
  // Not owned; the server must outlive every call that reaches Git through it.
  FakeGitHub* gh = nullptr;
  std::mutex mu;
  // Entries are appended and not removed, so the size plus one is a fresh number. It counts over
  // all repositories: after number 1 in one repository, the first pull request of another gets 2.
  std::vector<FakePullRequest> prs;
  std::map<std::string, std::vector<FakeLabel>> labels;  // "o/r" -> labels in creation order
  std::map<std::string, std::string> users;                // login -> id
  std::map<std::string, std::map<std::string, std::string>> teams;  // org -> slug -> id
  std::map<std::string, bool> autoMerge;                   // "o/r"
  // An empty status stands for a comparison that is null in the answer.
  std::map<std::string, std::string> compare;              // "o/r" -> status
  std::map<std::string, std::pair<std::string, std::string>> parents;  // "o/r" -> parent
  std::vector<MutationCall> mutations;
  // One counter for all repositories, which lets `label` look an ID up without knowing the
  // repository.
  int labelCounter = 0;

  static std::string key(const std::string& owner, const std::string& repo) { return owner + "/" + repo; }

  // The pointer leads into `prs`, so it is good while `mu` is held and until the next `push_back`,
  // which may move the entries.
  FakePullRequest* find(const std::string& id) {
    for (auto& pr : prs)
      if (pr.id == id) return &pr;
    return nullptr;
  }
  // Walks the labels of every repository; an unknown ID gives nullptr, which `value` skips.
  const FakeLabel* label(const std::string& id) {
    for (const auto& [repo, list] : labels)
      for (const auto& l : list)
        if (l.id == id) return &l;
    return nullptr;
  }

  // The last `last` of `ids` before the cursor `before` as a label connection.
  Value labelPage(const std::vector<FakeLabel>& list, int last, const std::string& before) {
    // Pages backwards from the end. With five labels, `last` 2 and before "cursor:3", end is 3 and
    // start is 1, so labels 1 and 2 are returned with startCursor "cursor:1"; passing that back
    // yields label 0. Cursors are plain text here, and text without the prefix is ignored.
    size_t end = list.size();
    if (before.starts_with("cursor:")) end = std::min<size_t>(std::stoul(before.substr(7)), list.size());
    // Compared before subtracting, since the unsigned difference would wrap when fewer than `last`
    // labels remain.
    size_t start = end > static_cast<size_t>(last) ? end - last : 0;
    Value edges = Value::array();
    for (size_t i = start; i < end; ++i)
      edges.push_back(Value::object({{"cursor", "cursor:" + std::to_string(i)},
                                     {"node", Value::object({{"id", list[i].id},
                                                             {"name", list[i].name},
                                                             {"description", list[i].description},
                                                             {"color", list[i].color}})}}));
    // An empty page gets null cursors, as there is no edge they could name.
    Value info = Value::object({{"hasPreviousPage", start > 0},
                                {"hasNextPage", end < list.size()},
                                {"startCursor", start < end ? Value("cursor:" + std::to_string(start)) : Value()},
                                {"endCursor", start < end ? Value("cursor:" + std::to_string(end - 1)) : Value()}});
    return Value::object({{"totalCount", list.size()}, {"pageInfo", info}, {"edges", edges}});
  }

  // A pinned value wins. Otherwise the branch is resolved on each call, so a push shows up in the
  // next answer, and a branch that is gone gives forty zeros instead of an error.
  std::string headOid(const FakePullRequest& pr) {
    if (pr.headOid) return *pr.headOid;
    auto oid = gh->ResolveRef(pr.headOwner, pr.headRepo, "refs/heads/" + pr.headRefName);
    return oid ? *oid : std::string(40, '0');
  }

  int changedFiles(const FakePullRequest& pr) {
    if (pr.changedFiles) return *pr.changedFiles;
    // Both sides are looked up in the head repository, so for a fork the base branch must exist
    // there too. The two trees are compared directly, without going through a merge base.
    auto out = gh->Git(pr.headOwner, pr.headRepo, {"diff", "--name-only", "refs/heads/" + pr.baseRefName, headOid(pr)});
    if (!out || out->exitCode != 0) return 0;
    // With `--name-only` Git prints one path per line, so the newlines are the files.
    return static_cast<int>(std::count(out->out.begin(), out->out.end(), '\n'));
  }

  // Called with mu held.
  Value value(const FakePullRequest& pr, int lastLabels, const std::string& before) {
    // Label IDs are resolved on reading, in the order they were set. An ID that no label has stays
    // on the pull request but is left out of the answer.
    std::vector<FakeLabel> onRequest;
    for (const auto& id : pr.labelIDs)
      if (const FakeLabel* l = label(id)) onRequest.push_back(*l);
    // Building this object may run Git for the head and the file count while `mu` is held, so
    // other requests to this state wait for it.
    return Value::object({{"id", pr.id},
                          {"number", pr.number},
                          {"title", pr.title},
                          {"body", pr.body},
                          {"state", pr.state},
                          {"url", gh->URL() + "/" + pr.owner + "/" + pr.repo + "/pull/" + std::to_string(pr.number)},
                          {"createdAt", pr.createdAt},
                          {"baseRefName", pr.baseRefName},
                          {"headRefName", pr.headRefName},
                          {"headRefOid", headOid(pr)},
                          {"changedFiles", changedFiles(pr)},
                          {"isDraft", pr.draft},
                          {"headRepository", Value::object({{"id", "R:" + key(pr.headOwner, pr.headRepo)},
                                                            {"name", pr.headRepo},
                                                            {"nameWithOwner", key(pr.headOwner, pr.headRepo)}})},
                          {"labels", labelPage(onRequest, lastLabels, before)}});
  }

  Result<FakePullRequest*> byInput(const Value& in) {
    // A missing ID is looked up as the empty string and ends in the same NOT_FOUND error as a
    // wrong one.
    std::string id = in.contains("pullRequestId") ? in["pullRequestId"].get<std::string>() : "";
    FakePullRequest* pr = find(id);
    if (!pr) return fail(graphQLError("Could not resolve to a node with the global id of '" + id + "'", "NOT_FOUND"));
    return pr;
  }

  // Handlers call this before any check, so refused mutations are in the log as well.
  void record(const std::string& name, const Value& input) { mutations.push_back({name, input}); }
};

FakePullRequests::FakePullRequests(FakeGitHub& gh) : state_(std::make_shared<State>()) {
  state_->gh = &gh;
  // The lambdas copy this pointer instead of capturing `this`, which ties them to the state and
  // not to the object.
  auto st = state_;
  // Taken before the next call registers the new handler under the same name.
  FieldHandler repository = gh.QueryHandler("repository");
  gh.HandleQuery("repository", [st, repository](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    if (!repository) return fail(Error("the fake serves pull requests only over its repositories"));
    // Runs before the lock is taken, so the wrapped handler does its work without blocking this
    // state. Its error, for instance for an unknown repository, is passed on unchanged.
    auto base = repository(f, r);
    if (!base) return base;
    Value v = *base;
    std::string owner = f.args["owner"].get<std::string>(), repo = f.args["name"].get<std::string>();
    std::string k = State::key(owner, repo);
    std::lock_guard<std::mutex> lock(st->mu);
    if (auto p = st->parents.find(k); p != st->parents.end()) {
      v["parent"] = Value::object({{"id", "R:" + State::key(p->second.first, p->second.second)},
                                   {"name", p->second.second},
                                   {"nameWithOwner", State::key(p->second.first, p->second.second)},
                                   {"owner", Value::object({{"__typename", "User"}, {"login", p->second.first}})}});
    }
    // The comparison is added to a `ref` the wrapped handler has already answered; without one
    // there is nothing to attach it to.
    if (auto c = st->compare.find(k); c != st->compare.end() && v.contains("ref") && v["ref"].is_object())
      v["ref"]["compare"] = c->second.empty() ? Value() : Value::object({{"status", c->second}});
    // A repository that was never configured counts as not allowed. Testing `contains` first keeps
    // the query from inserting an entry.
    v["autoMergeAllowed"] = st->autoMerge.contains(k) && st->autoMerge[k];
    // One cursor and one `last` serve both the repository's labels and those of its pull requests,
    // so a query that pages through one kind applies the same position to the other.
    std::string before = variable(r, "before");
    int lastLabels = lastArgument(r.document, "labels", 100);
    v["labels"] = st->labelPage(st->labels[k], lastLabels, before);
    std::string baseRef = variable(r, "baseRefName"), headRef = variable(r, "headRefName");
    // The list is filled in when the client sends a branch variable. If it sends just one of the
    // two, the other compares as the empty string and must equal the pull request's branch name.
    if (r.variables.contains("baseRefName") || r.variables.contains("headRefName")) {
      // Matches `states: [OPEN]` and nothing looser: a list with further states, or `OPEN` without
      // brackets, leaves closed and merged pull requests in the result.
      bool openOnly = std::regex_search(r.document, std::regex(R"(pullRequests\([^)]*states:\s*\[\s*OPEN\s*\])"));
      Value nodes = Value::array();
      for (const auto& pr : st->prs) {
        if (pr.owner != owner || pr.repo != repo || pr.baseRefName != baseRef || pr.headRefName != headRef) continue;
        if (openOnly && pr.state != "OPEN") continue;
        nodes.push_back(st->value(pr, lastLabels, before));
      }
      // Pull requests are kept in creation order, so erasing from the front leaves the newest
      // ones.
      int last = lastArgument(r.document, "pullRequests", 100);
      while (nodes.size() > static_cast<size_t>(last)) nodes.erase(nodes.begin());
      v["pullRequests"] = Value::object({{"nodes", nodes}, {"totalCount", nodes.size()}});
    }
    if (r.variables.contains("number") && r.variables["number"].is_number_integer()) {
      int number = r.variables["number"].get<int>();
      // Set to null first, so that an unknown number gives an explicit null and not a missing
      // field.
      v["pullRequest"] = nullptr;
      for (const auto& pr : st->prs)
        if (pr.owner == owner && pr.repo == repo && pr.number == number) v["pullRequest"] = st->value(pr, lastLabels, before);
    }
    return v;
  });

  gh.HandleQuery("user", [st](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    std::string login = f.args["login"].get<std::string>();
    std::lock_guard<std::mutex> lock(st->mu);
    auto it = st->users.find(login);
    if (it == st->users.end())
      return fail(graphQLError("Could not resolve to a User with the login of '" + login + "'.", "NOT_FOUND"));
    return Value::object({{"id", it->second}, {"name", "User " + login}, {"login", login}});
  });
  gh.HandleQuery("organization", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    std::string login = f.args["login"].get<std::string>();
    std::lock_guard<std::mutex> lock(st->mu);
    // An organization exists once a team was added to it; there is no other way to register one.
    auto it = st->teams.find(login);
    if (it == st->teams.end())
      return fail(graphQLError("Could not resolve to an Organization with the login of '" + login + "'.", "NOT_FOUND"));
    // An unknown team in a known organization is a null team, not an error. The slug comes from
    // the request variable "team", not from the arguments of this field.
    Value team = nullptr;
    if (auto t = it->second.find(variable(r, "team")); t != it->second.end())
      team = Value::object({{"id", t->second}, {"slug", t->first}});
    return Value::object({{"login", login}, {"team", team}});
  });

  gh.HandleMutation("createPullRequest", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("createPullRequest", sent(r));
    // Undoes the repository IDs of the form "R:owner/repo": "R:acme/tool" gives "acme" and "tool".
    // The length is the position of the slash less 2 for the prefix.
    auto split = [](const std::string& id, std::string& owner, std::string& repo) {
      if (!id.starts_with("R:") || id.find('/') == std::string::npos) return false;
      owner = id.substr(2, id.find('/') - 2);
      repo = id.substr(id.find('/') + 1);
      return true;
    };
    FakePullRequest pr;
    if (!split(in["repositoryId"].get<std::string>(), pr.owner, pr.repo))
      return fail(graphQLError("Could not resolve to a node", "NOT_FOUND"));
    // Without a head repository the branch is taken from the base repository; a fork has to be
    // named.
    std::string headID = in.contains("headRepositoryId") && in["headRepositoryId"].is_string()
                             ? in["headRepositoryId"].get<std::string>()
                             : in["repositoryId"].get<std::string>();
    if (!split(headID, pr.headOwner, pr.headRepo)) return fail(graphQLError("Could not resolve to a node", "NOT_FOUND"));
    pr.baseRefName = in["baseRefName"].get<std::string>();
    pr.headRefName = in["headRefName"].get<std::string>();
    // The head branch must exist in Git at this point, whereas the base branch is not checked.
    if (!st->gh->ResolveRef(pr.headOwner, pr.headRepo, "refs/heads/" + pr.headRefName))
      return fail(graphQLError("Head sha can't be blank, No commits between " + pr.baseRefName + " and " + pr.headRefName));
    // One open pull request per head branch and target repository, whatever its base. A closed or
    // merged one does not stand in the way.
    for (const auto& other : st->prs) {
      if (other.state == "OPEN" && other.owner == pr.owner && other.repo == pr.repo && other.headOwner == pr.headOwner &&
          other.headRepo == pr.headRepo && other.headRefName == pr.headRefName)
        return fail(graphQLError("A pull request already exists for " + pr.headOwner + ":" + pr.headRefName + "."));
    }
    pr.title = in["title"].get<std::string>();
    pr.body = in.contains("body") && in["body"].is_string() ? in["body"].get<std::string>() : "";
    pr.draft = in.contains("draft") && in["draft"].is_boolean() && in["draft"].get<bool>();
    // Defaults to true, so an explicit false is the one value that turns it off; `draft` above
    // works the other way round.
    pr.maintainerCanModify = !in.contains("maintainerCanModify") || !in["maintainerCanModify"].is_boolean() ||
                             in["maintainerCanModify"].get<bool>();
    pr.number = static_cast<int>(st->prs.size()) + 1;
    pr.id = nextPullRequestID();
    pr.createdAt = nowText();
    // Stored before the answer is built, so that `value` describes the entry as it is kept.
    st->prs.push_back(pr);
    return Value::object({{"pullRequest", st->value(st->prs.back(), 100, "")}});
  });
  gh.HandleMutation("updatePullRequest", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("updatePullRequest", sent(r));
    auto pr = st->byInput(in);
    if (!pr) return fail(pr.error());
    // A field that is missing or null stays as it was, while an empty string does overwrite the
    // text.
    auto text = [&](const char* k, std::string& to) {
      if (in.contains(k) && in[k].is_string()) to = in[k].get<std::string>();
    };
    // An array replaces the whole list instead of adding to it: labelIds with one ID drops the
    // others, and an empty array clears them.
    auto ids = [&](const char* k, std::vector<std::string>& to) {
      if (!in.contains(k) || !in[k].is_array()) return;
      to.clear();
      for (const auto& id : in[k]) to.push_back(id.get<std::string>());
    };
    text("title", (*pr)->title);
    text("body", (*pr)->body);
    ids("labelIds", (*pr)->labelIDs);
    ids("assigneeIds", (*pr)->assigneeIDs);
    return Value::object({{"pullRequest", st->value(**pr, 100, "")}});
  });
  gh.HandleMutation("closePullRequest", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("closePullRequest", sent(r));
    auto pr = st->byInput(f.args["input"]);
    if (!pr) return fail(pr.error());
    // Merged is final, whereas closing a closed pull request again succeeds and changes nothing.
    if ((*pr)->state == "MERGED") return fail(graphQLError("Pull request is already merged"));
    (*pr)->state = "CLOSED";
    return Value::object({{"pullRequest", st->value(**pr, 100, "")}});
  });
  gh.HandleMutation("addComment", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("addComment", sent(r));
    // Only pull requests can be commented on here, since the subject is looked up among them
    // alone.
    FakePullRequest* pr = st->find(in["subjectId"].get<std::string>());
    if (!pr) return fail(graphQLError("Could not resolve to a node", "NOT_FOUND"));
    pr->comments.push_back(in["body"].get<std::string>());
    std::string k = State::key(pr->owner, pr->repo);
    return Value::object(
        {{"commentEdge",
          Value::object({{"node", Value::object({{"body", pr->comments.back()},
                                                 {"repository", Value::object({{"id", "R:" + k},
                                                                               {"name", pr->repo},
                                                                               {"nameWithOwner", k}})},
                                                 {"issue", Value::object({{"number", pr->number}})}})}})}});
  });
  gh.HandleMutation("createLabel", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("createLabel", sent(r));
    std::string id = in["repositoryId"].get<std::string>();
    if (!id.starts_with("R:")) return fail(graphQLError("Could not resolve to a node", "NOT_FOUND"));
    // What follows "R:" is already the "owner/repo" key. The repository itself is not looked up,
    // so labels can be created for one that exists nowhere else.
    auto& list = st->labels[id.substr(2)];
    std::string name = in["name"].get<std::string>();
    // Names are unique regardless of case within a repository: with "Bug" present, "bug" is
    // refused. `AddLabel` makes no such check.
    for (const auto& l : list)
      if (lower(l.name) == lower(name)) return fail(graphQLError("Name has already been taken"));
    FakeLabel l{"LA_" + std::to_string(++st->labelCounter), name,
                in.contains("description") && in["description"].is_string() ? in["description"].get<std::string>() : "",
                in["color"].get<std::string>()};
    list.push_back(l);
    return Value::object({{"label", Value::object({{"id", l.id}, {"name", l.name}, {"description", l.description},
                                                   {"color", l.color}})}});
  });
  gh.HandleMutation("requestReviews", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("requestReviews", sent(r));
    auto pr = st->byInput(in);
    if (!pr) return fail(pr.error());
    bool unite = in.contains("union") && in["union"].is_boolean() && in["union"].get<bool>();
    auto add = [&](const char* k, std::vector<std::string>& to) {
      // Without `union` the list is emptied even when its key is missing, so a request with just
      // `userIds` also removes the teams. With reviewers A and B and a request for B and C, union
      // gives A, B, C and its absence gives B, C.
      if (!unite) to.clear();
      if (!in.contains(k) || !in[k].is_array()) return;
      for (const auto& id : in[k])
        if (std::find(to.begin(), to.end(), id.get<std::string>()) == to.end()) to.push_back(id.get<std::string>());
    };
    add("userIds", (*pr)->userReviewerIDs);
    add("teamIds", (*pr)->teamReviewerIDs);
    return Value::object({{"pullRequest", Value::object({{"id", (*pr)->id}})}});
  });
  gh.HandleMutation("enablePullRequestAutoMerge", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("enablePullRequestAutoMerge", sent(r));
    auto pr = st->byInput(in);
    if (!pr) return fail(pr.error());
    std::string k = State::key((*pr)->owner, (*pr)->repo);
    // Refused unless `SetAutoMergeAllowed` has turned it on for this repository.
    if (!st->autoMerge.contains(k) || !st->autoMerge[k])
      return fail(graphQLError("Pull request Auto merge is not allowed for this repository"));
    (*pr)->autoMerge = true;
    (*pr)->mergeMethod = in.contains("mergeMethod") && in["mergeMethod"].is_string() ? in["mergeMethod"].get<std::string>()
                                                                                       : "MERGE";
    return Value::object({{"pullRequest", st->value(**pr, 100, "")}});
  });
  gh.HandleMutation("mergePullRequest", [st](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    const Value& in = f.args["input"];
    std::lock_guard<std::mutex> lock(st->mu);
    st->record("mergePullRequest", sent(r));
    auto pr = st->byInput(in);
    if (!pr) return fail(pr.error());
    // Closed and already merged pull requests are both refused. Merging changes the recorded state
    // and method, and no branch in Git moves.
    if ((*pr)->state != "OPEN") return fail(graphQLError("Pull request is not open"));
    (*pr)->state = "MERGED";
    (*pr)->mergeMethod = in.contains("mergeMethod") && in["mergeMethod"].is_string() ? in["mergeMethod"].get<std::string>()
                                                                                       : "MERGE";
    return Value::object({{"pullRequest", st->value(**pr, 100, "")}});
  });
}

std::string FakePullRequests::Add(FakePullRequest pr) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // An empty head means the pull request comes from the base repository itself. Unlike the
  // mutation, this checks neither the branch nor for an open duplicate.
  if (pr.headOwner.empty()) pr.headOwner = pr.owner;
  if (pr.headRepo.empty()) pr.headRepo = pr.repo;
  if (pr.createdAt.empty()) pr.createdAt = nowText();
  // Number and ID are assigned here and replace whatever the caller filled in.
  pr.number = static_cast<int>(state_->prs.size()) + 1;
  pr.id = nextPullRequestID();
  state_->prs.push_back(pr);
  return pr.id;
}

std::vector<FakePullRequest> FakePullRequests::PullRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // A copy, so callers can read it without the lock but do not see later changes; edits have to go
  // through `Update`.
  return state_->prs;
}

std::optional<FakePullRequest> FakePullRequests::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (FakePullRequest* pr = state_->find(id)) return *pr;
  return std::nullopt;
}

void FakePullRequests::Update(const std::string& id, const std::function<void(FakePullRequest&)>& change) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The callback runs with the mutex held, so it must not call other methods of this object. An
  // unknown ID means it is not called at all.
  if (FakePullRequest* pr = state_->find(id)) change(*pr);
}

std::string FakePullRequests::AddLabel(const std::string& owner, const std::string& repo, const std::string& name,
                                       const std::string& description) {
  std::lock_guard<std::mutex> lock(state_->mu);
  FakeLabel l{"LA_" + std::to_string(++state_->labelCounter), name, description, "ffffff"};
  state_->labels[State::key(owner, repo)].push_back(l);
  return l.id;
}

std::vector<FakeLabel> FakePullRequests::Labels(const std::string& owner, const std::string& repo) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy in creation order. Asking for a repository without labels leaves an empty list
  // behind, which answers the same as none.
  return state_->labels[State::key(owner, repo)];
}

void FakePullRequests::AddUser(const std::string& login, const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->users[login] = id;
}

void FakePullRequests::AddTeam(const std::string& org, const std::string& slug, const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The first team also brings its organization into being for the query; the same slug again
  // replaces the ID.
  state_->teams[org][slug] = id;
}

void FakePullRequests::SetAutoMergeAllowed(const std::string& owner, const std::string& repo, bool allowed) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->autoMerge[State::key(owner, repo)] = allowed;
}

void FakePullRequests::SetCompareStatus(const std::string& owner, const std::string& repo, const std::string& status) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Passing an empty status makes the comparison null, which differs from not setting one, where
  // the field is not added.
  state_->compare[State::key(owner, repo)] = status;
}

void FakePullRequests::SetParent(const std::string& owner, const std::string& repo, const std::string& parentOwner,
                                 const std::string& parentRepo) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->parents[State::key(owner, repo)] = {parentOwner, parentRepo};
}

std::vector<MutationCall> FakePullRequests::Mutations(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<MutationCall> out;
  // Calls come back in the order they were logged, refused ones included.
  for (const auto& m : state_->mutations)
    if (name.empty() || m.name == name) out.push_back(m);
  return out;
}

}  // namespace korvatine::testservers::github
