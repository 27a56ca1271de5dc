/*
 * Runs the pipeline's actions against in-memory pipelines and a scripted forge, then compares the
 * log text, the calls the handler saw, the report and the stored action records. FakePipeline owns
 * the fields that a PipelineView refers to; a test fills it, takes a view and passes that to
 * RunActions and then, in some tests, to RunCleanActions. The fixture registers the action kind
 * "fake/pullrequest" for each test, and its handlers share one FakeLog, which both scripts the
 * answers and records the calls. Targets, SCMs and actions are tied together by SCM identifier, so
 * an SCM has to be added before an action that uses it.
 */
#include "pkg/core/pipeline/action/run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "lib/hash/hash.hpp"
#include "lib/testservers/env.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/action/testing.hpp"

namespace korvatine::core::pipeline::action {
namespace {

// The fixture clears these so that a test run inside a CI job gives the same reports as one on a
// workstation; with them set, a report could gain a pipeline URL and differ from the expected one.
const char* kCIVars[] = {"JENKINS_URL",       "BUILD_URL",         "GITLAB_CI",         "CI_SERVER_URL",
                         "CI_PROJECT_PATH",   "CI_JOB_ID",         "GITEA_ACTIONS",     "GITHUB_ACTION",
                         "GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_NUMBER", "GITHUB_RUN_ID"};

// One pipeline's fields, as the pipeline holds them.
struct FakePipeline {
  std::string name = "Bump deps";
  std::string id;
  // Equal to the name by default. Tests that need to tell the two apart change it, because the
  // report identifier is hashed from this field while it is not empty.
  std::string unrendered = "Bump deps";
  std::string manifestName = "Bump deps";
  std::string manifestTitle;
  std::map<std::string, target::Target> targets;
  std::map<std::string, scm::Scm> scms;
  std::map<std::string, Action> actions;
  reports::Report report;
  std::map<std::string, Config> configs;
  bool dryRun = false;
  bool push = true;
  // Counts the calls of Update, which shows how far RunActions got: 0 when it returned early, 1
  // when it stopped at the first action.
  int updates = 0;
  std::vector<Error> updateErrors;  // answered by the next updates, in order

  explicit FakePipeline(std::string pipelineID) : id(std::move(pipelineID)) {}

  // The view holds references to this object's fields, and its Update captures this, so the
  // pipeline must outlive it and must not be moved meanwhile. DryRun and Push are copied instead:
  // changing dryRun or push later has no effect on an existing view, and a new one has to be
  // taken.
  PipelineView view() {
    return PipelineView{.Name = name,
                        .ID = id,
                        .UnrenderedName = unrendered,
                        .Targets = targets,
                        .SCMs = scms,
                        .Actions = actions,
                        .Report = report,
                        .DryRun = dryRun,
                        .Push = push,
                        .ManifestName = manifestName,
                        .ManifestTitle = manifestTitle,
                        .ActionConfigs = configs,
                        .Update = [this]() -> Status {
                          ++updates;
                          if (!updateErrors.empty()) {
                            // Copied before the erase, which would destroy the element a reference
                            // pointed to.
                            Error e = updateErrors.front();
                            updateErrors.erase(updateErrors.begin());
                            // An empty Error stands for a successful update, so a failure can be
                            // scripted for a later call. Once the list is used up, updates
                            // succeed.
                            if (!e.empty()) return fail(e);
                          }
                          return {};
                        }};
  }

  // Returns the same handler object that the stored SCM points to, so a test can compare against
  // its summary. An existing SCM under this identifier is replaced.
  std::shared_ptr<scm::FakeHandler> addScm(const std::string& scmID, const std::string& url = "https://example.com/o/r.git") {
    auto h = std::make_shared<scm::FakeHandler>();
    h->url = url;
    scm::Scm s;
    s.Config.Kind = "fakescm";
    s.Config.Spec = Value::object();
    s.Handler = h;
    s.PipelineID = id;
    scms[scmID] = s;
    return h;
  }

  // The report and the stored target share one result object, so what a caller changes through the
  // returned reference, such as changelogs or the branch reset flag, is also seen in the pipeline
  // report.
  result::Target& addTarget(const std::string& targetID, const std::string& targetName, const std::string& scmID,
                            const std::string& mark, const std::string& description = "") {
    target::Target t;
    t.Config.ResourceConfig.Name = targetName;
    t.Config.ResourceConfig.SCMID = scmID;
    t.Result->Name = targetName;
    t.Result->Result = mark;
    t.Result->Description = description;
    t.Result->Changed = mark == result::ATTENTION;
    // Deliberately different from the configured scmid: for scmid "default" the result carries
    // "scm-default", which lets a test see which of the two a check key is built from.
    t.Result->Scm.ID = "scm-" + scmID;
    report.Targets[targetID] = t.Result;
    auto& stored = targets[targetID] = t;
    return *stored.Result;
  }

  // Stores the entry twice, as the manifest's configuration and as the built action record.
  // RunActions reads both, so a test can change one side alone to imitate a re-rendered manifest.
  Action& addAction(const std::string& actionID, const std::string& scmID, const std::string& kind = "fake/pullrequest",
                    const std::string& title = "") {
    Config c;
    c.Kind = kind;
    c.ScmID = scmID;
    c.Title = title;
    c.Spec = Value::object();
    configs[actionID] = c;
    // The index operator would insert an empty SCM for an unknown identifier, hence addScm comes
    // first.
    auto a = New(c, scms[scmID]);
    EXPECT_TRUE(a) << a.error().message();
    return actions[actionID] = *a;
  }
};

class RunActionsTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    for (const char* v : kCIVars) env_.unset(v);
    fake_ = std::make_shared<FakeLog>();
    // The kind must be registered before any addAction call, since New looks it up to build the
    // handler.
    unregister_ = RegisterKind("fake/pullrequest", FakeKind("fakescm", fake_));
  }
  void TearDown() override {
    // The registration lives outside the fixture; leaving it in place would keep this test's log
    // reachable for later tests.
    unregister_();
    CapturedLogTest::TearDown();
  }
  static bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // A pipeline identifier no other test uses: the looked-up check keys live for the process.
  static std::string uniqueID(const std::string& base) {
    // One counter serves all bases, so in a fresh process uniqueID("p") followed by uniqueID("q")
    // gives "p-1" and "q-2".
    static int n = 0;
    return base + "-" + std::to_string(++n);
  }

  // Also held by the registered kind and by each handler it builds, so changing an answer here
  // affects handlers that already exist.
  std::shared_ptr<FakeLog> fake_;
  std::function<void()> unregister_;
  testservers::ScopedEnv env_;
};

TEST_F(RunActionsTest, NothingToDo) {
  FakePipeline noActions(uniqueID("p"));
  noActions.addScm("default");
  noActions.addTarget("t1", "Bump", "default", result::ATTENTION);
  auto v = noActions.view();
  EXPECT_TRUE(RunActions({}, v));
  // The map only has to exist for this call: the temporary unique_ptr lives until the end of the
  // full expression, so the reference stays valid throughout.
  EXPECT_TRUE(RunCleanActions({}, v, *std::make_unique<std::map<std::string, bool>>()));
  // One line for two calls: the clean-up returns silently when there are no actions.
  EXPECT_EQ(take(), "DEBUG: No action found for pipeline \"Bump deps\"\n");

  FakePipeline noTargets(uniqueID("p"));
  noTargets.addScm("default");
  noTargets.addAction("pr", "default");
  auto w = noTargets.view();
  std::map<std::string, bool> handled;
  EXPECT_TRUE(RunActions({}, w));
  EXPECT_TRUE(RunCleanActions({}, w, handled));
  EXPECT_EQ(take(), "DEBUG: No target found for pipeline \"Bump deps\", skipping depends on action\n");
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(handled.empty());
  // With no targets the run ends before the pipeline is re-rendered even once.
  EXPECT_EQ(noTargets.updates, 0);
}

TEST_F(RunActionsTest, ActionWithoutTargets) {
  FakePipeline p(uniqueID("p"));
  auto h = p.addScm("default");
  p.addScm("other");
  // The only target is on the other SCM, so the pipeline has targets but this action has none.
  p.addTarget("t1", "Bump", "other", result::ATTENTION);
  p.addAction("pr", "default", "fake/pullrequest", "Update things");
  // Drops what the setup logged, because the whole log is compared below.
  take();
  auto v = p.view();
  EXPECT_TRUE(RunActions({}, v));
  EXPECT_EQ(take(),
            "\n---\n"
            "Pipeline Name\t: Bump deps\n"
            "Pipeline ID\t: " + p.id + "\n"
            "Dry run\t\t: false\n"
            "Repository\t: " + h->Summary() + "\n"
            "Action\t\t: Update things\n"
            "---\n\n"
            "No target found for action \"pr\"\n");
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(p.report.Actions.empty());
  // The update comes before the search for associated targets, so it is counted even though the
  // action then has nothing to do.
  EXPECT_EQ(p.updates, 1);
}

TEST_F(RunActionsTest, UnchangedTargetsLookUpOncePerCheckKey) {
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Ok", "default", result::SUCCESS);
  p.addTarget("t2", "Skipped", "default", result::SKIPPED);
  p.addAction("a1", "default");
  p.addAction("a2", "default");
  take();
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  std::string logged = take();
  // Neither target changed, so both actions only look for an existing request. Their first
  // associated target is t1 in both cases, which gives the same check key, and a2 finds it already
  // recorded.
  EXPECT_EQ(fake_->ops(), std::vector<std::string>{"CheckActionExist"});
  EXPECT_TRUE(contains(logged, "DEBUG: 1/2 target(s) (t2) skipped for action \"a1\"\n"));
  EXPECT_TRUE(contains(logged, "No follow up action needed\n"));
  // The key joins the result's SCM identifier and the pipeline identifier without a separator, for
  // example "scm-default" and "p-4" into "scm-defaultp-4".
  ASSERT_EQ(CheckedPipelines().back(), "scm-default" + p.id);
  // Both actions reached the point where their report is entered.
  EXPECT_EQ(p.report.Actions.size(), 2u);
  EXPECT_FALSE(p.actions["a1"].Published);

  // Another run in the same process looks nothing up again.
  ASSERT_TRUE(RunActions({}, v));
  // The call list was not cleared, so 1 is still the lookup of the first run.
  EXPECT_EQ(fake_->calls.size(), 1u);
}

TEST_F(RunActionsTest, ExistingRequestFoundAndLookupErrorsLogged) {
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Ok", "default", result::SUCCESS);
  p.addAction("a1", "default");
  fake_->link = "https://example.com/o/r/pull/3";
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  // The handler writes the link into the report it is given, and the pipeline's report entry shows
  // it.
  EXPECT_EQ(p.report.Actions["a1"]->Link, "https://example.com/o/r/pull/3");
  EXPECT_FALSE(contains(take(), "No follow up action needed"));

  // A fresh identifier is essential here: with p's identifier the check key would already be
  // recorded and the scripted error would not be reached.
  FakePipeline q(uniqueID("q"));
  q.addScm("default");
  q.addTarget("t1", "Ok", "default", result::SUCCESS);
  q.addAction("a1", "default");
  fake_->link.clear();
  fake_->checkError = "forge unreachable";
  auto w = q.view();
  // A failed lookup is only a warning; the run succeeds and, with no link found, goes on to say
  // that nothing is needed.
  ASSERT_TRUE(RunActions({}, w));
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "WARNING: Action \"a1\" failed: forge unreachable\n"));
  EXPECT_TRUE(contains(logged, "No follow up action needed\n"));
}

TEST_F(RunActionsTest, ChangedTargetCreatesRequest) {
  FakePipeline p(uniqueID("p"));
  // Differs from the display name to show that the report identifier is hashed from the unrendered
  // text.
  p.unrendered = "Bump {{ source \"x\" }}";
  p.addScm("default");
  auto& changed = p.addTarget("t-changed", "Bump chart", "default", result::ATTENTION, "chart updated");
  changed.Changelogs.push_back({"1.2.0", "notes 1.2.0", "2024-01-01", "https://example.com/1.2.0"});
  changed.Changelogs.push_back({"1.1.0", "notes 1.1.0", "", ""});
  // One failed target does not hold back the request for the changed one; it is logged and left
  // out of the report.
  p.addTarget("t-failed", "Bump image", "default", result::FAILURE, "registry down");
  p.addTarget("t-ok", "Bump values", "default", result::SUCCESS);
  p.addAction("pr", "default");
  fake_->link = "https://example.com/o/r/pull/9";
  take();
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  std::string logged = take();
  EXPECT_TRUE(contains(logged,
                       "WARNING: 1/3 target(s) (t-failed) failed for action \"pr\"\n"
                       "  - Bump image: ✗ — registry down\n"
                       "\n"));
  EXPECT_TRUE(contains(logged, "Action\t\t: Bump deps\n"));  // the manifest name names the action

  ASSERT_EQ(fake_->ops(), std::vector<std::string>{"CreateAction"});
  const FakeCall& call = fake_->calls[0];
  EXPECT_FALSE(call.reset);
  reports::Action want;
  want.ID = hash::Sha256Hex("Bump {{ source \"x\" }}");
  want.Title = "Bump deps";
  want.PipelineTitle = "Bump deps";
  // Of the three targets only the changed one is listed, under the hash of its identifier. Its
  // changelogs keep the first two of their four values, here version and notes, in their original
  // order.
  want.Targets = {{hash::Sha256Hex("t-changed"),
                   "Bump chart",
                   "chart updated",
                   {{"1.2.0", "notes 1.2.0"}, {"1.1.0", "notes 1.1.0"}}}};
  // The fake records a copy of the report before it writes the link, so the expected report has
  // none.
  EXPECT_EQ(call.report, want);

  const Action& stored = p.actions["pr"];
  EXPECT_TRUE(stored.Published);
  EXPECT_EQ(stored.Report.Link, "https://example.com/o/r/pull/9");
  EXPECT_EQ(stored.Title, "Bump deps");
  ASSERT_TRUE(p.report.Actions.contains("pr"));
  EXPECT_EQ(p.report.Actions["pr"]->Link, "https://example.com/o/r/pull/9");
  EXPECT_FALSE(p.report.Actions["pr"]->DryRun);

  // Published in this run: its clean-up is skipped.
  std::map<std::string, bool> handled;
  ASSERT_TRUE(RunCleanActions({}, v, handled));
  // Still the one CreateAction call from above.
  EXPECT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(take(), "DEBUG: Action \"pr\" published during this execution, skipping its cleanup\n");
  EXPECT_TRUE(handled.empty());
}

TEST_F(RunActionsTest, ForcedPushResetsDescription) {
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  // The flag sits on an unchanged target: a reset on any associated target counts, not just on
  // those that end up in the report.
  p.addTarget("t2", "Other", "default", result::SUCCESS).Scm.BranchReset = true;
  p.addAction("pr", "default");
  take();
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  EXPECT_TRUE(contains(take(), "WARNING: Git branch reset detected, the action must reset previous action description\n"));
  ASSERT_EQ(fake_->calls.size(), 1u);
  EXPECT_TRUE(fake_->calls[0].reset);
}

TEST_F(RunActionsTest, DryRunDescribesRequests) {
  FakePipeline p(uniqueID("p"));
  p.dryRun = true;
  p.addScm("default");
  p.addScm("second");
  p.addTarget("t1", "Bump chart", "default", result::ATTENTION, "chart updated");
  p.addTarget("t2", "Bump image", "second", result::ATTENTION, "image updated");
  p.addAction("a1", "default", "fake/pullrequest", "First request");
  p.addAction("a2", "second", "fake/pullrequest", "Second request");
  take();
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  std::string logged = take();
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(contains(logged, "An action of kind \"fake/pullrequest\" is expected.\n"));
  EXPECT_TRUE(contains(logged, "Dry run\t\t: true\n"));

  for (const auto& [id, title] : {std::pair{"a1", "First request"}, {"a2", "Second request"}}) {
    ASSERT_TRUE(p.report.Actions.contains(id));
    reports::Action& r = *p.report.Actions[id];
    EXPECT_TRUE(r.DryRun);
    const std::string head = "The expected action would have the following information:\n\n## Title:\n";
    ASSERT_EQ(r.Description.rfind(head, 0), 0u) << r.Description;
    // The description embeds the report's text as it was before the description was filled in, so
    // that text is rebuilt from a copy with the field emptied.
    reports::Action bare = r;
    bare.Description.clear();
    EXPECT_EQ(r.Description, head + title + "\n\n\n## Report:\n\n" + bare.String() + "\n\n=====\n");
    EXPECT_FALSE(p.actions[id].Published);
    // The description goes only into the pipeline's report; the action record is stored back only
    // when a request was published.
    EXPECT_EQ(p.actions[id].Report, reports::Action{});
    // Logged at debug level with every line marked.
    std::string marked = "DEBUG: The expected action would have the following information:\n\t|\t\n\t|\t## Title:\n\t|\t" +
                         std::string(title) + "\n";
    EXPECT_TRUE(contains(logged, marked)) << logged;
  }

  std::map<std::string, bool> handled;
  ASSERT_TRUE(RunCleanActions({}, v, handled));
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(RunActionsTest, ApplyWithoutPushDescribesThenCleans) {
  FakePipeline p(uniqueID("p"));
  p.push = false;
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addAction("pr", "default");
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  EXPECT_TRUE(fake_->calls.empty());
  // The report is marked as a dry run although the run itself is not one, because without push the
  // request is only described.
  EXPECT_TRUE(p.report.Actions["pr"]->DryRun);

  std::map<std::string, bool> handled;
  ASSERT_TRUE(RunCleanActions({}, v, handled));
  // Clean-up depends on the run's own dry-run switch and on Published, both false here, so the
  // handler is asked even though push is off.
  EXPECT_EQ(fake_->ops(), std::vector<std::string>{"CleanAction"});
  EXPECT_EQ(handled, (std::map<std::string, bool>{{p.actions["pr"].CleanupKey(), true}}));
}

TEST_F(RunActionsTest, PipelineURLUnlessDisabled) {
  // Set after SetUp has cleared the CI variables; the last argument makes setenv overwrite an
  // existing value.
  setenv("GITHUB_ACTION", "run", 1);
  setenv("GITHUB_SERVER_URL", "https://github.example", 1);
  setenv("GITHUB_REPOSITORY", "o/r", 1);
  setenv("GITHUB_RUN_ID", "42", 1);
  FakePipeline p(uniqueID("p"));
  p.dryRun = true;
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addAction("with", "default");
  p.addAction("without", "default");
  // Changed on the configuration entry and not on the action record, so the run must be reading
  // the switch from the manifest side.
  p.configs["without"].DisablePipelineURL = true;
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  ASSERT_TRUE(p.report.Actions["with"]->PipelineURL.has_value());
  EXPECT_EQ(p.report.Actions["with"]->PipelineURL->URL, "https://github.example/o/r/actions/runs/42");
  EXPECT_EQ(p.report.Actions["with"]->PipelineURL->Name, "GitHub Action workflow link");
  EXPECT_FALSE(p.report.Actions["without"]->PipelineURL.has_value());
}

TEST_F(RunActionsTest, ActionTitleFallbacks) {
  FakePipeline p(uniqueID("p"));
  // Taken once for the whole test: the later edits of the manifest fields and names show through
  // its references.
  auto v = p.view();
  Action a;
  a.Title = "Given";
  detectActionTitle(v, a);
  EXPECT_EQ(a.Title, "Given");

  a.Title.clear();
  detectActionTitle(v, a);
  EXPECT_EQ(a.Title, "Bump deps");

  p.manifestName.clear();
  p.manifestTitle = "Old title";
  a.Title.clear();
  detectActionTitle(v, a);
  EXPECT_EQ(a.Title, "Old title");

  p.manifestTitle.clear();
  a.Title.clear();
  // The first target has no title and is passed over, so the second one names the action.
  a.Report.Targets = {{"x", "", "", {}}, {"y", "Second target", "", {}}};
  detectActionTitle(v, a);
  EXPECT_EQ(a.Title, "Second target");

  take();
  a.Title.clear();
  a.Report.Targets.clear();
  detectActionTitle(v, a);
  EXPECT_EQ(a.Title, "");
  EXPECT_EQ(take(), "DEBUG: We don't know how to name the action\n");

  // The pipeline title falls back likewise, down to the pipeline name.
  p.name = "Rendered name";
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addAction("pr", "default");
  // Has to be set before the next view is taken, since the view copies it.
  p.dryRun = true;
  auto dry = p.view();
  ASSERT_TRUE(RunActions({}, dry));
  EXPECT_EQ(p.report.Actions["pr"]->PipelineTitle, "Rendered name");
  EXPECT_EQ(p.report.Actions["pr"]->Title, "");
  EXPECT_EQ(p.report.Actions["pr"]->ID, hash::Sha256Hex("Bump deps"));
  // The older view still sees this change, and the hash falls back to the rendered name.
  p.unrendered.clear();
  EXPECT_EQ(actionReportID(v), hash::Sha256Hex("Rendered name"));
}

TEST_F(RunActionsTest, ClassifyTargets) {
  FakePipeline p(uniqueID("p"));
  p.addTarget("c", "", "s", result::ATTENTION);
  p.addTarget("f", "", "s", result::FAILURE);
  p.addTarget("a", "", "s", result::SUCCESS);
  p.addTarget("k", "", "s", result::SKIPPED);
  p.addTarget("w", "", "s", "weird");
  p.addTarget("c2", "", "s", result::ATTENTION);
  auto v = p.view();
  // Asks for c2 before c to show that the lists keep the order of the request, not that of the
  // map. The unknown mark of w and the missing target fall out of the result without an error.
  auto byResult = GetTargetsIDByResult(v, {"c2", "w", "k", "a", "f", "c", "missing"});
  EXPECT_EQ(byResult.Changed, (std::vector<std::string>{"c2", "c"}));
  EXPECT_EQ(byResult.Failed, std::vector<std::string>{"f"});
  EXPECT_EQ(byResult.Succeeded, std::vector<std::string>{"a"});
  EXPECT_EQ(byResult.Skipped, std::vector<std::string>{"k"});

  // A default action has an empty scmid, which is reported as an error and not as an empty list.
  p.actions["noscm"] = Action{};
  auto ids = searchAssociatedTargetsID(v, "noscm");
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message(), "scmid \"\" not found for the action id \"noscm\"");
  p.actions["pr"].Config.ScmID = "s";
  ids = searchAssociatedTargetsID(v, "pr");
  ASSERT_TRUE(ids);
  // Matches by scmid whatever the result mark, and follows the sorted order of the target map.
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "c", "c2", "f", "k", "w"}));
}

TEST_F(RunActionsTest, ErrorsThatStopTheRun) {
  // The action's SCM is gone after re-rendering.
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addAction("a1", "default");
  p.addAction("a2", "default");
  // The action records stay in place, so only the lookup in the pipeline's SCMs can fail.
  p.scms.erase("default");
  auto v = p.view();
  auto st = RunActions({}, v);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "scm id \"default\" couldn't be found");
  // One update for two actions: the run stopped at a1.
  EXPECT_EQ(p.updates, 1);

  // The handler cannot be rebuilt from the re-rendered entry.
  FakePipeline q(uniqueID("q"));
  q.addScm("default");
  q.addTarget("t1", "Bump", "default", result::ATTENTION);
  q.addAction("a1", "default");
  q.addAction("a2", "default");
  // The record built by addAction still has a working handler; the error appears only because the
  // handler is rebuilt from this entry.
  q.configs["a1"].Spec = Value::parse(R"({"invalid":true})");
  auto w = q.view();
  st = RunActions({}, w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid fake spec");
  // The report is entered before the handler is rebuilt, so a1 leaves an entry behind although the
  // run failed there, while a2 was not reached.
  EXPECT_TRUE(q.report.Actions.contains("a1"));
  EXPECT_FALSE(q.report.Actions.contains("a2"));

  // After re-rendering the action's SCM is of another forge.
  FakePipeline g(uniqueID("g"));
  g.addScm("default");
  g.addTarget("t1", "Bump", "default", result::ATTENTION);
  g.addAction("a1", "default");
  // Compatibility is checked again on rebuilding, against the SCM as it is after the update and
  // not as it was when the action was first built.
  g.scms["default"].Config.Kind = "git";
  auto gv = g.view();
  st = RunActions({}, gv);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "scm of kind \"git\" is not compatible with action of kind \"fake/pullrequest\"");
  EXPECT_TRUE(fake_->calls.empty());

  // Creating the request fails.
  FakePipeline r(uniqueID("r"));
  r.addScm("default");
  r.addTarget("t1", "Bump", "default", result::ATTENTION);
  r.addAction("a1", "default");
  r.addAction("a2", "default");
  fake_->createError = "forbidden";
  auto x = r.view();
  st = RunActions({}, x);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "forbidden");
  // A single call shows that a2 was not attempted after a1 failed.
  EXPECT_EQ(fake_->ops(), std::vector<std::string>{"CreateAction"});
  EXPECT_FALSE(r.actions["a1"].Published);
}

TEST_F(RunActionsTest, ProblemsThatOnlyLog) {
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addAction("a1", "default");
  p.addAction("a2", "default");
  // Only the first update fails. a1 is skipped with an error in the log, then the list is empty
  // and a2 is published normally.
  p.updateErrors = {Error("template broke")};
  take();
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  std::string logged = take();
  EXPECT_EQ(logged.rfind("ERROR: Pipeline \"Bump deps\" failed to update: template broke\n", 0), 0u) << logged;
  EXPECT_FALSE(p.actions["a1"].Published);
  EXPECT_TRUE(p.actions["a2"].Published);
  EXPECT_EQ(fake_->calls.size(), 1u);

  FakePipeline q(uniqueID("q"));
  q.addScm("default");
  q.addTarget("t1", "Bump", "default", result::ATTENTION);
  q.addAction("a1", "default");
  // The search for associated targets reads the action record, so clearing the configuration entry
  // instead would not bring about this error.
  q.actions["a1"].Config.ScmID.clear();
  auto w = q.view();
  ASSERT_TRUE(RunActions({}, w));
  EXPECT_TRUE(contains(take(), "ERROR: searching associated targets ID: scmid \"\" not found for the action id \"a1\"\n"));
}

TEST_F(RunActionsTest, UnsupportedKindIsNeverHandedToAHandler) {
  FakePipeline p(uniqueID("p"));
  p.addScm("default");
  p.addTarget("t1", "Bump", "default", result::ATTENTION);
  p.addTarget("t2", "Ok", "default", result::SUCCESS);
  // Building an action of an unregistered kind succeeds but leaves its handler null, which both
  // runs have to cope with.
  p.addAction("pr", "default", "unknown/kind");
  ASSERT_EQ(p.actions["pr"].Handler, nullptr);
  auto v = p.view();
  ASSERT_TRUE(RunActions({}, v));
  EXPECT_FALSE(p.actions["pr"].Published);
  EXPECT_TRUE(p.report.Actions.contains("pr"));
  std::map<std::string, bool> handled;
  ASSERT_TRUE(RunCleanActions({}, v, handled));
  // The key is not marked as handled when there is no handler to ask.
  EXPECT_TRUE(handled.empty());

  // In dry run it is described as usual.
  p.dryRun = true;
  // A new view is needed, as the earlier one copied dryRun while it was false.
  auto dry = p.view();
  ASSERT_TRUE(RunActions({}, dry));
  EXPECT_TRUE(p.report.Actions["pr"]->DryRun);
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(RunActionsTest, SameCleanupKeyCleansOnce) {
  std::map<std::string, bool> handled;
  std::vector<std::unique_ptr<FakePipeline>> pipelines;
  for (const char* name : {"first", "second"}) {
    auto p = std::make_unique<FakePipeline>(uniqueID(name));
    p->addScm("default");
    p->addTarget("t1", "Ok", "default", result::SUCCESS);
    p->addAction("pr", "default");
    // Same kind, repository, branches and settings: the same request.
    p->actions["pr"].Scm.Handler = p->scms["default"].Handler;
    pipelines.push_back(std::move(p));
  }
  // The rest of the test relies on this: the pipeline identifiers differ, yet they do not enter
  // the clean-up key.
  ASSERT_EQ(pipelines[0]->actions["pr"].CleanupKey(), pipelines[1]->actions["pr"].CleanupKey());
  for (auto& p : pipelines) {
    auto v = p->view();
    ASSERT_TRUE(RunCleanActions({}, v, handled));
  }
  // The first pipeline records the key in the shared map, and the second finds it there and makes
  // no call.
  EXPECT_EQ(fake_->ops(), std::vector<std::string>{"CleanAction"});
  EXPECT_EQ(handled.size(), 1u);

  // A key the engine marked handled is left alone.
  FakePipeline third(uniqueID("third"));
  // Another repository URL gives a key that the two pipelines above did not record, so only the
  // explicit mark below can keep the handler from being called.
  third.addScm("default", "https://example.com/other.git");
  third.addTarget("t1", "Ok", "default", result::SUCCESS);
  third.addAction("pr", "default");
  handled[third.actions["pr"].CleanupKey()] = true;
  auto v = third.view();
  ASSERT_TRUE(RunCleanActions({}, v, handled));
  EXPECT_EQ(fake_->calls.size(), 1u);
}

TEST_F(RunActionsTest, CleanErrorsComeBackTogether) {
  FakePipeline p(uniqueID("p"));
  p.addScm("one", "https://example.com/one.git");
  p.addScm("two", "https://example.com/two.git");
  p.addTarget("t1", "Ok", "one", result::SUCCESS);
  p.addAction("a1", "one");
  // Different repositories give different clean-up keys, so both actions are tried. a2 has no
  // target on its SCM and is cleaned all the same; only a pipeline without any targets is passed
  // over as a whole.
  p.addAction("a2", "two");
  fake_->cleanError = "cannot close";
  take();
  auto v = p.view();
  std::map<std::string, bool> handled;
  auto st = RunCleanActions({}, v, handled);
  ASSERT_FALSE(st);
  // The first failure follows the heading directly and the next one is joined to it with a bullet.
  EXPECT_EQ(st.error().message(), "failed to clean up action(s):\n\tcannot close\n\t* cannot close");
  // Two calls: the first failure did not stop the loop.
  EXPECT_EQ(fake_->calls.size(), 2u);
  EXPECT_EQ(take(),
            "ERROR: Failed to clean up action(s): cannot close, cannot close\n"
            "ERROR:   - cannot close\n"
            "ERROR:   - cannot close\n");
}

}  // namespace
}  // namespace korvatine::core::pipeline::action
