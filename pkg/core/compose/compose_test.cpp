/*
 * Exercises compose loading, manifest set building, environment handling, default name choice and
 * validation against real files in a temporary directory. Each test writes its YAML through the
 * fixture, calls the public functions with absolute paths below that directory, and compares paths
 * after stripping the prefix. Warnings are checked through the captured log, which take() hands
 * over and empties, so the order of take() calls decides which messages a check sees. Some tests
 * change process-wide state: the environment, the working directory and ValidateSchema.
 */
#include "pkg/core/compose/compose.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/format/format.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::compose {
namespace {

namespace stdfs = std::filesystem;

class ComposeFiles : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    log::CapturedLogTest::SetUp();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and `dir` is
    // set only once the directory exists.
    std::string t = (stdfs::temp_directory_path() / "compose-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
  }
  void TearDown() override {
    stdfs::remove_all(dir);
    // ValidateSchema is global; left on by one test, it would add schema warnings to the loads of
    // later tests in the same process.
    ValidateSchema = false;
    log::CapturedLogTest::TearDown();
  }
  // Creates missing parent directories and replaces an existing file. The stream is a temporary
  // that closes at the end of its statement, so the content is on disk before the path is
  // returned.
  std::string write(const std::string& rel, const std::string& content) {
    std::string p = dir + "/" + rel;
    stdfs::create_directories(stdfs::path(p).parent_path());
    std::ofstream(p) << content;
    return p;
  }
  std::vector<std::string> files(const std::vector<Compose>& composes) {
    std::vector<std::string> out;
    // The extra 1 drops the slash after `dir`, so "<dir>/sub/c.yaml" becomes "sub/c.yaml". This
    // relies on each file having been loaded under a path that starts with `dir`.
    for (const auto& c : composes) out.push_back(c.file.substr(dir.size() + 1));
    return out;
  }
  std::string dir;
};

TEST_F(ComposeFiles, LoadsIncludesDepthFirstAndEachOnce) {
  write("a.yaml", "name: A\ninclude: [b.yaml, sub/c.yaml]\npolicies:\n  - config: [a.d]\n");
  write("b.yaml", "name: B\ninclude: [d.yaml]\n");
  write("sub/c.yaml", "name: C\ninclude: [../d.yaml]\n");
  write("d.yaml", "name: D\npolicies:\n  - config: [d.d]\n");
  std::set<std::string> loaded;
  auto got = New(dir + "/a.yaml", loaded);
  ASSERT_TRUE(got) << got.error().message();
  // b.yaml's own include comes before a.yaml's second one, hence d.yaml ahead of sub/c.yaml. The
  // "../d.yaml" in sub/c.yaml resolves to the same path as b.yaml's entry, so d.yaml is not loaded
  // again.
  EXPECT_EQ(files(*got), (std::vector<std::string>{"a.yaml", "b.yaml", "d.yaml", "sub/c.yaml"}));
  // A relative config path is resolved against the directory of its compose file, not the working
  // directory.
  EXPECT_EQ((*got)[2].spec.Policies[0].Config, (std::vector<std::string>{dir + "/d.d"}));

  write("x.yaml", "name: X\ninclude: [y.yaml]\n");
  write("y.yaml", "name: Y\ninclude: [x.yaml]\n");
  std::set<std::string> again;
  // Drops the messages of the first load, so the search below sees only those of the cycle.
  take();
  auto cycle = New(dir + "/x.yaml", again);
  ASSERT_TRUE(cycle);
  EXPECT_EQ(files(*cycle), (std::vector<std::string>{"x.yaml", "y.yaml"}));
  std::string log = take();
  std::string skip = format("Compose file %q already loaded, skipping to avoid circular reference", dir + "/x.yaml");
  EXPECT_NE(log.find(skip), std::string::npos) << log;
  // Searching again from one character past the first hit proves that the message was logged
  // exactly once.
  EXPECT_EQ(log.find(skip, log.find(skip) + 1), std::string::npos);

  // A missing include fails the whole load, even though the including file itself is readable.
  write("broken.yaml", "name: broken\ninclude: [missing.yaml]\n");
  std::set<std::string> third;
  auto broken = New(dir + "/broken.yaml", third);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("included compose files errors: opening Korvatine compose file"))
      << broken.error().message();
}

TEST_F(ComposeFiles, NamesPoliciesAndBuildsTheirSets) {
  write("c.yaml",
        "name: set\nvalues: [global.yaml]\nsecrets: [global.sops.yaml]\nvaluesinline: {a: 1}\n"
        "policies:\n"
        "  - config: [one.d]\n    values: [own.yaml]\n    id: one\n"
        "  - name: named\n    config: [two.d]\n    valuesinline: {}\n    id: two\n"
        "  - policy: 127.0.0.1:1/pol/x\n    id: three\n"
        "  - id: only-id\n");
  std::set<std::string> loaded;
  auto got = New(dir + "/c.yaml", loaded);
  ASSERT_TRUE(got);
  const auto& p = (*got)[0].spec.Policies;
  // Generated names use the zero-based position in the list, and named entries count too: the
  // bundle after "named" is number 2. An entry without a bundle reference is called local even
  // when it has nothing to run.
  EXPECT_EQ(p[0].Name, "policy-0 - local");
  EXPECT_EQ(p[1].Name, "named");
  EXPECT_EQ(p[2].Name, "policy-2- 127.0.0.1:1/pol/x");
  EXPECT_EQ(p[3].Name, "policy-3 - local");

  // Ignoring "three" keeps the bundle out, so this call needs no registry.
  auto sets = (*got)[0].GetPolicies(true, {}, {"three"});
  ASSERT_TRUE(sets) << sets.error().message();
  ASSERT_EQ(sets->size(), 2u);  // "only-id" has nothing to run
  EXPECT_EQ((*sets)[0].Manifests, (std::vector<std::string>{dir + "/one.d"}));
  // Shared values come before the policy's own, and tests of precedence depend on that order.
  EXPECT_EQ((*sets)[0].Values, (std::vector<std::string>{dir + "/global.yaml", dir + "/own.yaml"}));
  EXPECT_EQ((*sets)[0].Secrets, (std::vector<std::string>{dir + "/global.sops.yaml"}));
  EXPECT_EQ((*sets)[0].ValuesInline, (std::vector<std::string>{"a: 1\n"}));
  // The two entries are the shared `{a: 1}` and the policy's own `{}`; an absent key would have
  // left only the shared one.
  EXPECT_EQ((*sets)[1].ValuesInline.size(), 2u) << "an empty map still counts";

  // An id that matches no policy is passed over without an error.
  auto only = (*got)[0].GetPolicies(true, {"two", "missing"}, {});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].Manifests, (std::vector<std::string>{dir + "/two.d"}));

  // A bundle that cannot be pulled is left out; the others still come back.
  std::vector<Manifest> partial;
  auto failing = (*got)[0].GetPolicies(true, {}, {}, &partial);
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().message().starts_with("policies errors: pulling policy \"127.0.0.1:1/pol/x\": "))
      << failing.error().message();
  EXPECT_EQ(partial.size(), 2u);
}

// Three variables cover the cases: KEEP is set by the caller and the file, SET by the compose file
// and the env file, FILE by the env file alone. The first two are unchanged by the env file, and
// only FILE takes its value from there.
TEST_F(ComposeFiles, EnvironmentsReplaceAndEnvFilesOnlyAdd) {
  ::setenv("KORVATINE_COMPOSE_KEEP", "caller", 1);
  ::unsetenv("KORVATINE_COMPOSE_SET");
  ::unsetenv("KORVATINE_COMPOSE_FILE");
  write("vars.env", "KORVATINE_COMPOSE_KEEP=file\nKORVATINE_COMPOSE_SET=file\nKORVATINE_COMPOSE_FILE=file\n");
  write("c.yaml", "name: env\nenvironments: {KORVATINE_COMPOSE_SET: compose}\nenv_files: [vars.env]\n");
  std::set<std::string> loaded;
  auto got = New(dir + "/c.yaml", loaded);
  ASSERT_TRUE(got);
  // The compose file has no policies, yet the call still sets its variables; loading alone is not
  // what this test relies on.
  ASSERT_TRUE((*got)[0].GetPolicies(false, {}, {}));
  EXPECT_STREQ(std::getenv("KORVATINE_COMPOSE_KEEP"), "caller");
  EXPECT_STREQ(std::getenv("KORVATINE_COMPOSE_SET"), "compose");
  EXPECT_STREQ(std::getenv("KORVATINE_COMPOSE_FILE"), "file");

  // Loading succeeds although the env file is missing; the error appears when the sets are
  // requested and carries the compose file's `name`, not its path.
  write("bad.yaml", "name: bad env\nenv_files: [missing.env]\n");
  std::set<std::string> again;
  auto bad = New(dir + "/bad.yaml", again);
  auto sets = (*bad)[0].GetPolicies(false, {}, {});
  ASSERT_FALSE(sets);
  EXPECT_TRUE(sets.error().message().starts_with("compose file \"bad env\" errors: error setting environment variables:"))
      << sets.error().message();
}

TEST_F(ComposeFiles, DefaultFileName) {
  // The default names are relative, so the test has to move into `dir`. The checks are EXPECT
  // rather than ASSERT, so a failed one still reaches the line that restores the working
  // directory.
  auto cwd = stdfs::current_path();
  stdfs::current_path(dir);
  // The current name is returned even though neither file exists yet.
  EXPECT_EQ(GetDefaultComposeFilename(), "korvatine-compose.yaml");
  EXPECT_EQ(take().find("WARNING"), std::string::npos);
  write("update-compose.yaml", "name: old\n");
  EXPECT_EQ(GetDefaultComposeFilename(), "update-compose.yaml");
  std::string one = take();
  EXPECT_NE(one.find("Deprecated default compose file \"update-compose.yaml\" detected."), std::string::npos);
  EXPECT_EQ(one.find("Both default compose files"), std::string::npos);
  write("korvatine-compose.yaml", "name: new\n");
  // With both files present the deprecated one still wins, and the warning changes to name both.
  EXPECT_EQ(GetDefaultComposeFilename(), "update-compose.yaml");
  EXPECT_NE(take().find("Both default compose files \"update-compose.yaml\" and \"korvatine-compose.yaml\" detected. "
                        "Please remove \"update-compose.yaml\" to start using \"korvatine-compose.yaml\""),
            std::string::npos);
  stdfs::current_path(cwd);
}

TEST_F(ComposeFiles, ValidationFindsProblemsAcrossTheIncludeTree) {
  write("a.yaml", "name: A\ninclude: [b.yaml, c.yaml]\nvalues: [missing.yaml]\npolicies:\n  - id: dup\n    config: [a.d]\n");
  // Creating a.d keeps a.yaml's config entry out of the findings, leaving missing.yaml as its only
  // problem.
  write("a.d", "");
  write("b.yaml", "name: B\ninclude: [a.yaml]\npolicies:\n  - id: dup\n    values: [a.yaml]\n  - name: empty\n");
  write("c.yaml", "nmae: typo\n");
  auto got = Validate(dir + "/a.yaml");
  ASSERT_TRUE(got) << got.error().message();
  const auto& [problems, count] = *got;
  // a.yaml, b.yaml and c.yaml count once each; the include from b.yaml back to a.yaml adds
  // nothing.
  EXPECT_EQ(count, 3);
  struct Want {
    std::string file, path;
    bool warning;
    std::string message;
  };
  std::vector<Want> want{
      {"a.yaml", "values.0", false, "\"missing.yaml\" does not exist"},
      {"b.yaml", "policies.0", true, "neither \"policy\" nor \"config\": Korvatine runs \"korvatine.yaml\" or \"korvatine.d\" from the working directory"},
      {"b.yaml", "policies.0.id", true, format("policy id \"dup\" is already used by %s policies.0", dir + "/a.yaml")},
      {"b.yaml", "policies.1", true, "empty policy, Korvatine skips it"},
      {"b.yaml", "include.0", true, "\"a.yaml\" is already being included, Korvatine skips it"},
  };
  // Findings are matched by file and path, so their order does not matter. Those of c.yaml are set
  // aside because only their severity is checked, not their wording.
  std::vector<Want> rest;
  for (const auto& p : problems) {
    std::string file = p.File.substr(dir.size() + 1);
    if (file == "c.yaml") {
      rest.push_back({file, p.Path, p.Warning, p.Message});
      continue;
    }
    auto it = std::find_if(want.begin(), want.end(), [&](const Want& w) { return w.file == file && w.path == p.Path; });
    ASSERT_NE(it, want.end()) << file << " " << p.Path << ": " << p.Message;
    EXPECT_EQ(p.Warning, it->warning) << p.Path;
    EXPECT_EQ(p.Message, it->message) << p.Path;
    // Removing a matched entry makes a repeated finding fail the lookup, and whatever remains at
    // the end was never reported.
    want.erase(it);
  }
  EXPECT_TRUE(want.empty()) << want.size() << " problem(s) not found, first at " << (want.empty() ? "" : want[0].path);
  // c.yaml: the misspelt key is an error and the missing name a warning.
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_NE(std::count_if(rest.begin(), rest.end(), [](const Want& w) { return w.warning; }), 0);
  EXPECT_NE(std::count_if(rest.begin(), rest.end(), [](const Want& w) { return !w.warning; }), 0);

  // An empty file decodes to null and yields no findings, not even for the missing name, whereas a
  // top-level file that does not exist is an error.
  write("empty.yaml", "");
  auto empty = Validate(dir + "/empty.yaml");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
  EXPECT_FALSE(Validate(dir + "/none.yaml"));
}

TEST_F(ComposeFiles, SchemaFindingsWhileLoadingAreWarnings) {
  ValidateSchema = true;
  // The missing name and the unknown key `extra` are both schema findings, yet the load must
  // succeed.
  write("c.yaml", "policies:\n  - config: [x]\n    extra: 1\n");
  std::set<std::string> loaded;
  ASSERT_TRUE(New(dir + "/c.yaml", loaded));
  std::string log = take();
  EXPECT_NE(log.find("WARNING: " + dir + "/c.yaml "), std::string::npos) << log;
}

}  // namespace
}  // namespace korvatine::core::compose
