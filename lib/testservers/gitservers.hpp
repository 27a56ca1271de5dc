#pragma once
// Real git servers for tests, on 127.0.0.1 only, for unit tests and scenario
// tests alike.
//
// A GitServers object owns a scratch directory with:
//   - home/          a HOME whose .gitconfig allows file:// submodules, names
//                    a tagger ("Test Tagger <tagger@example.test>") and makes
//                    "main" the default branch;
//   - repos/<name>   bare repositories, reachable as file:// addresses and
//                    through every server started;
// and, on request, servers on free ports, each stopped by its pid when the
// object goes away:
//   - startDaemon(): `git daemon` (upload and receive), git://127.0.0.1:port/<name>;
//   - startHTTP(user, password): nginx + fcgiwrap + git http-backend with basic
//     authentication, over HTTP and HTTPS (a certificate for 127.0.0.1 made by
//     `openssl req -x509`, trusted through GIT_SSL_CAINFO in env()); every
//     request is logged with its Authorization header (accessLog());
//   - startSSH(): sshd as the current user (only when the tests run as root,
//     sshAvailable()), with a client key and known_hosts handed to git through
//     GIT_SSH_COMMAND in env(); nothing relaxes the host-key check.
//
// Typical use:
//   GitServers g;
//   g.createRepo("srv.git", {{"README.md", "hello\n"}});
//   g.startHTTP("alice", "s3cret");
//   auto env = g.env();                 // HOME, PATH, GIT_SSL_CAINFO, ...
//   scratch.korvatine({"pipeline", "prepare"}, env);   // scenario tests
//   GitServers::ProcessEnvironment scoped(g);          // unit tests: setenv until scope end
// Failures of the fixture itself throw std::runtime_error.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "lib/testservers/run.hpp"
#include "lib/testservers/serverprocesses.hpp"

namespace korvatine::testservers {

class GitServers {
 public:
  /// `withIdentity` false leaves user.name and user.email out of the .gitconfig.
  explicit GitServers(bool withIdentity = true);
  ~GitServers();
  GitServers(const GitServers&) = delete;
  GitServers& operator=(const GitServers&) = delete;

  /// The scratch directory, removed with the object.
  const std::string& root() const { return root_; }
  /// The HOME of git runs.
  std::string home() const { return root_ + "/home"; }
  /// The directory holding the bare repositories.
  std::string reposDir() const { return root_ + "/repos"; }

  /// Creates the bare repository `name` (such as "srv.git") with one commit on
  /// "main" holding `files`; gives its path.
  std::string createRepo(const std::string& name,
                         const std::map<std::string, std::string>& files = {{"README.md", "hello\n"}});
  /// Adds one commit with `files` (path to content) on `branch` of repository
  /// `name`; a missing branch starts at `from`. Gives the new commit's hash.
  std::string commit(const std::string& name, const std::map<std::string, std::string>& files,
                     const std::string& branch = "main", const std::string& message = "change",
                     const std::string& from = "main");
  /// The commit hash of `reference` in repository `name` ("" when missing).
  std::string revParse(const std::string& name, const std::string& reference);

  std::string path(const std::string& name) const { return reposDir() + "/" + name; }
  std::string fileURL(const std::string& name) const { return "file://" + path(name); }

  void startDaemon();
  std::string daemonURL(const std::string& name) const;

  void startHTTP(const std::string& username, const std::string& password);
  std::string httpURL(const std::string& name) const;
  std::string httpsURL(const std::string& name) const;
  /// The certificate that GIT_SSL_CAINFO trusts.
  std::string caFile() const { return root_ + "/http/cert.pem"; }
  /// The access log: one line per request, `"METHOD URI" STATUS "Authorization"`.
  std::string accessLog() const;

  /// True when sshd can run here (tests run as root and sshd is installed).
  static bool sshAvailable();
  void startSSH();
  std::string sshURL(const std::string& name) const;

  /// The variables git and korvatine runs need: HOME, PATH, and once started
  /// GIT_SSL_CAINFO and GIT_SSH_COMMAND.
  std::map<std::string, std::string> env() const;
  /// Runs git with env() in `cwd`; throws when it fails. Gives stdout.
  std::string git(const std::vector<std::string>& args, const std::string& cwd = "") const;
  /// Runs git with env() in `cwd` and gives the whole result.
  RunResult tryGit(const std::vector<std::string>& args, const std::string& cwd = "") const;

  /// Sets env() in this process until the scope ends (unit tests driving the
  /// git layer in-process).
  class ProcessEnvironment {
   public:
    explicit ProcessEnvironment(const GitServers& servers);
    ~ProcessEnvironment();
    ProcessEnvironment(const ProcessEnvironment&) = delete;
    ProcessEnvironment& operator=(const ProcessEnvironment&) = delete;

   private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
  };

 private:
  pid_t start(const std::vector<std::string>& argv, const std::string& logName);
  void waitForPort(int port, pid_t pid, const std::string& logName);

  std::string root_;
  ServerProcesses procs_{"gitservers"};
  int daemonPort_ = 0, httpPort_ = 0, httpsPort_ = 0, sshPort_ = 0;
  std::string sshCommand_;
};

}  // namespace korvatine::testservers
