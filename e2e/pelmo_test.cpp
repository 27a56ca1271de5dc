// The dashboard client through the built program: login (piped token, hidden
// prompt under a pty with the browser opener), the credentials file and its
// safety, logout, config, and report publishing at the end of a diff.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

// Runs the built program against a dashboard served inside the test process and checks three sides
// of each exchange: what the user sees, what lands in the credentials file, and what was sent. A
// test pairs a Dashboard with a Scratch directory, and envFor points XDG_CONFIG_HOME into that
// directory, so credentials are looked for under cfg/korvatine. Handlers append each request to a
// list behind a mutex, and tests read a copy of it once the program has exited. A diff finds its
// endpoint through an earlier login or through environment variables, so the set-up of each
// publishing test decides which of the two is exercised.
struct Recorded {
  std::string method, path, authorization, contentType, body;
};

// A dashboard: probe, whoami (token "t0k" is alice), report upload.
class Dashboard {
 public:
  Dashboard() {
    auto& s = server_.server();
    // The handlers capture this, so the object has to stay where it was built; its mutex member
    // already rules out copies and moves.
    s.Get("/api/v1beta1/pipeline/scms", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 200;
    });
    s.Get("/api/v1beta1/whoami", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (req.get_header_value("Authorization") == "Bearer t0k")
        res.set_content(R"({"name":"alice","subject":"u-1"})", "application/json");
      else
        res.status = 401;
    });
    s.Post("/api/v1beta1/pipeline/reports", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = uploadStatus;
      if (uploadStatus < 400)
        res.set_content(R"({"ReportID":"r-1","Message":"ok"})", "application/json");
      else
        res.set_content("bad token", "text/plain");
    });
    // Starting comes after the routes are registered, so no request can arrive before its handler
    // exists.
    server_.Start();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, so a test can index it or keep a reference into it while
  // the handlers go on appending.
  std::vector<Recorded> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Set it before starting a run that uploads, because the handler reads it without the lock. A
  // value below 400 answers with the report id, from which the printed page address is built; 400
  // and above answers with the plain text that the program quotes in its log.
  int uploadStatus = 201;

 private:
  // Called from the server's threads, hence the lock. A header that was not sent is stored as an
  // empty string, which is how a test recognises a request made without a token.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.get_header_value("Authorization"),
                         req.get_header_value("Content-Type"), req.body});
  }
  http::testing::TestServer server_;
  std::mutex mu_;
  std::vector<Recorded> requests_;
};

// The two settings are written after the caller's, so they win over entries of the same name in
// extra.
std::map<std::string, std::string> envFor(const Scratch& s, std::map<std::string, std::string> extra = {}) {
  extra["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
  extra["XDG_CONFIG_HOME"] = s.dir() + "/cfg";
  return extra;
}

std::string expectedFile(const std::string& url) {
  std::string host = url.substr(7);
  return "{\n  \"Auths\": {\n    \"" + host + "/api/v1beta1\": {\n      \"token\": \"t0k\",\n      \"api\": \"" + url +
         "/api/v1beta1\",\n      \"url\": \"" + url + "\"\n    }\n  },\n  \"Default\": \"" + host +
         "/api/v1beta1\"\n}";
}

// Uses lstat so that a symbolic link is judged itself and not through its target. The mask keeps
// the permission bits with setuid, setgid and sticky, so an exact comparison with 0600 also rules
// those out. A missing file gives -1, which equals no mode.
int modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(Pelmo, LoginWithAPipedTokenStoresItPrivately) {
  Dashboard d;
  Scratch s;
  // The spaces and the newline around the token are deliberate input: the stored token and the
  // Authorization header are both expected to hold the bare "t0k".
  auto r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "  t0k\n", envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Successfully logged in to " + d.url() + " as alice.")) << r.out;
  EXPECT_FALSE(contains(r.out + r.err, "t0k"));
  std::string file = s.dir() + "/cfg/korvatine/pelmo.json";
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json"), expectedFile(d.url()));
  EXPECT_EQ(modeOf(file), 0600);
  auto reqs = d.requests();
  // At least three requests: the probe, a whoami without a token and a whoami with it. The last
  // one is reached through back(), so further requests in between would not break the test.
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/api/v1beta1/pipeline/scms");
  EXPECT_EQ(reqs[1].authorization, "");  // does the service want a token at all?
  EXPECT_EQ(reqs.back().authorization, "Bearer t0k");

  r = s.korvatine({"--experimental", "pelmo", "config"}, envFor(s));
  EXPECT_TRUE(contains(r.out, "Config file located at \"" + file + "\"")) << r.out;
  r = s.korvatine({"--experimental", "pelmo", "logout", d.url()}, envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Logged out of " + d.url() + " locally. The token stays valid until you delete it from " +
                                  d.url() + "/profile/tokens"))
      << r.out;
  // Logging out rewrites the file with no entries and an empty Default; it does not delete it.
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json"), "{\n  \"Auths\": {},\n  \"Default\": \"\"\n}");
}

TEST(Pelmo, RejectedTokenLeavesTheFileAsItWas) {
  Dashboard d;
  Scratch s;
  // The compact layout differs from the indented one the program writes, so even a rewrite with
  // the same meaning would show up in the comparison below.
  s.write("cfg/korvatine/pelmo.json", "{\"Auths\":{},\"Default\":\"\"}");
  auto r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "wrong\n", envFor(s));
  EXPECT_EQ(r.status, 1);
  // The dashboard answers 401 to every whoami that lacks the right token, and the program turns
  // this into a message naming the API address without repeating the token.
  EXPECT_TRUE(contains(r.out + r.err, "validating token: token rejected by " + d.url() + "/api/v1beta1")) << r.out << r.err;
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json"), "{\"Auths\":{},\"Default\":\"\"}");
  EXPECT_FALSE(contains(r.out + r.err, "wrong"));
}

TEST(Pelmo, CorruptFileIsKeptAsBackupAndAPlantedLinkIsReplaced) {
  Dashboard d;
  Scratch s;
  s.write("cfg/korvatine/pelmo.json", "{not json");
  // No newline follows the token here, so the end of the input has to be enough to finish it.
  auto r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "t0k", envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, "Reset configuration pelmo configuration file content because: ")) << r.out;
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json.bak"), "{not json");
  // Content that fails to parse may still hold tokens, so the backup is held to the same
  // owner-only mode as the real file.
  EXPECT_EQ(modeOf(s.dir() + "/cfg/korvatine/pelmo.json.bak"), 0600);
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json"), expectedFile(d.url()));

  // A link planted at the file's place is replaced, its target untouched.
  s.write("elsewhere", "precious");
  std::string file = s.dir() + "/cfg/korvatine/pelmo.json";
  // create_symlink throws when the name is already taken, so the file from the first login has to
  // go first.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(s.dir() + "/elsewhere", file);
  r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "t0k", envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Writing through the path would follow the link and overwrite "precious". The path must end up
  // as a regular file of its own, with the private mode.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(s.read("elsewhere"), "precious");
}

// A file that can't be read is treated differently from one that can't be parsed: its content may
// be perfectly good, so the login has to stop without resetting it or making a backup.
TEST(Pelmo, UnreadableFileFailsTheLogin) {
  Dashboard d;
  Scratch s;
  s.write("cfg/korvatine/pelmo.json", "{\"Auths\":{\"k\":{\"token\":\"keep\"}},\"Default\":\"k\"}");
  // Mode 0 locks out even the owner, but not root, which is why the run below splits on the
  // effective user.
  chmod((s.dir() + "/cfg/korvatine/pelmo.json").c_str(), 0);
  RunResult r;
  if (geteuid() != 0) {
    r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "t0k", envFor(s));
  } else {
    // root reads every file: run the login as nobody.
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    // The unprivileged user has to be able to pass through the scratch directory to reach the
    // config file inside it.
    chmod(s.dir().c_str(), 0755);
    // env -i clears the environment, so the variables that envFor would supply are written out
    // again. The redirection is opened by the outer shell, still running as root, so out.txt can
    // be created in a directory the unprivileged user can't write to.
    std::string cmd = "cd " + s.dir() + " && echo t0k | setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=" +
                      s.dir() + " XDG_CONFIG_HOME=" + s.dir() + "/cfg KORVATINE_DISABLE_VERSION_CHECK=1 " +
                      KORVATINE_BINARY + " --experimental pelmo login " + d.url() + " > out.txt 2>&1";
    int status = std::system(cmd.c_str());
    // A command ended by a signal has no exit code; -1 makes the check for 1 fail in that case.
    // Both streams went to out.txt, so r.err stays empty in this branch and the checks below join
    // the two.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = s.read("out.txt");
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, "update Korvatine config file: read Korvatine configuration file: ")) << r.out;
  EXPECT_TRUE(contains(r.out + r.err, "permission denied")) << r.out << r.err;
  EXPECT_FALSE(contains(r.out + r.err, "Reset configuration")) << r.out;
  // The mode is restored before reading, since an ordinary user could not open the file otherwise.
  chmod((s.dir() + "/cfg/korvatine/pelmo.json").c_str(), 0600);
  EXPECT_EQ(s.read("cfg/korvatine/pelmo.json"), "{\"Auths\":{\"k\":{\"token\":\"keep\"}},\"Default\":\"k\"}");
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/cfg/korvatine/pelmo.json.bak"));
}

TEST(Pelmo, HiddenPromptUnderATerminalOpensTheTokenPage) {
  Dashboard d;
  Scratch s;
  // Stands in for the browser opener: it writes its first argument to a file next to itself, which
  // tells the test which page would have been opened.
  s.writeProgram("bin/xdg-open", "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  std::string path = s.dir() + "/bin:" + systemPath();
  std::vector<std::string> envs = {"PATH=" + path, "HOME=" + s.dir(), "XDG_CONFIG_HOME=" + s.dir() + "/cfg",
                                   "KORVATINE_DISABLE_VERSION_CHECK=1", "TMPDIR=" + s.dir()};
  // Everything is made before the fork: the child of a threaded process
  // may not allocate.
  std::vector<char*> env;
  // These pointers refer to the strings' own buffers, so envs must not be changed from here until
  // the child has called execve.
  for (auto& e : envs) env.push_back(e.data());
  env.push_back(nullptr);
  std::string bin = KORVATINE_BINARY, url = d.url();
  char* argv[] = {bin.data(), const_cast<char*>("--experimental"), const_cast<char*>("pelmo"),
                  const_cast<char*>("login"), url.data(), nullptr};
  int master;
  // The child gets a new session with the pseudo-terminal as its standard input, output and error,
  // so the program sees a terminal and prompts instead of reading a piped token.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execve(argv[0], argv, env.data());
    // Reached only when execve fails. _exit skips exit handlers and the flushing of stdio buffers
    // inherited from the parent; 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  std::string out;
  char buf[4096];
  bool sent = false;
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd p{master, POLLIN, 0};
    // Waiting at most one second at a time lets the loop look at its deadline again even when the
    // program prints nothing.
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the child's side is closed, so an error
    // here is the normal end of output, just like 0.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The prompt can arrive split over several reads, so the search covers everything collected so
    // far. Typing before it appears could get the token echoed, and sent keeps it from being typed
    // twice.
    if (!sent && contains(out, "Paste your Pelmo API token: ")) {
      sent = true;
      (void)!write(master, "t0k\n", 4);
    }
  }
  int status = 0;
  // Past the deadline the child may still be running, and waitpid would then block for good.
  if (std::chrono::steady_clock::now() >= giveUp) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(sent) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_TRUE(contains(out, "Create an API token at " + d.url() + "/profile/tokens")) << out;
  EXPECT_TRUE(contains(out, "Successfully logged in to " + d.url() + " as alice.")) << out;
  EXPECT_FALSE(contains(out, "t0k")) << out;  // not echoed
  EXPECT_EQ(s.read("bin/opened"), d.url() + "/profile/tokens\n");
}

TEST(Pelmo, DiffPublishesTheReportAndPrintsItsPage) {
  Dashboard d;
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  // The login leaves the dashboard as the Default entry, and that is where the diff takes its
  // endpoint and token from; its own environment names neither.
  auto r = s.korvatineWithInput({"--experimental", "pelmo", "login", d.url()}, "t0k", envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = s.korvatine({"--experimental", "pipeline", "diff", "--config", "demo.yaml"}, envFor(s));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "== PELMO - EXPERIMENTAL ==")) << r.out;  // titles are upper case
  // The page address joins the dashboard's url with the ReportID of the upload response, "r-1".
  EXPECT_TRUE(contains(r.out, "demo:\n\t=> \"" + d.url() + "/pipeline/reports/r-1\"")) << r.out;
  auto reqs = d.requests();
  const Recorded& upload = reqs.back();
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.path, "/api/v1beta1/pipeline/reports");
  EXPECT_EQ(upload.authorization, "Bearer t0k");
  size_t last = 0;
  // Checks the order of the top-level keys. A newline and exactly two spaces before the quote
  // match only the outermost level of the indented JSON, so a nested "ID" or "Name" can't be
  // mistaken for it. With "{" at offset 0 the first key is found at 1, just above the starting
  // value of last.
  for (const char* key : {"\"Name\"", "\"Labels\"", "\"Err\"", "\"Graph\"", "\"Result\"", "\"ID\"", "\"PipelineID\"",
                          "\"Actions\"", "\"Sources\"", "\"Conditions\"", "\"Targets\"", "\"ReportURL\"", "\"CI\"",
                          "\"KorvatineVersion\""}) {
    size_t at = upload.body.find(std::string("\n  ") + key + ": ");
    ASSERT_NE(at, std::string::npos) << key << "\n" << upload.body;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_TRUE(contains(upload.body, "\"Name\": \"demo\"")) << upload.body;
  EXPECT_FALSE(contains(r.out + r.err, "t0k"));
}

TEST(Pelmo, RefusedUploadIsLoggedAndTheRunSucceeds) {
  Dashboard d;
  // Affects the upload alone. This test never logs in: endpoint and token both come from the
  // environment.
  d.uploadStatus = 401;
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  auto r = s.korvatine({"--experimental", "pipeline", "diff", "--config", "demo.yaml"},
                       envFor(s, {{"KORVATINE_PELMO_API_URL", d.url() + "/api/v1beta1"},
                                  {"KORVATINE_PELMO_ACCESS_TOKEN", "t0k"}}));
  // A refused upload ends up in the log and leaves the exit code of the diff at 0.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err,
                       "publishing reports to Pelmo failed: pipeline \"demo\": pelmo responded 401 Unauthorized: bad "
                       "token, run `korvatine pelmo login <url>` to store a valid token"))
      << r.out << r.err;
  EXPECT_FALSE(contains(r.out + r.err, "t0k"));
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/cfg/korvatine"));  // lookups create nothing
}

TEST(Pelmo, WithoutExperimentalNothingIsSent) {
  Dashboard d;
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  // The endpoint is configured and only the flag is absent; the second run below reverses this,
  // with the flag but no endpoint.
  auto r = s.korvatine({"pipeline", "diff", "--config", "demo.yaml"},
                       envFor(s, {{"KORVATINE_PELMO_API_URL", d.url() + "/api/v1beta1"}}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err,
                       "A Pelmo endpoint is configured but publishing reports requires the flag --experimental, "
                       "skipping. Use --disable-pelmo-report to silence this warning."))
      << r.out << r.err;
  // Not even the probe may reach the dashboard.
  EXPECT_TRUE(d.requests().empty());
  r = s.korvatine({"--experimental", "pipeline", "diff", "--config", "demo.yaml"}, envFor(s));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "no Pelmo endpoint detected, skipping")) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
