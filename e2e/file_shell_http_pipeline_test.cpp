// Pipelines with file, shell and http resources run by the built binary:
// plain-file edits, commands judged by their output and exit codes with an
// exact environment, and values read from a loopback web server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::e2e {
namespace {

// Gives these tests a suite name of their own and serves as the base of HttpPipelines below.
class Pipelines : public PipelineFixture {};

// Runs the same manifest twice: diff must announce the new line yet leave the file alone, and
// apply must write it. The second run also exports a report, whose path is taken from the
// program's output.
TEST_F(Pipelines, FilePatternReplacement) {
  s.write("v.txt", "version = \"1.0.0\"\n");
  s.write("manifest.yaml",
          "name: file pattern\n"
          "targets:\n"
          "  bump:\n"
          "    name: bump the version\n"
          "    kind: file\n"
          "    disablesourceinput: true\n"
          "    spec:\n"
          "      file: v.txt\n"
          "      matchpattern: 'version = \"([^\"]*)\"'\n"
          "      replacepattern: 'version = \"2.0.0\"'\n");
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("v.txt"), "version = \"1.0.0\"\n");
  EXPECT_TRUE(contains(output, "\"v.txt\" updated with [dry run] content \"version = \\\"2.0.0\\\"\"")) << output;

  r = CommandFixture::run({"pipeline", "apply", "--config", "manifest.yaml", "--export-report-to-yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("v.txt"), "version = \"2.0.0\"\n");
  EXPECT_TRUE(contains(output, "1 file(s) updated with \"version = \\\"2.0.0\\\"\":\n\t* v.txt\n")) << output;
  // The exported report holds the value found before the change.
  size_t at = output.find("\t=> \"");
  // The marker is five characters long (tab, equals sign, greater-than sign, space, quote), so at
  // + 5 is the first character of the path and the next quote ends it.
  ASSERT_NE(at, std::string::npos) << output;
  size_t end = output.find('"', at + 5);
  std::string report = output.substr(at + 5, end - at - 5);
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the text of the pattern's capture group is expected here, 1.0.0, and not the whole
  // matched line.
  EXPECT_TRUE(contains(text, "information: 1.0.0\n")) << text;
}

TEST_F(Pipelines, FileCreationAndLines) {
  // The caller's lines must already be indented by six spaces and end in a newline, because they
  // are joined directly below "spec:".
  auto manifest = [](const std::string& spec) {
    return "name: file content\n"
           "targets:\n"
           "  write:\n"
           "    name: write\n"
           "    kind: file\n"
           "    disablesourceinput: true\n"
           "    spec:\n" +
           spec;
  };
  s.write("manifest.yaml", manifest("      file: new/dir/x.txt\n      content: hello\n"));
  RunResult r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✗ The specified file \"new/dir/x.txt\" does not exist. If you want to create it, you "
                               "must set the attribute 'spec.forcecreate' to 'true'"))
      << output;
  // Checks the parent directory, not just the file: a refused creation must not leave new/ behind.
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/new"));

  s.write("manifest.yaml", manifest("      file: new/dir/x.txt\n      content: hello\n      forcecreate: true\n"));
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("new/dir/x.txt"), "hello");

  s.write("l.txt", "a\nb\nc");
  s.write("manifest.yaml", manifest("      file: l.txt\n      line: 2\n      content: b2\n"));
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("l.txt"), "a\nb2\nc\n");

  s.write("manifest.yaml", manifest("      file: l.txt\n      line: 7\n      content: z\n"));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✗ The specified line 7 of the file \"l.txt\" does not exist")) << output;
  EXPECT_EQ(s.read("l.txt"), "a\nb2\nc\n");
}

TEST_F(Pipelines, ShellEnvironmentIsExact) {
  // PWD is filtered out of the listing, and sort fixes the order so that the whole block can be
  // compared. FOO is listed by name alone and takes its value from the environment the program was
  // started with.
  s.write("manifest.yaml",
          "name: shell environment\n"
          "sources:\n"
          "  env:\n"
          "    kind: shell\n"
          "    spec:\n"
          "      command: env | grep -v '^PWD=' | sort\n"
          "      environments:\n"
          "        - name: FOO\n");
  RunResult r = run("diff", {{"FOO", "bar"}, {"HOME", s.dir()}});
  EXPECT_EQ(r.status, 0) << output;
  // The dashes on both sides make this an exact match: one more variable between them would break
  // it. HOME was given to the program but not listed in the manifest, so it must not reach the
  // command.
  EXPECT_TRUE(contains(output, "with the following output:\n----\nFOO=bar\nKORVATINE_PIPELINE_STAGE=source\n----"))
      << output;
  EXPECT_FALSE(contains(output, "HOME=")) << output;
  EXPECT_FALSE(contains(output, "PATH=")) << output;
}

TEST_F(Pipelines, ShellSourceValueIsOneArgument) {
  // The source value contains a space, a semicolon and a single quote, each of which would split
  // or end an argument if the value were pasted unquoted into the target's command.
  s.write("manifest.yaml",
          "name: shell quoting\n"
          "sources:\n"
          "  value:\n"
          "    kind: shell\n"
          "    spec:\n"
          "      command: printf '%s' \"a b; touch pwned'q\"\n"
          "targets:\n"
          "  print:\n"
          "    name: print\n"
          "    kind: shell\n"
          "    sourceid: value\n"
          "    spec:\n"
          "      command: printf '[%s]'\n");
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  // The embedded quote is written by closing the quoted text, adding an escaped quote and opening
  // it again. The backslash appears doubled because the message prints the command inside double
  // quotes.
  EXPECT_TRUE(contains(output, "ran shell command \"printf '[%s]' 'a b; touch pwned'\\\\''q'\"")) << output;
  // printf repeats its format for each argument, so a single pair of brackets shows that the value
  // arrived as one. The missing file below shows that the part after the semicolon did not run as
  // a command.
  EXPECT_TRUE(contains(output, "----\n[a b; touch pwned'q]\n----")) << output;
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/pwned"));
}

TEST_F(Pipelines, ShellTargetsAndExitCodes) {
  // changedif is either empty or a complete block indented by six spaces, which makes it a sibling
  // of "command" under "spec:".
  auto manifest = [](const std::string& command, const std::string& changedif) {
    return "name: shell target\n"
           "targets:\n"
           "  run:\n"
           "    name: run\n"
           "    kind: shell\n"
           "    disablesourceinput: true\n"
           "    spec:\n"
           "      command: " +
           command + "\n" + changedif;
  };
  // A diff still runs the command of a shell target, with DRY_RUN set to true, so the command
  // itself has to honour it.
  s.write("manifest.yaml", manifest("echo dry=$DRY_RUN", ""));
  RunResult r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "----\ndry=true\n----")) << output;

  const std::string exitcode = "      changedif:\n        kind: exitcode\n";
  // With the exitcode rule and no codes given, exit 2 counts as a change: the run succeeds and
  // shows the warning sign. Exit 3 in the next step is a failure instead.
  s.write("manifest.yaml", manifest("exit 2", exitcode));
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;

  s.write("manifest.yaml", manifest("exit 3", exitcode));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "✗")) << output;
  EXPECT_TRUE(contains(output, "Shell command exited on error.")) << output;

  // The added lines nest below "changedif:". Using 5 for both success and failure is
  // contradictory, so the run must fail on the specification even though the command would exit
  // with 0.
  s.write("manifest.yaml", manifest("exit 0", exitcode + "        spec:\n          success: 5\n          failure: 5\n"));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "wrong exit spec")) << output;
}

// Adds a loopback web server whose handlers note each requested path. They run on the server's
// threads, so paths is only touched while mu is held, by the test body as well.
class HttpPipelines : public Pipelines {
 protected:
  void SetUp() override {
    auto& srv = server.server();
    // Captures the fixture by pointer and is itself copied into each handler, so all the copies
    // append to the same list.
    auto record = [this](const httplib::Request& req) {
      std::lock_guard<std::mutex> lock(mu);
      paths.push_back(req.path);
    };
    srv.Get("/version", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("1.2.3\n", "text/plain");
    });
    // server.URL() is evaluated when a request arrives, that is after Start(), and not while the
    // routes are being registered.
    srv.Get("/moved", [=, this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", server.URL("/target"));
    });
    // Exists to expose a client that follows the redirect: such a request would be recorded under
    // this path.
    srv.Get("/target", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("never", "text/plain");
    });
    srv.Get("/missing", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 404;
    });
    server.Start();
  }
  // A pipeline whose http source `sourceSpec` is written into out.txt.
  std::string toFile(const std::string& sourceSpec) {
    // The e2e:: qualifier is required, since inside the class the plain name finds this member and
    // hides the free function.
    return e2e::toFile("http", sourceSpec, "http source", "remote");
  }
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> paths;
};

TEST_F(HttpPipelines, BodyAndRedirectHeader) {
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("      url: " + server.URL("/version") + "\n"));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.2.3\n");
  EXPECT_TRUE(contains(output, "[http] response received from \"" + server.URL("/version") + "\".")) << output;

  // The header is asked for in lower case while the server sends "Location", so the lookup has to
  // ignore case. The file then holds the header's value in place of the body.
  s.write("manifest.yaml", toFile("      url: " + server.URL("/moved") + "\n      returnresponseheader: location\n"));
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), server.URL("/target"));
  // The server is still running here, so the list is read under the lock.
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/target"), 0) << "the redirect is not followed";
}

TEST_F(HttpPipelines, StatusConditions) {
  // The assertions are spliced in right after the url, inside the condition's spec. The file
  // target depends on the condition's outcome, so out.txt tells whether it passed.
  auto manifest = [this](const std::string& asserts) {
    return "name: http condition\n"
           "conditions:\n"
           "  reachable:\n"
           "    kind: http\n"
           "    disablesourceinput: true\n"
           "    spec:\n"
           "      url: " +
           server.URL("/missing") + "\n" + asserts +
           "targets:\n"
           "  write:\n"
           "    name: write\n"
           "    kind: file\n"
           "    disablesourceinput: true\n"
           "    spec:\n"
           "      file: out.txt\n"
           "      content: written\n"
           "      forcecreate: true\n";
  };
  // A 404 is what this condition asks for, so it passes and the target writes the file.
  s.write("manifest.yaml", manifest("      responseasserts:\n        statuscode: 404\n"));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "[http] condition with URL: \"" + server.URL("/missing") + "\" passed")) << output;
  EXPECT_EQ(s.read("out.txt"), "written");

  // Removes the file of the first run; otherwise its presence at the end would say nothing about
  // the second one.
  std::filesystem::remove(s.dir() + "/out.txt");
  s.write("manifest.yaml", manifest(""));
  r = run("apply");
  // Without an expected status code, 400 and above counts as failure, so the same 404 now blocks
  // the target.
  EXPECT_TRUE(contains(output, "Received status code 404 which is >= 400, e.g. client or server HTTP error")) << output;
  EXPECT_FALSE(contains(output, "[http] status code 404")) << output;
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/out.txt"));
}

}  // namespace
}  // namespace korvatine::e2e
