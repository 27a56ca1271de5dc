/*
 * Runs the Helmfile crawler on small files and compares its manifests, log and errors with what is
 * expected. kHelmfile is the shared input, and the expected counts start from its two usable
 * releases. The checks on skipped entries read debug messages, so they need the debug level at
 * which the fixture starts.
 */
#include "pkg/plugins/autodiscovery/helmfile/helmfile.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::helmfile {
namespace {

class HelmfileCrawler : public common::testing::CrawlerOf<Helmfile> {};

// The names a and ab overlap, so matching without the slash would show. Releases 0 and 1 give
// nothing, one for lack of a declared repository and one for lack of a version; web at index 2 and
// api at index 3 remain.
constexpr const char* kHelmfile =
    "repositories:\n"
    "  - {name: a, url: 'https://a.example.com/charts'}\n"
    "  - {name: ab, url: 'https://ghcr.io/org', oci: true}\n"
    "releases:\n"
    "  - {name: local, chart: ./charts/local, version: 1.0.0}\n"
    "  - {name: unversioned, chart: a/app}\n"
    "  - {name: web, chart: a/web, version: 1.2.3}\n"
    "  - {name: api, chart: ab/app, version: 2.0.0}\n";

TEST_F(HelmfileCrawler, ReleasesOfDeclaredRepositoriesWithAVersion) {
  write("deploy/helmfile.yaml", kHelmfile);
  // This file has the key but with the wrong type, and the next one lacks it. Neither may add a
  // manifest or end the crawl.
  write("other.yml", "releases: not-a-list\n");
  write("notes.yaml", "just: text\n");
  auto manifests = discover("{auths: {ghcr.io: {token: t0k, username: u, password: p}}}", "repo", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  Value web = decode(manifests[0]);
  EXPECT_EQ(web["name"], "Bump \"web\" Helm Chart version for Helmfile \"deploy/helmfile.yaml\"");
  EXPECT_EQ(web["sources"]["web"]["spec"]["url"], "https://a.example.com/charts");
  EXPECT_EQ(web["sources"]["web"]["spec"]["name"], "web");
  // The credentials are for ghcr.io, so the source on a.example.com gets no token key.
  EXPECT_FALSE(web["sources"]["web"]["spec"].contains("token"));
  EXPECT_EQ(web["conditions"]["web"]["spec"]["key"], "$.releases[2].chart");
  EXPECT_EQ(web["conditions"]["web"]["spec"]["value"], "a/web");
  EXPECT_EQ(web["targets"]["web"]["spec"]["key"], "$.releases[2].version");
  EXPECT_EQ(web["targets"]["web"]["spec"]["file"], "deploy/helmfile.yaml");
  EXPECT_EQ(web["targets"]["web"]["scmid"], "repo");
  EXPECT_EQ(web["targets"]["web"]["name"], "deps(helmfile): update \"web\" Helm Chart version to {{ source \"web\"}}");
  EXPECT_EQ(web["actions"]["pr"]["title"], web["targets"]["web"]["name"]);
  Value api = decode(manifests[1]);
  EXPECT_EQ(api["sources"]["api"]["spec"]["url"], "oci://ghcr.io/org") << "the chart ab/app belongs to ab";
  EXPECT_EQ(api["sources"]["api"]["spec"]["name"], "app");
  EXPECT_EQ(api["sources"]["api"]["spec"]["token"], "t0k");
  std::string logged = take();
  EXPECT_NE(logged.find("repository not identified for release \"./charts/local\", skipping"), std::string::npos);
  EXPECT_NE(logged.find("no version specified for release \"a/app\", skipping"), std::string::npos);
}

TEST_F(HelmfileCrawler, LaterDocumentsAreNotRead) {
  write("helmfile.yaml", std::string("environments: {default: {}}\n---\n") + kHelmfile);
  EXPECT_TRUE(discover().empty());
}

TEST_F(HelmfileCrawler, Rules) {
  write("helmfile.yaml", kHelmfile);
  struct Case {
    const char* opts;
    size_t count;
  } cases[] = {
      {"{only: [{repositories: ['oci://ghcr.io/org']}]}", 1},
      {"{ignore: [{charts: {web: '>=1.2'}}]}", 1},
      {"{ignore: [{charts: {web: '<1'}}]}", 2},
      {"{ignore: [{path: 'helm*.yaml'}]}", 0},
      {"{versionfilter: {kind: semver, pattern: '*'}}", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(discover(c.opts).size(), c.count) << c.opts;
}

TEST_F(HelmfileCrawler, UnknownOptionKeysAreRefused) {
  for (const char* opts : {"{digest: false}", "{versionfiltr: {kind: semver}}"}) {
    auto c = Helmfile::New(options(opts), dir.path(), "", "");
    ASSERT_FALSE(c) << opts;
    EXPECT_TRUE(c.error().message().starts_with("invalid spec: ")) << c.error().message();
  }
  // Keys in another case pass, and New succeeds although the test never creates the directory sub.
  auto ok = Helmfile::New(options("{RootDir: sub, VersionFilter: {kind: semver}}"), dir.path(), "", "");
  EXPECT_TRUE(ok) << ok.error().message();
  // A rule error keeps its own prefix and does not get "invalid spec: " put before it.
  EXPECT_EQ(refusal("{ignore: [{}]}"),
            "invalid ignore spec: rule 1 has no valid fields (path, repositories, or charts must be specified)");
}

// Below debug level a file that cannot hold "releases" is not parsed: the
// same manifests come out, only the parse's debug message is gone.
TEST_F(HelmfileCrawler, FilesWithoutReleasesGiveNothingAtEveryLevel) {
  write("deploy/helmfile.yaml", kHelmfile);
  // The unclosed bracket makes a parse fail, so the file's name in the log tells whether it was
  // parsed.
  write("broken.yaml", "a: [\n");
  auto atDebug = discover();
  // Taking the log here also empties it; otherwise the last check would find this earlier message.
  EXPECT_NE(take().find("broken.yaml"), std::string::npos);
  core::log::SetLevel(core::log::LevelInfo);
  EXPECT_EQ(discover(), atDebug);
  EXPECT_EQ(atDebug.size(), 2u);
  EXPECT_EQ(take().find("broken.yaml"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::helmfile
