#pragma once
// A scripted SCM handler for tests: it records every call and answers what
// the test sets.

#include <string>
#include <vector>

#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::core::pipeline::scm {

class FakeHandler : public ScmHandler {
 public:
  std::string directory = "/fake/checkout";
  std::string url = "https://example.com/owner/repo.git";
  result::GitBranch branches{"main", "korvatine_main_pipeline", "main"};
  Error checkoutError, addError, commitError, pushError;
  bool pushForced = false;
  bool remoteWorkingBranchExists = true;
  Error remoteWorkingBranchError;

  std::vector<std::string> calls;
  std::vector<std::string> added;
  std::vector<std::string> commitMessages;

  Status Add(const std::vector<std::string>& paths) override {
    calls.push_back("Add");
    if (!addError.empty()) return fail(addError);
    added.insert(added.end(), paths.begin(), paths.end());
    return {};
  }
  Status Checkout() override {
    calls.push_back("Checkout");
    if (!checkoutError.empty()) return fail(checkoutError);
    return {};
  }
  Status Clean() override {
    calls.push_back("Clean");
    return {};
  }
  Result<bool> CleanWorkingBranch() override {
    calls.push_back("CleanWorkingBranch");
    return false;
  }
  Result<std::string> Clone() override {
    calls.push_back("Clone");
    return directory;
  }
  Status Commit(const resource::Context&, const std::string& message) override {
    calls.push_back("Commit");
    if (!commitError.empty()) return fail(commitError);
    commitMessages.push_back(message);
    return {};
  }
  result::GitBranch GetBranches() override { return branches; }
  Result<std::vector<std::string>> GetChangedFiles(const std::string&) override { return std::vector<std::string>{}; }
  std::string GetDirectory() override { return directory; }
  std::string GetURL() override { return url; }
  Result<bool> IsRemoteBranchUpToDate() override { return true; }
  Result<bool> IsRemoteWorkingBranchExist() override {
    calls.push_back("IsRemoteWorkingBranchExist");
    if (!remoteWorkingBranchError.empty()) return fail(remoteWorkingBranchError);
    return remoteWorkingBranchExists;
  }
  Status Push(bool& forced) override {
    calls.push_back("Push");
    forced = pushForced;
    if (!pushError.empty()) return fail(pushError);
    return {};
  }
  Status PushBranch(const std::string&) override { return {}; }
  Status PushTag(const std::string&) override { return {}; }
  std::string Summary() override { return url + " on " + branches.Working; }
};

/// A fake handler of the Bitbucket Server kind.
class FakeStashHandler : public FakeHandler, public BitbucketServerHandler {};

}  // namespace korvatine::core::pipeline::scm
