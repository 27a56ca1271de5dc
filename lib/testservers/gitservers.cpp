// Real git servers on 127.0.0.1 for tests (see gitservers.hpp).

#include "lib/testservers/gitservers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvatine::testservers {

namespace fs = std::filesystem;

namespace {

// Builds throwaway git repositories under a scratch directory and serves them on loopback ports
// over the git protocol, HTTP, HTTPS and SSH. Commits are made in one checkout per repository and
// pushed into its bare counterpart, which the servers then offer. Each server gets a free port and
// a log under the scratch directory, and its start function waits for the port. Starting HTTP or
// SSH also changes what env() gives, so variables taken earlier lack that server's settings.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("gitservers: cannot write " + path);
}

// A file that can't be opened gives an empty string, not an error, so accessLog() is empty until
// nginx has created its log.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string currentUser() {
  struct passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : "root";
}

RunResult mustRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& cwd = "") {
  RunResult r = RunProgram(argv, env, cwd);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("gitservers: " + cmd + "failed: " + r.out + r.err);
  }
  return r;
}

}  // namespace

GitServers::GitServers(bool withIdentity) {
  std::string templ = (fs::temp_directory_path() / "korvatine-git-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("gitservers: mkdtemp failed");
  root_ = templ;
  fs::create_directories(reposDir());
  std::string config =
      "[protocol \"file\"]\n\tallow = always\n"
      "[init]\n\tdefaultBranch = main\n"
      "[advice]\n\tdetachedHead = false\n";
  if (withIdentity) config += "[user]\n\tname = Test Tagger\n\temail = tagger@example.test\n";
  writeFile(home() + "/.gitconfig", config);
}

GitServers::~GitServers() {
  // Servers go first, since they serve from and log into the directory removed next. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  procs_.stopAll();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::map<std::string, std::string> GitServers::env() const {
  std::map<std::string, std::string> e{{"HOME", home()},
                                       {"PATH", systemPath()}};
  // Zero means startHTTP() hasn't chosen the port yet. It makes the certificate before choosing,
  // so git isn't pointed at a missing file.
  if (httpsPort_) e["GIT_SSL_CAINFO"] = caFile();
  if (!sshCommand_.empty()) e["GIT_SSH_COMMAND"] = sshCommand_;
  return e;
}

RunResult GitServers::tryGit(const std::vector<std::string>& args, const std::string& cwd) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto e = env();
  // The fixture's own runs ignore the machine's configuration and never prompt.
  e["GIT_CONFIG_NOSYSTEM"] = "1";
  e["GIT_TERMINAL_PROMPT"] = "0";
  return RunProgram(argv, e, cwd);
}

std::string GitServers::git(const std::vector<std::string>& args, const std::string& cwd) const {
  RunResult r = tryGit(args, cwd);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    throw std::runtime_error("gitservers: git " + cmd + "failed: " + r.err);
  }
  return r.out;
}

std::string GitServers::createRepo(const std::string& name, const std::map<std::string, std::string>& files) {
  git({"init", "-q", "--bare", "-b", "main", path(name)});
  // Pushes over HTTP need receive-pack; git daemon is told by its flag.
  git({"-C", path(name), "config", "http.receivepack", "true"});
  commit(name, files, "main", "initial commit", "main");
  return path(name);
}

std::string GitServers::commit(const std::string& name, const std::map<std::string, std::string>& files,
                               const std::string& branch, const std::string& message, const std::string& from) {
  // One checkout is kept per repository and reused by later commits; its origin is the bare path,
  // so no server has to run.
  std::string work = root_ + "/checkouts/" + name;
  if (!fs::exists(work)) {
    fs::create_directories(work);
    git({"init", "-q", "-b", "main", work});
    git({"-C", work, "remote", "add", "origin", path(name)});
  }
  git({"-C", work, "fetch", "-q", "origin"});
  // Three cases in order: an existing branch goes on from its remote tip, a missing one starts at
  // `from`, and with neither it starts without a parent, as for createRepo(). So commit("srv.git",
  // files, "dev") right after createRepo("srv.git") branches dev off origin/main. Resetting to the
  // fetched tip keeps commits that tests pushed in between and makes the push below a
  // fast-forward.
  if (!revParse(name, "refs/heads/" + branch).empty())
    git({"-C", work, "checkout", "-q", "-f", "-B", branch, "origin/" + branch});
  else if (!revParse(name, "refs/heads/" + from).empty())
    git({"-C", work, "checkout", "-q", "-f", "-B", branch, "origin/" + from});
  else
    git({"-C", work, "checkout", "-q", "-f", "--orphan", branch});
  for (const auto& [file, content] : files) writeFile(work + "/" + file, content);
  git({"-C", work, "add", "-A"});
  // The identity is passed here so that commits work even when withIdentity is false;
  // --allow-empty makes a commit even when `files` changes nothing.
  git({"-C", work, "-c", "user.name=Fixture", "-c", "user.email=fixture@example.test", "commit", "-q",
       "--allow-empty", "-m", message});
  git({"-C", work, "push", "-q", "origin", "HEAD:refs/heads/" + branch});
  return trim(git({"-C", work, "rev-parse", "HEAD"}));
}

std::string GitServers::revParse(const std::string& name, const std::string& reference) {
  // The ^{commit} suffix peels an annotated tag to its commit and fails on a blob or tree, so a
  // non-empty result is a commit hash comparable with what commit() returns.
  RunResult r = tryGit({"-C", path(name), "rev-parse", "-q", "--verify", reference + "^{commit}"});
  return r.status == 0 ? trim(r.out) : "";
}

pid_t GitServers::start(const std::vector<std::string>& argv, const std::string& logName) {
  return procs_.start(argv, env(), root_ + "/" + logName);
}

void GitServers::waitForPort(int port, pid_t pid, const std::string& logName) {
  procs_.waitForPort(port, pid, root_ + "/" + logName);
}

void GitServers::startDaemon() {
  daemonPort_ = FreePort();
  std::string execPath = trim(git({"--exec-path"}));
  // The daemon binary is run directly, not through `git daemon`, so the pid belongs to the server
  // itself and not to a wrapper. --export-all spares each repository a git-daemon-export-ok file,
  // and --base-path maps /srv.git to repos/srv.git.
  pid_t pid = start({execPath + "/git-daemon", "--reuseaddr", "--listen=127.0.0.1",
                     "--port=" + std::to_string(daemonPort_), "--base-path=" + reposDir(), "--export-all",
                     "--enable=receive-pack", "--informative-errors", reposDir()},
                    "daemon.log");
  waitForPort(daemonPort_, pid, "daemon.log");
}

std::string GitServers::daemonURL(const std::string& name) const {
  return "git://127.0.0.1:" + std::to_string(daemonPort_) + "/" + name;
}

void GitServers::startHTTP(const std::string& username, const std::string& password) {
  std::string dir = root_ + "/http";
  fs::create_directories(dir + "/tmp");
  auto e = env();
  // Self-signed, so the one file serves as nginx's certificate and as git's CA. The IP entry in
  // subjectAltName is needed because clients match an address there, and -nodes leaves the key
  // unencrypted so nginx can start unattended.
  mustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", dir + "/key.pem", "-out", caFile(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
           "subjectAltName=IP:127.0.0.1"},
          e);
  std::string hash = trim(mustRun({"openssl", "passwd", "-apr1", password}, e).out);
  writeFile(dir + "/htpasswd", username + ":" + hash + "\n");

  std::string socket = dir + "/fcgi.sock";
  start({"fcgiwrap", "-s", "unix:" + socket}, "fcgiwrap.log");
  // A Unix socket has no port for waitForPort(), so its file is polled instead: 500 tries of 10
  // ms, about 5 s at most.
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  httpPort_ = FreePort();
  httpsPort_ = FreePort();
  std::string conf;
  // Workers would run as nobody and could not reach the socket of a root fcgiwrap.
  if (::geteuid() == 0) conf += "user root;\n";
  // With daemon and master_process off, nginx serves from the very process that was started, so
  // stopping that pid stops it. Body size 0 lifts nginx's default limit of 1 MB, which larger
  // pushes would hit. For /srv.git/info/refs, git-http-backend appends PATH_INFO to
  // GIT_PROJECT_ROOT and gets repos/srv.git/info/refs.
  conf += "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
          "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
          "  log_format auth '\"$request\" $status \"$http_authorization\"';\n"
          "  access_log " + dir + "/access.log auth;\n"
          "  client_body_temp_path " + dir + "/tmp/body;\n  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n"
          "  proxy_temp_path " + dir + "/tmp/proxy;\n  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
          "  scgi_temp_path " + dir + "/tmp/scgi;\n"
          "  server {\n"
          "    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n"
          "    listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl;\n"
          "    ssl_certificate " + caFile() + ";\n    ssl_certificate_key " + dir + "/key.pem;\n"
          "    client_max_body_size 0;\n"
          "    location / {\n"
          "      auth_basic \"git\";\n      auth_basic_user_file " + dir + "/htpasswd;\n"
          "      fastcgi_pass unix:" + socket + ";\n"
          "      fastcgi_param SCRIPT_FILENAME " + trim(git({"--exec-path"})) + "/git-http-backend;\n"
          "      fastcgi_param GIT_PROJECT_ROOT " + reposDir() + ";\n"
          "      fastcgi_param GIT_HTTP_EXPORT_ALL \"\";\n"
          "      fastcgi_param GIT_CONFIG_NOSYSTEM 1;\n"
          "      fastcgi_param HOME " + home() + ";\n"
          "      fastcgi_param PATH_INFO $uri;\n"
          "      fastcgi_param REMOTE_USER $remote_user;\n"
          "      fastcgi_param QUERY_STRING $query_string;\n"
          "      fastcgi_param REQUEST_METHOD $request_method;\n"
          "      fastcgi_param CONTENT_TYPE $content_type;\n"
          "      fastcgi_param CONTENT_LENGTH $content_length;\n"
          "    }\n  }\n}\n";
  writeFile(dir + "/nginx.conf", conf);
  pid_t pid = start({"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, "nginx.log");
  waitForPort(httpPort_, pid, "nginx.log");
  waitForPort(httpsPort_, pid, "nginx.log");
}

std::string GitServers::httpURL(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + "/" + name;
}

std::string GitServers::httpsURL(const std::string& name) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + "/" + name;
}

std::string GitServers::accessLog() const { return readFile(root_ + "/http/access.log"); }

bool GitServers::sshAvailable() { return ::geteuid() == 0 && fs::exists("/usr/sbin/sshd"); }

void GitServers::startSSH() {
  if (!sshAvailable()) throw std::runtime_error("gitservers: sshd needs root here");
  std::string dir = root_ + "/ssh";
  fs::create_directories(dir);
  fs::create_directories("/run/sshd");
  auto e = env();
  mustRun({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"}, e);
  mustRun({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/client_key"}, e);
  writeFile(dir + "/authorized_keys", readFile(dir + "/client_key.pub"));
  sshPort_ = FreePort();
  // Hosts on a port other than 22 are listed as [address]:port, so the port must be chosen first;
  // the public key file supplies the key type, the key and the newline.
  writeFile(dir + "/known_hosts", "[127.0.0.1]:" + std::to_string(sshPort_) + " " + readFile(dir + "/host_key.pub"));
  // StrictModes is off because sshd would otherwise reject authorized_keys below a directory
  // others can write to, as a temporary directory usually is.
  writeFile(dir + "/sshd_config", "Port " + std::to_string(sshPort_) +
                                      "\nListenAddress 127.0.0.1\nHostKey " + dir + "/host_key\nAuthorizedKeysFile " +
                                      dir + "/authorized_keys\nPidFile " + dir +
                                      "/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                      "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                      "PermitRootLogin prohibit-password\nLogLevel ERROR\n");
  pid_t pid = start({"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"}, "sshd.log");
  waitForPort(sshPort_, pid, "sshd.log");
  // Set last, so env() offers the command only once the wait for sshd is over. -F /dev/null shuts
  // out the user's ssh configuration, and IdentitiesOnly keeps an agent's other keys out of the
  // login.
  sshCommand_ = "ssh -F /dev/null -i " + dir + "/client_key -o IdentitiesOnly=yes -o UserKnownHostsFile=" + dir +
                "/known_hosts -o StrictHostKeyChecking=yes";
}

std::string GitServers::sshURL(const std::string& name) const {
  // path() is absolute, so its leading slash separates it from the port; ssh has no base path, so
  // the URL names the full location on disk.
  return "ssh://" + currentUser() + "@127.0.0.1:" + std::to_string(sshPort_) + path(name);
}

// Takes a snapshot: servers started later aren't seen, so construct it after them. setenv changes
// the whole process, so no other thread may read the environment meanwhile.
GitServers::ProcessEnvironment::ProcessEnvironment(const GitServers& servers) {
  for (const auto& [k, v] : servers.env()) {
    const char* old = std::getenv(k.c_str());
    // The flag tells an unset variable from an empty one, and the value is copied before setenv
    // can invalidate the pointer.
    saved_[k] = {old != nullptr, old ? old : ""};
    ::setenv(k.c_str(), v.c_str(), 1);
  }
}

GitServers::ProcessEnvironment::~ProcessEnvironment() {
  for (const auto& [k, v] : saved_) {
    if (v.first) ::setenv(k.c_str(), v.second.c_str(), 1);
    else ::unsetenv(k.c_str());
  }
}

}  // namespace korvatine::testservers
