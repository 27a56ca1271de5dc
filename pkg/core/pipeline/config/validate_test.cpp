/*
 * Runs validation on small hand-built configurations and compares the returned error text and, in
 * most tests, the captured log output. The fixture starts from a document with a name and one
 * shell source, which is valid as it stands, so a test adds just the setting it is about.
 * Validation also fills in and migrates fields, which is why some tests read the configuration
 * back afterwards. The running version is a global that the fixture replaces and puts back, and
 * log text gathers in out_ until a test clears it.
 */
#include <gtest/gtest.h>

#include "lib/io/writer.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::pipeline::config {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Sets a kind as well, so that the unknown source id is what fails. Without the kind the condition
// would be refused for bad parameters instead.
void badCondition(Config& c) {
  c.Spec.Conditions["c"].ResourceConfig.Kind = "shell";
  c.Spec.Conditions["c"].SourceID = "nope";
}

// The same for a target: the kind is valid and the source id names nothing in Sources.
void badTarget(Config& c) {
  c.Spec.Targets["t"].ResourceConfig.Kind = "shell";
  c.Spec.Targets["t"].SourceID = "nope";
}

class ValidateTest : public log::CapturedLogTest {
 protected:
  ValidateTest() : CapturedLogTest(log::LevelInfo) {}
  void SetUp() override {
    CapturedLogTest::SetUp();
    // The version is a process-wide global, so the old value has to be kept before the next line
    // overwrites it.
    saved = version::Version;
    // A fixed running version makes the outcome of a version requirement independent of the build:
    // 3.0.0 is out of reach.
    version::Version = "2.0.0";
    c.Spec.Name = "demo";
    // The single source matters: a condition or target without a source id can take "a" because
    // there is no other candidate.
    c.Spec.Sources["a"].ResourceConfig.Kind = "shell";
  }
  void TearDown() override {
    // Without this the fixed version would leak into whatever test runs next in the same process.
    version::Version = saved;
    CapturedLogTest::TearDown();
  }
  // An empty string stands for success, so comparing with "" asserts that the document is valid.
  // The call validates the fixture's configuration in place, so defaults it fills in stay there
  // for later checks.
  std::string errorOf() {
    auto st = c.Validate();
    return st ? "" : st.error().message();
  }
  Config c;
  std::string saved;
};

// Neither the condition nor the target names a source, and both end up with "a", the only one
// defined.
TEST_F(ValidateTest, ValidDocumentIsCompleted) {
  c.Spec.Conditions["c"].ResourceConfig.Kind = "shell";
  c.Spec.Targets["t"].ResourceConfig.Kind = "shell";
  EXPECT_EQ(errorOf(), "");
  // Reading with at() keeps the check honest: operator[] would quietly create an entry that was
  // not there.
  EXPECT_EQ(c.Spec.Conditions.at("c").SourceID, "a");
  EXPECT_EQ(c.Spec.Targets.at("t").SourceID, "a");
}

// Table of one mistake per case. The returned error is compared whole, while the log is searched
// for one line, because the detail about the faulty entry is logged and the error carries just the
// section and the general cause.
TEST_F(ValidateTest, SectionErrors) {
  struct Case {
    std::string name;
    std::function<void(Config&)> setup;
    std::string error;
    // Empty when the case has no log line to look for.
    std::string logged;
  };
  std::vector<Case> cases = {
      {"condition sourceid", [](Config& c) { badCondition(c); },
       "conditions validation error:\nwrong korvatine configuration",
       "ERROR: the specified sourceid \"nope\" for condition \"c\" does not exist"},
      {"condition without sourceid beside two sources",
       [](Config& c) {
         // A second source makes the default ambiguous, so the empty source id is now refused
         // where it would be filled in with "a" alone.
         c.Spec.Sources["b"].ResourceConfig.Kind = "shell";
         c.Spec.Conditions["c"].ResourceConfig.Kind = "shell";
       },
       "conditions validation error:\nwrong korvatine configuration",
       "ERROR: The condition \"c\" has an empty 'sourceid' attribute."},
      {"condition without kind", [](Config& c) { c.Spec.Conditions["c"].SourceID = "a"; },
       "conditions validation error:\nwrong korvatine configuration", "ERROR: bad parameters for condition \"c\""},
      {"templated condition key", [](Config& c) { c.Spec.Conditions["{{ .x }}"].ResourceConfig.Kind = "shell"; },
       "conditions validation error:\nnot allowed templated key",
       "ERROR: condition key \"{{ .x }}\" contains forbidden go template instruction"},
      {"action scmid",
       [](Config& c) {
         // With the kind given, the unknown scm id is the one thing left to refuse.
         c.Spec.Actions["pr"].Kind = "github/pullrequest";
         c.Spec.Actions["pr"].ScmID = "missing";
       },
       "actions validation error:\nwrong korvatine configuration",
       "ERROR: The action \"pr\" specifies a scm id \"missing\" which does not exist"},
      {"action without kind and scmid", [](Config& c) { c.Spec.Actions["pr"].Title = "x"; },
       "actions validation error:\nmissing value for parameter(s) [\"kind,scmid\"]",
       "ERROR: bad parameters for action \"pr\""},
      {"autodiscovery scmid", [](Config& c) { c.Spec.AutoDiscovery.ScmId = "missing"; },
       "autodiscovery validation error:\nwrong korvatine configuration",
       "ERROR: The autodiscovery specifies a scm id \"missing\" which does not exist"},
      {"autodiscovery groupby", [](Config& c) { c.Spec.AutoDiscovery.GroupBy = pipeline::autodiscovery::GroupBy("x"); },
       "autodiscovery validation error:\nwrong korvatine configuration",
       "ERROR: autodiscovery key, 'groupby' is wrongly set to \"x\""},
      {"scm without kind", [](Config& c) { c.Spec.SCMs["s"].Spec = Value::object({{"url", "u"}}); },
       "scms validation error:\nwrong scm configuration: missing value for parameter 'kind'",
       "ERROR: bad parameter(s) for scm \"s\""},
      {"source without kind", [](Config& c) { c.Spec.Sources["b"].ResourceConfig.Name = "n"; },
       "sources validation error:\nwrong korvatine configuration", "ERROR: bad parameters for source \"b\""},
      {"templated source key", [](Config& c) { c.Spec.Sources["{{ x }}"].ResourceConfig.Kind = "shell"; },
       "sources validation error:\nnot allowed templated key",
       "ERROR: sources key \"{{ x }}\" contains forbidden go template instruction"},
      {"target sourceid", [](Config& c) { badTarget(c); },
       "targets validation error:\nwrong korvatine configuration",
       "ERROR: the specified sourceid \"nope\" for target \"t\" does not exist"},
      {"undefined conditionids",
       [](Config& c) {
         auto& t = c.Spec.Targets["t"];
         t.ResourceConfig.Kind = "shell";
         t.ResourceConfig.DependsOn = {"source#a"};
         // Neither id is a defined condition, and the log line lists both, as [x y].
         t.DeprecatedConditionIDs = {"x", "y"};
       },
       "targets validation error:\nwrong korvatine configuration",
       "ERROR: target \"t\" has undefined conditionids: [x y]"},
      {"disableconditions with conditionids",
       [](Config& c) {
         auto& t = c.Spec.Targets["t"];
         t.ResourceConfig.Kind = "shell";
         t.ResourceConfig.DependsOn = {"source#a"};
         t.DeprecatedConditionIDs = {"x"};
         // The id "x" is undefined here too, but the line looked for is the one about the two
         // settings excluding each other.
         t.DisableConditions = true;
       },
       "targets validation error:\nwrong korvatine configuration",
       "ERROR: target \"t\" has 'disableconditions' set to true and 'conditionids' defined ([x]), it's not possible "
       "to disable conditions and define conditions at the same time"},
      {"templated target key", [](Config& c) { c.Spec.Targets["a{{b}}"].ResourceConfig.Kind = "shell"; },
       "targets validation error:\nnot allowed templated key",
       "ERROR: target key \"a{{b}}\" contains forbidden go template instruction"},
      {"relative paths", [](Config& c) { c.Spec.Options.RelativePaths = "Manifest"; },
       "options validation error:\n\"Manifest\" is not a valid value for \"relativepaths\", expecting one of "
       "\"workingdirectory\" or \"manifest\"",
       ""},
  };
  for (const auto& tc : cases) {
    // The checks below do not stop the loop, so the case name is attached to each failure.
    SCOPED_TRACE(tc.name);
    // Starts afresh, since entries left by the previous case would add their own section errors to
    // the message.
    c = Config();
    c.Spec.Name = "demo";
    c.Spec.Sources["a"].ResourceConfig.Kind = "shell";
    tc.setup(c);
    // Clearing the capture ensures that a matching line was logged by this case and not by an
    // earlier one.
    out_.clear();
    EXPECT_EQ(errorOf(), tc.error);
    if (!tc.logged.empty()) {
      EXPECT_TRUE(contains(out_.str(), tc.logged)) << out_.str();
    }
  }
}

// The target is broken before the condition, yet the expected text has the version first, then
// conditions, then targets. The order therefore comes from validation, and a failing section does
// not keep later ones from being checked.
TEST_F(ValidateTest, EveryFailingSectionIsReportedInOrder) {
  c.Spec.Version = "3.0.0";
  badTarget(c);
  badCondition(c);
  auto st = c.Validate();
  // Must stop the test on success, because there would be no error to read below.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "korvatine version compatibility error:\n"
            "pipeline \"demo\" requires Korvatine version greater than or equal to \"3.0.0\", skipping\n"
            "conditions validation error:\nwrong korvatine configuration\n"
            "targets validation error:\nwrong korvatine configuration");
  // The joined error can still be matched by its cause, not just by its text.
  EXPECT_TRUE(st.error().is(ErrBadConfig));
}

// Validates action configurations directly, apart from the fixture's document, and checks which
// deprecated spellings are rewritten and which value wins.
TEST_F(ValidateTest, ActionConfigMigration) {
  pipeline::action::Config a;
  // Goes through two rewrites: "GitHub" is lowercased to "github", which then becomes
  // "github/pullrequest". Each step logs its own warning, in that order.
  a.Kind = "GitHub";
  a.DeprecatedScmID = "repo";
  ASSERT_TRUE(a.Validate());
  EXPECT_EQ(a.Kind, "github/pullrequest");
  EXPECT_EQ(a.ScmID, "repo");
  EXPECT_TRUE(a.DeprecatedScmID.empty());
  EXPECT_TRUE(contains(out_.str(), "WARNING: kind value \"GitHub\" must be lowercase\n"
                                  "WARNING: The kind \"github\" for actions is deprecated in favor of "
                                  "'github/pullrequest'\n"
                                  "WARNING: \"scmID\" is deprecated in favor of \"scmid\".\n"))
      << out_.str();

  // Drops the warnings of the first action, so the next match concerns the second one alone.
  out_.clear();
  pipeline::action::Config both;
  both.Kind = "gitlab";
  // With both spellings set, the current field wins: "new" stays and "old" is only mentioned in
  // the warnings.
  both.ScmID = "new";
  both.DeprecatedScmID = "old";
  ASSERT_TRUE(both.Validate());
  EXPECT_EQ(both.Kind, "gitlab");
  EXPECT_EQ(both.ScmID, "new");
  EXPECT_TRUE(contains(out_.str(), "WARNING: deprecatedscmID: \"old\"\nWARNING: scmid: \"new\"\n"
                                  "WARNING: \"scmid\" and \"deprecatedscmID\" are mutually exclusive, ignoring "
                                  "\"deprecatedscmID\"\n"))
      << out_.str();

  // A kind alone is not enough. The message lists just "scmid", whereas an action lacking both
  // lists "kind,scmid".
  pipeline::action::Config noScm;
  noScm.Kind = "gitea";
  auto st = noScm.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "missing value for parameter(s) [\"scmid\"]");
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
