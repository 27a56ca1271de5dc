/*
 * Runs the crawler over small YAML trees and checks the manifests it yields. Each test writes its
 * files first, then calls discover() with optional settings, decodes the resulting manifests and
 * compares single keys. Where input should be skipped or fail, the test reads the log with take()
 * after the run that produced it. Files stay in place between runs of one test, so several
 * settings can be tried on the same tree, and writing a path again replaces its content.
 */
#include "pkg/plugins/autodiscovery/flux/flux.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::flux {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class FluxCrawler : public common::testing::CrawlerOf<Flux> {};

// An empty `ns` or `refNamespace` leaves its line out, which is how the tests express an absent
// namespace. The reference namespace has to be appended last because its indentation places it
// under `sourceRef`. The quotes keep the version a string; a bare 1.2 would be read as a number.
std::string release(const std::string& ns, const std::string& refNamespace, const std::string& version) {
  std::string r = "apiVersion: helm.toolkit.fluxcd.io/v2\nkind: HelmRelease\nmetadata:\n  name: web\n";
  if (!ns.empty()) r += "  namespace: " + ns + "\n";
  r += "spec:\n  chart:\n    spec:\n      chart: app\n      version: '" + version +
       "'\n      sourceRef:\n        kind: HelmRepository\n        name: charts\n";
  if (!refNamespace.empty()) r += "        namespace: " + refNamespace + "\n";
  return r;
}

// The name is fixed to the one release() refers to, so only the namespace decides whether the two
// match.
std::string repository(const std::string& ns, const std::string& url) {
  std::string r = "apiVersion: source.toolkit.fluxcd.io/v1\nkind: HelmRepository\nmetadata:\n  name: charts\n";
  if (!ns.empty()) r += "  namespace: " + ns + "\n";
  return r + "spec:\n  url: " + url + "\n";
}

// The release gives no namespace in its `sourceRef`, so its own namespace, "apps", selects the
// repository. The same-named one in "other" comes first in the file, so a lookup by name alone
// would return the wrong URL. The release is the second document of its file, hence document index
// 1, counted from zero. The auths key includes the port, as the URL does.
TEST_F(FluxCrawler, ReleaseResolvesItsRepositoryInAnotherFile) {
  write("apps/release.yaml", "kind: ConfigMap\napiVersion: v1\n---\n" + release("apps", "", "1.2.3"));
  write("infra/repo.yaml", repository("other", "https://wrong.example.com") + "---\n" +
                               repository("apps", "https://charts.example.com:8443"));
  auto manifests = discover("{auths: {'charts.example.com:8443': {token: t0k, username: u}}}", "repo", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "deps(flux): bump Helmrelease \"app\"");
  EXPECT_EQ(m["sources"]["helmrelease"]["spec"]["url"], "https://charts.example.com:8443");
  EXPECT_EQ(m["sources"]["helmrelease"]["spec"]["token"], "t0k");
  EXPECT_FALSE(m["sources"]["helmrelease"]["spec"].contains("username"));
  EXPECT_EQ(m["targets"]["helmrelease"]["spec"]["key"], "$.spec.chart.spec.version");
  EXPECT_EQ(m["targets"]["helmrelease"]["spec"]["documentindex"], 1);
  EXPECT_EQ(m["targets"]["helmrelease"]["spec"]["file"], "apps/release.yaml");
  EXPECT_EQ(m["conditions"]["helmrelease"]["spec"]["value"], "app");
  EXPECT_EQ(m["actions"]["pr"]["title"], "deps: update Helm chart to {{ source \"helmrelease\" }}");
}

// Case by case: a release in "apps" does not match a repository without a namespace; two absent
// namespaces match; a `sourceRef` namespace "infra" wins over the release's own "a"; "latest" is
// rejected as a version; "v1.2" passes despite its prefix and missing patch number.
TEST_F(FluxCrawler, NamespacesAndVersions) {
  struct Case {
    std::string release, repository;
    size_t count;
  } cases[] = {
      {release("apps", "", "1.0.0"), repository("", "https://c.test"), 0},
      {release("", "", "1.0.0"), repository("", "https://c.test"), 1},
      {release("a", "infra", "1.0.0"), repository("infra", "oci://ghcr.io/org"), 1},
      {release("", "", "latest"), repository("", "https://c.test"), 0},
      {release("", "", "v1.2"), repository("", "https://c.test"), 1},
  };
  for (const auto& c : cases) {
    write("r.yaml", c.release);
    write("repo.yml", c.repository);
    auto m = discover();
    EXPECT_EQ(m.size(), c.count) << c.release << c.repository;
  }
  // The last repository from the loop is still on disk and matches, so the version alone stops
  // this release.
  write("r.yaml", release("", "", "latest"));
  discover();
  EXPECT_TRUE(contains(take(), "as \"latest\" not a valid semver version"));
}

// The second document is of kind Other, yet its list under `chart` still fails decoding as a
// HelmRelease, and the valid first document is lost with it.
TEST_F(FluxCrawler, DocumentOfAnotherShapeFailsTheFileForThatKind) {
  write("r.yaml", release("", "", "1.0.0") + "---\napiVersion: v1\nkind: Other\nspec:\n  chart: [not, a, record]\n");
  write("repo.yaml", repository("", "https://c.test"));
  EXPECT_TRUE(discover().empty());
  EXPECT_TRUE(contains(take(), "as HelmRelease: "));
}

// Later tests edit this text: they swap the five characters of "1.9.0" and erase from the digest
// line to the end, so the digest must stay last.
constexpr const char* kOCI =
    "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nmetadata: {name: app}\n"
    "spec:\n  url: oci://mirror.test/cache/app\n  ref:\n    tag: 1.9.0\n    digest: sha256:0123\n";

TEST_F(FluxCrawler, OCIRepositoryShapes) {
  write("oci.yaml", kOCI);
  // A reference with only a semver range has no tag to follow, so this file adds no manifest to
  // the count.
  write("semver.yaml",
        "apiVersion: source.toolkit.fluxcd.io/v1beta2\nkind: OCIRepository\nspec:\n  url: oci://x.test/a\n  ref: "
        "{semver: '>=1'}\n");
  auto both = discover();
  ASSERT_EQ(both.size(), 1u);
  Value m = decode(both[0]);
  EXPECT_EQ(m["sources"]["oci"]["spec"]["image"], "mirror.test/cache/app");
  EXPECT_EQ(m["sources"]["oci-digest"]["spec"]["hidetag"], true);
  EXPECT_EQ(m["sources"]["oci-digest"]["spec"]["tag"], "{{ source \"oci\" }}");
  EXPECT_EQ(m["sources"]["oci-digest"]["transformers"][0]["trimprefix"], "@");
  EXPECT_EQ(m["targets"]["oci-tag"]["spec"]["key"], "$.spec.ref.tag");
  EXPECT_EQ(m["targets"]["oci-digest"]["spec"]["key"], "$.spec.ref.digest");
  EXPECT_FALSE(m.contains("conditions"));

  auto tag = discover("{digest: false}");
  ASSERT_EQ(tag.size(), 1u);
  EXPECT_EQ(decode(tag[0])["targets"]["oci"]["sourceid"], "oci");

  // The mapping replaces a path prefix: mirror.test/cache/app becomes upstream.test/app for the
  // source, while the condition checks that the mirror holds the result. As the digest source has
  // its "@" trimmed, the condition puts tag and "@" back, for example 1.9.0@sha256:0123.
  auto mapped = discover("{registrymappings: {mirror.test/cache: upstream.test}}");
  ASSERT_EQ(mapped.size(), 1u);
  Value mm = decode(mapped[0]);
  EXPECT_EQ(mm["sources"]["oci"]["spec"]["image"], "upstream.test/app");
  EXPECT_EQ(mm["conditions"]["oci-mirror"]["spec"]["image"], "mirror.test/cache/app");
  EXPECT_EQ(mm["conditions"]["oci-mirror"]["sourceid"], "oci-digest");
  EXPECT_EQ(mm["conditions"]["oci-mirror"]["transformers"][0]["addprefix"], "{{ source \"oci\" }}@");

  // OCI repositories are matched with an empty repository string, so a rule naming a URL excludes
  // them and an empty entry selects them.
  EXPECT_TRUE(discover("{only: [{repositories: ['https://c.test']}]}").empty());
  EXPECT_EQ(discover("{only: [{repositories: ['']}]}").size(), 1u);
}

TEST_F(FluxCrawler, LatestTagPinsTheDigestOfTheCurrentTag) {
  std::string oci = kOCI;
  oci.replace(oci.find("1.9.0"), 5, "latest");
  write("oci.yaml", oci);
  auto digest = discover();
  ASSERT_EQ(digest.size(), 1u);
  Value m = decode(digest[0]);
  // The tag is written literally because no "oci" source exists to supply it; with digests off,
  // nothing remains to update.
  EXPECT_EQ(m["sources"]["oci-digest"]["spec"]["tag"], "latest");
  EXPECT_FALSE(m["sources"].contains("oci"));
  EXPECT_TRUE(discover("{digest: false}").empty());
  EXPECT_TRUE(contains(take(), "No source spec detected"));
}

TEST_F(FluxCrawler, ATagWithoutDigestKeepsTheTagShape) {
  std::string oci = kOCI;
  oci.erase(oci.find("    digest:"));
  write("oci.yaml", oci);
  for (const char* options : {"{}", "{registrymappings: {mirror.test/cache: upstream.test}}"}) {
    auto found = discover(options);
    ASSERT_EQ(found.size(), 1u) << options;
    Value m = decode(found[0]);
    EXPECT_FALSE(m["sources"].contains("oci-digest")) << found[0];
    EXPECT_EQ(m["targets"].size(), 1u) << found[0];
    EXPECT_EQ(m["targets"]["oci"]["spec"]["key"], "$.spec.ref.tag");
    EXPECT_EQ(m["targets"]["oci"]["sourceid"], "oci");
    // Only the run with a mapping has a condition, and it must refer to the tag source since there
    // is no digest source.
    if (m.contains("conditions")) EXPECT_EQ(m["conditions"]["oci-mirror"]["sourceid"], "oci");
  }
  // "latest" alone has neither a tag to follow nor a digest key to pin.
  oci.replace(oci.find("1.9.0"), 5, "latest");
  write("oci.yaml", oci);
  EXPECT_TRUE(discover().empty());
  EXPECT_TRUE(contains(take(), "No source spec detected"));
}

TEST_F(FluxCrawler, KindsCanBeSwitchedOff) {
  write("oci.yaml", kOCI);
  write("r.yaml", release("", "", "1.0.0"));
  write("repo.yaml", repository("", "https://c.test"));
  EXPECT_EQ(discover().size(), 2u);
  EXPECT_EQ(discover("{ocirepository: false}").size(), 1u);
  EXPECT_EQ(discover("{helmrelease: false, ocirepository: false}").size(), 0u);
  EXPECT_EQ(refusal("{ignore: [{}]}"),
            "invalid ignore spec: rule 1 has no valid fields (path, repositories, or artifacts must be specified)");
}

// Below debug level a file that cannot hold "fluxcd.io" is not parsed: the
// same manifests come out (an escaped group still counts), only the parse's
// debug message is gone.
TEST_F(FluxCrawler, FilesOutsideFluxGroupsGiveNothingAtEveryLevel) {
  write("apps/release.yaml", release("apps", "", "1.2.3"));
  // The escape reaches YAML as \x2e inside double quotes and decodes to a dot, so the raw text
  // never contains "fluxcd.io" although the parsed group does.
  write("infra/repo.yaml",
        "apiVersion: \"source.toolkit.fluxcd\\x2eio/v1\"\nkind: HelmRepository\n"
        "metadata:\n  name: charts\n  namespace: apps\nspec:\n  url: https://charts.example.com\n");
  write("broken.yaml", "a: [\n");
  auto atDebug = discover();
  // Taking the log here also empties it; otherwise the final check would still find this message.
  EXPECT_NE(take().find("broken.yaml"), std::string::npos);
  core::log::SetLevel(core::log::LevelInfo);
  EXPECT_EQ(discover(), atDebug);
  ASSERT_EQ(atDebug.size(), 1u);
  EXPECT_EQ(decode(atDebug[0])["sources"]["helmrelease"]["spec"]["url"], "https://charts.example.com");
  EXPECT_EQ(take().find("broken.yaml"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::flux
