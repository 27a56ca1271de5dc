#pragma once
// Workflows pinned with the `actions-lock` extension of `gh`: the lock file
// ".github/workflows/actions.lock", the once-per-process probes of `gh`, the
// per-workflow decision whether its actions may be updated, and the shell
// command and environment of the generated target that re-locks a workflow.
// The lock token is handed to that command only: through a secret handle
// that the shell resource resolves when it builds the child's environment,
// never through this process's environment.

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/autodiscovery/githubaction/credentials.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

/// The lock file, relative to the crawler's root directory, and its folder.
inline constexpr std::string_view kLockFile = ".github/workflows/actions.lock";
inline constexpr std::string_view kLockFolder = ".github/workflows";

inline constexpr std::chrono::seconds ghProbeTimeout{30};

/// The variables `gh` reads the token from: any host, and the public host
/// for the extension.
inline constexpr std::string_view kGHTokenVariable = "GH_TOKEN";
inline constexpr std::string_view kGHActionsLockTokenVariable = "GH_ACTIONS_LOCK_GITHUB_COM_TOKEN";

/// The variables the lock command may receive, in this order.
inline constexpr std::array<std::string_view, 23> lockEnvironmentNames{
    "PATH",           "HOME",          "USER",          "TMPDIR",         "LANG",
    "LC_ALL",         "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
    "GH_CONFIG_DIR",  "GH_DATA_DIR",   "GH_HOST",       "HTTPS_PROXY",    "https_proxy",
    "HTTP_PROXY",     "http_proxy",    "NO_PROXY",      "no_proxy",       "SSL_CERT_FILE",
    "SSL_CERT_DIR",   "GH_TOKEN",      "GH_ACTIONS_LOCK_GITHUB_COM_TOKEN"};

/// One environment entry of the generated lock target: `name`, and `value`
/// only for the token variables, where it is the secret handle (never the
/// token). Without a value the shell resource takes the variable from the
/// environment when the target runs.
struct lockEnvironment {
  std::string Name;
  std::string Value;
  static const record::Fields<lockEnvironment>& fields();
  bool operator==(const lockEnvironment&) const = default;
};

/// The lock file: only the keys of `workflows` are read.
/// The cleaned workflow paths it names; none when there is no lock file.
/// Errors: "reading %s: %w", "parsing %s: %w".
Result<std::optional<std::set<std::string>>> lockedWorkflows(const std::string& rootDir);

/// Runs `gh` with `args` (this process's environment, no input, output
/// discarded) for at most `timeout`; true when it started and exited 0.
bool runGHProbe(const std::vector<std::string>& args, std::chrono::milliseconds timeout = ghProbeTimeout,
                const std::shared_ptr<process::Runner>& runner = process::Default());

/// The two probes of `gh`, each run at most once, on first use.
class ghProbes {
 public:
  explicit ghProbes(std::chrono::milliseconds timeout = ghProbeTimeout,
                    std::shared_ptr<process::Runner> runner = process::Default());
  /// `gh actions-lock --help`.
  bool isGHActionsLockAvailable();
  /// `gh auth status --hostname` with GH_HOST, or the public host.
  bool isGHAuthenticated();

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<process::Runner> runner_;
  std::once_flag lockOnce_, authOnce_;
  bool lockAvailable_ = false, authenticated_ = false;
};

/// The probes of this process.
ghProbes& processProbes();

/// The token the lock command gets: the public GitHub host's when GH_HOST is
/// empty or that host, else empty (gh uses its own login).
std::string lockToken(credentialTable& credentials);

/// The lock target's environment entries, in allow-list order: every set
/// variable, and the two token variables with the token's secret handle
/// when `token` is not empty.
std::vector<lockEnvironment> lockEnvironments(const std::string& token);

/// (available, environment entries).
struct lockSetupResult {
  bool available = false;
  std::vector<lockEnvironment> environments;
};
lockSetupResult lockSetup(credentialTable& credentials, ghProbes& probes = processProbes());

/// "if [ \"$DRY_RUN\" != \"true\" ]; then gh actions-lock '<path>'; fi".
std::string lockCommand(const std::string& workflowPath);

/// What a workflow's lock state says.
struct workflowLock {
  /// The workflow is named by the lock file: its manifests re-lock it.
  bool locked = false;
  /// Its action references give no manifests.
  bool skip = false;
};

/// The lock state of a crawl.
struct lockState {
  std::set<std::string> lockedWorkflows;
  bool lockfileInvalid = false;
  bool lockAvailable = false;
  std::vector<lockEnvironment> lockEnvironments;

  /// Built at the start of a crawl from the lock file under `rootDir`;
  /// never fails (warnings instead). The probes run only when the file
  /// names a workflow.
  static lockState setup(const std::string& rootDir, credentialTable& credentials,
                         ghProbes& probes = processProbes());

  /// The decision for workflow `relativePath` (relative to the root
  /// directory, "/"-separated), with its warnings.
  workflowLock of(const std::string& relativePath) const;
};

}  // namespace korvatine::plugins::autodiscovery::githubaction
