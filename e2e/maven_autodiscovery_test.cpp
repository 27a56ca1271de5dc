// The maven crawler through the built program: the manifests of a POM's
// dependencies, managed dependencies and parent, security updates through a
// property, and a diff against a repository that asks for the credentials of
// the user's Maven settings.

#include <gtest/gtest.h>

#include "e2e/fakes/mavenrepo/mavenrepo.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Lets the built program crawl a pom.xml and checks which pipelines it generates and how it
// reaches the repositories. pom() and dep() assemble the POM text, and run() writes the crawler's
// configuration, then starts the program with a home folder and a central repository that the test
// supplies. Most of the checks read what "manifest show" prints. The last test also runs a diff
// against a repository that asks for a login, for which the settings file must be in that home
// folder before the run.
std::string pom(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n" + body + "</project>\n";
}

// An empty version leaves the element out, as in a POM where the version is managed elsewhere. The
// group is g throughout, so the artifact name tells the entries apart.
std::string dep(const std::string& artifact, const std::string& version) {
  return "    <dependency><groupId>g</groupId><artifactId>" + artifact + "</artifactId>" +
         (version.empty() ? "" : "<version>" + version + "</version>") + "</dependency>\n";
}

class MavenAutodiscovery : public CommandFixture {
 protected:
  // The address of the fake central repository is only known once it is served, so this has to
  // happen before the first run().
  void SetUp() override { centralURL = repos.serve("central"); }
  // The user's settings live outside the crawled directory.
  RunResult run(const std::vector<std::string>& args, const std::string& crawler = "maven: {}") {
    // The configuration is written anew for every run, so a test can switch crawler options
    // between two calls. A crawler text with several lines has to bring its own indentation, since
    // only the first line is indented here.
    s.write("web.yaml", "name: Web\nautodiscovery:\n  crawlers:\n    " + crawler + "\n");
    std::vector<std::string> argv = args;
    argv.insert(argv.end(), {"--config", "web.yaml"});
    // Maven settings are looked up below HOME, so the test decides which credentials exist. The
    // second variable sends requests for Maven Central to the fake.
    return CommandFixture::run(argv, {{"HOME", home.dir()}, {"KORVATINE_TEST_MAVEN_CENTRAL_URL", centralURL}});
  }
  MavenRepos repos;
  Scratch home;
  std::string centralURL;
};

TEST_F(MavenAutodiscovery, OneManifestPerPinnedEntryInPassOrder) {
  // a2 has no version and so nothing to update, but it still takes a place in the list.
  s.write("pom.xml", pom("  <dependencies>\n" + dep("a1", "1.0") + dep("a2", "") + dep("a3", "1.1") +
                                 "  </dependencies>\n"));
  auto r = run({"manifest", "show"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "name: Bump Maven dependency g/a1\n")) << output;
  EXPECT_FALSE(contains(output, "g/a2")) << output;
  size_t at = output.find("name: Bump Maven dependency g/a3\n");
  ASSERT_NE(at, std::string::npos) << output;
  // Cuts the output down to the manifest of a3, the last one printed, so the checks below cannot
  // be met by lines of a1.
  std::string third = output.substr(at);
  // XPath positions start at 1 and count every dependency, so a3 is number 3 although it is only
  // the second manifest. An index counted over pinned entries would point at a2.
  for (const char* part : {"path: /project/dependencies/dependency[3]/version",
                           "path: /project/dependencies/dependency[3]/artifactId",
                           "path: /project/dependencies/dependency[3]/groupId", "artifactid:", "groupid:",
                           "kind: latest", "pattern: latest", "file: pom.xml"})
    EXPECT_TRUE(contains(third, part)) << part << "\n" << third;
  EXPECT_FALSE(contains(third, "age:")) << third;

  // The parent stands first in this file but comes last in the output: dependencies, then managed
  // dependencies, then the parent, whatever the order in the POM.
  s.write("pom.xml",
          pom("  <parent><groupId>p</groupId><artifactId>parent</artifactId><version>3</version></parent>\n"
              "  <dependencyManagement><dependencies>\n" + dep("m", "2.0") + "  </dependencies></dependencyManagement>\n"
              "  <dependencies>\n" + dep("d", "1.0") + "  </dependencies>\n"));
  r = run({"manifest", "show"});
  ASSERT_EQ(r.status, 0) << output;
  size_t d = output.find("name: Bump Maven dependency g/d\n");
  size_t m = output.find("name: Bump Maven dependencyManagement g/m\n");
  size_t p = output.find("name: Bump Maven parent Pom p/parent\n");
  // Each name must be found before the positions are compared, as npos would distort the order
  // check.
  ASSERT_TRUE(d != std::string::npos && m != std::string::npos && p != std::string::npos) << output;
  EXPECT_TRUE(d < m && m < p) << output;
}

TEST_F(MavenAutodiscovery, PropertiesAndRanges) {
  // Neither version is a plain number: a1 refers to a property and r gives a range. The ordinary
  // crawler skips both and says why.
  s.write("pom.xml", pom("  <properties><lib.version>1.2.3</lib.version></properties>\n  <dependencies>\n" +
                                 dep("a1", "${lib.version}") + dep("r", "[1.0,2.0)") + "  </dependencies>\n"));
  auto r = run({"manifest", "show"});
  ASSERT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Skipping dependency \"a1\" in \"pom.xml\" as it relies on property \"${lib.version}\""))
      << output;
  EXPECT_TRUE(contains(output, "Skipping dependency \"r\" in \"pom.xml\" as it relies on the version range")) << output;
  EXPECT_FALSE(contains(output, "name: Bump Maven dependency")) << output;

  // Asking for vulnerability updates changes the outcome for a1: the property is resolved to
  // 1.2.3, and the path leads to the property element, so an update would leave ${lib.version} in
  // the dependency as it is.
  r = run({"manifest", "show"}, "maven:\n      vulnerability: {minseverity: HIGH}");
  ASSERT_EQ(r.status, 0) << output;
  for (const char* part : {"name: Bump Maven dependency g/a1\n", "kind: vulnerability/osv",
                           "path: /project/properties/lib.version", "version: 1.2.3", "minseverity: HIGH"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
}

TEST_F(MavenAutodiscovery, DiffAuthenticatesWithTheUsersServerCredentials) {
  repos.metadata("corp", "g", "a1", {"1.0", "1.1"}, "1.1");
  // The password contains "@", which also ends the credentials in a URL. It must be escaped as %40
  // there, yet reach the server in its plain form.
  std::string corp = repos.serve("corp", {.auth = "u:p@ss"});
  const std::string pomText = pom("  <repositories><repository><id>corp</id><url>" + corp +
                                  "</url></repository></repositories>\n  <dependencies>\n" + dep("a1", "1.0") +
                                  "  </dependencies>\n");
  s.write("pom.xml", pomText);
  // The server entry is matched to the repository of the POM by the id corp. The password stands
  // only in this file, not in the POM.
  home.write(".m2/settings.xml", "<settings><servers><server><id>corp</id><username>u</username>"
                                   "<password>p@ss</password></server></servers></settings>\n");
  auto r = run({"pipeline", "diff"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "⚠")) << output;
  EXPECT_TRUE(contains(output, "1.1")) << output;
  // The password could leak in two spellings, plain or escaped for a URL, so both are searched
  // for.
  EXPECT_FALSE(contains(output, "p@ss")) << output;
  EXPECT_FALSE(contains(output, "p%40ss")) << output;
  // "u:p@ss" as Basic credentials.
  EXPECT_TRUE(contains(repos.requests("corp"), "/g/a1/maven-metadata.xml Basic dTpwQHNz")) << repos.requests("corp");
  // A diff must leave the POM as it was, even though it found 1.1.
  EXPECT_EQ(s.read("pom.xml"), pomText);

  // The generated source carries the credentials; what is shown of it does not.
  r = run({"manifest", "show"});
  ASSERT_EQ(r.status, 0) << output;
  // User name and password are each masked while the host stays readable.
  EXPECT_TRUE(contains(output, "****:****@127.0.0.1")) << output;
  EXPECT_FALSE(contains(output, "p%40ss")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
