#include "pkg/core/pipeline/config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "lib/hash/hash.hpp"
#include "lib/io/writer.hpp"
#include "lib/redact/redact.hpp"
#include "lib/sops/testing.hpp"
#include "lib/testservers/env.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::pipeline::config {
namespace {

using testservers::ScopedEnv;

using sops::testing::readFile;
using sops::testing::TempDir;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class ConfigTest : public log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    savedVersion = version::Version;
    version::Version = "1.2.0";
  }
  void TearDown() override {
    version::Version = savedVersion;
    CapturedLogTest::TearDown();
    Experimental = false;
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sops::testing::writeFile(path, content);
    return path;
  }

  Result<std::vector<Config>> load(const std::string& path, std::vector<std::string> partials = {},
                                   std::map<std::string, std::string> labels = {},
                                   std::vector<std::string> ids = {}) {
    ManifestLoadOptions o;
    o.ManifestFile = path;
    o.PartialFiles = std::move(partials);
    return New(o, ManifestOptions{}, ids, labels);
  }
  // A document "shown" whose one source "s" is of `kind` with `spec`.
  static Config withSource(const std::string& kind, const Value& spec) {
    Config c;
    c.Spec.Name = "shown";
    auto& s = c.Spec.Sources["s"];
    s.ResourceConfig.Kind = kind;
    s.ResourceConfig.Spec = record::Any(spec);
    return c;
  }
  // Loads `path` with the secrets file `secrets` and the templating diff on,
  // the variables `vars` set while it loads.
  Result<std::vector<Config>> loadWithSecrets(const std::string& path, const std::string& secrets,
                                              const std::map<std::string, std::string>& vars) {
    ScopedEnv env(vars);
    ManifestLoadOptions o;
    o.ManifestFile = path;
    o.SecretsFiles = {secrets};
    TemplatingDiff = true;
    auto docs = New(o, {}, {}, {});
    TemplatingDiff = false;
    return docs;
  }

  TempDir dir;
  std::string savedVersion;
};

TEST_F(ConfigTest, DefaultNameAndPipelineIDFromTheFile) {
  const std::string raw = "sources:\n  default:\n    kind: shell\n";
  std::string path = write("pipelines/my-pipeline.yaml", raw);
  auto docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  const auto& c = docs->front();
  EXPECT_EQ(c.Spec.Name, "MY-PIPELINE.YAML");
  EXPECT_EQ(c.Spec.PipelineID, hash::Sha256Hex(raw));
  EXPECT_EQ(c.Spec.Version, "1.2.0");
  EXPECT_EQ(c.ManifestID(), hash::Sha256Hex(path + "#0"));
  EXPECT_EQ(c.Filename(), path);
  EXPECT_TRUE(contains(out_.str(), format("Loading Pipeline %q", path)));
  EXPECT_TRUE(contains(out_.str(), "pipeline name undefined, we'll use the manifest file checksum"));
}

TEST_F(ConfigTest, PipelineIDFromTheRenderedName) {
  auto docs = load(write("a.yaml", "name: foo\n---\nname: '{{ \"b\" }}{{ \"ar\" }}'\n---\nname: x\npipelineid: fixed\n"));
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 3u);
  EXPECT_EQ((*docs)[0].Spec.PipelineID, hash::Sha256Hex("foo"));
  EXPECT_EQ((*docs)[1].Spec.Name, "bar");
  EXPECT_EQ((*docs)[1].Spec.PipelineID, hash::Sha256Hex("bar"));
  EXPECT_EQ((*docs)[2].Spec.PipelineID, "fixed");
  EXPECT_EQ((*docs)[1].ManifestID(), hash::Sha256Hex(dir.file("a.yaml") + "#1"));
}

TEST_F(ConfigTest, TwoUnnamedDocumentsShareTheChecksum) {
  const std::string raw = "labels:\n  a: b\n---\nlabels:\n  c: d\n";
  auto docs = load(write("a.yaml", raw));
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0].Spec.PipelineID, hash::Sha256Hex(raw));
  EXPECT_EQ((*docs)[1].Spec.PipelineID, hash::Sha256Hex(raw));
  EXPECT_NE((*docs)[0].ManifestID(), (*docs)[1].ManifestID());
}

TEST_F(ConfigTest, SchemaCheckSeesTheDecodedText) {
  std::string path = write("m.yaml", "name: '{{ \"rendered\" }}'\n");
  std::vector<std::string> seen;
  ManifestLoadOptions o;
  o.ManifestFile = path;
  o.SchemaCheck = [&](const std::string& file, std::string_view text) { seen.push_back(file + "|" + std::string(text)); };
  ASSERT_TRUE(New(o, {}, {}, {}));
  EXPECT_TRUE(seen.empty());
  o.CheckSchema = true;
  ASSERT_TRUE(New(o, {}, {}, {}));
  EXPECT_EQ(seen, std::vector<std::string>{path + "|name: 'rendered'\n"});
}

TEST_F(ConfigTest, EmptyStreamGivesNoDocuments) {
  auto docs = load(write("empty.yaml", ""));
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_TRUE(docs->empty());
}

TEST_F(ConfigTest, ExtensionsAreCaseSensitive) {
  for (std::string name : {"a.YAML", "noext", "a.txt"}) {
    out_.clear();
    std::string path = write(name, "name: x\n");
    auto docs = load(path);
    ASSERT_FALSE(docs) << name;
    EXPECT_TRUE(docs.error().is(ErrConfigFileTypeNotSupported)) << docs.error().message();
    EXPECT_TRUE(contains(out_.str(), format("Loading Pipeline %q", path))) << out_.str();
  }
  for (std::string name : {"a.yml", "a.json", "a.tpl", "a.tmpl"}) {
    auto docs = load(write(name, "name: x\n"));
    ASSERT_TRUE(docs) << name << ": " << docs.error().message();
    EXPECT_EQ(docs->size(), 1u);
  }
}

// A CUE manifest with a yaml source and target, named from the values.
const char* kCueManifest =
    "package m\n"
    "\n"
    "// the title comes from the values\n"
    "name: \"cue-\\(#values.who)\"\n"
    "sources: version: {kind: \"yaml\", spec: {file: \"release.yaml\", key: \"$.version\"}}\n"
    "#Target: {kind: \"yaml\", sourceid: \"version\", spec: {file: string, key: *\"$.tag\" | string}}\n"
    "targets: {for f in #values.files {\"\\(f)\": #Target & {spec: file: f}}}\n";

TEST_F(ConfigTest, CueManifestsNeedExperimentalAndDecodeIntoOneDocument) {
  std::string path = write("m.cue", kCueManifest);
  std::string values = write("values.yaml", "who: alice\nfiles: [a.yaml, b.yaml]\n");
  ManifestLoadOptions o;
  o.ManifestFile = path;
  o.ValuesFiles = {values};
  auto docs = New(o, ManifestOptions{}, {}, {});
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), "cuelang support is experimental, please use '--experimental' flag to enable it");

  Experimental = true;
  docs = New(o, ManifestOptions{}, {}, {});
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  const auto& spec = docs->front().Spec;
  EXPECT_EQ(spec.Name, "cue-alice");
  EXPECT_EQ(spec.PipelineID, hash::Sha256Hex("cue-alice"));
  ASSERT_EQ(spec.Targets.size(), 2u);
  EXPECT_EQ(spec.Targets.at("a.yaml").SourceID, "version");
  EXPECT_EQ(spec.Sources.at("version").ResourceConfig.Kind, "yaml");

  // The same document written as YAML decodes to the same thing.
  auto yamlDocs = load(write("m.yaml",
                             "name: cue-alice\n"
                             "sources:\n  version:\n    kind: yaml\n    spec: {file: release.yaml, key: $.version}\n"
                             "targets:\n"
                             "  a.yaml: {kind: yaml, sourceid: version, spec: {file: a.yaml, key: $.tag}}\n"
                             "  b.yaml: {kind: yaml, sourceid: version, spec: {file: b.yaml, key: $.tag}}\n"));
  ASSERT_TRUE(yamlDocs) << yamlDocs.error().message();
  EXPECT_EQ(yaml::MarshalManifest(yamlDocs->front().Spec, 2), yaml::MarshalManifest(spec, 2));

  // `manifest upgrade` never turns the CUE source into YAML.
  Config saved = docs->front();
  auto st = saved.SaveOnDisk();
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "a CUE manifest is not rewritten as YAML")) << st.error().message();
  EXPECT_EQ(readFile(path), kCueManifest);

  // Without templating, #values is not in scope.
  o.DisableTemplating = true;
  docs = New(o, ManifestOptions{}, {}, {});
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), path + ":4:14: name: reference \"#values\" not found");
}

TEST_F(ConfigTest, CueProblemsNameTheirPlaceInTheManifest) {
  Experimental = true;
  struct Case {
    std::string text, message;
  } cases[] = {
      {"package m\n\nimport \"strings\"\n", ":3:1: unsupported CUE construct: import"},
      {"name: \"x\"\ntargets: t: {kind: string}\n", ":2:20: targets.t.kind: incomplete value string"},
      {"name: \"x\"\nsources: s: kind: \"a\" | \"b\"\n", ":2:19: sources.s.kind: incomplete value \"a\" | \"b\""},
  };
  for (const auto& c : cases) {
    std::string path = write("bad.cue", c.text);
    auto docs = load(path);
    ASSERT_FALSE(docs) << c.text;
    EXPECT_EQ(docs.error().message(), path + c.message);
  }
  // A partial before the manifest does not shift the manifest's lines.
  std::string partial = write("_p.cue", "// shared\n// notes\n");
  std::string path = write("bad.cue", "name: \"x\"\nname: \"y\"\n");
  auto docs = load(path, {partial});
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), path + ":2:7: name: conflicting values \"x\" and \"y\"");
}

TEST_F(ConfigTest, CueTemplatingDiffShowsBothFormattedTexts) {
  Experimental = true;
  TemplatingDiff = true;
  std::string path = write("m.cue", "name:   \"cue-\\(#values.who)\"\n");
  ManifestLoadOptions o;
  o.ManifestFile = path;
  o.ValuesInline = {"who: bob\n"};
  auto docs = New(o, ManifestOptions{}, {}, {});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_TRUE(contains(out_.str(), "Golang templating change detected:")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "-name: \"cue-\\(#values.who)\"")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "+name: \"cue-bob\"")) << out_.str();

  write("m.cue", "name: {\n");
  docs = New(o, ManifestOptions{}, {}, {});
  TemplatingDiff = false;
  ASSERT_FALSE(docs);
  EXPECT_TRUE(contains(out_.str(), format("Error formatting %q for diff: %s:2:1: ", path, path))) << out_.str();
}

TEST_F(ConfigTest, PartialsOfTheSameDirectoryComeFirst) {
  std::string partial = write("_common.yaml", "{{ define \"image\" }}nginx{{ end }}\n");
  std::string other = write("elsewhere/_other.yaml", "this: would: break\n");
  std::string manifest = write("m.yaml", "name: '{{ template \"image\" }}'\n");
  auto docs = load(manifest, {partial, other});
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ(docs->front().Spec.Name, "nginx");
  EXPECT_TRUE(contains(out_.str(), format("Partial content detected from: %q", partial)));
  EXPECT_TRUE(contains(out_.str(), format("Ignoring partial from a different directory: %q", other)));

  // An unreadable partial fails the load, wherever it is.
  auto missing = dir.file("elsewhere/_missing.yaml");
  docs = load(manifest, {partial, missing});
  ASSERT_FALSE(docs);
  EXPECT_TRUE(docs.error().message().starts_with(format("loading Korvatine partial manifest %q: ", missing)))
      << docs.error().message();
}

TEST_F(ConfigTest, RequiredEnvErrorIsLocatedInTheManifest) {
  std::string partialText;
  for (int i = 1; i <= 10; ++i) partialText += format("# partial line %d\n", i);
  std::string partial = write("_partial.yaml", partialText);
  std::string manifest = write("m.yaml",
                               "name: test\n"
                               "sources:\n"
                               "  default:\n"
                               "    kind: shell\n"
                               "    spec:\n"
                               "      command: echo\n"
                               "      env: '{{ requiredEnv \"KORVATINE_TEST_UNSET_VARIABLE\" }}'\n"
                               "      after: 1\n"
                               "      more: 2\n"
                               "      last: 3\n"
                               "      end: 4\n");
  ::unsetenv("KORVATINE_TEST_UNSET_VARIABLE");
  auto docs = load(manifest, {partial});
  ASSERT_FALSE(docs);
  const std::string& msg = docs.error().message();
  EXPECT_TRUE(msg.starts_with(manifest + ":7:")) << msg;
  EXPECT_TRUE(contains(msg, "no value found for environment variable KORVATINE_TEST_UNSET_VARIABLE")) << msg;
  EXPECT_TRUE(contains(msg,
                       "\n\n   4 |     kind: shell\n"
                       "   5 |     spec:\n"
                       "   6 |       command: echo\n"
                       ">  7 |       env: '{{ requiredEnv \"KORVATINE_TEST_UNSET_VARIABLE\" }}'\n"
                       "   8 |       after: 1\n"
                       "   9 |       more: 2\n"
                       "  10 |       last: 3"))
      << msg;
  EXPECT_FALSE(contains(msg, "partial line")) << msg;
}

TEST_F(ConfigTest, ValuesAndInlineValuesRenderTheManifest) {
  std::string values = write("values.yaml", "image: nginx\ntag: '1.0'\n");
  std::string manifest = write("m.yaml", "name: '{{ .image }}:{{ .tag }} {{ .missing }}'\n");
  ManifestLoadOptions o;
  o.ManifestFile = manifest;
  o.ValuesFiles = {values};
  o.ValuesInline = {"tag: '2.0'\n"};
  auto docs = New(o, {}, {}, {});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->front().Spec.Name, "nginx:2.0 <no value>");

  o.DisableTemplating = true;
  docs = New(o, {}, {}, {});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->front().Spec.Name, "{{ .image }}:{{ .tag }} {{ .missing }}");
}

TEST_F(ConfigTest, TemplateFunctions) {
  ::setenv("KORVATINE_TEST_SET_VARIABLE", "from-env", 1);
  std::string manifest = write("m.yaml",
                               "name: '{{ requiredEnv \"KORVATINE_TEST_SET_VARIABLE\" }}'\n"
                               "labels:\n"
                               "  yaml: '{{ toYaml .m }}'\n"
                               "  fromyaml: '{{ (fromYaml \"a: 1\").a }}'\n"
                               "  bad: '{{ if (fromYaml \"a: [x\").Error }}error{{ end }}'\n"
                               "  array: '{{ index (fromYamlArray \"[x, y]\") 1 }}'\n"
                               "  later: '{{ source \"app\" }} {{ pipeline \"Sources.app.Output\" }}'\n"
                               "  general: '{{ .m.k | upper | printf \"%s-%s\" \"x\" }} {{ default \"d\" .none }}'\n");
  ManifestLoadOptions o;
  o.ManifestFile = manifest;
  o.ValuesInline = {"m:\n  k: v\n"};
  auto docs = New(o, {}, {}, {});
  ::unsetenv("KORVATINE_TEST_SET_VARIABLE");
  ASSERT_TRUE(docs) << docs.error().message();
  const auto& l = docs->front().Spec.Labels;
  EXPECT_EQ(docs->front().Spec.Name, "from-env");
  EXPECT_EQ(l.at("yaml"), "k: v");
  EXPECT_EQ(l.at("fromyaml"), "1");
  EXPECT_EQ(l.at("bad"), "error");
  EXPECT_EQ(l.at("array"), "y");
  EXPECT_EQ(l.at("later"), "{{ source \"app\" }} {{ pipeline \"Sources.app.Output\" }}");
  EXPECT_EQ(l.at("general"), "x-V d");
}

TEST_F(ConfigTest, PullRequestsMoveToActions) {
  auto docs = load(write("m.yaml",
                         "name: one\n"
                         "scms:\n  repo:\n    kind: git\n    spec:\n      url: https://example.com/r.git\n"
                         "pullrequests:\n  pr:\n    kind: github/pullrequest\n    scmid: repo\n"
                         "---\n"
                         "name: two\n"
                         "scms:\n  repo:\n    kind: git\n    spec:\n      url: https://example.com/r.git\n"
                         "pullrequests:\n  pr:\n    kind: github/pullrequest\n    scmid: repo\n"
                         "actions:\n  other:\n    kind: github/pullrequest\n    scmid: repo\n"));
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  const auto& s = docs->front().Spec;
  EXPECT_EQ(s.Name, "one");
  EXPECT_TRUE(s.PullRequests.empty());
  ASSERT_TRUE(s.Actions.contains("pr"));
  EXPECT_EQ(s.Actions.at("pr").ScmID, "repo");
  EXPECT_TRUE(contains(out_.str(), "WARNING: The `pullrequests` keyword is deprecated in favor of `actions`"));
  EXPECT_TRUE(contains(out_.str(), "ERROR: Skipping manifest"));
  EXPECT_TRUE(contains(out_.str(), "the `pullrequests` and `actions` keywords are mutually exclusive."));
}

TEST_F(ConfigTest, DeprecatedKeysMigrateWithWarnings) {
  auto docs = load(write("m.yaml",
                         "title: Old title\n"
                         "sources:\n"
                         "  app:\n"
                         "    kind: Shell\n"
                         "    depends_on: [other]\n"
                         "  other:\n"
                         "    kind: shell\n"
                         "conditions:\n"
                         "  check:\n"
                         "    kind: shell\n"
                         "    sourceID: app\n"
                         "targets:\n"
                         "  write:\n"
                         "    kind: shell\n"
                         "    sourceid: app\n"
                         "    conditionids: [check]\n"));
  ASSERT_TRUE(docs) << docs.error().message() << out_.str();
  ASSERT_EQ(docs->size(), 1u);
  const auto& s = docs->front().Spec;
  EXPECT_EQ(s.Title, "Old title");
  EXPECT_EQ(s.Sources.at("app").ResourceConfig.Kind, "shell");
  EXPECT_EQ(s.Sources.at("app").ResourceConfig.DependsOn, std::vector<std::string>{"other"});
  EXPECT_EQ(s.Conditions.at("check").SourceID, "app");
  EXPECT_EQ(s.Targets.at("write").ResourceConfig.DependsOn, std::vector<std::string>{"condition#check"});
  EXPECT_TRUE(s.Targets.at("write").DeprecatedConditionIDs.empty());

  // The warnings come in the order of the checks: title, conditions, sources, targets.
  const std::string& log = out_.str();
  std::vector<std::string> inOrder = {
      "WARNING: title is deprecated, please use name instead",
      "WARNING: \"sourceID\" is deprecated in favor of \"sourceid\".",
      "WARNING: \"depends_on\" is deprecated in favor of \"dependson\".",
      "WARNING: kind value \"Shell\" must be lowercase",
      "WARNING: \"conditionids\" is deprecated in favor of \"dependson\"",
  };
  size_t at = 0;
  for (const auto& w : inOrder) {
    size_t found = log.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << "\n" << log;
    at = found;
  }
}

TEST_F(ConfigTest, TargetWithoutSourceIDBesideTwoSources) {
  std::string path = write("m.yaml",
                           "name: x\n"
                           "sources:\n  a:\n    kind: shell\n  b:\n    kind: shell\n"
                           "targets:\n  t:\n    kind: shell\n");
  auto docs = load(path);
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), "targets validation error:\nwrong korvatine configuration");
  EXPECT_TRUE(docs.error().is(ErrBadConfig));
  EXPECT_TRUE(contains(out_.str(), "ERROR: empty 'sourceid' for target \"t\"\n"));
  EXPECT_TRUE(contains(out_.str(), "ERROR: manifest configuration failed: targets validation error:\n"
                                  "wrong korvatine configuration\n"));

  // One source: the target gets it.
  docs = load(write("one.yaml", "name: x\nsources:\n  a:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"));
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->front().Spec.Targets.at("t").SourceID, "a");
  // No source input wanted: valid next to two sources.
  docs = load(write("off.yaml",
                    "name: x\nsources:\n  a:\n    kind: shell\n  b:\n    kind: shell\n"
                    "targets:\n  t:\n    kind: shell\n    disablesourceinput: true\n"));
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->front().Spec.Targets.at("t").SourceID, "");
}

TEST_F(ConfigTest, NewerManifestVersionIsRefused) {
  auto docs = load(write("m.yaml",
                         "name: x\nversion: 9.0.0\n"
                         "sources:\n  a:\n    kind: shell\n"
                         "conditions:\n  c:\n    kind: shell\n    sourceid: nope\n"));
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(),
            "korvatine version compatibility error:\n"
            "pipeline \"x\" requires Korvatine version greater than or equal to \"9.0.0\", skipping\n"
            "conditions validation error:\n"
            "wrong korvatine configuration");
  EXPECT_TRUE(contains(out_.str(), "ERROR: the specified sourceid \"nope\" for condition \"c\" does not exist"));

  docs = load(write("ok.yaml", "name: x\nversion: 1.1.9\n"));
  EXPECT_TRUE(docs) << docs.error().message();
  docs = load(write("bad.yaml", "name: x\nversion: not-a-version\n"));
  ASSERT_FALSE(docs);
  EXPECT_TRUE(docs.error().message().starts_with("korvatine version compatibility error:\npipeline \"x\" - "))
      << docs.error().message();
}

TEST_F(ConfigTest, FiltersByPipelineIDAndLabels) {
  std::string path = write("m.yaml",
                           "name: a\npipelineid: a\nlabels:\n  team: a\nsources:\n  s:\n    kind: shell\n"
                           "---\n"
                           "name: b\npipelineid: b\nlabels:\n  team: b\nsources:\n  s:\n    kind: shell\n"
                           "---\n"
                           "name: c\npipelineid: c\nsources:\n  s:\n    kind: shell\n"
                           "autodiscovery:\n  crawlers: {}\nscms:\n  x:\n    disabled: true\n");
  auto ids = [](const std::vector<Config>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.Spec.PipelineID);
    return out;
  };
  auto docs = load(path, {}, {}, {"b", "c"});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(contains(out_.str(), "Manifest ID \"a\" not referenced in the pipeline filter, skipping."));

  docs = load(path, {}, {{"team", ""}});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(docs->at(2).Spec.Sources.empty());
  EXPECT_EQ(docs->at(2).Spec.SCMs.size(), 1u);
  EXPECT_TRUE(contains(out_.str(), "Manifest ID \"c\" labels map[] did not match filter labels map[team:], only its "
                                  "autodiscovery runs."))
      << out_.str();

  out_.clear();
  docs = load(path, {}, {{"team", "a"}});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(contains(out_.str(), "Manifest ID \"b\" labels map[team:b] did not match filter labels map[team:a], "
                                  "skipping."))
      << out_.str();
}

TEST_F(ConfigTest, OneFailingDocumentAmongSeveral) {
  std::string path = write("m.yaml",
                           "name: good\n"
                           "---\n"
                           "name: bad\noptions:\n  relativepaths: Manifest\n");
  auto docs = load(path);
  ASSERT_FALSE(docs);
  EXPECT_TRUE(docs.error().message().starts_with("options validation error:\n\"Manifest\" is not a valid value"))
      << docs.error().message();
  // The last document is fine: the file loads, the bad one is left out.
  path = write("n.yaml", "name: bad\noptions:\n  relativepaths: Manifest\n---\nname: good\n");
  docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ(docs->front().Spec.Name, "good");
}

TEST_F(ConfigTest, APulledPolicyIsTheAssetRootOfItsManifests) {
  std::optional<ScopedEnv> env(std::in_place, std::map<std::string, std::string>{{"TMPDIR", dir.file("tmp")}});
  std::string path = write("tmp/korvatine/store/abc/korvatine.d/m.yaml", "name: pulled\n");
  auto docs = load(path);
  auto assets = docs ? (*docs)[0].ManifestAssets() : core::pathresolver::ManifestAssets{};
  env.reset();
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(assets.Dir, dir.file("tmp/korvatine/store/abc/korvatine.d"));
  EXPECT_EQ(assets.Root, dir.file("tmp/korvatine/store/abc"));
}

TEST_F(ConfigTest, DecodingErrorsEndTheLoad) {
  auto docs = load(write("m.yaml", "name: [unclosed\n"));
  EXPECT_FALSE(docs);
  docs = load(write("n.yaml", "name: ok\n---\nsources: 3\n"));
  EXPECT_FALSE(docs);
  docs = load(write("t.yaml", "name: '{{ .a'\n"));
  ASSERT_FALSE(docs);
  EXPECT_TRUE(docs.error().message().starts_with(dir.file("t.yaml") + ":1:")) << docs.error().message();
}

TEST_F(ConfigTest, BaseDirAndAssets) {
  std::string path = write("sub/m.yaml", "name: x\noptions:\n  relativepaths: manifest\n---\nname: y\n");
  auto docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ((*docs)[0].BaseDir(), dir.file("sub"));
  (*docs)[1].SetBaseDir("/elsewhere");
  EXPECT_EQ((*docs)[1].BaseDir(), "/elsewhere");
  auto assets = (*docs)[0].ManifestAssets();
  EXPECT_EQ(assets.Dir, dir.file("sub"));
  EXPECT_FALSE(assets.Root.empty());

  ManifestOptions defaults{"manifest"};
  ManifestLoadOptions o;
  o.ManifestFile = path;
  docs = New(o, defaults, {}, {});
  ASSERT_TRUE(docs);
  EXPECT_EQ((*docs)[1].Spec.Options.RelativePaths, "manifest");

  Config memory;
  EXPECT_EQ(memory.ManifestAssets().Dir, "");
  EXPECT_EQ(memory.BaseDir(), "");
  memory.SetManifestID("generated");
  EXPECT_EQ(memory.ManifestID(), hash::Sha256Hex("generated"));
  memory.Reset();
  EXPECT_EQ(memory.ManifestID(), "");
}

TEST_F(ConfigTest, ChangelogTitle) {
  Config c;
  c.Spec.Sources["s"].ResourceConfig.Kind = "dockerimage";
  c.Spec.Targets["t"].ResourceConfig.Name = "bump image";
  c.Spec.Targets["t"].SourceID = "s";
  EXPECT_EQ(c.GetChangelogTitle("t", "1.2"), "bump image");
  c.Spec.Targets["u"].SourceID = "s";
  EXPECT_EQ(c.GetChangelogTitle("t", "1.2"), "deps: [dockerimage] Bump version to 1.2");
  EXPECT_TRUE(contains(out_.str(), "**Fallback** Please add a name"));
  EXPECT_EQ(c.GetChangelogTitle("missing", "1.2"), "deps: [] Bump version to 1.2");
  c.Spec.Name = "pipeline";
  EXPECT_EQ(c.GetChangelogTitle("t", "1.2"), "pipeline");
}

// --------------------------------------------------------- local scm guess

struct FakeGit : pipeline::scm::GitRemotes {
  std::map<std::string, std::string> remotes{{"origin", "https://example.com/owner/repo.git"}};
  std::string asked;
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string& directory) override {
    asked = directory;
    return remotes;
  }
};

struct GuessSpec : pipeline::scm::GuessedSpec {
  std::string URL, Branch, Directory;
  static const record::Fields<GuessSpec>& fields() {
    using record::field;
    static const record::Fields<GuessSpec> f{field("URL", &GuessSpec::URL).omitEmpty(),
                                             field("Branch", &GuessSpec::Branch).omitEmpty(),
                                             field("Directory", &GuessSpec::Directory).omitEmpty()};
    return f;
  }
  void MergeFromEnv(const std::string&) override {}
  Status Merge(const GuessedSpec& other) override {
    auto* o = dynamic_cast<const GuessSpec*>(&other);
    if (!o) return fail("unknown spec type");
    if (!o->URL.empty()) URL = o->URL;
    if (!o->Branch.empty()) Branch = o->Branch;
    return {};
  }
  record::Any ToAny() const override { return record::Any::of(*this); }
};

class LocalScmTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    pipeline::scm::Kind k;
    k.Guess = [](const Value& spec) -> Result<std::unique_ptr<pipeline::scm::GuessedSpec>> {
      auto g = std::make_unique<GuessSpec>();
      if (auto st = record::decode(spec, *g); !st) return fail(st.error());
      return std::unique_ptr<pipeline::scm::GuessedSpec>(std::move(g));
    };
    undo = pipeline::scm::RegisterKind("git", k);
  }
  void TearDown() override {
    undo();
    ConfigTest::TearDown();
  }
  std::function<void()> undo;
};

TEST_F(LocalScmTest, GuessedWhenAResourceNamesIt) {
  Config c;
  auto git = std::make_shared<FakeGit>();
  c.SetGitHandler(git);
  c.SetBaseDir("/repo/dir");
  c.Spec.Targets["t"].ResourceConfig.SCMID = "local";
  ASSERT_TRUE(c.EnsureLocalScm());
  EXPECT_EQ(git->asked, "/repo/dir");
  ASSERT_TRUE(c.Spec.SCMs.contains("local"));
  EXPECT_EQ(c.Spec.SCMs.at("local").Kind, "git");
  const auto* spec = c.Spec.SCMs.at("local").Spec.as<GuessSpec>();
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->URL, "https://example.com/owner/repo.git");
  EXPECT_TRUE(contains(out_.str(), "A configuration for the 'local' SCM is automatically guessed."));

  Config disabled;
  auto git2 = std::make_shared<FakeGit>();
  disabled.SetGitHandler(git2);
  disabled.Spec.Actions["a"].ScmID = "local";
  disabled.Spec.SCMs["local"].Disabled = true;
  ASSERT_TRUE(disabled.EnsureLocalScm());
  EXPECT_EQ(git2->asked, "");
  EXPECT_TRUE(disabled.Spec.SCMs.at("local").Spec.isNull());

  Config unused;
  auto git3 = std::make_shared<FakeGit>();
  unused.SetGitHandler(git3);
  unused.Spec.Targets["t"].ResourceConfig.SCMID = "other";
  ASSERT_TRUE(unused.EnsureLocalScm());
  EXPECT_TRUE(unused.Spec.SCMs.empty());

  Config noOrigin;
  auto git4 = std::make_shared<FakeGit>();
  git4->remotes.clear();
  noOrigin.SetGitHandler(git4);
  noOrigin.Spec.Sources["s"].ResourceConfig.SCMID = "local";
  EXPECT_FALSE(noOrigin.EnsureLocalScm());
}

TEST_F(LocalScmTest, DocumentWithoutRepositoryIsLeftOut) {
  // The temporary directory is no git repository: the guess fails, the document is dropped. Paths resolve
  // against the manifest, so the guess looks there and not at the working directory of the test run.
  auto docs = load(write("m.yaml",
                         "name: x\noptions:\n  relativepaths: manifest\nsources:\n  s:\n    kind: shell\n    scmid: local\n"));
  ASSERT_FALSE(docs);
  EXPECT_TRUE(contains(out_.str(), "ERROR: No local scm configured ")) << out_.str();
}

// ------------------------------------------------------------ saving

TEST_F(ConfigTest, SaveOnDiskRenamesEachDocumentsDeprecatedKeysInPlace) {
  const std::string second = "title: second  # the old key\nlabels:\n  a: b\n";
  std::string path = write("m.yaml",
                           "# comment\n"
                           "name: first\n"
                           "pullrequests: {}   # kept\n"
                           "sources:\n  s:\n    kind: shell\n    spec:\n      command: echo a very long line\n"
                           "---\n" + second);
  auto docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 2u);
  auto changed = (*docs)[0].IsManifestDifferentThanOnDisk();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_TRUE(contains(out_.str(), "⚠ Korvatine manifest change required\n--- " + path + "(old)\n+++ " + path +
                                      "(updated)\n"))
      << out_.str();
  EXPECT_TRUE(contains(out_.str(), "-pullrequests: {}   # kept\n+actions: {}   # kept\n")) << out_.str();

  // Each document renames its own keys; what another document saved stays.
  ASSERT_TRUE((*docs)[0].SaveOnDisk());
  const std::string first = "# comment\nname: first\nactions: {}   # kept\n"
                            "sources:\n  s:\n    kind: shell\n    spec:\n      command: echo a very long line\n";
  EXPECT_EQ(readFile(path), first + "---\n" + second);
  ASSERT_TRUE((*docs)[1].SaveOnDisk());
  EXPECT_EQ(readFile(path), first + "---\nname: second  # the old key\nlabels:\n  a: b\n");

  // Nothing is left to change.
  auto again = load(path);
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[1].Spec.Name, "second");
  for (auto& doc : *again) {
    out_.clear();
    auto same = doc.IsManifestDifferentThanOnDisk();
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_FALSE(*same);
    EXPECT_TRUE(contains(out_.str(), "✔ No Korvatine manifest change required")) << out_.str();
  }
}

TEST_F(ConfigTest, UpgradeChangesOnlyDeprecatedKeys) {
  const std::string shell = "    kind: shell\n    spec:\n      command: echo\n";
  struct Case {
    std::string name, manifest, want;
  } cases[] = {
      {"nothing deprecated", "# keep me\nname:   spaced\nsources:\n  s:\n" + shell,
       "# keep me\nname:   spaced\nsources:\n  s:\n" + shell},
      {"entry and transformer keys",
       "name: n\nsources:\n  a:\n" + shell + "  b:\n" + shell + "    depends_on: [a]  # order\n"
       "    transformers:\n      - addPrefix: v\n",
       "name: n\nsources:\n  a:\n" + shell + "  b:\n" + shell + "    dependson: [a]  # order\n"
       "    transformers:\n      - addprefix: v\n"},
      {"conditionids become dependson on conditions",
       "name: n\nconditions:\n  c:\n" + shell + "    disablesourceinput: true\n"
       "targets:\n  t:\n" + shell + "    disablesourceinput: true\n    conditionids:\n      - c # why\n",
       "name: n\nconditions:\n  c:\n" + shell + "    disablesourceinput: true\n"
       "targets:\n  t:\n" + shell + "    disablesourceinput: true\n    dependson:\n      - condition#c # why\n"
       "    disableconditions: true\n"},
      {"conditionids in a flow mapping",
       "name: n\nconditions:\n  c: {kind: shell, disablesourceinput: true, spec: {command: echo}}\n"
       "targets:\n  t: {kind: shell, disablesourceinput: true, conditionids: ['c'], spec: {command: echo}}\n",
       "name: n\nconditions:\n  c: {kind: shell, disablesourceinput: true, spec: {command: echo}}\n"
       "targets:\n  t: {kind: shell, disablesourceinput: true, dependson: ['condition#c'], disableconditions: true, "
       "spec: {command: echo}}\n"},
      // The run ignores the old key beside the new one: it is left for the author.
      {"both keys", "name: n\ntitle: t\n", "name: n\ntitle: t\n"},
  };
  for (const auto& c : cases) {
    std::string path = write("m.yaml", c.manifest);
    auto docs = load(path);
    ASSERT_TRUE(docs) << c.name << ": " << docs.error().message();
    ASSERT_TRUE(docs->front().SaveOnDisk()) << c.name;
    EXPECT_EQ(readFile(path), c.want) << c.name;
  }
}

TEST_F(ConfigTest, UpgradeLeavesTemplatesToTheAuthor) {
  // Not YAML before rendering: its deprecated key cannot be renamed in place.
  std::string path = write("m.yaml", "title: t\nlabels:\n{{ if true }}  a: b\n{{ end }}\n");
  auto docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  auto st = docs->front().IsManifestDifferentThanOnDisk();
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "update the manifest by hand")) << st.error().message();
  EXPECT_FALSE(docs->front().SaveOnDisk());
  EXPECT_EQ(readFile(path), "title: t\nlabels:\n{{ if true }}  a: b\n{{ end }}\n");

  // Template text inside values is left as written.
  path = write("m.yaml", "title: '{{ \"t\" }}'\n");
  docs = load(path);
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_TRUE(docs->front().SaveOnDisk());
  EXPECT_EQ(readFile(path), "name: '{{ \"t\" }}'\n");
}

TEST_F(ConfigTest, SaveOnDiskRefusals) {
  std::string partial = write("_p.yaml", "# shared\n");
  std::string path = write("m.yaml", "name: x\n");
  auto docs = load(path, {partial});
  ASSERT_TRUE(docs) << docs.error().message();
  auto st = docs->front().SaveOnDisk();
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "partial files")) << st.error().message();
  EXPECT_EQ(readFile(path), "name: x\n");

  docs = load(path);
  ASSERT_TRUE(docs);
  std::filesystem::remove(path);
  st = docs->front().SaveOnDisk();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), format("open %s: no such file or directory", path));
  EXPECT_FALSE(std::filesystem::exists(path));

  Config memory;
  EXPECT_FALSE(memory.SaveOnDisk());
}

TEST_F(ConfigTest, SaveOnDiskWithShorterContent) {
  std::string path = write("m.yaml", "name: x\npullrequests: {}\n");
  auto docs = load(path);
  ASSERT_TRUE(docs);
  ASSERT_TRUE(docs->front().SaveOnDisk());
  EXPECT_EQ(readFile(path), "name: x\nactions: {}\n");
}

TEST_F(ConfigTest, SecretsRenderButAreNeverShownOrWrittenBack) {
  testing::AgeSealer sealer(dir);
  if (!sealer.ready()) GTEST_SKIP() << "age and age-keygen are needed";
  std::string secrets = write("secrets.yaml", sealer.seal(Value::parse(R"({"token": "s3cr3t-t0ken"})"), false));
  std::string path = write("m.yaml", "name: demo\nlabels:\n  token: '{{ .token }}'\n");
  auto docs = loadWithSecrets(path, secrets, {{"SOPS_AGE_KEY_FILE", sealer.keyFile()}});
  ASSERT_TRUE(docs) << docs.error().message();
  auto& c = docs->front();
  EXPECT_EQ(c.Spec.Labels.at("token"), "s3cr3t-t0ken");

  ASSERT_TRUE(c.Display());
  ASSERT_TRUE(c.IsManifestDifferentThanOnDisk());
  EXPECT_TRUE(contains(out_.str(), "Golang templating change detected:")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "token: '****'")) << out_.str();
  EXPECT_FALSE(contains(out_.str(), "s3cr3t-t0ken")) << out_.str();

  // Only keys of the file's own text are ever renamed: no rendered value reaches it.
  ASSERT_TRUE(c.SaveOnDisk());
  EXPECT_EQ(readFile(path), "name: demo\nlabels:\n  token: '{{ .token }}'\n");
}

// A value read through requiredEnv or from a secrets file is masked in every
// text that leaves the process, not only in the rendered manifest.
TEST_F(ConfigTest, EnvironmentAndSecretValuesAreMaskedInEveryText) {
  testing::AgeSealer sealer(dir);
  if (!sealer.ready()) GTEST_SKIP() << "age and age-keygen are needed";
  std::string secrets = write("secrets.yaml", sealer.seal(Value::parse(R"({"key": "sops-v4lue-in-url"})"), false));
  std::string path = write("m.yaml",
                           "name: demo\nlabels:\n  auth: '{{ requiredEnv \"KORVATINE_TEST_TOKEN\" }}'\n"
                           "  url: 'https://example.org/x?k={{ .key }}'\n"
                           "  short: '{{ requiredEnv \"KORVATINE_TEST_SHORT\" }}'\n");
  auto docs = loadWithSecrets(path, secrets,
                              {{"SOPS_AGE_KEY_FILE", sealer.keyFile()},
                               {"KORVATINE_TEST_TOKEN", "env-t0ken-1234"},
                               {"KORVATINE_TEST_SHORT", "seven77"}});
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->front().Spec.Labels.at("auth"), "env-t0ken-1234");
  EXPECT_TRUE(contains(out_.str(), "Golang templating change detected:")) << out_.str();
  EXPECT_FALSE(contains(out_.str(), "env-t0ken-1234")) << out_.str();
  EXPECT_FALSE(contains(out_.str(), "sops-v4lue")) << out_.str();
  // The one masking every log line, report and span goes through.
  EXPECT_EQ(redact::Text("GET https://example.org/x?k=sops-v4lue-in-url env-t0ken-1234"),
            "GET https://example.org/x?k=**** ****");
  // Values under eight bytes are left alone, as everywhere.
  EXPECT_EQ(redact::Text("seven77"), "seven77");
}

TEST_F(ConfigTest, DisplayLogsTheDocument) {
  Config c;
  c.Spec.Name = "shown";
  c.Spec.Labels["b"] = "2";
  c.Spec.Labels["a"] = "1";
  ASSERT_TRUE(c.Display());
  EXPECT_TRUE(contains(out_.str(), "name: shown\nlabels:\n    a: \"1\"\n    b: \"2\"\n")) << out_.str();
}

TEST_F(ConfigTest, DisplayMasksCredentials) {
  Config c = withSource("shell", Value::object({{"Password", "p4ss"},
                                                {"token", "t0k"},
                                                {"nested", {{"registrytoken", "r3g"}, {"empty", ""}}},
                                                {"url", "https://alice:s3cret@example.org/x"}}));
  ASSERT_TRUE(c.Display());
  for (const char* secret : {"p4ss", "t0k", "r3g", "alice", "s3cret"})
    EXPECT_FALSE(contains(out_.str(), secret)) << secret << "\n" << out_.str();
  EXPECT_TRUE(contains(out_.str(), "Password: '****'")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "****:****@example.org")) << out_.str();
}

// A terragrunt module's source keeps its ssh key in the manifest that runs;
// the shown manifest masks it.
TEST_F(ConfigTest, DisplayMasksSecretQueryValues) {
  Config c = withSource("gittag", Value::object({{"url", "https://h/o/r.git?ref=v1&sshkey=S3CRETKEY"}}));
  transformer::Transformer suffix;
  suffix.AddSuffix = "&sshkey=S3CRETKEY";
  c.Spec.Sources["s"].ResourceConfig.Transformers.push_back(suffix);
  ASSERT_TRUE(c.Display());
  EXPECT_FALSE(contains(out_.str(), "S3CRETKEY")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "?ref=v1&sshkey=****")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "&sshkey=****")) << out_.str();
  EXPECT_TRUE(contains(c.Spec.Sources["s"].ResourceConfig.Spec.value().dump(), "sshkey=S3CRETKEY"));
  EXPECT_EQ(c.Spec.Sources["s"].ResourceConfig.Transformers.at(0).AddSuffix, "&sshkey=S3CRETKEY");
}

// Registry credentials in a generated image spec: the user name goes with its
// password or token; a user name alone is no credential.
TEST_F(ConfigTest, DisplayMasksUserNamesOfCredentials) {
  Config c = withSource("dockerimage", Value::object({{"image", "ghcr.io/app"},
                                                     {"username", "robot-ci"},
                                                     {"password", "pw"},
                                                     {"other", {{"username", "octocat"}}},
                                                     {"third", {{"username", "bot-2"}, {"token", "t"}}}}));
  ASSERT_TRUE(c.Display());
  EXPECT_FALSE(contains(out_.str(), "robot-ci")) << out_.str();
  EXPECT_FALSE(contains(out_.str(), "bot-2")) << out_.str();
  EXPECT_TRUE(contains(out_.str(), "username: octocat")) << out_.str();
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
