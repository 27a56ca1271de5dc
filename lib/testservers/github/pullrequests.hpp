#pragma once
// Pull requests for the fake GitHub: requests, labels, users, teams, forks,
// the auto-merge permission and the mutations of the pull-request action.
//
//   FakeGitHub gh;
//   gh.ServeRepositories();
//   FakePullRequests prs(gh);      // extends the `repository` field, adds the rest
//   prs.AddUser("alice", "U_alice");
//   ... run ...
//   prs.Mutations("createPullRequest")[0].input["title"]
//
// The `repository` field gains `pullRequests` (open requests of the base and
// head branch names in the variables baseRefName and headRefName, the last N
// as the document asks), `pullRequest` (by the variable number), `labels`
// (the last N before the variable before, as the document asks),
// `autoMergeAllowed` and `parent`. A request's headRefOid is the head
// branch's commit, its changedFiles the files that differ between the base
// and the head branch, unless a test sets them. Every mutation's input is
// recorded.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/testservers/github/github.hpp"
#include "lib/value/value.hpp"

namespace korvatine::testservers::github {

struct FakeLabel {
  std::string id;
  std::string name;
  std::string description;
  std::string color;
};

struct FakePullRequest {
  std::string id;  ///< unique in the process, set by Add
  int number = 0;  ///< set by Add
  std::string owner, repo;  ///< the base repository
  std::string headOwner, headRepo;  ///< the head repository; empty: the base repository
  std::string baseRefName, headRefName;
  std::string title, body;
  std::string state = "OPEN";
  std::string createdAt;  ///< RFC 3339; empty: now
  bool draft = false;
  bool maintainerCanModify = true;
  std::vector<std::string> labelIDs, assigneeIDs, userReviewerIDs, teamReviewerIDs;
  std::optional<int> changedFiles;     ///< null: computed from the branches
  std::optional<std::string> headOid;  ///< null: the head branch's commit
  bool autoMerge = false;
  std::string mergeMethod;
  std::vector<std::string> comments;
};

/// One mutation as the fake received it.
struct MutationCall {
  std::string name;
  Value input;  ///< the input variable as sent
};

class FakePullRequests {
 public:
  /// Serves pull requests on `gh`; call after gh.ServeRepositories().
  explicit FakePullRequests(FakeGitHub& gh);

  /// Adds a request (its id and number assigned); returns the id.
  std::string Add(FakePullRequest pr);
  std::vector<FakePullRequest> PullRequests();
  std::optional<FakePullRequest> Find(const std::string& id);
  void Update(const std::string& id, const std::function<void(FakePullRequest&)>& change);

  /// Adds a repository label; returns its id.
  std::string AddLabel(const std::string& owner, const std::string& repo, const std::string& name,
                       const std::string& description = "");
  std::vector<FakeLabel> Labels(const std::string& owner, const std::string& repo);

  void AddUser(const std::string& login, const std::string& id);
  void AddTeam(const std::string& org, const std::string& slug, const std::string& id);
  void SetAutoMergeAllowed(const std::string& owner, const std::string& repo, bool allowed);
  /// The comparison `ref(...).compare(...)` gives for the repository, whatever the branches; empty: none.
  void SetCompareStatus(const std::string& owner, const std::string& repo, const std::string& status);
  /// Makes owner/repo a fork of parentOwner/parentRepo.
  void SetParent(const std::string& owner, const std::string& repo, const std::string& parentOwner,
                 const std::string& parentRepo);

  /// The mutations received, all or those of one field, in order.
  std::vector<MutationCall> Mutations(const std::string& name = "");

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvatine::testservers::github
