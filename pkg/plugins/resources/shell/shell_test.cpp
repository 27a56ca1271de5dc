#include "pkg/plugins/resources/shell/shell.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/process/testing.hpp"
#include "lib/secrets/secrets.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::resources::shell {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class ShellResource : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    savedBin = core::tmp::BinDirectory;
    core::tmp::BinDirectory = dir / "bin";
    std::filesystem::create_directory(dir / "work");
  }
  void TearDown() override {
    core::tmp::BinDirectory = savedBin;
    CapturedLogTest::TearDown();
  }
  pr::Resolver resolver() const { return pr::New(nullptr, dir / "work", {}); }

  std::unique_ptr<Shell> make(const Value& spec) {
    auto s = Shell::New(spec);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
  }
  // A resource whose processes go to the fake runner.
  std::unique_ptr<Shell> fake(const Value& spec) {
    auto s = make(spec);
    s->setExecutor(std::make_unique<nativeCommandExecutor>(runner));
    return s;
  }
  std::string scriptPath(const std::string& text) { return dir / ("bin/" + hash::Sha256Hex(text) + ".sh"); }

  TempDir dir;
  std::string savedBin;
  std::shared_ptr<process::testing::FakeRunner> runner = std::make_shared<process::testing::FakeRunner>();
};

TEST_F(ShellResource, DefaultRunIsTheInterpreterWithTheScriptAndTheDefaultEnvironment) {
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("LC_ALL");
  runner->answer = [](const process::Command&) -> Result<process::Outcome> { return process::Outcome{0, 0, "1.2.3\n", ""}; };
  core::result::Source r;
  ASSERT_TRUE(fake({{"command", "echo 1.2.3"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "1.2.3");
  EXPECT_EQ(r.Result, "✔");
  EXPECT_EQ(r.Description, "shell command executed successfully");
  ASSERT_EQ(runner->commands.size(), 1u);
  const auto& c = runner->commands[0];
  EXPECT_EQ(c.argv, (std::vector<std::string>{"/bin/sh", scriptPath("echo 1.2.3")}));
  EXPECT_EQ(c.dir, dir / "work");
  ASSERT_EQ(c.env.size(), 8u);
  EXPECT_TRUE(c.env[0].starts_with("PATH="));
  EXPECT_EQ(c.env[1], "HOME=/home/someone");
  EXPECT_EQ(c.env[6], "LC_ALL=");
  EXPECT_EQ(c.env[7], "KORVATINE_PIPELINE_STAGE=source");
  EXPECT_EQ(dir.read("bin/" + hash::Sha256Hex("echo 1.2.3") + ".sh"), "echo 1.2.3");
  struct stat st{};
  ::stat(scriptPath("echo 1.2.3").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ShellResource, ConfiguredEnvironments) {
  ::setenv("FOO", "bar", 1);
  ::unsetenv("KORVATINE_NOT_SET");
  struct Case {
    Value environments;
    bool target;
    std::vector<std::string> want;
  } cases[] = {
      {Value::array({{{"name", "FOO"}}}), true, {"FOO=bar", "KORVATINE_PIPELINE_STAGE=target", "DRY_RUN=true"}},
      {Value::array(), false, {"KORVATINE_PIPELINE_STAGE=condition"}},
      {Value::array({{{"name", "FOO"}, {"value", ""}}}), false, {"FOO=", "KORVATINE_PIPELINE_STAGE=condition"}},
      {Value::array({{{"name", "KORVATINE_NOT_SET"}}}), false, {"KORVATINE_NOT_SET=", "KORVATINE_PIPELINE_STAGE=condition"}},
  };
  for (const auto& c : cases) {
    runner->commands.clear();
    auto s = fake({{"command", "true"}, {"environments", c.environments}});
    if (c.target) {
      core::result::Target r;
      ASSERT_TRUE(s->Target({}, "", nullptr, resolver(), true, r));
    } else {
      bool pass = false;
      std::string msg;
      ASSERT_TRUE(s->Condition({}, "", nullptr, resolver(), pass, msg));
      EXPECT_TRUE(pass);
      EXPECT_EQ(msg, "shell condition of type \"console/output\", passing");
    }
    ASSERT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(runner->commands[0].env, c.want) << c.environments.dump();
  }
  EXPECT_TRUE(contains(take(), "environment variable \"KORVATINE_NOT_SET\" not found, skipping"));
}

TEST_F(ShellResource, RefusedSpecs) {
  struct Case {
    Value spec;
    const char* error;
    const char* logged;
  } cases[] = {
      {{{"command", ""}}, "Invalid spec for shell resource: command is empty.", ""},
      {{{"command", "x"}, {"workdir", "manifest://d"}},
       "workdir \"manifest://d\" is not allowed: the shell resource does not support \"manifest://\" paths", ""},
      {{{"command", "x"}, {"environments", {{{"name", "A"}}, {{"name", "A"}}, {{"name", "B"}}, {{"name", "A"}}, {{"name", "B"}}}}},
       "wrong configuration", "duplicated environment variable found: [\"A,A,B\"]"},
      {{{"command", "x"}, {"environments", {{{"name", "DRY_RUN"}}}}}, "wrong configuration",
       "environment variable \"DRY_RUN\" is defined and overridden by the Korvatine process"},
      {{{"command", "x"}, {"environments", {{{"value", "v"}}}}}, "wrong configuration",
       "error with environment variable \"\" - \"parameter \\\"name\\\" is required\""},
      {{{"command", "x"}, {"changedif", {{"kind", "ExitCode"}}}}, "shell success criteria \"ExitCode\" is not supported by Korvatine", ""},
      {{{"command", "x"}, {"changedif", {{"kind", "exitcode"}, {"spec", {{"success", 5}, {"failure", 5}}}}}},
       "wrong exit spec", "exit code can't be the same for success and failure - 5"},
      {{{"command", "x"}, {"changedif", {{"kind", "file/checksum"}, {"spec", {{"files", Value::array()}}}}}},
       "wrong checksum spec", "missing files for monitoring checksum changes"},
  };
  for (const auto& c : cases) {
    take();
    auto s = Shell::New(c.spec);
    ASSERT_FALSE(s) << c.spec.dump();
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_TRUE(contains(take(), c.logged)) << c.spec.dump();
  }
  EXPECT_TRUE(Shell::New(Value{{"command", "x"}}).has_value());
  // A spec without a kind is the console criterion's, which reads no spec.
  auto noKind = Shell::New(Value{{"command", "x"}, {"changedif", {{"spec", {{"success", 5}, {"failure", 5}}}}}});
  ASSERT_TRUE(noKind);
  EXPECT_EQ((*noKind)->spec().ChangedIf.Kind, "console/output");
  auto empty = Shell::New(Value{{"command", ""}});
  EXPECT_TRUE(empty.error().is(ErrEmptyCommand));
}

TEST_F(ShellResource, SourceValueReachesTheCommandAsOneArgument) {
  const std::string value = "a b; touch pwned'q $(touch pwned2) `touch pwned3`";
  core::result::Target r;
  ASSERT_TRUE(make({{"command", "printf '[%s]'"}})->Target({}, value, nullptr, resolver(), false, r));
  EXPECT_EQ(r.Result, "⚠");
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Information, "unknown");
  EXPECT_EQ(r.Description, "ran shell command \"printf '[%s]' 'a b; touch pwned'\\\\''q $(touch pwned2) `touch pwned3`'\"");
  EXPECT_TRUE(contains(take(), "[a b; touch pwned'q $(touch pwned2) `touch pwned3`]"));
  for (const char* f : {"work/pwned", "work/pwned2", "work/pwned3"}) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  EXPECT_EQ(quoteShellWord("it's"), "'it'\\''s'");
}

TEST_F(ShellResource, TargetsByCriterion) {
  struct Case {
    Value changedif;
    std::string script;
    bool ok;
    bool changed;
  } cases[] = {
      {Value(), "echo changed", true, true},
      {Value(), "true", true, false},
      {Value(), "echo", true, false},
      {Value(), "echo x; exit 1", false, false},
      {{{"kind", "exitcode"}}, "exit 2", true, true},
      {{{"kind", "exitcode"}}, "echo x", true, false},
      {{{"kind", "exitcode"}}, "exit 3", false, false},
      {{{"kind", "exitcode"}, {"spec", {{"success", 1}}}}, "true", true, true},
      {{{"kind", "exitcode"}, {"spec", {{"success", 1}}}}, "exit 1", true, false},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "echo new > f.txt", true, true},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "echo old > f.txt", true, false},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "rm f.txt", false, false},
      // A failing command did not succeed, whatever its files show.
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "exit 4", false, false},
  };
  for (const auto& c : cases) {
    dir.write("work/f.txt", "old\n");
    Value spec{{"command", c.script}};
    if (!c.changedif.is_null()) spec["changedif"] = c.changedif;
    core::result::Target r;
    auto st = make(spec)->Target({}, "", nullptr, resolver(), false, r);
    EXPECT_EQ(st.has_value(), c.ok) << spec.dump();
    if (!st) { EXPECT_EQ(st.error().message(), "Shell command exited on error."); }
    if (!st) { EXPECT_TRUE(st.error().is(ExecutionFailedError)); }
    EXPECT_EQ(r.Changed, c.changed) << spec.dump() << (st ? "" : st.error().message());
    if (st) { EXPECT_EQ(r.Result, c.changed ? "⚠" : "✔") << spec.dump(); }
  }
}

// A secret handed to a command (the lock token) is masked wherever its command
// line or output is shown: the log and the target's description.
TEST_F(ShellResource, RegisteredSecretsAreMaskedInWhatIsShown) {
  const std::string token = "tok-0123456789-secret";
  secrets::Register(token);
  core::result::Target r;
  auto st = make(Value{{"command", "echo " + token + " https://u:pw@example.test/x"}})
                ->Target({}, "", nullptr, resolver(), false, r);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  const std::string logged = take();
  for (const std::string* text : std::initializer_list<const std::string*>{&logged, &r.Description}) {
    EXPECT_FALSE(contains(*text, token)) << *text;
    EXPECT_FALSE(contains(*text, "pw@")) << *text;
  }
  EXPECT_TRUE(contains(r.Description, "echo **** https://****:****@example.test/x")) << r.Description;
  const auto shown = logged.find("following output:");
  ASSERT_NE(shown, std::string::npos) << logged;
  EXPECT_NE(logged.find("**** https://****:****@example.test/x", shown), std::string::npos) << logged;
}

TEST_F(ShellResource, SourcesAndConditionsByCriterion) {
  dir.write("work/f.txt", "old\n");
  struct Case {
    Value changedif;
    std::string script;
    const char* sourceError;  // null: success
    int condition;            // 1 pass, 0 fail, -1 error
  } cases[] = {
      {Value(), "exit 1", "shell command failed. Expected exit code 0 but got 1", 0},
      {{{"kind", "exitcode"}}, "exit 1", "shell command failed. Expected exit code 0 but got 1", -1},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt", dir / "work/f.txt"}}}}}, "echo old > f.txt", nullptr, 1},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "echo new > f.txt; echo old > f.txt", nullptr, 1},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "echo x >> f.txt", "monitored checksum changed", 0},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"."}}}}}, "true", "missing monitored file checksum", -1},
      {{{"kind", "file/checksum"}, {"spec", {{"files", {"f.txt"}}}}}, "exit 1", "shell command failed. Expected exit code 0 but got 1", 0},
  };
  for (const auto& c : cases) {
    Value spec{{"command", c.script}};
    if (!c.changedif.is_null()) spec["changedif"] = c.changedif;
    dir.write("work/f.txt", "old\n");
    core::result::Source r;
    auto st = make(spec)->Source({}, resolver(), r);
    if (c.sourceError) {
      ASSERT_FALSE(st) << spec.dump();
      EXPECT_EQ(st.error().message(), c.sourceError);
    } else {
      EXPECT_TRUE(st) << spec.dump() << (st ? "" : st.error().message());
    }
    dir.write("work/f.txt", "old\n");
    bool pass = false;
    std::string msg;
    auto cs = make(spec)->Condition({}, "", nullptr, resolver(), pass, msg);
    EXPECT_EQ(cs.has_value(), c.condition >= 0) << spec.dump();
    if (cs) { EXPECT_EQ(pass, c.condition == 1) << spec.dump(); }
  }
}

TEST_F(ShellResource, OutputExitCodesInterpreterAndWorkDir) {
  core::result::Source r;
  ASSERT_TRUE(make({{"command", "printf 'a\\n\\n'"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "a\n");
  EXPECT_FALSE(make({{"command", "pwd"}, {"workdir", "sub"}})->Source({}, resolver(), r)) << "a missing directory";
  std::filesystem::create_directory(dir / "work/sub");
  ASSERT_TRUE(make({{"command", "pwd"}, {"workdir", "sub"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, dir / "work/sub");
  ASSERT_TRUE(make({{"command", "pwd"}, {"workdir", dir.path()}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, dir.path());
  // bash with -e stops at the first failure; -u refuses unset variables.
  auto st = make({{"command", "false; echo after"}, {"shell", "/bin/bash -e"}})->Source({}, resolver(), r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "shell command failed. Expected exit code 0 but got 1");
  ASSERT_TRUE(make({{"command", "echo ${BASH_VERSION:+bash}"}, {"shell", "/bin/bash  -eu"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "bash");

  take();
  st = make({{"command", "kill -9 $$"}})->Source({}, resolver(), r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "shell command failed. Expected exit code 0 but got -1");
  EXPECT_TRUE(contains(take(), "exited on error (exit code -1)"));

  st = make({{"command", "true"}, {"shell", "/no/such/shell"}})->Source({}, resolver(), r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("running source script: ")) << st.error().message();
  bool pass = true;
  std::string msg;
  st = make({{"command", "true"}, {"shell", "/no/such/shell"}})->Condition({}, "", nullptr, resolver(), pass, msg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed while running condition script - ")) << st.error().message();
}

TEST_F(ShellResource, ScriptFileReplacesALinkAndStaysPrivate) {
  dir.write("victim", "keep");
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_symlink(dir / "victim", scriptPath("echo hi"));
  core::result::Source r;
  ASSERT_TRUE(make({{"command", "echo hi"}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "hi");
  EXPECT_EQ(dir.read("victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(scriptPath("echo hi")));
}

class ChangedFilesHandler : public core::pipeline::scm::FakeHandler {
 public:
  std::string askedFor;
  Result<std::vector<std::string>> GetChangedFiles(const std::string& d) override {
    askedFor = d;
    return std::vector<std::string>{"go.sum"};
  }
};

TEST_F(ShellResource, TargetWithScmListsChangedFilesAndReportShowsLittle) {
  ChangedFilesHandler scm;
  scm.directory = dir / "work";
  core::result::Target r;
  auto s = make({{"command", "true"}, {"shell", "/bin/sh"}, {"environments", {{{"name", "TOKEN"}, {"value", "s3cret"}}}}});
  ASSERT_TRUE(s->Target({}, "1.0", &scm, resolver(), true, r));
  EXPECT_EQ(r.Result, "✔");
  EXPECT_EQ(r.Information, "1.0");
  EXPECT_EQ(r.NewInformation, "1.0");
  EXPECT_EQ(r.Files, std::vector<std::string>{"go.sum"});
  EXPECT_EQ(scm.askedFor, dir / "work");
  Value shown = s->ReportConfig().encode(record::Encoding{record::Format::YAML, false});
  EXPECT_EQ(shown, (Value{{"command", "true"}, {"changedif", {{"kind", "console/output"}}}})) << shown.dump();
  Value json = s->ReportConfig().encode(record::Encoding{record::Format::JSON, false});
  EXPECT_FALSE(contains(json.dump(), "s3cret"));
  EXPECT_TRUE(json.contains("WorkDir")) << json.dump();
}

TEST(Secrets, ShellEnvironmentGetsTheValueOfAHandle) {
  std::string handle = secrets::Register("secrets-test-lock-token");
  Environments list{{"GH_TOKEN", handle}, {"PLAIN", std::string("korvatine-secret:nothing")}};
  EXPECT_EQ(list.ToStringSlice(), (std::vector<std::string>{"GH_TOKEN=secrets-test-lock-token", "PLAIN=korvatine-secret:nothing"}));
  EXPECT_EQ(*list[0].Value, handle) << "the settings keep the handle";
}

}  // namespace
}  // namespace korvatine::plugins::resources::shell
