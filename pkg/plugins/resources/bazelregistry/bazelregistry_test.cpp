/*
 * Checks the resource against a local HTTP server whose answer depends on the module name in the
 * requested path. The fixture starts the server and builds resources whose address template points
 * at it, so Source and Condition run through real fetching and parsing. The handler stores the
 * paths it serves under a mutex, and the source test reads them back to see how the template was
 * filled in. The tests outside the fixture fetch nothing: they cover module names, metadata
 * parsing, the masked report and the environment override.
 */
#include "pkg/plugins/resources/bazelregistry/bazelregistry.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::bazelregistry {
namespace {

// A successful status becomes "", so a single comparison checks both that a call failed and what
// it said.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

class BazelRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route has two captures because the template used below repeats {module}; only the first
    // one selects the answer.
    server.server().Get(R"(/m/(.*)/x/(.*)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test body reads the same vector, so both
        // take the lock.
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(req.path);
      }
      const std::string module = req.matches[1];
      // Each listed version is yanked here, which leaves Source without candidates.
      if (module == "yanked") {
        res.set_content(R"({"versions":["1.0.0","2.0.0"],"yanked_versions":{"1.0.0":"bad","2.0.0":"worse"}})",
                        "application/json");
      } else if (module == "odd") {
        // Neither name is a semantic version, which exercises the fallback to the last entry and,
        // with an explicit semver filter, the search error.
        res.set_content(R"({"versions":["alpha","beta"]})", "application/json");
      } else if (module == "big") {
        res.status = 500;
        // 2000 bytes exceed the 1024-byte quoting limit, so the cut and the "..." show up in the
        // expected message.
        res.set_content(std::string(2000, 'x'), "text/plain");
      } else if (module == "missing") {
        res.status = 404;
      } else {
        // The highest version is the yanked one, so a pick without a filter has to give 1.5.0 and
        // not 2.0.0.
        res.set_content(R"({"versions":["1.0.0","1.5.0","2.0.0"],"yanked_versions":{"2.0.0":"security"}})",
                        "application/json");
      }
    });
    server.Start();
  }
  // A null filter leaves the key out of the spec altogether, which tests the default filter
  // instead of an explicit null.
  std::unique_ptr<Bazelregistry> make(const std::string& module, Value filter = nullptr) {
    Value spec = {{"module", module}, {"url", server.URL("/m/{module}/x/{module}.json")}};
    if (!filter.is_null()) spec["versionfilter"] = filter;
    auto b = Bazelregistry::New(spec);
    EXPECT_TRUE(b) << (b ? "" : b.error().message());
    return b ? std::move(*b) : nullptr;
  }
  Resolver resolver() const { return core::pathresolver::New(nullptr, ".", {}); }
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> paths;
};

TEST_F(BazelRegistry, SourcePicks) {
  struct Case {
    std::string module;
    Value filter;
    std::string value, error;
  };
  // An empty error text marks a case that must succeed with the given value; otherwise the full
  // message is compared.
  const Case cases[] = {
      {"rules_go", nullptr, "1.5.0", ""},
      {"odd", nullptr, "beta", ""},
      {"rules_go", {{"kind", "semver"}, {"pattern", "~1.0"}}, "1.0.0", ""},
      {"odd", {{"kind", "semver"}, {"pattern", "*"}}, "",
       "searching for version: no valid semantic version found"},
      {"yanked", nullptr, "", "all versions for module \"yanked\" are yanked"},
      {"missing", nullptr, "", "fetching module metadata: module \"missing\" not found in registry (404)"},
      {"big", nullptr, "", "fetching module metadata: registry returned status 500: " + std::string(1024, 'x') + "..."},
  };
  for (const auto& c : cases) {
    core::result::Source r;
    Status st = make(c.module, c.filter)->Source({}, resolver(), r);
    if (!c.error.empty()) {
      EXPECT_EQ(err(st), c.error) << c.module;
      // Source has to leave FAILURE behind on each of its error returns, not just return a bad
      // status.
      EXPECT_EQ(r.Result, core::result::FAILURE);
      continue;
    }
    ASSERT_TRUE(st) << err(st);
    EXPECT_EQ(r.Information, c.value) << c.module;
    EXPECT_EQ(r.Description, "version \"" + c.value + "\" found for module \"" + c.module + "\"");
  }
  std::lock_guard<std::mutex> lock(mu);
  // The first table row asks for rules_go, so the first recorded path belongs to it.
  EXPECT_EQ(paths.front(), "/m/rules_go/x/rules_go.json") << "every {module} is replaced";
}

TEST_F(BazelRegistry, Condition) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"1.0.0", true, "version \"1.0.0\" is available in registry for module \"rules_go\""},
      {"2.0.0", false, "version \"2.0.0\" exists but is yanked: security"},
      {"3.0.0", false, "version \"3.0.0\" not found in registry for module \"rules_go\""},
  };
  // The filter "~1.5" would exclude 1.0.0, yet the first case expects that version to pass: the
  // condition must ignore the filter.
  auto b = make("rules_go", {{"kind", "semver"}, {"pattern", "~1.5"}});
  for (const auto& [version, want, message] : cases) {
    // pass starts as the opposite of the expected value, so a Condition that forgot to set it
    // would be noticed.
    bool pass = !want;
    std::string m;
    ASSERT_TRUE(b->Condition({}, version, nullptr, resolver(), pass, m));
    EXPECT_EQ(pass, want) << version;
    EXPECT_EQ(m, message);
  }
  bool pass = true;
  std::string m;
  EXPECT_EQ(err(b->Condition({}, "", nullptr, resolver(), pass, m)), "no version provided for condition check");
}

TEST(BazelRegistrySpec, ModuleNamesAndMetadata) {
  // Names with "/", "..", or "?" would alter the address they are placed in; the others break the
  // letter-case, ending or non-empty rule.
  for (std::string bad : {"", "Rules", "a/b", "../x", "a?b", "a-"}) {
    auto b = Bazelregistry::New(Value{{"module", bad}});
    ASSERT_FALSE(b) << bad;
    EXPECT_EQ(b.error().message(), "wrong spec content");
  }
  for (std::string good : {"a", "rules_go", "abseil-cpp", "bazel.skylib"}) EXPECT_TRUE(Bazelregistry::New(Value{{"module", good}}));

  EXPECT_EQ(parseMetadata("{}").error().message(), "metadata contains no versions");
  // Only the prefix is compared, because the rest of the text comes from the JSON parser.
  EXPECT_TRUE(parseMetadata("{").error().message().starts_with("unmarshalling metadata: "));
  auto m = parseMetadata(R"({"versions":["1"],"homepage":"h","maintainers":[{"name":"n","github_user_id":7}]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Maintainers.at(0).GithubUserID, 7);

  auto b = Bazelregistry::New(Value{{"module", "m"}, {"url", "https://user:pw@host/{module}.json"}});
  ASSERT_TRUE(b);
  auto shown = json::Marshal((*b)->ReportConfig().encode(record::Encoding{}));
  ASSERT_TRUE(shown);
  // The report is searched in its encoded form, so the password must be absent from the entire
  // output and not just from one field.
  EXPECT_EQ(shown->find("pw"), std::string::npos) << *shown;
}

TEST(BazelRegistrySpec, TestAddressOnlyOnLoopback) {
  EXPECT_EQ(DefaultURL(), DefaultRegistryURL);
  // An address that is not loopback has to be ignored, leaving the default in place.
  setenv(kTestRegistryVariable, "https://mirror.example", 1);
  EXPECT_EQ(DefaultURL(), DefaultRegistryURL);
  setenv(kTestRegistryVariable, "http://127.0.0.1:9/", 1);
  EXPECT_EQ(DefaultURL(), "http://127.0.0.1:9/bazelbuild/bazel-central-registry/main/modules/{module}/metadata.json");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // can see it.
  unsetenv(kTestRegistryVariable);
}

}  // namespace
}  // namespace korvatine::plugins::resources::bazelregistry
