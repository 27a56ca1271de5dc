// Pipelines following Temurin JDK releases and Amazon machine images, run by
// the built binary against fake services written in Python: a Temurin API
// and an EC2 endpoint that checks request signatures.

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/fakes/pyserver.hpp"
#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// A pipeline whose source `kind` with `spec` is written into out.txt.
class JdkAmiPipelines : public CommandFixture {
 protected:
  // Hides the fixture's own run() and fixes the environment: Temurin lookups go to the fake API,
  // and the AWS client may not ask the instance metadata service for credentials. With report set,
  // the run also exports its report, which exportedReport() needs, and logs at debug level.
  RunResult run(const std::string& command, bool report = false) {
    std::vector<std::string> args{"pipeline", command, "--config", "manifest.yaml"};
    if (report) {
      args.push_back("--export-report-to-yaml");
      args.push_back("--debug");
    }
    return CommandFixture::run(args, {{"KORVATINE_TEST_TEMURIN_URL", temurin.URL("/v3")},
                                      {"AWS_EC2_METADATA_DISABLED", "true"}});
  }
  // Reads the report that belongs to the latest output, so the run before it must have been
  // started with report set.
  std::string exportedReport() {
    return ExportedReport(output);
  }
  // Builds the spec lines of an aws/ami source, indented by six spaces to sit under the spec key.
  // The default key and secret are a pair the fake accepts. An empty sortby leaves the field out
  // altogether, which is a case of its own and not the same as an empty value.
  std::string amiSpec(const std::string& sortby, const std::string& key = "AKIDTEST",
                      const std::string& secret = "S") {
    std::string spec = "      accesskey: " + key + "\n      secretkey: " + secret + "\n      endpoint: " + ec2.URL() +
                       "\n      filters:\n        - name: name\n          values: \"ubuntu-*\"\n";
    if (!sortby.empty()) spec += "      sortby: " + sortby + "\n";
    return spec;
  }

  // Both fakes start with the fixture. Their log paths use s, which is inherited and therefore
  // constructed before these members.
  fakes::PythonServer temurin{"e2e/fakes/temurin/temurin_api.py", s.dir() + "/temurin.server.log"};
  fakes::PythonServer ec2{"e2e/fakes/ec2/ec2_api.py", s.dir() + "/ec2.server.log", {s.dir() + "/ec2-requests.log"}};
};

TEST_F(JdkAmiPipelines, TemurinLtsVersionFallsBackToAReleasedLine) {
  // A port of 0 means the fake did not come up. Stopping here gives a clearer failure than the
  // lookups that would follow.
  ASSERT_NE(temurin.port(), 0);
  s.write("out.txt", "");
  // The empty spec asks for the defaults. The text after it starts at column 0, which ends the
  // spec and opens the conditions of the pipeline. The condition takes the found version as its
  // input and looks for it on both platforms.
  s.write("manifest.yaml", toFile("temurin", "      {}\n"
                                  "conditions:\n"
                                  "  everywhere:\n"
                                  "    kind: temurin\n"
                                  "    sourceid: found\n"
                                  "    spec:\n"
                                  "      platforms: [linux/x64, mac/aarch64]\n"));
  RunResult r = run("apply", true);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "jdk-21.0.5+11");
  EXPECT_TRUE(contains(output, "[temurin] found version \"jdk-21.0.5+11\"")) << output;
  // The default feature version has no release to offer here, so the lookup falls back to 21 and
  // finds jdk-21.0.5+11 there.
  EXPECT_TRUE(contains(output, "[temurin] using fallback feature version 21")) << output;
  EXPECT_TRUE(contains(output, "✔ (Platform \"mac/aarch64\") Found release \"jdk-21.0.5+11\"")) << output;
  EXPECT_TRUE(contains(output, "All releases found.")) << output;
  // The platforms belong to the condition's spec, so seeing them shows that the exported report
  // includes it.
  EXPECT_TRUE(contains(exportedReport(), "platforms:")) << exportedReport();
}

TEST_F(JdkAmiPipelines, TemurinInstallerURLIsTheRedirectLocation) {
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("temurin", "      result: installer_url\n      featureversion: 21\n"));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  // The "+" of the version is escaped as %2B in the path and written as "_" in the file name. The
  // value must be the location exactly as the redirect gives it, with the escape left alone.
  const std::string want =
      "https://downloads.example.invalid/temurin/jdk-21.0.5%2B11/OpenJDK-jdk_x64_linux_jdk-21.0.5_11.tar.gz";
  EXPECT_EQ(s.read("out.txt"), want);
  EXPECT_TRUE(contains(output, "[temurin] found installer URL \"" + want + "\" (version \"jdk-21.0.5+11\")")) << output;
}

TEST_F(JdkAmiPipelines, TemurinPlatformWithoutArchitectureFails) {
  s.write("out.txt", "");
  // A platform has the form system/architecture, such as linux/x64. With only the first half the
  // run must fail and leave out.txt empty.
  s.write("manifest.yaml", toFile("temurin", "      platforms: [linux]\n"));
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(
      output, "[temurin] Specified platform \"linux\" is not a valid Temurin platform: it misses a CPU architecture"))
      << output;
  EXPECT_EQ(s.read("out.txt"), "");
}

TEST_F(JdkAmiPipelines, AmiNewestAndOldest) {
  ASSERT_NE(ec2.port(), 0);
  struct Case {
    // The first two cases spell the value in different letter case, and both must be accepted. The
    // fake lists the images as 0bbb2222, 0ccc3333, 0aaa1111, as the command-line test below shows,
    // so without sortby the last one listed is expected.
    std::string sortby, id;
  } cases[] = {{"CreationDateAsc", "ami-0bbb2222"}, {"creationdatedesc", "ami-0ccc3333"}, {"", "ami-0aaa1111"}};
  for (const auto& c : cases) {
    // Emptying the file for each case keeps an id written by the case before from passing as the
    // new result.
    s.write("out.txt", "");
    s.write("manifest.yaml", toFile("aws/ami", amiSpec(c.sortby)));
    RunResult r = run("apply");
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_EQ(s.read("out.txt"), c.id) << c.sortby;
    EXPECT_TRUE(contains(output, "AMI \"" + c.id + "\" found")) << output;
  }
}

TEST_F(JdkAmiPipelines, AmiConditionOnTheSourceValue) {
  s.write("out.txt", "");
  // The source filters for ubuntu-* and finds an image, while the condition filters for debian-*
  // and finds none. The failed condition must keep the target from writing the id the source
  // found.
  s.write("manifest.yaml",
          toFile("aws/ami", amiSpec("creationdateasc") +
                 "conditions:\n"
                 "  debian:\n"
                 "    kind: aws/ami\n"
                 "    sourceid: found\n"
                 "    spec:\n"
                 "      accesskey: AKIDTEST\n"
                 "      secretkey: S\n"
                 "      endpoint: " + ec2.URL() + "\n"
                 "      filters:\n"
                 "        - name: name\n"
                 "          values: \"debian-*\"\n"));
  RunResult r = run("apply");
  EXPECT_EQ(s.read("out.txt"), "") << output;
  // No spec here names a region, so us-east-1 in the message is the default.
  EXPECT_TRUE(contains(output, "no AMI found matching criteria for region us-east-1")) << output;
}

TEST_F(JdkAmiPipelines, AmiWrongSortBy) {
  s.write("manifest.yaml", toFile("aws/ami", amiSpec("newest")));
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  size_t invalid = output.find("Invalid sortBy value \"newest\"");
  size_t notValid = output.find("ami spec not valid");
  // Both positions must be real before they are compared: npos is the largest size_t, so a missing
  // second message would let the order check pass.
  ASSERT_NE(invalid, std::string::npos) << output;
  ASSERT_NE(notValid, std::string::npos) << output;
  EXPECT_LT(invalid, notValid) << output;
}

TEST_F(JdkAmiPipelines, AmiKeysStayOutOfReportsAndLogs) {
  // Long, unusual values are needed to search for them. The default secret "S" is a single letter
  // that ordinary output contains anyway.
  const std::string key = "AKIDOTHER", secret = "wJalrXUtnFEMI-other-secret-EXAMPLE";
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("aws/ami", amiSpec("creationdateasc", key, secret)));
  RunResult r = run("apply", true);
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "ami-0bbb2222");
  const std::string report = exportedReport();
  // The filter value proves that the report was found and holds the source's spec. On an empty
  // report the checks for hidden values would pass without testing anything.
  EXPECT_TRUE(contains(report, "ubuntu-*")) << report;
  for (const std::string& hidden : {key, secret}) {
    EXPECT_FALSE(contains(output, hidden)) << output;
    EXPECT_FALSE(contains(report, hidden)) << report;
  }
  // The fields themselves must be gone from the report, not just their values.
  EXPECT_FALSE(contains(report, "secretkey")) << report;
  EXPECT_FALSE(contains(report, "accesskey")) << report;

  // A wrong secret is refused by the fake: the signature really is checked.
  s.write("manifest.yaml", toFile("aws/ami", amiSpec("creationdateasc", "AKIDTEST", "wrong")));
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "AWS API Error - Code: AuthFailure, Message: AWS was not able to validate the provided "
                               "access credentials"))
      << output;
}

TEST_F(JdkAmiPipelines, AmiCredentialsFromTheEnvironment) {
  s.write("out.txt", "");
  s.write("manifest.yaml", toFile("aws/ami", "      endpoint: " + ec2.URL() +
                                                 "\n      filters:\n        - name: image-id\n          values: "
                                                 "ami-0ddd4444\n"));
  // Calls the fixture's run() directly, because the one above has no way to add variables. The
  // spec names no keys, so the lookup can only be signed with the pair from the environment.
  RunResult r = CommandFixture::run({"pipeline", "apply", "--config", "manifest.yaml"},
                                    {{"AWS_EC2_METADATA_DISABLED", "true"},
                                     {"AWS_ACCESS_KEY_ID", "AKIDTEST"},
                                     {"AWS_SECRET_ACCESS_KEY", "S"}});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("out.txt"), "ami-0ddd4444");
}

// The fake speaks the protocol the AWS command-line client speaks.
TEST_F(JdkAmiPipelines, FakeEC2AnswersTheAwsCli) {
  // The client is optional on a developer's machine, so its absence skips the test instead of
  // failing it.
  if (std::system("command -v aws >/dev/null 2>&1") != 0) GTEST_SKIP() << "awscli is not installed";
  // The client gets this environment, in which HOME points away from the user's real one, so
  // profiles stored there are not used.
  std::map<std::string, std::string> env{{"HOME", s.dir()},
                                         {"PATH", systemPath()},
                                         {"AWS_EC2_METADATA_DISABLED", "true"},
                                         {"AWS_ACCESS_KEY_ID", "AKIDTEST"},
                                         {"AWS_SECRET_ACCESS_KEY", "S"}};
  // Where aws is a pyenv shim, it needs these variables to find its Python. They are copied only
  // when set, since getenv returns null otherwise.
  for (const char* name : {"PYENV_ROOT", "PYENV_VERSION"})
    if (const char* v = std::getenv(name)) env[name] = v;
  const std::vector<std::string> argv{"aws", "ec2", "describe-images", "--endpoint-url", ec2.URL(), "--region",
                                      "us-east-1", "--filters", "Name=name,Values=ubuntu-*", "--query",
                                      "Images[].ImageId", "--output", "text"};
  RunResult r = RunProgram(argv, env, s.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  // Text output puts the ids on one line with tabs between them, in the order the service returned
  // them.
  EXPECT_EQ(r.out, "ami-0bbb2222\tami-0ccc3333\tami-0aaa1111\n") << r.err;
  // Only the secret differs from the call that just passed, so the refusal comes from the
  // signature check.
  env["AWS_SECRET_ACCESS_KEY"] = "wrong";
  r = RunProgram(argv, env, s.dir());
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.err, "AuthFailure")) << r.err;
}

}  // namespace
}  // namespace korvatine::e2e
