/*
 * Runs the dependency update against two local HTTP servers and a chart in a temporary directory,
 * then compares charts/, the lock file, the progress text and the recorded requests with what is
 * expected. The fixture serves both servers from one map keyed by server name and path, and logs
 * the Authorization header of each request, so a test can ask afterwards which credentials reached
 * which host. SetUp starts the servers before the index is written, since the index holds the
 * second server's address. Two tests need no server: one reads settings from a fake environment,
 * the other pins the exact JSON text under the digest.
 */
#include "pkg/plugins/resources/helm/dependency/dependency.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/testing.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/testservers/run.hpp"

namespace korvatine::plugins::resources::helm::dependency {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A failed ASSERT_TRUE returns from this helper alone: the calling test is marked as failed but
// runs on.
void writeFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(::korvatine::fs::MkdirAll(::korvatine::fs::Dir(path)));
  ASSERT_TRUE(::korvatine::fs::WriteFile(path, content));
}

// A missing file reads as an empty string, just like an empty one, so tests for absence ask
// std::filesystem::exists instead.
std::string readFile(const std::string& path) { return ::korvatine::fs::ReadFile(path).value_or(""); }

// With the error code a missing directory gives an empty list instead of an exception. Directory
// order is unspecified, so the names are sorted before they are compared.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The names in a chart archive, as tar lists them.
std::string archiveNames(const std::string& path) {
  // GNU tar starts gzip for -z and finds it through this PATH. Only the output is returned, so a
  // tar that fails shows up as a wrong or empty list.
  return testservers::RunProgram({"/bin/tar", "-tzf", path}, {{"PATH", "/usr/bin:/bin"}}, "/").out;
}

TEST(HelmDependencySettings, FromEnvironment) {
  // The fake getenv answers an unset name with an empty string, so nothing from the real
  // environment reaches these checks.
  auto from = [](std::map<std::string, std::string> env) {
    return Settings::FromEnv([env](const std::string& k) {
      auto it = env.find(k);
      return it == env.end() ? std::string() : it->second;
    });
  };
  Settings home = from({{"HOME", "/home/u"}});
  EXPECT_EQ(home.RepositoryConfig, "/home/u/.config/helm/repositories.yaml");
  EXPECT_EQ(home.RepositoryCache, "/home/u/.cache/helm/repository");
  EXPECT_EQ(home.RegistryConfig, "/home/u/.config/helm/registry/config.json");
  EXPECT_FALSE(home.Debug);
  // The XDG directories win over HOME, and helm/ is still appended below them.
  Settings xdg = from({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"HELM_DEBUG", "true"}});
  EXPECT_EQ(xdg.RepositoryConfig, "/c/helm/repositories.yaml");
  EXPECT_EQ(xdg.RepositoryCache, "/k/helm/repository");
  EXPECT_TRUE(xdg.Debug);
  // The specific variables are taken as they are and need no HOME. HELM_DEBUG is read as a boolean
  // word: "no" is set, yet leaves Debug off.
  Settings set = from({{"HELM_REPOSITORY_CONFIG", "/r.yaml"}, {"HELM_REPOSITORY_CACHE", "/cache"},
                       {"HELM_REGISTRY_CONFIG", "/reg.json"}, {"HELM_DEBUG", "no"}});
  EXPECT_EQ(set.RepositoryConfig, "/r.yaml");
  EXPECT_EQ(set.RepositoryCache, "/cache");
  EXPECT_EQ(set.RegistryConfig, "/reg.json");
  EXPECT_FALSE(set.Debug);
  // Without a home nothing is read or written on a guess.
  Settings none = from({});
  EXPECT_EQ(none.RepositoryConfig, "");
  EXPECT_EQ(none.RepositoryCache, "");
}

TEST(HelmDependencyDigest, GoJsonOfDeclaredAndLocked) {
  // The false Enabled and the empty ImportValues don't appear in the expected text, nor do the
  // locked entry's unset fields. Writing a key for an empty value would change the digest.
  std::vector<Dependency> declared{{"dep", "~1.0", "http://x", "dep.enabled", {"a"}, false, Value(), "d"}};
  std::vector<Dependency> locked{{"dep", "1.0.1", "http://x"}};
  // The hash covers exact bytes, so the order of the keys and the lack of spaces matter as much as
  // the values.
  EXPECT_EQ(Digest(declared, locked),
            "sha256:" + hash::Sha256Hex(R"([[{"name":"dep","version":"~1.0","repository":"http://x","condition":)"
                                        R"("dep.enabled","tags":["a"],"alias":"d"}],)"
                                        R"([{"name":"dep","version":"1.0.1","repository":"http://x"}]])"));
}

// Two repositories on two hosts (ports): the first holds the index, whose
// entries point at archives on both.
class HelmDependencyUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* server : {&repo, &other}) {
      // The pattern matches each path, and the server pointer is captured by value because the
      // loop variable changes after this handler is stored.
      server->server().Get(R"(/(.*))", [this, server](const httplib::Request& req, httplib::Response& res) {
        // The key is the server's name and the path: /index.yaml on the first server becomes
        // "repo/index.yaml".
        std::string key = (server == &repo ? "repo" : "other") + req.path;
        {
          // Handlers run on the server's worker threads, so the shared request list is guarded.
          // Logging comes before the lookup, which records requests that end in a 404 as well.
          std::lock_guard<std::mutex> lock(mu);
          requests.emplace_back(key, req.get_header_value("Authorization"));
        }
        auto it = files.find(key);
        if (it == files.end()) {
          res.status = 404;
          return;
        }
        res.set_content(it->second, "application/octet-stream");
      });
      server->Start();
    }
    // The versions are out of order on purpose of the checks: ~1.0 has to give 1.0.1, as 1.1.0 is
    // outside the range and 1.0.2-rc.1 is a pre-release. Version 1.0.0 is listed but has no served
    // file, so fetching it gives a 404.
    files["repo/index.yaml"] =
        "apiVersion: v1\nentries:\n"
        "  dep:\n"
        "    - {name: dep, version: 1.0.0, urls: [dep-1.0.0.tgz]}\n"
        "    - {name: dep, version: 1.1.0, urls: [dep-1.1.0.tgz]}\n"
        "    - {name: dep, version: 1.0.1, urls: [charts/dep-1.0.1.tgz]}\n"
        "    - {name: dep, version: 1.0.2-rc.1, urls: [dep-1.0.2-rc.1.tgz]}\n"
        "  far:\n"
        "    - {name: far, version: 2.0.0, urls: ['" + other.URL("/far-2.0.0.tgz") + "']}\n";
    files["repo/charts/dep-1.0.1.tgz"] = "dep 1.0.1 bytes";
    files["repo/dep-1.1.0.tgz"] = "dep 1.1.0 bytes";
    files["other/far-2.0.0.tgz"] = "far bytes";
    // Three archives from earlier: dep-1.0.0 is outdated once dep moves on, dep-extra merely
    // shares the "dep-" prefix, and keep belongs to no declared dependency. Only the first may be
    // deleted.
    writeFile(chart() + "/charts/dep-1.0.0.tgz", "old dep");
    writeFile(chart() + "/charts/dep-extra-1.0.0.tgz", "another chart");
    writeFile(chart() + "/charts/keep-2.0.0.tgz", "kept");
  }
  std::string chart() const { return dir.path() + "/chart"; }
  // The text in deps is appended as raw YAML, so it has to start at the top level and end with a
  // newline.
  void writeChart(const std::string& deps, const std::string& apiVersion = "v2") {
    writeFile(chart() + "/Chart.yaml", "apiVersion: " + apiVersion + "\nname: chart\nversion: 0.1.0\n" + deps);
  }
  // The repositories.yaml named here exists only when a test writes it; the other tests run
  // without one.
  Settings settings() const {
    Settings s;
    s.RepositoryConfig = dir.path() + "/config/repositories.yaml";
    s.RepositoryCache = dir.path() + "/cache";
    return s;
  }
  // Gives one element per request for the key, in order of arrival, and an empty string where no
  // header was sent. The size therefore counts requests while the values show the credentials.
  std::vector<std::string> authorizationsFor(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& [k, a] : requests)
      if (k == key) out.push_back(a);
    return out;
  }

  fs::testing::TempDir dir;
  http::testing::TestServer repo, other;
  std::mutex mu;
  std::map<std::string, std::string> files;
  std::vector<std::pair<std::string, std::string>> requests;
};

TEST_F(HelmDependencyUpdate, FetchesIntoChartsAndWritesTheLock) {
  // The two addresses differ only in the trailing slash and must count as one repository, or the
  // index would be requested twice.
  writeChart("dependencies:\n  - name: dep\n    version: ~1.0\n    repository: " + repo.URL("/") +
             "\n  - name: far\n    version: '*'\n    repository: " + repo.URL("") + "\n");
  std::string out;
  Status st = Update(chart(), settings(), out);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out;
  EXPECT_EQ(listDir(chart() + "/charts"),
            (std::vector<std::string>{"dep-1.0.1.tgz", "dep-extra-1.0.0.tgz", "far-2.0.0.tgz", "keep-2.0.0.tgz"}));
  EXPECT_EQ(readFile(chart() + "/charts/dep-1.0.1.tgz"), "dep 1.0.1 bytes");
  EXPECT_EQ(readFile(chart() + "/charts/far-2.0.0.tgz"), "far bytes");
  std::string lock = readFile(chart() + "/Chart.lock");
  EXPECT_TRUE(contains(lock, "dependencies:\n")) << lock;
  EXPECT_TRUE(contains(lock, "name: dep\n")) << lock;
  EXPECT_TRUE(contains(lock, "version: 1.0.1\n")) << lock;
  // The lock keeps the address as the chart wrote it, trailing slash included.
  EXPECT_TRUE(contains(lock, "repository: " + repo.URL("/") + "\n")) << lock;
  EXPECT_TRUE(regexp::Regexp::MustCompile(R"((?m)^digest: sha256:[0-9a-f]{64}$)").MatchString(lock)) << lock;
  // The quote is optional because a YAML writer may quote a timestamp.
  EXPECT_TRUE(regexp::Regexp::MustCompile(R"((?m)^generated: "?\d{4}-\d\d-\d\dT)").MatchString(lock)) << lock;
  EXPECT_TRUE(contains(out, "Deleting outdated charts")) << out;
  // One index request for the one repository; the index is cached.
  EXPECT_EQ(authorizationsFor("repo/index.yaml").size(), 1u);
  EXPECT_EQ(listDir(dir.path() + "/cache").size(), 1u);

  // Nothing new: the lock and the archives stay as they are.
  struct stat before{};
  ::stat((chart() + "/charts/dep-1.0.1.tgz").c_str(), &before);
  out.clear();
  ASSERT_TRUE(Update(chart(), settings(), out));
  // The lock's text includes its generated time, so a lock written again would normally differ
  // here.
  EXPECT_EQ(readFile(chart() + "/Chart.lock"), lock);
  EXPECT_TRUE(contains(out, "Chart.lock is up to date")) << out;
  struct stat after{};
  ::stat((chart() + "/charts/dep-1.0.1.tgz").c_str(), &after);
  // Equal bytes can't tell a kept archive from one fetched again, but an unchanged inode shows
  // that the file wasn't replaced by a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(HelmDependencyUpdate, AFailureLeavesChartsAndLockAsTheyWere) {
  writeFile(chart() + "/Chart.lock", "old lock\n");
  // The failures come at different stages: no version in range, a good dependency followed by a
  // chart the index lacks, a listed version whose archive gives a 404, and an unknown repository
  // name. The last element is wrapped in std::string because the braced list needs one common
  // type.
  for (const std::string& deps :
       {"  - {name: dep, version: '~3.0', repository: '" + repo.URL("") + "'}\n",
        "  - {name: dep, version: '1.1.0', repository: '" + repo.URL("") + "'}\n  - {name: nochart, version: '*', "
        "repository: '" + repo.URL("") + "'}\n",
        "  - {name: dep, version: '1.0.0', repository: '" + repo.URL("") + "'}\n",
        std::string("  - {name: dep, version: '*', repository: '@unknown'}\n")}) {
    writeChart("dependencies:\n" + deps);
    std::string out;
    Status st = Update(chart(), settings(), out);
    ASSERT_FALSE(st) << deps;
    EXPECT_EQ(listDir(chart() + "/charts"),
              (std::vector<std::string>{"dep-1.0.0.tgz", "dep-extra-1.0.0.tgz", "keep-2.0.0.tgz"}))
        << deps;
    // The third case asks for this very file name, so the listing alone wouldn't reveal an
    // overwritten archive.
    EXPECT_EQ(readFile(chart() + "/charts/dep-1.0.0.tgz"), "old dep");
    EXPECT_EQ(readFile(chart() + "/Chart.lock"), "old lock\n");
  }
  writeChart("dependencies:\n  - {name: dep, version: '~3.0', repository: '" + repo.URL("") + "'}\n");
  std::string out;
  EXPECT_TRUE(contains(Update(chart(), settings(), out).error().message(), "can't get a valid version for dependency \"dep\""));
}

TEST_F(HelmDependencyUpdate, NamedRepositoriesAndTheirCredentials) {
  writeFile(dir.path() + "/config/repositories.yaml",
            "apiVersion: v1\nrepositories:\n  - name: stable\n    url: " + repo.URL("") +
                "\n    username: alice\n    password: pw\n");
  // Both spellings, "@stable" and "alias:stable", lead to the same entry of repositories.yaml.
  writeChart("dependencies:\n  - {name: dep, version: '1.1.0', repository: '@stable'}\n"
             "  - {name: far, version: '2.0.0', repository: 'alias:stable'}\n");
  std::string out;
  Status st = Update(chart(), settings(), out);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out;
  const std::string basic = "Basic YWxpY2U6cHc=";
  // A single element: two dependencies on the named repository share one index request, sent with
  // the entry's credentials.
  EXPECT_EQ(authorizationsFor("repo/index.yaml"), std::vector<std::string>{basic});
  EXPECT_EQ(authorizationsFor("repo/dep-1.1.0.tgz"), std::vector<std::string>{basic});
  // The archive on another host gets no credentials.
  EXPECT_EQ(authorizationsFor("other/far-2.0.0.tgz"), std::vector<std::string>{""});
  EXPECT_EQ(readFile(chart() + "/charts/dep-1.1.0.tgz"), "dep 1.1.0 bytes");
  // The lock records the resolved address, not the name "@stable".
  EXPECT_TRUE(contains(readFile(chart() + "/Chart.lock"), "repository: " + repo.URL("") + "\n"));
  EXPECT_FALSE(contains(out, "pw")) << out;
  EXPECT_FALSE(contains(out, "fetching")) << out;
  // The same repository by address uses the same credentials.
  requests.clear();
  // This address ends in a slash while the configured one doesn't, and the credentials must still
  // be found.
  writeChart("dependencies:\n  - {name: dep, version: '1.1.0', repository: '" + repo.URL("/") + "'}\n");
  Settings debug = settings();
  debug.Debug = true;
  out.clear();
  ASSERT_TRUE(Update(chart(), debug, out));
  EXPECT_TRUE(contains(out, "fetching " + repo.URL("/index.yaml") + "\n")) << out;
  // The first update already cached this index, yet it is requested again: each update works on a
  // fresh one.
  EXPECT_EQ(authorizationsFor("repo/index.yaml"), std::vector<std::string>{basic});
}

TEST_F(HelmDependencyUpdate, LocalDirectoriesAreArchivedAndVersionOneChartsUseRequirements) {
  writeFile(dir.path() + "/local/Chart.yaml", "apiVersion: v2\nname: local\nversion: 0.4.0\n");
  writeFile(dir.path() + "/local/values.yaml", "a: 1\n");
  writeFile(dir.path() + "/local/templates/cm.yaml", "kind: ConfigMap\n");
  writeChart("", "v1");
  // The path is relative to the chart directory, so ../local is the sibling directory written
  // above.
  writeFile(chart() + "/requirements.yaml", "dependencies:\n  - {name: local, version: '~0.4', repository: 'file://../local'}\n");
  std::string out;
  Status st = Update(chart(), settings(), out);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out;
  // The entries sit below the chart's name and come in sorted order, directories included. The
  // archive's version, 0.4.0, is the one in the local Chart.yaml.
  EXPECT_EQ(archiveNames(chart() + "/charts/local-0.4.0.tgz"),
            "local/\nlocal/Chart.yaml\nlocal/templates/\nlocal/templates/cm.yaml\nlocal/values.yaml\n");
  EXPECT_TRUE(contains(readFile(chart() + "/requirements.lock"), "repository: file://../local\n"));
  EXPECT_FALSE(std::filesystem::exists(chart() + "/Chart.lock"));
  // A chart directory whose version does not satisfy the constraint.
  writeFile(chart() + "/requirements.yaml", "dependencies:\n  - {name: local, version: '^1', repository: 'file://../local'}\n");
  // The constraint ^1 means at least 1.0.0 and below 2.0.0, which 0.4.0 fails.
  EXPECT_FALSE(Update(chart(), settings(), out));
}

TEST_F(HelmDependencyUpdate, NoDependenciesTouchesNothing) {
  writeChart("");
  std::string out;
  ASSERT_TRUE(Update(chart(), settings(), out));
  EXPECT_TRUE(contains(out, "No dependencies found")) << out;
  // With nothing declared the update succeeds without creating a lock or contacting a repository.
  EXPECT_FALSE(std::filesystem::exists(chart() + "/Chart.lock"));
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace korvatine::plugins::resources::helm::dependency
