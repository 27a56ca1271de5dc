/*
 * Runs the CSV resource as source, condition and target on small files in a temporary workspace.
 * The fixture writes the same sample file before each test, and the tests compare results,
 * messages and the bytes left on disk. Together they hold that an edit changes only its own
 * record, that a dry run writes nothing and that read errors differ from query errors.
 */
#include "pkg/plugins/resources/csv/csv.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/resources/testing.hpp"
#include "pkg/plugins/utils/filequery/testing.hpp"

namespace korvatine::plugins::resources::csv {
namespace {

using utils::filequery::testing::Workspace;

// The comment line and the all-empty record ";" do not count as rows: .[0] is nginx, .[1] is redis
// and .[2] is haproxy.
const std::string kVersions = "name;version\n# pinned by hand\nnginx;1.0\n;\nredis;7.0\nhaproxy;1.0\n";

class CsvResource : public ::testing::Test {
 protected:
  std::unique_ptr<CSV> make(Value spec) {
    // 59 is ";", the separator of the sample. Tests on comma-separated files pass 0, which selects
    // the default ",".
    if (!spec.contains("comma")) spec["comma"] = 59;
    return resources::testing::New<CSV>(spec);
  }
  void SetUp() override { ws.write("versions.csv", kVersions); }
  Workspace ws;
};

// A link out of the checkout is refused as such, not as a missing file.
TEST_F(CsvResource, TargetRefusesALinkOutOfTheCheckout) {
  // The helper fills in `repo`, which the expected message needs.
  std::string repo;
  auto run = ws.targetThroughEscapingLink(*make({{"file", "escape"}, {"key", ".[1].version"}}), kVersions, repo);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "path \"escape\" escapes the working directory \"" + repo + "\"");
  EXPECT_EQ(ws.read("outside"), kVersions);
}

TEST_F(CsvResource, SourceOfEachGeneration) {
  // One cell is reached with the selector syntax of different engines. In the last case the query
  // yields 1.0, 7.0 and 1.0, and the semver filter picks 7.0.
  const std::pair<Value, std::string> cases[] = {
      {{{"key", ".[1].version"}}, "7.0"},
      {{{"key", "[1].version"}, {"engine", "sift"}}, "7.0"},
      {{{"key", ".[2].name"}, {"engine", "sift/v2"}}, "haproxy"},
      {{{"query", ".[*].version"}, {"versionfilter", {{"kind", "semver"}}}}, "7.0"},
  };
  // Each case is copied, not referenced, because the file key is added to its spec.
  for (auto [spec, want] : cases) {
    spec["file"] = "versions.csv";
    auto run = ws.source(*make(spec));
    ASSERT_TRUE(run.status) << run.status.error().message();
    EXPECT_EQ(run.result.Information, want);
  }
  auto missing = ws.source(*make(Value{{"file", "versions.csv"}, {"key", "[0].nope"}, {"engine", "sift"}}));
  EXPECT_TRUE(missing.status.error().message().starts_with("cannot find value for path \"[0].nope\""));
}

TEST_F(CsvResource, TargetRewritesOnlyTheChangedRecord) {
  auto run = ws.target(*make(Value{{"file", "versions.csv"}, {"key", ".[0].version"}}), "1.2", false);
  ASSERT_TRUE(run.status) << run.status.error().message();
  // The comment and the empty record must survive byte for byte; only the nginx line differs.
  EXPECT_EQ(ws.read("versions.csv"), "name;version\n# pinned by hand\nnginx;1.2\n;\nredis;7.0\nhaproxy;1.0\n");
  EXPECT_EQ(run.result.Result, "⚠");
  EXPECT_EQ(run.result.NewInformation, "1.2");
}

TEST_F(CsvResource, QueryListsTheFileForEveryChangedValue) {
  auto run = ws.target(*make(Value{{"file", "versions.csv"}, {"query", ".[*].version"}}), "9.9", true);
  ASSERT_TRUE(run.status);
  // All three version cells differ from 9.9, so the one file is listed three times. The last
  // argument makes this a dry run, hence the unchanged content below.
  EXPECT_EQ(run.result.Files.size(), 3u);
  EXPECT_EQ(ws.read("versions.csv"), kVersions);
}

TEST_F(CsvResource, ConditionMessageSeparatesFindings) {
  // Naming the file twice gives two findings, enough to show the blank line between them.
  auto run = ws.condition(*make(Value{{"files", {"versions.csv", "versions.csv"}}, {"key", ".[0].name"}}), "nginx");
  ASSERT_TRUE(run.status);
  EXPECT_TRUE(run.pass);
  std::string line = "key \".[0].name\", from file \"" + ws.dir.path() + "/versions.csv\", is correctly set to \"nginx\"";
  EXPECT_EQ(run.message, "\n" + line + "\n\n" + line);
}

TEST_F(CsvResource, ReadFailures) {
  // The second line has one field where the header has two, so parsing itself fails.
  ws.write("short.csv", "a,b\n1\n");
  auto run = ws.source(*make(Value{{"file", "short.csv"}, {"key", ".[0].a"}, {"comma", 0}}));
  EXPECT_EQ(run.status.error().message(),
            "reading csv file: could not read csv file: record on line 2: wrong number of fields");
  // A header without rows parses well and gives an empty list, so the error comes from the lookup
  // of .[0] and not from the read.
  ws.write("header.csv", "a,b\n");
  auto header = ws.source(*make(Value{{"file", "header.csv"}, {"key", ".[0].a"}, {"comma", 0}}));
  EXPECT_TRUE(header.status.error().message().starts_with("cannot find value for path")) << header.status.error().message();
  auto missing = ws.source(*make(Value{{"file", "none.csv"}, {"key", ".[0].a"}}));
  EXPECT_TRUE(missing.status.error().message().starts_with("reading csv file: the CSV file")) << missing.status.error().message();
}

}  // namespace
}  // namespace korvatine::plugins::resources::csv
