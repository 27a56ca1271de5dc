// WebAssembly crawler plug-ins through the built program: skipped without
// --experimental; with it, the example modules' manifests become pipelines,
// from a file or from a loopback address (Python's http.server), and each
// failing step fails its crawler alone and counts as an error of the run.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hash/hash.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// Gives the bytes of a built example module. The tests hash the same bytes to get the digest they
// expect for the copy in the scratch directory.
std::string module(const std::string& name) { return fs::ReadFile(std::string(KORVATINE_WASM_DIR) + "/" + name).value(); }

// Copies both modules into the scratch directory before each test, so that manifests can name them
// by relative paths such as ./echo.wasm.
class WasmPluginDiscovery : public CommandFixture {
 protected:
  void SetUp() override {
    s.write("echo.wasm", module("echo.wasm"));
    s.write("dockerspec.wasm", module("dockerspec.wasm"));
  }
  // The text is pasted directly below `crawlers:`, so each entry must bring its own four-space
  // indentation. Every call overwrites plugins.yaml, which lets one test show several manifests in
  // turn.
  RunResult show(const std::string& crawlers, bool experimental = true) {
    s.write("plugins.yaml", "name: Plugins\nautodiscovery:\n  crawlers:\n" + crawlers);
    std::vector<std::string> args{"manifest", "show", "--config", "plugins.yaml"};
    if (experimental) args.push_back("--experimental");
    return CommandFixture::run(args);
  }
};

TEST_F(WasmPluginDiscovery, SkippedWithoutExperimentalFeatures) {
  auto r = show("    ./echo.wasm:\n      spec: {a: 1}\n", false);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output,
                       "Skipping autodiscovery plugin \"./echo.wasm\" because experimental features are disabled"))
      << output;
  // The echo module repeats its input document, which has a "scmid" key, so the absence of that
  // word shows the module did not run.
  EXPECT_FALSE(contains(output, "scmid")) << output;
}

TEST_F(WasmPluginDiscovery, EchoFromAFileAndFromALoopbackAddress) {
  // The input document as the plug-in receives it, compared as exact text, so key order and
  // spacing count.
  const std::string want = "{\"scmid\":\"\",\"actionid\":\"\",\"rootdir\":\"" + s.dir() + "\",\"spec\":{\"a\":1}}";
  auto r = show("    ./echo.wasm:\n      spec: {a: 1}\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, want)) << output;
  EXPECT_TRUE(contains(output, "kind: shell")) << output;
  EXPECT_TRUE(contains(output, "korvatine.io/autodiscovery: ./echo.wasm")) << output;
  EXPECT_TRUE(contains(output, "sha256:" + hash::Sha256Hex(module("echo.wasm")))) << output;

  // An entry without a spec still sends the key, with null as its value.
  r = show("    ./echo.wasm: {}\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "\"rootdir\":\"" + s.dir() + "\",\"spec\":null}")) << output;

  // Serves the scratch directory, where SetUp put echo.wasm. The server's log then proves that the
  // module was fetched over HTTP and not read from disk.
  testservers::StaticServer server(s.dir());
  r = show("    " + server.URL() + "/echo.wasm:\n      spec: {a: 1}\n      sha256: " +
           hash::Sha256Hex(module("echo.wasm")) + "\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, want)) << output;
  EXPECT_TRUE(contains(server.log(), "GET /echo.wasm")) << server.log();
}

TEST_F(WasmPluginDiscovery, DockerSpecHostFunction) {
  auto r = show("    ./dockerspec.wasm: {}\n");
  EXPECT_EQ(r.status, 0) << output;
  for (const char* part : {R"("Image":"alpine")", R"("VersionFilter":{"Kind":"semver","Pattern":">=3.18.4")",
                           R"("Username":"","Password":"","Token":"")"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
}

TEST_F(WasmPluginDiscovery, FailingEntriesFailAlone) {
  auto r = show("    ./echo.wasm:\n      tracks: [{name: a}]\n");
  EXPECT_TRUE(contains(output, "./echo.wasm - \"tracks\" and \"groups\" aren't supported by WASM plugins"))
      << output;

  // Just the WebAssembly magic and version, a valid module with no exports. The explicit length of
  // 8 is needed because the text starts with a NUL byte and would otherwise give an empty string.
  s.write("silent.wasm", std::string("\0asm\x01\0\0\0", 8));
  // Three entries fail in different ways: a missing file, a digest that does not match and a
  // module without _start. The fourth works, so the count must be 3 while its manifest still
  // appears.
  r = show("    ./missing.wasm: {}\n    ./echo.wasm:\n      sha256: \"" + std::string(64, '0') +
           "\"\n    ./silent.wasm: {}\n    ./dockerspec.wasm: {}\n");
  // Each plug-in failing while it crawls is an autodiscovery error of the parent.
  EXPECT_EQ(r.status, 1) << output;
  EXPECT_TRUE(contains(output, "3 autodiscovery error(s)")) << output;
  EXPECT_TRUE(contains(output, "creating plugin: ")) << output;
  EXPECT_TRUE(contains(output, "expected " + std::string(64, '0') + ": not loaded")) << output;
  EXPECT_TRUE(contains(output, "module exports no function _start")) << output;
  EXPECT_TRUE(contains(output, R"("Image":"alpine")")) << "the working plug-in still ran\n" << output;
}

}  // namespace
}  // namespace korvatine::e2e
