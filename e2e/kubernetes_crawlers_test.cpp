// The Kubernetes, Prow, ko and Nomad crawlers through the built program:
// the files found become pipelines that follow each image in a real
// registry and rewrite it at its own YAML key or HCL attribute.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "lib/testservers/registryserver.hpp"

namespace korvatine::e2e {
namespace {

// Runs the Kubernetes, Prow, ko and Nomad crawlers of the built program against files that mix
// images to follow with images to leave alone. SetUp() pushes app 1.9.0 and 1.10.0, so a followed
// reference moves to 1.10.0. The tests write their files, pick a crawler with crawlers(), list the
// generated pipelines with show() to check which keys were found, and then apply them and compare
// the files. Digests are switched off throughout, so only tags change.
class ManifestCrawlers : public CommandFixture {
 protected:
  void SetUp() override {
    testservers::PushIndex(registry.host(), "app", "1.9.0");
    testservers::PushIndex(registry.host(), "app", "1.10.0");
  }
  RunResult run(const std::vector<std::string>& args) {
    return CommandFixture::run(args, {{"DOCKER_CONFIG", s.dir() + "/docker"}});
  }
  RunResult pipeline(const std::string& command) { return run({"pipeline", command, "--config", "manifest.yaml"}); }
  RunResult show() { return run({"manifest", "show", "--config", "manifest.yaml"}); }
  // The entries must be indented by four spaces to become children of "crawlers:". An existing
  // manifest.yaml is replaced.
  void crawlers(const std::string& entries) {
    s.write("manifest.yaml", "name: crawl\nautodiscovery:\n  crawlers:\n" + entries);
  }
  std::string app() const { return registry.host() + "/app"; }

  testservers::RegistryServer registry;
};

// Gives the same text around any image, so one call makes the input and another the expected
// result. The two "---" lines open an empty first document, which puts the Deployment at index 1.
// One of the three references is quoted, to show that its quotes are kept.
std::string deployment(const std::string& image) {
  return "---\n"
         "---\n"
         "apiVersion: apps/v1\n"
         "kind: Deployment\n"
         "metadata:\n  name: web  # the front\n"
         "spec:\n"
         "  template:\n"
         "    spec:\n"
         "      containers:\n"
         "        - name: web\n"
         "          image: " + image + "\n"
         "        - name: side\n"
         "          image: \"" + image + "\"\n"
         "      initContainers:\n"
         "        - name: init\n"
         "          image: " + image + "\n";
}

TEST_F(ManifestCrawlers, KubernetesDeploymentInItsSecondDocument) {
  const std::string before = deployment(app() + ":1.9.0");
  s.write("deploy/app.yaml", before);
  // A Service has no containers, so this file must not yield a pipeline.
  s.write("deploy/service.yaml", "apiVersion: v1\nkind: Service\nspec:\n  ports: [{port: 80}]\n");
  // A later document of the wrong shape drops its whole file.
  const std::string odd = "spec:\n  containers: [{name: a, image: '" + app() + ":1.9.0'}]\n---\nspec:\n"
                          "  containers: {name: b, image: '" + app() + ":1.9.0'}\n";
  s.write("deploy/odd.yaml", odd);
  crawlers("    kubernetes:\n      digest: false\n");

  show();
  EXPECT_TRUE(contains(output, "key: $.spec.template.spec.containers[0].image")) << output;
  EXPECT_TRUE(contains(output, "key: $.spec.template.spec.containers[1].image")) << output;
  EXPECT_TRUE(contains(output, "key: $.spec.template.spec.initContainers[0].image")) << output;
  // Document indexes count from 0 and include the empty document. An index that skipped it would
  // send the update to the wrong document.
  EXPECT_TRUE(contains(output, "documentindex: 1")) << output;
  EXPECT_FALSE(contains(output, "odd.yaml")) << output;
  EXPECT_FALSE(contains(output, "service.yaml")) << output;

  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_TRUE(contains(output, "deps: bump container image \"web\"")) << output;
  // The expected text differs from the input in the tag alone, so the separators, the comment
  // behind the name and the quotes must all have survived.
  EXPECT_EQ(s.read("deploy/app.yaml"), deployment(app() + ":1.10.0"));
  // The first document of this file has a valid container, yet its image stays at 1.9.0 because
  // the file was dropped as a whole.
  EXPECT_EQ(s.read("deploy/odd.yaml"), odd);
}

TEST_F(ManifestCrawlers, ProwPresubmitKeyNamesTheRepository) {
  // The job has the same image under containers and under initContainers. For Prow only the first
  // is followed, unlike in the Deployment above.
  const std::string jobs = "presubmits:\n"
                           "  org/repo:\n"
                           "    - name: unit\n"
                           "      spec:\n"
                           "        containers:\n"
                           "          - image: " + app() + ":1.9.0\n"
                           "        initContainers:\n"
                           "          - image: " + app() + ":1.9.0\n";
  s.write("prow/jobs.yaml", jobs);
  crawlers("    prow:\n      digest: false\n");
  RunResult diff = pipeline("diff");
  EXPECT_EQ(diff.status, 0) << output;
  // Prow pipelines are printed under the Kubernetes heading.
  EXPECT_TRUE(contains(output, "\nKUBERNETES\n")) << output;
  show();
  // The repository name contains a slash, so it is quoted to stay a single step of the key path.
  EXPECT_TRUE(contains(output, "$.presubmits.'org/repo'[0].spec.containers[0].image")) << output;
  EXPECT_FALSE(contains(output, "initContainers")) << output;
  pipeline("apply");
  std::string after = jobs;
  // find() returns the first match, which is the image under containers, and 6 is the length of
  // ":1.9.0". The second reference keeps its old tag in the expected text.
  after.replace(after.find(":1.9.0"), 6, ":1.10.0");
  EXPECT_EQ(s.read("prow/jobs.yaml"), after) << output;
}

TEST_F(ManifestCrawlers, KoOverridesAndTheDefaultBaseImage) {
  // The override key holds dots and slashes, so its path only works if the key is quoted;
  // unquoted, the dots would split it into several steps.
  const std::string ko = "# base images\ndefaultBaseImage: " + app() + ":1.9.0\nbaseImageOverrides:\n"
                         "  github.com/org/app/cmd/tool: '" + app() + ":1.9.0'  # pinned\n";
  s.write(".ko.yaml", ko);
  // The same content under a name without the leading dot must be ignored, which shows that the
  // file name decides and not the keys inside.
  s.write("cmd/ko.yaml", ko);
  crawlers("    ko:\n      digest: false\n");
  show();
  EXPECT_TRUE(contains(output, "$.baseImageOverrides.'github.com/org/app/cmd/tool'")) << output;
  EXPECT_TRUE(contains(output, "key: $.defaultBaseImage")) << output;
  EXPECT_FALSE(contains(output, "cmd/ko.yaml")) << output;
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  EXPECT_EQ(s.read(".ko.yaml"), "# base images\ndefaultBaseImage: " + app() + ":1.10.0\nbaseImageOverrides:\n"
                                "  github.com/org/app/cmd/tool: '" + app() + ":1.10.0'  # pinned\n");
  EXPECT_EQ(s.read("cmd/ko.yaml"), ko);
}

TEST_F(ManifestCrawlers, NomadVariableDefaultAndTaskImage) {
  testservers::PushIndex(registry.host(), "redis", "7.2.4");
  testservers::PushIndex(registry.host(), "redis", "7.4.0");
  const std::string redis = registry.host() + "/redis";
  // The three tasks cover three cases: redis takes its tag from a variable, replica has it in the
  // image itself, and shell uses the exec driver, so its image attribute must be left alone
  // although it looks the same.
  s.write("jobs/cache.nomad",
          "variable \"tag\" {\n  type    = string\n  default = \"7.2.4\"\n}\n\n"
          "job \"cache\" {\n  group \"db\" {\n"
          "    task \"redis\" {\n      driver = \"docker\"\n      config {\n        image = \"" + redis +
              ":${var.tag}\"\n      }\n    }\n"
          "    task \"replica\" {\n      driver = \"podman\"\n      config {\n        image = \"" + redis +
              ":7.2.4\"\n      }\n    }\n"
          "    task \"shell\" {\n      driver = \"exec\"\n      config {\n        image = \"" + redis +
              ":7.2.4\"\n      }\n    }\n"
          "  }\n}\n");
  crawlers("    nomad:\n      digest: false\n");
  show();
  // For the redis task the path leads to the variable's default, because that is where 7.2.4 is
  // written.
  EXPECT_TRUE(contains(output, "path: variable.tag.default")) << output;
  EXPECT_TRUE(contains(output, "path: job.cache.group.db.task.replica.config.image")) << output;
  EXPECT_FALSE(contains(output, "task.shell")) << output;
  RunResult apply = pipeline("apply");
  EXPECT_EQ(apply.status, 0) << output;
  const std::string after = s.read("jobs/cache.nomad");
  EXPECT_TRUE(contains(after, "default = \"7.4.0\"")) << after;
  // The reference to the variable must stay; a literal tag here would leave the variable without
  // effect.
  EXPECT_TRUE(contains(after, "image = \"" + redis + ":${var.tag}\"")) << after;
  EXPECT_TRUE(contains(after, "image = \"" + redis + ":7.4.0\"")) << after;
  // The driver line is part of the searched text to tie the old tag to the shell task.
  EXPECT_TRUE(contains(after, "driver = \"exec\"\n      config {\n        image = \"" + redis + ":7.2.4\"")) << after;
}

}  // namespace
}  // namespace korvatine::e2e
