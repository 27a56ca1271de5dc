/*
 * Runs targets against a fake scm handler and a probe resource kind, inside a temporary directory.
 * The resource's spec scripts what it reports, the handler logs the scm calls it gets, and the
 * tests compare both with Result, ToPush and the files on disk. Targets made in one test share the
 * handler, so its calls, commit messages and injected errors carry over from one case to the next
 * unless reset.
 */
#include "pkg/core/pipeline/target/target.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/fs/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::target {
namespace {

namespace fs = std::filesystem;
using resource::ScopedTestKind;
using ::korvatine::fs::testing::readFile;

class TargetTest : public log::CapturedLogTest {
 protected:
  // Info level is needed because the outcome line and the existing-only notice, both checked
  // below, are logged with Infof.
  TargetTest() : CapturedLogTest(log::LevelInfo) {}
  void SetUp() override {
    CapturedLogTest::SetUp();
    std::string templ = (fs::temp_directory_path() / "target-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the directory name is copied to dir_ only
    // after this call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    handler_ = std::make_shared<scm::FakeHandler>();
    // The checkout is a subdirectory of dir_, so a path that climbs out with ".." still lands
    // where the test can see it and TearDown removes it.
    handler_->directory = dir_ + "/checkout";
    fs::create_directories(handler_->directory);
    // Known content lets a test tell an untouched file ("old") from a written one.
    std::ofstream(handler_->directory + "/values.yaml") << "old";
  }
  void TearDown() override {
    CapturedLogTest::TearDown();
    fs::remove_all(dir_);
  }
  // Builds a valid named target; withScm sets the scm id and the handler together, since Run
  // rejects an id without a handler.
  Target make(Value spec, bool withScm = true) {
    Target t;
    t.Config.ResourceConfig.Name = "bump version";
    t.Config.ResourceConfig.Kind = "test";
    t.Config.ResourceConfig.Spec = std::move(spec);
    if (withScm) {
      t.Config.ResourceConfig.SCMID = "default";
      t.Scm = handler_;
    }
    t.BaseDir = dir_;
    return t;
  }
  // Spec of a resource that reports a change: "old" comes back as Information, "message" as
  // Description, "files" as the list to commit, and "file" is the path it writes.
  static Value changing() {
    return Value::object({{"changed", true}, {"old", "1.0"}, {"message", "updated values.yaml"},
                          {"files", {"values.yaml"}}, {"file", "values.yaml"}});
  }

  // Its probe keeps what the resource last received and counts its writes.
  ScopedTestKind kind_;
  std::string dir_;
  std::shared_ptr<scm::FakeHandler> handler_;
};

TEST_F(TargetTest, DryRunWritesNothing) {
  Target t = make(changing());
  Options opts;
  // Commit and Push are on as well, which shows that DryRun overrides both.
  opts.DryRun = opts.Commit = opts.Push = true;
  ASSERT_TRUE(t.Run({}, "1.1", opts));
  EXPECT_EQ(t.Result->Result, "⚠");
  EXPECT_TRUE(t.Result->Changed);
  EXPECT_EQ(t.Result->Information, "1.0");
  EXPECT_EQ(t.Result->NewInformation, "1.1");
  EXPECT_TRUE(kind_.probe->lastDryRun);
  EXPECT_EQ(kind_.probe->writes, 0);
  EXPECT_EQ(readFile(handler_->directory + "/values.yaml"), "old");
  // The checkout happens even in a dry run, since the change is computed against its files.
  EXPECT_EQ(handler_->calls, std::vector<std::string>{"Checkout"});
  EXPECT_FALSE(t.ToPush);
  // The outcome line logged inside Run ends up in the result through its console capture.
  EXPECT_EQ(t.Result->ConsoleOutput, "⚠ - updated values.yaml\n");
}

TEST_F(TargetTest, CommitAndPush) {
  Target t = make(changing());
  Options opts;
  opts.Commit = opts.Push = true;
  ASSERT_TRUE(t.Run({}, "1.1", opts));
  EXPECT_EQ(readFile(handler_->directory + "/values.yaml"), "1.1");
  // Push is absent: Run only marks the target, and the commit message is the target's name.
  EXPECT_EQ(handler_->calls, (std::vector<std::string>{"Checkout", "Add", "Commit"}));
  EXPECT_EQ(handler_->added, std::vector<std::string>{"values.yaml"});
  EXPECT_EQ(handler_->commitMessages, std::vector<std::string>{"bump version"});
  EXPECT_TRUE(t.ToPush);
  EXPECT_EQ(kind_.probe->lastScm, handler_.get());
  EXPECT_TRUE(kind_.probe->lastResolver.IsForTarget());

  // Push without commit still marks the target.
  Target pushOnly = make(changing());
  Options push;
  push.Push = true;
  // The handler still holds the three calls of the first run.
  handler_->calls.clear();
  ASSERT_TRUE(pushOnly.Run({}, "1.2", push));
  EXPECT_TRUE(pushOnly.ToPush);
  EXPECT_EQ(handler_->calls, std::vector<std::string>{"Checkout"});

  // Nothing changed: nothing committed.
  Target unchanged = make(Value::object());
  handler_->calls.clear();
  ASSERT_TRUE(unchanged.Run({}, "1.2", opts));
  EXPECT_EQ(unchanged.Result->Result, "✔");
  EXPECT_FALSE(unchanged.ToPush);
  EXPECT_EQ(handler_->calls, std::vector<std::string>{"Checkout"});
}

TEST_F(TargetTest, CommitNeedsMessageAndFiles) {
  Options opts;
  opts.Commit = true;
  Value noFiles = changing();
  // The message is still there, so Run passes its first commit check and stops at the file list.
  noFiles.erase("files");
  Target t = make(noFiles);
  auto st = t.Run({}, "1.1", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no changed file to commit");
  EXPECT_EQ(t.Result->Result, "✗");
  // The generic text replaces "updated values.yaml", which the resource had set before the commit
  // step failed.
  EXPECT_EQ(t.Result->Description, "something went wrong during pipeline execution");

  Value noMessage = changing();
  noMessage.erase("message");
  Target m = make(noMessage);
  EXPECT_EQ(m.Run({}, "1.1", opts).error().message(), "target has no change message");
  EXPECT_EQ(m.Result->Result, "✗");

  // Stays set on the shared handler, so a later commit in this test would fail too.
  handler_->commitError = Error("commit refused");
  Target c = make(changing());
  EXPECT_EQ(c.Run({}, "1.1", opts).error().message(), "commit refused");
  EXPECT_EQ(c.Result->Result, "✗");
}

TEST_F(TargetTest, ScmTargetNeedsAName) {
  Target t = make(changing());
  t.Config.ResourceConfig.Name.clear();
  auto st = t.Run({}, "1.1", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "✗ Target parameter(s) required: [Name]");
  EXPECT_EQ(t.Result->Result, "✗");
  // The name check comes before Checkout, so the handler is never called.
  EXPECT_TRUE(handler_->calls.empty());
  Target plain = make(changing(), false);
  plain.Config.ResourceConfig.Name.clear();
  // Without an scm id the same empty name is accepted, as there is no commit to describe.
  EXPECT_TRUE(plain.Check());
}

TEST_F(TargetTest, ExistingOnly) {
  Options opts;
  opts.Commit = opts.Push = opts.ExistingOnly = true;
  // The change is made in the checkout first; the missing remote branch then stops the commit and
  // the push mark.
  handler_->remoteWorkingBranchExists = false;
  Target t = make(changing());
  // Skipping counts as success: the status is good and Result turns from "⚠" to "-".
  ASSERT_TRUE(t.Run({}, "1.1", opts));
  EXPECT_EQ(t.Result->Result, "-");
  EXPECT_EQ(t.Result->Description, "pipeline is running in existing-only mode, skipping publish step");
  EXPECT_FALSE(t.ToPush);
  EXPECT_EQ(handler_->commitMessages.size(), 0u);
  EXPECT_NE(take().find("No new pipeline run will be created as the pipeline is running in existing-only mode\n"),
            std::string::npos);

  handler_->remoteWorkingBranchError = Error("remote unreachable");
  Target e = make(changing());
  auto st = e.Run({}, "1.1", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "checking if remote branch exists: remote unreachable");
  // A failed branch lookup returns an error yet leaves the resource's outcome in place, unlike the
  // other failures in Run.
  EXPECT_EQ(e.Result->Result, "⚠");
  EXPECT_EQ(e.Result->Description, "updated values.yaml");

  // An empty Error clears the injected failure, so the lookup answers true for the last case.
  handler_->remoteWorkingBranchError = Error();
  handler_->remoteWorkingBranchExists = true;
  Target exists = make(changing());
  ASSERT_TRUE(exists.Run({}, "1.1", opts));
  EXPECT_TRUE(exists.ToPush);
  // The handler is shared by the three runs, so a count of one shows that the first two committed
  // nothing.
  EXPECT_EQ(handler_->commitMessages.size(), 1u);
}

TEST_F(TargetTest, PathsAreConfined) {
  Options opts;
  opts.Commit = true;
  Value escaping = changing();
  // From dir_/checkout this would resolve to dir_/x.yaml, the path whose absence is checked below.
  escaping["file"] = "../x.yaml";
  Target t = make(escaping);
  auto st = t.Run({}, "1.1", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "path \"../x.yaml\" escapes the working directory \"" + handler_->directory + "\"");
  EXPECT_FALSE(fs::exists(dir_ + "/x.yaml"));

  // Through this link "out/x.yaml" looks like a path inside the checkout but leads to dir_/x.yaml,
  // so comparing path text alone would not catch it.
  fs::create_symlink(dir_, handler_->directory + "/out");
  Value linked = changing();
  linked["file"] = "out/x.yaml";
  Target l = make(linked);
  EXPECT_FALSE(l.Run({}, "1.1", opts));
  EXPECT_FALSE(fs::exists(dir_ + "/x.yaml"));

  Value absolute = changing();
  // Absolute paths have their own message, even though this one is in the test's directory.
  absolute["file"] = dir_ + "/abs.yaml";
  Target a = make(absolute);
  EXPECT_EQ(a.Run({}, "1.1", opts).error().message(),
            "absolute path \"" + dir_ + "/abs.yaml\" is not allowed: files must stay within the working directory \"" +
                handler_->directory + "\"");

  // Without an scm nothing is confined, but a target never writes to "manifest://".
  Value manifest = changing();
  manifest["file"] = "manifest://values.yaml";
  Target noScm = make(manifest, false);
  // The manifest directories are filled in, and the write is still refused because the scheme is
  // read only for targets.
  noScm.Assets = {dir_, dir_};
  EXPECT_EQ(noScm.Run({}, "1.1", opts).error().message(),
            "path \"manifest://values.yaml\" is not allowed: a target cannot write to a \"manifest://\" path, which is "
            "read only");
  EXPECT_EQ(noScm.Result->Result, "✗");
  // Covers all four cases: a path error comes from the resource call, which runs before the commit
  // step.
  EXPECT_EQ(handler_->commitMessages.size(), 0u);
}

TEST_F(TargetTest, WithoutScm) {
  Value spec = changing();
  spec["file"] = "local.yaml";
  Target t = make(spec, false);
  Options opts;
  // Both switches have no effect here, since Run returns right after the resource call when there
  // is no handler.
  opts.Commit = opts.Push = true;
  ASSERT_TRUE(t.Run({}, "2.0", opts));
  EXPECT_EQ(readFile(dir_ + "/local.yaml"), "2.0");
  EXPECT_EQ(kind_.probe->lastScm, nullptr);
  // Relative paths start at BaseDir, so "local.yaml" is written directly in dir_.
  EXPECT_EQ(kind_.probe->lastResolver.BaseDir, dir_);
  EXPECT_FALSE(t.ToPush);

  Target orphan = make(spec, false);
  // Names an scm but leaves the handler null; without the guard in Run this would write to BaseDir
  // instead.
  orphan.Config.ResourceConfig.SCMID = "off";
  auto st = orphan.Run({}, "2.0", opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "scm \"off\" of the target cannot be used: it is disabled or has no handler");
  EXPECT_EQ(orphan.Result->Result, "✗");
}

TEST_F(TargetTest, TransformersAndFailures) {
  Target t = make(changing());
  transformer::Transformer step;
  // "v3.0" loses its prefix and reaches the resource as "3.0".
  step.TrimPrefix = "v";
  t.Config.ResourceConfig.Transformers = {step};
  ASSERT_TRUE(t.Run({}, "v3.0", {}));
  EXPECT_EQ(kind_.probe->lastInput, "3.0");
  // The error comes from the transformers, before the resource is called, and the mark left by the
  // successful run is overwritten.
  auto empty = t.Run({}, "", {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(transformer::ErrEmptyInput));
  EXPECT_EQ(t.Result->Result, "✗");

  // The "fail" key makes the resource return this text as its error, which Run passes on
  // unchanged.
  Target bad = make(Value::object({{"fail", "cannot parse values.yaml"}}));
  EXPECT_EQ(bad.Run({}, "1", {}).error().message(), "cannot parse values.yaml");
  EXPECT_EQ(bad.Result->Result, "✗");
  EXPECT_EQ(bad.Result->Description, "something went wrong during pipeline execution");

  handler_->checkoutError = Error("checkout failed");
  Target co = make(changing());
  EXPECT_EQ(co.Run({}, "1", {}).error().message(), "checkout failed");
  EXPECT_EQ(co.Result->Result, "✗");
}

TEST_F(TargetTest, PushCommits) {
  Target noScm = make(changing(), false);
  // A mark set by hand shows that the missing-scm error returns before Result is touched.
  noScm.Result->Result = "⚠";
  EXPECT_EQ(noScm.PushCommits().error().message(), "scm is not configured for target \"bump version\"");
  EXPECT_EQ(noScm.Result->Result, "⚠");

  Target t = make(changing());
  handler_->pushForced = true;
  ASSERT_TRUE(t.PushCommits());
  EXPECT_TRUE(t.Result->Scm.BranchReset);

  // pushForced is still true, so this push both reports a reset and fails; the last expectation
  // checks that the reset is recorded all the same.
  handler_->pushError = Error("rejected");
  Target f = make(changing());
  auto st = f.PushCommits();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "pushing commits for target \"bump version\": rejected");
  EXPECT_EQ(f.Result->Result, "✗");
  EXPECT_EQ(f.Result->Description, "failed to push commits");
  EXPECT_TRUE(f.Result->Scm.BranchReset);
}

TEST_F(TargetTest, Validate) {
  Config ids;
  ids.ResourceConfig.Kind = "test";
  // With no dependson present the ids are converted in order, with one general warning and one for
  // each id.
  ids.DeprecatedConditionIDs = {"a", "b"};
  ASSERT_TRUE(ids.Validate());
  EXPECT_EQ(ids.ResourceConfig.DependsOn, (std::vector<std::string>{"condition#a", "condition#b"}));
  EXPECT_TRUE(ids.DisableConditions);
  EXPECT_TRUE(ids.DeprecatedConditionIDs.empty());
  EXPECT_EQ(take(),
            "WARNING: \"conditionids\" is deprecated in favor of \"dependson\"\n"
            "WARNING: \"conditionids\" is deprecated in favor of \"dependson\": a\n"
            "WARNING: \"conditionids\" is deprecated in favor of \"dependson\": b\n");

  Config both;
  both.ResourceConfig.Kind = "test";
  both.DeprecatedConditionIDs = {"a"};
  // An existing dependson wins: the old ids stay unconverted and DisableConditions stays false.
  both.ResourceConfig.DependsOn = {"source#s"};
  ASSERT_TRUE(both.Validate());
  EXPECT_EQ(both.ResourceConfig.DependsOn, std::vector<std::string>{"source#s"});
  EXPECT_EQ(both.DeprecatedConditionIDs, std::vector<std::string>{"a"});
  EXPECT_FALSE(both.DisableConditions);
  EXPECT_EQ(take(),
            "WARNING: \"conditionids\" and \"dependson\" are mutually exclusive, ignoring \"conditionids\"\n");

  Config exclusive;
  exclusive.ResourceConfig.Kind = "test";
  exclusive.SourceID = "s";
  // Each setting is valid alone; together they contradict each other, and the log names the
  // conflict while the error stays general.
  exclusive.DisableSourceInput = true;
  EXPECT_EQ(exclusive.Validate().error().message(), "wrong target configuration");
  EXPECT_EQ(take(), "ERROR: disablesourceinput is incompatible with sourceid, ignoring the latter\n");

  Config missing;
  // The kind is missing too, yet SourceID is filled in, because migration runs before Validate
  // returns its error.
  missing.DeprecatedSourceID = "s";
  EXPECT_EQ(missing.Validate().error().message(), "wrong target configuration");
  EXPECT_EQ(missing.SourceID, "s");
  EXPECT_EQ(take(),
            "WARNING: \"sourceID\" is deprecated in favor of \"sourceid\".\n"
            "ERROR: missing value for parameter(s) [\"kind\"]\n");

  Config kind;
  // Kinds are stored in lower case, so later comparisons can use a plain string match.
  kind.ResourceConfig.Kind = "YAML";
  kind.ResourceConfig.DeprecatedSCMID = "default";
  ASSERT_TRUE(kind.Validate());
  EXPECT_EQ(kind.ResourceConfig.Kind, "yaml");
  EXPECT_EQ(kind.ResourceConfig.SCMID, "default");
}

}  // namespace
}  // namespace korvatine::core::pipeline::target
