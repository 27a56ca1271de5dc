#pragma once
// The engine's policy and compose commands: `compose validate`, `manifest
// pull`, `manifest push` and `manifest init`.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

struct ComposeValidateOptions {
  std::string File;
  bool Strict = false;
  bool ComposeOnly = false;
  bool DisableTLS = false;
  std::vector<std::string> OnlyPolicyIDs;
  std::vector<std::string> IgnoredPolicyIDs;
};

/// Checks the compose file and its includes, then (unless compose-only) the
/// manifests of the policies it selects. Fails with "%d compose problem(s)
/// detected in %d compose file(s)" or with what the manifests' validation
/// and the policies' resolution kept.
Status ValidateCompose(Engine& e, const ComposeValidateOptions& options);

/// Pulls the policy into the local store.
Status PullFromRegistry(const std::string& reference, bool disableTLS);

/// What `manifest push` sends besides manifests and values.
struct PushDetails {
  std::vector<std::string> Secrets;
  std::vector<std::string> Assets;
  std::vector<std::string> References;
  std::string PolicyFile;
  std::string FileStore;
};

/// Pushes the policy whose files lie below the file-store directory; any
/// file outside it is refused before anything is sent.
Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                      bool disableTLS, bool overwrite, const PushDetails& details);

/// Writes a new policy skeleton into `directory`.
Status Scaffold(const std::string& directory);

}  // namespace korvatine::core::engine
