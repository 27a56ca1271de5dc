/*
 * Checks how crate versions are found in an index on disk, in a sparse index over HTTP and through
 * the crates API, using temporary directories and local test servers. Fixture tests build the
 * resource from a manifest value, and those that look versions up then run Source or Condition
 * with a resolver based on the fixture's directory. The index path, version order and token header
 * helpers are tested directly. Many error texts are compared whole, so changing a message or its
 * wrapping fails here.
 */
#include "pkg/plugins/resources/cargopackage/cargopackage.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::plugins::resources::cargopackage {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

// Success gives an empty text, so comparing with an expected message also fails when the call
// unexpectedly succeeds.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

// Files written by index() and paths resolved by resolver() share one temporary directory, which
// is why a relative rootdir such as "index" finds them. GoogleTest builds a new fixture for each
// test, so no index carries over to the next.
class Cargo : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
  // file.
  void index(const std::string& rel, const std::string& content) {
    ASSERT_TRUE(fs::MkdirAll(fs::Dir(dir / rel), 0755));
    ASSERT_TRUE(fs::WriteFile(dir / rel, content));
  }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  // For specs that New accepts: callers dereference the result at once, and a refusal yields null.
  // Specs meant to be refused go to New directly.
  std::unique_ptr<CargoPackage> make(const Value& spec, bool scm = false) {
    auto c = CargoPackage::New(spec, scm);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? std::move(*c) : nullptr;
  }
  TempDir dir;
};

TEST(CargoIndex, DirectoriesByNameLength) {
  // Names of one or two letters go below their length and three-letter names below "3/" plus the
  // first letter. Longer names use their first two pairs of letters, so "Serde_JSON" is
  // lower-cased and gives "se/rd".
  const std::pair<std::string, std::string> cases[] = {
      {"a", "1"}, {"ab", "2"}, {"abc", "3/a"}, {"abcd", "ab/cd"}, {"serde", "se/rd"}, {"Serde_JSON", "se/rd"}};
  for (const auto& [name, want] : cases) {
    auto d = getPackageFileDir(name);
    ASSERT_TRUE(d) << name;
    EXPECT_EQ(*d, want) << name;
  }
  // Cut into pairs like the longer names, this one would start with "..", a directory above the
  // index root, so it must give an error and no path.
  auto outside = getPackageFileDir("../../etc");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "invalid crate name \"../../etc\"");
  auto empty = getPackageFileDir("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "got empty package name");
}

TEST(CargoIndex, VersionOrderForTheFilter) {
  // The expected order differs from plain text order: 1.9.0 precedes 1.10.0 because the parts
  // compare as numbers, and 1.0.0-rc.1 precedes 1.0.0 because a pre-release ranks below its
  // release.
  EXPECT_EQ(sortVersions({"1.10.0", "not-a-version", "1.9.0", "1.0.0-rc.1", "1.0.0", "abc"}),
            (std::vector<std::string>{"abc", "not-a-version", "1.0.0-rc.1", "1.0.0", "1.9.0", "1.10.0"}));
}

TEST_F(Cargo, RegistrySettingsAreChecked) {
  // The first three specs each set two of rootdir, url and scmid, which exclude one another. The
  // last two hold no %s and two of them, while the token needs exactly one place in the header.
  const std::pair<Value, std::string> cases[] = {
      {{{"package", "x"}, {"registry", {{"rootdir", "i"}, {"url", "http://h"}}}}, "invalid registry configuration"},
      {{{"package", "x"}, {"registry", {{"rootdir", "i"}, {"scmid", "s"}}}}, "invalid registry configuration"},
      {{{"package", "x"}, {"registry", {{"url", "http://h"}, {"scmid", "s"}}}}, "invalid registry configuration"},
      {{{"package", "x"}, {"registry", {{"auth", {{"token", "t"}, {"headerformat", "Token"}}}}}},
       "registry auth headerformat must hold exactly one %s"},
      {{{"package", "x"}, {"registry", {{"auth", {{"token", "t"}, {"headerformat", "%s %s"}}}}}},
       "registry auth headerformat must hold exactly one %s"},
  };
  for (const auto& [spec, want] : cases) {
    auto c = CargoPackage::New(spec, false);
    ASSERT_FALSE(c) << spec.dump();
    EXPECT_EQ(c.error().message(), want) << spec.dump();
  }
}

TEST_F(Cargo, DefaultsAndIndexUrl) {
  EXPECT_EQ(make({{"package", "x"}})->registry().URL, DefaultRegistryAPI);
  EXPECT_EQ(make({{"package", "x"}}, true)->registry().URL, "") << "an SCM entry reads its working copy";
  // The old key is moved into registry.url and then emptied. When both are set, registry.url wins
  // and the old value is dropped.
  auto moved = make({{"package", "x"}, {"indexurl", "http://old"}});
  EXPECT_EQ(moved->registry().URL, "http://old");
  EXPECT_EQ(moved->spec().IndexUrl, "");
  auto dropped = make({{"package", "x"}, {"indexurl", "http://old"}, {"registry", {{"url", "http://new"}}}});
  EXPECT_EQ(dropped->registry().URL, "http://new");
  EXPECT_EQ(dropped->spec().IndexUrl, "");
}

TEST_F(Cargo, SourceAndConditionFromAnIndex) {
  // The line that is not JSON is skipped without failing the read. 1.11.0 is yanked, so 1.10.0 is
  // the newest one left, although 1.9.0 would sort after it as text.
  index("index/se/rd/serde",
        "{\"name\":\"serde\",\"vers\":\"1.9.0\",\"yanked\":false}\n"
        "not json\n"
        "{\"name\":\"serde\",\"vers\":\"1.10.0\",\"yanked\":false}\n"
        "{\"name\":\"serde\",\"vers\":\"1.11.0\",\"yanked\":true}");
  index("index/2/ab", "{\"vers\":\"1.0.0\",\"yanked\":true}\n");
  const Value spec = {{"package", "serde"}, {"registry", {{"rootdir", "index"}}}};
  core::result::Source r;
  ASSERT_TRUE(make(spec)->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "1.10.0");
  EXPECT_EQ(r.Description, "version \"1.10.0\" found for cargo package name \"serde\"");

  core::result::Source none;
  EXPECT_EQ(err(make({{"package", "ab"}, {"registry", {{"rootdir", "index"}}}})->Source({}, resolver(), none)),
            "no version found for cargo package name \"ab\"");
  // This crate has no index file at all, yet it ends in the same error as "ab", whose only version
  // is yanked.
  EXPECT_EQ(err(make({{"package", "zzzz"}, {"registry", {{"rootdir", "index"}}}})->Source({}, resolver(), none)),
            "no version found for cargo package name \"zzzz\"");

  struct Case {
    Value spec;
    std::string source;
    bool pass;
    std::string message;
  };
  // A version in the manifest wins over the source: the last case passes on 1.9.0 although its
  // source, 1.11.0, is yanked.
  Value pinned = spec;
  pinned["version"] = "1.9.0";
  const Case cases[] = {
      {spec, "1.10.0", true, "release version \"1.10.0\" available\n"},
      {spec, "1.11.0", false, "version \"1.11.0\" doesn't exist\n"},
      {pinned, "1.11.0", true, "release version \"1.9.0\" available\n"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected result, so a Condition that never sets it fails the
    // test.
    bool pass = !c.pass;
    std::string message;
    ASSERT_TRUE(make(c.spec)->Condition({}, c.source, nullptr, resolver(), pass, message));
    EXPECT_EQ(pass, c.pass) << c.source;
    EXPECT_EQ(message, c.message);
  }
  bool pass = true;
  std::string message;
  // With neither a manifest version nor a source value there is nothing to test, which is an error
  // and not a failed condition.
  EXPECT_EQ(err(make(spec)->Condition({}, "", nullptr, resolver(), pass, message)), "no version defined");

  // With an SCM the index is its working copy, whatever rootdir says.
  core::pipeline::scm::FakeHandler scm;
  scm.directory = dir / "index";
  ASSERT_TRUE(make({{"package", "serde"}, {"registry", {{"rootdir", "elsewhere"}}}})
                  ->Condition({}, "1.9.0", &scm, resolver(), pass, message));
  EXPECT_TRUE(pass) << message;
}

TEST_F(Cargo, SourceFromASparseIndex) {
  http::testing::TestServer server;
  std::vector<std::string> asked;
  std::string authorization;
  // The pattern catches every GET path, so requests to unexpected addresses are recorded too. The
  // authorization text is that of the latest request.
  server.server().Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    asked.push_back(req.path);
    authorization = req.get_header_value("Authorization");
    if (req.path == "/index/se/rd/serde")
      res.set_content("{\"name\":\"serde\",\"vers\":\"1.0.188\",\"yanked\":false}\n"
                      "{\"name\":\"serde\",\"vers\":\"1.0.200\",\"yanked\":false}\n"
                      "{\"name\":\"serde\",\"vers\":\"1.0.201\",\"yanked\":true}\n",
                      "text/plain");
    else if (req.path == "/index/3/f/foo")
      res.status = 403;
    else
      res.status = 404;
  });
  server.Start();
  const std::string index = "sparse+" + server.URL("/index");
  core::result::Source r;
  ASSERT_TRUE(make({{"package", "Serde"}, {"registry", {{"url", index}, {"auth", {{"token", "T"}}}}}})
                  ->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "1.0.200");
  // Comparing the whole list also proves that the lookup makes a single request.
  EXPECT_EQ(asked, std::vector<std::string>{"/index/se/rd/serde"}) << "the lower-cased name, below the index";
  EXPECT_EQ(authorization, "Bearer T");

  // A crate the index does not know has no versions; a failing index is an error.
  core::result::Source none;
  // A 404 counts as a crate without versions, whereas the 403 below is reported with its status
  // and the index address without "sparse+".
  EXPECT_EQ(err(make({{"package", "zzzz"}, {"registry", {{"url", index + "/"}}}})->Source({}, resolver(), none)),
            "no version found for cargo package name \"zzzz\"");
  EXPECT_EQ(err(make({{"package", "foo"}, {"registry", {{"url", index}}}})->Source({}, resolver(), none)),
            "get cargo packages versions: cargo index \"" + server.URL("/index") +
                "\" answered HTTP 403 for crate \"foo\"");
  EXPECT_EQ(asked.back(), "/index/3/f/foo");
}

TEST_F(Cargo, ReportLeavesTheTokenOut) {
  auto c = make({{"package", "serde"},
                 {"versionfilter", {{"kind", "semver"}}},
                 {"registry", {{"url", "http://user:pw@host/api"}, {"auth", {{"token", "T0KEN"}, {"headerformat", "Token %s"}}}}}});
  // Searching the encoded text finds a secret under whatever key it might appear. The header
  // format stays visible because it holds only the placeholder.
  auto shown = json::Marshal(c->ReportConfig().encode(record::Encoding{}));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->find("T0KEN"), std::string::npos) << *shown;
  EXPECT_EQ(shown->find("pw"), std::string::npos) << *shown;
  EXPECT_EQ(shown->find("semver"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("Token %s"), std::string::npos) << *shown;
}

TEST(CargoKeyChain, TokenIsTextNotFormat) {
  // The token's own %s and %d must come out unchanged. Only the placeholder of the header format
  // is replaced, so "Token %s!" gives "Token a%sb%d!".
  utils::cargo::InlineKeyChain k{"a%sb%d", ""};
  EXPECT_EQ(k.Header(), "Bearer a%sb%d");
  k.HeaderFormat = "Token %s!";
  EXPECT_EQ(k.Header(), "Token a%sb%d!");
}

TEST_F(Cargo, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(302, R"({"versions":[]})");
  auto c = make(
      {{"package", "serde"}, {"registry", {{"url", probe.URL("/api/v1/crates")}, {"auth", {{"token", "t0k"}}}}}});
  core::result::Source out;
  (void)c->Source({}, resolver(), out);
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Bearer t0k"});
  // Without this check the test would also pass for a client that never follows the redirect and
  // so has no chance to pass the token on.
  EXPECT_GE(probe.Landed(), 1);
  // The streamed part is evaluated only when the expectation fails, so [0] is not reached on an
  // empty list.
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::resources::cargopackage
