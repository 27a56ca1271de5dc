/*
 * Runs the Nomad crawler end to end: each test writes job files into the fixture's directory,
 * crawls it with a YAML spec and checks the manifests, the log text or the refusal of the spec.
 * The manifests come back as text, so they are decoded before single fields are compared. Log text
 * is collected with take(); several tests call it once before a crawl so that the next call holds
 * just that crawl's messages. The job() helper numbers its tasks from zero, and the expected HCL
 * paths depend on that numbering.
 */
#include "pkg/plugins/autodiscovery/nomad/nomad.hpp"

#include <gtest/gtest.h>

#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::nomad {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class NomadCrawler : public common::testing::CrawlerOf<Nomad> {};

// A job J, group G, with one task per image.
std::string job(const std::vector<std::pair<std::string, std::string>>& tasks, const std::string& above = "") {
  // Tasks are named T0, T1 and so on in the order given, so the second pair ends up at
  // job.J.group.G.task.T1.config.image. The text in `above` comes before the job block, which lets
  // a test declare variables ahead of their use.
  std::string s = above + "job \"J\" {\n  group \"G\" {\n";
  int n = 0;
  for (const auto& [driver, image] : tasks)
    s += "    task \"T" + std::to_string(n++) + "\" {\n      driver = \"" + driver + "\"\n      config {\n        image = \"" +
         image + "\"\n      }\n    }\n";
  return s + "  }\n}\n";
}

// Compares the whole decoded manifest, so an extra or missing key fails too. The target writes the
// full image reference while its source yields no image name, hence the "redis:" prefix.
TEST_F(NomadCrawler, TaskImageAtItsPath) {
  write("jobs/redis.nomad", job({{"docker", "redis:7.2.4"}}));
  auto manifests = discover("{}", "git", "pr");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m, withSources(R"({
    "name": "deps(nomad): update Docker image digest \"redis\"",
    "actions": {"pr": {"title": "deps(nomad): update Docker image \"redis\" to \"{{ source \"default\" }}\""}},
    "targets": {
      "default": {"name": "deps(nomad): update Docker image \"redis\" to \"{{ source \"default\" }}\"", "kind": "hcl",
                  "scmid": "git",
                  "spec": {"file": "jobs/redis.nomad", "path": "job.J.group.G.task.T0.config.image"},
                  "sourceid": "default-digest", "transformers": [{"addprefix": "redis:"}]}}})",
                           tagAndDigestSources("default", "redis", "^\\d*(\\.\\d*){2}$", ">=7.2.4")))
      << manifests[0];

  // With digests off the target takes its value from the source "default" instead of
  // "default-digest", and the name and title use other wording.
  auto tags = discover("{digest: false}", "", "pr");
  ASSERT_EQ(tags.size(), 1u);
  Value t = decode(tags[0]);
  EXPECT_EQ(t["name"], "deps(nomad): bump \"redis\" tag");
  EXPECT_EQ(t["actions"]["pr"]["title"], "deps: update Nomad job task \"redis\" to \"{{ source \"default\" }}\"");
  EXPECT_EQ(t["targets"]["default"]["sourceid"], "default");
}

TEST_F(NomadCrawler, DriversAndFiles) {
  // T0 to T2 use container drivers and are expected back; T3 to T5 use other drivers and must give
  // nothing.
  write("a.nomad", job({{"docker", "a:1.0"}, {"podman", "b:1.0"}, {"containerd-driver", "c:1.0"}, {"exec", "d:1.0"},
                        {"raw_exec", "e:1.0"}, {"qemu", "f:1.0"}}));
  // Valid HCL without a job block: it adds no manifest.
  write("b.hcl", "variable \"x\" {\n  type = string\n  default = \"y\"\n}\n");
  // The job block is never closed. The parse error must be logged with the file's path while the
  // images of a.nomad still come through.
  write("c.hcl", "job \"J\" {\n");
  // The default patterns are *.nomad and *.hcl, so this file stays unread until the last check
  // sets its own pattern.
  write("d.tf", job({{"docker", "g:1.0"}}));
  take();
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(decode(manifests[i])["targets"]["default"]["spec"]["path"],
              "job.J.group.G.task.T" + std::to_string(i) + ".config.image");
  EXPECT_TRUE(contains(take(), "loading potential Nomad job spec from \"" + dir.path() + "/c.hcl\": "));
  // A given filematch replaces the default patterns: one manifest, from d.tf, and not four.
  EXPECT_EQ(discover("{digest: false, filematch: ['*.tf']}").size(), 1u);
}

TEST_F(NomadCrawler, VariableDefaults) {
  // The type is written both as the bare word string and as a quoted "string", and both must
  // count. The variable "untyped" has no type at all.
  const std::string vars =
      "variable \"tag\" {\n  type = string\n  default = \"7.2.4\"\n}\n"
      "variable \"image\" {\n  type = \"string\"\n  default = \"redis:7.2.4\"\n}\n"
      "variable \"untyped\" {\n  default = \"redis:7.2.4\"\n}\n"
      "variable \"registry\" {\n  type = string\n  default = \"ghcr.io/org\"\n}\n";
  // Six tasks, of which T0 and T1 give manifests. T2 names a variable without a type, T3 one that
  // is declared only after the job, T4 a variable that holds just the registry, and T5 two
  // variables at once.
  write("app.nomad", job({{"docker", "redis:${var.tag}"},
                          {"docker", "${var.image}"},
                          {"docker", "${var.untyped}"},
                          {"docker", "${var.later}"},
                          {"docker", "${var.registry}/redis:7.2.4"},
                          {"docker", "${var.registry}/redis:${var.tag}"}},
                         vars) +
                          "variable \"later\" {\n  type = string\n  default = \"redis:7.2.4\"\n}\n");
  take();
  auto manifests = discover("{digest: false}");
  std::string logged = take();
  ASSERT_EQ(manifests.size(), 2u) << logged << manifests.back();
  Value tag = decode(manifests[0]);
  EXPECT_EQ(tag["targets"]["default"]["spec"]["path"], "variable.tag.default");
  // The variable holds the tag alone, "7.2.4", so a prefix would turn it into a full reference and
  // break "redis:${var.tag}".
  EXPECT_FALSE(tag["targets"]["default"].contains("transformers")) << manifests[0];
  EXPECT_EQ(tag["sources"]["default"]["spec"]["image"], "redis");
  Value whole = decode(manifests[1]);
  EXPECT_EQ(whole["targets"]["default"]["spec"]["path"], "variable.image.default");
  // Here the default is the whole reference "redis:7.2.4", so the new tag needs its image name in
  // front.
  EXPECT_EQ(whole["targets"]["default"]["transformers"][0]["addprefix"], "redis:");

  // T4 resolves to ghcr.io/org/redis:7.2.4, but its variable covers only "ghcr.io/org"; writing a
  // tag there would overwrite the registry.
  EXPECT_TRUE(contains(logged, "Ignoring Nomad task \"T4\" from \"app.nomad\" from \".\", as its image tag isn't held "
                               "by the variable \"variable.registry.default\""))
      << logged;
  EXPECT_TRUE(contains(logged, "multiple variable detected in image value \"${var.registry}/redis:${var.tag}\""))
      << logged;
}

TEST_F(NomadCrawler, BlocksWithoutLabelAndShapes) {
  // One file holds a job without a label, followed by a normal job with four tasks. The first is
  // logged and passed over, and the second must still be read.
  write("a.nomad",
        "job {\n  group \"G\" {\n    task \"T\" {\n      driver = \"docker\"\n      config { image = \"x:1.0\" }\n"
        "    }\n  }\n}\n" +
            job({{"docker", "redis:latest"}, {"docker", "redis:bookworm"}, {"docker", "redis@sha256:0123"},
                 {"docker", "redis:7.2.4"}}));
  take();
  auto tags = discover("{digest: false}");
  std::string logged = take();
  ASSERT_EQ(tags.size(), 1u) << "tags without a shape give nothing with digests off, the crawl goes on";
  EXPECT_TRUE(contains(logged, "job block without label")) << logged;
  EXPECT_TRUE(contains(logged, "\nNo source spec detected")) << logged;
  EXPECT_TRUE(contains(logged, "docker digest without specified tag is not supported at the moment for "
                               "\"redis@sha256:0123\""))
      << logged;
  // With digests on, "latest" and "bookworm" can be followed by digest, so they join 7.2.4 and
  // make three. The reference with a digest but no tag stays out.
  auto digests = discover();
  ASSERT_EQ(digests.size(), 3u);
  Value latest = decode(digests[0]);
  EXPECT_EQ(latest["name"], "deps(nomad): update Docker image digest for \"redis\" digest");
  EXPECT_EQ(latest["targets"]["default"]["name"], "deps(nomad): update Docker image digest for \"redis:latest\"");
  // The digest source looks up the literal tag of the job file, as there is no version pattern to
  // follow.
  EXPECT_EQ(latest["sources"]["default-digest"]["spec"]["tag"], "latest");
}

TEST_F(NomadCrawler, Rules) {
  write("web/a.nomad", job({{"docker", "redis:7.0"}, {"docker", "redisinsight:2.0"}, {"docker", "ghcr.io/org/x:1.0"}}));
  write("db/b.nomad", "job \"K\" {\n  group \"G\" {\n    task \"T\" {\n      driver = \"docker\"\n"
                      "      config { image = \"postgres:16.1\" }\n    }\n  }\n}\n");
  // "redis" is a prefix of both redis:7.0 and redisinsight:2.0, so two of the four images remain.
  EXPECT_EQ(discover("{digest: false, ignore: [{images: [redis]}]}").size(), 2u) << "a prefix of the reference";
  EXPECT_EQ(discover("{digest: false, only: [{images: ['ghcr.io/org/']}]}").size(), 1u);
  EXPECT_EQ(discover("{digest: false, only: [{jobs: [K]}]}").size(), 1u);
  take();
  EXPECT_EQ(discover("{digest: false, ignore: [{path: 'web/*'}]}").size(), 1u);
  // The rule's glob is matched against "web/a.nomad", while the message names file and directory
  // separately.
  EXPECT_TRUE(contains(take(), "Ignoring Nomad task \"T0\" from \"a.nomad\" from \"web\", as matching ignore rule(s)"));
  // A rule without any field is refused when the spec is checked, before a crawl.
  EXPECT_EQ(refusal("{ignore: [{}]}"),
            "invalid ignore spec: rule 1 has no valid fields (path, jobs, or images must be specified)");
}

// Crawled names and references never change the manifest's structure.
TEST_F(NomadCrawler, HostileValuesStayValues) {
  // The job label holds a single quote, a dot and a double quote, and the image name a single
  // quote.
  write("a.nomad", "job \"it's.a\\\"job\" {\n  group \"G\" {\n    task \"T\" {\n      driver = \"docker\"\n"
                   "      config { image = \"o'dd:1.0\" }\n    }\n  }\n}\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  // Dots separate the parts of the HCL path, so the label's own dot is escaped with a backslash;
  // the quotes pass through unchanged.
  EXPECT_EQ(m["targets"]["default"]["spec"]["path"], "job.it's\\.a\"job.group.G.task.T.config.image");
  EXPECT_EQ(m["sources"]["default"]["spec"]["image"], "o'dd");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::nomad
