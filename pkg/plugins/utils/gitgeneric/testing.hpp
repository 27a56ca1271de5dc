/*
 * Provides a base class for test doubles of the git interface: a test derives from it and
 * overrides just the operations its scenario needs. The remaining fallible operations return one
 * common error as a value, without throwing or recording the call, so an unexpected call becomes
 * visible only if the code under test passes the error on or the test checks for it.
 */
#pragma once
// A git handler for tests that script a few operations: every operation it
// does not override fails.

#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::utils::gitgeneric {

// The class must implement whatever the interface declares pure, or the fakes derived from it
// could not be instantiated.
class FakeGitHandler : public GitHandler {
 public:
  Status Add(const std::vector<std::string>&, const std::string&) override { return fail(unscripted()); }
  Status Checkout(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                  bool, std::optional<int>) override {
    return fail(unscripted());
  }
  Status Clone(const std::string&, const std::string&, const std::string&, const std::string&, std::optional<bool>,
               std::optional<int>, const std::string&, bool) override {
    return fail(unscripted());
  }
  Status Commit(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&) override {
    return fail(unscripted());
  }
  Status DeleteBranch(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return fail(unscripted());
  }
  // An error rather than an empty list keeps an unscripted call from looking like a repository
  // without changes.
  Result<std::vector<std::string>> GetChangedFiles(const std::string&) override { return fail(unscripted()); }
  Result<std::string> GetLatestCommitHash(const std::string&) override { return fail(unscripted()); }
  // A plain bool leaves no room for an error, so this answers with a fixed value; override it to
  // exercise the forced path.
  bool IsForceReset() override { return false; }
  Result<bool> IsLocalBranchSyncedWithRemote(const std::string&, const std::string&, const std::string&,
                                             const std::string&, const std::string&) override {
    return fail(unscripted());
  }
  // Failing differs from returning false, which a caller would take as a real answer that the
  // branch is absent.
  Result<bool> IsRemoteBranchExist(const std::string&, const std::string&, const std::string&,
                                   const std::string&) override {
    return fail(unscripted());
  }
  Result<bool> IsSimilarBranch(const std::string&, const std::string&, const std::string&) override {
    return fail(unscripted());
  }
  Result<bool> NewBranch(const std::string&, const std::string&) override { return fail(unscripted()); }
  Result<bool> NewTag(const std::string&, const std::string&, const std::string&) override { return fail(unscripted()); }
  Status Pull(const std::string&, const std::string&, const std::string&, const std::string&, bool, bool,
              std::optional<int>) override {
    return fail(unscripted());
  }
  Result<bool> Push(const std::string&, const std::string&, const std::string&, bool) override {
    return fail(unscripted());
  }
  Status PushBranch(const std::string&, const std::string&, const std::string&, const std::string&, bool) override {
    return fail(unscripted());
  }
  Status PushTag(const std::string&, const std::string&, const std::string&, const std::string&, bool) override {
    return fail(unscripted());
  }
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string&) override { return fail(unscripted()); }
  // Uses the real function, so names in tests match those of production code. The namespace
  // qualifier is required: without it the call would find this member and recurse endlessly.
  std::string SanitizeBranchName(const std::string& branch) override { return gitgeneric::SanitizeBranchName(branch); }
  Status SquashCommit(const std::string&, const std::string&, const std::string&,
                      const SquashCommitOptions&) override {
    return fail(unscripted());
  }

 private:
  // One text for all stubs; being private, it cannot be called from derived fakes.
  static Error unscripted() { return Error("not scripted in this fake git handler"); }
};

}  // namespace korvatine::plugins::utils::gitgeneric
