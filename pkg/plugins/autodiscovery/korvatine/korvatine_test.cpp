/*
 * Checks the policy crawler from reference splitting up to finished manifests. Tests write compose
 * files into the fixture's directory, call discover() with YAML options and, where needed, an scm
 * id and an action id, and then look at the decoded manifests. take() returns the log collected so
 * far, which shows why an entry was dropped or a pattern fell back. refusal() gives the message of
 * options that are not accepted.
 */
#include "pkg/plugins/autodiscovery/korvatine/korvatine.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::korvatine {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class PolicyCrawler : public common::testing::CrawlerOf<Korvatine> {};

// The second entry has neither a name nor a version; both may be left out.
constexpr const char* kCompose = "policies:\n  - name: a\n    policy: org/a:1.2.0\n  - policy: org/b\n";

// Compares one manifest in full, with scm and action set, and then only what differs in the second
// one.
TEST_F(PolicyCrawler, OneManifestPerPolicy) {
  write("korvatine-compose.yaml", kCompose);
  auto manifests = discover("{}", "origin", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  Value m = decode(manifests[0]);
  const std::string title = "deps(korvatine): bump \"org/a\" policy to {{ source \"version\"}}";
  // The title and tag still hold their `source "version"` expressions, since these are resolved
  // when the manifest runs. The version filter has no regex key, although the crawler passes "*"
  // for it.
  EXPECT_EQ(m, Value::parse(R"({
    "name": "deps(korvatine/policy): bump \"org/a\" Korvatine policy version",
    "actions": {"pr": {"title": "deps(korvatine): bump \"org/a\" policy to {{ source \"version\"}}"}},
    "sources": {
      "version": {"name": "Get latest \"org/a\" Korvatine policy version", "kind": "dockerimage",
                  "spec": {"image": "org/a", "versionfilter": {"kind": "semver", "pattern": "*"}}},
      "digest": {"name": "Get latest \"org/a\" Korvatine policy digest", "kind": "dockerdigest",
                 "dependson": ["version"], "spec": {"image": "org/a", "tag": "{{ source \"version\" }}"}}},
    "targets": {
      "compose": {"name": "deps(korvatine): bump \"org/a\" policy to {{ source \"version\"}}", "kind": "yaml",
                  "scmid": "origin", "spec": {"file": "korvatine-compose.yaml", "key": "$.policies[0].policy"},
                  "transformers": [{"addprefix": "org/a:"}], "sourceid": "digest"}}})"))
      << manifests[0];
  Value b = decode(manifests[1]);
  EXPECT_EQ(b["sources"]["version"]["spec"]["image"], "org/b");
  EXPECT_EQ(b["targets"]["compose"]["spec"]["key"], "$.policies[1].policy");
  EXPECT_EQ(b["sources"]["version"]["spec"]["versionfilter"]["pattern"], "*");
}

// Covers the three ways to a pattern once a filter is given: from a usable version, from none, and
// from "latest".
TEST_F(PolicyCrawler, VersionFilterGivesThePatternAboveTheVersion) {
  write("korvatine-compose.yaml", "policies:\n  - policy: org/a:1.2.0\n  - policy: org/b\n  - policy: org/c:latest\n");
  auto manifests = discover("{versionfilter: {kind: semver, pattern: minor}}");
  ASSERT_EQ(manifests.size(), 3u);
  auto pattern = [&](size_t i) {
    return decode(manifests[i])["sources"]["version"]["spec"]["versionfilter"]["pattern"].get<std::string>();
  };
  // The expected pattern comes from the filter itself, so the test checks that the file's version
  // reaches it and not how the pattern is worked out.
  auto f = core::versionfilter::Filter{};
  f.Kind = "semver";
  f.Pattern = "minor";
  EXPECT_EQ(pattern(0), *f.GreaterThanPattern("1.2.0"));
  EXPECT_EQ(pattern(1), "*");
  EXPECT_EQ(pattern(2), "*");
  std::string log = take();
  // Comes from org/b, whose empty version gives no pattern.
  EXPECT_TRUE(contains(log, "building version filter pattern: ")) << log;
  EXPECT_TRUE(contains(log, "latest version detected")) << log;
  EXPECT_TRUE(contains(log, "No version detected")) << log;
}

// The cases with port 5000 show that a colon before the last slash belongs to the name;
// org/a:1.2:x shows that a second colon ends the version.
TEST_F(PolicyCrawler, PolicyNames) {
  struct Case {
    std::string ref, name, version;
  } cases[] = {
      {"org/a:1.2.0", "org/a", "1.2.0"},
      {"org/a:1.2.0@sha256:abcd", "org/a", "1.2.0"},
      {"org/a@sha256:abcd", "org/a", ""},
      {"org/a", "org/a", ""},
      {"org/a:1.2:x", "org/a", "1.2"},
      {"ghcr.io:5000/org/a:1.2.0", "ghcr.io:5000/org/a", "1.2.0"},
      {"localhost:5000/a", "localhost:5000/a", ""},
  };
  for (const auto& c : cases) {
    auto p = getPolicyName(c.ref);
    ASSERT_TRUE(p) << c.ref;
    EXPECT_EQ(p->name, c.name) << c.ref;
    EXPECT_EQ(p->version, c.version) << c.ref;
  }
  // Nothing is left of these once the version or the digest is cut off.
  for (const char* empty : {"", ":1.0", "@sha256:x"}) {
    auto p = getPolicyName(empty);
    ASSERT_FALSE(p) << empty;
    EXPECT_EQ(p.error().message(), "policy name is empty");
  }
}

TEST_F(PolicyCrawler, FilesFound) {
  // The default names are matched whole, so the "my-" prefix keeps this file out, while hidden
  // directories are still searched.
  write("my-korvatine-compose.yaml", kCompose);
  write(".hidden/update-compose.yaml", "policies:\n  - policy: org/h:1.0.0\n");
  EXPECT_EQ(discover().size(), 1u) << "only the hidden update-compose.yaml";

  std::filesystem::remove(std::filesystem::path(dir.path()) / "my-korvatine-compose.yaml");
  std::filesystem::remove_all(std::filesystem::path(dir.path()) / ".hidden");
  write("korvatine-compose.yaml", kCompose);
  // Two matching patterns times two policies give four manifests.
  EXPECT_EQ(discover("{files: ['*compose*.yaml', '*.yaml']}").size(), 4u) << "listed once per matching pattern";
}

TEST_F(PolicyCrawler, RootDirAndRules) {
  write("korvatine-compose.yaml", "policies:\n  - policy: org/top:1.0.0\n");
  write("sub/korvatine-compose.yaml", kCompose);
  // rootdir narrows the search to "sub", which leaves org/top out, yet the target file is still
  // given relative to the outer root.
  auto manifests = discover("{rootdir: sub}");
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(decode(manifests[0])["targets"]["compose"]["spec"]["file"], "sub/korvatine-compose.yaml");

  // Version 1.2.0 of org/a satisfies ~1.2, while org/b is not named in the rule and is dropped.
  auto only = discover("{rootdir: sub, only: [{policies: {org/a: '~1.2'}}]}");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(decode(only[0])["sources"]["version"]["spec"]["image"], "org/a");
  EXPECT_TRUE(contains(take(), "Ignoring Korvatine policy \"org/b\" from \"sub\", as not matching only rule(s)\n"));
  // Without rootdir both files are read, which makes three policies; the path rule takes the two
  // in "sub" and leaves org/top.
  EXPECT_EQ(discover("{ignore: [{path: 'sub/*'}]}").size(), 1u);
  EXPECT_TRUE(contains(take(), "Ignoring Korvatine policy \"org/a\" from \"sub\", as matching ignore rule(s)\n"));

  EXPECT_EQ(refusal("{ignore: [{policies: {}}]}"),
            "invalid ignore spec: rule 1 has no valid fields (path or policies must be specified)");
}

// An empty list and a text that does not parse give nothing, and neither keeps the file in "c"
// from being read.
TEST_F(PolicyCrawler, BadFilesArePassed) {
  write("a/korvatine-compose.yaml", "policies: []\n");
  write("b/korvatine-compose.yaml", "policies: [unclosed\n");
  write("c/korvatine-compose.yaml", "policies:\n  - policy: org/c:1.0.0\n");
  EXPECT_EQ(discover().size(), 1u);
}

// The credentials are accepted as options, and both manifests are still made. The manifests are
// searched for the user name and the password, the log for the password.
TEST_F(PolicyCrawler, CredentialsStayOutOfManifestsAndLogs) {
  write("korvatine-compose.yaml", kCompose);
  auto manifests = discover("{auths: {ghcr.io: {username: policy-robot, password: policy-secret-pw}}}");
  ASSERT_EQ(manifests.size(), 2u);
  std::string log = take();
  for (const auto& m : manifests) {
    EXPECT_FALSE(contains(m, "policy-robot")) << m;
    EXPECT_FALSE(contains(m, "policy-secret-pw")) << m;
  }
  EXPECT_FALSE(contains(log, "policy-secret-pw")) << log;
}

// The name contains template braces, quotes and line breaks. It ends at the first colon after the
// slash, the one behind "shell", so the text after that colon is not part of the image.
TEST_F(PolicyCrawler, HostileReferenceStaysOneValue) {
  write("korvatine-compose.yaml", "policies:\n  - policy: \"org/{{ x }}\\nit's'\\nshell: x:1.0.0\"\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  // Three keys are name, sources and targets, as no action id was given. An extra key would mean
  // that a line of the name had become YAML of its own.
  EXPECT_EQ(m.size(), 3u) << manifests[0];
  EXPECT_EQ(m["targets"].size(), 1u) << manifests[0];
  // The braces come out escaped, so rendering the manifest later gives the original text back.
  EXPECT_EQ(m["sources"]["version"]["spec"]["image"], "org/{{ \"{{\" }} x {{ \"}}\" }}\nit's'\nshell") << manifests[0];
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::korvatine
