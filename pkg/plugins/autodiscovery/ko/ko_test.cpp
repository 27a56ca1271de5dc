/*
 * Runs the ko crawler over small file trees and checks the manifests it returns and what it logs.
 * Each test writes its files first, then calls discover(), which builds a new crawler from YAML
 * options and crawls the fixture's directory. The manifests are compared decoded, so layout does
 * not matter except where the raw text is searched. Log text piles up until take() fetches it, so
 * a test that checks messages drops the earlier ones first.
 */
#include "pkg/plugins/autodiscovery/ko/ko.hpp"

#include <gtest/gtest.h>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::ko {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class KoCrawler : public common::testing::CrawlerTest {
 protected:
  // The scm id is passed empty, so the expected targets carry no scmid.
  std::vector<std::string> discover(const std::string& opts = "{}", const std::string& action = "") {
    return crawl(Ko::New(options(opts), dir.path(), "", action));
  }
  static std::string key(const Value& m) { return target(m)["spec"]["key"]; }
};

// The zeta path stands before the app path to show that file order does not decide the output
// order. The app override and the default share one image, and `builds` is a key the crawler does
// not read.
constexpr const char* kKo =
    "defaultBaseImage: cgr.dev/chainguard/static:1.0.0\n"
    "baseImageOverrides:\n"
    "  github.com/org/zeta/cmd/z: alpine:3.18\n"
    "  github.com/org/app/cmd/tool: cgr.dev/chainguard/static:1.0.0\n"
    "builds: [{id: app}]\n";

// With digests off, each of the three images is followed by its tag alone.
TEST_F(KoCrawler, OverridesThenTheDefault) {
  write(".ko.yaml", kKo);
  auto manifests = discover("{digest: false}", "pr");
  ASSERT_EQ(manifests.size(), 3u);
  Value tool = decode(manifests[0]);
  // The tag 1.0.0 has three numeric parts, which gives the filter with {2} further dotted groups
  // and the constraint >=1.0.0.
  EXPECT_EQ(tool, withSources(R"({
    "name": "deps: bump container image \"cgr.dev/chainguard/static\"",
    "actions": {"pr": {"title": "deps: bump container image \"cgr.dev/chainguard/static\" to {{ source \"cgr.dev/chainguard/static\" }}"}},
    "targets": {
      "cgr.dev/chainguard/static": {
              "name": "deps: bump container image \"cgr.dev/chainguard/static\" to {{ source \"cgr.dev/chainguard/static\" }}",
              "kind": "yaml",
              "spec": {"file": ".ko.yaml", "key": "$.baseImageOverrides.'github.com/org/app/cmd/tool'"},
              "sourceid": "cgr.dev/chainguard/static",
              "transformers": [{"addprefix": "cgr.dev/chainguard/static:"}]}}})",
                              {{"cgr.dev/chainguard/static",
                                tagSource("cgr.dev/chainguard/static", "^\\d*(\\.\\d*){2}$", ">=1.0.0",
                                          "container image")}}))
      << manifests[0];
  // Searched in the raw text because decoding would hide the quoting. The inner single quotes keep
  // the dots of github.com from splitting the key.
  EXPECT_TRUE(contains(manifests[0], "key: \"$.baseImageOverrides.'github.com/org/app/cmd/tool'\"")) << manifests[0];
  EXPECT_EQ(key(decode(manifests[1])), "$.baseImageOverrides.'github.com/org/zeta/cmd/z'") << "import paths in byte order";
  Value def = decode(manifests[2]);
  EXPECT_EQ(key(def), "$.defaultBaseImage");
  EXPECT_EQ(def["sources"], tool["sources"]) << "the same image, the same identifiers";
}

// Digests are on by default here: a tagged image gets a tag and a digest source, an untagged one
// only a digest source for "latest", and one with a digest but no tag is skipped. Three images
// thus give two manifests.
TEST_F(KoCrawler, DigestShapes) {
  write(".ko.yaml",
        "defaultBaseImage: alpine\n"
        "baseImageOverrides:\n  a/b: 'alpine:3.18'\n  c/d: 'alpine@sha256:0123'\n");
  take();
  auto manifests = discover("{}", "pr");
  EXPECT_TRUE(contains(take(), "ignoring image \"alpine@sha256:0123\" because it has a digest but we can't identify "
                               "the tag"));
  ASSERT_EQ(manifests.size(), 2u);
  Value both = decode(manifests[0]);
  EXPECT_EQ(both["actions"]["pr"]["title"], "deps: bump container image digest for \"alpine:{{ source \"alpine\" }}\"");
  EXPECT_EQ(target(both)["name"], "deps: bump container image digest for \"alpine:3.18\"");
  EXPECT_EQ(target(both)["sourceid"], "alpine-digest");
  EXPECT_EQ(both["sources"]["alpine-digest"]["name"], "get latest container image digest for \"alpine:3.18\"");
  Value latest = decode(manifests[1]);
  EXPECT_FALSE(latest["sources"].contains("alpine"));
  EXPECT_EQ(latest["sources"]["alpine-digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(latest["actions"]["pr"]["title"], "deps: bump container image digest for \"alpine:latest\"");
  EXPECT_EQ(key(latest), "$.defaultBaseImage");

  // Without digests the untagged default has nothing to follow, so only alpine:3.18 is left.
  auto tagsOnly = discover("{digest: false}");
  EXPECT_EQ(tagsOnly.size(), 1u);
  EXPECT_TRUE(contains(take(), "\nNo source spec detected"));
}

// The default pattern takes the exact base name .ko.yaml, so ko.yaml and app.ko.yaml stay out, and
// the two files of the wrong shape give nothing. That leaves the root file and services/api.
TEST_F(KoCrawler, FilesAndRules) {
  write(".ko.yaml", "defaultBaseImage: alpine:3.18\n");
  write("ko.yaml", "defaultBaseImage: alpine:3.18\n");
  write("services/api/.ko.yaml", "defaultBaseImage: debian:12.1\n");
  write("services/web/app.ko.yaml", "defaultBaseImage: debian:12.1\n");
  write("list/.ko.yaml", "- defaultBaseImage: alpine:3.18\n");
  write("typed/.ko.yaml", "baseImageOverrides: [alpine:3.18]\n");
  take();
  EXPECT_EQ(discover("{digest: false}").size(), 2u) << "the files that do not decode are passed over";
  EXPECT_TRUE(contains(take(), "Ko file \"list\" found in \"" + dir.path() + "/list\""));
  // The star also matches an empty string, so .ko.yaml still counts and app.ko.yaml joins it;
  // ko.yaml lacks the leading dot.
  EXPECT_EQ(discover("{digest: false, files: ['*.ko.yaml']}").size(), 3u);
  EXPECT_EQ(discover("{digest: false, ignore: [{path: 'services/*/.ko.yaml'}]}").size(), 1u);
  EXPECT_EQ(discover("{digest: false, ignore: [{images: [alpine]}]}").size(), 1u);
  EXPECT_EQ(discover("{digest: false, only: [{images: [debian]}]}").size(), 1u);
  // A rule with no fields is refused when the crawler is built, before a file is looked for.
  auto bad = Ko::New(*yaml::Decode("{only: [{}]}"), dir.path(), "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid only spec: rule 1 has no valid fields (path or images must be specified)");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::ko
