/*
 * Checks the plugin crawler from its construction to the manifests it returns. Some tests inspect
 * what New settles or call the parsing and host functions directly, which needs no module to run.
 * The others go through the fixture's discover(), which constructs a crawler on the scratch root
 * and runs a prebuilt module or one assembled from text inside the test. Errors from both stages
 * come back through the same Result, so the message prefixes "creating plugin" and "calling
 * plugin" tell which stage failed. Log expectations read the output captured by the base fixture.
 */
#include "pkg/plugins/autodiscovery/plugin/plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/process/process.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "testpaths.hpp"

namespace korvatine::plugins::autodiscovery::plugin {
namespace {

const std::string kWasm = KORVATINE_WASM_DIR;

// The fixture keeps two scratch directories: `dir` receives assembled modules, `root` is the crawl
// root that relative allowed paths are resolved against.
class PluginCrawlerTest : public core::log::CapturedLogTest {
 protected:
  // The base class starts the log capture first; the runner program is then set before a test body
  // can run a module.
  void SetUp() override {
    CapturedLogTest::SetUp();
    wasm::SetRunnerProgram(KORVATINE_BINARY);
  }
  // An error of New and one of DiscoverManifests are both handed back, so a test can compare
  // either message. The fixed IDs "scm" and "action" reappear in the document the echo modules
  // return.
  Result<std::vector<std::string>> discover(const Value& options, const std::string& location) {
    auto p = Plugin::New(options, root.path(), "scm", "action", location);
    if (!p) return fail(p.error());
    return (*p)->DiscoverManifests();
  }
  /// `wat` assembled with wat2wasm into the scratch directory.
  std::string assemble(const std::string& name, const std::string& wat) {
    dir.write(name + ".wat", wat);
    process::Command cmd{
        {KORVATINE_WAT2WASM, dir.path() + "/" + name + ".wat", "-o", dir.path() + "/" + name + ".wasm"}, {}};
    auto o = process::Default()->Run(cmd);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return a path. The assembler's own error text goes into the failure message.
    EXPECT_TRUE(o && o->exitCode == 0) << (o ? o->err : o.error().message());
    return dir.path() + "/" + name + ".wasm";
  }
  /// The dockerspec example calling `function` with `request`.
  std::string hostCaller(const std::string& name, const std::string& function, const std::string& request) {
    std::string wat = fs::ReadFile(std::string(KORVATINE_SOURCE_DIR) + "/examples/wasm/dockerspec.wat").value();
    // Replaces the first occurrence only. When `from` is absent, the expectation names it and
    // std::string::replace then throws std::out_of_range at npos, so the test does not go on with
    // an unchanged module.
    auto replace = [&](const std::string& from, const std::string& to) {
      auto at = wat.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      wat.replace(at, from.size(), to);
    };
    replace("\"generate_docker_source_spec\"", "\"" + function + "\"");
    std::string escaped;
    // The request lands inside a WAT string literal, so its double quotes need a backslash.
    // Nothing else is escaped: a request holding a backslash itself would need more than this.
    for (char c : request) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    // The raw string matches the module's source text, where the backslashes before the quotes are
    // real characters.
    replace(R"({\"image\":\"alpine\",\"tag\":\"3.18.4\"})", escaped);
    return assemble(name, wat);
  }
  fs::testing::TempDir dir, root;
};

TEST_F(PluginCrawlerTest, AllowedPathsMapHostToGuest) {
  // An entry without a colon uses its text as the guest path too: "data" becomes /root/data to
  // "data". Only the first colon splits, so "x:/a:b" is host /root/x and guest "/a:b".
  EXPECT_EQ(allowedPathMap({"data", "/srv/cache:/cache", "x:/a:b"}, "/root"),
            (std::map<std::string, std::string>{{"/root/data", "data"}, {"/srv/cache", "/cache"}, {"/root/x", "/a:b"}}));
  EXPECT_EQ(allowedPathMap({".:/mnt"}, "/root"), (std::map<std::string, std::string>{{"/root", "/mnt"}}));
  // An empty host part stands for the base itself. The map is keyed by host directory, so of two
  // entries for /a the later one wins and /two remains.
  EXPECT_EQ(allowedPathMap({":/empty", "/a:/one", "/a:/two"}, "/root"),
            (std::map<std::string, std::string>{{"/a", "/two"}, {"/root", "/empty"}}));
  EXPECT_NE(take().find("Relative path \"data\" detected, converting to absolute path based on working directory "
                        "\"/root\""),
            std::string::npos);

  auto absent = Plugin::New(Value::object(), "/crawl", "", "", "x.wasm");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)->manifest().allowedPaths, (std::map<std::string, std::string>{{"/crawl", "/mnt"}}));
  // A list that is present but empty grants no directory at all; only an absent list falls back to
  // the default mapping checked above.
  auto empty = Plugin::New(Value::object({{"AllowedPaths", Value::array()}}), "/crawl", "", "", "x.wasm");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->manifest().allowedPaths.empty());
  // No root directory: the working directory is the base.
  auto cwd = Plugin::New(Value::object(), "", "", "", "x.wasm");
  ASSERT_TRUE(cwd);
  EXPECT_EQ((*cwd)->manifest().allowedPaths.begin()->first, std::filesystem::current_path().string());
}

// Neither module here exists, so the test passes only as long as New stores the location and
// leaves fetching and reading to a later step.
TEST_F(PluginCrawlerTest, NewDescribesTheModuleAndLoadsNothing) {
  auto p = Plugin::New(Value::object({{"allowhosts", Value::array({"api.example.com"})}, {"timeout", 0},
                                      {"sha256", "ab"}}),
                       "/crawl", "", "", "https://plugins.example.com/x.wasm");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->manifest().url, "https://plugins.example.com/x.wasm");
  EXPECT_EQ((*p)->manifest().path, "");
  EXPECT_EQ((*p)->manifest().sha256, "ab");
  EXPECT_EQ((*p)->manifest().allowedHosts, std::vector<std::string>{"api.example.com"});
  // An explicit 0 must stay apart from an absent timeout, since 0 means no limit and absence means
  // the default.
  EXPECT_EQ((*p)->spec().Timeout, std::optional<uint64_t>(0));
  EXPECT_NE(take().find("Configuring plugin allowed hosts: [api.example.com]"), std::string::npos);

  // A null options value is accepted like an empty object, and the file location is kept as
  // written, not made absolute.
  auto file = Plugin::New(Value(), "/crawl", "", "", "./plugins/x.wasm");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->manifest().path, "./plugins/x.wasm");
  EXPECT_EQ((*file)->spec().Timeout, std::nullopt);

  // A timeout of the wrong type is refused at construction, before any module is involved.
  EXPECT_FALSE(Plugin::New(Value::object({{"timeout", "soon"}}), "/crawl", "", "", "x.wasm"));
}

TEST_F(PluginCrawlerTest, InputDocumentInItsKeyOrder) {
  auto p = Plugin::New(Value::object({{"spec", Value::object({{"b", "<&>"}, {"a", 1}})}}), "/crawl", "scm", "pr",
                       "x.wasm");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->inputDocument().value(),
            R"({"scmid":"scm","actionid":"pr","rootdir":"/crawl","spec":{"a":1,"b":"\u003c\u0026\u003e"}})");
  auto none = Plugin::New(Value::object(), "/crawl", "", "", "x.wasm");
  // Absent values are still written: empty strings for the IDs and null for `spec`, so a module
  // finds the same four keys each time.
  EXPECT_EQ((*none)->inputDocument().value(), R"({"scmid":"","actionid":"","rootdir":"/crawl","spec":null})");
}

TEST_F(PluginCrawlerTest, EchoModulesReturnTheInputAsTheManifestName) {
  // Both modules must give the same manifest, which carries the whole input document as its name.
  // That shows the document reaches a module unchanged.
  for (const char* module : {"/echo.wasm", "/echo_c.wasm"}) {
    auto found = discover(Value::object({{"spec", Value::object({{"a", 1}})}}), kWasm + module);
    ASSERT_TRUE(found) << module << ": " << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0],
              "name: '{\"scmid\":\"scm\",\"actionid\":\"action\",\"rootdir\":\"" + root.path() +
                  "\",\"spec\":{\"a\":1}}'\n"
              "sources:\n  echo:\n    kind: shell\n    spec:\n      command: echo hello\n");
  }
  // The digest is computed here from the module's bytes, so the log must name the content that was
  // run and not just its location.
  std::string digest = hash::Sha256Hex(fs::ReadFile(kWasm + "/echo.wasm").value());
  EXPECT_NE(take().find("sha256:" + digest), std::string::npos);
}

TEST_F(PluginCrawlerTest, HostFunctionsThroughAModule) {
  auto found = discover(Value::object(), kWasm + "/dockerspec.wasm");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  const std::string& m = (*found)[0];
  for (const char* part : {R"("Image":"alpine")", R"("VersionFilter":{"Kind":"semver","Pattern":">=3.18.4")",
                           R"("Username":"","Password":"","Token":"")"})
    EXPECT_NE(m.find(part), std::string::npos) << part << " in " << m;

  // `name` is the manifest name the example module builds from the host function's answer; "no
  // answer" is what it gives when the function returned nothing. A refused request therefore still
  // ends in a successful crawl.
  struct Case {
    std::string function, request, name;
  } cases[] = {
      {"generate_docker_source_spec", "not json", "no answer"},
      {"generate_docker_source_spec", R"({"image":"alpine","tag":"latest"})", "no answer"},
      {"versionfilter_greater_than_pattern", R"({"versionfilter":{"kind":"latest"},"pattern":"1.2.3"})",
       R"({"pattern":"latest"})"},
      {"versionfilter_greater_than_pattern", R"({"versionfilter":{},"pattern":"1.2.3"})", "no answer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case a module file of its own.
    auto out = discover(Value::object(), hostCaller("call" + std::to_string(n++), c.function, c.request));
    ASSERT_TRUE(out) << c.request << ": " << out.error().message();
    ASSERT_EQ(out->size(), 1u);
    // Only the first line is compared, since the answer appears there and the rest belongs to the
    // example module.
    EXPECT_TRUE((*out)[0].starts_with("name: '" + c.name + "'\n")) << c.request << ": " << (*out)[0];
  }
}

TEST_F(PluginCrawlerTest, HostFunctionAnswers) {
  std::string request = R"({"image":"alpine","tag":"3.18.4"})";
  // With value_or, a missing answer shows up as a failed comparison instead of an access to an
  // empty optional. The tag 3.18.4 has two dots, hence the {2} in the tag filter, and it becomes
  // the lower bound ">=3.18.4".
  EXPECT_EQ(generateDockerSourceSpec(&request).value_or(""),
            R"({"Architectures":null,"Architecture":"","Image":"alpine","Tag":"","Username":"","Password":"",)"
            R"("Token":"","VersionFilter":{"Kind":"semver","Pattern":">=3.18.4","Strict":false,"Regex":"",)"
            R"("ReplaceAll":{"Pattern":"","Replacement":""}},"TagFilter":"^\\d*(\\.\\d*){2}$",)"
            R"("Age":{"Minimum":"","Maximum":""}})");
  // "[1]" is valid JSON but no object, so it covers a failure of decoding rather than of parsing.
  std::string notJSON = "not json", list = "[1]";
  EXPECT_EQ(generateDockerSourceSpec(&notJSON), std::nullopt);
  EXPECT_EQ(generateDockerSourceSpec(&list), std::nullopt);
  // A null pointer stands for input that could not be read from the module; it is logged as a
  // reading error, apart from the unmarshalling errors.
  EXPECT_EQ(generateDockerSourceSpec(nullptr), std::nullopt);
  std::string logged = take();
  EXPECT_NE(logged.find("Calling generate_docker_source_spec wasm host function"), std::string::npos);
  EXPECT_NE(logged.find("unmarshalling input string: "), std::string::npos);
  EXPECT_NE(logged.find("reading input string: "), std::string::npos);

  // Keys are matched without regard to case. The kind "latest" answers "latest" whatever version
  // is passed, here 1.0.0.
  std::string latest = R"({"VersionFilter":{"Kind":"latest"},"Pattern":"1.0.0"})";
  EXPECT_EQ(versionFilterGreaterThanPattern(&latest).value_or(""), R"({"pattern":"latest"})");
  std::string noKind = R"({"versionfilter":{"pattern":"*"},"pattern":"1.0.0"})";
  EXPECT_EQ(versionFilterGreaterThanPattern(&noKind), std::nullopt);
  EXPECT_NE(take().find("generating greater than pattern: "), std::string::npos);
}

TEST_F(PluginCrawlerTest, FailuresOfEachStep) {
  // This module runs and ends without writing anything, so the failure comes from parsing an empty
  // output, after the call itself has succeeded.
  std::string silent = assemble("silent", R"((module (memory (export "memory") 1) (func (export "_start"))))");
  auto out = discover(Value::object(), silent);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "unable to parse autodiscovery plugin output: unexpected end of JSON input");

  // The module is the same one that ran before; only the directory root/missing does not exist,
  // which stops the crawl before the call.
  out = discover(Value::object({{"allowedpaths", Value::array({"missing:/m"})}}), silent);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "creating plugin: opening allowed path \"" + root.path() +
                                       "/missing\": No such file or directory");

  out = discover(Value::object(), dir.path() + "/absent.wasm");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("creating plugin: ")) << out.error().message();

  // Sixty-four hex digits make a well-formed SHA-256 that differs from the module's, so the
  // refusal comes from the comparison and not from the format.
  out = discover(Value::object({{"sha256", std::string(64, 'f')}}), kWasm + "/echo.wasm");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("creating plugin: ")) << out.error().message();
  EXPECT_NE(out.error().message().find("not loaded"), std::string::npos);

  // An import the host does not define fails while the module is being created, so the prefix is
  // not "calling plugin".
  out = discover(Value::object(), assemble("badimport", R"((module (import "korvatine:host/env" "x" (func))))"));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("creating plugin: ")) << out.error().message();

  // The loop branches to itself forever, so only the 200 ms limit can end this call.
  out = discover(Value::object({{"timeout", 200}}),
                 assemble("spin", R"((module (func (export "_start") (loop $l (br $l)))))"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "calling plugin: plugin timed out after 200ms");

  out = discover(Value::object(), assemble("trap", R"((module (func (export "_start") unreachable)))"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "calling plugin: wasm trap: unreachable executed");
}

// A missing `manifests` key and a null document both count as no manifests, while an empty text or
// a wrong type is an error. Unknown keys are passed over and the key's case does not matter.
TEST_F(PluginCrawlerTest, OutputDocuments) {
  struct Case {
    std::string output;
    std::vector<std::string> manifests;
    std::string error;
  } cases[] = {
      {R"({"manifests":["a","b"]})", {"a", "b"}, ""},
      {R"({"Manifests":["a"],"other":1})", {"a"}, ""},
      {R"({"manifests":[]})", {}, ""},
      {R"({})", {}, ""},
      {R"(null)", {}, ""},
      {"", {}, "unexpected end of JSON input"},
      {"not json", {}, "invalid"},
      {R"([])", {}, "cannot unmarshal array"},
      {R"({"manifests":[1]})", {}, "cannot unmarshal number"},
      {R"({"manifests":"a"})", {}, "cannot unmarshal string"},
  };
  for (const auto& c : cases) {
    auto got = parsePluginOutput(c.output);
    // An empty `error` marks a case that must succeed; otherwise it is a part of the expected
    // message.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.output << ": " << got.error().message();
      EXPECT_EQ(*got, c.manifests) << c.output;
    } else {
      ASSERT_FALSE(got) << c.output;
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::plugin
