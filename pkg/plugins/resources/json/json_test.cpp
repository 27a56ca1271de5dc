#include "pkg/plugins/resources/json/json.hpp"

#include <gtest/gtest.h>
#include "lib/http/testing.hpp"
#include "pkg/plugins/resources/testing.hpp"
#include "pkg/plugins/utils/filequery/testing.hpp"

namespace korvatine::plugins::resources::json {
namespace {

using utils::filequery::testing::LogCapture;
using utils::filequery::testing::Workspace;

const std::string kPackage = "{\n  \"name\": \"x\",\n  \"version\": 1.10,\n  \"dependencies\": {\n    \"socket.io\": \"4.0.0\",\n"
                             "    \"b\": \"1\"\n  },\n  \"list\": [{\"v\": \"1\"}, {\"v\": \"2\"}]\n}\n";

class JsonResource : public ::testing::Test {
 protected:
  std::unique_ptr<Json> make(const Value& spec) { return resources::testing::New<Json>(spec); }
  void SetUp() override { ws.write("package.json", kPackage); }
  Workspace ws;
};

TEST_F(JsonResource, ValidationLogsEveryProblem) {
  LogCapture logs;
  auto j = Json::New(Value{{"file", "a.json"}, {"files", {"b.json"}}});
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), "wrong spec content");
  EXPECT_NE(logs.text().find("json key or query undefined"), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find("parameter \"file\" and \"files\" are mutually exclusive"), std::string::npos);
  LogCapture logs2;
  EXPECT_FALSE(Json::New(Value{{"file", "a.json"}, {"query", "a.[*]"}, {"engine", "sift"}}));
  EXPECT_NE(logs2.text().find("engine \"sift/v3\" requires the parameter \"key\" over \"query\""), std::string::npos);
}

TEST_F(JsonResource, EngineValues) {
  struct Case {
    const char* engine;
    const char* stored;
    bool warns;
  } cases[] = {{"", "sift/v1", true}, {"sift", "sift/v3", false}, {"sift/v2", "sift/v2", true}, {"other", "other", false}};
  for (const auto& c : cases) {
    LogCapture logs;
    Value spec{{"file", "package.json"}, {"key", "name"}};
    if (*c.engine) spec["engine"] = c.engine;
    auto j = make(spec);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->engine(), c.stored);
    EXPECT_EQ(logs.text().find("is deprecated and will be removed") != std::string::npos, c.warns) << c.engine;
  }
  auto j = make(Value{{"file", "package.json"}, {"key", "name"}, {"engine", "other"}});
  auto run = ws.source(*j);
  EXPECT_EQ(run.status.error().message(), "engine \"other\" not supported");
}

TEST_F(JsonResource, MultipleMovesKeyToQuery) {
  LogCapture logs;
  auto j = make(Value{{"file", "package.json"}, {"key", "list.[*].v"}, {"multiple", true}});
  EXPECT_EQ(j->spec().Query, "list.[*].v");
  EXPECT_EQ(j->spec().Key, "");
  EXPECT_NE(logs.text().find("the setting multiple is now deprecated"), std::string::npos);
}

TEST_F(JsonResource, SourceOfEachGeneration) {
  struct Case {
    Value spec;
    std::string value, error;
  } cases[] = {
      {{{"key", "dependencies.socket\\.io"}}, "4.0.0", ""},
      {{{"key", "version"}}, "1.1", ""},
      {{{"key", "get(\"dependencies\").get(\"socket.io\")"}, {"engine", "sift"}}, "4.0.0", ""},
      {{{"key", "dependencies.b"}, {"engine", "sift/v2"}}, "1", ""},
      {{{"query", "list.[*].v"}, {"versionfilter", {{"kind", "semver"}}}}, "2", ""},
      {{{"key", "list[*].v"}, {"engine", "sift"}, {"versionfilter", {{"kind", "semver"}}}}, "2", ""},
      {{{"key", "nope"}}, "", "✗ cannot find value for path \"nope\" from file \""},
      {{{"key", "nope"}, {"engine", "sift"}}, "", "✗ cannot find value for path \"nope\" from file \""},
      {{{"key", "nope"}, {"engine", "sift/v2"}}, "", "✗ cannot find value for path \"nope\" from file \""},
      {{{"key", "list[*"}, {"engine", "sift"}}, "", "running query \"list[*\": "},
      {{{"query", "list.[*].v"}}, "", ErrSpecVersionFilterRequireMultiple.message()},
  };
  for (auto& c : cases) {
    c.spec["file"] = "package.json";
    auto j = make(c.spec);
    auto run = ws.source(*j);
    if (c.error.empty()) {
      ASSERT_TRUE(run.status) << run.status.error().message();
      EXPECT_EQ(run.result.Information, c.value) << c.spec.dump();
      EXPECT_EQ(run.result.Result, "✔");
    } else {
      ASSERT_FALSE(run.status) << c.spec.dump();
      EXPECT_TRUE(run.status.error().message().starts_with(c.error)) << run.status.error().message();
    }
  }
  auto two = make(Value{{"files", {"package.json", "package.json"}}, {"key", "name"}});
  EXPECT_EQ(ws.source(*two).status.error().message(), "source only supports one file");
}

TEST_F(JsonResource, NullDocumentFailsToParse) {
  ws.write("null.json", "null");
  auto j = make(Value{{"file", "null.json"}, {"key", "a"}});
  EXPECT_EQ(ws.source(*j).status.error().message(), "reading json file: failed to parse file");
}

TEST_F(JsonResource, ConditionListsEveryValue) {
  auto j = make(Value{{"files", {"package.json", "package.json"}}, {"key", "dependencies.b"}});
  auto run = ws.condition(*j, "1");
  ASSERT_TRUE(run.status);
  EXPECT_TRUE(run.pass);
  std::string line = "Key \"dependencies.b\", from file \"" + ws.dir.path() + "/package.json\", is correctly set to \"1\"";
  EXPECT_EQ(run.message, line + "\n" + line);
  auto bad = ws.condition(*make(Value{{"file", "package.json"}, {"key", "list[*].v"}, {"engine", "sift"}}), "1");
  EXPECT_FALSE(bad.pass);
  EXPECT_NE(bad.message.find("is incorrectly set to \"2\" and should be \"1\""), std::string::npos);
}

TEST_F(JsonResource, TargetSplicesOnlyTheValue) {
  const std::pair<const char*, const char*> cases[] = {{"", "dependencies.socket\\.io"},
                                                       {"sift/v2", "dependencies.socket\\.io"},
                                                       {"sift", "get(\"dependencies\").get(\"socket.io\")"}};
  for (const auto& [engine, key] : cases) {
    ws.write("package.json", kPackage);
    Value spec{{"file", "package.json"}, {"key", key}};
    if (*engine) spec["engine"] = engine;
    auto run = ws.target(*make(spec), "4.7.5", false);
    ASSERT_TRUE(run.status) << run.status.error().message();
    std::string want = kPackage;
    want.replace(want.find("4.0.0"), 5, "4.7.5");
    EXPECT_EQ(ws.read("package.json"), want) << engine;
    EXPECT_EQ(run.result.Result, "⚠");
    EXPECT_EQ(run.result.Information, "[4.0.0]");
    EXPECT_EQ(run.result.NewInformation, "4.7.5");
    EXPECT_EQ(run.result.Files, std::vector<std::string>{"package.json"});
  }
}

TEST_F(JsonResource, TargetInDryRunWritesNothing) {
  auto run = ws.target(*make(Value{{"file", "package.json"}, {"key", "dependencies.b"}}), "2", true);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(ws.read("package.json"), kPackage);
  EXPECT_EQ(run.result.Result, "⚠");
  EXPECT_EQ(run.result.Files, std::vector<std::string>{"package.json"});
  EXPECT_EQ(run.result.Description, "1 json file(s) updated:\n\t* key \"dependencies.b\", from file \"package.json\", "
                                    "should be  updated from \"1\" to \"2\"\n");
}

TEST_F(JsonResource, TargetCountsEveryChangedValue) {
  auto run = ws.target(*make(Value{{"file", "package.json"}, {"query", "list.[*].v"}}), "3", false);
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_TRUE(run.result.Description.starts_with("2 json file(s) updated:")) << run.result.Description;
  EXPECT_EQ(run.result.Files.size(), 1u);
  EXPECT_EQ(run.result.Information, "[1 2]");
  EXPECT_NE(ws.read("package.json").find("[{\"v\": \"3\"}, {\"v\": \"3\"}]"), std::string::npos);
  auto again = ws.target(*make(Value{{"file", "package.json"}, {"query", "list.[*].v"}}), "3", false);
  EXPECT_EQ(again.result.Result, "✔");
  EXPECT_TRUE(again.result.Description.starts_with("all json file(s) up to date:\n\t* key ")) << again.result.Description;
}

TEST_F(JsonResource, TargetWritesNothingUnlessEveryFileSucceeds) {
  ws.write("other.json", "{\"x\": 1}");
  auto run = ws.target(*make(Value{{"files", {"package.json", "other.json"}}, {"key", "name"}}), "y", false);
  ASSERT_FALSE(run.status);
  EXPECT_TRUE(run.status.error().message().starts_with("querying json file \"other.json\": could not find value for query"))
      << run.status.error().message();
  EXPECT_EQ(ws.read("package.json"), kPackage);
}

TEST_F(JsonResource, TargetRefusesAddresses) {
  auto run = ws.target(*make(Value{{"files", {"https://user:secret@example.com/a.json"}}, {"key", "a"}}), "1", false);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(),
            "URL scheme is not supported for Json target: \"https://****:****@example.com/a.json\"");
}

TEST_F(JsonResource, SourceFromAnAddressIsMasked) {
  http::testing::TestServer server;
  server.server().Get("/package.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPackage, "application/json");
  });
  server.Start();
  std::string address = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/package.json";
  auto j = make(Value{{"file", address}, {"key", "name"}});
  auto run = ws.source(*j);
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.result.Information, "x");
  EXPECT_EQ(run.result.Description.find("secret"), std::string::npos) << run.result.Description;
  EXPECT_NE(run.result.Description.find("****:****@127.0.0.1"), std::string::npos) << run.result.Description;
  const Spec* shown = j->ReportConfig().as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->File.find("secret"), std::string::npos) << shown->File;
}

}  // namespace
}  // namespace korvatine::plugins::resources::json
