/*
 * Tests the validation, decoding, handler construction, cleanup key and schema of actions without
 * reaching a forge. The fixture registers a fake kind for each test, builds SCM and configuration
 * values for it, and captures the log so that warnings can be compared word for word. Most tests
 * call New directly on a configuration that was never validated, so kind names reach the table
 * exactly as written. Rows registered during a test are removed again in TearDown.
 */
#include "pkg/core/pipeline/action/action.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pipeline/action/testing.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"

namespace korvatine::core::pipeline::action {
namespace {

class ActionTest : public log::CapturedLogTest {
 protected:
  // The base class is set up first and torn down last, so the log is captured for the whole life
  // of the fake row. The alias "fake" lets tests reach the row "fake/pullrequest" by an older
  // name.
  void SetUp() override {
    CapturedLogTest::SetUp();
    fake_ = std::make_shared<FakeLog>();
    Kind row = FakeKind("fakescm", fake_);
    row.Aliases = {"fake"};
    unregister_.push_back(RegisterKind("fake/pullrequest", row));
  }
  void TearDown() override {
    // Calling the stored functions takes the rows out of the shared table, which keeps one test's
    // kinds out of the schema list of the next.
    for (auto& u : unregister_) u();
    CapturedLogTest::TearDown();
  }
  // The default arguments give an SCM that the fake kind accepts. Passing another kind, a null
  // handler or a handler of another type produces one refusal at a time.
  static scm::Scm fakeScm(const std::string& kind = "fakescm", std::shared_ptr<scm::ScmHandler> handler =
                                                                   std::make_shared<scm::FakeHandler>()) {
    scm::Scm s;
    s.Config.Kind = kind;
    s.Config.Spec = Value::object();
    s.Handler = std::move(handler);
    s.PipelineID = "p1";
    return s;
  }
  static Config config(const std::string& kind, Value spec = Value::object()) {
    Config c;
    c.Kind = kind;
    c.ScmID = "default";
    c.Spec = std::move(spec);
    return c;
  }

  // Shared with the registered row, so a test can look at the calls made through handlers it never
  // holds itself.
  std::shared_ptr<FakeLog> fake_;
  std::vector<std::function<void()>> unregister_;
};

// "GitHub" takes two steps, lowering and then the rewrite to "github/pullrequest", and logs both
// warnings in that order. "gitlab" and "stash" stay as they are because Validate rewrites only
// "github" and "gitea"; other short names are left to the alias lookup.
TEST_F(ActionTest, ValidateKinds) {
  struct Case {
    std::string kind;
    std::string want;
    std::string logged;
  } cases[] = {
      {"GitHub", "github/pullrequest",
       "WARNING: kind value \"GitHub\" must be lowercase\n"
       "WARNING: The kind \"github\" for actions is deprecated in favor of 'github/pullrequest'\n"},
      {"gitea", "gitea/pullrequest",
       "WARNING: The kind \"gitea\" for actions is deprecated in favor of 'gitea/pullrequest'\n"},
      {"gitlab", "gitlab", ""},
      {"stash", "stash", ""},
      {"GitLab/MergeRequest", "gitlab/mergerequest", "WARNING: kind value \"GitLab/MergeRequest\" must be lowercase\n"},
      {"github/pullrequest", "github/pullrequest", ""},
  };
  for (const auto& c : cases) {
    Config cfg = config(c.kind);
    EXPECT_TRUE(cfg.Validate()) << c.kind;
    EXPECT_EQ(cfg.Kind, c.want);
    // take() also empties the captured log, so each case is compared with its own warnings only.
    EXPECT_EQ(take(), c.logged) << c.kind;
  }
}

TEST_F(ActionTest, ValidateMissingAndDeprecatedScmID) {
  Config empty;
  auto st = empty.Validate();
  ASSERT_FALSE(st);
  // The missing names are joined before they are quoted, which is why one pair of quotes surrounds
  // both.
  EXPECT_EQ(st.error().message(), "missing value for parameter(s) [\"kind,scmid\"]");

  Config noScm;
  noScm.Kind = "gitlab";
  st = noScm.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "missing value for parameter(s) [\"scmid\"]");

  Config old;
  old.DeprecatedScmID = "legacy";
  st = old.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "missing value for parameter(s) [\"kind\"]");
  // The migration happens even though validation fails for the missing kind, so a failed Validate
  // can still have changed the record.
  EXPECT_EQ(old.ScmID, "legacy");
  EXPECT_EQ(old.DeprecatedScmID, "");
  EXPECT_EQ(take(), "WARNING: \"scmID\" is deprecated in favor of \"scmid\".\n");

  // With both keys set, the current one is kept and the former one is dropped; this is a warning,
  // not an error.
  Config both = config("gitlab");
  both.DeprecatedScmID = "legacy";
  EXPECT_TRUE(both.Validate());
  EXPECT_EQ(both.ScmID, "default");
  EXPECT_EQ(both.DeprecatedScmID, "");
  EXPECT_EQ(take(),
            "WARNING: deprecatedscmID: \"legacy\"\n"
            "WARNING: scmid: \"default\"\n"
            "WARNING: \"scmid\" and \"deprecatedscmID\" are mutually exclusive, ignoring \"deprecatedscmID\"\n");
}

// The keys `scmid` and `scmID` differ only in case, so exact matching is needed for the old
// spelling to land in DeprecatedScmID. Decoding does not migrate it; that is left to Validate.
TEST_F(ActionTest, DecodesManifestKeys) {
  auto c = record::decodeAs<Config>(
      Value::parse(R"({"title":"Bump","kind":"fake","spec":{"labels":"deps"},"scmID":"old","disablepipelineurl":true})"),
      record::DecodeOptions{.exactKeys = true});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Title, "Bump");
  EXPECT_EQ(c->Kind, "fake");
  EXPECT_EQ(c->DeprecatedScmID, "old");
  EXPECT_TRUE(c->DisablePipelineURL);
  EXPECT_EQ(SpecValue(c->Spec), Value::parse(R"({"labels":"deps"})"));
}

// The cases follow the order of the checks: SCM kind, missing handler, handler type, decoding of
// the settings, then the constructor's own validation. The disabled SCM has neither kind nor
// handler and gets the kind message, which pins that the kind is compared first. The older name
// appears in its message as the user wrote it.
TEST_F(ActionTest, FactoryRefusals) {
  struct Case {
    std::string name;
    scm::Scm scm;
    Config config;
    std::string want;
  } cases[] = {
      {"scm of another kind", fakeScm("git"), config("fake/pullrequest"),
       "scm of kind \"git\" is not compatible with action of kind \"fake/pullrequest\""},
      {"older kind name", fakeScm("git"), config("fake"), "scm of kind \"git\" is not compatible with action of kind \"fake\""},
      {"disabled scm", fakeScm("", nullptr), config("fake/pullrequest"),
       "scm of kind \"\" is not compatible with action of kind \"fake/pullrequest\""},
      {"scm without handler", fakeScm("fakescm", nullptr), config("fake/pullrequest"), "scm is not of kind 'fakescm'"},
      {"handler of another forge", fakeScm("fakescm", std::make_shared<scm::FakeStashHandler>()),
       config("fake/pullrequest"), "scm is not of kind 'fakescm'"},
      {"spec that does not decode", fakeScm(), config("fake/pullrequest", Value::parse(R"({"labels":[1]})")),
       "1 error(s) decoding:\n\n* 'labels' expected type 'string', got unconvertible type '[]interface {}', value: '[1]'"},
      {"constructor error", fakeScm(), config("fake/pullrequest", Value::parse(R"({"invalid":true})")),
       "invalid fake spec"},
  };
  for (const auto& c : cases) {
    auto a = New(c.config, c.scm);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error().message(), c.want) << c.name;
  }
  // A refused action must not have called any method of a fake handler.
  EXPECT_TRUE(fake_->calls.empty());
}

TEST_F(ActionTest, FactoryBuildsHandler) {
  auto inner = std::make_shared<scm::FakeHandler>();
  // The capitalised key still fills the Labels setting, and the older kind name must find the row
  // through its alias.
  Config c = config("fake", Value::parse(R"({"Labels":"deps"})"));
  c.Title = "Bump things";
  auto a = New(c, fakeScm("fakescm", inner));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Title, "Bump things");
  // The alias only selects the row; the configuration keeps the name it was given.
  EXPECT_EQ(a->Config.Kind, "fake");
  EXPECT_FALSE(a->Published);
  EXPECT_EQ(a->Report, reports::Action{});
  auto* h = dynamic_cast<FakeActionHandler*>(a->Handler.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->spec.Labels, "deps");
  // The handler must hold the very SCM handler that was passed in, not a copy.
  EXPECT_EQ(h->scm, inner);
}

// The plug-in receives the inner handler, because its constructor casts to a concrete type, while
// the action keeps the wrapper it was given.
TEST_F(ActionTest, LocalCheckoutIsLookedThrough) {
  auto inner = std::make_shared<scm::FakeHandler>();
  scm::LocalCheckout local;
  local.Directory = "/checkout";
  auto wrapped = local.Wrap(inner);
  ASSERT_TRUE(scm::IsLocalCheckout(wrapped.get()));
  auto a = New(config("fake/pullrequest"), fakeScm("fakescm", wrapped));
  ASSERT_TRUE(a) << a.error().message();
  auto* h = dynamic_cast<FakeActionHandler*>(a->Handler.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->scm, inner);
  // The key still names the SCM the action was given.
  EXPECT_EQ(a->Scm.Handler, wrapped);
}

TEST_F(ActionTest, UnsupportedKindHasNoHandler) {
  // Discards whatever was logged before, so the comparison below sees only this error.
  take();
  // The SCM kind matches no fake row either, yet New succeeds: without a row there is nothing to
  // compare it with.
  auto a = New(config("unknown/pullrequest"), fakeScm("azuredevops"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Handler, nullptr);
  EXPECT_EQ(take(), "ERROR: action of kind \"unknown/pullrequest\" is not supported\n");

  // A kind that becomes unsupported on update drops its handler.
  auto b = New(config("fake/pullrequest"), fakeScm());
  ASSERT_TRUE(b);
  ASSERT_NE(b->Handler, nullptr);
  b->Config.Kind = "unknown";
  EXPECT_TRUE(b->Update());
  EXPECT_EQ(b->Handler, nullptr);
}

// A failed Update must leave the same handler object in place, while a successful one builds a new
// object rather than changing the old one.
TEST_F(ActionTest, FailedUpdateKeepsHandler) {
  auto a = New(config("fake/pullrequest"), fakeScm());
  ASSERT_TRUE(a);
  auto before = a->Handler;
  a->Config.Spec = Value::parse(R"({"invalid":true})");
  auto st = a->Update();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid fake spec");
  EXPECT_EQ(a->Handler, before);

  a->Config.Spec = Value::parse(R"({"labels":"new"})");
  ASSERT_TRUE(a->Update());
  EXPECT_NE(a->Handler, before);
  EXPECT_EQ(dynamic_cast<FakeActionHandler*>(a->Handler.get())->spec.Labels, "new");
}

TEST_F(ActionTest, CleanupKey) {
  // The settings are given out of order on purpose. The expected key prints "b" before "labels"
  // and "x" before "y", so two manifests that differ only in key order share a key.
  auto a = New(config("fake/pullrequest", Value::parse(R"({"labels":"deps","b":{"y":1,"x":[true]}})")), fakeScm());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->CleanupKey(),
            "fake/pullrequest|https://example.com/owner/repo.git|korvatine_main_pipeline|main|"
            "map[b:map[x:[true] y:1] labels:deps]");

  Action noHandler;
  noHandler.Config = config("fake/pullrequest");
  noHandler.Scm = fakeScm("fakescm", nullptr);
  EXPECT_EQ(noHandler.CleanupKey(), "");

  // An action of an unsupported kind still has a key when its SCM has a handler.
  Action unsupported;
  // Null settings are printed as "<nil>", so the last part of the key is present even without
  // settings.
  unsupported.Config = config("unknown", Value());
  unsupported.Scm = fakeScm();
  EXPECT_EQ(unsupported.CleanupKey(),
            "unknown|https://example.com/owner/repo.git|korvatine_main_pipeline|main|<nil>");
}

TEST_F(ActionTest, JSONSchemaOneAlternativePerKind) {
  // This row has neither ZeroSpec nor SpecSchema, which exercises the fallback to the generic
  // settings. Its alias "plain" must not show up among the alternatives.
  Kind plain;
  plain.ScmKind = "other";
  plain.Aliases = {"plain"};
  unregister_.push_back(RegisterKind("a/pullrequest", plain));

  Value schema = Config{}.JSONSchema();
  ASSERT_TRUE(schema.contains("oneOf"));
  // The whole schema is the list of alternatives; no shared properties remain beside `oneOf`.
  EXPECT_EQ(schema.size(), 1u);
  const Value& alts = schema["oneOf"];

  Value base = record::reflectSchema<Config>();
  std::vector<std::string> keys;
  for (auto it = base["properties"].begin(); it != base["properties"].end(); ++it) keys.push_back(it.key());
  // The hidden key `scmID` is missing from this list although it can still be decoded.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "kind", "spec", "scmid", "disablepipelineurl"}));
  EXPECT_EQ(base["required"], Value::parse(R"(["kind","scmid"])"));

  // The six current kinds, whether built or not, and the registered ones, in byte order.
  std::vector<std::string> kinds;
  std::map<std::string, Value> byKind;
  for (const auto& alt : alts) {
    kinds.push_back(alt["properties"]["kind"]["enum"][0].get<std::string>());
    byKind[kinds.back()] = alt;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"a/pullrequest", "azuredevops/pullrequest", "bitbucket/pullrequest",
                                             "fake/pullrequest", "gitea/pullrequest", "github/pullrequest",
                                             "gitlab/mergerequest", "stash/pullrequest"}));
  // Without a schema for its settings a kind keeps the generic settings.
  EXPECT_EQ(byKind["a/pullrequest"]["properties"]["spec"], base["properties"]["spec"]);
  EXPECT_TRUE(byKind["github/pullrequest"]["properties"]["spec"]["properties"].contains("mergemethod"))
      << byKind["github/pullrequest"]["properties"]["spec"].dump();
  EXPECT_EQ(byKind["fake/pullrequest"]["properties"]["spec"], record::jsonSchema<FakeSpec>());
  for (const auto& alt : alts) {
    std::vector<std::string> order;
    for (auto it = alt["properties"].begin(); it != alt["properties"].end(); ++it) order.push_back(it.key());
    // Replacing `spec` and pinning `kind` must not move them, so each alternative keeps the
    // property order of the record.
    EXPECT_EQ(order, keys);
    EXPECT_EQ(alt["additionalProperties"], false);
  }
}

}  // namespace
}  // namespace korvatine::core::pipeline::action
