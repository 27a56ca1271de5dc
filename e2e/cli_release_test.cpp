// The check for a newer release after a command, against a release index
// served on the loopback interface.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Serves one fixed body over HTTP and counts how often it is fetched. Once the constructor returns
// the server accepts connections, so a binary started right after it cannot come too early.
class ReleaseIndex {
 public:
  // The handler captures this and reads body_ for as long as the server runs, so the object has to
  // outlive every run that uses its address.
  explicit ReleaseIndex(std::string body) : body_(std::move(body)) {
    server_.Get("/index.json", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(body_, "application/json");
    });
    // The system picks a free port, so tests running in parallel do not collide. Binding comes
    // before the thread starts, which means port_ is known before anyone can ask for the address.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, hence the thread of its own.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ReleaseIndex() {
    // Stopping must come before joining: it makes listen_after_bind return, and without it join
    // would wait forever.
    server_.stop();
    thread_.join();
  }
  std::map<std::string, std::string> env() const {
    return {{"KORVATINE_TEST_RELEASE_INDEX_URL", "http://127.0.0.1:" + std::to_string(port_) + "/index.json"}};
  }
  // Atomic because the handler increments it on a server thread while the test reads it.
  std::atomic<int> requests{0};

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The map is taken by value, so the caller's copy stays as it was; an existing entry for k is
// overwritten.
std::map<std::string, std::string> with(std::map<std::string, std::string> env, const std::string& k,
                                        const std::string& v) {
  env[k] = v;
  return env;
}

TEST(CliRelease, VersionAnnouncesANewerRelease) {
  // The major version is set far above that of the build, so the release counts as newer. The
  // announcement prints the tag without its leading v.
  ReleaseIndex index(R"({"latest": {"tag": "v999.0.0", "author": "bot"}, "changelogs": []})");
  Scratch s;
  RunResult r = s.korvatine({"version"}, index.env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(index.requests, 1);
  EXPECT_NE(r.out.find("| A new release is available: \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\" -> \"999.0.0\"\n"), std::string::npos) << r.out;
}

TEST(CliRelease, WhoAsksTheIndex) {
  ReleaseIndex index(R"({"latest": {"tag": "v0.0.1"}})");
  Scratch s;
  // Writing a file is what creates the docs directory that the rows below pass to --docs.
  s.write("docs/.keep", "");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool asks;
  };
  // The two docs rows are the same command and depend on their order: the first writes the pages,
  // the second finds them up to date. The version rows show that the variable's value is trimmed
  // and compared without regard to case, that "yes" does not count as true, and that the flag wins
  // over the variable.
  const Case cases[] = {
      {{"version"}, index.env(), true},
      {{"completion", "bash"}, index.env(), false},
      {{"man"}, index.env(), false},
      {{"docs", "--docs", "docs"}, index.env(), false},  // writes: status 2, no hook
      {{"docs", "--docs", "docs"}, index.env(), false},  // up to date: status 0, skipped by name
      {{"version"}, with(index.env(), "KORVATINE_DISABLE_VERSION_CHECK", " TRUE "), false},
      {{"version", "--disable-version-check=false"}, with(index.env(), "KORVATINE_DISABLE_VERSION_CHECK", "true"), true},
      {{"version"}, with(index.env(), "KORVATINE_DISABLE_VERSION_CHECK", "yes"), true},
      {{"version", "--disable-version-check"}, index.env(), false},
  };
  for (const auto& c : cases) {
    // All rows share one server whose counter is never reset, so each row is judged by the
    // difference.
    int before = index.requests;
    RunResult r = s.korvatine(c.args, c.env);
    // The docs row that writes exits with 2, so the bound allows for it; the exact status is not
    // the subject here.
    EXPECT_LE(r.status, 2) << r.out << r.err;
    EXPECT_EQ(index.requests - before, c.asks ? 1 : 0) << testing::PrintToString(c.args);
  }
}

TEST(CliRelease, UnreadableIndexIsOnlyADebugLine) {
  // The server answers successfully but with a body that is not JSON, so it is the parsing that
  // fails and not the connection.
  ReleaseIndex index("<html><body>Bad Gateway</body></html>");
  Scratch s;
  RunResult r = s.korvatine({"version"}, index.env());
  EXPECT_EQ(r.status, 0);
  // Without --debug the failed check leaves no trace, and the command still exits with 0.
  EXPECT_EQ(r.out.find("Unable to check"), std::string::npos) << r.out;
  r = s.korvatine({"version", "--debug"}, index.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DEBUG: Unable to check for the latest version of korvatine: unable to parse the latest "
                       "version of korvatine: "),
            std::string::npos)
      << r.out;
}

TEST(CliRelease, NoIndexAddressNoCheck) {
  Scratch s;
  // No index address is passed in the environment, which leaves only the one built into the
  // binary.
  RunResult r = s.korvatine({"version", "--debug"});
  EXPECT_EQ(r.status, 0);
  // The build leaves the address empty unless it is configured.
  if (r.out.find("no release index address in this build") == std::string::npos)
    GTEST_SKIP() << "this build has a release index address";
  // Having no address is not a failed check, so the failure message must not appear even with
  // --debug.
  EXPECT_EQ(r.out.find("Unable to check"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
