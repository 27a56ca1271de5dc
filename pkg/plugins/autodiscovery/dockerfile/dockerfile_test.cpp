/*
 * Writes small Dockerfiles to disk, runs the crawler over them and checks the manifests that come
 * back, or the log text when there are none. A test writes its files, calls discover with the
 * options as YAML text, and in most cases decodes the manifest to compare single keys. Written
 * files stay for the rest of a test: the same path replaces the input, a new path adds to it. A
 * take() whose result is dropped comes before a log check, so that the check sees just the
 * messages that follow.
 */
#include "pkg/plugins/autodiscovery/dockerfile/dockerfile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::dockerfile {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class DockerfileCrawler : public common::testing::CrawlerOf<Dockerfile> {
 protected:
  // The single manifest made of `content`, as the engine reads it and as plain YAML.
  Value only(const std::string& content, const std::string& opts = "{}") {
    // The path is fixed, so a second call in one test replaces the first content and the count
    // below stays at one.
    write("Dockerfile", content);
    auto manifests = discover(opts);
    EXPECT_EQ(manifests.size(), 1u) << content;
    // A wrong count has already been recorded as a failure; the empty Value keeps manifests[0]
    // from being read when there is none.
    return manifests.size() == 1 ? decode(manifests[0]) : Value();
  }
};

TEST_F(DockerfileCrawler, TagAndDigestShape) {
  // The tag 3.18 has two numeric parts, so the tag filter takes exactly one dot: 3.19 passes,
  // 3.19.1 and 3.19-slim do not. The target writes the value of the digest source, which in turn
  // uses the tag source.
  Value m = only("FROM alpine:3.18\n");
  EXPECT_EQ(m, withSources(R"({
    "name": "deps(dockerfile): bump \"alpine\" digest",
    "targets": {
      "alpine": {"name": "deps: update Docker image \"alpine\" to \"{{ source \"alpine\" }}\"", "kind": "dockerfile",
                 "spec": {"file": "Dockerfile", "instruction": {"keyword": "FROM", "matcher": "alpine:3.18"}},
                 "sourceid": "alpine-digest"}}})",
                           tagAndDigestSources("alpine", "alpine", "^\\d*(\\.\\d*){1}$", ">=3.18")));
  // The old digest is part of the matcher, since the target finds the line by the whole reference
  // as written.
  Value pinned = only("FROM alpine:3.18@sha256:0123\n");
  EXPECT_EQ(pinned["targets"]["alpine"]["spec"]["instruction"]["matcher"], "alpine:3.18@sha256:0123");
}

TEST_F(DockerfileCrawler, UntaggedImages) {
  // Without a tag there is no version to raise: no source named alpine is made, and the digest
  // source asks for the fixed tag latest.
  Value m = only("FROM alpine\n");
  EXPECT_EQ(m["name"], "deps(dockerfile): bump image \"alpine\" digest");
  EXPECT_FALSE(m["sources"].contains("alpine"));
  EXPECT_EQ(m["sources"]["alpine-digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(m["targets"]["alpine"]["spec"]["instruction"]["matcher"], "alpine:latest");
  EXPECT_EQ(m["targets"]["alpine"]["name"], "deps: bump Docker image \"alpine:latest\" digest");
  take();
  // With digests off too, nothing is left to follow, so no manifest is made.
  EXPECT_TRUE(discover("{digest: false}").empty());
  EXPECT_TRUE(contains(take(), "DEBUG: no source spec detected"));

  write("Dockerfile", "FROM alpine@sha256:0123\n");
  EXPECT_TRUE(discover().empty());
  EXPECT_TRUE(contains(take(), "docker digest without specified tag is not supported at the moment for \"alpine\""));
  // The options hold no ignore rule here; the message speaks of a global one because scratch is
  // dropped by the built-in rule.
  write("Dockerfile", "FROM scratch\n");
  EXPECT_TRUE(discover().empty());
  EXPECT_TRUE(contains(take(), "Ignoring Dockerfile \"Dockerfile\" from \".\", as global matching ignore rule(s)"));
}

TEST_F(DockerfileCrawler, BuildArguments) {
  // The matcher of an ARG target is the argument's name, not its value, while the version filter
  // starts from the value 3.18.
  Value arg = only("ARG VERSION=3.17\nARG VERSION=3.18\nFROM alpine:${VERSION}\n", "{digest: false}");
  EXPECT_EQ(arg["sources"]["alpine"]["spec"]["versionfilter"]["pattern"], ">=3.18") << "the later ARG wins";
  EXPECT_EQ(arg["targets"]["alpine"]["spec"]["instruction"], Value::parse(R"({"keyword":"ARG","matcher":"VERSION"})"));

  // V would also find VERSION's line: the FROM line is rewritten instead.
  Value prefix = only("ARG V=3.18\nARG VERSION=2\nFROM alpine:${V}\n", "{digest: false}");
  EXPECT_EQ(prefix["targets"]["alpine"]["spec"]["instruction"],
            Value::parse(R"({"keyword":"FROM","matcher":"alpine:${V}"})"));

  // The keyword goes into the matcher in the case the file uses. IMAGE gives the name nginx, but
  // the line to rewrite is that of TAG, which holds the whole tag.
  Value both = only("arg IMAGE=nginx\narg TAG=1.25\nFROM ${IMAGE}:${TAG}\n", "{digest: false}");
  EXPECT_TRUE(both["sources"].contains("nginx"));
  EXPECT_EQ(both["targets"]["nginx"]["spec"]["instruction"], Value::parse(R"({"keyword":"arg","matcher":"TAG"})"));

  // A tag holding more than the reference: the FROM line is rewritten, found by its reference as written.
  Value part = only("ARG V=3.18\nFROM alpine:v${V}-slim\n", "{digest: false}");
  // The filter works on the expanded tag: v, 3.18 and -slim join to v3.18-slim. The matcher keeps
  // the unexpanded text, because that is what stands in the file.
  EXPECT_EQ(part["sources"]["alpine"]["spec"]["versionfilter"]["pattern"], ">=v3.18-slim");
  EXPECT_EQ(part["targets"]["alpine"]["spec"]["instruction"],
            Value::parse(R"({"keyword":"FROM","matcher":"alpine:v${V}-slim"})"));
  // The tag is written out in the FROM line, so that line is the target although the name comes
  // from an argument.
  Value name = only("ARG BASE=alpine\nfrom ${BASE}:3.18\n", "{digest: false}");
  EXPECT_EQ(name["targets"]["alpine"]["spec"]["instruction"],
            Value::parse(R"({"keyword":"from","matcher":"${BASE}:3.18"})"));

  // $NAME is read as ${NAME} is.
  Value bare = only("ARG BASE=alpine\nARG TAG=3.18\nFROM $BASE:$TAG\n", "{digest: false}");
  EXPECT_EQ(bare["sources"]["alpine"]["spec"]["versionfilter"]["pattern"], ">=3.18");
  EXPECT_EQ(bare["targets"]["alpine"]["spec"]["instruction"], Value::parse(R"({"keyword":"ARG","matcher":"TAG"})"));

  // An argument holding the whole reference: its name and tag are read again, and its default is rewritten.
  for (const char* from : {"FROM ${BASE_IMAGE}\n", "FROM $BASE_IMAGE AS build\n"}) {
    // Whether the source is a tag or a digest, the ARG line stays the target and needs the same
    // prefix.
    for (const char* opts : {"{digest: false}", "{}"}) {
      Value whole = only(std::string("ARG BASE_IMAGE=docker.io/library/ubuntu:24.04\n") + from, opts);
      const std::string id = "docker.io/library/ubuntu";
      ASSERT_TRUE(whole["sources"].contains(id)) << from << whole.dump();
      EXPECT_EQ(whole["sources"][id]["spec"]["image"], id);
      EXPECT_EQ(whole["sources"][id]["spec"]["versionfilter"]["pattern"], ">=24.04");
      const Value& target = whole["targets"][id];
      EXPECT_EQ(target["spec"]["instruction"], Value::parse(R"({"keyword":"ARG","matcher":"BASE_IMAGE"})")) << from;
      // The argument's default holds name and tag together. A source value such as 24.10 alone
      // would wipe out the name, so the prefix turns it into docker.io/library/ubuntu:24.10.
      EXPECT_EQ(target["transformers"], Value::parse(R"([{"addprefix":"docker.io/library/ubuntu:"}])")) << from;
    }
  }
  Value plain = only("FROM alpine:3.18\n");
  EXPECT_FALSE(plain["targets"]["alpine"].contains("transformers"));

  take();
  // All but the last leave a part of the reference or platform without a value: an ARG without a
  // default, a name with no ARG, or the :- form, whose inline default is not used.
  for (const char* unresolved : {"ARG VERSION\nFROM alpine:${VERSION}\n", "FROM alpine:${VERSION}\n",
                                 "FROM --platform=${BUILDPLATFORM} alpine:3.18\n", "FROM $BASE_IMAGE\n",
                                 "ARG TAG\nFROM alpine:$TAG\n", "FROM alpine:${TAG:-3.18}\n",
                                 // The image argument's line cannot be told from BASE_IMAGE_TAG's.
                                 "ARG BASE_IMAGE=ubuntu:24.04\nARG BASE_IMAGE_TAG=1\nFROM ${BASE_IMAGE}\n"}) {
    write("Dockerfile", unresolved);
    EXPECT_TRUE(discover().empty()) << unresolved;
  }
  EXPECT_FALSE(contains(take(), "Ignoring")) << "passed over without a message";
}

TEST_F(DockerfileCrawler, StagesFilesAndRules) {
  // The second FROM names the stage build and not an image, so this file gives two manifests, for
  // node and alpine.
  write("Dockerfile", "FROM node:20 AS build\nFROM build\nFROM --platform=linux/arm64 alpine:3.18\n");
  write("sub/Dockerfile.dev", "FROM docker.io/library/alpine:3.18\n");
  write("sub/dev.Dockerfile", "FROM redis:7.0\n");
  write("empty/Dockerfile", "# no base image\n");
  auto all = discover("{digest: false}");
  // Two come from the root file and one from sub/Dockerfile.dev; a file without a FROM adds none.
  ASSERT_EQ(all.size(), 3u) << "the stage built on a stage, and dev.Dockerfile, give nothing";
  EXPECT_TRUE(contains(all[0], "'node'"));
  EXPECT_TRUE(contains(all[2], "file: 'sub/Dockerfile.dev'"));

  // The rule is compared with the --platform value, so node:20, which has no such flag, does not
  // satisfy it.
  auto arm = discover("{digest: false, only: [{archs: [linux/arm64]}]}");
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_TRUE(contains(arm[0], "matcher: 'alpine:3.18'"));
  EXPECT_TRUE(discover("{digest: false, only: [{archs: [linux/arm64]}], ignore: [{images: [alpine]}]}").empty())
      << "ignore wins over only";
  EXPECT_EQ(discover("{digest: false, only: [{images: [alpine]}]}").size(), 1u)
      << "images compare the name exactly: docker.io/library/alpine is another";
  // sub/Dockerfile.dev fits both patterns; a second visit would make the count four.
  EXPECT_EQ(discover("{digest: false, filematch: [Dockerfile*, '*.dev']}").size(), 3u) << "each file once";

  // A rule without a field has nothing to compare, so the options are refused, with rules counted
  // from 1.
  EXPECT_EQ(refusal("{only: [{}]}"),
            "invalid only spec: rule 1 has no valid fields (path, archs, or images must be specified)");
}

// A crawled reference is one value wherever it lands: key, value, source reference.
TEST_F(DockerfileCrawler, HostileReferencesStayValues) {
  // The name holds a single quote, a double quote and a backslash, each of which could end or
  // change a quoted YAML scalar or a template string.
  Value m = only("FROM reg.io/it's\"y\\z:1.0\n");
  const std::string image = "reg.io/it's\"y\\z";
  ASSERT_TRUE(m["sources"].contains(image)) << m.dump();
  EXPECT_EQ(m["sources"][image]["spec"]["image"], image);
  // Inside the template expression the name is a quoted string of its own, so its double quote and
  // backslash carry one more level of escaping there than in the key.
  EXPECT_EQ(m["sources"][image + "-digest"]["spec"]["tag"], "{{ source \"reg.io/it's\\\"y\\\\z\" }}");
  EXPECT_EQ(m["sources"][image + "-digest"]["dependson"][0], image);
  // The three keys are name, sources and targets; a further one would mean that part of the
  // reference had broken out of its quotes.
  EXPECT_EQ(m.size(), 3u) << m.dump();

  // A reference that a template fills in names no image yet.
  take();
  write("Dockerfile", "FROM reg.io/it's{{x}}\"y:1.0\n");
  EXPECT_TRUE(discover().empty());
  EXPECT_TRUE(contains(take(), "from \"Dockerfile\", as a template fills it in"));
}

TEST_F(DockerfileCrawler, MirrorActionAndScm) {
  // The mapping swaps the prefix mirror.local/cache for ghcr.io/org, so the lookup asks
  // ghcr.io/org/app, while the ids, the condition and the target keep the name from the file.
  write("Dockerfile", "FROM mirror.local/cache/app:1.9.0\n");
  auto manifests = discover("{registrymappings: {mirror.local/cache: ghcr.io/org}}", "git", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = *yaml::Decode(manifests[0]);
  EXPECT_EQ(m["actions"]["pr"]["title"],
            "deps: update Docker image \"mirror.local/cache/app\" to \"{{ source \"mirror.local/cache/app\" }}\"");
  EXPECT_EQ(m["sources"]["mirror.local/cache/app"]["spec"]["image"], "ghcr.io/org/app");
  const Value& mirror = m["conditions"]["mirror.local/cache/app-mirror"];
  // Digests are on here, so the mirror is checked for the value of the digest source, the same
  // value the target writes.
  EXPECT_EQ(mirror["name"], "check Docker image \"mirror.local/cache/app:{{ source \"mirror.local/cache/app-digest\" }}\""
                            " is available on the mirror");
  EXPECT_EQ(mirror["spec"]["image"], "mirror.local/cache/app");
  EXPECT_EQ(m["targets"]["mirror.local/cache/app"]["scmid"], "git");
  EXPECT_EQ(m["targets"]["mirror.local/cache/app"]["sourceid"], "mirror.local/cache/app-digest");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::dockerfile
