// Pushes, branch deletion and the questions about the remote.

#include "lib/format/format.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {

namespace {
const Error ErrNotYet("pushing through the git layer is not available yet");
}

Result<bool> GoGit::Push(const std::string&, const std::string&, const std::string&, bool) { return fail(ErrNotYet); }
Status GoGit::PushBranch(const std::string&, const std::string&, const std::string&, const std::string&, bool) {
  return fail(ErrNotYet);
}
Status GoGit::PushTag(const std::string&, const std::string&, const std::string&, const std::string&, bool) {
  return fail(ErrNotYet);
}
Status GoGit::DeleteBranch(const std::string&, const std::string&, const std::string&, const std::string&) {
  return fail(ErrNotYet);
}
Result<bool> GoGit::IsLocalBranchSyncedWithRemote(const std::string&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&) {
  return fail(ErrNotYet);
}
Result<bool> GoGit::IsRemoteBranchExist(const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
  return fail(ErrNotYet);
}
Result<bool> GoGit::IsSimilarBranch(const std::string&, const std::string&, const std::string&) {
  return fail(ErrNotYet);
}

}  // namespace korvatine::plugins::utils::gitgeneric
