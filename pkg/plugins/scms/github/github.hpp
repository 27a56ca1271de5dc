#pragma once
// The "github" SCM kind: a repository on GitHub or a GitHub Enterprise server
// named by owner and repository, cloned and pushed through the local git
// layer with the credential the GitHub client chose, and committed either by
// git or through the GraphQL mutation createCommitOnBranch.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/oauth2/oauth2.hpp"
#include "lib/record/record.hpp"
#include "lib/sign/sign.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/plugins/scms/git/commit/commit.hpp"
#include "pkg/plugins/utils/github/app/app.hpp"
#include "pkg/plugins/scms/github/client/client.hpp"
#include "pkg/plugins/scms/github/ratelimit.hpp"
#include "pkg/plugins/scms/github/releases.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::scms::github {

/// The keys of an `scms` entry of kind "github".
struct Spec {
  std::string Branch;
  std::optional<std::string> WorkingBranchPrefix;
  std::optional<std::string> WorkingBranchSeparator;
  std::string Directory;
  std::optional<int> Depth;
  std::optional<bool> SingleBranch;
  std::string Email;
  std::string Owner;
  std::string Repository;
  /// A secret: never logged.
  std::string Token;
  std::string URL;
  std::string Username;
  std::string User;
  sign::GPGSpec GPG;
  std::optional<bool> Force;
  git::commit::Commit CommitMessage;
  std::optional<bool> Submodules;
  std::optional<bool> WorkingBranch;
  std::optional<bool> CommitUsingAPI;
  std::optional<utils::github::app::Spec> App;

  /// The problems of the settings, in a fixed order.
  std::vector<Error> Validate() const;
  /// Copies the given fields of `other` over this spec.
  Status Merge(const Spec& other);
  /// Fields from PREFIX_BRANCH, _DIRECTORY, _EMAIL, _OWNER, _REPOSITORY, _TOKEN, _URL, _USERNAME, _USER.
  void MergeFromEnv(const std::string& prefix);

  static const record::Fields<Spec>& fields();
};

/// A repository as the pull-request action reads it.
struct Repository {
  std::string ID;
  std::string Name;
  std::string Owner;
  std::string ParentID;
  std::string ParentName;
  std::string ParentOwner;
  /// The comparison of the queried branch with the head branch; empty when the branch does not exist.
  std::string Status;
};

struct RepositoryRef {
  std::string ID;
  std::string HeadOid;  ///< empty when the branch does not exist
  std::string DefaultBranchOid;
};

struct userInfo {
  std::string ID;
  std::string Name;
};

/// One file added or changed by an API commit; Contents in standard base64.
struct FileAddition {
  std::string Path;
  std::string Contents;
  static const record::Fields<FileAddition>& fields();
};
struct FileDeletion {
  std::string Path;
  static const record::Fields<FileDeletion>& fields();
};
struct FileChanges {
  std::vector<FileAddition> Additions;
  std::vector<FileDeletion> Deletions;  ///< sent only when not empty
  static const record::Fields<FileChanges>& fields();
};

struct CommittableBranch {
  std::string RepositoryNameWithOwner;
  std::string BranchName;
  static const record::Fields<CommittableBranch>& fields();
};
struct CommitMessage {
  std::string Headline;
  static const record::Fields<CommitMessage>& fields();
};
struct CreateCommitOnBranchInput {
  static constexpr std::string_view graphqlType = "CreateCommitOnBranchInput";
  CommittableBranch Branch;
  CommitMessage Message;
  std::string ExpectedHeadOid;
  github::FileChanges FileChanges;
  static const record::Fields<CreateCommitOnBranchInput>& fields();
};

/// The waits between the pulls that bring an API commit into the clone;
/// after the last one the commit counts as never arrived.
inline std::vector<std::chrono::milliseconds> PullWaits{std::chrono::milliseconds(0), std::chrono::milliseconds(250),
                                                        std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(1000),
                                                        std::chrono::milliseconds(2000)};
/// Sleeps between those pulls (tests replace it).
inline std::function<void(std::chrono::milliseconds)> pullSleep;

/// The handler of one "github" SCM entry.
class Github : public core::pipeline::scm::ScmHandler, public GithubHandler {
 public:
  static Result<std::shared_ptr<Github>> New(Spec spec, const std::string& pipelineID);

  Status Add(const std::vector<std::string>& paths) override;
  Status Checkout() override;
  Status Clean() override;
  Result<bool> CleanWorkingBranch() override;
  Result<std::string> Clone() override;
  Status Commit(const core::pipeline::resource::Context& ctx, const std::string& message) override;
  core::result::GitBranch GetBranches() override;
  Result<std::vector<std::string>> GetChangedFiles(const std::string& directory) override;
  std::string GetDirectory() override { return Spec_.Directory; }
  std::string GetURL() override;
  Result<bool> IsRemoteBranchUpToDate() override;
  Result<bool> IsRemoteWorkingBranchExist() override;
  Status Push(bool& forced) override;
  Status PushBranch(const std::string& branch) override;
  Status PushTag(const std::string& tag) override;
  std::string Summary() override;

  // Releases and tags (releases.cpp).
  Result<std::string> Changelog(const core::versionfilter::Version& version) override;
  Result<std::vector<ReleaseNode>> SearchReleases(const http::Context& ctx, const ReleaseType& releaseType,
                                                  int retry) override;
  Result<std::vector<std::string>> SearchReleasesByTagHash(const http::Context& ctx,
                                                           const ReleaseType& releaseType) override;
  Result<std::vector<std::string>> SearchReleasesByTagName(const http::Context& ctx,
                                                           const ReleaseType& releaseType) override;
  Result<std::vector<std::string>> SearchReleasesByTitle(const http::Context& ctx,
                                                         const ReleaseType& releaseType) override;
  Result<std::vector<std::string>> SearchTags(const http::Context& ctx, int retry) override;

  /// The commit made through the API from the changed files of `directory`.
  Result<std::string> CreateCommit(const http::Context& ctx, const std::string& directory,
                                   const std::string& message, int attempt);
  Result<RepositoryRef> GetLatestCommitHash(const http::Context& ctx, const std::string& branch);
  Result<github::Repository> queryRepository(const http::Context& ctx, const std::string& qualifiedName,
                                             const std::string& headRef, int attempt);
  Result<RepositoryRef> queryHeadOid(const http::Context& ctx, const std::string& branch, int attempt);
  struct refIDs {
    std::string repositoryID;
    std::string refID;
    std::string oid;
  };
  Result<refIDs> queryRef(const http::Context& ctx, const std::string& branch, int attempt);
  Status createBranch(const http::Context& ctx, const std::string& branch, const std::string& repositoryID,
                      const std::string& commit, int attempt);
  Result<std::string> commitOnSourceBranch(const http::Context& ctx, const std::string& repositoryID,
                                           const std::string& baseCommit, const std::string& branch,
                                           const std::string& nameWithOwner, const std::string& message,
                                           const FileChanges& changes);
  void setDirectory();

  const Spec& spec() const { return Spec_; }
  client::Client& apiClient() { return *client_; }
  utils::gitgeneric::GitHandler& gitHandler() { return *nativeGitHandler_; }
  const std::string& username() const { return username_; }
  const std::string& url() const { return URL_; }

 private:
  Result<std::string> accessToken();

  bool force_ = true;
  Spec Spec_;
  std::string pipelineID_;
  std::shared_ptr<client::Client> client_;
  std::shared_ptr<utils::gitgeneric::GitHandler> nativeGitHandler_;
  bool workingBranch_ = true;
  std::string workingBranchPrefix_;
  std::string workingBranchSeparator_;
  bool commitUsingApi_ = false;
  std::shared_ptr<oauth2::TokenSource> token_;
  std::string username_;
  std::string URL_;
  bool resetCommitted_ = false;
};

/// The additions and deletions of the changed `paths` below `directory`.
Result<FileChanges> processChangedFiles(const std::string& directory, const std::vector<std::string>& paths);
CreateCommitOnBranchInput commitOnBranchInput(const std::string& nameWithOwner, const std::string& branch,
                                              const std::string& expectedHead, const std::string& message,
                                              const FileChanges& changes);
/// The input as the mutation sends it.
Value commitInputValue(const CreateCommitOnBranchInput& input);
Result<userInfo> getUserInfo(const http::Context& ctx, client::Client& c, const std::string& login, int attempt);

/// The SCM kind table row of "github".
core::pipeline::scm::Kind KindRow();

}  // namespace korvatine::plugins::scms::github
