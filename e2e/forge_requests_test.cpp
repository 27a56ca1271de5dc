// The request actions of GitLab, Gitea and Bitbucket Server through the built
// program against the fake forge: the first apply opens the request, later
// runs find it again (and update it where the forge allows), merge settings,
// and the clean pass.

#include <gtest/gtest.h>

#include <mutex>

#include "e2e/fakeforge.hpp"
#include "e2e/gitfixture.hpp"
#include "e2e/harness.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::e2e {
namespace {

// Shared base of the three forge fixtures. A derived SetUp registers handlers that keep requests
// in memory, while branches live in a real bare repository that the program clones from and pushes
// to. Since both outlast a single run, a test can apply several times and watch how a later run
// treats what an earlier one left.
class ForgeRequests : public GitFixture {
 protected:
  // The file name is fixed, so a further apply in the same test replaces the manifest but keeps
  // the scratch directory.
  RunResult apply(const std::string& manifest) {
    s.write("manifest.yaml", manifest);
    return GitFixture::run({"pipeline", "apply", "--config", "manifest.yaml", "--debug"});
  }
  // A pipeline "deps" whose target `targetID` writes `value` into values.yaml
  // of the SCM `scmKind` (`scmSpec`), with one action of `actionKind`.
  static std::string manifest(const std::string& scmKind, const std::string& scmSpec, const std::string& actionKind,
                              const std::string& actionSpec, const std::string& value,
                              const std::string& targetID = "tag") {
    // The pipeline id stays "deps" for every manifest, and the working branch is named after it
    // (korvatine_main_deps). That is how a later apply with another value meets the request of the
    // first. An empty `actionSpec` leaves out the action's spec key altogether instead of writing
    // one without content.
    return "name: deps\npipelineid: deps\nscms:\n  default:\n    kind: " + scmKind + "\n    spec:\n" + scmSpec +
           "actions:\n  request:\n    kind: " + actionKind + "\n    title: Bump tag\n    scmid: default\n" +
           (actionSpec.empty() ? "" : "    spec:\n" + actionSpec) + "targets:\n  " + targetID +
           ":\n    name: update tag\n    kind: yaml\n    scmid: default\n"
           "    disablesourceinput: true\n    spec:\n      file: values.yaml\n      key: $.tag\n      value: \"" +
           value + "\"\n";
  }
  // The branch names of the bare repository at `clonePath`.
  std::vector<std::string> branches(const std::string& clonePath) {
    // The short form drops the refs/heads/ prefix, so callers get plain names such as "main".
    RunResult r = forge.Git(clonePath, {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
    std::vector<std::string> out;
    // Git ends its output with a newline, so the split yields an empty last piece that must not
    // become a branch name.
    for (const auto& line : strings::Split(r.out, "\n"))
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // Compares the whole path as well as the method, so a call to /pulls/2/merge is not counted
  // under /pulls, however Requests matches. The result holds copies, which stay valid after
  // ClearRequests.
  std::vector<ForgeRequest> requests(const std::string& method, const std::string& path) {
    std::vector<ForgeRequest> out;
    for (const auto& r : forge.Requests(path))
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  FakeForge forge;
  // Guards the request lists and flags of the derived fixtures, which the handlers share with the
  // test body. It is not recursive, so helpers called under the lock, such as `pull`, must not
  // take it themselves.
  std::mutex mu;
};

// --- GitLab

class GitlabMergeRequests : public ForgeRequests {
 protected:
  // Sets up a small GitLab project in memory. Runs before each test body, so a test can still add
  // requests or merge answers before its first apply.
  void SetUp() override {
    // The tests write 2.0 or higher, so the target finds something to change.
    forge.CreateRepository("/grp/app.git", {{"values.yaml", "tag: 1.0\n"}});
    const std::string project = "/api/v4/projects/grp%2Fapp";
    forge.Handle("GET", project + "/merge_requests", [this](const ForgeRequest&) {
      std::lock_guard<std::mutex> lock(mu);
      // The query is ignored and all open requests are returned, also those of forks; choosing the
      // right one is left to the program.
      Value open = Value::array();
      for (const auto& mr : mrs)
        if (mr["state"] == "opened") open.push_back(mr);
      return ForgeResponse{200, open, {}};
    });
    forge.Handle("POST", project + "/merge_requests", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      Value in = Value::parse(r.body);
      // The iid is the position in `mrs` counted from 1. With one request already in the list, the
      // new one gets 2.
      int iid = static_cast<int>(mrs.size()) + 1;
      // Source and target project are both 1, which marks the request as coming from the project
      // itself; a fork has a different source project.
      Value mr{{"iid", iid},
               {"title", in["title"]},
               {"description", in["description"]},
               {"state", "opened"},
               {"source_branch", in["source_branch"]},
               {"target_branch", in["target_branch"]},
               {"source_project_id", 1},
               {"target_project_id", 1},
               {"web_url", forge.URL() + "/grp/app/-/merge_requests/" + std::to_string(iid)}};
      mrs.push_back(mr);
      return ForgeResponse{201, mr, {}};
    });
    forge.Handle("PUT", project + R"(/merge_requests/(\d+))", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      Value in = Value::parse(r.body);
      for (auto& mr : mrs)
        if (std::to_string(mr["iid"].get<int>()) == r.matches[0]) {
          // The new texts are stored, so the list handler hands them to the next run, which builds
          // its description on the earlier one.
          mr["title"] = in["title"];
          mr["description"] = in["description"];
          return ForgeResponse{200, mr, {}};
        }
      // Reached when no request in the list has this iid.
      return ForgeResponse{404, Value{{"message", "404 Not found"}}, {}};
    });
    forge.Handle("PUT", project + R"(/merge_requests/(\d+)/merge)", [this](const ForgeRequest&) {
      std::lock_guard<std::mutex> lock(mu);
      int status = 200;
      // Takes one prepared status per call from the front and answers 200 once none is left. With
      // {405}, the first merge call gets 405 and the second 200.
      if (!mergeStatuses.empty()) {
        status = mergeStatuses.front();
        mergeStatuses.erase(mergeStatuses.begin());
      }
      return ForgeResponse{status, Value{{"message", status == 200 ? "ok" : "Method Not Allowed"}}, {}};
    });
    forge.Handle("GET", project + "/repository/branches", [this](const ForgeRequest&) {
      Value out = Value::array();
      // Read from the bare repository at the time of the call, so a branch that the same run has
      // just pushed is already listed.
      for (const auto& b : branches("/grp/app.git")) out.push_back(Value{{"name", b}});
      return ForgeResponse{200, out, {{"X-Total-Pages", "1"}}};
    });
  }
  // Built when called, because the address of the fake forge is known only at run time.
  std::string scmSpec() {
    return "      url: " + forge.URL() + "\n      owner: grp\n      repository: app\n      token: t0k\n";
  }

  // Entries are never removed, because the next iid is derived from the size. Guarded by `mu`.
  std::vector<Value> mrs;
  // Statuses for the coming merge calls, used up from the front; empty means success.
  std::vector<int> mergeStatuses;
};

TEST_F(GitlabMergeRequests, OpensWithLabelsAndAutoMergeThenUpdatesTheBody) {
  // A request from a fork with the same branch names is not ours.
  mrs.push_back(Value{{"iid", 1},
                      {"title", "fork"},
                      {"description", ""},
                      {"state", "opened"},
                      {"source_branch", "korvatine_main_deps"},
                      {"target_branch", "main"},
                      {"source_project_id", 9},
                      {"target_project_id", 1},
                      {"web_url", forge.URL() + "/grp/app/-/merge_requests/1"}});
  // The first merge call is refused, so the program has to ask again.
  mergeStatuses = {405};
  const std::string action = "      labels: [deps, bot]\n      automerge: true\n";
  ASSERT_EQ(apply(manifest("gitlab", scmSpec(), "gitlab/mergerequest", action, "2.0")).status, 0) << output;

  auto created = requests("POST", "/api/v4/projects/grp%2Fapp/merge_requests");
  ASSERT_EQ(created.size(), 1u) << output;
  Value in = Value::parse(created[0].body);
  // The name is made of the target branch and the pipeline id: main and deps.
  EXPECT_EQ(in["source_branch"], "korvatine_main_deps");
  EXPECT_EQ(in["target_branch"], "main");
  EXPECT_EQ(in["title"], "Bump tag");
  // The YAML list is sent as a single comma-separated string.
  EXPECT_EQ(in["labels"], "deps,bot");
  EXPECT_TRUE(in["assignee_ids"].is_null());
  // The action's spec has no token, so this one was taken over from the SCM, which points at the
  // same server.
  EXPECT_EQ(created[0].headers.Get("Private-Token"), "t0k");
  EXPECT_TRUE(contains(output, "GitLab mergerequest successfully opened on \"" + forge.URL() +
                                   "/grp/app/-/merge_requests/2\""))
      << output;
  // The fork's request holds number 1, so the one opened here is number 2.
  auto merges = requests("PUT", "/api/v4/projects/grp%2Fapp/merge_requests/2/merge");
  ASSERT_EQ(merges.size(), 2u) << output;  // one repetition after 405
  // The repeated call has to carry the same auto-merge settings, hence the look at the second
  // body.
  Value merge = Value::parse(merges[1].body);
  EXPECT_EQ(merge["auto_merge"], true);
  EXPECT_EQ(merge["merge_when_pipeline_succeeds"], true);
  // The run uses --debug, so this covers the debug lines too.
  EXPECT_FALSE(contains(output, "t0k")) << output;

  forge.ClearRequests();
  // Another target id under the same target name: the new report is a separate entry, yet its
  // summary reads the same, so the summary should appear twice in the body.
  ASSERT_EQ(apply(manifest("gitlab", scmSpec(), "gitlab/mergerequest", action, "3.0", "retag")).status, 0) << output;
  // No second creation: the program found its own request in the list, beside the fork's.
  EXPECT_TRUE(requests("POST", "/api/v4/projects/grp%2Fapp/merge_requests").empty()) << output;
  auto updated = requests("PUT", "/api/v4/projects/grp%2Fapp/merge_requests/2");
  ASSERT_EQ(updated.size(), 1u) << output;
  std::string body = Value::parse(updated[0].body)["description"].get<std::string>();
  // The report of the first run stays beside the new one.
  size_t first = body.find("<summary>update tag</summary>");
  ASSERT_NE(first, std::string::npos) << body;
  // The search starts one character past the first hit, so the same summary cannot be counted
  // twice.
  EXPECT_NE(body.find("<summary>update tag</summary>", first + 1), std::string::npos) << body;
  // Quotes in the report arrive as HTML entities, so the check looks for the escaped form.
  EXPECT_TRUE(contains(body, "to &#34;3.0&#34;")) << body;
  // `mergeStatuses` was used up by the first run, so this call succeeds at once and is not
  // repeated.
  EXPECT_EQ(requests("PUT", "/api/v4/projects/grp%2Fapp/merge_requests/2/merge").size(), 1u);
}

TEST_F(GitlabMergeRequests, CredentialsStayWithTheScmServer) {
  // The action points at another server: the SCM's token is not sent there.
  std::string other = forge.URL();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  const std::string action = "      url: " + other + "\n";
  RunResult r = apply(manifest("gitlab", scmSpec(), "gitlab/mergerequest", action, "2.0"));
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "not sending the SCM's credentials to \"localhost:")) << output;
  auto created = requests("POST", "/api/v4/projects/grp%2Fapp/merge_requests");
  // The request is still sent, just without the token.
  ASSERT_EQ(created.size(), 1u) << output;
  EXPECT_FALSE(created[0].headers.Has("Private-Token"));
}


// --- Gitea

class GiteaPullRequests : public ForgeRequests {
 protected:
  // Sets up a small Gitea repository in memory, where the number of a pull request is its position
  // in `prs` counted from 1.
  void SetUp() override {
    // Starts at 2.0, unlike the other two fixtures: the clean-pass test writes 2.0 to have nothing
    // to change, and the other test starts at 3.0.
    forge.CreateRepository(repo, {{"values.yaml", "tag: \"2.0\"\n"}});
    const std::string api = "/api/v1/repos/o/r";
    forge.Handle("GET", api + "/pulls", [this](const ForgeRequest&) {
      std::lock_guard<std::mutex> lock(mu);
      Value open = Value::array();
      for (const auto& pr : prs)
        if (pr["state"] == "open") open.push_back(pr);
      return ForgeResponse{200, open, {}};
    });
    forge.Handle("POST", api + "/pulls", [this](const ForgeRequest& r) {
      Value in = Value::parse(r.body);
      // Taken from the bare repository, so the head branch has to be pushed before the pull
      // request is opened.
      std::string sha = forge.RevParse(repo, "refs/heads/" + in["head"].get<std::string>());
      std::lock_guard<std::mutex> lock(mu);
      // The last argument, repository 1, is also the base repository, which makes this a request
      // from the repository itself and not from a fork.
      prs.push_back(pull(static_cast<int>(prs.size()) + 1, in["title"], in["body"], in["head"], sha, 1));
      return ForgeResponse{201, prs.back(), {}};
    });
    forge.Handle("GET", api + R"(/pulls/(\d+))", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      // Number 2 is entry 1; `at` throws for a number outside the list.
      return ForgeResponse{200, prs.at(std::stoi(r.matches[0]) - 1), {}};
    });
    forge.Handle("PATCH", api + R"(/pulls/(\d+))", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      Value& pr = prs.at(std::stoi(r.matches[0]) - 1);
      Value in = Value::parse(r.body);
      // Only the fields sent are replaced, as a PATCH should; the others keep their values for the
      // next run.
      for (const auto& [k, v] : in.items()) pr[k] = v;
      if (pr["state"] == "closed") pr["closed_at"] = "2026-01-01T00:00:00Z";
      return ForgeResponse{201, pr, {}};
    });
    forge.Handle("POST", api + R"(/pulls/(\d+)/merge)", [this](const ForgeRequest&) {
      std::lock_guard<std::mutex> lock(mu);
      // The first merge call sets the schedule and any later one gets the 409. The flag outlives a
      // run, so the second apply of a test meets a merge already scheduled.
      if (mergeScheduled)
        return ForgeResponse{
            409, Value{{"message", "pull request is already scheduled to auto merge when checks succeed [pull_id: 1]"}},
            {}};
      mergeScheduled = true;
      return ForgeResponse{200, Value(nullptr), {}};
    });
    forge.Handle("GET", api, [](const ForgeRequest&) {
      // The test's action names only the strategy "auto", so the "squash" it expects in the merge
      // call comes from this default.
      return ForgeResponse{200, Value{{"name", "r"}, {"default_merge_style", "squash"}}, {}};
    });
    forge.Handle("GET", "/api/v1/settings/api",
                 [](const ForgeRequest&) { return ForgeResponse{200, Value{{"max_response_items", 50}}, {}}; });
    forge.Handle("GET", api + R"(/pulls/(\d+)/reviews)", [this](const ForgeRequest&) {
      std::lock_guard<std::mutex> lock(mu);
      // The same reviews are returned for every pull request number, and the total header follows
      // their count.
      return ForgeResponse{200, reviews, {{"X-Total-Count", std::to_string(reviews.size())}}};
    });
    // Accepts the reviewers without storing them, so a later run can learn about a reviewer only
    // from the reviews.
    forge.Handle("POST", api + R"(/pulls/(\d+)/requested_reviewers)",
                 [](const ForgeRequest&) { return ForgeResponse{201, Value::array(), {}}; });
    forge.Handle("POST", api + R"(/issues/(\d+)/comments)",
                 [](const ForgeRequest&) { return ForgeResponse{201, Value{{"id", 1}}, {}}; });
    forge.Handle("GET", api + "/branches", [this](const ForgeRequest&) {
      Value out = Value::array();
      for (const auto& b : branches(repo)) out.push_back(Value{{"name", b}});
      return ForgeResponse{200, out, {}};
    });
  }
  // Builds an open pull request as the API returns it. `headRepo` tells its origin: 1 equals the
  // base repository, another number means a fork. The base commit is read from main at the time of
  // the call. Takes no lock, so the creation handler can call it while holding `mu`.
  Value pull(int number, const Value& title, const Value& body, const Value& head, const std::string& sha,
             int headRepo) {
    return Value{{"number", number},
                 {"title", title},
                 {"body", body},
                 {"state", "open"},
                 {"draft", false},
                 {"merged", false},
                 {"merged_at", nullptr},
                 {"closed_at", nullptr},
                 {"html_url", forge.URL() + "/o/r/pulls/" + std::to_string(number)},
                 {"head", Value{{"label", head}, {"sha", sha}, {"repo_id", headRepo}}},
                 {"base", Value{{"label", "main"}, {"sha", forge.RevParse(repo, "refs/heads/main")}, {"repo_id", 1}}},
                 {"changed_files", 1}};
  }
  std::string scmSpec() { return "      url: " + forge.URL() + "\n      owner: o\n      repository: r\n      token: gt0k\n"; }

  const std::string repo = "/o/r.git";
  // A closed pull request stays in the list, since removing it would shift the numbers of the
  // others. Guarded by `mu`.
  std::vector<Value> prs;
  Value reviews = Value::array();
  bool mergeScheduled = false;
};

TEST_F(GiteaPullRequests, OpensUpdatesKeepsDraftsAndAutoMergesOnce) {
  const std::string action =
      "      assignees: [ann]\n      reviewers: [bob]\n      merge:\n        strategy: auto\n";
  // A pull request from a fork with the same head branch name is not ours.
  prs.push_back(pull(1, "fork", "", "korvatine_main_deps", "0000", 9));
  ASSERT_EQ(apply(manifest("gitea", scmSpec(), "gitea/pullrequest", action, "3.0")).status, 0) << output;
  auto created = requests("POST", "/api/v1/repos/o/r/pulls");
  ASSERT_EQ(created.size(), 1u) << output;
  Value in = Value::parse(created[0].body);
  EXPECT_EQ(in["head"], "korvatine_main_deps");
  EXPECT_EQ(in["base"], "main");
  EXPECT_EQ(in["title"], "Bump tag");
  EXPECT_EQ(in["assignees"], Value::array({"ann"}));
  EXPECT_EQ(created[0].headers.Get("Authorization"), "token gt0k");
  EXPECT_TRUE(contains(output, "Gitea pullrequest successfully opened on \"" + forge.URL() + "/o/r/pulls/2\""))
      << output;
  auto asked = requests("POST", "/api/v1/repos/o/r/pulls/2/requested_reviewers");
  ASSERT_EQ(asked.size(), 1u) << output;
  // Bob is asked in a call of his own, whereas the assignee was part of the creation.
  EXPECT_EQ(Value::parse(asked[0].body)["reviewers"], Value::array({"bob"}));
  auto merges = requests("POST", "/api/v1/repos/o/r/pulls/2/merge");
  ASSERT_EQ(merges.size(), 1u) << output;
  Value merge = Value::parse(merges[0].body);
  EXPECT_EQ(merge["Do"], "squash");
  // The merge names the commit at the tip of the working branch, so it applies to exactly what
  // this run pushed.
  EXPECT_EQ(merge["head_commit_id"], forge.RevParse(repo, "refs/heads/korvatine_main_deps"));
  EXPECT_EQ(merge["merge_when_checks_succeed"], true);
  EXPECT_TRUE(contains(output, "Gitea pullrequest auto-merge requested on")) << output;

  // Second run: the request is updated; bob already reviewed; the merge is already scheduled.
  forge.ClearRequests();
  // The login differs from the configured "bob" only in case, so the missing reviewer request
  // below also shows that case is ignored.
  reviews = Value::array({Value{{"user", Value{{"login", "BOB"}}}}});
  ASSERT_EQ(apply(manifest("gitea", scmSpec(), "gitea/pullrequest", action, "4.0")).status, 0) << output;
  EXPECT_TRUE(requests("POST", "/api/v1/repos/o/r/pulls").empty()) << output;
  ASSERT_EQ(requests("PATCH", "/api/v1/repos/o/r/pulls/2").size(), 1u) << output;
  EXPECT_TRUE(requests("POST", "/api/v1/repos/o/r/pulls/2/requested_reviewers").empty()) << output;
  // The 409 of the merge handler counts as success, which is why the run above still ends with
  // status 0.
  EXPECT_TRUE(contains(output, "Gitea pullrequest auto-merge already enabled on \"" + forge.URL() +
                                   "/o/r/pulls/2\"; keeping the existing schedule"))
      << output;

  // Third run: someone marked it as work in progress; the prefix stays and no merge is asked.
  forge.ClearRequests();
  {
    std::lock_guard<std::mutex> lock(mu);
    // Entry 1 is pull request number 2, the one opened by the first run; entry 0 is the fork's.
    prs[1]["title"] = "WIP: old";
  }
  ASSERT_EQ(apply(manifest("gitea", scmSpec(), "gitea/pullrequest", action, "5.0")).status, 0) << output;
  auto edited = requests("PATCH", "/api/v1/repos/o/r/pulls/2");
  ASSERT_EQ(edited.size(), 1u) << output;
  // Only the prefix survives; the rest of the title comes from the manifest again.
  EXPECT_EQ(Value::parse(edited[0].body)["title"], "WIP: Bump tag");
  // Not even tried, so the skip comes from the title and not from an answer of the forge.
  EXPECT_TRUE(requests("POST", "/api/v1/repos/o/r/pulls/2/merge").empty());
  EXPECT_TRUE(contains(output, "Skipping Gitea pullrequest auto-merge as")) << output;
  EXPECT_FALSE(contains(output, "gt0k")) << output;
}

TEST_F(GiteaPullRequests, TheCleanPassClosesARequestThatChangesNothing) {
  // The branch points at the same commit as main, as if left over from an earlier run whose change
  // has since reached main.
  forge.Git(repo, {"branch", "korvatine_main_deps", "main"});
  Value pr = pull(1, "Bump tag", "", "korvatine_main_deps", forge.RevParse(repo, "refs/heads/main"), 1);
  // `pull` reports one changed file, so the count has to be set to zero for the clean pass to
  // close the request.
  pr["changed_files"] = 0;
  prs.push_back(pr);
  // The value is already on main: nothing to change, so the request left open is cleaned.
  ASSERT_EQ(apply(manifest("gitea", scmSpec(), "gitea/pullrequest", "", "2.0")).status, 0) << output;
  auto closed = requests("PATCH", "/api/v1/repos/o/r/pulls/1");
  ASSERT_EQ(closed.size(), 1u) << output;
  // Compared as a whole: the closing call sends the state alone and leaves title and body as they
  // were.
  EXPECT_EQ(Value::parse(closed[0].body), (Value{{"state", "closed"}}));
  auto comments = requests("POST", "/api/v1/repos/o/r/issues/1/comments");
  ASSERT_EQ(comments.size(), 1u) << output;
  EXPECT_EQ(Value::parse(comments[0].body)["body"], "Pull request closed as no changed file detected");
}

// --- Bitbucket Server

class StashPullRequests : public ForgeRequests {
 protected:
  // Sets up a small Bitbucket Server repository in memory, with a paged list of pull requests.
  void SetUp() override {
    forge.CreateRepository("/scm/PRJ/app.git", {{"values.yaml", "tag: 1.0\n"}});
    const std::string api = "/rest/api/1.0/projects/PRJ/repos/app";
    // Two pages: the first holds only a request between other branches.
    forge.Handle("GET", api + "/pull-requests", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      // The first page names 1 as the next start, so the program's second request carries start=1
      // and gets the entries of `prs`.
      bool second = contains(r.query, "start=1");
      Value values = Value::array();
      // Number 100 stays clear of the numbers given to `prs`, which count up from 1.
      if (!second) values.push_back(pull(100, "other", "main"));
      else
        for (const auto& pr : prs) values.push_back(pr);
      Value page{{"values", values}, {"isLastPage", second}};
      if (!second) page["nextPageStart"] = 1;
      return ForgeResponse{200, page, {}};
    });
    forge.Handle("POST", api + "/pull-requests", [this](const ForgeRequest& r) {
      std::lock_guard<std::mutex> lock(mu);
      // Answered before anything is stored, so a refused creation leaves `prs` unchanged.
      if (createNotFound)
        return ForgeResponse{404, Value{{"errors", Value::array({Value{{"message", "Repository does not exist."}}})}}, {}};
      Value in = Value::parse(r.body);
      // Cuts off the 11 characters of "refs/heads/", so "refs/heads/main" becomes "main"; `pull`
      // puts the prefix back where the API needs it.
      Value pr = pull(static_cast<int>(prs.size()) + 1, in["fromRef"]["id"].get<std::string>().substr(11),
                      in["toRef"]["id"].get<std::string>().substr(11));
      pr["title"] = in["title"];
      pr["description"] = in["description"];
      prs.push_back(pr);
      return ForgeResponse{201, pr, {}};
    });
    forge.Handle("GET", api + "/branches", [this](const ForgeRequest&) {
      Value values = Value::array();
      // The program learns from this list whether the target branch exists.
      for (const auto& b : branches("/scm/PRJ/app.git"))
        values.push_back(Value{{"id", "refs/heads/" + b}, {"displayId", b}});
      return ForgeResponse{200, Value{{"values", values}, {"isLastPage", true}}, {}};
    });
  }
  // Both sides name the same repository, so the request does not come from a fork. Title and
  // description are fixed and are replaced by the creation handler.
  Value pull(int id, const std::string& from, const std::string& to) {
    Value repo{{"slug", "app"}, {"project", Value{{"key", "PRJ"}}}};
    return Value{{"id", id},
                 {"title", "t"},
                 {"description", ""},
                 {"state", "OPEN"},
                 {"fromRef", Value{{"id", "refs/heads/" + from}, {"displayId", from}, {"repository", repo}}},
                 {"toRef", Value{{"id", "refs/heads/" + to}, {"displayId", to}, {"repository", repo}}},
                 {"links", Value{{"self", Value::array({Value{{"href", link(id)}}})}}}};
  }
  // Used for the answers and for the expected output alike, so the two cannot drift apart.
  std::string link(int id) { return forge.URL() + "/projects/PRJ/repos/app/pull-requests/" + std::to_string(id); }
  std::string scmSpec() {
    return "      url: " + forge.URL() + "\n      owner: PRJ\n      repository: app\n      username: ann\n"
           "      token: st0k\n";
  }
  std::vector<Value> prs;
  bool createNotFound = false;
};

TEST_F(StashPullRequests, OpensOnceWithAMarkdownBodyThenOnlyReports) {
  ASSERT_EQ(apply(manifest("stash", scmSpec(), "stash/pullrequest", "", "2.0")).status, 0) << output;
  const std::string path = "/rest/api/1.0/projects/PRJ/repos/app/pull-requests";
  auto created = requests("POST", path);
  ASSERT_EQ(created.size(), 1u) << output;
  Value in = Value::parse(created[0].body);
  EXPECT_EQ(in["title"], "Bump tag");
  EXPECT_EQ(in["fromRef"]["id"], "refs/heads/korvatine_main_deps");
  EXPECT_EQ(in["toRef"]["id"], "refs/heads/main");
  std::string body = in["description"].get<std::string>();
  EXPECT_TRUE(contains(body, "update tag")) << body;
  // The description has to be Markdown, without the tags of the program's own report format.
  EXPECT_FALSE(contains(body, "<Actions>")) << body;
  EXPECT_EQ(created[0].headers.Get("Authorization"), "Basic YW5uOnN0MGs=");  // ann:st0k
  // Number 1, because the request with number 100 exists only in the list answer and not in `prs`.
  EXPECT_TRUE(contains(output, "Bitbucket pullrequest successfully opened on \"" + link(1) + "\"")) << output;

  forge.ClearRequests();
  ASSERT_EQ(apply(manifest("stash", scmSpec(), "stash/pullrequest", "", "3.0")).status, 0) << output;
  // Our request is on the second page, so not opening another one depends on following
  // nextPageStart.
  EXPECT_TRUE(requests("POST", path).empty()) << output;
  EXPECT_TRUE(contains(output, "Nothing else to do, our pullrequest already exist on:\n\t" + link(1))) << output;
  EXPECT_FALSE(contains(output, "st0k")) << output;
}

TEST_F(StashPullRequests, ACreationAnsweredNotFoundFailsTheAction) {
  createNotFound = true;
  RunResult r = apply(manifest("stash", scmSpec(), "stash/pullrequest", "", "2.0"));
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Not Found")) << output;
  // A 404 on creation must be reported as an error and not pass as the harmless skip of the next
  // test.
  EXPECT_FALSE(contains(output, "Bitbucket pullrequest not created, skipping")) << output;
}

TEST_F(StashPullRequests, AMissingTargetBranchSkipsTheCreationWithAWarning) {
  // The bare repository has no branch "release", so the branch list cannot contain it.
  const std::string action = "      targetbranch: release\n";
  // A missing target branch is a warning: the run still ends with status 0.
  ASSERT_EQ(apply(manifest("stash", scmSpec(), "stash/pullrequest", action, "2.0")).status, 0) << output;
  EXPECT_TRUE(requests("POST", "/rest/api/1.0/projects/PRJ/repos/app/pull-requests").empty()) << output;
  EXPECT_TRUE(contains(output, "WARNING: Branch \"release\" not found on remote repository PRJ/app")) << output;
  EXPECT_TRUE(contains(output, "skipping pullrequest creation")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
