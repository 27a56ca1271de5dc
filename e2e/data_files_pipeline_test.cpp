// Pipelines with xml, toolversions and systemd resources run by the built
// binary on local files.

#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/harness.hpp"

namespace korvatine::e2e {
namespace {

// Each test writes manifest.yaml into the scratch directory and then runs a command on it; a later
// step replaces the manifest while the data files keep what earlier steps did to them.
class DataFiles : public PipelineFixture {};

// Each odd detail has a purpose: the line breaks around 1.0, the apostrophe and the empty element
// show what a rewrite keeps and what it writes differently.
const std::string kPom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    1.0\n  </version>\n"
    "  <name>it's</name>\n  <empty></empty>\n</project>\n";

TEST_F(DataFiles, XmlTargetThenNothingToDo) {
  s.write("pom.xml", kPom);
  // The condition asks for a path the document lacks, so it fails. Source input is disabled
  // throughout because the manifest has no sources to take a value from.
  s.write("manifest.yaml",
          "name: xml\n"
          "conditions:\n"
          "  nope:\n"
          "    kind: xml\n"
          "    disablesourceinput: true\n"
          "    spec:\n      file: pom.xml\n      path: /project/nope\n      value: x\n"
          "targets:\n"
          "  version:\n"
          "    name: set the version\n"
          "    kind: xml\n"
          "    disablesourceinput: true\n"
          "    spec:\n      file: pom.xml\n      path: /project/version\n      value: \"2.0\"\n");
  RunResult r = run("apply");
  EXPECT_TRUE(contains(output, "nothing found in path \"/project/nope\" from file \"pom.xml\"")) << output;
  // The failing condition skips the target.
  EXPECT_EQ(s.read("pom.xml"), kPom);

  // The same target without the condition, so nothing holds it back any more.
  s.write("manifest.yaml",
          "name: xml\n"
          "targets:\n"
          "  version:\n"
          "    name: set the version\n"
          "    kind: xml\n"
          "    disablesourceinput: true\n"
          "    spec:\n      file: pom.xml\n      path: /project/version\n      value: \"2.0\"\n");
  r = run("diff");
  EXPECT_EQ(r.status, 0) << output;
  // diff reports the change but must not write it.
  EXPECT_EQ(s.read("pom.xml"), kPom);
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  // The element's text is "\n    1.0\n  ", yet the old value is reported as "1.0": surrounding
  // white space is not part of the value.
  EXPECT_TRUE(contains(output, "path \"/project/version\" updated from \"1.0\" to \"2.0\" in file \"pom.xml\"")) << output;
  // The white space around the version and the comment are kept, but the document is written out
  // anew, so the apostrophe becomes an entity and the empty pair of tags a single one.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- pom -->\n<project>\n  <version>\n    2.0\n  </version>\n"
      "  <name>it&apos;s</name>\n  <empty/>\n</project>\n";
  EXPECT_EQ(s.read("pom.xml"), want);
  std::string lint = "xmllint --noout '" + s.dir() + "/pom.xml'";
  // An independent parser confirms that the result is well-formed. The test needs xmllint on the
  // PATH.
  EXPECT_EQ(std::system(lint.c_str()), 0);
  r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "already set")) << output;
  // Comparing the whole file shows that a second apply does not rewrite it in some other form.
  EXPECT_EQ(s.read("pom.xml"), want);
}

TEST_F(DataFiles, ToolVersions) {
  // nodejs has a single version and golang two, which decides below whether a source can give a
  // value.
  const std::string file = "nodejs 18.0.0\n# tools\ngolang 1.21.0 1.22.0\n";
  s.write(".tool-versions", file);
  s.write("manifest.yaml",
          "name: tools\n"
          "sources:\n"
          "  node:\n    kind: toolversions\n    spec:\n      file: .tool-versions\n      key: nodejs\n"
          "targets:\n"
          "  node:\n    name: node\n    kind: toolversions\n    sourceid: node\n"
          "    spec:\n      file: .tool-versions\n      key: nodejs\n      value: 18.1.0\n");
  // The target has both a source and a value of its own. The source yields 18.0.0, but 18.1.0 ends
  // up in the file, so the explicit value wins.
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "value \"18.0.0\", found in file \".tool-versions\", for key \"nodejs\"'")) << output;
  // Only the nodejs line differs; the comment and the line with two versions are kept.
  EXPECT_EQ(s.read(".tool-versions"), "nodejs 18.1.0\n# tools\ngolang 1.21.0 1.22.0\n");

  s.write("manifest.yaml",
          "name: tools\n"
          "sources:\n"
          "  go:\n    kind: toolversions\n    spec:\n      file: .tool-versions\n      key: golang\n");
  // The key exists but lists two versions, so there is no single value to return and the source
  // fails.
  r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "could not find value for key \"golang\" from file \".tool-versions\"")) << output;

  s.write("manifest.yaml",
          "name: tools\n"
          "targets:\n"
          "  ruby:\n    name: ruby\n    kind: toolversions\n    disablesourceinput: true\n"
          "    spec:\n      file: .tool-versions\n      key: ruby\n      value: 3.3.0\n");
  // A key that is not in the file is an error by default, and the message names the setting that
  // would create it.
  r = run("apply");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "key \"ruby\" does not exist. Use createMissingKey if you want to create the key")) << output;
}

TEST_F(DataFiles, Systemd) {
  // Environment occurs twice, as systemd allows, so the option name alone is ambiguous and an
  // index has to choose, counting from 0.
  const std::string unit = "[Service]\nEnvironment=A=1\nEnvironment=B=2\nExecStart=/bin/true\n";
  s.write("app.service", unit);
  s.write("manifest.yaml",
          "name: unit\n"
          "sources:\n"
          "  first:\n    kind: systemd\n    spec:\n      file: app.service\n      section: Service\n"
          "      option: Environment\n      index: 0\n"
          "targets:\n"
          "  second:\n    name: second\n    kind: systemd\n    disablesourceinput: true\n"
          "    spec:\n      file: app.service\n      section: Service\n      option: Environment\n      index: 1\n"
          "      value: B=3\n");
  // Index 0 reads A=1 and index 1 replaces B=2 by B=3, so source and target work on different
  // lines of the same option.
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "value \"A=1\" found for option \"Environment\"")) << output;
  EXPECT_EQ(s.read("app.service"), "[Service]\nEnvironment=A=1\nEnvironment=B=3\nExecStart=/bin/true\n");

  s.write("manifest.yaml",
          "name: unit\n"
          "sources:\n"
          "  third:\n    kind: systemd\n    spec:\n      file: app.service\n      section: Service\n"
          "      option: Environment\n      index: 2\n");
  // Two occurrences give the indexes 0 and 1, so 2 is the first one out of range.
  r = run("diff");
  EXPECT_NE(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "index not found in systemd file")) << output;
}

}  // namespace
}  // namespace korvatine::e2e
