#pragma once
// Maven repositories for tests: directories of metadata and POM files,
// each served over HTTP on 127.0.0.1 by Python's http.server (mavenrepo.py
// beside this file), with Last-Modified dates from the files' mtimes, and
// stopped when the object goes away. Failures of the fixture throw
// std::runtime_error.
//
//   MavenRepos repos;
//   repos.metadata("good", "one.two", "lib", {"1.9", "2.0"}, "2.0");
//   repos.pom("good", "one.two", "lib", "2.0", std::chrono::hours(24));
//   std::string url = repos.serve("good");        // http://127.0.0.1:<port>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvatine::e2e {

class MavenRepos {
 public:
  MavenRepos();
  ~MavenRepos();
  MavenRepos(const MavenRepos&) = delete;
  MavenRepos& operator=(const MavenRepos&) = delete;

  /// Writes `relPath` in repository `repo`, its mtime `age` ago (set by `touch -d`).
  void write(const std::string& repo, const std::string& relPath, const std::string& content,
             std::chrono::hours age = std::chrono::hours(0));
  /// The artifact's maven-metadata.xml listing `versions`; no <latest> when `latest` is empty.
  void metadata(const std::string& repo, const std::string& group, const std::string& artifact,
                const std::vector<std::string>& versions, const std::string& latest);
  /// The POM of one version, released `age` ago.
  void pom(const std::string& repo, const std::string& group, const std::string& artifact, const std::string& version,
           std::chrono::hours age);

  struct Options {
    bool head405 = false;              ///< HEAD answered 405
    std::string auth;                  ///< "user:password" required as basic authentication
    std::vector<std::string> fail500;  ///< path prefixes answered 500
  };
  /// Serves repository `repo` (made when missing) on a free port; gives "http://127.0.0.1:<port>".
  std::string serve(const std::string& repo, const Options& options);
  std::string serve(const std::string& repo) { return serve(repo, Options{}); }
  /// The requests repository `repo` received, one "METHOD PATH AUTHORIZATION" line each.
  std::string requests(const std::string& repo) const;

 private:
  std::string root_;
  std::vector<pid_t> pids_;
};

}  // namespace korvatine::e2e
