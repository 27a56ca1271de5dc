// Pipelines asking a fake OSV API (a Python server on 127.0.0.1, which also
// stands in for the package-metadata service) about versions of a package.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/harness.hpp"
#include "lib/json/json.hpp"
#include "lib/testservers/serverprocesses.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

// Builds a record affecting all versions from 0 up to the fixed one. The GIT range also has a
// fixed event, but with a commit, which must not be taken for a version. The default name is
// Jinja2 while the specs ask for jinja2, so matching must not depend on case.
Value advisory(const std::string& id, const std::string& fixed, const std::string& package = "Jinja2") {
  return Value{{"id", id},
               {"summary", id + " summary"},
               {"database_specific", {{"severity", "HIGH"}}},
               {"affected",
                Value::array({Value{{"package", {{"ecosystem", "PyPI"}, {"name", package}}},
                                    {"ranges", Value::array({Value{{"type", "ECOSYSTEM"},
                                                                   {"events", Value::array({Value{{"introduced", "0"}},
                                                                                            Value{{"fixed", fixed}}})}},
                                                             Value{{"type", "GIT"},
                                                                   {"events", {{{"fixed", "abc123"}}}}}})}}})}};
}

// SetUp starts one fake server that plays both services from a JSON file. A test writes its
// manifest, calls run and checks the written file, the output and, through requests, what the
// program asked for.
class OsvPipelines : public CommandFixture {
 protected:
  void SetUp() override {
    // Under osv each version holds a list of pages, and each page a list of records: 3.1.2 has A
    // and a withdrawn record on its first page and B on its second. Version 3.1.4 has no entry and
    // so counts as free of vulnerabilities. Under metadata the keys are request paths.
    Value data{
        {"osv",
         {{"3.1.2", Value::array({Value::array({advisory("A", "3.1.3"),
                                                Value{{"id", "OLD"}, {"withdrawn", "2020-01-01T00:00:00Z"}}}),
                                  Value::array({advisory("B", "3.1.4")})})},
          {"3.1.3", Value::array({Value::array({advisory("B", "3.1.4")})})},
          {"3.1.6", Value::array({Value::array({advisory("C", "3.1.7")})})},
          {"2.1.0", Value::array({Value::array({advisory("M", "2.1.5", "MarkupSafe")})})}}},
        {"metadata",
         {{"/v3/systems/pypi/packages/jinja2",
           {{"versions", Value::array({Value{{"versionKey", {{"version", "3.1.4"}}},
                                             {"publishedAt", "2024-05-06T00:00:00Z"},
                                             {"isDefault", false}},
                                       Value{{"versionKey", {{"version", "3.1.6"}}},
                                             {"publishedAt", "2025-03-05T10:00:00Z"},
                                             {"isDefault", true}}})}}}}}};
    // The server gets the name of this file as an argument, so the file must exist before the
    // process starts.
    s.write("osv.json", data.dump());
    port = testservers::FreePort();
    pid_t pid = procs.start({"python3", std::string(KORVATINE_SOURCE_DIR) + "/e2e/fakes/osv/osv.py",
                             std::to_string(port), s.dir() + "/osv.json", s.dir() + "/requests.log"},
                            {{"PATH", systemPath()}}, s.dir() + "/osv.log");
    procs.waitForPort(port, pid, s.dir() + "/osv.log");
    // One address does for both services: specs use it as the OSV URL, and run passes it on as the
    // metadata URL.
    url = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  RunResult run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"pipeline", "apply", "--config", "manifest.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Removing the log first limits requests to the run that follows. It does no harm if the file
    // is not there yet.
    std::remove((s.dir() + "/requests.log").c_str());
    return CommandFixture::run(args, {{"KORVATINE_TEST_PACKAGE_METADATA_URL", url}});
  }
  // The request bodies the fake received in the last run.
  std::vector<Value> requests() const {
    std::vector<Value> out;
    // A missing log reads as an empty list, which is how a test sees that no request was sent.
    // Lines that do not parse as JSON are skipped.
    std::ifstream in(s.dir() + "/requests.log");
    for (std::string line; std::getline(in, line);)
      if (auto v = json::Parse(line)) out.push_back(*v);
    return out;
  }
  // The extra lines must bring their own six spaces of indentation and a final newline, since they
  // are appended unchanged.
  std::string spec(const std::string& extra) const {
    return "      url: " + url + "\n      ecosystem: PyPI\n      name: jinja2\n" + extra;
  }
  std::string toFile(const std::string& sourceSpec) const {
    // The namespace is spelled out because this member hides the free function of the same name.
    return e2e::toFile("vulnerability/osv", sourceSpec, "osv", "fixed");
  }

  testservers::ServerProcesses procs{"osv.py"};
  int port = 0;
  std::string url;
};

TEST_F(OsvPipelines, FixedVersionOverTwoPages) {
  s.write("out.txt", "3.1.2");
  s.write("manifest.yaml", toFile(spec("      version: 3.1.2\n")));
  // A changelog would also ask about other versions, such as the latest 3.1.6, and upset the exact
  // request counts below.
  RunResult r = run({"--disable-changelog"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "3.1.4");
  EXPECT_TRUE(contains(output, "version \"3.1.4\" of PyPI package \"jinja2\" fixes the known vulnerabilities of "
                               "version \"3.1.2\""))
      << output;
  // Requests are counted by version and page token, where a missing token reads as empty: "3.1.2#"
  // is the first page and "3.1.2#1" the second.
  std::map<std::string, int> seen;
  for (const auto& q : requests()) {
    EXPECT_EQ(q["package"].dump(), R"({"ecosystem":"PyPI","name":"jinja2"})");
    seen[q.value("version", "") + "#" + q.value("page_token", "")]++;
  }
  // A is fixed in 3.1.3 and B in 3.1.4, so 3.1.4 is the first version that settles both. The third
  // request checks that candidate itself, and 3.1.3 is never asked about. A repeated request would
  // also fail the comparison.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"3.1.2#", 1}, {"3.1.2#1", 1}, {"3.1.4#", 1}})) << output;
}

TEST_F(OsvPipelines, ChangelogOfTheBump) {
  // A yaml target reports the value it replaced, which the changelog starts from.
  s.write("values.yaml", "jinja2: 3.1.2\n");
  // The manifest is spelled out here because the toFile helper writes to a file target, and this
  // test needs a yaml one.
  s.write("manifest.yaml", "name: osv\nsources:\n  fixed:\n    kind: vulnerability/osv\n    spec:\n" +
                               spec("      version: 3.1.2\n") +
                               "targets:\n  write:\n    name: write\n    kind: yaml\n    sourceid: fixed\n"
                               "    spec:\n      file: values.yaml\n      key: $.jinja2\n");
  RunResult r = run({"--debug"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "jinja2: 3.1.4\n");
  // The date belongs to 3.1.4, the version written, and comes from the metadata half of the fake.
  EXPECT_TRUE(contains(output, "Published At: 2024-05-06T00:00:00Z")) << output;
  // The count of 2 takes in both pages. The latest version is 3.1.6 because the metadata marks it
  // as the default, and C comes from a separate query for it.
  EXPECT_TRUE(contains(output, "Fixes 2 known vulnerabilities of version 3.1.2:\n"
                               "  * A [HIGH] A summary - fixed in: 3.1.3\n"
                               "    https://osv.dev/vulnerability/A\n"
                               "  * B [HIGH] B summary - fixed in: 3.1.4\n"
                               "    https://osv.dev/vulnerability/B\n"
                               "\n"
                               "Latest version: 3.1.6, published 2025-03-05 (1 known vulnerability):\n"
                               "  * C [HIGH] C summary - fixed in: 3.1.7\n"
                               "    https://osv.dev/vulnerability/C"))
      << output;
  EXPECT_TRUE(contains(output, "skipping withdrawn vulnerability \"OLD\"")) << output;
}

// A file target cannot tell the value it replaces: the changelog starts from
// the source's version, not from the target's "unknown".
TEST_F(OsvPipelines, ChangelogOfABumpWrittenByAFileTarget) {
  s.write("out.txt", "2.1.0");
  // The spec helper is tied to jinja2, so the fields for the other package are written out. The
  // metadata has no entry for it, and the check keeps to the part made from the advisory.
  s.write("manifest.yaml", toFile("      url: " + url + "\n      ecosystem: PyPI\n      name: markupsafe\n"
                                  "      version: 2.1.0\n"));
  RunResult r = run({"--debug"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "2.1.5");
  EXPECT_TRUE(contains(output, "Fixes 1 known vulnerability of version 2.1.0:\n"
                               "  * M [HIGH] M summary - fixed in: 2.1.5\n"))
      << output;
  EXPECT_FALSE(contains(output, "version unknown")) << output;
  // The text alone could hide a wasted query, so the log must show that the word was never sent as
  // a version.
  for (const auto& q : requests()) EXPECT_NE(q.value("version", ""), "unknown");
}

TEST_F(OsvPipelines, IdsAndCondition) {
  s.write("out.txt", "");
  // The key is accepted in capitals. The result joins the ids of both pages in order and leaves
  // out the withdrawn OLD.
  s.write("manifest.yaml", toFile(spec("      version: 3.1.2\n      key: IDS\n")));
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "A,B");

  // The pair covers both outcomes: 3.1.2 has two open advisories and 3.1.4 has none.
  for (const auto& [version, holds] : {std::pair{"3.1.2", false}, std::pair{"3.1.4", true}}) {
    s.write("manifest.yaml", std::string("name: check\nconditions:\n  safe:\n    kind: vulnerability/osv\n"
                                         "    disablesourceinput: true\n    spec:\n") +
                                 spec(std::string("      version: ") + version + "\n"));
    r = run();
    if (holds) {
      EXPECT_EQ(r.status, 0) << output;
      EXPECT_TRUE(contains(output, "no known vulnerabilities for version \"3.1.4\" of PyPI package \"jinja2\""))
          << output;
    } else {
      EXPECT_TRUE(contains(output, "2 known vulnerabilities for version \"3.1.2\" of PyPI package \"jinja2\":")) << output;
      EXPECT_TRUE(contains(output, "\n  * A [HIGH] A summary - fixed in: 3.1.3")) << output;
      EXPECT_TRUE(contains(output, "\n  * B [HIGH] B summary - fixed in: 3.1.4")) << output;
    }
  }
}

TEST_F(OsvPipelines, IgnoreListAndMinimumSeverity) {
  // The entry ' a ' must match A, so spaces and case do not count, and the severity is accepted in
  // lower case. A goes by the list and B because HIGH is below CRITICAL, which leaves nothing, so
  // the condition holds.
  s.write("manifest.yaml", "name: check\nconditions:\n  safe:\n    kind: vulnerability/osv\n"
                           "    disablesourceinput: true\n    spec:\n" +
                               spec("      version: 3.1.2\n      ignore: [' a ']\n      minseverity: critical\n"));
  RunResult r = run({"--debug"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "ignoring vulnerability \"A\"")) << output;
  EXPECT_TRUE(contains(output, "ignoring vulnerability \"B\" with severity HIGH, below CRITICAL")) << output;
  EXPECT_TRUE(contains(output, "no known vulnerabilities for version \"3.1.2\" of PyPI package \"jinja2\"")) << output;
}

TEST_F(OsvPipelines, PurlAndRefusedSpecs) {
  s.write("out.txt", "");
  // The purl takes the place of ecosystem and name. For 3.1.3 only B remains, which leads to
  // 3.1.4.
  s.write("manifest.yaml", toFile("      url: " + url + "\n      purl: pkg:pypi/jinja2\n      version: 3.1.3\n"));
  RunResult r = run({"--disable-changelog"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "3.1.4");
  auto q = requests();
  ASSERT_FALSE(q.empty());
  // The query must carry the purl alone, with no ecosystem or name beside it.
  EXPECT_EQ(q[0]["package"].dump(), R"({"purl":"pkg:pypi/jinja2"})");

  s.write("manifest.yaml", toFile("      url: " + url + "\n      purl: pkg:pypi/jinja2@3.1.2\n      version: 3.1.3\n"));
  r = run();
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "vulnerability/osv purl \"pkg:pypi/jinja2@3.1.2\" must not contain a version, use the "
                               "version field instead"))
      << output;
  // The spec is refused before anything is sent. run has deleted the earlier log, so an empty list
  // proves it.
  EXPECT_TRUE(requests().empty());

  // Two fields are wrong at once. The expected text joins both complaints with a line break, so
  // validation must gather the errors and not stop at the first.
  s.write("manifest.yaml", toFile(spec("      version: 3.1.3\n      key: latest\n      minseverity: severe\n")));
  r = run();
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "vulnerability/osv key \"latest\" not supported, accepted values are \"fixedversion\" "
                               "and \"ids\"\nvulnerability/osv minseverity \"severe\" not supported, accepted values "
                               "are LOW, MODERATE, HIGH and CRITICAL"))
      << output;
}

}  // namespace
}  // namespace korvatine::e2e
