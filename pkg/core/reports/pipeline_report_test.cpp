/*
 * Pins the report's identifier, console text, sorting, counts, CI detection and its JSON and YAML
 * forms. Most expectations are literal strings or digests, so a change to field order, separators
 * or line breaks fails here. Tests that need a populated report build it with one shared helper
 * and then alter single fields, while expected digests come from a small helper that calls OpenSSL
 * directly. The environment, the umask and the export clock belong to the whole process, so the
 * tests that change them also reset them for the tests that follow.
 */
#include "pkg/core/reports/pipeline_report.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "lib/fs/testing.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::reports {
namespace {

// Hashes the exact bytes of the text. The two-digit format keeps leading zeros, so a byte of value
// 10 gives "0a" and the 32 bytes give 64 digits.
std::string sha256(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += format("%02x", static_cast<unsigned>(d[i]));
  return out;
}

// A report with one resource of each kind, the target on an SCM.
Report sample() {
  // Each call allocates new records, so a test may change one sample's resources without touching
  // another's. Copying a Report would not give that, because the copies share their records.
  Report r;
  r.Name = "N";
  r.Result = result::ATTENTION;
  auto s = std::make_shared<result::Source>();
  s->Name = "latest";
  s->Result = result::SUCCESS;
  s->Config = Value::object({{"kind", "test"}, {"spec", {{"v", "1"}}}});
  // Config stays unset here, which makes this the case whose configuration digest is that of the
  // JSON text null.
  auto c = std::make_shared<result::Condition>();
  c->Name = "check";
  c->Result = result::SUCCESS;
  auto t = std::make_shared<result::Target>();
  t->Name = "update";
  t->Result = result::ATTENTION;
  t->Scm.URL = "https://example.org/org/repo.git";
  // The order is Source, Working, Target. Only Working differs, so "branch: main" in the console
  // test shows that the working branch is not the one printed.
  t->Scm.Branch = {"main", "korvatine_x", "main"};
  r.Sources["s"] = s;
  r.Conditions["c"] = c;
  r.Targets["t"] = t;
  return r;
}

TEST(PipelineReport, IdentifierOfEmptyReportIsDigestOfEmptyText) {
  Report r;
  auto id = r.computeID();
  ASSERT_TRUE(id);
  // This is the SHA-256 of zero bytes: an empty name and no resources add nothing, not even a
  // separator.
  EXPECT_EQ(*id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PipelineReport, IdentifierJoinsNameAndDigestsWithZero) {
  Report r = sample();
  auto hashes = r.resourceIDs();
  ASSERT_TRUE(hashes);
  // Stops the test before the lookups below, since at() throws on a missing key.
  ASSERT_EQ(hashes->size(), 3u);
  const auto& c = hashes->at("condition#c");
  const auto& s = hashes->at("source#s");
  const auto& t = hashes->at("target#t");
  EXPECT_EQ(s.config, sha256(R"({"kind":"test","spec":{"v":"1"}})"));
  EXPECT_EQ(c.config, sha256("null"));
  // The digested text includes the SCM's own ID, still empty here, so the digest changes once that
  // ID is filled in.
  EXPECT_EQ(t.scm, sha256(R"({"URL":"https://example.org/org/repo.git","Branch":{"Source":"main",)"
                          R"("Working":"korvatine_x","Target":"main"},"ID":"","BranchReset":false})"));
  // The digests follow the map's key order, condition before source before target, not the order
  // in which the sample adds them. Within a resource the configuration digest comes first, and the
  // separator is the character "0", not a zero byte.
  std::string joined = "N0" + c.config + "0" + c.scm + "0" + s.config + "0" + s.scm + "0" + t.config + "0" + t.scm;
  EXPECT_EQ(*r.computeID(), sha256(joined));
}

TEST(PipelineReport, ScmFactsDigestTheirJSON) {
  // Facts left empty digest as the zero record; any one field set counts.
  struct Case {
    std::function<void(result::SCM&)> set;
    std::string json;
  };
  std::vector<Case> cases = {
      {[](result::SCM&) {}, R"({"URL":"","Branch":{"Source":"","Working":"","Target":""},"ID":"","BranchReset":false})"},
      {[](result::SCM& s) { s.ID = "x"; },
       R"({"URL":"","Branch":{"Source":"","Working":"","Target":""},"ID":"x","BranchReset":false})"},
      {[](result::SCM& s) { s.Branch.Working = "w"; },
       R"({"URL":"","Branch":{"Source":"","Working":"w","Target":""},"ID":"","BranchReset":false})"},
      {[](result::SCM& s) { s.BranchReset = true; },
       R"({"URL":"","Branch":{"Source":"","Working":"","Target":""},"ID":"","BranchReset":true})"},
  };
  for (const auto& c : cases) {
    Report r;
    auto t = std::make_shared<result::Target>();
    c.set(t->Scm);
    r.Targets["t"] = t;
    auto hashes = r.resourceIDs();
    ASSERT_TRUE(hashes);
    EXPECT_EQ(hashes->at("target#t").scm, sha256(c.json)) << c.json;
    // The report has no name, so the joined text starts with the target's configuration digest and
    // has no leading "0".
    EXPECT_EQ(*r.computeID(), sha256(hashes->at("target#t").config + "0" + sha256(c.json))) << c.json;
  }
}

TEST(PipelineReport, FrozenIdentifierSurvivesRecordChanges) {
  Report r = sample();
  // The freeze has to come before the changes below, because it takes the identifier from the
  // records as they stand.
  ASSERT_TRUE(r.FreezeID());
  std::string frozen = r.frozenID();
  ASSERT_EQ(frozen.size(), 64u);

  // A plain string is a valid Config. Its JSON form keeps the quotes, so the digest expected below
  // covers nine characters, not seven.
  r.Targets["t"]->Config = Value("changed");
  r.Name = "other";
  ASSERT_TRUE(r.UpdateID());
  EXPECT_EQ(r.ID, frozen);
  // Only the report's identifier is frozen; the resource IDs still follow the current
  // configuration.
  EXPECT_EQ(r.Targets["t"]->ID, sha256(R"("changed")"));
  EXPECT_EQ(r.Targets["t"]->Scm.ID.size(), 64u);
  EXPECT_EQ(r.Sources["s"]->ID, sha256(R"({"kind":"test","spec":{"v":"1"}})"));

  // Without a frozen identifier UpdateID computes it from the records as they stand.
  Report fresh = sample();
  ASSERT_TRUE(fresh.UpdateID());
  // SCM digests cover Scm.ID, which UpdateID has just written. The two values can only agree if
  // UpdateID fills in the record IDs first and computes the report identifier afterwards.
  EXPECT_EQ(fresh.ID, *fresh.computeID());
  EXPECT_EQ(fresh.ID.size(), 64u);
  // Same manifest, same identifier; changed settings change it.
  Report again = sample();
  EXPECT_EQ(*again.computeID(), *sample().computeID());
  again.Sources["s"]->Config = Value::object({{"kind", "test"}, {"spec", {{"v", "2"}}}});
  EXPECT_NE(*again.computeID(), *sample().computeID());
}

TEST(PipelineReport, ConsoleRendering) {
  Report r = sample();
  auto a = std::make_shared<Action>();
  a->Title = "Bump to 1.2";
  a->Link = "https://example.org/pr/1";
  auto b = std::make_shared<Action>();
  // Without a Title, the pipeline title is printed in its place.
  b->PipelineTitle = "pipeline title";
  b->DryRun = true;
  auto quiet = std::make_shared<Action>();
  quiet->Title = "only a title";
  r.Actions["a"] = a;
  r.Actions["b"] = b;
  r.Actions["c"] = quiet;
  // A null action and the null source below must be skipped without a line or a crash.
  r.Actions["d"] = nullptr;
  r.Sources["z"] = nullptr;
  r.ReportURL = "https://dashboard.example.org/r/1";
  // Entries appear in key order within each section. The report address is set off by a blank
  // line, and reports without an address end after their last section.
  EXPECT_EQ(r.renderConsole(),
            "⚠ N:\n"
            "\tSource:\n"
            "\t\t✔ [s] latest\n"
            "\tCondition:\n"
            "\t\t✔ [c] check\n"
            "\tTarget:\n"
            "\t\t⚠ [t] update\n"
            "\t\t      * Repository: https://example.org/org/repo.git (branch: main)\n"
            "\tAction:\n"
            "\t\t[a] Bump to 1.2\n"
            "\t\t      * Link: https://example.org/pr/1\n"
            "\t\t[b] pipeline title\n"
            "\t\t      * Not published (dry run)\n"
            "\t\t[c] only a title\n"
            "\n\t=> Report available on https://dashboard.example.org/r/1\n");
}

TEST(PipelineReport, FailedPipelineRendersOnlyItsError) {
  Report r = sample();
  r.Result = result::FAILURE;
  r.Err = "clone failed";
  r.PipelineID = "pid";
  // The sample still holds a source, a condition and a target, yet none is printed once Err is
  // set. The pipeline identifier has a line of its own, which disappears when it is empty.
  EXPECT_EQ(r.renderConsole(), "✗ N:\npid\n\tError: clone failed\n");
  r.PipelineID.clear();
  EXPECT_EQ(r.renderConsole(), "✗ N:\n\tError: clone failed\n");
}

TEST(PipelineReport, ActionTitlesAndLinksAreEscaped) {
  Report r;
  r.Name = "p";
  auto a = std::make_shared<Action>();
  // Mixes control characters and a zero-width space, which must be escaped, with a printable
  // accented letter, which must stay as it is.
  a->Title = "line\nnext \x1b[31mred\t\u00e9\u200b";
  a->Link = "https://x/\x7f";
  r.Actions["a"] = a;
  EXPECT_EQ(r.renderConsole(), "- p:\n\tAction:\n\t\t[a] line\\nnext \\x1b[31mred\\t\u00e9\\u200b\n"
                               "\t\t      * Link: https://x/\\x7f\n");
  // Backslashes and quotes pass through unchanged, so the escaping is not reversible. The byte
  // 0xff is not valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(escapeConsole("a\\b'c\xff"), "a\\b'c\xef\xbf\xbd");
  // Runes above U+FFFF take the long form with eight digits.
  EXPECT_EQ(escapeConsole("\U000E0001"), "\\U000e0001");
}

TEST(PipelineReport, SortIsStableByResultRank) {
  Reports list;
  for (auto [mark, name] : std::vector<std::pair<std::string, std::string>>{
           {"⚠", "A"}, {"✔", "B"}, {"✗", "C"}, {"-", "D"}, {"?", "E"}, {"✔", "F"}}) {
    Report r;
    r.Result = mark;
    r.Name = name;
    list.push_back(r);
  }
  list.Sort();
  std::string order;
  for (const auto& r : list) order += r.Name;
  // B and F share the best mark and keep their insertion order; then come D for "-", A for "⚠", C
  // for "✗", and E with its unknown mark last.
  EXPECT_EQ(order, "BFDACE");
}

TEST(PipelineReport, SummaryCountsAndLinks) {
  // The capture must exist before Summary runs, since the unknown mark is reported only through
  // the log.
  log::ScopedLogCapture out(log::LevelInfo);
  Reports list;
  auto link = [](const std::string& l) {
    auto a = std::make_shared<Action>();
    a->Link = l;
    return a;
  };
  Report one;
  one.Name = "one";
  one.Result = result::SUCCESS;
  one.Actions = {{"a", link("https://x/1")}, {"b", link("")}};
  Report two;
  two.Name = "two";
  two.Result = result::ATTENTION;
  // Covers a link already seen in the first report, a new one and a null action.
  two.Actions = {{"a", link("https://x/1")}, {"c", link("https://x/2")}, {"d", nullptr}};
  Report odd;
  odd.Name = "odd";
  odd.Result = "?";
  odd.Actions = {{"e", link("https://x/3")}};
  Report failed;
  failed.Result = result::FAILURE;
  Report skipped;
  list = {one, two, odd, failed, skipped};
  auto counts = list.Summary();
  EXPECT_EQ(counts.succeeded, 1);
  EXPECT_EQ(counts.changed, 1);
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.skipped, 1);
  // Links keep the order in which they are first met. The one from "odd" is listed although that
  // report is not counted.
  EXPECT_EQ(counts.links, (std::vector<std::string>{"https://x/1", "https://x/2", "https://x/3"}));
  EXPECT_EQ(out.str(), "Unknown report result \"?\" with named \"odd\".\n");
}

TEST(PipelineReport, ShowPrintsBannerAndEveryReport) {
  log::ScopedLogCapture out(log::LevelInfo);
  Reports list;
  Report a;
  a.Name = "a";
  a.Result = result::SUCCESS;
  Report b;
  b.Name = "b";
  list = {a, b};
  EXPECT_TRUE(list.Show());
  // Each rendering already ends in a line feed, so joining with another leaves a blank line
  // between reports; the last line feed comes from printing.
  EXPECT_EQ(out.str(), "\n\n== SUMMARY ==\n\n✔ a:\n\n- b:\n\n");
}

TEST(PipelineReport, CIJob) {
  // The tests may themselves run inside a CI job, so its variables are cleared first to reach the
  // error case.
  for (const char* v : {"JENKINS_URL", "GITLAB_CI", "GITEA_ACTIONS", "GITHUB_ACTION"}) unsetenv(v);
  Report r;
  auto st = r.UpdateCIJob();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unknown CI Engine");
  EXPECT_FALSE(r.CI.has_value());

  setenv("GITHUB_ACTION", "run", 1);
  setenv("GITHUB_SERVER_URL", "https://github.example", 1);
  setenv("GITHUB_REPOSITORY", "o/r", 1);
  setenv("GITHUB_RUN_ID", "7", 1);
  ASSERT_TRUE(r.UpdateCIJob());
  for (const char* v : {"GITHUB_ACTION", "GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_ID"}) unsetenv(v);
  ASSERT_TRUE(r.CI.has_value());
  // The address is built from the server, the repository and the run number set above.
  EXPECT_EQ(r.CI->URL, "https://github.example/o/r/actions/runs/7");
  EXPECT_FALSE(r.CI->Name.empty());
}

TEST(PipelineReport, JSONForm) {
  Report r;
  r.Name = "p";
  r.Result = result::SUCCESS;
  auto json = record::toJSON(r);
  ASSERT_TRUE(json);
  // Empty maps and a missing CI are written as null, whereas the empty console output has no key
  // at all.
  EXPECT_EQ(*json, R"({"Name":"p","Labels":null,"Err":"","Graph":"","Result":"✔","ID":"","PipelineID":"",)"
                   R"("Actions":null,"Sources":null,"Conditions":null,"Targets":null,"ReportURL":"","CI":null,)"
                   R"("KorvatineVersion":""})");
  r.ConsoleOutput = "out";
  r.CI = CIData{"", "job"};
  auto a = std::make_shared<Action>();
  a->ID = "x";
  a->Link = "l";
  a->DryRun = true;
  r.Actions["a"] = a;
  json = record::toJSON(r);
  // DryRun is set on the action but does not appear in its JSON.
  EXPECT_NE(json->find(R"("Actions":{"a":{"id":"x","actionUrl":"l"}})"), std::string::npos) << *json;
  EXPECT_NE(json->find(R"("CI":{"Name":"job"},"ConsoleOutput":"out")"), std::string::npos) << *json;
}

// A fixed local time: 2026-03-04 05:06:07.
std::chrono::system_clock::time_point fixedTime() {
  // tm counts years from 1900 and months from 0, so 2 means March. A tm_isdst of -1 lets mktime
  // work out daylight saving, which keeps the local time the same in any time zone.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(PipelineReport, YAMLExportRoundTrips) {
  fs::testing::TempDir dir;
  SetReportClockForTesting(fixedTime);
  // With the mask cleared, the modes checked below are the ones the export asked for. Under a mask
  // of 022, a file created with 0666 would also show as 0644.
  mode_t oldMask = umask(0);
  Report r = sample();
  r.Labels = {{"team", "a"}};
  r.Graph = "graph TD\n";
  r.ConsoleOutput = "line one\nline two\n";
  r.CI = CIData{"https://ci/1", "job"};
  r.Targets["t"]->Files = {"a.yaml", "b.yaml"};
  r.Targets["t"]->Changelogs = {{"v1.2.0", "notes", "2026-01-01", "https://x/v1.2.0"}};
  auto a = std::make_shared<Action>();
  a->ID = "x";
  a->Title = "Bump";
  a->Link = "https://x/pr/1";
  r.Actions["a"] = a;
  // Must precede the export, because the ID names the directory the file goes into.
  ASSERT_TRUE(r.UpdateID());

  auto path = r.ExportToYAML(dir.path());
  umask(oldMask);
  SetReportClockForTesting(nullptr);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir.path() + "/" + r.ID + "/20260304050607.yaml");
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir.path() + "/" + r.ID).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::string text = dir.read(r.ID + "/20260304050607.yaml");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // name N is quoted because YAML 1.1 readers may take a bare N for a boolean.
  EXPECT_EQ(text.rfind("name: \"N\"\nlabels:\n    team: a\nerr: \"\"\ngraph: |\n", 0), 0u) << text;
  auto value = yaml::Decode(text);
  ASSERT_TRUE(value) << value.error().message();
  auto back = record::decodeAs<Report>(*value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Name, r.Name);
  EXPECT_EQ(back->ID, r.ID);
  EXPECT_EQ(back->Labels, r.Labels);
  EXPECT_EQ(back->Graph, r.Graph);
  EXPECT_EQ(back->ConsoleOutput, r.ConsoleOutput);
  ASSERT_TRUE(back->CI.has_value());
  EXPECT_EQ(back->CI->URL, "https://ci/1");
  ASSERT_TRUE(back->Targets["t"]);
  EXPECT_EQ(back->Targets["t"]->Files, r.Targets["t"]->Files);
  EXPECT_EQ(back->Targets["t"]->Changelogs[0].URL, "https://x/v1.2.0");
  EXPECT_EQ(back->Targets["t"]->Scm.Branch.Working, "korvatine_x");
  EXPECT_EQ(back->Targets["t"]->ID, r.Targets["t"]->ID);
  // The configuration comes back as a plain value, so it is compared with parsed JSON.
  EXPECT_EQ(back->Sources["s"]->Config.value(), Value::parse(R"({"kind":"test","spec":{"v":"1"}})"));
  ASSERT_TRUE(back->Actions["a"]);
  EXPECT_EQ(*back->Actions["a"], *a);
  // Written again, the same bytes.
  EXPECT_EQ(yaml::MarshalRecord(*back), text);
}

TEST(PipelineReport, ExportsWithinOneSecondShareAFile) {
  fs::testing::TempDir dir;
  SetReportClockForTesting(fixedTime);
  Report r;
  r.ID = "id";
  r.Name = "first";
  auto first = r.ExportToYAML(dir.path());
  r.Name = "second";
  auto second = r.ExportToYAML(dir.path());
  SetReportClockForTesting(nullptr);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // File names resolve to one second and the clock is fixed, so the second export replaces the
  // first and only its name is left in the file.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(dir.read("id/20260304050607.yaml").rfind("name: second\n", 0), 0u);

  // The free function accepts a null report and returns an error, where the member function would
  // need an object.
  auto missing = ExportToYAML(nullptr, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "report doesn't exist");
}

}  // namespace
}  // namespace korvatine::core::reports
