// The Python project crawler through the built program: manifests for the
// requirements, extras and groups of a pyproject.toml, a diff against a PyPI
// stand-in (static JSON documents under Python's http.server), the uv.lock
// target with a fake `uv` on PATH (never a real lock upgrade), security mode,
// and settings that fail their parent alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/testservers/samples.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

constexpr const char* kProject = R"([project]
name = "proj"
dependencies = ["requests>=2.30,<3"]
[project.optional-dependencies]
socks = ["pysocks>=1.7"]
[dependency-groups]
test = ["pytest>=7"]
)";

// The tests count on this sample locking requests at 2.31.0: that version bounds the pattern in
// LockTargetWithUv and is the one looked up in security mode.
constexpr const char* kLock = testservers::samples::kUvLock;

class PyprojectDiscovery : public CommandFixture {
 protected:
  // A `uv` that answers --version with `exitCode` and, asked to lock, notes
  // its arguments and changes uv.lock in its working directory.
  void fakeUv(int exitCode) {
    // An exit code of 0 makes uv count as usable, anything else as unavailable, even though the
    // program is present. The log of calls has an absolute path, while uv.lock is relative, so the
    // lock file changes only if the command is run in the project's directory.
    s.writeProgram("bin/uv", "#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo 'uv 0.0.0-fake'; exit " +
                                 std::to_string(exitCode) + "; fi\necho \"$@\" >> \"" + s.dir() +
                                 "/uv-calls\"\necho '# upgraded' >> uv.lock\n");
  }
  // Puts the scratch bin directory first, so the fake uv is found before an installed one.
  RunResult run(const std::vector<std::string>& args) {
    return CommandFixture::run(args, {{"PATH", s.dir() + "/bin:" + systemPath()}});
  }
  // The PyPI JSON document of `name` with releases a year old.
  void release(const std::string& name, const std::vector<std::string>& versions) {
    // Builds the entries of the releases object, with a comma before all but the first. The
    // versions 2.31.0 and 2.32.0 give two keys, each with one file that is not yanked.
    std::string releases;
    for (const auto& v : versions)
      releases += (releases.empty() ? "" : ",") + std::string("\"") + v +
                  "\":[{\"yanked\":false,\"upload_time_iso_8601\":\"2025-01-01T00:00:00Z\"}]";
    // The file path mirrors the request path, /pypi/<name>/json, because the server just hands out
    // files. The last version is announced as the current one, so the list must not be empty and
    // should run from oldest to newest.
    s.write("index/pypi/" + name + "/json", "{\"info\":{\"name\":\"" + name + "\",\"version\":\"" + versions.back() +
                                                "\",\"project_urls\":{}},\"releases\":{" + releases + "}}");
  }
  // A missing file reads as empty, so "uv was never asked to lock" can be checked by comparing
  // with an empty string.
  std::string read(const std::string& rel) {
    return std::filesystem::exists(s.dir() + "/" + rel) ? s.read(rel) : std::string();
  }
};

TEST_F(PyprojectDiscovery, ManifestsWithoutLock) {
  s.write("pyproject.toml", kProject);
  fakeUv(1);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  for (const char* part : {"PYPROJECT", "name: 'deps(pypi): bump \"requests\" for \"proj\" project'",
                           "name: Get latest \"requests\" package version", "kind: pypi", "minimum: 7d",
                           "kind: pep440", "pattern: '>=2.30,<3'", "korvatine.io/autodiscovery: pyproject",
                           "name: 'deps(pypi): bump \"pysocks\" [socks] for \"proj\" project'",
                           "name: 'deps(pypi): bump \"pytest\" [group:test] for \"proj\" project'"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  // Without a lock file there is nothing for uv to refresh, so the manifests stop at sources and
  // conditions.
  EXPECT_FALSE(contains(output, "kind: shell")) << output;
  EXPECT_FALSE(contains(output, "targets:")) << output;
}

TEST_F(PyprojectDiscovery, DiffAgainstAnIndex) {
  release("requests", {"2.31.0", "2.32.0"});
  testservers::StaticServer index(s.dir() + "/index");
  s.write("code/pyproject.toml", "[project]\nname = \"proj\"\ndependencies = [\"requests>=2.30,<3\"]\n");
  s.write("web.yaml", "name: Python\nautodiscovery:\n  crawlers:\n    python/uv:\n      rootdir: code\n"
                      "      indexurl: " + index.URL() + "/\n");
  fakeUv(1);
  auto r = run({"manifest", "show", "--config", "web.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "url: " + index.URL() + "/")) << output;
  // With a custom index no minimum release age is written, unlike the 7 days that the default
  // crawler adds.
  EXPECT_FALSE(contains(output, "minimum:")) << output;

  r = run({"pipeline", "diff", "--config", "web.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // The index's own log shows that the lookup went there and not to the public service.
  EXPECT_TRUE(contains(index.log(), "GET /pypi/requests/json")) << index.log();
  EXPECT_TRUE(contains(output, "version \"2.32.0\" found for PyPI package \"requests\"")) << output;
}

TEST_F(PyprojectDiscovery, LockTargetWithUv) {
  release("requests", {"2.31.0", "2.32.0"});
  testservers::StaticServer index(s.dir() + "/index");
  s.write("pyproject.toml", kProject);
  s.write("uv.lock", kLock);
  // The filter leaves only requests, so pysocks and pytest need no documents in the index.
  s.write("web.yaml", "name: Python\nautodiscovery:\n  crawlers:\n    pyproject:\n      indexurl: " + index.URL() +
                          "/\n      only:\n        - packages: {requests: ''}\n");
  fakeUv(0);
  // The default crawlers: the default age window bounds the pattern at the locked version.
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // The expected pattern joins the locked version with the declared range, '>=2.31.0, >=2.30,<3',
  // so a candidate older than the lock is ruled out although the project file would allow it.
  for (const char* part : {"kind: shell", "uv lock --upgrade-package 'requests'=={{ source \"requests\" | shellquote }}", "kind: file/checksum",
                           "- uv.lock", "name: PATH", "workdir: .", "pattern: '>=2.31.0, >=2.30,<3'",
                           "if [ \"$DRY_RUN\" != \"true\" ]; then"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;

  // A diff runs the target in dry-run mode: uv is never asked to lock.
  r = run({"pipeline", "diff", "--config", "web.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(read("uv-calls"), "") << output;
  EXPECT_EQ(s.read("uv.lock"), kLock);

  r = run({"pipeline", "apply", "--config", "web.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // Exactly one call, with the version the source found. The quotes around the package name in the
  // manifest were removed by the shell before uv saw its arguments.
  EXPECT_EQ(read("uv-calls"), "lock --upgrade-package requests==2.32.0\n") << output;
  EXPECT_TRUE(contains(s.read("uv.lock"), "# upgraded"));
}

TEST_F(PyprojectDiscovery, LockWithoutUv) {
  s.write("pyproject.toml", kProject);
  s.write("uv.lock", kLock);
  // The lock file is there but uv fails its version check, so the whole project is skipped:
  // changing pyproject.toml alone would leave the two files out of step.
  fakeUv(1);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "skipping \"" + s.dir() + "/pyproject.toml\", uv.lock detected in \"" + s.dir() +
                                   "\" but Korvatine couldn't detect the uv command to update it in case of a "
                                   "pyproject.toml update"))
      << output;
  EXPECT_FALSE(contains(output, "deps(pypi)")) << output;

  // Security mode works without uv here. It takes the installed version from the lock, 2.31.0,
  // rather than the range in pyproject.toml, and generates no shell target.
  s.write("sec.yaml", "name: Security\nautodiscovery:\n  crawlers:\n    pyproject:\n      vulnerability: {}\n");
  r = run({"manifest", "show", "--config", "sec.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "kind: vulnerability/osv")) << output;
  EXPECT_TRUE(contains(output, "version: 2.31.0")) << output;
  EXPECT_FALSE(contains(output, "kind: shell")) << output;
}

TEST_F(PyprojectDiscovery, SecurityModeWithoutLock) {
  // With no lock, only an exact pin says which version is in use. "pinned" can be looked up as
  // 2.0.0, while "loose" gives just a lower bound and has to be reported and left out.
  s.write("pyproject.toml", "[project]\nname = \"proj\"\ndependencies = [\"pinned==2.0.0\", \"loose>=2\"]\n");
  s.write("sec.yaml", "name: Security\nautodiscovery:\n  crawlers:\n    pyproject:\n      vulnerability: {}\n");
  fakeUv(1);
  auto r = run({"manifest", "show", "--config", "sec.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  for (const char* part : {"name: 'deps(pypi): bump \"pinned\" to {{ source \"pinned\" }}'",
                           "kind: vulnerability/osv", "ecosystem: PyPI", "version: 2.0.0", "vulnerable:",
                           "failwhen: true",
                           "no uv.lock found for \"pyproject.toml\", skipping its dependencies not pinned to an exact "
                           "version: loose"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  EXPECT_FALSE(contains(output, "name: loose")) << output;
}

TEST_F(PyprojectDiscovery, SettingsFailTheirParentAlone) {
  s.write("pyproject.toml", kProject);
  // A and B each combine security mode with a setting that is refused, for different reasons; C is
  // valid and has to be processed all the same.
  s.write("a.yaml", "name: A\nautodiscovery:\n  crawlers:\n    pyproject:\n      vulnerability: {}\n"
                    "      indexurl: http://127.0.0.1:9/\n");
  s.write("b.yaml", "name: B\nautodiscovery:\n  crawlers:\n    pyproject:\n      vulnerability: {}\n"
                    "      pypimirrors: ['ftp://x']\n");
  s.write("c.yaml", "name: C\nautodiscovery:\n  crawlers:\n    pyproject: {}\n");
  fakeUv(1);
  auto r = run({"manifest", "show", "--config", "a.yaml", "--config", "b.yaml", "--config", "c.yaml"});
  // The failures of A and B still make the whole run fail, even though C succeeds.
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "pyproject - indexurl can't be combined with vulnerability, the OSV database only "
                               "covers packages published on pypi.org"))
      << output;
  EXPECT_TRUE(contains(output, "pyproject - pypimirrors entry 1 \"ftp://x\" is not an http or https URL")) << output;
  // Exactly one match, from C: the refused manifests must not yield pipelines of their own.
  EXPECT_EQ(count(output, "name: 'deps(pypi): bump \"requests\" for \"proj\" project'"), 1u) << output;
}

}  // namespace
}  // namespace korvatine::e2e
