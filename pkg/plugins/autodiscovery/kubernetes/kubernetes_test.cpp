/*
 * Exercises the container crawler against YAML files written to a temporary directory and checks
 * the manifests it returns, in order. Each test writes its files, runs the crawler through the
 * fixture's discover() and then decodes single manifests to compare names, sources and target
 * keys. Log text is part of what is checked: take() is called before a run to drop earlier output
 * and after it to read what the run logged. Where quoting matters, the raw manifest text is
 * searched instead, because decoding would hide the quotes.
 */
#include "pkg/plugins/autodiscovery/kubernetes/kubernetes.hpp"

#include <gtest/gtest.h>

#include "lib/fs/path.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::kubernetes {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Adds the crawler's constructor to the shared fixture, which supplies the temporary directory,
// the option decoding and the log capture the tests rely on.
class KubernetesCrawler : public common::testing::CrawlerTest {
 protected:
  // The options are YAML text and the root is the fixture's directory. With the defaults there is
  // no scm and no action, so a test that expects `scmid` or `actions` in a manifest has to pass
  // both ids itself.
  std::vector<std::string> discover(const std::string& opts = "{}", const std::string& flavor = FlavorKubernetes,
                                    const std::string& scm = "", const std::string& action = "") {
    return crawl(Kubernetes::New(options(opts), dir.path(), scm, action, flavor));
  }
};

// The two leading separators make an empty document at index 0, so the Deployment sits at index 1.
// The trailing Service has a `spec` without containers and must add nothing.
constexpr const char* kDeployment =
    "---\n"
    "---\n"
    "apiVersion: apps/v1\n"
    "kind: Deployment\n"
    "spec:\n"
    "  template:\n"
    "    spec:\n"
    "      containers:\n"
    "        - name: web\n"
    "          image: ghcr.io/org/web:1.9.0\n"
    "        - image: nginx:1.25\n"
    "      initContainers:\n"
    "        - name: init\n"
    "          image: busybox:1.36\n"
    "---\n"
    "apiVersion: v1\n"
    "kind: Service\n"
    "spec:\n"
    "  ports: [{port: 80}]\n";

// Three containers in one document give three manifests, those of `containers` before those of
// `initContainers`. The empty document in front still counts, which is why the expected index is 1
// and not 0.
TEST_F(KubernetesCrawler, DeploymentContainersInTheirDocument) {
  write("deploy/app.yaml", kDeployment);
  auto manifests = discover("{digest: false}", FlavorKubernetes, "git", "pr");
  ASSERT_EQ(manifests.size(), 3u);
  Value web = decode(manifests[0]);
  // The tag 1.9.0 has two dots, so the expected tag filter is digits followed by two dotted
  // groups, and the version filter starts at >=1.9.0. The source yields a bare tag while the YAML
  // key holds the whole image, hence the transformer that puts `ghcr.io/org/web:` back in front.
  EXPECT_EQ(web, withSources(R"({
    "name": "deps: bump container image \"web\"",
    "actions": {"pr": {"title": "deps: bump container image \"ghcr.io/org/web\" to {{ source \"web\" }}"}},
    "targets": {
      "web": {"name": "deps: bump container image \"ghcr.io/org/web\" to {{ source \"web\" }}", "kind": "yaml",
              "scmid": "git",
              "spec": {"file": "deploy/app.yaml", "key": "$.spec.template.spec.containers[0].image",
                       "documentindex": 1},
              "sourceid": "web", "transformers": [{"addprefix": "ghcr.io/org/web:"}]}}})",
                             {{"web", tagSource("ghcr.io/org/web", "^\\d*(\\.\\d*){2}$", ">=1.9.0",
                                                "container image")}}))
      << manifests[0];
  // The decoded comparison above can't tell how the key was quoted, so the text itself is searched
  // for the double-quoted form.
  EXPECT_TRUE(contains(manifests[0], "key: \"$.spec.template.spec.containers[0].image\"")) << manifests[0];

  // A container without name is known by its whole image.
  Value unnamed = decode(manifests[1]);
  EXPECT_EQ(unnamed["name"], "deps: bump container image \"nginx:1.25\"");
  EXPECT_EQ(target(unnamed)["spec"]["key"], "$.spec.template.spec.containers[1].image");
  EXPECT_TRUE(unnamed["sources"].contains("nginx:1.25"));
  Value init = decode(manifests[2]);
  EXPECT_EQ(target(init)["spec"]["key"], "$.spec.template.spec.initContainers[0].image");
  EXPECT_EQ(target(init)["spec"]["documentindex"], 1);
  EXPECT_TRUE(contains(take(), "\nKUBERNETES\n==========\n")) << "heading";
}

// The lists are found by their place in the document, not by `kind` or `apiVersion`: the made-up
// Widget is followed like a Pod. Containers a to e give the five manifests; f stays out because
// `ephemeralContainers` is not among the lists read, and the ConfigMap has no `spec` at all.
TEST_F(KubernetesCrawler, TheSixListsOfAnyKind) {
  write("all.yaml",
        "kind: Pod\nspec:\n  containers: [{name: a, image: 'a:1.0'}]\n  initContainers: [{name: b, image: 'b:1.0'}]\n"
        "---\n"
        "kind: CronJob\nspec:\n  jobTemplate:\n    spec:\n      template:\n        spec:\n"
        "          containers: [{name: c, image: 'c:1.0'}]\n          initContainers: [{name: d, image: 'd:1.0'}]\n"
        "---\n"
        "apiVersion: example.com/v1\nkind: Widget\nspec:\n  template:\n    spec:\n"
        "      containers: [{name: e, image: 'e:1.0'}]\n"
        "      ephemeralContainers: [{name: f, image: 'f:1.0'}]\n"
        "---\n"
        "kind: ConfigMap\ndata:\n  containers: 'x'\n");
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 5u);
  // Key and document index are compared as pairs in output order, so a right key in the wrong
  // document fails too.
  std::vector<std::pair<std::string, int>> got;
  for (const auto& m : manifests) {
    Value t = target(decode(m));
    got.emplace_back(t["spec"]["key"], t["spec"]["documentindex"]);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"$.spec.containers[0].image", 0},
                     {"$.spec.initContainers[0].image", 0},
                     {"$.spec.jobTemplate.spec.template.spec.containers[0].image", 1},
                     {"$.spec.jobTemplate.spec.template.spec.initContainers[0].image", 1},
                     {"$.spec.template.spec.containers[0].image", 2},
                 }));
  EXPECT_TRUE(contains(manifests[0], "documentindex: 0")) << "index 0 is written too";
}

// One undecodable document costs the whole file. The first documents of a-bad.yaml and
// b-scalar.yaml are well formed, yet their containers must not show up; the files after them are
// still crawled, which leaves `ok` as the single result.
TEST_F(KubernetesCrawler, ADocumentOfTheWrongShapeDropsTheFile) {
  write("a-bad.yaml",
        "spec:\n  containers: [{name: a, image: 'a:1.0'}]\n---\nspec:\n  containers: {name: b, image: 'b:1.0'}\n");
  write("b-scalar.yaml", "spec:\n  containers: [{name: a, image: 'a:1.0'}]\n---\nspec: just text\n");
  write("c-list.yaml", "- spec: {}\n");
  write("d-broken.yaml", "spec: {containers: [\n");
  write("e-good.yaml", "spec:\n  containers: [{name: ok, image: 'ok:1.0'}]\n");
  take();
  auto manifests = discover("{digest: false}");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_TRUE(decode(manifests[0])["sources"].contains("ok"));
  std::string logged = take();
  // The document number in the message counts from 0, so `document 1` is the second one, where
  // `containers` is a mapping instead of a list.
  EXPECT_TRUE(contains(logged, "parsing yaml file \"" + dir.path() + "/a-bad.yaml\": document 1:")) << logged;
  EXPECT_TRUE(contains(logged, "Kubernetes file \"" + fs::Base(dir.path()) + "\" found in \"" + dir.path() + "\""))
      << logged;
}

// The options are left at their defaults here, so digests are followed. Of the five containers
// three give a manifest: `pinned` has a digest but no tag, and `empty` has no image.
TEST_F(KubernetesCrawler, TagsDigestsAndUntaggedImages) {
  write("pod.yaml",
        "spec:\n  containers:\n"
        "    - {name: plain, image: nginx}\n"
        "    - {name: pinned, image: 'nginx@sha256:0123'}\n"
        "    - {name: both, image: 'nginx:1.25@sha256:0123'}\n"
        "    - {name: var, image: 'nginx:${TAG}'}\n"
        "    - {name: empty}\n");
  take();
  auto manifests = discover();
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "ignoring image \"nginx@sha256:0123\" because it has a digest but we can't identify "
                               "the tag"))
      << logged;
  ASSERT_EQ(manifests.size(), 3u);
  Value plain = decode(manifests[0]);
  // An image without a tag has no version to follow, so there is no source named after the
  // container. The tag is taken as `latest` and the digest source is the one the target uses.
  EXPECT_FALSE(plain["sources"].contains("plain"));
  EXPECT_EQ(plain["sources"]["plain-digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(plain["sources"]["plain-digest"]["name"], "get latest container image digest for \"nginx:latest\"");
  EXPECT_EQ(target(plain)["name"], "deps: bump container image digest for \"nginx:latest\"");
  EXPECT_EQ(target(plain)["sourceid"], "plain-digest");

  Value both = decode(manifests[1]);
  // With both a tag and a digest there are two sources in a chain: `both` finds the new tag, and
  // `both-digest` looks up the digest of that result. The digest source's tag is therefore a
  // template expression, and `dependson` makes it wait for the first source.
  EXPECT_EQ(both["sources"]["both"]["spec"]["versionfilter"]["pattern"], ">=1.25");
  EXPECT_EQ(both["sources"]["both-digest"]["spec"]["tag"], "{{ source \"both\" }}");
  EXPECT_EQ(both["sources"]["both-digest"]["dependson"][0], "both");
  EXPECT_EQ(target(both)["name"], "deps: bump container image digest for \"nginx:{{ source \"both\" }}\"");

  // A variable is no reason to pass over: its tag has no shape, so only the digest is followed.
  Value var = decode(manifests[2]);
  EXPECT_EQ(var["sources"]["var-digest"]["spec"]["tag"], "${TAG}");

  // With digests off, `plain` has no tag, `pinned` has none either and the tag of `var` has no
  // version shape, which leaves `both`.
  EXPECT_EQ(discover("{digest: false}").size(), 1u) << "only the tagged image has a tag to follow";
  EXPECT_TRUE(contains(take(), "\nNo source spec detected")) << "at info level";
}

// Three of the four containers lie in files the default patterns accept; notes.txt does not match
// them. Every count below starts from those three: nginx and redis in apps, nginx in infra.
TEST_F(KubernetesCrawler, Rules) {
  write("apps/a.yaml", "spec:\n  containers: [{name: a, image: 'nginx:1.25'}, {name: b, image: 'redis:7.0'}]\n");
  write("infra/b.yml", "spec:\n  containers: [{name: c, image: 'nginx:1.26'}]\n");
  write("notes.txt", "spec:\n  containers: [{name: d, image: 'nginx:1.26'}]\n");
  EXPECT_EQ(discover("{digest: false}").size(), 3u);
  // Ignoring nginx removes two of the three and leaves redis.
  EXPECT_EQ(discover("{digest: false, ignore: [{images: [nginx]}]}").size(), 1u);
  EXPECT_EQ(discover("{digest: false, only: [{images: [ngin]}]}").size(), 0u) << "names compare exactly";
  take();
  // Path and image in one rule must both hold. The redis container fails on the image and
  // infra/b.yml on the path, so one container remains.
  auto apps = discover("{digest: false, only: [{path: 'apps/*', images: [nginx]}]}");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(contains(take(), "Ignoring container \"nginx\" from \"infra/b.yml\", as not matching only rule(s)"));
  // A configured `files` list replaces the default patterns, so notes.txt is now the one file
  // read.
  EXPECT_EQ(discover("{digest: false, files: ['*.txt']}").size(), 1u);

  // A rule that sets no field is refused when the crawler is built, before any file is looked at.
  auto bad = Kubernetes::New(*yaml::Decode("{ignore: [{}]}"), dir.path(), "", "", FlavorKubernetes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid ignore spec: rule 1 has no valid fields (path or images must be specified)");

  // An unknown flavor passes New and is reported by DiscoverManifests, so callers have to check
  // both results.
  auto odd = Kubernetes::New(Value::object(), dir.path(), "", "", "helm");
  ASSERT_TRUE(odd);
  auto failed = (*odd)->DiscoverManifests();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Kubernetes manifest \"helm\" not supported");
}

// The file lists its sections and repositories in a different order from the one expected: the
// output runs presubmits, postsubmits, periodics, and org/repo comes before zeta/last. The indexes
// used below depend on that order.
TEST_F(KubernetesCrawler, ProwJobs) {
  write("config/jobs.yaml",
        "periodics:\n"
        "  - name: nightly\n"
        "    spec:\n      containers: [{image: 'gcr.io/k8s/tester:v1.2.0'}]\n"
        "postsubmits:\n"
        "  org/repo:\n"
        "    - name: publish\n"
        "      spec:\n        containers: [{name: pub, image: 'publisher:2.0'}]\n"
        "presubmits:\n"
        "  zeta/last:\n"
        "    - name: z\n      spec:\n        containers: [{image: 'z:1.0'}]\n"
        "  org/repo:\n"
        "    - name: unit\n"
        "      spec:\n"
        "        containers: [{image: 'golang:1.21'}, {name: lint, image: 'linter:0.5'}]\n"
        "        initContainers: [{name: setup, image: 'setup:1.0'}]\n");
  take();
  auto manifests = discover("{digest: false}", FlavorProw);
  EXPECT_TRUE(contains(take(), "\nKUBERNETES\n==========\n")) << "the heading of both flavours";
  ASSERT_EQ(manifests.size(), 5u);
  Value unit = decode(manifests[0]);
  EXPECT_EQ(unit["name"], "deps: bump container image \"golang\" for repo \"org/repo\" and presubmit test \"unit\"");
  EXPECT_TRUE(unit["sources"].contains("golang")) << "an unnamed container is known by its image name";
  // The repository name holds a slash, so it stands in single quotes as one segment of the key.
  // The indexes after it are the job's place and then the container's.
  EXPECT_EQ(target(unit)["spec"]["key"], "$.presubmits.'org/repo'[0].spec.containers[0].image");
  EXPECT_TRUE(contains(manifests[0], "key: \"$.presubmits.'org/repo'[0].spec.containers[0].image\""))
      << manifests[0];
  EXPECT_EQ(target(decode(manifests[1]))["spec"]["key"], "$.presubmits.'org/repo'[0].spec.containers[1].image");
  EXPECT_EQ(target(decode(manifests[2]))["spec"]["key"], "$.presubmits.'zeta/last'[0].spec.containers[0].image")
      << "repositories in byte order";
  Value pub = decode(manifests[3]);
  EXPECT_EQ(pub["name"], "deps: bump container image \"pub\" for repo \"org/repo\" and postsubmit test \"publish\"");
  EXPECT_EQ(target(pub)["spec"]["key"], "$.postsubmits.'org/repo'[0].spec.containers[0].image");
  Value nightly = decode(manifests[4]);
  EXPECT_EQ(nightly["name"], "deps: bump container image \"gcr.io/k8s/tester\" for periodic test \"nightly\"");
  EXPECT_EQ(target(nightly)["spec"]["key"], "$.periodics[0].spec.containers[0].image");
  for (const auto& m : manifests) EXPECT_FALSE(contains(m, "setup")) << "init containers are not followed";

  // A Kubernetes object is no Prow configuration, and the other way round.
  write("config/jobs.yaml", kDeployment);
  // The Deployment has none of the three job sections, and unknown keys are ignored, so the result
  // is empty and not an error.
  EXPECT_TRUE(discover("{digest: false}", FlavorProw).empty());
}

// Crawled names and references never change the manifest's structure.
TEST_F(KubernetesCrawler, HostileValuesStayValues) {
  // The repository name holds a single quote, a double quote and template braces, the job name
  // holds a line break followed by what looks like another YAML key, and the container name holds
  // both kinds of quotes.
  write("jobs.yaml",
        "presubmits:\n"
        "  \"it's/{{x}}\\\"\":\n"
        "    - name: \"t\\nkind: shell\"\n"
        "      spec:\n        containers: [{name: \"c'\\\"\", image: \"app:1.0\"}]\n");
  auto manifests = discover("{digest: false}", FlavorProw);
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  // Two escapes meet here: the single quote gets a backslash because the segment is single-quoted,
  // and each pair of braces becomes an expression that prints those braces, so rendering the
  // manifest gives back the original name.
  EXPECT_EQ(target(m)["spec"]["key"], "$.presubmits.'it\\'s/{{ \"{{\" }}x{{ \"}}\" }}\"'[0].spec.containers[0].image");
  EXPECT_EQ(m["name"], "deps: bump container image \"c'\\\"\" for repo \"it's/{{ \"{{\" }}x{{ \"}}\" }}\\\"\" and "
                       "presubmit test \"t\\nkind: shell\"");
  // The line break in the job name would add a top-level `kind` if it were written unescaped, so
  // the exact list of top-level keys is compared.
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "sources", "targets"}));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::kubernetes
