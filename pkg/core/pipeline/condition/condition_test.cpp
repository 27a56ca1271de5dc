/*
 * Exercises the condition's outcome table, its error paths, the use of an scm handler and the
 * migration and validation of its configuration. A registered "test" kind answers with whatever
 * its spec says and records in a probe what it was handed, so the tests can see both the result
 * and the input that reached the resource. Log text is read through take(), which also empties it
 * for the next step.
 */
#include "pkg/core/pipeline/condition/condition.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::condition {
namespace {

using resource::ScopedTestKind;

// Keeps the "test" kind registered for the length of each test; kind_.probe shows what the
// resource received.
class ConditionTest : public log::CapturedLogTest {
 protected:
  // Leaves Scm null, so a condition made here runs without a checkout unless the test sets a
  // handler.
  static Condition make(Value spec, bool failWhen = false) {
    Condition c;
    c.Config.ResourceConfig.Kind = "test";
    c.Config.ResourceConfig.Spec = std::move(spec);
    c.Config.FailWhen = failWhen;
    c.BaseDir = "/m";
    return c;
  }
  ScopedTestKind kind_;
};

TEST_F(ConditionTest, Answers) {
  struct Case {
    bool pass, failWhen;
    // The mark is "✔" exactly when pass and failWhen differ.
    std::string mark;
  } cases[] = {{true, false, "✔"}, {false, false, "✗"}, {true, true, "✗"}, {false, true, "✔"}};
  for (const auto& c : cases) {
    Condition cond = make(Value::object({{"pass", c.pass}, {"message", "checked"}}), c.failWhen);
    // Run succeeds in all four cases, since a condition that does not hold is an outcome and not
    // an error.
    ASSERT_TRUE(cond.Run({}, "1.0"));
    EXPECT_EQ(cond.Result->Result, c.mark) << c.pass << c.failWhen;
    EXPECT_EQ(cond.Result->Pass, c.mark == "✔");
    EXPECT_EQ(cond.Result->Description, "checked");
    EXPECT_EQ(kind_.probe->lastInput, "1.0");
    // Taken once per case, so a line logged by an earlier case cannot satisfy the checks below.
    std::string logged = take();
    EXPECT_EQ(logged.find("Expected successful condition result to be false") != std::string::npos, c.failWhen);
    EXPECT_NE(logged.find(c.mark + " checked\n"), std::string::npos);
  }
}

TEST_F(ConditionTest, ErrorsNeverHold) {
  for (bool pass : {false, true}) {
    for (bool failWhen : {false, true}) {
      // With pass false and failWhen true an inversion would give "✔"; the error must win there
      // too.
      Condition cond = make(Value::object({{"pass", pass}, {"message", "lookup failed"}, {"fail", "timeout"}}), failWhen);
      auto st = cond.Run({}, "1.0");
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), "timeout");
      EXPECT_EQ(cond.Result->Result, "✗");
      EXPECT_FALSE(cond.Result->Pass);
      EXPECT_EQ(cond.Result->Description, "lookup failed");
    }
  }
}

TEST_F(ConditionTest, TransformersNeedInput) {
  // The spec would pass, so the failure can only come from the transformer.
  Condition cond = make(Value::object({{"pass", true}}));
  transformer::Transformer t;
  t.AddPrefix = "v";
  cond.Config.ResourceConfig.Transformers = {t};
  auto st = cond.Run({}, "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(transformer::ErrEmptyInput));
  EXPECT_EQ(cond.Result->Result, "✗");
  // Zero calls prove that Run stopped before asking the resource.
  EXPECT_EQ(kind_.probe->conditions, 0);

  // The same object runs again with real input: the prefix "v" and "1" reach the resource as "v1".
  ASSERT_TRUE(cond.Run({}, "1"));
  EXPECT_EQ(kind_.probe->lastInput, "v1");
}

TEST_F(ConditionTest, ScmCheckoutAndResolver) {
  auto handler = std::make_shared<scm::FakeHandler>();
  Condition cond = make(Value::object({{"pass", true}}));
  cond.Config.ResourceConfig.SCMID = "default";
  cond.Scm = handler;
  ASSERT_TRUE(cond.Run({}, "1"));
  EXPECT_EQ(handler->calls, std::vector<std::string>{"Checkout"});
  EXPECT_EQ(kind_.probe->lastScm, handler.get());
  // The resolver is bounded by the checkout directory and not by the "/m" that make() sets as
  // BaseDir.
  EXPECT_EQ(kind_.probe->lastResolver.Boundary, handler->directory);

  // The previous run passed, so the "✗" below also shows that Run resets the stored outcome before
  // it does anything that can fail.
  handler->checkoutError = Error("checkout failed");
  EXPECT_EQ(cond.Run({}, "1").error().message(), "checkout failed");
  EXPECT_EQ(cond.Result->Result, "✗");

  // Names an scm but has no handler, as for a disabled one.
  Condition orphan = make(Value::object({{"pass", true}}));
  orphan.Config.ResourceConfig.SCMID = "off";
  auto st = orphan.Run({}, "1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "scm \"off\" of the condition cannot be used: it is disabled or has no handler");
  EXPECT_EQ(orphan.Result->Result, "✗");
}

TEST_F(ConditionTest, UnknownKind) {
  Condition cond = make(Value::object());
  cond.Config.ResourceConfig.Kind = "Foo";
  EXPECT_EQ(cond.Run({}, "").error().message(), "⚠ Don't support resource kind: Foo");
  EXPECT_EQ(cond.Result->Result, "✗");
}

TEST_F(ConditionTest, Validate) {
  // Both migrations happen in one call: "Test" becomes "test" and the former key fills the empty
  // SourceID.
  Config ok;
  ok.ResourceConfig.Kind = "Test";
  ok.DeprecatedSourceID = "a";
  ASSERT_TRUE(ok.Validate());
  EXPECT_EQ(ok.ResourceConfig.Kind, "test");
  EXPECT_EQ(ok.SourceID, "a");
  EXPECT_EQ(take(),
            "WARNING: kind value \"Test\" must be lowercase\n"
            "WARNING: \"sourceID\" is deprecated in favor of \"sourceid\".\n");

  Config both;
  both.ResourceConfig.Kind = "test";
  both.DeprecatedSourceID = "a";
  both.SourceID = "b";
  // Having both keys is only a warning: validation passes and the current key keeps its value "b".
  ASSERT_TRUE(both.Validate());
  EXPECT_EQ(both.SourceID, "b");
  EXPECT_EQ(take(), "WARNING: \"sourceID\" and \"sourceid\" are mutually exclusive, ignoring \"sourceID\"\n");

  Config exclusive;
  exclusive.ResourceConfig.Kind = "test";
  exclusive.SourceID = "a";
  exclusive.DisableSourceInput = true;
  EXPECT_EQ(exclusive.Validate().error().message(), "wrong condition configuration");
  EXPECT_EQ(take(), "ERROR: disablesourceinput is incompatible with sourceid, ignoring the latter\n");

  Config missing;
  EXPECT_EQ(missing.Validate().error().message(), "wrong condition configuration");
  EXPECT_EQ(take(), "ERROR: missing value for parameter(s) [\"kind\"]\n");

  Config transformers;
  transformers.ResourceConfig.Kind = "test";
  transformer::Transformer t;
  t.DeprecatedFindSubMatch = 1;
  transformers.ResourceConfig.Transformers = {t};
  // The transformers' own error comes back here in place of the general "wrong condition
  // configuration", because Validate returns as soon as they fail.
  EXPECT_EQ(transformers.Validate().error().message(), "transformers validation failed");
}

}  // namespace
}  // namespace korvatine::core::pipeline::condition
