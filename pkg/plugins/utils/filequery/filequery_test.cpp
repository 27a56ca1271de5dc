#include "pkg/plugins/utils/filequery/filequery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pkg/plugins/utils/filequery/testing.hpp"

namespace korvatine::plugins::utils::filequery {
namespace {

using testing::LogCapture;
using testing::Workspace;

TEST(FileContent, ReadsAndQueriesEveryGeneration) {
  Workspace ws;
  ws.write("a.json", R"({"n": 1000000, "s": "x", "list": [1, 2]})");
  FileContent f("json", "a.json");
  ASSERT_TRUE(f.Read(ws.resolver()));
  EXPECT_EQ(f.FilePath, ws.dir.path() + "/a.json");
  EXPECT_EQ(f.OriginalFilePath, "a.json");
  EXPECT_EQ(f.Query("n").value(), "1e+06");
  EXPECT_EQ(f.MultipleQuery("list.[*]").value(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f.QueryV2("s").value(), std::vector<std::string>{"x"});
  EXPECT_EQ(f.QueryV3("list[1]").value(), std::vector<std::string>{"2"});
  EXPECT_EQ(f.QueryV3("list[*]").value().size(), 2u);

  LogCapture logs;
  core::log::SetLevel(core::log::LevelDebug);
  auto missing = f.Query("nope");
  core::log::SetLevel(core::log::LevelInfo);
  EXPECT_EQ(missing.error().message(), "could not find value for query \"nope\" from file \"" + f.FilePath + "\"");
  EXPECT_NE(logs.text().find("could not find value: key \"nope\""), std::string::npos) << logs.text();
  EXPECT_EQ(f.MultipleQuery("nope").error().message(),
            "could not find multiple value for query \"nope\" from file \"" + f.FilePath + "\"");
  EXPECT_TRUE(f.Query("a..b").error().message().starts_with("invalid selector"));
}

TEST(FileContent, ReadFailures) {
  Workspace ws;
  FileContent missing("json", "none.json");
  EXPECT_EQ(missing.Read(ws.resolver()).error().message(), "file \"" + ws.dir.path() + "/none.json\" does not exist");
  ws.write("null.json", "null");
  FileContent null("json", "null.json");
  EXPECT_TRUE(null.Read(ws.resolver()).error().is(ErrEngineFailedParsingByteFormat));
  ws.write("bad.toml", "a = ");
  FileContent bad("toml", "bad.toml");
  EXPECT_TRUE(bad.Read(ws.resolver()).error().message().starts_with("failed to unmarshal toml content: "));
  FileContent other("xml", "bad.toml");
  EXPECT_EQ(other.Read(ws.resolver()).error().message(), "\"xml\" datatype not support");
  FileContent empty("json", "x");
  EXPECT_TRUE(empty.Put("a", "b").error().is(ErrEmptyEngineNode));
  EXPECT_TRUE(empty.WriteV3().error().is(ErrEmptyEngineNode));
}

TEST(FileContent, ResolvesTheConfiguredPathEachTime) {
  Workspace one, two;
  FileContent f("json", "a.json");
  ASSERT_TRUE(f.ResolvePath(one.resolver()));
  ASSERT_TRUE(f.ResolvePath(two.resolver()));
  EXPECT_EQ(f.FilePath, two.dir.path() + "/a.json");
}

TEST(FileContent, PutsAreSharedAndWrittenInPlace) {
  Workspace ws;
  const std::string text = "# c\n[package]\nversion = \"0.1.0\" # v\n";
  ws.write("Cargo.toml", text);
  ::chmod((ws.dir.path() + "/Cargo.toml").c_str(), 0640);
  FileContent f("toml", "Cargo.toml");
  ASSERT_TRUE(f.Read(ws.resolver()));
  ASSERT_TRUE(f.PutV3("package.version", "0.2.0"));
  EXPECT_EQ(f.Query("package.version").value(), "0.2.0");  // every generation sees the change
  ASSERT_TRUE(f.Put("package.edition", "2021"));
  ASSERT_TRUE(f.PutMultiple("package.edition", "2021"));
  EXPECT_TRUE(f.PutV2("package.nope", "1").error().message().starts_with("setting value \"1\" with query \"package.nope\": "));
  ASSERT_TRUE(f.Write());
  EXPECT_EQ(ws.read("Cargo.toml"), "# c\n[package]\nversion = \"0.2.0\" # v\nedition = \"2021\"\n");
  struct stat st {};
  ::stat((ws.dir.path() + "/Cargo.toml").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FileContent, EngineValues) {
  EXPECT_EQ(ResolveEngine(""), EngineV1);
  EXPECT_EQ(ResolveEngine("sift"), EngineV3);
  EXPECT_EQ(ResolveEngine("sift/v2"), EngineV2);
  EXPECT_EQ(ResolveEngine("other"), "other");
  EXPECT_EQ(Mask("from https://user:pw@example.com/x"), "from https://****:****@example.com/x");
}

}  // namespace
}  // namespace korvatine::plugins::utils::filequery
