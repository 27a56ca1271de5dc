// Pipelines following Maven artifacts and Jenkins releases, run by the built
// binary against repositories that Python's http.server serves on 127.0.0.1.
// The central repository is a stand-in on "localhost", another host than the
// repositories' "127.0.0.1", so that it is added after them.

#include <gtest/gtest.h>

#include "e2e/fakes/mavenrepo/mavenrepo.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

using std::chrono::hours;

// Ages are passed in hours, so 30 * kDay stands for 720 hours.
constexpr hours kDay{24};

// SetUp serves the central repository and an empty one, and each test then writes the repositories
// it needs, serves them and puts their URLs into a manifest. run passes the central and Jenkins
// URLs to the binary through the environment, so no test touches the public services.
class MavenPipelines : public CommandFixture {
 protected:
  void SetUp() override {
    // Version 3.0 exists nowhere else in these tests, so a 3.0 in out.txt proves that the central
    // repository answered.
    repos.metadata("central/maven2", "one.two", "lib", {"1.9", "1.10", "2.0-RC1", "3.0"}, "3.0");
    central = repos.serve("central");
    centralURL = "http://localhost:" + central.substr(central.rfind(':') + 1) + "/maven2/";
    // Nothing is written into this repository, so a lookup of one.two/lib has to go on to another
    // one.
    empty = repos.serve("empty");
  }

  RunResult run(const std::string& manifest, const std::string& command = "diff") {
    // Each run starts from 0.1 again. A test that still reads 0.1 afterwards knows that the
    // pipeline wrote nothing, whatever an earlier run left there.
    s.write("out.txt", "0.1");
    s.write("manifest.yaml", manifest);
    // The qualified name is needed because this run hides the one of the base class.
    return CommandFixture::run({"pipeline", command, "--config", "manifest.yaml", "--debug"},
                               {{"KORVATINE_TEST_MAVEN_CENTRAL_URL", centralURL},
                                {"KORVATINE_TEST_JENKINS_URL", jenkinsURL}});
  }

  // The metadata names the release candidate as latest and lists 1.10 after 1.9, which sorts the
  // other way as plain text. The separate ages let a test push 2.0-RC1 out of an age window while
  // the two older versions stay in.
  void standardRepository(const std::string& name, hours rcAge, hours othersAge) {
    repos.metadata(name, "one.two", "lib", {"1.9", "1.10", "2.0-RC1"}, "2.0-RC1");
    repos.pom(name, "one.two", "lib", "2.0-RC1", rcAge);
    repos.pom(name, "one.two", "lib", "1.10", othersAge);
    repos.pom(name, "one.two", "lib", "1.9", othersAge);
  }

  MavenRepos repos;
  // Until a test assigns its own server, jenkinsURL points to a port where this fixture serves
  // nothing.
  std::string central, centralURL, empty, jenkinsURL = "http://127.0.0.1:9";
};

TEST_F(MavenPipelines, LatestVersionOfOneRepository) {
  standardRepository("good", kDay, 30 * kDay);
  std::string good = repos.serve("good");
  RunResult r = run(toFile("maven", "      repository: " + good + "\n      groupid: one.two\n      artifactid: lib\n"),
                    "apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "2.0-RC1");
  // The message shows the URL without its port, although the repository in the manifest has one.
  EXPECT_TRUE(contains(output,
                       "Latest version is 2.0-RC1 on the Maven repository at http://127.0.0.1/one/two/lib/maven-metadata.xml"))
      << output;
}

TEST_F(MavenPipelines, AgeWindow) {
  standardRepository("good", kDay, 30 * kDay);
  std::string good = repos.serve("good");
  // With a minimum of 7 days the one-day-old 2.0-RC1 drops out. Both 1.10 and 1.9 are 30 days old,
  // and the higher one wins.
  const std::string spec = "      repository: " + good + "\n      groupid: one.two\n      artifactid: lib\n" +
                           "      age:\n        minimum: 7d\n";
  RunResult r = run(toFile("maven", spec), "apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "1.10");
  EXPECT_TRUE(contains(output, "Latest version matching the age filter is 1.10 on the Maven repository at "
                               "http://127.0.0.1/one/two/lib/maven-metadata.xml"))
      << output;

  // A repository that refuses HEAD is asked with GET.
  standardRepository("nohead", kDay, 30 * kDay);
  std::string nohead = repos.serve("nohead", {.head405 = true});
  r = run(toFile("maven", "      repository: " + nohead + "\n      groupid: one.two\n      artifactid: lib\n" +
                              "      age:\n        minimum: 7d\n"));
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Latest version matching the age filter is 1.10 on")) << output;
  // The result alone would not show how the date was found, so the request log has to prove that
  // the .pom was fetched with GET.
  EXPECT_TRUE(contains(repos.requests("nohead"), "GET /one/two/lib/2.0-RC1/lib-2.0-RC1.pom")) << repos.requests("nohead");

  // Here all three versions are one day old, so none passes the 7 days. That counts as nothing to
  // do yet: the file keeps its 0.1 and the output has a dash line instead of a failure mark.
  standardRepository("young", kDay, kDay);
  std::string young = repos.serve("young");
  r = run(toFile("maven", "      repository: " + young + "\n      groupid: one.two\n      artifactid: lib\n" +
                              "      age:\n        minimum: 7d\n"),
          "apply");
  EXPECT_EQ(s.read("out.txt"), "0.1");
  EXPECT_TRUE(contains(output, "- no version of the Maven artifact one.two/lib matches the age filter yet")) << output;
  EXPECT_FALSE(contains(output, "✗")) << output;
}

TEST_F(MavenPipelines, CentralRepositoryComesLast) {
  // The manifest never mentions the central repository. The listed one has no such artifact, so
  // 3.0 can only come from the repository added at the end.
  RunResult r = run(toFile("maven", "      repositories:\n        - " + empty +
                                        "\n      groupid: one.two\n      artifactid: lib\n"),
                    "apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "3.0");
  EXPECT_TRUE(contains(output, "Latest version is 3.0 on the Maven repository at "
                               "http://localhost/maven2/one/two/lib/maven-metadata.xml"))
      << output;

  // A repository on the central host stands for it.
  std::string onCentralHost = "http://localhost:" + empty.substr(empty.rfind(':') + 1) + "/";
  // This is the empty server again, now addressed as localhost. Its port differs from the central
  // server's, so the host alone decides that central is not added, and the artifact is then found
  // nowhere.
  r = run(toFile("maven", "      repositories:\n        - " + onCentralHost +
                              "\n      groupid: one.two\n      artifactid: lib\n"),
          "apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "0.1");
  EXPECT_TRUE(contains(output, "no latest version for the Maven Artifact one.two/lib")) << output;
}

TEST_F(MavenPipelines, ConditionPassesOverAMissingRepository) {
  standardRepository("good", kDay, 30 * kDay);
  std::string good = repos.serve("good");
  // The empty repository comes first, so the condition must carry on after a miss. Version 1.9 is
  // not the latest, which shows that the whole version list is searched, and its quotes keep YAML
  // from reading it as a number.
  RunResult r = run("name: check\nconditions:\n  published:\n    kind: maven\n    disablesourceinput: true\n"
                    "    spec:\n      repositories: ['" + empty + "', '" + good + "']\n"
                    "      groupid: one.two\n      artifactid: lib\n      version: \"1.9\"\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Version 1.9 is available on the Maven Repository "
                               "(http://127.0.0.1/one/two/lib/maven-metadata.xml)"))
      << output;
}

TEST_F(MavenPipelines, CredentialsOnlyAsBasicAuth) {
  standardRepository("private", kDay, 30 * kDay);
  std::string priv = repos.serve("private", {.auth = "deploy:hunter22"});
  std::string withUser = priv;
  withUser.insert(7, "deploy:hunter22@");
  RunResult r = run(toFile("maven", "      repository: " + withUser + "\n      groupid: one.two\n      artifactid: lib\n" +
                                        "      age:\n        minimum: 7d\n"));
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "Latest version matching the age filter is 1.10")) << output;
  // The password is in the manifest's URL, yet it must not reach the output even with --debug.
  EXPECT_FALSE(contains(output, "hunter22")) << output;
  // The log entry holds the method, the path and the credentials as received, which shows that the
  // login is also sent with the .pom requests of the age filter and not just for the metadata.
  EXPECT_TRUE(contains(repos.requests("private"), "HEAD /one/two/lib/1.10/lib-1.10.pom Basic ZGVwbG95Omh1bnRlcjIy"))
      << repos.requests("private");
}

TEST_F(MavenPipelines, ServerErrorFailsTheSource) {
  standardRepository("broken", kDay, 30 * kDay);
  // Only the paths of 2.0-RC1 fail. 1.10 would satisfy the 7 days, but a server error must not be
  // taken for a version that is too young, so the source fails instead of falling back.
  std::string broken = repos.serve("broken", {.fail500 = {"/one/two/lib/2.0-RC1/"}});
  RunResult r = run(toFile("maven", "      repository: " + broken + "\n      groupid: one.two\n      artifactid: lib\n" +
                                        "      age:\n        minimum: 7d\n"));
  EXPECT_NE(r.status, 0) << output;
  // Unlike the success messages, this error quotes the repository URL with its port.
  EXPECT_TRUE(contains(output, "retrieving the release date of version \"2.0-RC1\": " + broken +
                                   "/one/two/lib/2.0-RC1/lib-2.0-RC1.pom returned 500"))
      << output;
}

TEST_F(MavenPipelines, JenkinsReleases) {
  const std::string war = "releases/org/jenkins-ci/main/jenkins-war/maven-metadata.xml";
  // Stable releases have three numbers and weekly ones two. The latest entry is the weekly 2.428,
  // and 2.426.2 is listed after 2.427, so a stable lookup can rely on neither that entry nor the
  // neighbouring versions.
  repos.write("jenkins", war,
              "<metadata><versioning><latest>2.428</latest><versions><version>2.414.3</version>"
              "<version>2.415</version><version>2.426.1</version><version>2.427</version>"
              "<version>2.426.2</version><version>2.428</version></versions></versioning></metadata>");
  // run reads this member when it is called, so it must be set before the first run.
  jenkinsURL = repos.serve("jenkins");

  // The release type is case sensitive, so the capital letter is enough to refuse it.
  RunResult r = run(toFile("jenkins", "      release: Stable\n"));
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "wrong Jenkins release type 'Stable', accepted values ['weekly','stable']")) << output;

  // The target's current version (its capture group) is where the changelog starts.
  s.write("manifest.yaml", toFile("jenkins", "      release: stable\n") + "      matchpattern: '(\\d+\\.\\d+\\.\\d+)'\n");
  // The fixture's own run would reset the file to 0.1, which the three-number pattern does not
  // match. The test therefore writes the file itself and calls the base class directly.
  s.write("out.txt", "2.414.3");
  r = CommandFixture::run({"pipeline", "apply", "--config", "manifest.yaml", "--debug"},
                          {{"KORVATINE_TEST_JENKINS_URL", jenkinsURL}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "2.426.2");
  EXPECT_TRUE(contains(output, "version \"2.426.2\" found for the Jenkins stable release")) << output;
  // The changelog covers the range from the old version to the new one with both ends included,
  // and 2.427 stays out as a weekly release although it is listed in between.
  for (const char* v : {"2.426.2", "2.426.1", "2.414.3"})
    EXPECT_TRUE(contains(output, std::string("/changelog-stable/#v") + v)) << v << "\n" << output;
  EXPECT_FALSE(contains(output, "#v2.427")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
