// Pipelines with dockerimage sources and conditions run by the built binary
// against a real registry holding multi-platform images.

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/harness.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/testservers/registryserver.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// A pipeline "images" whose dockerimage source "app" follows `image` by
// semantic version; `extra` goes on with more of the pipeline.
std::string semverSource(const std::string& image, const std::string& extra = "") {
  // The `extra` text follows the versionfilter line directly, so its own indentation decides where
  // it lands: lines indented by six spaces go on with the source's spec, and unindented ones such
  // as "targets:" start a new top-level section. No pattern is given, and the program reports that
  // case as pattern "*".
  return "name: images\nsources:\n  app:\n    kind: dockerimage\n    spec:\n      image: " + image +
         "\n      versionfilter: {kind: semver}\n" + extra;
}

// Googletest builds a new fixture for every TEST_F, so each test starts with its own registry,
// filled by SetUp before the body runs. The helpers put the registry's host into the manifests
// because it is known only at run time.
class DockerImagePipeline : public PipelineFixture {
 protected:
  // The tags are chosen to tell the filters apart. 1.9.0 and 1.10.0 swap places between
  // alphabetical and version order, v2.0.0 is a version only once its prefix is accepted, and
  // "latest" is no version at all. Changing the set changes the tags the tests below expect.
  void SetUp() override {
    // Every tag is dated by its index.
    for (const char* tag : {"1.2.0", "1.9.0", "1.10.0", "v2.0.0", "latest"})
      testservers::PushIndex(registry.host(), "app", tag, {.annotations = {{oci::AnnotationCreated, "2024-03-01T00:00:00Z"}}});
    // The starting tag is not among the pushed ones, so a changed file can only come from a target
    // that wrote a tag of the source.
    s.write("values.yaml", "image:\n  tag: 1.0.0\n");
  }
  // DOCKER_CONFIG points into the scratch directory, so Docker logins of the machine running the
  // test don't affect the result.
  RunResult run(const std::string& command) {
    return PipelineFixture::run(command, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  std::string image() const { return registry.host() + "/app"; }
  // The two filters work one after the other. The tagfilter drops "v2.0.0" and "latest", leaving
  // 1.2.0, 1.9.0 and 1.10.0; all three satisfy '~1', and the highest by version is 1.10.0. `extra`
  // must start at the top level or at the indentation of the spec.
  std::string sourceManifest(const std::string& extra = "") {
    return "name: images\n"
           "sources:\n"
           "  app:\n"
           "    kind: dockerimage\n"
           "    spec:\n"
           "      image: " + image() + "\n"
           "      tagfilter: '^\\d+\\.\\d+\\.\\d+$'\n"
           "      versionfilter: {kind: semver, pattern: '~1'}\n" + extra;
  }
  // Runs `pipeline diff` of sourceManifest() and a dockerimage condition on
  // image(): `settings` are its lines beside `spec`, `spec` its `spec:` lines
  // after the image.
  RunResult diffCondition(const std::string& settings, const std::string& spec) {
    // The parts are joined as plain text, so callers must indent `settings` by four spaces and
    // `spec` by six and end each line with a newline.
    s.write("manifest.yaml", sourceManifest() + "conditions:\n  image:\n    kind: dockerimage\n" + settings +
                                 "    spec:\n      image: " + image() + "\n" + spec);
    return run("diff");
  }

  testservers::RegistryServer registry;
};

TEST_F(DockerImagePipeline, SourcePicksTheTagAndApplyWritesIt) {
  s.write("manifest.yaml", sourceManifest() +
                               "targets:\n"
                               "  values:\n"
                               "    kind: yaml\n"
                               "    sourceid: app\n"
                               "    spec: {file: values.yaml, key: $.image.tag}\n");
  RunResult diff = run("diff");
  EXPECT_EQ(diff.status, 0) << output;
  EXPECT_TRUE(contains(output, "Docker Image Tag \"1.10.0\" found matching pattern \"~1\"")) << output;
  // This must be read before apply runs, as apply rewrites the same file.
  EXPECT_EQ(s.read("values.yaml"), "image:\n  tag: 1.0.0\n");
  RunResult apply = run("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "image:\n  tag: 1.10.0\n");
}

// All three conditions name the source "app", which resolves to 1.10.0. Where the spec has its own
// tag, the expected messages name 1.9.0, so the spec's tag wins over the source's value.
TEST_F(DockerImagePipeline, ConditionsCheckEveryPlatform) {
  auto cond = [&](const std::string& spec) { return diffCondition("    sourceid: app\n", spec); };
  // One platform absent from the image is enough for the whole condition to report "not found",
  // even with another one listed beside it. Only the message is checked here, and the status is
  // dropped on purpose.
  RunResult missing = cond("      tag: 1.9.0\n      architectures: [linux/amd64, linux/s390x]\n");
  (void)missing;
  EXPECT_TRUE(contains(output, "✗ docker image " + image() + ":1.9.0 not found")) << output;
  RunResult arm = cond("      tag: 1.9.0\n      architecture: arm64\n");
  EXPECT_EQ(arm.status, 0) << output;
  EXPECT_TRUE(contains(output, "docker image " + image() + ":1.9.0 found")) << output;
  // The singular and plural attributes can't be combined, even with different values. This is a
  // configuration error, so the run fails with a message naming both attributes.
  RunResult both = cond("      architecture: arm64\n      architectures: [amd64]\n");
  EXPECT_NE(both.status, 0) << output;
  EXPECT_TRUE(contains(output, "the attributes `spec.architecture` and `spec.architectures` are mutually exclusive"))
      << output;
}

// Covers two separate failures: a source whose filter leaves no tag, and a dockerimage used as a
// target. The second manifest goes back to a source that resolves, so its failure comes from the
// target.
TEST_F(DockerImagePipeline, MissingTagAndTargetFail) {
  // Pattern '0.0.9' names one exact version that SetUp doesn't push, so filtering ends with
  // nothing to choose from and the run must fail.
  s.write("manifest.yaml", "name: images\n"
                           "sources:\n"
                           "  app:\n"
                           "    kind: dockerimage\n"
                           "    spec:\n"
                           "      image: " + image() + "\n"
                           "      versionfilter: {kind: semver, pattern: '0.0.9'}\n");
  RunResult r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "filtering tags")) << output;
  s.write("manifest.yaml", sourceManifest() +
                               "targets:\n"
                               "  image:\n"
                               "    kind: dockerimage\n"
                               "    sourceid: app\n"
                               "    spec: {image: " + image() + "}\n");
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "target not supported for the plugin Docker Image")) << output;
}

// The index annotations date every tag 2024-03-01. With a limit of one day, `minimum` therefore
// accepts all of them and `maximum` none, whatever day the test runs.
TEST_F(DockerImagePipeline, AgeWindowDatesTagsByTheirIndex) {
  // Rewrites manifest.yaml on each call, and the checks read `output` after it, so each group of
  // checks must follow its own call.
  auto source = [&](const std::string& spec) {
    s.write("manifest.yaml", "name: images\n"
                             "sources:\n"
                             "  app:\n"
                             "    kind: dockerimage\n"
                             "    spec:\n"
                             "      image: " + image() + "\n" + spec);
    return run("diff");
  };
  // Without a tagfilter v2.0.0 takes part and wins over 1.10.0, while "latest" is passed over
  // because it doesn't parse as a version.
  RunResult old = source("      versionfilter: {kind: semver}\n      age: {minimum: 1d}\n");
  EXPECT_EQ(old.status, 0) << output;
  EXPECT_TRUE(contains(output, "Docker Image Tag \"v2.0.0\" found matching pattern \"*\" and the age filter")) << output;
  // No tag being young enough is a normal state that time may change, not an error: the status
  // stays 0 and the message says "yet".
  RunResult young = source("      versionfilter: {kind: semver}\n      age: {maximum: 1d}\n");
  EXPECT_EQ(young.status, 0) << output;
  EXPECT_TRUE(contains(output, "- no tag of the Docker image " + image() +
                                   " matching pattern \"*\" matches the age filter yet"))
      << output;
  // An age filter alone is refused, because the registry's alphabetical list doesn't tell which of
  // several tags of suitable age is the newest.
  RunResult unordered = source("      age: {minimum: 1d}\n");
  EXPECT_NE(unordered.status, 0) << output;
  EXPECT_TRUE(contains(output, "filtering tags: the age filter needs a version filter ordering tags, such as the kind "
                               "\"semver\": the registry lists tags alphabetically, not by date"))
      << output;

  // With disablesourceinput the condition doesn't take the source's 1.10.0, and the tag to date is
  // the 1.9.0 written in the spec.
  auto condition = [&](const std::string& spec) {
    return diffCondition("    disablesourceinput: true\n", "      tag: 1.9.0\n      versionfilter: {kind: semver}\n" + spec);
  };
  condition("      age: {minimum: 1d}\n");
  EXPECT_TRUE(contains(output, "docker image " + image() + ":1.9.0 found and matching the age filter")) << output;
  // The tag exists but is too old, so the message gives its creation date instead of saying that
  // it was not found.
  condition("      age: {maximum: 1d}\n");
  EXPECT_TRUE(contains(output, "docker image " + image() +
                                   ":1.9.0 created on 2024-03-01T00:00:00Z is outside the age filter"))
      << output;
}

// A registry that serves the user name and password of a htpasswd file.
class FixedCredentials : public oci::CredentialStore {
 public:
  // The host is ignored and the answer is one fixed pair. It must equal the pair given to the
  // RegistryServer in the test below, or the push would be refused.
  Result<oci::Credential> Get(const std::string&) override { return oci::Credential{.Username = "alice", .Password = "s3cret"}; }
};

// Runs the same manifest twice against a registry that demands a login, first with an empty Docker
// configuration and then with a credential helper. The first run proves that the second one
// succeeds because of the helper.
TEST(DockerImageCredentials, CredHelpersAnswerForTheirRegistry) {
  testservers::RegistryServer registry(testservers::RegistryServer::PlainBasic, "alice", "s3cret");
  testservers::PushIndex(registry.host(), "app", "1.10.0", {.credentials = std::make_shared<FixedCredentials>()});
  Scratch s;
  // Follows Docker's credential helper protocol: the action is the first argument, the host comes
  // on standard input and the answer is JSON on standard output. Each call is logged to "asked"
  // before the action is checked, so calls other than "get" would show up in the log too.
  s.writeProgram("bin/docker-credential-test",
                 "#!/bin/sh\n"
                 "read host\n"
                 "echo \"$1 $host\" >> \"" + s.dir() + "/asked\"\n"
                 "[ \"$1\" = get ] || exit 1\n"
                 "echo '{\"ServerURL\":\"'\"$host\"'\",\"Username\":\"alice\",\"Secret\":\"s3cret\"}'\n");
  s.write("manifest.yaml", semverSource(registry.host() + "/app"));
  auto run = [&] {
    // The scratch bin directory comes first in PATH so that the helper is found by name; the
    // system path stays behind it for the tools the run needs.
    return s.korvatine({"pipeline", "diff", "--config", "manifest.yaml"},
                       {{"KORVATINE_DISABLE_VERSION_CHECK", "1"},
                        {"DOCKER_CONFIG", s.dir() + "/docker"},
                        {"PATH", s.dir() + "/bin:" + systemPath()}});
  };
  s.write("docker/config.json", "{}");
  RunResult anonymous = run();
  EXPECT_NE(anonymous.status, 0) << anonymous.out;
  EXPECT_TRUE(contains(anonymous.out + anonymous.err, "401")) << anonymous.out;

  // The value "test" is a suffix: Docker's convention turns it into the program name
  // docker-credential-test, the script written above.
  s.write("docker/config.json", "{\"credHelpers\": {\"" + registry.host() + "\": \"test\"}}");
  RunResult helped = run();
  EXPECT_EQ(helped.status, 0) << helped.out << helped.err;
  EXPECT_TRUE(contains(helped.out, "Docker Image Tag \"1.10.0\" found matching pattern \"*\"")) << helped.out;
  // Asked with the registry host only, once per registry client.
  std::string asked = s.read("asked");
  EXPECT_TRUE(contains(asked, "get " + registry.host() + "\n")) << asked;
  // Walks the log line by line and compares each one in full, so a scheme or a path added to the
  // host would fail. It relies on the newline echo writes after each entry: after the last one
  // `at` equals asked.size() and the loop ends. An empty log would skip the loop, which is why the
  // check above comes first.
  for (size_t at = 0; at < asked.size(); at = asked.find('\n', at) + 1)
    EXPECT_EQ(asked.substr(at, asked.find('\n', at) - at), "get " + registry.host());
  EXPECT_FALSE(contains(helped.out + helped.err, "s3cret"));
}

// These images are pushed with a `created` value and no annotation, so the age filter has to find
// its dates without the index annotation.
TEST(DockerImageDates, ConfigsDateEachPlatformAndTheEpochIsNoDate) {
  testservers::RegistryServer registry;
  testservers::PushIndex(registry.host(), "app", "1.0.0", {.created = "2024-03-01T00:00:00Z"});
  testservers::PushIndex(registry.host(), "app", "2.0.0", {.created = "2024-03-01T00:00:00Z", .architectures = {"amd64"}});
  testservers::PushIndex(registry.host(), "epoch", "1.0.0", {.created = "1970-01-01T00:00:00Z"});
  Scratch s;
  auto source = [&](const std::string& repository, const std::string& spec) {
    // The age lines are indented as part of the spec and come before `spec`, which can add further
    // attributes of the source.
    s.write("manifest.yaml", semverSource(registry.host() + "/" + repository, "      age: {minimum: 1d}\n" + spec));
    RunResult r = s.korvatine({"pipeline", "diff", "--config", "manifest.yaml"},
                              {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"DOCKER_CONFIG", s.dir() + "/docker"}});
    return r;
  };
  // 2.0.0 is the higher version but was pushed for amd64 only. Asking for linux/arm64 must
  // therefore give 1.0.0.
  RunResult arm = source("app", "      architectures: [linux/arm64]\n");
  EXPECT_EQ(arm.status, 0) << arm.out;
  EXPECT_TRUE(contains(arm.out, "Docker Image Tag \"1.0.0\" found matching pattern \"*\" and the age filter")) << arm.out;
  // A creation time of 1970-01-01 is what reproducible builds often write, so it counts as no
  // date. Taken literally it would pass a minimum age of one day. The run still ends with status 0
  // and advises removing the filter.
  RunResult epoch = source("epoch", "");
  EXPECT_EQ(epoch.status, 0) << epoch.out;
  EXPECT_TRUE(contains(epoch.out, "- the age filter can't be applied to the Docker image " + registry.host() +
                                      "/epoch, as none of the tags checked reports a creation date: remove it"))
      << epoch.out;
}

TEST(DockerImageNotes, TheImagesChangelogReachesTheTarget) {
  testservers::RegistryServer registry;
  Scratch s;
  // Two versions are written so that the test can tell picking the section of the found tag from
  // printing the whole file.
  s.write("notes/CHANGELOG.md", "# Changelog\n\n## 1.4.0\n\nAdds the frobnicator.\n\n## 1.3.0\n\nOlder notes.\n");
  testservers::StaticServer notes(s.dir() + "/notes");
  // The annotation holds the address of the static server, so that server must be running before
  // the image is pushed.
  testservers::PushIndex(registry.host(), "app", "1.4.0", {.annotations = {{oci::AnnotationChangelog, notes.URL() + "/CHANGELOG.md"}}});
  s.write("values.yaml", "image:\n  tag: 1.0.0\n");
  s.write("manifest.yaml", semverSource(registry.host() + "/app",
                                        "targets:\n"
                                        "  values:\n"
                                        "    kind: yaml\n"
                                        "    sourceid: app\n"
                                        "    spec: {file: values.yaml, key: $.image.tag}\n"));
  RunResult r = s.korvatine({"--debug", "pipeline", "diff", "--config", "manifest.yaml"},
                            {{"KORVATINE_DISABLE_VERSION_CHECK", "1"}, {"DOCKER_CONFIG", s.dir() + "/docker"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Adds the frobnicator.")) << r.out;
  EXPECT_FALSE(contains(r.out, "Older notes.")) << r.out;
  // The server's own log proves that the text was fetched through the link in the annotation.
  EXPECT_TRUE(contains(notes.log(), "GET /CHANGELOG.md")) << notes.log();
}

}  // namespace
}  // namespace korvatine::e2e
