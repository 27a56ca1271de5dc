/*
 * Drives the Helm crawler end to end: a test writes chart and values files, runs discover with
 * options given as YAML, and decodes the returned manifests to compare single fields. Manifests
 * are picked by position, so the assertions also fix the order in which they come out. What is
 * skipped or refused is checked through the log text from take or the message from refusal.
 * Options such as ignorecontainer narrow a run to one kind of manifest, which keeps the expected
 * counts small.
 */
#include "pkg/plugins/autodiscovery/helm/helm.hpp"

#include <gtest/gtest.h>

#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::helm {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class HelmCrawler : public common::testing::CrawlerOf<Helm> {};

constexpr const char* kChart =
    "apiVersion: v2\nname: web\nversion: 0.1.0\n"
    "dependencies:\n"
    "  - {name: local, version: 1.0.0}\n"
    "  - {name: path, version: 1.0.0, repository: 'file://../path'}\n"
    "  - {name: oci, version: 2.0.0, repository: 'oci://ghcr.io/org/charts'}\n"
    "  - {name: org/dep, version: 1.2.3, repository: 'https://charts.example.com:8443/stable'}\n";

TEST_F(HelmCrawler, RemoteDependenciesOnlyAtTheirIndex) {
  write("charts/web/Chart.yaml", kChart);
  auto manifests = discover("{ignorecontainer: true, skippackaging: true, versionincrement: patch}", "repo", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  Value oci = decode(manifests[0]);
  EXPECT_EQ(oci["name"], "Bump dependency \"oci\" for Helm chart \"web\"");
  EXPECT_EQ(oci["sources"]["helmchart"]["spec"]["url"], "oci://ghcr.io/org/charts");
  EXPECT_EQ(oci["sources"]["helmchart"]["spec"]["versionfilter"]["pattern"], "*");
  // The index is the place in the file's own list, with the two skipped entries counted: oci is
  // the third entry, hence 2.
  EXPECT_EQ(oci["conditions"]["oci"]["spec"]["key"], "$.dependencies[2].name");
  EXPECT_EQ(oci["conditions"]["oci"]["spec"]["file"], "charts/web/Chart.yaml");
  EXPECT_EQ(oci["conditions"]["oci"]["scmid"], "repo");
  EXPECT_EQ(oci["actions"]["pr"]["title"],
            "deps: update Helm chart dependency to {{ source \"helmchart\" }}");
  Value dep = decode(manifests[1]);
  // The slash of org/dep becomes an underscore in the resource id, while the visible texts keep
  // the name as written.
  const Value& target = dep["targets"]["org_dep"];
  EXPECT_EQ(target["kind"], "helmchart");
  EXPECT_EQ(target["name"], "Bump Helm chart dependency \"org/dep\" for Helm chart \"web\"");
  // The target splits the path that the condition holds whole: name is the chart's directory and
  // file is relative to it.
  EXPECT_EQ(target["spec"]["file"], "Chart.yaml");
  EXPECT_EQ(target["spec"]["name"], "charts/web");
  EXPECT_EQ(target["spec"]["key"], "$.dependencies[3].version");
  EXPECT_EQ(target["spec"]["skippackaging"], true);
  EXPECT_EQ(target["spec"]["versionincrement"], "patch");
  EXPECT_EQ(target["sourceid"], "helmchart");
  EXPECT_TRUE(contains(take(), "Ignoring dependency \"local\" for chart \"web\" as it is a local dependency"));
}

TEST_F(HelmCrawler, CredentialsNeedTheHostWithItsPort) {
  write("Chart.yaml", kChart);
  // Both spellings of the host are configured, and the dependency's URL has port 8443. A lookup by
  // bare host name would pick the username bare and fail the test.
  auto manifests = discover(
      "{ignorecontainer: true, auths: {'charts.example.com': {username: bare}, 'charts.example.com:8443': "
      "{username: ported, password: pw}}}");
  ASSERT_EQ(manifests.size(), 2u);
  Value dep = decode(manifests[1]);
  EXPECT_EQ(dep["sources"]["helmchart"]["spec"]["username"], "ported");
  EXPECT_EQ(dep["sources"]["helmchart"]["spec"]["password"], "pw");
  EXPECT_EQ(dep["targets"]["org_dep"]["spec"]["name"], ".") << "a chart at the root";
  // ghcr.io has no entry in auths, so its source has no username key at all, rather than an empty
  // one.
  EXPECT_FALSE(decode(manifests[0])["sources"]["helmchart"]["spec"].contains("username"));
}

// Without a version filter the pattern is a plain "*", as the first test shows. A given filter
// with the same "*" is instead rewritten to start from the dependency's version 1.2.3; the test
// pins that the version appears, not the exact text.
TEST_F(HelmCrawler, GivenVersionFilterStartsAboveTheCurrentVersion) {
  write("Chart.yaml", kChart);
  auto manifests = discover("{ignorecontainer: true, versionfilter: {kind: semver, pattern: '*'}}");
  ASSERT_EQ(manifests.size(), 2u);
  Value dep = decode(manifests[1]);
  EXPECT_EQ(dep["sources"]["helmchart"]["spec"]["versionfilter"]["kind"], "semver");
  EXPECT_NE(dep["sources"]["helmchart"]["spec"]["versionfilter"]["pattern"], "*");
  EXPECT_TRUE(contains(dep["sources"]["helmchart"]["spec"]["versionfilter"]["pattern"].get<std::string>(), "1.2.3"));
}

TEST_F(HelmCrawler, RulesNameChartDirectoriesDependenciesAndContainers) {
  write("charts/web/Chart.yaml", kChart);
  write("charts/web/values.yaml", "image: {repository: nginx, tag: '1.25'}\n");
  write("charts/api/Chart.yaml", kChart);
  // Two charts with two remote dependencies each, plus one image, make 5. Ignoring charts/api
  // takes away 2. Ignoring oci takes one from each chart when its 2.0.0 is in range: ">=2" leaves
  // 3, "<2" leaves 5. An only rule on containers drops the dependencies too, leaving 1, and
  // "~1.24" does not cover tag 1.25, leaving 0. An only rule on org/dep keeps one manifest per
  // chart and drops the image.
  struct Case {
    const char* opts;
    size_t count;
  } cases[] = {
      {"{digest: false}", 5},
      {"{digest: false, ignore: [{path: charts/api}]}", 3},
      {"{digest: false, ignore: [{dependencies: {oci: '>=2'}}]}", 3},
      {"{digest: false, ignore: [{dependencies: {oci: '<2'}}]}", 5},
      {"{digest: false, only: [{containers: {nginx: ''}}]}", 1},
      {"{digest: false, only: [{containers: {nginx: '~1.24'}}]}", 0},
      {"{digest: false, only: [{dependencies: {org/dep: '1.2.3'}}]}", 2},
      {"{ignorecontainer: true, ignorechartdependency: true}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(discover(c.opts).size(), c.count) << c.opts;
}

// A rule without any field is an error, not a rule that matches everything. The message names the
// list it is from and counts rules from 1.
TEST_F(HelmCrawler, EmptyRuleIsRefused) {
  EXPECT_EQ(refusal("{only: [{}]}"),
            "invalid only spec: rule 1 has no valid fields (path, dependencies, or containers must be specified)");
}

// Five image entries are written and three count. With digests off, notag has nothing to bump, and
// chart/ci holds a values file but no chart file. Chart.yml is accepted as a chart file like
// Chart.yaml.
TEST_F(HelmCrawler, ValuesImagesAndTheirPaths) {
  write("chart/Chart.yml", "name: chart\nversion: 0.1.0\n");
  write("chart/values.yaml",
        "image: {registry: /reg.example.com:5000/, repository: /team/app/, tag: 1.10}\n"
        "images:\n"
        "  z: {repository: zed, tag: 2.0.0@sha256:abc}\n"
        "  a.b: {registry: ghcr.io, repository: 'dotted@sha256:def', tag: 3.0.0}\n"
        "  notag: {repository: skipped}\n"
        "other: [1, 2]\n");
  write("chart/ci/values.yaml", "image: {repository: never, tag: 1.0.0}\n");
  auto manifests = discover("{digest: false, skippackaging: true}");
  ASSERT_EQ(manifests.size(), 3u);
  Value first = decode(manifests[0]);
  // Outer slashes are trimmed before the parts are joined: "/reg.example.com:5000/" and
  // "/team/app/" give reg.example.com:5000/team/app.
  EXPECT_EQ(first["name"], "deps(helm): bump image \"reg.example.com:5000/team/app\" tag for chart \"chart\"");
  EXPECT_EQ(first["sources"]["image"]["spec"]["image"], "reg.example.com:5000/team/app");
  const Value& registry = first["conditions"]["reg.example.com:5000_team_app-registry"];
  EXPECT_EQ(registry["spec"]["key"], "$.image.registry");
  // The condition is compared with what the file holds, so it keeps the slashes that the source's
  // image name has lost.
  EXPECT_EQ(registry["spec"]["value"], "/reg.example.com:5000/");
  EXPECT_EQ(registry["spec"]["file"], "chart/values.yaml");
  EXPECT_EQ(first["conditions"]["reg.example.com:5000_team_app-repository"]["spec"]["value"], "/team/app/");
  const Value& target = first["targets"]["reg.example.com:5000_team_app"];
  EXPECT_EQ(target["spec"]["key"], "$.image.tag");
  EXPECT_EQ(target["spec"]["file"], "values.yaml");
  EXPECT_EQ(target["spec"]["name"], "chart");
  EXPECT_EQ(target["sourceid"], "image");
  // Read as a number, the unquoted 1.10 would turn into 1.1 and the filter would admit older tags.
  EXPECT_EQ(first["sources"]["image"]["spec"]["versionfilter"]["pattern"], ">=1.10") << "the tag as written";

  // a.b comes out before z although the file lists z first. The digest in its repository is left
  // out of the id, which is ghcr.io_dotted.
  Value dotted = decode(manifests[1]);
  // The quotes keep a.b one step of the path; bare, its dot would read as a step from a to b.
  EXPECT_EQ(dotted["targets"]["ghcr.io_dotted"]["spec"]["key"], "$.images.'a.b'.tag");
  EXPECT_EQ(dotted["conditions"]["ghcr.io_dotted-repository"]["spec"]["value"], "dotted@sha256:def")
      << "the condition holds against the file as written";
  Value zed = decode(manifests[2]);
  // The digest is cut off before the filter is built: "2.0.0@sha256:abc" gives ">=2.0.0".
  EXPECT_EQ(zed["sources"]["image"]["spec"]["versionfilter"]["pattern"], ">=2.0.0");
  // The entry has no registry in the file, so there is no value that a registry condition could
  // check.
  EXPECT_FALSE(zed["conditions"].contains("zed-registry"));
  for (const auto& m : manifests) EXPECT_FALSE(contains(m, "never") || contains(m, "skipped")) << m;
}

TEST_F(HelmCrawler, ImageWithoutTagReadsLatest) {
  write("Chart.yaml", "name: c\n");
  write("values.yaml", "image: {repository: app}\nimages: {b: {repository: other, tag: 1.0.0}}\n");
  // Digests are on by default, so the image without a tag still gives a manifest, with its digest
  // read at latest. The run with digests off below has nothing left to update for it and logs that
  // instead.
  auto digest = discover();
  ASSERT_EQ(digest.size(), 2u);
  Value d = decode(digest[0]);
  EXPECT_EQ(d["name"], "deps(helm): bump image \"app\" digest for chart \".\"");
  EXPECT_EQ(d["sources"]["image-digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(d["targets"]["app"]["sourceid"], "image-digest");
  Value both = decode(digest[1]);
  EXPECT_EQ(both["sources"]["image"]["name"], "get latest \"other\" container tag");
  // A tagged image gets both sources in one manifest, and the digest source depends on the tag
  // source, so the tag is settled first.
  EXPECT_EQ(both["sources"]["image-digest"]["dependson"][0], "image");

  auto tags = discover("{digest: false}");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_TRUE(contains(tags[0], "other")) << tags[0];
  EXPECT_TRUE(contains(take(), "No source spec detected"));
}

TEST_F(HelmCrawler, UndecodableValuesFileSkipsOnlyItsChart) {
  write("a/Chart.yaml", "name: a\ndependencies: [{name: d, version: 1.0.0, repository: 'https://x.test'}]\n");
  // A plain string stands where a mapping is expected. That costs chart a its images only: its
  // dependency d is still found, and chart b is not affected.
  write("a/values.yaml", "image: nginx:1.25\n");
  write("b/Chart.yaml", "name: b\n");
  write("b/values.yaml", "image: {repository: app, tag: 1.0.0}\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_TRUE(contains(manifests[0], "Bump dependency \"d\"")) << manifests[0];
  EXPECT_TRUE(contains(manifests[1], "bump image \"app\"")) << manifests[1];
}

// Only the image entries of a plainly laid out values file are parsed; what
// the rest of the file holds still counts as in a parse of the whole file.
TEST_F(HelmCrawler, ValuesFilesReadAsAWhole) {
  const std::string plain = "image:\n  repository: app\n  tag: 1.10  # as written\nreplicas: 1\n";
  write("plain/Chart.yaml", "name: plain\n");
  // The image line under config is text inside a block scalar, not a second key.
  write("plain/values.yaml", "# a comment\n" + plain + "config: |\n  image: not this one\n");
  write("broken/Chart.yaml", "name: broken\n");
  // The error and, in the next chart, the duplicate key come after a complete image entry. A
  // reader that stopped once it had the image would give manifests for both.
  write("broken/values.yaml", plain + "other: a: b\n");
  write("twice/Chart.yaml", "name: twice\n");
  write("twice/values.yaml", plain + "x: 1\nx: 2\n");
  write("alias/Chart.yaml", "name: alias\n");
  // The image is only an alias here, so its repository and tag can be had only by resolving the
  // anchor under base.
  write("alias/values.yaml", "base: &b\n  repository: aliased\n  tag: 2.0.0\nimage: *b\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_TRUE(contains(manifests[0], "bump image \"aliased\"")) << manifests[0];
  Value v = decode(manifests[1]);
  EXPECT_EQ(v["name"], "deps(helm): bump image \"app\" tag for chart \"plain\"");
  EXPECT_EQ(v["sources"]["image"]["spec"]["versionfilter"]["pattern"], ">=1.10");
  const std::string log = take();
  EXPECT_TRUE(contains(log, "broken/values.yaml: yaml: line 5: mapping values are not allowed in this context")) << log;
  EXPECT_TRUE(contains(log, "twice/values.yaml: yaml: line 6: mapping key \"x\" already defined at line 5")) << log;
}

// Likewise for the name and dependencies of a chart file.
TEST_F(HelmCrawler, ChartFilesReadAsAWhole) {
  const std::string deps = "dependencies:\n  - name: d\n    version: 1.0.0\n    repository: 'https://x.test'\n";
  // The indented name line belongs to the notes text and must not replace the chart's name.
  write("plain/Chart.yaml", "apiVersion: v2\nname: plain\nannotations:\n  notes: |\n    name: not this one\n" + deps);
  // One name line and four dependency lines put the faulty line at 6; the duplicate x in the next
  // chart is at 7.
  write("broken/Chart.yaml", "name: broken\n" + deps + "other: a: b\n");
  write("twice/Chart.yaml", "name: twice\n" + deps + "x: 1\nx: 2\n");
  write("alias/Chart.yaml", "base: &b\n  - {name: aliased, version: 1.0.0, repository: 'https://x.test'}\nname: alias\n"
                            "dependencies: *b\n");
  auto manifests = discover("{ignorecontainer: true}");
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(decode(manifests[0])["name"], "Bump dependency \"aliased\" for Helm chart \"alias\"");
  EXPECT_EQ(decode(manifests[1])["name"], "Bump dependency \"d\" for Helm chart \"plain\"");
  const std::string log = take();
  EXPECT_TRUE(contains(log, "broken/Chart.yaml: yaml: line 6: mapping values are not allowed in this context")) << log;
  EXPECT_TRUE(contains(log, "twice/Chart.yaml: yaml: line 7: mapping key \"x\" already defined at line 6")) << log;
}

TEST_F(HelmCrawler, MirrorConditionNamesTheImageAsWritten) {
  write("Chart.yaml", "name: c\n");
  write("values.yaml", "image: {registry: mirror.test, repository: cache/app, tag: 1.0.0}\n");
  // Both modes are run because the mirror condition takes its input from a different source in
  // each: image-digest with digests on, image with them off.
  for (bool digest : {true, false}) {
    auto manifests = discover(std::string("{digest: ") + (digest ? "true" : "false") +
                              ", registrymappings: {mirror.test/cache: upstream.test}}");
    ASSERT_EQ(manifests.size(), 1u);
    Value m = decode(manifests[0]);
    const Value& mirror = m["conditions"]["mirror.test_cache_app-mirror"];
    EXPECT_EQ(mirror["spec"]["image"], "mirror.test/cache/app");
    EXPECT_EQ(mirror["sourceid"], digest ? "image-digest" : "image");
    // The mapping replaces the prefix mirror.test/cache by upstream.test, so mirror.test/cache/app
    // is looked up as upstream.test/app. The conditions keep the mirror's name, since that is what
    // the file holds.
    EXPECT_EQ(m["sources"]["image"]["spec"]["image"], "upstream.test/app");
    EXPECT_EQ(m["conditions"]["mirror.test_cache_app-registry"]["spec"]["value"], "mirror.test");
  }
}

TEST_F(HelmCrawler, HostileTextsStayInsideTheirScalars) {
  // Once YAML has read the name it holds a single quote, a line break and a template expression.
  // Filled in unescaped, the quote would end the scalar and the next line could become a key of
  // its own; the manifest must still decode with its one condition.
  write("Chart.yaml",
        "name: c\ndependencies: [{name: \"x'\\n  evil: 1 {{ env }}\", version: 1.0.0, repository: 'https://x.test'}]\n");
  auto manifests = discover("{ignorecontainer: true}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["conditions"].size(), 1u);
  EXPECT_FALSE(m.contains("evil"));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::helm
