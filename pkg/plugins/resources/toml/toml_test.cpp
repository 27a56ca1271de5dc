#include "pkg/plugins/resources/toml/toml.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/resources/testing.hpp"
#include "pkg/plugins/utils/filequery/testing.hpp"

namespace korvatine::plugins::resources::toml {
namespace {

using utils::filequery::testing::LogCapture;
using utils::filequery::testing::Workspace;

const std::string kCargo = "# the crate\n[package]\nname = \"demo\" # its name\nversion = \"0.1.0\"\n\n"
                           "[dependencies]\nserde = { version = \"1.0.100\", features = [\"derive\"] }\n";

class TomlResource : public ::testing::Test {
 protected:
  std::unique_ptr<Toml> make(const Value& spec) { return resources::testing::New<Toml>(spec); }
  void SetUp() override { ws.write("Cargo.toml", kCargo); }
  Workspace ws;
};

TEST_F(TomlResource, Validation) {
  LogCapture logs;
  EXPECT_FALSE(Toml::New(Value{{"file", "Cargo.toml"}, {"key", "a"}, {"engine", "sift"}, {"createmissingkey", true}}));
  EXPECT_NE(logs.text().find("engine \"sift/v3\" does not support the parameter \"createmissingkey\""), std::string::npos)
      << logs.text();
  EXPECT_TRUE(Toml::New(Value{{"file", "Cargo.toml"}, {"key", "a"}, {"engine", "sift/v2"}, {"createmissingkey", true}}));
  EXPECT_EQ(Toml::New(Value{{"key", "a"}}).error().message(), "wrong spec content");
}

// A link out of the checkout is refused as such, not as a missing file.
TEST_F(TomlResource, TargetRefusesALinkOutOfTheCheckout) {
  std::string repo;
  auto run = ws.targetThroughEscapingLink(*make({{"file", "escape"}, {"key", "package.version"}}), kCargo, repo);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "path \"escape\" escapes the working directory \"" + repo + "\"");
  EXPECT_EQ(ws.read("outside"), kCargo);
}

TEST_F(TomlResource, Source) {
  auto run = ws.source(*make(Value{{"file", "Cargo.toml"}, {"key", "package.version"}}));
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.result.Information, "0.1.0");
  EXPECT_TRUE(run.result.Description.ends_with("for key \"package.version\"'")) << run.result.Description;
  auto inl = ws.source(*make(Value{{"file", "Cargo.toml"}, {"key", "get(\"dependencies\").get(\"serde\").version"},
                                   {"engine", "sift"}}));
  ASSERT_TRUE(inl.status) << inl.status.error().message();
  EXPECT_EQ(inl.result.Information, "1.0.100");
  for (const char* engine : {"", "sift/v2", "sift"}) {
    Value spec{{"file", "Cargo.toml"}, {"key", "package.nope"}};
    if (*engine) spec["engine"] = engine;
    auto missing = ws.source(*make(spec));
    ASSERT_FALSE(missing.status);
    EXPECT_TRUE(missing.status.error().message().starts_with("cannot find value for path \"package.nope\" from file"))
        << missing.status.error().message();
  }
}

TEST_F(TomlResource, TargetChangesOnlyTheValueBytes) {
  auto run = ws.target(*make(Value{{"file", "Cargo.toml"}, {"key", "dependencies.serde.version"}, {"engine", "sift"}}),
                       "1.0.200", false);
  ASSERT_TRUE(run.status) << run.status.error().message();
  std::string want = kCargo;
  want.replace(want.find("1.0.100"), 7, "1.0.200");
  EXPECT_EQ(ws.read("Cargo.toml"), want);
  EXPECT_EQ(run.result.Result, "⚠");
  EXPECT_EQ(run.result.Files, std::vector<std::string>{ws.dir.path() + "/Cargo.toml"});
  EXPECT_TRUE(run.result.Description.starts_with("key \"dependencies.serde.version\", from file")) << run.result.Description;
}

TEST_F(TomlResource, TargetInDryRunListsNoFile) {
  auto run = ws.target(*make(Value{{"file", "Cargo.toml"}, {"key", "package.version"}}), "0.2.0", true);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(run.result.Result, "⚠");
  EXPECT_TRUE(run.result.Files.empty());
  EXPECT_EQ(ws.read("Cargo.toml"), kCargo);
}

TEST_F(TomlResource, CreateMissingKeyCreatesOnlyWhatIsMissing) {
  auto spec = Value{{"file", "Cargo.toml"}, {"key", "package.edition"}, {"createmissingkey", true}};
  auto run = ws.target(*make(spec), "2021", false);
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.result.Result, "⚠");
  std::string want = kCargo;
  want.insert(want.find("\n\n[dependencies]") + 1, "edition = \"2021\"\n");
  EXPECT_EQ(ws.read("Cargo.toml"), want);
  auto again = ws.target(*make(spec), "2021", false);
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.result.Result, "✔");
  EXPECT_TRUE(again.result.Files.empty());
  auto table = ws.target(*make(Value{{"file", "Cargo.toml"}, {"key", "profile.release.lto"}, {"createmissingkey", true}}),
                         "true", false);
  ASSERT_TRUE(table.status) << table.status.error().message();
  EXPECT_TRUE(ws.read("Cargo.toml").ends_with("\n\n[profile.release]\nlto = \"true\"\n")) << ws.read("Cargo.toml");
}

TEST_F(TomlResource, TargetOnABrokenFile) {
  ws.write("bad.toml", "a = \n");
  auto run = ws.target(*make(Value{{"file", "bad.toml"}, {"key", "a"}}), "1", false);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "file \"" + ws.dir.path() + "/bad.toml\" does not exist");
}

TEST_F(TomlResource, ConditionAllCorrect) {
  auto run = ws.condition(*make(Value{{"files", {"Cargo.toml", "Cargo.toml"}}, {"key", "package.name"}}), "demo");
  ASSERT_TRUE(run.status);
  EXPECT_TRUE(run.pass);
  EXPECT_TRUE(run.message.starts_with("key \"package.name\"")) << run.message;
}

}  // namespace
}  // namespace korvatine::plugins::resources::toml
