// Policies as users share them: scaffolded, pushed to a real registry,
// pulled back by reference, and combined in compose files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {
namespace {

// Follows policy bundles from a directory on disk to a registry and back, then combines them with
// local manifests. Tests write a policy into the scratch directory, push it with the built
// program, and either inspect the registry with curl and jq or pull the bundle by reference. All
// runs share one environment whose TMPDIR lies in the scratch directory, so the store of pulled
// bundles starts out empty for every test. A push has to come before whatever reads the
// repository, and the tag comes from the version in Policy.yaml, not from the reference.
class PolicyBundles : public ::testing::Test {
 protected:
  void SetUp() override {
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    env["TMPDIR"] = s.dir() + "/.tmp";
    env["DOCKER_CONFIG"] = s.dir() + "/.docker";
    env["PATH"] = systemPath();
    std::filesystem::create_directories(env["TMPDIR"]);
  }
  RunResult korvatine(const std::vector<std::string>& args) { return s.korvatine(args, env); }
  // A shell pipeline of curl and jq against the registry.
  std::string shell(const std::string& script) {
    // A pipeline reports the status of its last command, so a failing curl in front of jq shows up
    // as unexpected output instead. The check is an EXPECT because the fatal ASSERT form can't be
    // used in a function that returns a value.
    RunResult r = RunProgram({"sh", "-c", script}, env, s.dir());
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    return r.out;
  }
  // Calling it again for the same directory overwrites the files, which is how one directory is
  // published under several versions. All three values start as "bundle", so any other word in the
  // rendered command shows which later values file replaced it.
  void writePolicy(const std::string& dir, const std::string& version) {
    s.write(dir + "/Policy.yaml", "version: " + version + "\nauthors: [Ann]\nlicenses: [MIT]\ndescription: demo\n");
    s.write(dir + "/korvatine.d/demo.yaml",
            "name: demo {{ .who }}\nsources:\n  v:\n    kind: shell\n    spec:\n      command: echo {{ .who }}-{{ .b }}-{{ .c }}\n");
    s.write(dir + "/values.yaml", "who: bundle\nb: bundle\nc: bundle\n");
    s.write(dir + "/secrets.yaml", "token: not-really\n");
    s.write(dir + "/scripts/run.sh", "echo hi\n");
  }
  // The file arguments are relative to dir, the last argument. Secrets and assets are left out
  // here even though writePolicy creates them.
  RunResult push(const std::string& dir, const std::string& reference) {
    return korvatine({"manifest", "push", "--disable-tls", "-t", reference, "--policy", "Policy.yaml", "--config",
                      "korvatine.d", "--values", "values.yaml", dir});
  }
  // ref can be a tag or a digest, as the registry API accepts both in this place.
  std::string manifestURL(const std::string& repo, const std::string& ref) {
    return "http://" + registry.host() + "/v2/" + repo + "/manifests/" + ref;
  }
  const char* accept = "Accept: application/vnd.oci.image.manifest.v1+json";

  testservers::RegistryServer registry;
  Scratch s;
  std::map<std::string, std::string> env;
};

TEST_F(PolicyBundles, PushTagsTheBundleWithItsVersion) {
  // The short form is deliberate: "v1.2" has to be published as 1.2.0, without the prefix and with
  // the patch number filled in.
  writePolicy("pol", "v1.2");
  // Run from inside the policy directory: the file store is ".".
  RunResult r = RunProgram({KORVATINE_BINARY, "manifest", "push", "--disable-tls", "-t", registry.host() + "/pol/demo",
                  "--policy", "Policy.yaml", "--config", "korvatine.d", "--values", "values.yaml", "--secrets",
                  "secrets.yaml", "--assets", "scripts/run.sh", "."},
                 env, s.dir() + "/pol");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "publishing policy 1.2.0")) << r.out;

  std::string m = "curl -sf -H '" + std::string(accept) + "' " + manifestURL("pol/demo", "1.2.0");
  EXPECT_EQ(shell(m + " | jq -r .artifactType"), "application/io.korvatine.policy.alpha\n");
  // The config is the OCI empty descriptor, whose digest is that of the two bytes {}.
  EXPECT_EQ(shell(m + " | jq -r '.config.mediaType + \" \" + .config.digest'"),
            "application/vnd.oci.empty.v1+json "
            "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\n");
  // Layers come in the order manifest, value, secret, asset, each titled with its path relative to
  // the policy directory; a pull needs those titles to put the files back in place.
  EXPECT_EQ(shell(m + " | jq -r '.layers[] | .mediaType + \" \" + .annotations[\"org.opencontainers.image.title\"]'"),
            "application/io.korvatine.policy.manifest.alpha korvatine.d/demo.yaml\n"
            "application/io.korvatine.policy.value.alpha values.yaml\n"
            "application/io.korvatine.policy.secret.alpha secrets.yaml\n"
            "application/io.korvatine.policy.asset.alpha scripts/run.sh\n");
  // An exact count, so adding or dropping an annotation on push means changing this number.
  EXPECT_EQ(shell(m + " | jq -r '.annotations | keys | length'"), "10\n");
  EXPECT_EQ(shell(m + " | jq -r '.annotations[\"org.opencontainers.image.version\"]'"), "1.2.0\n");
  // The creation time differs on every run, so only its date and time shape is checked.
  EXPECT_EQ(shell(m + " | jq -r '.annotations[\"org.opencontainers.image.created\"] | test(\"^[0-9-]+T[0-9:]+(Z|[+-][0-9:]+)$\")'"),
            "true\n");
}

TEST_F(PolicyBundles, PullTakesTheHighestReleaseOnceAndRunsFromTheStore) {
  // The versions are picked to tell orderings apart: compared as text, 1.10.0 sorts before 1.2.0,
  // and the release candidate has to rank below its own release.
  for (const char* v : {"1.2.0", "1.10.0-rc.1", "1.10.0"}) {
    writePolicy("pol", v);
    RunResult r = push("pol", registry.host() + "/pol/demo");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // "latest" on the oldest bundle.
  shell("curl -sf -H '" + std::string(accept) + "' " + manifestURL("pol/demo", "1.2.0") +
        " | curl -sf -X PUT -H 'Content-Type: application/vnd.oci.image.manifest.v1+json' --data-binary @- " +
        manifestURL("pol/demo", "latest"));
  // Takes the expected digest from the registry's response header. tr removes the carriage return
  // that ends an HTTP header line, and sed prints just the part after "sha256:".
  std::string digest = shell("curl -sfI -H '" + std::string(accept) + "' " + manifestURL("pol/demo", "1.10.0") +
                             " | tr -d '\\r' | sed -n 's/^[Dd]ocker-[Cc]ontent-[Dd]igest: sha256://p'");
  // Drops the newline that sed prints, leaving the 64 hex digits.
  digest.pop_back();
  ASSERT_EQ(digest.size(), 64u);

  // The reference has no tag, so the program has to pick one: 1.10.0 is expected, although
  // "latest" exists and points at 1.2.0.
  RunResult r = korvatine({"manifest", "pull", "--disable-tls", registry.host() + "/pol/demo"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: TLS is disabled")) << r.out;
  EXPECT_TRUE(contains(r.out, "resolved to sha256:" + digest)) << r.out;
  // The store directory is named after the manifest digest, so a bundle already pulled can be
  // recognised by content, whichever tag led to it.
  std::string store = env["TMPDIR"] + "/korvatine/store/" + digest;
  EXPECT_EQ(s.read(".tmp/korvatine/store/" + digest + "/values.yaml"), "who: bundle\nb: bundle\nc: bundle\n");
  EXPECT_TRUE(std::filesystem::exists(store + "/korvatine.d/demo.yaml"));

  // The same reference resolves to the same digest, so this pull has to find the stored copy and
  // fetch nothing.
  r = korvatine({"manifest", "pull", "--debug", "--disable-tls", registry.host() + "/pol/demo"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Policy \"" + registry.host() + "/pol/demo\" already available in:")) << r.out;
  EXPECT_FALSE(contains(r.out, "Pulling Korvatine policy")) << r.out;

  // Run by reference: the pulled manifests and values, nothing local.
  r = korvatine({"pipeline", "diff", "--disable-tls", registry.host() + "/pol/demo"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The source echoes who, b and c joined by dashes, so three times "bundle" proves that the
  // bundle's own values file was used.
  EXPECT_TRUE(contains(r.out, "bundle-bundle-bundle")) << r.out;

  // A repository whose one tag is "latest": the empty config and a manifest without layers.
  const std::string empty = "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
  // The config blob goes up before the manifest that refers to it. POST opens an upload session,
  // its Location header says where to send the bytes, and PUT with the digest completes it. The
  // digest is appended with "&" because that location already carries a query; the size of 2 in
  // the manifest is the length of {}.
  shell("loc=$(curl -sfi -X POST http://" + registry.host() + "/v2/pol/untagged/blobs/uploads/ | tr -d '\\r' | "
        "sed -n 's/^[Ll]ocation: //p') && curl -sf -X PUT -H 'Content-Type: application/octet-stream' --data-binary '{}' \"$loc&digest=" + empty + "\" && "
        "curl -sf -X PUT -H 'Content-Type: application/vnd.oci.image.manifest.v1+json' --data-binary "
        "'{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\"config\":"
        "{\"mediaType\":\"application/vnd.oci.empty.v1+json\",\"digest\":\"" + empty + "\",\"size\":2},"
        "\"layers\":[]}' " + manifestURL("pol/untagged", "latest"));
  r = korvatine({"manifest", "pull", "--disable-tls", registry.host() + "/pol/untagged"});
  // "latest" is not a semantic version, so no candidate is left and the pull fails instead of
  // falling back to it.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "no valid semver tags found")) << r.out;
}

TEST_F(PolicyBundles, InitScaffoldsANewPolicy) {
  RunResult r = korvatine({"manifest", "init", "newpol"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "A new Korvatine policy has been scaffolded in newpol\n")) << r.out;
  for (const char* f : {"Policy.yaml", "values.yaml", "README.md", "CHANGELOG.md", "korvatine.d/_scm.github.yaml",
                        "korvatine.d/_scm.gitlab.yaml", "korvatine.d/_scm.gitea.yaml", "korvatine.d/_scm.stash.yaml",
                        "korvatine.d/_scm.bitbucket.yaml", "korvatine.d/default.example.yaml"})
    EXPECT_TRUE(std::filesystem::is_regular_file(s.dir() + "/newpol/" + f)) << f;
  // The skeleton's metadata is a policy metadata file: it pushes as 0.1.0.
  r = RunProgram({KORVATINE_BINARY, "manifest", "push", "--disable-tls", "-t", registry.host() + "/pol/new", "."}, env,
                 s.dir() + "/newpol");
  // The push names no policy, config or values file, so the scaffolded names have to be the ones
  // the program looks for by default.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "publishing policy 0.1.0")) << r.out;
}

TEST_F(PolicyBundles, ComposeFilesCombineLocalAndPublishedPolicies) {
  writePolicy("pol", "2.0.0");
  ASSERT_EQ(push("pol", registry.host() + "/pol/demo").status, 0);
  std::string ref = registry.host() + "/pol/demo";
  s.write("local/korvatine.yaml", "name: local {{ .who }}\nsources:\n  v:\n    kind: shell\n    spec:\n      command: echo local\n");
  // The three values files overlap on purpose. who is set by the bundle, the compose file and the
  // policy, so it ends as "policy"; c is set by the first two and ends as "compose"; b is set by
  // the bundle alone. The rendered command is therefore "echo policy-bundle-compose".
  s.write("compose-values.yaml", "who: compose\nc: compose\n");
  s.write("policy-values.yaml", "who: policy\n");
  s.write("a.yaml", "name: A\ninclude: [b.yaml, c.yaml]\nvalues: [compose-values.yaml]\npolicies:\n"
                    "  - name: first\n    config: [local/korvatine.yaml]\n"
                    "  - name: second\n    config: [local/korvatine.yaml]\n"
                    "  - policy: " + ref + "\n    values: [policy-values.yaml]\n");
  // B and C both include D, so D can be reached along two paths and must still load only once.
  s.write("b.yaml", "name: B\ninclude: [d.yaml]\n");
  s.write("c.yaml", "name: C\ninclude: [d.yaml]\n");
  s.write("d.yaml", "name: D\n");

  RunResult r = korvatine({"compose", "show", "--disable-tls", "--file", "a.yaml"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Includes are followed depth first: A, then B with its own include D, then C.
  size_t a = r.out.find("Loading compose file: \"a.yaml\""), b = r.out.find("Loading compose file: \"b.yaml\""),
         d = r.out.find("Loading compose file: \"d.yaml\""), c = r.out.find("Loading compose file: \"c.yaml\"");
  // Checking c alone is enough. A name that isn't found gives npos, the largest value, so the
  // chain a < b < d < c can hold with a real c only if the other three were found too.
  ASSERT_NE(c, std::string::npos) << r.out;
  EXPECT_TRUE(a < b && b < d && d < c) << r.out;
  // The search starts one past the first match, so it finds only a second load.
  EXPECT_EQ(r.out.find("Loading compose file: \"d.yaml\"", d + 1), std::string::npos) << "D loads once";
  // Policies are counted from 0, and this third one has no name of its own, so its label is made
  // from the index and the reference.
  EXPECT_TRUE(contains(r.out, "\t* Policy 2: \"policy-2- " + ref + "\"")) << r.out;
  // Values: the bundle's, then the compose file's, then the policy's own.
  EXPECT_TRUE(contains(r.out, "echo policy-bundle-compose")) << r.out;

  // X and Y include each other. Validation has to stop at the second visit to X, and without
  // --strict it merely warns.
  s.write("x.yaml", "name: X\ninclude: [y.yaml]\n");
  s.write("y.yaml", "name: Y\ninclude: [x.yaml]\n");
  r = korvatine({"compose", "validate", "--compose-only", "--file", "x.yaml"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: y.yaml include.0: \"x.yaml\" is already being included, Korvatine skips it"))
      << r.out;
  // Under --strict the same warning becomes a failure: one problem, the include in Y, across the
  // two files loaded.
  r = korvatine({"compose", "validate", "--compose-only", "--strict", "--file", "x.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "1 compose problem(s) detected in 2 compose file(s)")) << r.out;
}

}  // namespace
}  // namespace korvatine::e2e
