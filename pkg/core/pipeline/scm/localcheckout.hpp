#pragma once
// An existing git checkout that stands in, read-only, for every SCM of the
// manifests that describes the same repository.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::core::pipeline::scm {

/// The local checkout of the process: built once, never changed.
class LocalCheckout {
 public:
  /// The checkout's directory, as given.
  std::string Directory;

  /// The name of the local remote that holds the handler's repository.
  std::pair<std::string, bool> Match(ScmHandler& handler) const;
  /// The read-only stand-in for `handler`.
  std::shared_ptr<ScmHandler> Wrap(std::shared_ptr<ScmHandler> handler) const;

 private:
  friend Result<LocalCheckout> NewLocalCheckout(const std::string&, GitRemotes&);
  std::map<std::string, std::string> remotes;
  std::map<std::string, std::string> stashRemotes;
};

/// The local checkout of `directory`, keyed by the repositories of its remotes.
Result<LocalCheckout> NewLocalCheckout(const std::string& directory, GitRemotes& git);

/// True when `handler` is the read-only local-checkout stand-in.
bool IsLocalCheckout(const ScmHandler* handler);
/// The handler a local-checkout stand-in wraps; any other handler itself.
std::shared_ptr<ScmHandler> Unwrap(const std::shared_ptr<ScmHandler>& handler);

/// A comparable "host/path" key of a remote address, lower case; "" for none.
std::string repositoryKey(std::string_view address);
/// The key of a Bitbucket Server repository with its "scm" segment dropped.
std::string stashKey(std::string_view key);

}  // namespace korvatine::core::pipeline::scm
