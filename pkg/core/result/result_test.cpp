/*
 * Pins the text, JSON and YAML forms of the result records. Report identifiers are digests of the
 * JSON text, so a renamed or reordered field that fails here would also change identifiers.
 */
#include "pkg/core/result/result.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::result {
namespace {

TEST(Result, TextForms) {
  Target t;
  t.Information = "1.0";
  t.NewInformation = "1.1";
  t.Result = ATTENTION;
  t.Description = "updated";
  EXPECT_EQ(t.String(), "\"1.0\" => \"1.1\"\n⚠ - updated");

  Changelogs none;
  EXPECT_EQ(none.String(), "");
  Changelog empty;
  EXPECT_EQ(empty.String(), "Title: \nPublished At: \nLink: \nDescription: \n");
  Changelogs two{{"v1", "b1", "2026", "u1"}, {"v2", "b2", "2027", "u2"}};
  // A single entry gets no separator, so the list reads exactly like the entry itself.
  EXPECT_EQ(Changelogs{two[0]}.String(), two[0].String());
  EXPECT_EQ(two.String(), two[0].String() + "\n" + two[1].String());
}

TEST(Result, ConsoleOutputAndInitialMark) {
  Source s;
  EXPECT_EQ(s.Result, SKIPPED);
  s.SetConsoleOutput(nullptr);
  EXPECT_EQ(s.ConsoleOutput, "<nil>");
  std::string empty;
  s.SetConsoleOutput(&empty);
  // An empty buffer stores empty text; only a null pointer gives the "<nil>" marker.
  EXPECT_EQ(s.ConsoleOutput, "");
}

TEST(Result, JSONFormKeepsFieldNamesAndOrder) {
  Condition c;
  c.Name = "check <a>";
  c.Result = SUCCESS;
  c.Pass = true;
  c.Scm.URL = "https://example.org/r.git";
  c.Scm.Branch = {"main", "work", "main"};
  // The keys are given as kind, b, a but expected as a, b, kind, so the order in which a
  // configuration is written does not affect its digest.
  c.Config = Value::object({{"kind", "file"}, {"b", 1}, {"a", 2}});
  c.SourceID = "s";
  auto json = record::toJSON(c);
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(*json,
            R"({"Name":"check \u003ca\u003e","Result":"✔","Pass":true,"Description":"",)"
            R"("Scm":{"URL":"https://example.org/r.git","Branch":{"Source":"main","Working":"work","Target":"main"},)"
            R"("ID":"","BranchReset":false},"ID":"","ConsoleOutput":"","Config":{"a":2,"b":1,"kind":"file"},)"
            R"("SourceID":"s"})");

  Target t;
  // In an untouched record, empty lists and an unset Config are written as null, while empty
  // strings and false keep their keys.
  EXPECT_EQ(*record::toJSON(t),
            R"({"Name":"","DryRun":false,"Result":"-","Information":"","NewInformation":"","Description":"",)"
            R"("Files":null,"Changed":false,"Scm":{"URL":"","Branch":{"Source":"","Working":"","Target":""},)"
            R"("ID":"","BranchReset":false},"ID":"","ConsoleOutput":"","Changelogs":null,"Config":null,"SourceID":""})");
}

TEST(Result, YAMLFormUsesLowerCasedNames) {
  Target t;
  t.Files = {"a.yaml"};
  t.Changelogs = {{"v1", "notes", "2026", "u"}};
  Value v = record::toValue(t, record::Format::YAML);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Names are lower-cased without any word separator, so NewInformation becomes newinformation,
  // and the keys keep the field order.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "dryrun", "result", "information", "newinformation",
                                            "description", "files", "changed", "scm", "id", "consoleoutput",
                                            "changelogs", "config", "sourceid"}));
  EXPECT_EQ(v["scm"].dump(), R"({"url":"","branch":{"source":"","working":"","target":""},"id":"","branchreset":false})");
  EXPECT_EQ(v["changelogs"][0].dump(), R"({"title":"v1","body":"notes","publishedat":"2026","url":"u"})");

  // Decoding the same value checks that the lower-cased keys also lead back to their fields,
  // including those of nested lists.
  auto back = record::decodeAs<Target>(v);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Files, t.Files);
  EXPECT_EQ(back->Changelogs.size(), 1u);
  EXPECT_EQ(back->Changelogs[0].Body, "notes");
}

}  // namespace
}  // namespace korvatine::core::result
