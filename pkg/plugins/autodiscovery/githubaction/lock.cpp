/*
 * Decides whether the action references of a GitHub workflow may be updated when a lock file pins
 * them, and prepares the command and environment that re-lock it. lockState::setup reads the lock
 * file first and goes on to the token lookup and the `gh` probes when it names at least one
 * workflow; of() then answers per workflow from that state. Failures on this path end as log lines
 * and flags, not as errors for the caller. Probe answers are cached in a ghProbes object, by
 * default the one shared by the process.
 */
#include "pkg/plugins/autodiscovery/githubaction/lock.hpp"

#include <cstdlib>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/duration.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = core::log;

const record::Fields<lockEnvironment>& lockEnvironment::fields() {
  using record::field;
  using L = lockEnvironment;
  static const record::Fields<L> f{
      field("Name", &L::Name),
      field("Value", &L::Value).omitEmpty(),
  };
  return f;
}

Result<std::optional<std::set<std::string>>> lockedWorkflows(const std::string& rootDir) {
  auto content = fs::ReadFile(fs::Join(rootDir, std::string(kLockFile)));
  if (!content) {
    // A missing file is a success with a disengaged optional; a file that names no workflow gives
    // an engaged, empty set instead.
    if (content.error().is(fs::ErrNotExist)) return std::optional<std::set<std::string>>{};
    return fail(errorf("reading %s: %w", kLockFile, content.error()));
  }
  auto doc = yaml::Decode(*content);
  if (!doc) return fail(errorf("parsing %s: %w", kLockFile, doc.error()));
  std::set<std::string> paths;
  if (doc->is_null()) return std::optional<std::set<std::string>>{paths};
  if (!doc->is_object()) return fail(errorf("parsing %s: %s", kLockFile, "the document is not a mapping"));
  auto workflows = doc->find("workflows");
  if (workflows == doc->end() || workflows->is_null()) return std::optional<std::set<std::string>>{paths};
  if (!workflows->is_object()) return fail(errorf("parsing %s: %s", kLockFile, "`workflows` is not a mapping"));
  // Cleaning folds different spellings into one entry: `./.github/workflows/ci.yml` is stored as
  // `.github/workflows/ci.yml`. of() looks its argument up unchanged, so it has to be passed the
  // cleaned form.
  for (const auto& [key, value] : workflows->items()) paths.insert(fs::Clean(key));
  return std::optional<std::set<std::string>>{std::move(paths)};
}

bool runGHProbe(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                const std::shared_ptr<process::Runner>& runner) {
  std::vector<std::string> argv{"gh"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = utils::crawler::RunProbe(argv, runner, timeout);
  if (!r) {
    log::Debugf("%s", r.error().message());
    return false;
  }
  if (r->timedOut) {
    log::Debugf("\"gh %s\" didn't finish within %s", strings::Join(args, " "),
                timefmt::FormatDuration(std::chrono::duration_cast<timefmt::Duration>(timeout)));
    return false;
  }
  return r->exitCode == 0;
}

ghProbes::ghProbes(std::chrono::milliseconds timeout, std::shared_ptr<process::Runner> runner)
    : timeout_(timeout), runner_(std::move(runner)) {}

bool ghProbes::isGHActionsLockAvailable() {
  // Threads that arrive during the first probe wait for it and then read the stored answer, so the
  // flag needs no lock of its own. A false answer is kept as well.
  std::call_once(lockOnce_, [&] { lockAvailable_ = runGHProbe({"actions-lock", "--help"}, timeout_, runner_); });
  return lockAvailable_;
}

bool ghProbes::isGHAuthenticated() {
  std::call_once(authOnce_, [&] {
    const char* host = std::getenv("GH_HOST");
    // An empty GH_HOST counts as unset, as it does in lockToken, so the probe and the token refer
    // to the same host.
    std::string h = host && *host ? host : std::string(kPublicGitHubHost);
    authenticated_ = runGHProbe({"auth", "status", "--hostname", h}, timeout_, runner_);
  });
  return authenticated_;
}

ghProbes& processProbes() {
  static ghProbes probes;
  return probes;
}

std::string lockToken(credentialTable& credentials) {
  const char* host = std::getenv("GH_HOST");
  std::string h = host ? host : "";
  // A token of the public host is of no use to another host. The empty result makes lockSetup ask
  // for gh's own login.
  if (!h.empty() && h != kPublicGitHubHost) {
    log::Debugf("GH_HOST is %q, \"gh actions-lock\" uses the gh login", h);
    return "";
  }
  auto p = credentials.getGitProviderKind(std::string(defaultGitProviderURL));
  if (!p) {
    log::Warningf("resolving the GitHub token of \"gh actions-lock\", falling back to the gh login: %s",
                  p.error().message());
    return "";
  }
  return p->Token;
}

std::vector<lockEnvironment> lockEnvironments(const std::string& token) {
  // The token reaches the lock command alone: the entries carry a handle
  // that the shell resource resolves for its child, and this process's
  // environment, which every other child inherits, stays as it is.
  std::string handle = secrets::Register(token);
  std::vector<lockEnvironment> out;
  for (std::string_view name : lockEnvironmentNames) {
    bool tokenVariable = name == kGHTokenVariable || name == kGHActionsLockTokenVariable;
    if (tokenVariable && !handle.empty()) {
      out.push_back({std::string(name), handle});
    } else if (std::getenv(std::string(name).c_str())) {
      // Tests presence, not content: a variable set to an empty string is listed too. Token
      // variables without a handle also end here and are passed by name.
      out.push_back({std::string(name), ""});
    }
  }
  return out;
}

lockSetupResult lockSetup(credentialTable& credentials, ghProbes& probes) {
  if (!probes.isGHActionsLockAvailable()) return {};
  std::string token = lockToken(credentials);
  // The order saves a process: with a token at hand, the login probe doesn't run.
  if (token.empty() && !probes.isGHAuthenticated()) {
    log::Warningf(
        "\"gh actions-lock\" has no GitHub credentials: Korvatine resolved no GitHub token and gh isn't logged in");
    return {};
  }
  return {true, lockEnvironments(token)};
}

std::string lockCommand(const std::string& workflowPath) {
  return utils::crawler::OutsideDryRun("gh actions-lock " + utils::crawler::ShellWord(workflowPath));
}


lockState lockState::setup(const std::string& rootDir, credentialTable& credentials, ghProbes& probes) {
  lockState s;
  auto locked = githubaction::lockedWorkflows(rootDir);
  if (!locked) {
    log::Warningf("skipping the actions of the workflows in %q: %s", kLockFolder, locked.error().message());
    s.lockfileInvalid = true;
    return s;
  }
  if (*locked) s.lockedWorkflows = std::move(**locked);
  // lockAvailable stays false here without effect, because of() consults it for locked workflows
  // alone.
  if (s.lockedWorkflows.empty()) return s;
  auto setup = lockSetup(credentials, probes);
  s.lockAvailable = setup.available;
  s.lockEnvironments = std::move(setup.environments);
  return s;
}

workflowLock lockState::of(const std::string& relativePath) const {
  workflowLock w;
  w.locked = lockedWorkflows.count(relativePath) > 0;
  if (w.locked && !lockAvailable) {
    log::Warningf("skipping the actions of %q: the workflow is locked in %q but \"gh actions-lock\" can't update it",
                  relativePath, kLockFile);
    w.skip = true;
    return w;
  }
  // Compares the direct parent folder, so `.github/workflows/sub/ci.yml` and
  // `.gitea/workflows/ci.yml` aren't skipped. With an invalid lock file the set is empty, which is
  // why this case can't rely on `w.locked`.
  if (lockfileInvalid && fs::Dir(relativePath) == kLockFolder) {
    log::Warningf("skipping the actions of %q: the workflow may be locked in %q, which can't be read", relativePath,
                  kLockFile);
    w.skip = true;
  }
  return w;
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
