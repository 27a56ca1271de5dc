/*
 * Builds Maven repositories as plain files below one temporary directory and serves each directory
 * from its own python3 child process. The methods that lay down metadata and POM files go through
 * write(), which also backdates the file, so the server can derive dates from the file system.
 * serve() passes paths for a port file and a request log to the child, then polls until the port
 * file appears. requests() reads that log back later. The list of child pids is shared by serve()
 * and the destructor, which stops the children before it removes the directory.
 */
#include "e2e/fakes/mavenrepo/mavenrepo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/harness.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so requests() returns
// "" while no log exists yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the group by value and edits the copy: "one.two" becomes "one/two", the directory layout
// of a Maven repository.
std::string groupPath(std::string group) {
  for (char& c : group)
    if (c == '.') c = '/';
  return group;
}

}  // namespace

MavenRepos::MavenRepos() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string
  // and holds the real path afterwards.
  std::string templ = (fs::temp_directory_path() / "korvatine-maven-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mavenrepo: mkdtemp failed");
  root_ = templ;
}

MavenRepos::~MavenRepos() {
  // All children are signalled first and reaped in a second loop, so they shut down side by side.
  // The blocking waits must come before the removal below, because the children keep their logs in
  // that directory.
  for (pid_t pid : pids_) ::kill(pid, SIGTERM);
  for (pid_t pid : pids_) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(root_, ec);
}

void MavenRepos::write(const std::string& repo, const std::string& relPath, const std::string& content,
                       std::chrono::hours age) {
  // relPath must be relative: joining an absolute path with the / operator would discard the root
  // and write outside the temporary directory.
  fs::path file = fs::path(root_) / "repos" / repo / relPath;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  // Whole seconds since the epoch, the form touch accepts after "@". An age of 24 hours gives the
  // current time minus 86400.
  auto when = std::chrono::duration_cast<std::chrono::seconds>(
                  (std::chrono::system_clock::now() - age).time_since_epoch())
                  .count();
  RunResult r = RunProgram({"touch", "-d", "@" + std::to_string(when), file.string()},
                           {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}}, root_);
  if (r.status != 0) throw std::runtime_error("mavenrepo: touch failed: " + r.err);
}

void MavenRepos::metadata(const std::string& repo, const std::string& group, const std::string& artifact,
                          const std::vector<std::string>& versions, const std::string& latest) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>" + group +
                     "</groupId>\n  <artifactId>" + artifact + "</artifactId>\n  <versioning>\n";
  if (!latest.empty()) body += "    <latest>" + latest + "</latest>\n";
  body += "    <versions>\n";
  for (const auto& v : versions) body += "      <version>" + v + "</version>\n";
  body += "    </versions>\n  </versioning>\n</metadata>\n";
  // No age is passed, so the metadata is dated now. Group "one.two" and artifact "lib" end up in
  // one/two/lib/maven-metadata.xml.
  write(repo, groupPath(group) + "/" + artifact + "/maven-metadata.xml", body);
}

void MavenRepos::pom(const std::string& repo, const std::string& group, const std::string& artifact,
                     const std::string& version, std::chrono::hours age) {
  write(repo, groupPath(group) + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".pom",
        "<project><version>" + version + "</version></project>\n", age);
}

std::string MavenRepos::serve(const std::string& repo, const Options& options) {
  const std::string dir = root_ + "/repos/" + repo;
  fs::create_directories(dir);
  const std::string portFile = root_ + "/" + repo + ".port";
  std::vector<std::string> argv{"python3", std::string(KORVATINE_SOURCE_DIR) + "/e2e/fakes/mavenrepo/mavenrepo.py",
                                "--directory", dir, "--port-file", portFile, "--log", root_ + "/" + repo + ".log"};
  if (options.head405) argv.push_back("--head405");
  if (!options.auth.empty()) argv.insert(argv.end(), {"--auth", options.auth});
  for (const auto& p : options.fail500) argv.insert(argv.end(), {"--fail500", p});

  // cargv points into the strings of argv, so argv must not be changed or destroyed until the
  // spawn call has returned. The null pointer ends the list.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* cenv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string errLog = root_ + "/" + repo + ".err";
  // Order matters here: descriptor 1 is opened on the .err file first, then descriptor 2 is made a
  // copy of it, so both streams land in the text quoted by the exceptions below.
  posix_spawn_file_actions_addopen(&fa, 1, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("mavenrepo: cannot start python3");
  // Recorded before the wait, so that the destructor still stops the child when the deadline
  // passes and this method throws.
  pids_.push_back(pid);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The port file doubles as the sign of readiness; its content is appended to the address as it
    // stands.
    if (fs::exists(portFile)) return "http://127.0.0.1:" + readFile(portFile);
    int status = 0;
    // WNOHANG makes this a poll, and a return equal to pid means the child has ended and was
    // reaped. Its pid is then dropped from the list, since the system may reuse the number and the
    // destructor would signal a stranger.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(pids_, pid);
      throw std::runtime_error("mavenrepo: server exited: " + readFile(errLog));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("mavenrepo: server did not start: " + readFile(errLog));
}

std::string MavenRepos::requests(const std::string& repo) const { return readFile(root_ + "/" + repo + ".log"); }

}  // namespace korvatine::e2e
