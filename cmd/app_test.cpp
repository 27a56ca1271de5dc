#include "cmd/app.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "lib/testservers/env.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::cmd {
namespace {

namespace log = core::log;

// Records what the dispatcher asks of the engine.
class FakeEngine : public UnavailableEngine {
 public:
  std::vector<std::string> calls;
  Status failRun;
  Status failClean;
  PolicyFiles pulled;
  std::vector<Manifest> composeSets;
  std::vector<std::string> composeOnly, composeIgnored;

  Status Prepare(const SpanContext&) override { return record("Prepare"); }
  Status Run(const SpanContext&) override {
    calls.push_back("Run");
    return failRun;
  }
  Status Show() override { return record("Show"); }
  Status Clean() override {
    calls.push_back("Clean");
    return failClean;
  }
  Status ManifestUpgrade(bool inPlace) override { return record(inPlace ? "ManifestUpgrade in-place" : "ManifestUpgrade"); }
  Status ValidateManifests(bool strict) override { return record(strict ? "ValidateManifests strict" : "ValidateManifests"); }
  Status ValidateCompose(const ComposeValidateOptions& o) override {
    std::string s = "ValidateCompose " + o.File;
    for (const auto& id : o.OnlyPolicyIDs) s += " only=" + id;
    return record(s);
  }
  Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>&, bool, bool,
                        const PushDetails& d) override {
    return record("PushToRegistry " + manifests.at(0) + " " + d.References.at(0) + " " + d.FileStore);
  }
  Status Scaffold(const std::string& dir) override { return record("Scaffold " + dir); }
  Result<PolicyFiles> PullPolicy(const std::string& ref, bool) override {
    calls.push_back("PullPolicy " + ref);
    if (ref == "broken") return fail("pull refused");
    return pulled;
  }
  Result<std::vector<Manifest>> ComposePolicies(const std::string& file, bool, const std::vector<std::string>& only,
                                                const std::vector<std::string>& ignored) override {
    calls.push_back("ComposePolicies " + file);
    composeOnly = only;
    composeIgnored = ignored;
    return composeSets;
  }
  Status Login(const std::string& url, const std::string&, const std::string&) override { return record("Login " + url); }
  Result<std::string> ConfigFilePath() override { return std::string("/home/u/.config/pelmo.json"); }

 private:
  Status record(const std::string& call) {
    calls.push_back(call);
    return {};
  }
};

class AppTest : public log::CapturedLogTest {
 protected:
  AppTest() : CapturedLogTest(log::LevelInfo) {}

  Runtime runtime() {
    Runtime rt;
    rt.engine = &engine;
    rt.out = &out;
    rt.err = &err;
    rt.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    rt.version = "0.126.0";
    rt.releaseIndexURL = indexURL;
    rt.releaseNotesURL = "https://notes.test/releases/";
    rt.httpGet = [this](const std::string& url) -> Result<std::string> {
      fetched.push_back(url);
      return indexBody;
    };
    rt.pelmoURL = "app.pelmo.test";
    return rt;
  }

  int run(const std::vector<std::string>& args) { return Execute(args, runtime()); }

  FakeEngine engine;
  io::StringWriter& console = out_;
  io::StringWriter out, err;
  std::map<std::string, std::string> env;
  std::string indexURL = "http://index.test/latest.json";
  std::string indexBody = R"({"latest": {"tag": "v0.126.0"}})";
  std::vector<std::string> fetched;
};

TEST_F(AppTest, EnvironmentReadings) {
  auto lookup = [](std::optional<std::string> v) {
    return [v](const std::string&) { return v; };
  };
  const std::pair<std::optional<std::string>, bool> bools[] = {
      {std::nullopt, false}, {"TRUE", true}, {"  TRUE  ", true}, {"1", true},
      {"yes", false},        {"", false},    {"False", false},
  };
  for (const auto& [value, want] : bools)
    EXPECT_EQ(getEnvBoolOrDefault(lookup(value), "X", false), want) << value.value_or("<unset>");
  EXPECT_TRUE(getEnvBoolOrDefault(lookup("maybe"), "X", true));

  log::SetLevel(log::LevelDebug);
  getEnvBoolOrDefault(lookup("yes"), "KORVATINE_X", false);
  EXPECT_EQ(console.str(),
            "DEBUG: invalid boolean value for environment variable \"KORVATINE_X\": \"yes\", defaulting to false\n");

  EXPECT_EQ(getEnvStringOrDefault(lookup("   "), "X", "workingdirectory"), "workingdirectory");
  EXPECT_EQ(getEnvStringOrDefault(lookup(" manifest\t"), "X", "workingdirectory"), "manifest");
  EXPECT_EQ(getEnvStringOrDefault(lookup(std::nullopt), "X", "d"), "d");
}

TEST_F(AppTest, VersionCheckFollowsTheEnvironmentAndTheCommandLine) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    bool checks;
  };
  const Case cases[] = {
      {std::nullopt, {"version"}, true},
      {"yes", {"version"}, true},
      {" TRUE ", {"version"}, false},
      {" TRUE ", {"version", "--disable-version-check=false"}, true},
      {std::nullopt, {"version", "--disable-version-check"}, false},
      {std::nullopt, {"completion", "bash"}, false},
      {std::nullopt, {"man"}, false},
      {std::nullopt, {"help"}, true},
  };
  for (const auto& c : cases) {
    env.clear();
    if (c.env) env["KORVATINE_DISABLE_VERSION_CHECK"] = *c.env;
    fetched.clear();
    run(c.args);
    EXPECT_EQ(!fetched.empty(), c.checks) << testing::PrintToString(c.args) << " env=" << c.env.value_or("<unset>");
  }
}

TEST_F(AppTest, EnvironmentDefaultsShowInHelp) {
  env["KORVATINE_RELATIVE_PATHS"] = "manifest";
  env["KORVATINE_DISABLE_CHANGELOG"] = "1";
  ASSERT_EQ(run({"pipeline", "diff", "--help"}), 0);
  EXPECT_NE(out.str().find("(env: KORVATINE_RELATIVE_PATHS) (default \"manifest\")\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("(env: KORVATINE_DISABLE_CHANGELOG) (default true)\n"), std::string::npos);
}

TEST_F(AppTest, RelativePathsFromTheEnvironmentUnlessGiven) {
  env["KORVATINE_RELATIVE_PATHS"] = "   ";
  run({"pipeline", "prepare"});
  EXPECT_EQ(engine.Options.ManifestOptions.RelativePaths, "workingdirectory");
  env["KORVATINE_RELATIVE_PATHS"] = "manifest";
  FakeEngine second;
  Runtime rt = runtime();
  rt.engine = &second;
  Execute({"pipeline", "prepare"}, rt);
  EXPECT_EQ(second.Options.ManifestOptions.RelativePaths, "manifest");
  FakeEngine third;
  rt.engine = &third;
  Execute({"pipeline", "prepare", "--relative-paths", "workingdirectory"}, rt);
  EXPECT_EQ(third.Options.ManifestOptions.RelativePaths, "workingdirectory");
}

TEST_F(AppTest, PipelineDiffFillsTheOptionsAndRuns) {
  ASSERT_EQ(run({"pipeline", "diff", "-c", "a.yaml", "--values", "v.yaml", "-i", "{a: 1}", "--secrets", "s.yaml",
                 "--pipeline-ids", "a, b", "--labels", "team:core,tier", "--labels", ":x,team:web", "--clean",
                 "--export-report-to-yaml"}),
            0)
      << console.str();
  const EngineOptions& o = engine.Options;
  ASSERT_EQ(o.Manifests.size(), 1u);
  EXPECT_EQ(o.Manifests[0].Manifests, (std::vector<std::string>{"a.yaml"}));
  EXPECT_EQ(o.Manifests[0].Values, (std::vector<std::string>{"v.yaml"}));
  EXPECT_EQ(o.Manifests[0].ValuesInline, (std::vector<std::string>{"{a: 1}"}));
  EXPECT_EQ(o.Manifests[0].Secrets, (std::vector<std::string>{"s.yaml"}));
  EXPECT_TRUE(o.Pipeline.DryRun);
  EXPECT_FALSE(o.Pipeline.Commit);
  EXPECT_FALSE(o.Pipeline.Push);
  EXPECT_TRUE(o.Pipeline.Clean);
  EXPECT_EQ(o.PipelineIDs, (std::vector<std::string>{"a", " b"}));
  ASSERT_TRUE(o.Labels.has_value());
  EXPECT_EQ(*o.Labels, (std::map<std::string, std::string>{{"team", "web"}, {"tier", ""}}));
  EXPECT_TRUE(o.ExportReportToYAML);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"Prepare", "Run", "Clean"}));
  EXPECT_NE(console.str().find("WARNING: Ignoring label with empty key: \":x\"\n"), std::string::npos);
}

TEST_F(AppTest, NoLabelsLeavesNoFilter) {
  ASSERT_EQ(run({"pipeline", "diff", "--labels", ":only"}), 0);
  EXPECT_FALSE(engine.Options.Labels.has_value());
}

TEST_F(AppTest, ApplyTakesItsSwitchesAndWarnsWhenDeprecated) {
  ASSERT_EQ(run({"apply", "--commit=false", "--clean-git-branches", "--existing-only"}), 0);
  const PipelineOptions& p = engine.Options.Pipeline;
  EXPECT_FALSE(p.Commit);
  EXPECT_TRUE(p.Push);
  EXPECT_TRUE(p.CleanGitBranches);
  EXPECT_TRUE(p.ExistingOnly);
  EXPECT_FALSE(p.DryRun);
  EXPECT_NE(console.str().find("WARNING: Deprecated command, please instead use `korvatine pipeline apply`\n"),
            std::string::npos);
  for (const auto& [cmd, text] : std::vector<std::pair<std::string, std::string>>{
           {"diff", "`korvatine pipeline diff`"},
           {"prepare", "`korvatine pipeline prepare`"},
           {"show", "`korvatine manifest show`"}}) {
    console.clear();
    FakeEngine e;
    Runtime rt = runtime();
    rt.engine = &e;
    EXPECT_EQ(Execute({cmd}, rt), 0) << cmd;
    EXPECT_NE(console.str().find("WARNING: Deprecated command, please instead use " + text + "\n"), std::string::npos)
        << cmd;
  }
}

TEST_F(AppTest, FailingApplyStillCleansAndExitsOne) {
  engine.failRun = fail("push failed for https://user:secret@forge.test/repo");
  EXPECT_EQ(run({"pipeline", "apply", "--clean"}), 1);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"Prepare", "Run", "Clean"}));
  EXPECT_EQ(console.str(),
            "ERROR: ✗ push failed for https://****:****@forge.test/repo\n"
            "ERROR: command failed: push failed for https://****:****@forge.test/repo\n");
  EXPECT_TRUE(fetched.empty());  // no release check after a failure
}

TEST_F(AppTest, FailingCleanIsOnlyLogged) {
  engine.failClean = fail("busy");
  EXPECT_EQ(run({"pipeline", "prepare", "--clean"}), 0);
  EXPECT_NE(console.str().find("ERROR: error in prepare clean - busy\n"), std::string::npos);
}

TEST_F(AppTest, PolicyReferencesComeFirst) {
  engine.pulled = {{"policy/korvatine.yaml"}, {"policy/values.yaml"}, {"policy/secrets.yaml"}, {"asset.sh"}};
  ASSERT_EQ(run({"pipeline", "apply", "ghcr.io/x/policy:1.0", "-c", "local.yaml", "-v", "local-values.yaml"}), 0);
  const Manifest& m = engine.Options.Manifests.at(0);
  EXPECT_EQ(m.Manifests, (std::vector<std::string>{"policy/korvatine.yaml", "local.yaml"}));
  EXPECT_EQ(m.Values, (std::vector<std::string>{"policy/values.yaml", "local-values.yaml"}));
  EXPECT_EQ(m.Secrets, (std::vector<std::string>{"policy/secrets.yaml"}));
  EXPECT_EQ(engine.calls.front(), "PullPolicy ghcr.io/x/policy:1.0");

  FakeEngine e;
  Runtime rt = runtime();
  rt.engine = &e;
  ASSERT_EQ(Execute({"pipeline", "apply", ""}, rt), 0);
  EXPECT_EQ(e.calls, (std::vector<std::string>{"Prepare", "Run"}));
}

TEST_F(AppTest, PolicyPullFailureEndsBeforeTheRun) {
  EXPECT_EQ(run({"pipeline", "diff", "broken"}), 1);
  EXPECT_EQ(console.str(), "ERROR: command failed: pull refused\n");
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"PullPolicy broken"}));
}

TEST_F(AppTest, ManifestShowGraphFlavor) {
  EXPECT_EQ(run({"manifest", "show", "--graph", "--graph-flavor", "svg"}), 1);
  EXPECT_EQ(console.str(), "ERROR: Invalid graph flavor: invalid graph flavor \"svg\": must be 'dot' or 'mermaid'\n");
  EXPECT_TRUE(engine.calls.empty());

  FakeEngine e;
  Runtime rt = runtime();
  rt.engine = &e;
  EXPECT_EQ(Execute({"manifest", "show", "--graph-flavor", "svg", "--disable-prepare"}, rt), 0);
  EXPECT_EQ(e.calls, (std::vector<std::string>{"Show"}));
  EXPECT_TRUE(e.templatingDiff);

  FakeEngine g;
  rt.engine = &g;
  EXPECT_EQ(Execute({"manifest", "show", "--graph", "--graph-flavor", "mermaid"}, rt), 0);
  EXPECT_EQ(g.Options.GraphOutput, "graph");
  EXPECT_EQ(g.Options.GraphFlavor, "mermaid");
  EXPECT_EQ(g.calls, (std::vector<std::string>{"Prepare", "Show"}));
}

TEST_F(AppTest, ManifestCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> calls;
  };
  std::string cwd = std::filesystem::current_path().string();
  const Case cases[] = {
      {{"manifest", "init"}, 0, {"Scaffold ."}},
      {{"manifest", "init", "policy"}, 0, {"Scaffold policy"}},
      {{"manifest", "push", ".", "-t", "ghcr.io/x:1"}, 0, {"PushToRegistry korvatine.d ghcr.io/x:1 ."}},
      {{"manifest", "push", "", "-t", "ghcr.io/x:1", "-c", "m.yaml"}, 0, {"PushToRegistry m.yaml ghcr.io/x:1 " + cwd}},
      {{"manifest", "push", "."}, 1, {}},
      {{"manifest", "upgrade", "-i"}, 0, {"ManifestUpgrade in-place"}},
      {{"manifest", "validate", "--strict"}, 0, {"ValidateManifests strict"}},
      {{"compose", "validate", "-f", "c.yaml", "--only-policy-ids", "a, b"}, 0, {"ValidateCompose c.yaml only=a only=b"}},
  };
  for (const auto& c : cases) {
    FakeEngine e;
    Runtime rt = runtime();
    rt.engine = &e;
    EXPECT_EQ(Execute(c.args, rt), c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(e.calls, c.calls) << testing::PrintToString(c.args);
  }
  EXPECT_NE(console.str().find("ERROR: At least one tag must be specified\n"), std::string::npos);
}

TEST_F(AppTest, UpgradeSwitchesTemplatingOff) {
  ASSERT_EQ(run({"manifest", "upgrade", "-c", "a.yaml", "--pipeline-ids", "x"}), 0);
  EXPECT_TRUE(engine.Options.Config.DisableTemplating);
  EXPECT_EQ(engine.Options.Manifests.at(0).Manifests, (std::vector<std::string>{"a.yaml"}));
  EXPECT_EQ(engine.Options.PipelineIDs, (std::vector<std::string>{"x"}));
}

TEST_F(AppTest, ComposeApplyTrimsPolicyIDs) {
  engine.composeSets = {Manifest{{"p1/korvatine.yaml"}, {}, {}, {}, ""}, Manifest{{"p2/korvatine.yaml"}, {}, {}, {}, ""}};
  ASSERT_EQ(run({"compose", "apply", "--only-policy-ids", "a, b", "--ignored-policy-ids", " c ,", "--validate-schema"}),
            0);
  EXPECT_EQ(engine.composeOnly, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(engine.composeIgnored, (std::vector<std::string>{"c", ""}));
  EXPECT_EQ(engine.Options.Manifests.size(), 2u);
  EXPECT_TRUE(engine.composeValidateSchema);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"ComposePolicies korvatine-compose.yaml", "Prepare", "Run"}));
}

TEST_F(AppTest, PelmoNeedsExperimental) {
  EXPECT_EQ(run({"pelmo", "login", "https://app.pelmo.test"}), 1);
  EXPECT_EQ(console.str(),
            "WARNING: The 'login' feature requires the flag experimental to work, such as:\n"
            "\t`korvatine pelmo login --experimental` app.pelmo.test\n");
  EXPECT_TRUE(engine.calls.empty());

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"pelmo", "login", "--experimental", "a", "b"}, "ERROR: can only login to one URL at a time\n"},
      {{"pelmo", "login", "--experimental"}, "Experimental Mode Enabled\nERROR: missing URL to login to\n"},
      {{"pelmo", "logout", "--experimental"}, "Experimental Mode Enabled\nERROR: missing URL to logout from\n"},
      {{"pelmo", "config"},
       "WARNING: The 'config' feature requires the flag experimental to work, such as:\n"
       "\t`korvatine pelmo config --experimental`\n"},
  };
  for (const auto& [args, want] : cases) {
    console.clear();
    EXPECT_EQ(run(args), 1) << testing::PrintToString(args);
    EXPECT_NE(console.str().find(want), std::string::npos) << console.str();
  }

  console.clear();
  EXPECT_EQ(run({"pelmo", "config", "--experimental"}), 0);
  EXPECT_NE(console.str().find("Config file located at \"/home/u/.config/pelmo.json\"\n"), std::string::npos);
  EXPECT_TRUE(engine.experimental);
  EXPECT_EQ(run({"pelmo", "login", "--experimental", "https://app.pelmo.test"}), 0);
  EXPECT_EQ(engine.calls.back(), "Login https://app.pelmo.test");
}

TEST_F(AppTest, ShortFailureTextForSchemasAndPelmo) {
  EXPECT_EQ(run({"jsonschema"}), 1);
  EXPECT_EQ(console.str(), "ERROR: ✗ generating JSON schemas is not available in this build yet\nERROR: command failed\n");
}

// Runs `body` with the working directory set to `dir`.
template <class F>
void inDirectory(const std::filesystem::path& dir, F body) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "cmd-app-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path = templ;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST_F(AppTest, LocalCheckoutOutsideARepository) {
  TempDir d;
  inDirectory(d.path, [&] { EXPECT_EQ(run({"pipeline", "diff", "--local-checkout"}), 1); });
  EXPECT_NE(console.str().find("ERROR: ✗ --local-checkout: \"" + d.path.string() + "\" is not inside a git repository\n"),
            std::string::npos)
      << console.str();
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(AppTest, LocalCheckoutOfARepository) {
  TempDir d;
  std::string git = "git -C '" + d.path.string() + "' ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "remote add origin https://github.com/o/r.git").c_str()), 0);
  std::filesystem::create_directories(d.path / "sub");
  inDirectory(d.path / "sub", [&] { EXPECT_EQ(run({"pipeline", "diff", "--local-checkout", "--debug"}), 0); });
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"Prepare", "Run"}));
  ASSERT_NE(engine.Options.Pipeline.LocalCheckout, nullptr);
  EXPECT_EQ(engine.Options.Pipeline.LocalCheckout->Directory, d.path.string());
  EXPECT_TRUE(engine.Options.DisablePelmoReport);
  EXPECT_NE(console.str().find("DEBUG: not publishing reports to Pelmo: scms read the local checkout \"" +
                               d.path.string() + "\"\n"),
            std::string::npos)
      << console.str();

  // Asked not to publish already: no word about it.
  FakeEngine quiet;
  Runtime rt = runtime();
  rt.engine = &quiet;
  console.clear();
  inDirectory(d.path, [&] {
    EXPECT_EQ(Execute({"compose", "diff", "--local-checkout", "--disable-pelmo-report", "--debug"}, rt), 0);
  });
  EXPECT_NE(quiet.Options.Pipeline.LocalCheckout, nullptr);
  EXPECT_EQ(console.str().find("not publishing reports"), std::string::npos);

  // A repository without remotes can't stand in for any scm.
  TempDir bare;
  ASSERT_EQ(std::system(("git -C '" + bare.path.string() + "' init -q").c_str()), 0);
  FakeEngine none;
  rt.engine = &none;
  console.clear();
  inDirectory(bare.path, [&] { EXPECT_EQ(Execute({"diff", "--local-checkout"}, rt), 1); });
  EXPECT_NE(console.str().find("ERROR: ✗ --local-checkout: "), std::string::npos) << console.str();
  EXPECT_TRUE(none.calls.empty());
}

TEST_F(AppTest, UniqueTemporaryDirectoryFailureEndsTheCommand) {
  // A TMPDIR that is a file: no directory can be made in it.
  std::string file = (std::filesystem::temp_directory_path() / "cmd-app-test-XXXXXX").string();
  int fd = mkstemp(file.data());
  ASSERT_GE(fd, 0);
  close(fd);
  int status;
  {
    testservers::ScopedEnv tmp("TMPDIR", file);
    status = run({"version", "--unique-tmp-dir"});
  }
  std::filesystem::remove(file);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.str().rfind("ERROR: failed to initialize unique tmp dir: ", 0), 0u) << console.str();
  EXPECT_EQ(console.str().find("VERSION"), std::string::npos);
  EXPECT_TRUE(fetched.empty());
}

TEST_F(AppTest, DebugFlagLowersTheLevel) {
  ASSERT_EQ(run({"version", "--debug", "--disable-version-check"}), 0);
  EXPECT_TRUE(log::IsDebug());
}

TEST_F(AppTest, FrameworkErrorsEndWithStatusOne) {
  EXPECT_EQ(run({"pipeline", "diff", "a", "b"}), 1);
  EXPECT_EQ(err.str().rfind("Error: accepts at most 1 arg(s), received 2\nUsage:\n", 0), 0u);
  EXPECT_EQ(console.str(), "ERROR: ✗ accepts at most 1 arg(s), received 2\n");
  console.clear();
  EXPECT_EQ(run({"manifest", "pull"}), 1);
  EXPECT_EQ(console.str(), "ERROR: ✗ accepts 1 arg(s), received 0\n");
  console.clear();
  EXPECT_EQ(run({"version", "extra"}), 1);
  EXPECT_EQ(console.str(), "ERROR: ✗ unknown command \"extra\" for \"korvatine version\"\n");
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(AppTest, ManErrorsCarryNoUsage) {
  EXPECT_EQ(run({"man", "x"}), 1);
  EXPECT_EQ(err.str(), "Error: unknown command \"x\" for \"korvatine man\"\n");
}

TEST_F(AppTest, GroupsAloneShowHelp) {
  for (const char* group : {"manifest", "pipeline", "pelmo", "compose"}) {
    out.clear();
    EXPECT_EQ(run({group}), 0) << group;
    EXPECT_NE(out.str().find("Available Commands:"), std::string::npos) << group;
  }
  EXPECT_TRUE(fetched.empty());
}

TEST_F(AppTest, TheTreeAsHelpListsIt) {
  ASSERT_EQ(run({"manifest", "--help"}), 0);
  EXPECT_EQ(out.str(),
            "manifest executes specific manifest task such as upgrade\n\n"
            "Usage:\n"
            "  korvatine manifest [command]\n\n"
            "Available Commands:\n"
            "  init        init a new Korvatine policy\n"
            "  pull        pull manifest(s) from an OCI registry\n"
            "  push        push manifest(s) to an OCI registry\n"
            "  show        show manifest(s) which will be executed\n"
            "  upgrade     upgrade executes manifest upgrade task\n"
            "  validate    validate manifest(s) against the Korvatine schema\n\n"
            "Flags:\n"
            "  -h, --help   help for manifest\n\n"
            "Global Flags:\n"
            "      --debug                   Debug Output\n"
            "      --disable-version-check   Disable version check (env: KORVATINE_DISABLE_VERSION_CHECK)\n"
            "      --experimental            Enable Experimental mode\n"
            "      --unique-tmp-dir          Use a unique temporary directory to allow running multiple Korvatine "
            "instances in parallel\n\n"
            "Use \"korvatine manifest [command] --help\" for more information about a command.\n");
}

// A command line naming a top-level command builds only that branch; every
// command in it must read exactly as in the whole tree.
TEST_F(AppTest, ABranchBuiltAloneReadsAsInTheWholeTree) {
  env["KORVATINE_RELATIVE_PATHS"] = "manifest";
  App whole(runtime());
  std::function<void(const cli::Command&, const cli::Command&)> same = [&](const cli::Command& a,
                                                                          const cli::Command& b) {
    EXPECT_EQ(a.helpString(), b.helpString()) << a.commandPath();
    EXPECT_EQ(a.useLine(), b.useLine()) << a.commandPath();
    ASSERT_EQ(a.children().size(), b.children().size()) << a.commandPath();
    for (size_t i = 0; i < a.children().size(); ++i) same(*a.children()[i], *b.children()[i]);
  };
  for (const auto& top : whole.root().children()) {
    const std::string name = top->name();
    App alone(runtime(), {name, "--help"});
    if (name == "docs" || name == "man") {
      // They document the whole tree.
      EXPECT_EQ(alone.root().children().size(), whole.root().children().size()) << name;
      continue;
    }
    ASSERT_EQ(alone.root().children().size(), 1u) << name;
    same(*alone.root().children()[0], *top);
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--debug", "version"}, {"help", "version"}, {"versio"}, {"__complete", "pipeline", ""}}) {
    App app(runtime(), args);
    EXPECT_EQ(app.root().children().size(), whole.root().children().size()) << testing::PrintToString(args);
  }
}

TEST_F(AppTest, PushHelpShowsItsDefaults) {
  ASSERT_EQ(run({"manifest", "push", "--help"}), 0);
  EXPECT_NE(out.str().find("  -c, --config stringArray    Sets config file or directory."), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("'korvatine.d' (default [korvatine.d])\n"), std::string::npos);
  EXPECT_NE(out.str().find("--policy string         Sets policy file containing policy metadata information "
                           "(default \"Policy.yaml\")\n"),
            std::string::npos);
  EXPECT_NE(out.str().find("  -t, --tag stringArray"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::cmd
