/*
 * Runs the compose crawler over small files in a scratch directory and checks the manifests, the
 * log and the refused options. A test writes its files, calls discover with options in YAML and
 * decodes what comes back. Indexes into the result rest on a fixed order, by file and then by
 * service name. Many tests turn digests off, so that a tagged image has a single source named
 * after its service. Tests that read the log take it once before the crawl, so that earlier text
 * cannot satisfy a check.
 */
#include "pkg/plugins/autodiscovery/dockercompose/dockercompose.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::dockercompose {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class DockerComposeCrawler : public common::testing::CrawlerOf<DockerCompose> {};

// One service with one tagged image: a file with this content gives exactly one manifest, so
// counting manifests counts files.
constexpr const char* kWeb = "services:\n  web:\n    image: nginx:1.25\n";

// Four of the six names match. "my-compose.yml" fails because both patterns are anchored at the
// start of the name, and "compose.json" fails on its extension.
TEST_F(DockerComposeCrawler, DefaultPatterns) {
  for (const char* name : {"docker-compose.yml", "docker-compose.override.yaml", "compose.yaml", "compose.prod.yml",
                           "my-compose.yml", "compose.json"})
    write(name, kWeb);
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 4u);
  std::vector<std::string> files;
  for (const auto& m : manifests) files.push_back(decode(m)["targets"]["web"]["spec"]["file"]);
  // Files come in byte order of their names: "compose.prod.yml" precedes "compose.yaml" since 'p'
  // sorts before 'y'.
  EXPECT_EQ(files, (std::vector<std::string>{"compose.prod.yml", "compose.yaml", "docker-compose.override.yaml",
                                             "docker-compose.yml"}));
}

TEST_F(DockerComposeCrawler, TagAndDigestManifest) {
  write("docker/compose.yaml", kWeb);
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  // With digests on, the target follows `web-digest` and not `web`, and the prefix puts the image
  // name back in front. The filter comes from the tag: 1.25 has one dot, hence one dotted group,
  // and is itself the lower bound.
  EXPECT_EQ(m, withSources(R"({
    "name": "deps(dockercompose): bump \"nginx\" digest",
    "targets": {
      "web": {"name": "deps: update Docker image \"nginx\" to \"{{ source \"web\" }}\"", "kind": "yaml",
              "spec": {"file": "docker/compose.yaml", "key": "$.services.web.image"}, "sourceid": "web-digest",
              "transformers": [{"addprefix": "nginx:"}]}}})",
                           tagAndDigestSources("web", "nginx", "^\\d*(\\.\\d*){1}$", ">=1.25")))
      << manifests[0];
  // Decoding drops the quoting style, so the single quotes around the name can only be checked in
  // the raw text.
  EXPECT_TRUE(contains(manifests[0], "name: 'deps(dockercompose): bump \"nginx\" digest'"));
}

// An image without a tag counts as "latest", which gives no version to compare. Only the digest
// source remains, and the names speak of a digest bump.
TEST_F(DockerComposeCrawler, UntaggedImage) {
  write("compose.yaml", "services:\n  web:\n    image: nginx\n");
  auto manifests = discover("{}", "git", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(dockercompose): bump image \"nginx\" digest");
  EXPECT_EQ(m["actions"]["pr"]["title"], "deps: update Docker image \"nginx:latest\" digest");
  EXPECT_FALSE(m["sources"].contains("web"));
  EXPECT_EQ(m["sources"]["web-digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(m["targets"]["web"]["name"], "deps: bump Docker image \"nginx:latest\" digest");
  EXPECT_EQ(m["targets"]["web"]["scmid"], "git");
  take();
  // Without digests there is nothing left to follow for "latest", so no manifest is made and the
  // log says why.
  EXPECT_TRUE(discover("{digest: false}").empty());
  EXPECT_TRUE(contains(take(), "\nNo source spec detected")) << "at info level";
}

// Services a to c each drop out for a different reason: a variable, a digest without a tag, and no
// image at all. Only d is left.
TEST_F(DockerComposeCrawler, ServicesPassedOver) {
  write("compose.yaml",
        "services:\n"
        "  a: {image: '${REGISTRY}/app:1.0'}\n"
        "  b: {image: 'app@sha256:0123'}\n"
        "  c: {build: .}\n"
        "  d: {image: 'odd${x:1.0'}\n");
  take();
  auto manifests = discover("{digest: false}");
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "Skipping image \"${REGISTRY}/app:1.0\" as it contains environment variable")) << logged;
  EXPECT_TRUE(contains(logged, "docker digest without specified tag is not supported at the moment for \"app@sha256:0123\""))
      << logged;
  // The blank before the closing brace is the separator in front of an empty platform.
  EXPECT_TRUE(contains(logged, "Found service definition: {app@sha256:0123 } for the docker compose service \"b\""))
      << logged;
  // "${" without "}" is no variable: it goes on.
  ASSERT_EQ(manifests.size(), 1u);
  // The last colon still splits off the tag: "odd${x:1.0" gives the name "odd${x" and the tag 1.0.
  EXPECT_EQ(decode(manifests[0])["sources"]["d"]["spec"]["image"], "odd${x");
}

TEST_F(DockerComposeCrawler, PlatformsAndRules) {
  write("compose.yaml",
        "services:\n"
        "  zeta: {image: 'nginx-exporter:0.1', platform: linux/amd64}\n"
        "  arm: {image: 'nginx:1.25', platform: linux/arm64/v8}\n"
        "  bare: {image: 'redis:7.0', platform: arm64}\n");
  auto all = discover("{digest: false}");
  ASSERT_EQ(all.size(), 3u);
  // Name order, whatever the file's order.
  Value arm = decode(all[0]);
  EXPECT_EQ(arm["sources"]["arm"]["spec"]["architecture"], "arm64");
  // "arm64" has no slash, so platformArchitecture returns nothing and the source gets no
  // `architecture` key.
  EXPECT_EQ(decode(all[1])["sources"]["bare"]["spec"].contains("architecture"), false);
  EXPECT_EQ(decode(all[2])["targets"]["zeta"]["transformers"][0]["addprefix"], "nginx-exporter:");

  // `archs` alone drops the amd64 service and every service without an architecture.
  auto kept = discover("{digest: false, ignore: [{archs: [amd64]}]}");
  // zeta matches by its architecture. bare has none, so the rule finds nothing to compare and
  // matches as well; arm64 alone differs from amd64.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(decode(kept[0])["sources"].contains("arm"));

  // The prefix takes in nginx:1.25 and nginx-exporter:0.1 but not redis:7.0.
  auto images = discover("{digest: false, only: [{images: [nginx]}]}");
  EXPECT_EQ(images.size(), 2u);
  // Both lists apply together: `only` keeps bare, and the ignore glob does not reach a file at the
  // root.
  auto services = discover("{digest: false, only: [{services: [bare]}], ignore: [{path: 'other/*'}]}");
  ASSERT_EQ(services.size(), 1u);
  EXPECT_TRUE(decode(services[0])["sources"].contains("bare"));

  // Rules are counted from 1. The first sets a path and passes, so the empty second one is named.
  EXPECT_EQ(refusal("{only: [{path: x}, {}]}"),
            "invalid only spec: rule 2 has no valid fields (path, archs, services, or images must be specified)");
}

// The mapping swaps the leading "mirror.local/cache" for "ghcr.io/org" and keeps "/app". Each
// lookup uses the credentials of its own host.
TEST_F(DockerComposeCrawler, MirrorMapping) {
  write("compose.yaml", "services:\n  app: {image: 'mirror.local/cache/app:1.9.0', platform: linux/arm64}\n");
  auto manifests = discover(
      "{registrymappings: {mirror.local/cache: ghcr.io/org}, auths: {mirror.local: {username: m, password: mp}, "
      "ghcr.io: {token: up}}}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["sources"]["app"]["spec"]["image"], "ghcr.io/org/app");
  EXPECT_EQ(m["sources"]["app"]["spec"]["token"], "up");
  EXPECT_EQ(m["sources"]["app-digest"]["spec"]["token"], "up");
  const Value& mirror = m["conditions"]["app-mirror"];
  EXPECT_EQ(mirror["name"],
            "check container image \"mirror.local/cache/app:{{ source \"app-digest\" }}\" is available on the mirror");
  EXPECT_EQ(mirror["sourceid"], "app-digest");
  // Comparing the whole spec also shows that the upstream token does not reach the mirror's
  // condition.
  EXPECT_EQ(mirror["spec"], Value::parse(R"({"architecture":"arm64","image":"mirror.local/cache/app",
                                             "username":"m","password":"mp"})"));
  // The file goes on naming the mirror; the upstream name serves the lookup only.
  EXPECT_EQ(m["targets"]["app"]["transformers"][0]["addprefix"], "mirror.local/cache/app:");
}

// Crawled names and references never change the manifest's structure.
TEST_F(DockerComposeCrawler, HostileValuesStayValues) {
  // The names try a dot, a line break followed by a key, and quotes with template syntax. The
  // images add a quote and a line break of their own.
  write("compose.yaml",
        "services:\n"
        "  \"a.b\": {image: \"it's:1.0\"}\n"
        "  \"x\\nkind: shell\": {image: \"x\\ntargets: {}:1.0\"}\n"
        "  \"q'\\\"{{\": {image: \"app:2.0\"}\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 2u) << "a service name holding template syntax is left out";
  EXPECT_TRUE(contains(take(), "Ignoring service \"q'\\\"{{\" from \"compose.yaml\", as a template fills it in"));
  Value dotted = decode(manifests[0]);
  EXPECT_EQ(dotted["targets"]["a.b"]["spec"]["key"], "$.services.'a.b'.image");
  EXPECT_EQ(dotted["sources"]["a.b"]["spec"]["image"], "it's");
  Value broken = decode(manifests[1]);
  // Exactly these top-level keys may appear. Had the line break in the service name ended its
  // string, "kind" would show up beside them.
  const std::vector<std::string> keys{"name", "sources", "targets"};
  std::vector<std::string> got;
  for (auto it = broken.begin(); it != broken.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys) << manifests[2];
  EXPECT_EQ(broken["sources"].size(), 1u);
  EXPECT_TRUE(broken["sources"].contains("x\nkind: shell")) << manifests[2];
  // The text "kind: shell" stays part of the source's name and does not replace its real kind.
  EXPECT_EQ(broken["sources"]["x\nkind: shell"]["kind"], "dockerimage");
}

TEST_F(DockerComposeCrawler, RootDirAndBadFiles) {
  write("sub/compose.yaml", kWeb);
  // Three files fail in different ways: `services` is a list, an image is a list, and the YAML
  // does not close. None of them stops the crawl of sub/compose.yaml.
  write("compose.yaml", "services: [a, b]\n");
  write("other/compose.yaml", "services:\n  web: {image: [x]}\n");
  write("bad/compose.yaml", "services: {a: [\n");
  take();
  auto all = discover("{digest: false}");
  ASSERT_EQ(all.size(), 1u) << "the files that do not read are passed over";
  EXPECT_TRUE(contains(take(), "services: a mapping was expected"));

  // A relative rootdir narrows the walk, but target paths still count from the original root, so
  // the SCM id stays usable.
  auto below = discover("{digest: false, rootdir: sub}", "git");
  ASSERT_EQ(below.size(), 1u);
  Value m = decode(below[0]);
  EXPECT_EQ(m["targets"]["web"]["spec"]["file"], "sub/compose.yaml");
  EXPECT_EQ(m["targets"]["web"]["scmid"], "git");
  // An absolute directory is the one edited: the SCM's checkout is not.
  auto rooted = discover("{digest: false, rootdir: '" + dir.path() + "/sub'}", "git");
  ASSERT_EQ(rooted.size(), 1u);
  EXPECT_FALSE(decode(rooted[0])["targets"]["web"].contains("scmid"));
  EXPECT_EQ(decode(rooted[0])["targets"]["web"]["spec"]["file"], dir.path() + "/sub/compose.yaml");
  EXPECT_TRUE(contains(take(), "is an absolute path, scmID \"git\" will be ignored"));

  EXPECT_EQ(refusal("{rootdir: ../x}"), "rootdir \"../x\" leaves the root directory");

  // Building the crawler succeeds although the directory is absent; the error surfaces only when
  // the walk starts.
  auto missing = DockerCompose::New(options("{}"), dir.path() + "/none", "", "");
  ASSERT_TRUE(missing);
  EXPECT_FALSE((*missing)->DiscoverManifests()) << "a walk that cannot start fails the crawl";
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::dockercompose
