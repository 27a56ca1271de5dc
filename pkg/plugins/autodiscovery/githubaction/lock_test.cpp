/*
 * Tests the lock file reader, the `gh` probes, the per-workflow decision and the generated lock
 * target against a fake `gh` script in a scratch directory. The script appends its arguments to a
 * log, so a test can check which probes ran, how often and in what order, besides the values
 * returned. Tests steer it through FAKE_GH_* variables, which the child inherits from this
 * process, and therefore have to set them before the first probe whose answer they mean to change.
 * The last test runs the lock command through the shell resource to follow the token from its
 * handle to the child.
 */
#include "pkg/plugins/autodiscovery/githubaction/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/fs/testing.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/resources/shell/shell.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A `gh` that logs its arguments, one run a line (with the token variables
// when they are set), and exits with the status the test chose for its
// subcommand. LOG stands for the log's path.
constexpr const char* kFakeGH = R"(#!/bin/sh
if [ -n "$GH_TOKEN$GH_ACTIONS_LOCK_GITHUB_COM_TOKEN" ]; then
  echo "$* token=$GH_TOKEN lock=$GH_ACTIONS_LOCK_GITHUB_COM_TOKEN" >> 'LOG'
  echo "gh saw $GH_TOKEN"
else
  echo "$*" >> 'LOG'
fi
case "$1" in
  actions-lock) [ -n "$FAKE_GH_SLEEP" ] && exec sleep "$FAKE_GH_SLEEP"; exit "${FAKE_GH_LOCK_STATUS:-0}";;
  auth) exit "${FAKE_GH_AUTH_STATUS:-0}";;
esac
exit 0
)";

// Gives each test its own repository root, fake `gh` and run log under `scratch`, with the listed
// environment variables cleared. The root starts without a lock file; writeLockFile adds one.
class GHLock : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    std::filesystem::create_directories(bin());
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(bin() + "/gh") << strings::ReplaceAll(kFakeGH, "LOG", log());
    ::chmod((bin() + "/gh").c_str(), 0755);
    // Clears the whole allow-list so that the entries lockEnvironments returns depend on what the
    // test sets, not on the machine. PATH is in that list, so it has to be set after this loop.
    for (std::string_view name : lockEnvironmentNames) env.unset(std::string(name));
    for (const char* name : {"KORVATINE_GITEA_TOKEN", "GITEA_TOKEN", "FAKE_GH_SLEEP", "FAKE_GH_LOCK_STATUS",
                             "FAKE_GH_AUTH_STATUS"})
      env.unset(name);
    // The fake comes first, so it is found before an installed `gh`; the system folders supply the
    // `sleep` that the script calls.
    env.set("PATH", bin() + ":/usr/bin:/bin");
  }
  std::string bin() const { return scratch.path() + "/bin"; }
  std::string log() const { return scratch.path() + "/gh.log"; }
  std::string root() const { return scratch.path() + "/repo"; }
  /// The runs of the fake `gh`, one line each.
  std::string runs() const { return fs::testing::readFile(log()); }
  void writeLockFile(const std::string& content) {
    fs::testing::writeFile(root() + "/.github/workflows/actions.lock", content);
  }
  /// The lock state of the root as a crawl sets it up, with no credentials
  /// of the crawler's own and probes that have not run yet.
  lockState setup() {
    credentialTable creds;
    // A fresh object is used in place of processProbes(), whose cached answers would carry over
    // from one test to the next.
    ghProbes probes;
    return lockState::setup(root(), creds, probes);
  }
  /// Checks the decision for the workflow `path`.
  static void expectDecision(const lockState& state, const std::string& path, const workflowLock& want) {
    auto w = state.of(path);
    EXPECT_EQ(w.locked, want.locked) << path;
    EXPECT_EQ(w.skip, want.skip) << path;
  }
  fs::testing::TempDir scratch;
  utils::github::testing::ScopedGitHubEnv env;
};

// Covers the three successful outcomes: no file, a file with workflows, and an empty file.
TEST_F(GHLock, LockFileKeysAreCleaned) {
  auto none = lockedWorkflows(root());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none) << "no lock file";

  // The second key shows both repairs at once: the doubled slash is collapsed and `sub/..` cancels
  // out, which leaves `.github/workflows/release.yaml`. The values under the keys differ in shape
  // and don't matter.
  writeLockFile(
      "version: 1\n"
      "workflows:\n"
      "  ./.github/workflows/ci.yml: [actions/checkout@v4]\n"
      "  .github//workflows/sub/../release.yaml:\n"
      "    - a\n"
      "  .github/workflows/Build.yml: []\n");
  auto set = lockedWorkflows(root());
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_TRUE(*set);
  EXPECT_EQ(**set, (std::set<std::string>{".github/workflows/Build.yml", ".github/workflows/ci.yml",
                                          ".github/workflows/release.yaml"}));

  // An empty document decodes to null, which is a lock file without workflows and not a missing
  // one, hence the engaged optional.
  writeLockFile("");
  set = lockedWorkflows(root());
  ASSERT_TRUE(set && *set);
  EXPECT_TRUE((*set)->empty());
}

TEST_F(GHLock, LockFileThatCannotBeRead) {
  struct Case {
    std::string content, message;
  };
  // One case for each way parsing fails: broken syntax, a top level that is a list, and a
  // `workflows` that is a list. The first checks the prefix alone, since the rest of that message
  // comes from the YAML parser.
  for (const Case& c : std::vector<Case>{
           {"workflows: [\n", "parsing .github/workflows/actions.lock: "},
           {"- a\n", "parsing .github/workflows/actions.lock: the document is not a mapping"},
           {"workflows: [a, b]\n", "parsing .github/workflows/actions.lock: `workflows` is not a mapping"},
       }) {
    writeLockFile(c.content);
    auto set = lockedWorkflows(root());
    ASSERT_FALSE(set) << c.content;
    EXPECT_TRUE(set.error().message().starts_with(c.message)) << set.error().message();
  }
  // A directory in place of the file makes the read fail with something other than "not found",
  // which must be reported as an error. The file written by the loop has to go first, or the
  // directory couldn't be created under its name.
  std::filesystem::remove(root() + "/.github/workflows/actions.lock");
  std::filesystem::create_directories(root() + "/.github/workflows/actions.lock");
  auto set = lockedWorkflows(root());
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().message().starts_with("reading .github/workflows/actions.lock: ")) << set.error().message();
}

TEST_F(GHLock, ProbesRunOnceEach) {
  ghProbes probes;
  EXPECT_TRUE(probes.isGHActionsLockAvailable());
  env.set("FAKE_GH_AUTH_STATUS", "1");
  EXPECT_FALSE(probes.isGHAuthenticated());
  // Both statuses are now the reverse of what the probes saw. Unchanged answers below, and two
  // lines in the log, prove that neither the success nor the failure is probed again.
  env.set("FAKE_GH_AUTH_STATUS", "0");
  env.set("FAKE_GH_LOCK_STATUS", "1");
  EXPECT_TRUE(probes.isGHActionsLockAvailable()) << "kept for the process";
  EXPECT_FALSE(probes.isGHAuthenticated());
  EXPECT_EQ(runs(), "actions-lock --help\nauth status --hostname github.com\n");
}

TEST_F(GHLock, ConcurrentFirstUsesRunTheProbeOnce) {
  ghProbes probes;
  // A failing status checks that the stored false is shared too: if a thread took it for "not
  // probed yet", the log would hold more than one line.
  env.set("FAKE_GH_LOCK_STATUS", "3");
  std::vector<std::thread> threads;
  std::atomic<int> available{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { available += probes.isGHActionsLockAvailable() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(available, 0);
  EXPECT_EQ(runs(), "actions-lock --help\n");
}

TEST_F(GHLock, ProbeOfAnotherHostAndProbeFailures) {
  // Has to be set before the first call, because the host is read inside the one-time probe.
  env.set("GH_HOST", "ghe.example.com");
  ghProbes probes;
  EXPECT_TRUE(probes.isGHAuthenticated());
  EXPECT_EQ(runs(), "auth status --hostname ghe.example.com\n");

  // The fake would sleep for 10 s, the probe's limit is 300 ms and the test allows 5 s, so passing
  // means the child was stopped and not waited for. The script uses `exec`, so the sleep replaces
  // the shell and no grandchild is left behind.
  env.set("FAKE_GH_SLEEP", "10");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(runGHProbe({"actions-lock", "--help"}, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the child is killed at the limit";
  EXPECT_TRUE(contains(take(), "\"gh actions-lock --help\" didn't finish within 300ms"));

  // No `gh` can be found in this folder, so the probe fails to start, which gives the same false
  // as a timeout or a non-zero exit.
  env.set("PATH", scratch.path() + "/nowhere");
  EXPECT_FALSE(runGHProbe({"--version"})) << "gh not installed";
}

TEST_F(GHLock, CommandAndQuoting) {
  EXPECT_EQ(lockCommand(".github/workflows/ci.yml"),
            "if [ \"$DRY_RUN\" != \"true\" ]; then gh actions-lock '.github/workflows/ci.yml'; fi");
  // The apostrophe closes the quoted word, is added escaped and opens the word again: `it's`
  // becomes `'it'\''s'`. `$(x)` stays inside single quotes, where the shell doesn't expand it.
  EXPECT_EQ(lockCommand(".github/workflows/it's $(x).yml"),
            "if [ \"$DRY_RUN\" != \"true\" ]; then gh actions-lock '.github/workflows/it'\\''s $(x).yml'; fi");
}

TEST_F(GHLock, EnvironmentInAllowListOrderWithTheTokenAsHandle) {
  env.set("SSL_CERT_FILE", "/etc/ssl/cert.pem");
  env.set("HOME", "/home/u");
  env.set("LC_ALL", "");  // set, though empty
  env.set("GITHUB_TOKEN", "not listed");
  // The variables were set in another order than they are expected in: SSL_CERT_FILE comes first
  // above but follows HOME and LC_ALL in the result, because the allow-list sets the order.
  auto entries = lockEnvironments("ghalock-token-1a2b");
  // Registering the same token again is expected to give the same handle, which is how the test
  // learns the value to compare with.
  std::string handle = secrets::Register("ghalock-token-1a2b");
  ASSERT_TRUE(handle.starts_with(secrets::kHandlePrefix));
  EXPECT_EQ(entries, (std::vector<lockEnvironment>{{"PATH", ""},
                                                   {"HOME", ""},
                                                   {"LC_ALL", ""},
                                                   {"SSL_CERT_FILE", ""},
                                                   {"GH_TOKEN", handle},
                                                   {"GH_ACTIONS_LOCK_GITHUB_COM_TOKEN", handle}}));
  EXPECT_EQ(secrets::Resolve(handle), "ghalock-token-1a2b");
  EXPECT_EQ(std::getenv("GH_TOKEN"), nullptr) << "the process environment is left alone";
  EXPECT_EQ(std::getenv("GH_ACTIONS_LOCK_GITHUB_COM_TOKEN"), nullptr);

  // Without a token, token variables of the environment are passed on by name.
  env.set("GH_TOKEN", "users-own");
  entries = lockEnvironments("");
  // GH_TOKEN is the last but one name of the allow-list and the name after it is unset, so it ends
  // the result.
  ASSERT_EQ(entries.back(), (lockEnvironment{"GH_TOKEN", ""}));
}

// A repository without a lock file must cost nothing: no child process, no warning and no skipped
// workflow.
TEST_F(GHLock, NoLockFileRunsNoProbe) {
  auto state = setup();
  EXPECT_FALSE(state.lockfileInvalid);
  EXPECT_FALSE(state.lockAvailable);
  EXPECT_TRUE(state.lockEnvironments.empty());
  EXPECT_EQ(runs(), "");
  EXPECT_FALSE(contains(take(), "WARNING"));
  expectDecision(state, ".github/workflows/ci.yml", {.locked = false, .skip = false});
}

TEST_F(GHLock, LockedWorkflowWithTheEnvironmentToken) {
  // The key starts with `./` while the decision below is asked for the plain path, so this also
  // covers the cleaning on the way from the file to of().
  writeLockFile("workflows:\n  ./.github/workflows/ci.yml: []\n");
  env.set("KORVATINE_GITHUB_TOKEN", "ghalock-env-token-9c");
  auto state = setup();
  EXPECT_TRUE(state.lockAvailable);
  EXPECT_EQ(runs(), "actions-lock --help\n") << "with a token gh's own login is not asked";
  std::string handle = secrets::Register("ghalock-env-token-9c");
  // Guards the back() below. The token variables close the allow-list, so with a token the final
  // entry is the extension's own variable.
  ASSERT_GE(state.lockEnvironments.size(), 2u);
  EXPECT_EQ(state.lockEnvironments.back(), (lockEnvironment{"GH_ACTIONS_LOCK_GITHUB_COM_TOKEN", handle}));
  expectDecision(state, ".github/workflows/ci.yml", {.locked = true, .skip = false});
  EXPECT_FALSE(state.of(".github/workflows/CI.yml").locked) << "case counts";
  EXPECT_FALSE(contains(take(), "ghalock-env-token-9c"));
}

TEST_F(GHLock, LockedWorkflowWithoutAnyCredentials) {
  writeLockFile("workflows:\n  .github/workflows/ci.yml: []\n");
  // The extension probe still succeeds; the login probe alone fails. With no token either,
  // lockSetup reports the command as unavailable.
  env.set("FAKE_GH_AUTH_STATUS", "1");
  auto state = setup();
  EXPECT_FALSE(state.lockAvailable);
  EXPECT_EQ(runs(), "actions-lock --help\nauth status --hostname github.com\n");
  EXPECT_TRUE(contains(take(), "\"gh actions-lock\" has no GitHub credentials: Korvatine resolved no GitHub token "
                               "and gh isn't logged in"));
  expectDecision(state, ".github/workflows/ci.yml", {.locked = true, .skip = true});
  EXPECT_TRUE(contains(take(), "skipping the actions of \".github/workflows/ci.yml\": the workflow is locked in "
                               "\".github/workflows/actions.lock\" but \"gh actions-lock\" can't update it"));
  // A missing credential affects locked workflows alone; one that the lock file doesn't name can
  // still be updated.
  EXPECT_FALSE(state.of(".github/workflows/other.yml").skip);
}

TEST_F(GHLock, GHNotInstalled) {
  writeLockFile("workflows:\n  .github/workflows/ci.yml: []\n");
  env.set("PATH", scratch.path() + "/nowhere");
  // The token makes no difference: availability of the extension is checked before credentials, so
  // no environment entries are built either.
  env.set("GITHUB_TOKEN", "t");
  auto state = setup();
  EXPECT_FALSE(state.lockAvailable);
  EXPECT_TRUE(state.lockEnvironments.empty());
  EXPECT_TRUE(state.of(".github/workflows/ci.yml").skip);
}

TEST_F(GHLock, AnotherGHHostUsesTheGHLogin) {
  writeLockFile("workflows:\n  .github/workflows/ci.yml: []\n");
  env.set("GH_HOST", "ghe.example.com");
  // This token belongs to the public host. The login probe in the log and the empty values below
  // show that it isn't used for the other one.
  env.set("KORVATINE_GITHUB_TOKEN", "public-token");
  auto state = setup();
  EXPECT_TRUE(state.lockAvailable);
  EXPECT_EQ(runs(), "actions-lock --help\nauth status --hostname ghe.example.com\n");
  EXPECT_TRUE(contains(take(), "GH_HOST is \"ghe.example.com\", \"gh actions-lock\" uses the gh login"));
  std::vector<std::string> names;
  for (const auto& e : state.lockEnvironments) {
    names.push_back(e.Name);
    EXPECT_EQ(e.Value, "") << e.Name;
  }
  // PATH and GH_HOST are the allow-list variables set in this test, and they are passed by name,
  // so that `gh` talks to the same host when the target runs.
  EXPECT_EQ(names, (std::vector<std::string>{"PATH", "GH_HOST"}));
}

TEST_F(GHLock, InvalidLockFileSkipsTheGitHubWorkflowsOnly) {
  // The unclosed mapping can't be parsed, so it is unknown which workflows are locked. That is why
  // the decision below has `locked` false and yet `skip` true.
  writeLockFile("workflows: {\n");
  auto state = setup();
  EXPECT_TRUE(state.lockfileInvalid);
  EXPECT_EQ(runs(), "");
  EXPECT_TRUE(contains(take(), "skipping the actions of the workflows in \".github/workflows\": parsing "
                               ".github/workflows/actions.lock: "));
  expectDecision(state, ".github/workflows/ci.yml", {.locked = false, .skip = true});
  EXPECT_TRUE(contains(take(), "skipping the actions of \".github/workflows/ci.yml\": the workflow may be locked in "
                               "\".github/workflows/actions.lock\", which can't be read"));
  // These are outside the folder that the lock file covers. The last one lies in a subfolder of
  // it, and the parent folder must match exactly.
  EXPECT_FALSE(state.of(".gitea/workflows/ci.yml").skip);
  EXPECT_FALSE(state.of(".forgejo/workflows/ci.yml").skip);
  EXPECT_FALSE(state.of(".github/workflows/sub/ci.yml").skip);
}

// The generated lock target as the shell resource runs it: the token reaches
// gh and shows nowhere, and this process's environment never holds it.
TEST_F(GHLock, LockTargetGetsTheTokenThroughItsHandleOnly) {
  const std::string token = "ghalock-shell-token-5e";
  writeLockFile("workflows:\n  .github/workflows/ci.yml: []\n");
  env.set("KORVATINE_GITHUB_TOKEN", token);
  auto state = setup();
  ASSERT_TRUE(state.lockAvailable);
  Value environments = Value::array();
  for (const auto& e : state.lockEnvironments) {
    Value entry{{"name", e.Name}};
    // Leaves the value out when it is empty, so the shell resource takes the variable from the
    // environment instead of setting it to an empty string.
    if (!e.Value.empty()) entry["value"] = e.Value;
    environments.push_back(entry);
  }
  // BinDirectory is shared by the process, so it is pointed at the scratch directory for the two
  // runs and put back after them.
  std::string savedBin = core::tmp::BinDirectory;
  core::tmp::BinDirectory = scratch.path() + "/scripts";
  auto target = resources::shell::Shell::New(
      {{"command", lockCommand(".github/workflows/ci.yml")},
       {"environments", environments},
       {"changedif", {{"kind", "file/checksum"}, {"spec", {{"files", {std::string(kLockFile)}}}}}}});
  ASSERT_TRUE(target) << target.error().message();
  auto resolver = core::pathresolver::New(nullptr, root(), {});
  // Drops what setup logged, so that the checks at the end concern the output of the target's
  // runs.
  take();
  core::result::Target dry;
  // The dry run comes first, while the log still holds just the probe line; a command that slipped
  // past the DRY_RUN condition would add a second line.
  ASSERT_TRUE((*target)->Target({}, "", nullptr, resolver, true, dry));
  EXPECT_EQ(runs(), "actions-lock --help\n") << "nothing runs in a dry run";
  core::result::Target r;
  ASSERT_TRUE((*target)->Target({}, "", nullptr, resolver, false, r));
  core::tmp::BinDirectory = savedBin;
  // The fake records the token it received, which proves that the handle was resolved for the
  // child under both variable names.
  EXPECT_EQ(runs(), "actions-lock --help\nactions-lock .github/workflows/ci.yml token=" + token + " lock=" + token + "\n");
  EXPECT_EQ(std::getenv("GH_TOKEN"), nullptr);
  std::string logged = take();
  EXPECT_FALSE(contains(logged, token)) << logged;
  // The fake prints its token on purpose. Finding the masked line shows that its output did reach
  // the log, so the absence of the token isn't due to missing output.
  EXPECT_TRUE(contains(logged, "gh saw ****")) << logged;
  EXPECT_FALSE(contains(r.Description + r.Information + r.NewInformation, token));
  // The reported configuration includes the environment entries, another place where the plain
  // token could show up.
  Value shown = (*target)->ReportConfig().encode(record::Encoding{record::Format::JSON, false});
  EXPECT_FALSE(contains(shown.dump(), token));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::githubaction
