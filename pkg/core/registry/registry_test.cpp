#include "pkg/core/registry/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "lib/format/format.hpp"
#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/oci/filestore.hpp"
#include "lib/testservers/env.hpp"
#include "lib/testservers/registryserver.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::registry {
namespace {

namespace stdfs = std::filesystem;
using ::korvatine::fs::testing::readFile;
using ::korvatine::fs::testing::writeFile;
using testservers::ScopedEnv;

class PolicyRegistry : public log::CapturedLogTest {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<testservers::RegistryServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    log::CapturedLogTest::SetUp();
    std::string t = (stdfs::temp_directory_path() / "policy-registry-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
    tmp = std::make_unique<ScopedEnv>("TMPDIR", dir + "/tmp");
    dockerConfig = std::make_unique<ScopedEnv>("DOCKER_CONFIG", dir + "/docker");
    stdfs::create_directories(dir + "/tmp");
    writeFile(dir + "/policy/Policy.yaml", "version: 1.2.0\nauthors: [a, b]\nlicenses: [MIT]\n");
    writeFile(dir + "/policy/korvatine.d/demo.yaml", "name: demo\n");
    writeFile(dir + "/policy/values.yaml", "x: 1\n");
  }
  void TearDown() override {
    tmp.reset();
    dockerConfig.reset();
    stdfs::remove_all(dir);
    log::CapturedLogTest::TearDown();
  }

  PushInput input(const std::vector<std::string>& refs) {
    PushInput in;
    in.PolicyFile = dir + "/policy/Policy.yaml";
    in.Manifests = {"korvatine.d/demo.yaml"};
    in.Values = {"values.yaml"};
    in.References = refs;
    in.DisableTLS = true;
    in.Root = dir + "/policy";
    return in;
  }
  std::string ref(const std::string& repo) const { return server->host() + "/" + repo; }
  void setVersion(const std::string& v) { writeFile(dir + "/policy/Policy.yaml", "version: " + v + "\n"); }

  // Pushes `manifest` with the blobs it names to `repo` under `tag`, as any client could.
  void pushRaw(const std::string& repo, const oci::Manifest& m, const std::map<std::string, std::string>& blobs,
               const std::string& tag) {
    oci::Repository r(*oci::ParseReference(ref(repo)), {.PlainHTTP = true});
    for (const auto& [content, type] : blobs) ASSERT_TRUE(r.Push(oci::DescriptorFor(type, content), content));
    ASSERT_TRUE(r.Push(oci::EmptyJSONDescriptor(), oci::EmptyJSON));
    std::string text = oci::Marshal(m);
    ASSERT_TRUE(r.PushReference(oci::DescriptorFor(oci::MediaTypeImageManifest, text), text, tag));
  }

  static std::unique_ptr<testservers::RegistryServer> server;
  std::string dir;
  std::unique_ptr<ScopedEnv> tmp, dockerConfig;
};

std::unique_ptr<testservers::RegistryServer> PolicyRegistry::server;

TEST_F(PolicyRegistry, LoadsAndSanitisesTheMetadataFile) {
  struct Case {
    std::string content, version, error;
  } cases[] = {
      {"authors: [a]\n", "0.0.1", ""},
      {"version: v2\n", "2.0.0", ""},
      {"version: v1.2\n", "1.2.0", ""},
      {"version: 1.10.0-rc.1+b\n", "1.10.0-rc.1+b", ""},
      {"version: nope\n", "", "validating Korvatine policy file %q: invalid policy version \"nope\": "},
      {"version: [\n", "", "parsing Korvatine policy file %q: "},
  };
  for (const auto& c : cases) {
    writeFile(dir + "/p.yaml", c.content);
    auto spec = LoadPolicyFile(dir + "/p.yaml");
    if (c.error.empty()) {
      ASSERT_TRUE(spec) << spec.error().message();
      EXPECT_EQ(spec->Version, c.version);
    } else {
      ASSERT_FALSE(spec);
      EXPECT_TRUE(spec.error().message().starts_with(format(c.error, dir + "/p.yaml"))) << spec.error().message();
    }
  }
  EXPECT_TRUE(LoadPolicyFile(dir + "/none.yaml").error().message().starts_with("opening Korvatine policy file"));
}

TEST_F(PolicyRegistry, PullsTheHighestReleaseAndReusesWhatIsStored) {
  for (const char* v : {"1.2.0", "1.10.0-rc.1", "1.10.0"}) {
    setVersion(v);
    ASSERT_TRUE(Push(input({ref("pol/demo")}))) << v;
  }
  // "latest" names an older bundle and is no version: it is ignored.
  oci::Repository r(*oci::ParseReference(ref("pol/demo")), {.PlainHTTP = true});
  auto old = r.FetchReference("1.2.0");
  ASSERT_TRUE(old);
  ASSERT_TRUE(r.PushReference(old->first, old->second, "latest"));
  take();

  auto files = Pull(ref("pol/demo"), true);
  ASSERT_TRUE(files) << files.error().message();
  std::string log = take();
  EXPECT_NE(log.find("latest tag identified \"1.10.0\""), std::string::npos) << log;
  EXPECT_NE(log.find("Ignoring tag \"latest\""), std::string::npos);
  EXPECT_NE(log.find("Pulling Korvatine policy"), std::string::npos);
  auto latest = r.FetchReference("1.10.0");
  std::string store = StoreDirectory(latest->first.Digest);
  EXPECT_NE(log.find("resolved to " + latest->first.Digest), std::string::npos);
  EXPECT_EQ(files->Manifests, (std::vector<std::string>{store + "/korvatine.d/demo.yaml"}));
  EXPECT_EQ(files->Values, (std::vector<std::string>{store + "/values.yaml"}));
  EXPECT_EQ(readFile(store + "/values.yaml"), "x: 1\n");
  EXPECT_TRUE(store.starts_with(dir + "/tmp/korvatine/store/"));

  auto again = Pull(ref("pol/demo:1.10.0"), true);
  ASSERT_TRUE(again);
  log = take();
  EXPECT_NE(log.find(format("Policy %q already available in:\n\t* %s\n", ref("pol/demo:1.10.0"), store)), std::string::npos) << log;
  EXPECT_EQ(log.find("Pulling Korvatine policy"), std::string::npos);
  EXPECT_EQ(again->Manifests, files->Manifests);

  // A stored file that no longer has its layer's digest is fetched again.
  writeFile(store + "/values.yaml", "x: tampered\n");
  ASSERT_TRUE(Pull(ref("pol/demo"), true));
  EXPECT_NE(take().find("Pulling Korvatine policy"), std::string::npos);
  EXPECT_EQ(readFile(store + "/values.yaml"), "x: 1\n");
}

TEST_F(PolicyRegistry, PushAnnotatesAndTagsWithTheVersion) {
  writeFile(dir + "/policy/Policy.yaml",
        "version: v3\nauthors: [Ann, Team]\nlicenses: [MIT, Apache-2.0]\ndescription: d\nurl: u\nvendor: v\n");
  // The reference's own tag is not the tag pushed; repeated paths and
  // directories add nothing twice.
  PushInput in = input({ref("pol/annotated:ignored")});
  in.Manifests = {"korvatine.d", "korvatine.d/demo.yaml", "korvatine.d/demo.yaml"};
  ASSERT_TRUE(Push(in)) << take();
  oci::Repository r(*oci::ParseReference(ref("pol/annotated")), {.PlainHTTP = true});
  auto got = r.FetchReference("3.0.0");
  ASSERT_TRUE(got) << got.error().message();
  auto m = oci::UnmarshalManifest(got->second);
  EXPECT_EQ(m->ArtifactType, PolicyArtifactType);
  EXPECT_EQ(m->Config.MediaType, oci::MediaTypeEmptyJSON);
  ASSERT_EQ(m->Layers.size(), 2u);
  EXPECT_EQ(m->Layers[0].Title(), "korvatine.d/demo.yaml");
  EXPECT_EQ(m->Layers[1].MediaType, ValueMediaType);
  EXPECT_EQ(m->Annotations.size(), 10u);
  EXPECT_EQ(m->Annotations["org.opencontainers.image.authors"], "Ann, Team");
  EXPECT_EQ(m->Annotations["org.opencontainers.image.licenses"], "MIT, Apache-2.0");
  EXPECT_EQ(m->Annotations["org.opencontainers.image.version"], "3.0.0");
  EXPECT_EQ(m->Annotations["org.opencontainers.image.changelog"], "");
  EXPECT_FALSE(r.FetchReference("ignored"));
}

TEST_F(PolicyRegistry, PublishedVersionsAreSkippedUnlessOverwritten) {
  ASSERT_TRUE(Push(input({ref("pol/a"), ref("pol/b")})));
  take();
  ASSERT_TRUE(Push(input({ref("pol/a"), ref("pol/b"), ref("pol/c")})));
  std::string log = take();
  EXPECT_NE(log.find(format("tag %q already published for policy %s", "1.2.0", ref("pol/a"))), std::string::npos) << log;
  EXPECT_NE(log.find(format("tag %q already published for policy %s", "1.2.0", ref("pol/b"))), std::string::npos);
  oci::Repository c(*oci::ParseReference(ref("pol/c")), {.PlainHTTP = true});
  EXPECT_TRUE(c.Resolve("1.2.0")) << "the push goes on after a published reference";

  PushInput over = input({ref("pol/a")});
  over.Overwrite = true;
  ASSERT_TRUE(Push(over));
  EXPECT_NE(take().find(format("overwriting, already published, tag %q for policy %s", "1.2.0", ref("pol/a"))),
            std::string::npos);
}

TEST_F(PolicyRegistry, UnparsableReferencesAreSkippedThenNamed) {
  auto st = Push(input({"Not A Reference", ref("pol/good")}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "1 policy reference(s) could not be parsed: \"Not A Reference\"");
  EXPECT_NE(take().find("parse reference: "), std::string::npos);
  // Credentials typed into a reference are never shown.
  auto secret = Push(input({"https://user:s3cret@registry.example/x"}));
  ASSERT_FALSE(secret);
  std::string log = take();
  EXPECT_EQ(secret.error().message().find("s3cret"), std::string::npos) << secret.error().message();
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  oci::Repository good(*oci::ParseReference(ref("pol/good")), {.PlainHTTP = true});
  EXPECT_TRUE(good.Resolve("1.2.0"));
}

TEST_F(PolicyRegistry, PullFailures) {
  oci::Manifest m = oci::PackManifest(PolicyArtifactType, {});
  pushRaw("pol/unversioned", m, {}, "latest");
  auto none = Pull(ref("pol/unversioned"), true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "get latest tag sorted by semver: no valid semver tags found");
  EXPECT_TRUE(none.error().is(ErrNoValidSemverTags));

  auto noHost = Pull("demo", true);
  ASSERT_FALSE(noHost);
  EXPECT_TRUE(noHost.error().message().starts_with("parse reference: ")) << noHost.error().message();
}

// The store below $TMPDIR/korvatine is held to the run directory's rule:
// open to others, a symbolic link or another's is refused before anything
// is read or written there; what a pull creates is private.
TEST_F(PolicyRegistry, StoreIsGuardedLikeTheRunDirectory) {
  ASSERT_TRUE(Push(input({ref("pol/guard")})));
  const std::string top = dir + "/tmp/korvatine";
  stdfs::create_directories(top + "/store");
  stdfs::permissions(top, stdfs::perms::all);
  auto open = Pull(ref("pol/guard"), true);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(),
            format("temporary directory %q is writable by other users; fix its mode or use --unique-tmp-dir", top));

  stdfs::permissions(top, stdfs::perms::owner_all);
  stdfs::remove_all(top + "/store");
  stdfs::create_directories(dir + "/elsewhere");
  stdfs::create_directory_symlink(dir + "/elsewhere", top + "/store");
  auto link = Pull(ref("pol/guard"), true);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            format("temporary directory %q is a symbolic link; remove it or use --unique-tmp-dir", top + "/store"));
  EXPECT_TRUE(stdfs::is_empty(dir + "/elsewhere"));

  stdfs::remove_all(top);
  auto files = Pull(ref("pol/guard"), true);
  ASSERT_TRUE(files) << files.error().message();
  const std::string bundle = stdfs::path(files->Values.at(0)).parent_path().string();
  for (const std::string& d : {top, top + "/store", bundle, bundle + "/korvatine.d"})
    EXPECT_EQ(stdfs::status(d).permissions() & stdfs::perms::all, stdfs::perms::owner_all) << d;
}

TEST_F(PolicyRegistry, RefusesLayerTitlesThatLeaveTheStore) {
  for (const std::string& title : std::vector<std::string>{"../../escape.yaml", "/etc/korvatine-escape", "a/../../b"}) {
    oci::Descriptor layer = oci::DescriptorFor(ManifestMediaType, "evil\n");
    layer.Annotations[oci::AnnotationTitle] = title;
    pushRaw("pol/evil", oci::PackManifest(PolicyArtifactType, {layer}), {{"evil\n", ManifestMediaType}}, "1.0.0");
    auto got = Pull(ref("pol/evil:1.0.0"), true);
    ASSERT_FALSE(got) << title;
    EXPECT_NE(got.error().message().find("refusing layer title"), std::string::npos) << got.error().message();
  }
  EXPECT_FALSE(stdfs::exists(dir + "/tmp/korvatine/escape.yaml"));
  EXPECT_FALSE(stdfs::exists("/etc/korvatine-escape"));
}

TEST_F(PolicyRegistry, ForeignAndUntitledLayersAreLeftOut) {
  oci::Descriptor foreign = oci::DescriptorFor("text/plain", "foreign\n");
  foreign.Annotations[oci::AnnotationTitle] = "foreign.txt";
  oci::Descriptor untitled = oci::DescriptorFor(AssetMediaType, "untitled\n");
  oci::Descriptor asset = oci::DescriptorFor(AssetMediaType, "asset\n");
  asset.Annotations[oci::AnnotationTitle] = "scripts/run.sh";
  pushRaw("pol/mixed", oci::PackManifest(PolicyArtifactType, {foreign, untitled, asset}),
          {{"foreign\n", "text/plain"}, {"untitled\n", AssetMediaType}, {"asset\n", AssetMediaType}}, "1.0.0");
  take();
  auto got = Pull(ref("pol/mixed:1.0.0"), true);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->Assets.size(), 1u);
  EXPECT_TRUE(got->Assets[0].ends_with("/scripts/run.sh"));
  EXPECT_TRUE(got->Manifests.empty());
  std::string log = take();
  size_t first = log.find("unknown media type: \"text/plain\"");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("unknown media type", first + 1), std::string::npos) << "warned once";
}

TEST_F(PolicyRegistry, StoreMembership) {
  std::string root = StoreRoot();
  EXPECT_EQ(root, dir + "/tmp/korvatine/store");
  EXPECT_EQ(PolicyRootDir(root + "/abc/korvatine.d/x.yaml"), std::make_pair(root + "/abc", true));
  for (const std::string& p : std::vector<std::string>{root, dir + "/elsewhere", root + "-beside/x", root + "/.."})
    EXPECT_EQ(PolicyRootDir(p), std::make_pair(std::string(), false)) << p;
  ScopedEnv unset("TMPDIR", "");
  EXPECT_EQ(StoreRoot(), "/tmp/korvatine/store");
}

class PolicyRegistryTLS : public log::CapturedLogTest {};

TEST_F(PolicyRegistryTLS, BasicCredentialsOfTheContainerClientOverHTTPS) {
  testservers::RegistryServer server(testservers::RegistryServer::TLSBasic, "alice", "s3cret");
  std::string t = (stdfs::temp_directory_path() / "policy-tls-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(t.data()));
  std::string dir = t;
  ScopedEnv tmp("TMPDIR", dir + "/tmp");
  ScopedEnv docker("DOCKER_CONFIG", dir + "/docker");
  ScopedEnv cert("SSL_CERT_FILE", server.caFile());
  writeFile(dir + "/p/Policy.yaml", "version: 0.3.0\n");
  writeFile(dir + "/p/m.yaml", "name: m\n");
  PushInput in;
  in.PolicyFile = dir + "/p/Policy.yaml";
  in.Manifests = {"m.yaml"};
  in.References = {server.host() + "/pol/tls"};
  in.Root = dir + "/p";

  auto anonymous = Push(in);
  ASSERT_FALSE(anonymous);
  EXPECT_NE(anonymous.error().message().find("401"), std::string::npos) << anonymous.error().message();

  writeFile(dir + "/docker/config.json",
        R"({"auths":{")" + server.host() + R"(":{"auth":")" + hash::Base64Encode("alice:s3cret") + R"("}}})");
  ASSERT_TRUE(Push(in));
  auto files = Pull(server.host() + "/pol/tls", false);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->Manifests.size(), 1u);
  EXPECT_EQ(readFile(files->Manifests[0]), "name: m\n");
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace korvatine::core::registry
