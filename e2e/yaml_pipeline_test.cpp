// Pipelines with yaml sources and targets run by the built binary on local
// files: what `pipeline apply` writes and what `pipeline diff` leaves alone.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// A manifest whose yaml source reads $.version from release.yaml and whose
// yaml target writes it with `targetSpec` (indented lines of its `spec` settings).
std::string manifest(const std::string& targetSpec) { return releaseToYaml("yaml pipeline", "release.yaml", targetSpec); }

// Each test makes one call to runOn and then compares the target file as exact text, so a lost
// comment or changed indentation fails it as surely as a wrong value.
class YamlPipeline : public PipelineFixture {
 protected:
  // Writes `release` as release.yaml, `content` as `file` and the manifest
  // whose target has `targetSpec`, then runs `command`.
  RunResult runOn(const std::string& command, const std::string& release, const std::string& file,
                  const std::string& content, const std::string& targetSpec) {
    // The three files are written in this order, so `file` must be neither release.yaml, whose
    // content it would replace, nor manifest.yaml, which would replace it.
    s.write("release.yaml", release);
    s.write(file, content);
    s.write("manifest.yaml", manifest(targetSpec));
    return run(command);
  }
};

// The comments and the untouched `repository` key show whether an edit keeps the rest of the text.
const std::string kValues = "# image\nimage:\n  repository: nginx # upstream\n  tag: 1.0.0\n";

TEST_F(YamlPipeline, ApplyChangesOnlyTheTag) {
  RunResult r = runOn("apply", "version: 1.2.3\n", "values.yaml", kValues,
                      "      file: values.yaml\n      key: image.tag\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: 1.2.3\n");
  EXPECT_TRUE(contains(output, "key \"$.image.tag\" updated from \"1.0.0\" to \"1.2.3\", in file \"values.yaml\""))
      << output;
  // The key is given without the leading "$.". It still works, as $.image.tag, but the program
  // asks for the full form.
  EXPECT_TRUE(contains(output, "current yaml key is \"image.tag\" and should be updated to \"$.image.tag\"")) << output;
}

TEST_F(YamlPipeline, DiffLeavesTheFileAlone) {
  RunResult r = runOn("diff", "version: 1.2.3\n", "values.yaml", kValues,
                      "      file: values.yaml\n      key: image.tag\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), kValues);
  // A diff says "should be updated" where an apply says "updated".
  EXPECT_TRUE(contains(output, "key \"$.image.tag\" should be updated from \"1.0.0\" to \"1.2.3\", in file \"values.yaml\""))
      << output;
}

// Unquoted, 1.10 would read back as the number 1.1 and lose its zero, so the target must add
// quotes. 1.2.3 in the tests above is no number and stays plain.
TEST_F(YamlPipeline, VersionsThatReadAsNumbersAreQuoted) {
  RunResult r = runOn("apply", "version: \"1.10\"\n", "values.yaml", kValues,
                      "      file: values.yaml\n      key: image.tag\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: \"1.10\"\n");
}

// The file indents by four spaces, so the new `pull` goes at four and its `tag` at eight.
TEST_F(YamlPipeline, MissingKeysAreCreatedWithTheFilesIndentation) {
  RunResult r = runOn("apply", "version: 1.2.3\n", "values.yaml", "image:\n    repository: nginx\n",
                      "      file: values.yaml\n      key: image.pull.tag\n      createmissingkey: true\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), "image:\n    repository: nginx\n    pull:\n        tag: 1.2.3\n");
  EXPECT_TRUE(contains(output, "key \"$.image.pull.tag\" created in file \"values.yaml\" with value \"1.2.3\"")) << output;
}

TEST_F(YamlPipeline, AppendingAValueTheListHoldsChangesNothing) {
  // The matching item carries a comment, so this also shows that the value is compared without it.
  std::string list = "versions:\n  - 1.0.0\n  - 1.2.3 # current\n";
  RunResult r = runOn("apply", "version: 1.2.3\n", "values.yaml", list,
                      "      file: values.yaml\n      key: versions\n      appendtoarray: true\n");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("values.yaml"), list);
  EXPECT_TRUE(contains(output, "key \"$.versions\" already contains \"1.2.3\", from file \"values.yaml\"")) << output;
}

// The query selects the container by name, so the proxy image in the same list must stay as it is.
TEST_F(YamlPipeline, PathQueryEditsOnlyTheMatchingNode) {
  std::string deploy =
      "---\n"
      "# first document\n"
      "kind: Service\n"
      "metadata:\n"
      "  name: web\n"
      "---\n"
      "kind: Deployment\n"
      "spec:\n"
      "  containers:\n"
      "    - name: app\n"
      "      image: 'app:1.0.0' # pinned\n"
      "    - name: proxy\n"
      "      image: proxy:2.0.0\n";
  // The key addresses the whole image string, so the source's value has to hold the image name as
  // well as the version.
  RunResult r = runOn("apply", "version: app:1.2.3\n", "deploy.yaml", deploy,
                      "      file: deploy.yaml\n      engine: yamlpath\n"
                      "      key: $.spec.containers[?(@.name == 'app')].image\n");
  EXPECT_EQ(r.status, 0) << output;
  std::string want = deploy;
  // 11 is the length of 'app:1.0.0' with both quotes: nine characters plus two. The single quotes
  // must survive the edit.
  want.replace(want.find("'app:1.0.0'"), 11, "'app:1.2.3'");
  EXPECT_EQ(s.read("deploy.yaml"), want);
  // Documents are counted from 0, so doc 1 is the Deployment, after the Service.
  EXPECT_TRUE(contains(output, "in file \"deploy.yaml\" (doc 1)")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
