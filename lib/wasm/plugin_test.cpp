/*
 * Runs real WebAssembly modules through Plugin::New and Plugin::Call, with the built program as
 * child process, and compares the output block, the error text and the log lines. The fixture
 * holds one manifest; a test edits it, and the next call() builds a new Plugin from it, so changes
 * take effect from call to call. Commands go to the probe module as its input block, a word and an
 * optional argument, while load failures use small modules assembled from text. Log text gathers
 * in the fixture over the calls of one test until it is cleared.
 */
#include "lib/wasm/plugin.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/process/process.hpp"
#include "lib/testservers/staticserver.hpp"
#include "testpaths.hpp"

namespace korvatine::wasm {
namespace {

// The path itself is part of what is checked: the module sees it as its first argument, and the
// digest log line names it.
const std::string kProbe = std::string(KORVATINE_WASM_DIR) + "/probe_c.wasm";

class WasmPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child must be the program, not this test binary.
    SetRunnerProgram(KORVATINE_BINARY);
    manifest.path = kProbe;
    // Zero would mean no limit, so a child that hangs would hang the test run as well.
    manifest.timeout = std::chrono::seconds(30);
  }
  // Runs one command in a new child. A failure of New comes back just like a failure of Call, so
  // tests tell the two apart by ErrLoad or by the message.
  Result<std::string> call(const std::string& command, const std::string& function = "_start") {
    Options options;
    // Below 0 is debug, which is needed for what the module writes to fds 1 and 2 to reach
    // `console`.
    options.logLevel = -4;
    options.console = [this](const std::string& line) { console += line + "\n"; };
    options.log = [this](engine::Level, const std::string& text) { logged += text + "\n"; };
    auto p = Plugin::New(manifest, options);
    if (!p) return fail(p.error());
    return p->Call(function, command);
  }
  /// `wat` assembled with wat2wasm into the scratch directory.
  std::string assemble(const std::string& name, const std::string& wat) {
    dir.write(name + ".wat", wat);
    process::Command cmd{{KORVATINE_WAT2WASM, dir.path() + "/" + name + ".wat", "-o", dir.path() + "/" + name + ".wasm"},
                         {}};
    auto o = process::Default()->Run(cmd);
    // EXPECT, because ASSERT does not compile in a function that returns a value. After a failure
    // the path is still returned, and the load that follows fails too.
    EXPECT_TRUE(o && o->exitCode == 0) << (o ? o->err : o.error().message());
    return dir.path() + "/" + name + ".wasm";
  }
  fs::testing::TempDir dir;
  Manifest manifest;
  // Lines from the child and messages of the parent are kept apart. Both only grow, so a test that
  // looks for the text of one call clears them first.
  std::string console, logged;
};

TEST_F(WasmPlugin, ReadOnlyMountsResolveBeneathTheirDirectory) {
  fs::testing::TempDir root, other;
  root.write("data/a.txt", "content");
  root.write("sub/.keep", "");
  other.write("secret", "outside");
  std::filesystem::create_symlink("data/a.txt", root.path() + "/inside");
  std::filesystem::create_symlink(other.path() + "/secret", root.path() + "/outside");
  // From sub, the first ".." reaches the mounted root and the second its parent, so the link
  // leaves the mount by a relative path where `outside` does so by an absolute one.
  std::filesystem::create_symlink("../../" + std::filesystem::path(other.path()).filename().string() + "/secret",
                                  root.path() + "/sub/up");
  manifest.allowedPaths = {{root.path(), "/mnt"}};
  // The errno values are those of WASI: 76 not capable (the path leaves the mount), 32 too many
  // links, 44 no such entry, 28 invalid, 69 read-only file system. Types 3 and 4 are directory and
  // regular file; "content" is 7 bytes long.
  struct Case {
    std::string command, want;
  } cases[] = {
      {"read data/a.txt", "content"},
      {"read inside", "content"},
      {"read data/../data/a.txt", "content"},
      {"read ../secret", "errno 76"},
      {"read " + other.path() + "/secret", "errno 76"},
      {"read outside", "errno 76"},
      {"read sub/up", "errno 76"},
      {"readnofollow inside", "errno 32"},
      {"read missing", "errno 44"},
      {"readlink inside", "data/a.txt"},
      {"readlink data/a.txt", "errno 28"},
      {"readlink ../secret", "errno 76"},
      {"create new.txt", "errno 69"},
      {"unlink data/a.txt", "errno 69"},
      {"stat data/a.txt", "type 4 size 7"},
      {"stat sub", "type 3 size "},
      {"list", ".,..,data,inside,outside,sub,"},
  };
  for (const auto& c : cases) {
    auto out = call(c.command);
    ASSERT_TRUE(out) << c.command << ": " << out.error().message();
    if (c.want.ends_with(" "))  // a directory's size varies by file system
      EXPECT_TRUE(out->starts_with(c.want)) << *out;
    else
      EXPECT_EQ(*out, c.want) << c.command;
  }
  // An error number alone does not show that the host tree was left as it was.
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/new.txt"));
  EXPECT_TRUE(std::filesystem::exists(root.path() + "/data/a.txt"));
}

// The kernel refuses a ".." it cannot prove safe while any rename runs on the
// machine (a checkout, an editor's save): the open is asked again, not failed.
TEST_F(WasmPlugin, DotDotOpensSurviveRenamesElsewhere) {
  fs::testing::TempDir root, busy;
  root.write("data/a.txt", "content");
  busy.write("a", "");
  manifest.allowedPaths = {{root.path(), "/mnt"}};
  std::atomic<bool> stop = false;
  std::thread renames([&] {
    // The first pass renames a to b, the next b to a, and so on, so the source exists each time. A
    // missing one would throw in this thread and end the program.
    for (bool there = false; !stop; there = !there)
      std::filesystem::rename(busy / (there ? "b" : "a"), busy / (there ? "a" : "b"));
  });
  // Failures are counted, not asserted, inside the loop: an ASSERT would return while the thread
  // is still joinable, and its destructor would then terminate the program.
  int wrong = 0;
  std::string last;
  for (int i = 0; i < 60; ++i) {
    auto out = call("read data/../data/../data/a.txt");
    if (!out || *out != "content") ++wrong, last = out ? *out : out.error().message();
  }
  stop = true;
  renames.join();
  EXPECT_EQ(wrong, 0) << last;
}

TEST_F(WasmPlugin, PreopensInHostDirectoryOrderAndNoneWhenEmpty) {
  fs::testing::TempDir root;
  root.write("b/x", "");
  root.write("a/x", "");
  // Listed b first, but the map sorts by host directory: a comes first and gets fd 3, so /first is
  // reported before /second.
  manifest.allowedPaths = {{root.path() + "/b", "/second"}, {root.path() + "/a", "/first"}};
  auto out = call("preopens");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "/first;/second;");
  manifest.allowedPaths.clear();
  out = call("preopens");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
  out = call("read x");
  ASSERT_TRUE(out);
  // Without mounts nothing is open at fd 3, which is WASI's bad descriptor error, 8.
  EXPECT_EQ(*out, "errno 8");

  // A mount that cannot be opened counts as a load failure, not as a failed call.
  manifest.allowedPaths = {{root.path() + "/missing", "/m"}};
  out = call("preopens");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrLoad));
  EXPECT_NE(out.error().message().find("opening allowed path"), std::string::npos);
}

TEST_F(WasmPlugin, ArgumentsEnvironmentClocksRandomSocketsAndLimits) {
  auto out = call("args");
  ASSERT_TRUE(out) << out.error().message();
  // One argument, the module path, and an empty environment: nothing of the host's environment
  // reaches the module.
  EXPECT_EQ(*out, kProbe + ";env 0");
  out = call("clock");
  ASSERT_TRUE(out);
  EXPECT_NEAR(std::stoll(*out), static_cast<long long>(std::time(nullptr)), 60);
  EXPECT_EQ(call("random").value_or(""), "random");
  // WASI's 52 is "not supported by the host": the import exists, so the module loads, but the call
  // is refused.
  EXPECT_EQ(call("socket").value_or(""), "errno 52");
  EXPECT_EQ(call("big").value_or(""), "refused");
  out = call("grow");
  ASSERT_TRUE(out);
  int pages = std::stoi(*out);
  EXPECT_LE(pages, 4096);  // 256 MiB
  // The probe grows by 256 pages at a time, so the step that is refused can leave it up to 255
  // pages short of the limit.
  EXPECT_GT(pages, 4096 - 256);
}

TEST_F(WasmPlugin, EndingsOfACall) {
  // An empty `error` means that the call must succeed with `output`. Output set before exit status
  // 0 is kept, while a status other than 0, from proc_exit or from the function's own result,
  // fails the call.
  struct Case {
    std::string command, function, output, error;
  } cases[] = {
      {"silent", "_start", "", ""},
      {"exit 0", "_start", "before exit", ""},
      {"exit 3", "_start", "", "plugin exited with status 3"},
      {"trap", "_start", "", "wasm trap: unreachable executed"},
      {"error", "_start", "", "module failed on purpose"},
      {"silent", "status", "", "status returned status 7"},
      {"silent", "nothere", "", "module exports no function nothere"},
  };
  for (const auto& c : cases) {
    auto out = call(c.command, c.function);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << c.command << ": " << out.error().message();
      EXPECT_EQ(*out, c.output) << c.command;
    } else {
      ASSERT_FALSE(out) << c.command;
      EXPECT_EQ(out.error().message(), c.error) << c.command;
      // Callers use ErrLoad to recognise modules that cannot run at all, so failures at run time
      // must not carry it.
      EXPECT_FALSE(out.error().is(ErrLoad)) << c.command;
    }
  }
}

TEST_F(WasmPlugin, TimeLimitEndsARunawayModule) {
  manifest.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto out = call("spin");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "plugin timed out after 300ms");
  // Far above the 300 ms limit, to leave a slow machine time to start and end the child.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(WasmPlugin, FdOutputGoesToTheDebugLogAndIsCapped) {
  auto out = call("print");
  ASSERT_TRUE(out) << out.error().message();
  // The module passes this text in two buffers of one write, so finding it whole shows that they
  // are joined. The other two texts end without a newline and must still be logged.
  EXPECT_NE(console.find("hello from fd 1"), std::string::npos) << console;
  EXPECT_NE(console.find("second"), std::string::npos) << console;
  EXPECT_NE(console.find("tail on fd 2"), std::string::npos) << console;
  console.clear();
  EXPECT_EQ(call("log").value_or(""), "ok");
  EXPECT_NE(console.find("a line at info"), std::string::npos) << console;
  console.clear();
  out = call("flood");  // 4 MiB to fd 1
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(console.find("plugin output beyond 1048576 bytes dropped"), std::string::npos);
  // 2 MiB lies between the 1 MiB cap and the 4 MiB written, so the bound fails if the rest is let
  // through.
  EXPECT_LT(console.size(), 2u << 20);
}

TEST_F(WasmPlugin, ModulesThatDoNotLoad) {
  dir.write("garbage.wasm", "\0asm not really");
  // Errors are matched by a part of their text. The last module imports from the user namespace,
  // where a function exists only if Options::hostFunctions names it, and call() names none.
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir.path() + "/garbage.wasm", "decoding module"},
      {assemble("unknown", R"((module (import "korvatine:host/env" "nope" (func))))"),
       "unknown import korvatine:host/env.nope"},
      {assemble("elsewhere", R"((module (import "env" "f" (func))))"), "unknown import env.f"},
      {assemble("signature", R"((module (import "korvatine:host/env" "alloc" (func (param i32)))))"),
       "import korvatine:host/env.alloc: wrong signature (i32) -> (), want (i64) -> (i64)"},
      {assemble("huge", R"((module (memory (export "memory") 5000)))"),
       "module memory of 5000 pages exceeds the limit of 4096"},
      {assemble("user", R"((module (import "korvatine:host/user" "not_offered" (func (param i64) (result i64)))))"),
       "unknown import korvatine:host/user.not_offered"},
  };
  for (const auto& c : cases) {
    manifest.path = c.path;
    auto out = call("silent");
    ASSERT_FALSE(out) << c.path;
    EXPECT_TRUE(out.error().is(ErrLoad)) << c.path;
    EXPECT_NE(out.error().message().find(c.error), std::string::npos) << out.error().message();
  }
  manifest.path = dir.path() + "/absent.wasm";
  auto out = call("silent");
  ASSERT_FALSE(out);
  // A file that cannot be read says nothing about the module, so this is not a load failure.
  EXPECT_FALSE(out.error().is(ErrLoad));
}

TEST_F(WasmPlugin, DigestCheckedBeforeAnythingRuns) {
  std::string digest = hash::Sha256Hex(fs::ReadFile(kProbe).value());
  manifest.sha256 = std::string(64, '0');
  auto out = call("silent");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("has sha256 " + digest + ", expected " + manifest.sha256 + ": not loaded"),
            std::string::npos);
  // The digest message comes only after the check has passed.
  EXPECT_EQ(logged, "");
  manifest.sha256 = digest;
  // The expected digest may be in upper case; the log line still shows it as Sha256Hex writes it.
  for (auto& c : manifest.sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(call("silent"));
  EXPECT_EQ(logged, "Plugin " + kProbe + " sha256:" + digest + "\n");
}

TEST_F(WasmPlugin, ModuleAddresses) {
  // Plain http leaves the machine only never: refused before any request.
  manifest.path.clear();
  manifest.url = "http://plugins.example.invalid/probe.wasm";
  auto out = call("silent");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("over http from a host other than loopback"), std::string::npos);
  // A loopback host lifts the refusal for http only, not for other schemes.
  manifest.url = "ftp://127.0.0.1/probe.wasm";
  EXPECT_FALSE(call("silent"));

  fs::testing::TempDir served;
  std::filesystem::copy_file(kProbe, served.path() + "/probe.wasm");
  testservers::StaticServer server(served.path());
  manifest.url = server.URL() + "/probe.wasm";
  out = call("random");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "random");
  // An error status must fail the fetch, or the error page would be taken for a module.
  manifest.url = server.URL() + "/missing.wasm";
  out = call("silent");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("404"), std::string::npos) << out.error().message();
}

TEST_F(WasmPlugin, HttpOnlyToAllowedHosts) {
  fs::testing::TempDir served;
  served.write("hello.txt", "hello over http");
  testservers::StaticServer server(served.path());
  std::string request = R"(http {"url":")" + server.URL() + R"(/hello.txt"})";
  auto out = call(request);
  ASSERT_TRUE(out) << out.error().message();
  // A refused request does not fail the call: the module gets 0 as its answer and the reason goes
  // to the log.
  EXPECT_EQ(*out, "no answer");
  EXPECT_NE(console.find("is not in the allowed hosts"), std::string::npos) << console;

  // The entry has no port, although the server's address has one; only the host is compared.
  manifest.allowedHosts = {"127.0.0.1"};
  out = call(request);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(out->find(R"("status":200)"), std::string::npos) << *out;
  EXPECT_NE(out->find(R"("body":"hello over http")"), std::string::npos) << *out;
  EXPECT_NE(out->find(R"("Content-Length":"15")"), std::string::npos) << *out;

  // A redirect does not lead past the list.
  httplib::Server redirector;
  // Binding before the thread starts makes the port known here.
  int port = redirector.bind_to_any_port("127.0.0.1");
  redirector.Get("/go", [&](const httplib::Request&, httplib::Response& res) {
    // The target is the same server under the name localhost, so only the host list can stop the
    // redirect.
    res.set_redirect(server.URL().replace(0, std::string("http://127.0.0.1").size(), "http://localhost") +
                     "/hello.txt");
  });
  std::thread t([&] { redirector.listen_after_bind(); });
  out = call("http {\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/go\"}");
  // Stopped and joined before the assertions, since a return with a joinable thread would
  // terminate the program.
  redirector.stop();
  t.join();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "no answer");
}

TEST(HostAllowed, Patterns) {
  // "*.example.com" matches with its dot, so it covers api.example.com but neither example.com nor
  // badexample.com. Case is ignored, and an empty list allows nothing.
  struct Case {
    std::string host;
    std::vector<std::string> allowed;
    bool want;
  } cases[] = {
      {"example.com", {"example.com"}, true},     {"EXAMPLE.com", {"example.COM"}, true},
      {"api.example.com", {"*.example.com"}, true}, {"example.com", {"*.example.com"}, false},
      {"badexample.com", {"*.example.com"}, false}, {"anything", {"*"}, true},
      {"example.com", {}, false},                 {"example.org", {"example.com", "example.org"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, c.allowed), c.want) << c.host;
}

}  // namespace
}  // namespace korvatine::wasm
