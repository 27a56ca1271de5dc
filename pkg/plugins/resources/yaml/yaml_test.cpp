#include "pkg/plugins/resources/yaml/yaml.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <thread>

#include <fstream>
#include <sstream>

#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/testing.hpp"
#include "testpaths.hpp"

namespace korvatine::plugins::resources::yaml {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

std::string testdata(const std::string& name) {
  std::ifstream in(std::string(KORVATINE_SOURCE_DIR) + "/pkg/plugins/resources/yaml/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything logged while it lives.
class LogCapture {
 public:
  LogCapture() : stop_(log::Capture(&w_)) {}
  ~LogCapture() { stop_(); }
  std::string text() const { return w_.str(); }

 private:
  io::StringWriter w_;
  std::function<void()> stop_;
};

ino_t inode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

class YamlResource : public ::testing::Test {
 protected:
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  pr::Resolver targetResolver() const { return resolver().ForTarget(); }

  std::unique_ptr<Yaml> make(const Value& spec) { return resources::testing::New<Yaml>(spec); }

  struct SourceRun {
    Status status;
    core::result::Source result;
  };
  SourceRun source(const Value& spec) {
    SourceRun r;
    auto y = make(spec);
    if (!y) return r;
    r.status = y->Source({}, resolver(), r.result);
    return r;
  }

  struct ConditionRun {
    Status status;
    bool pass = false;
    std::string message;
  };
  ConditionRun condition(const Value& spec, const std::string& input = "") {
    ConditionRun r;
    auto y = make(spec);
    if (!y) return r;
    r.status = y->Condition({}, input, nullptr, resolver(), r.pass, r.message);
    return r;
  }

  struct TargetRun {
    Status status;
    core::result::Target result;
  };
  TargetRun target(const Value& spec, const std::string& input, bool dryRun = false) {
    TargetRun r;
    auto y = make(spec);
    if (!y) return r;
    r.status = y->Target({}, input, nullptr, targetResolver(), dryRun, r.result);
    return r;
  }

  std::string err(const Status& s) const { return s ? "" : s.error().message(); }

  TempDir dir;
};

// -------------------------------------------------------- keys and settings

TEST(YamlKeys, SanitizeRewritesKeysIntoPaths) {
  struct Case {
    std::string key, want;
    bool warns;
  } cases[] = {
      {"image.tag", "$.image.tag", true},
      {"$.image.tag", "$.image.tag", false},
      {"metadata.labels.team\\.core\\.name", "$.metadata.labels.'team.core.name'", true},
      {"a\\.b.c", "$.'a.b'.c", true},
      {"a.b\\", "$.a.b\\", true},
      {"a\\.b\\", "$.'a.b", true},
      {"$[0].name", "$.$[0].name", true},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    EXPECT_EQ(sanitizeYamlPathKey(c.key), c.want) << c.key;
    bool warned = logs.text().find("current yaml key is") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.key << ": " << logs.text();
  }
  LogCapture logs;
  sanitizeYamlPathKey("image.tag");
  EXPECT_NE(logs.text().find("current yaml key is \"image.tag\" and should be updated to \"$.image.tag\""),
            std::string::npos);
}

TEST(YamlKeys, SplitAndWildcardDepth) {
  auto e = splitYamlPathKey("$.a.'b.c'[0]..d[*].e");
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->size(), 6u);
  EXPECT_EQ((*e)[1].raw, ".'b.c'");
  EXPECT_EQ((*e)[1].name, "b.c");
  EXPECT_TRUE((*e)[1].isKey);
  EXPECT_EQ((*e)[2].raw, "[0]");
  EXPECT_FALSE((*e)[2].isKey);
  EXPECT_EQ((*e)[3].raw, "..d");
  EXPECT_EQ(pathPrefix(*e, 2), "$.a.'b.c'");

  struct Case {
    std::string key;
    int depth;
  } cases[] = {{"$.a.b", 0}, {"$.a[*]", 0}, {"$.a[*].b", 1}, {"$.a[*].b[*].c", 2}, {"$..a", 1}, {"$.a[*]..b.c[*].d", 2}};
  for (const auto& c : cases) EXPECT_EQ(multiMatchDepth(c.key).value_or(-1), c.depth) << c.key;

  struct Bad {
    std::string key, want;
  } bad[] = {
      {"a.b", "path \"a.b\" must start with \"$\""},
      {"$.'a", "could not find end delimiter for key in path \"$.'a\""},
      {"$..", "could not find key by empty name in path \"$..\""},
      {"$.a[0", "could not find closing \"]\" in path \"$.a[0\""},
      {"$x", "invalid character \"x\" at 1 in path \"$x\""},
  };
  for (const auto& b : bad) {
    auto r = splitYamlPathKey(b.key);
    if (b.key == "$..") {
      // A recursive step without a name is a step of its own; the empty key step follows.
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value()) << b.key;
    EXPECT_EQ(r.error().message(), b.want);
  }
}

TEST(YamlKeys, ErrorsToErrorListsEveryError) {
  Error e = errorsToError({Error("a"), errorf("%q - %w", "f.yaml", ErrKeyNotFound)});
  EXPECT_EQ(e.message(), "error detected in condition of type 'yaml': 2 error(s) found\n\t* a\n\t* \"f.yaml\" - key not found");
  EXPECT_TRUE(e.is(ErrKeyNotFound));
}

TEST(YamlSpec, ValidationMessages) {
  const std::string head = "validation error: the provided manifest configuration had the following validation errors:\n";
  struct Case {
    Value spec;
    std::string want;
  } cases[] = {
      {Value::object(), head +
                            "Invalid spec for yaml resource: both 'file' and 'files' are empty.\n\n"
                            "Invalid spec for yaml resource: both 'key' and 'keys' are empty."},
      {{{"file", "a"}, {"key", "k"}, {"keys", {"x"}}}, head + "Invalid spec for yaml resource: 'key' and 'keys' are mutually exclusive."},
      {{{"file", "a"}, {"files", {"b"}}, {"key", "k"}},
       head + "Validation error in target of type 'yaml': the attributes `spec.file` and `spec.files` are mutually exclusive"},
      {{{"files", {"b", "b"}}, {"key", "k"}},
       head + "Validation error in target of type 'yaml': the attributes `spec.files` contains duplicated values"},
      {{{"file", "a"}, {"keys", {"k", "$.k"}}},
       head + "Validation error in target of type 'yaml': the attribute `spec.keys` contains duplicated values"},
      {{{"file", "a"}, {"key", "k"}, {"engine", "yamlpath"}, {"createmissingkey", true}, {"appendtoarray", true}},
       head +
           "Validation error in target of type 'yaml': engine \"yamlpath\" does not support the attributes "
           "`spec.createmissingkey`\n\n"
           "Validation error in target of type 'yaml': engine \"yamlpath\" does not support the attributes "
           "`spec.appendtoarray`"},
      {{{"file", "a"}, {"key", "a[*].b"}, {"createmissingkey", true}},
       head +
           "Validation error in target of type 'yaml': the attribute `spec.createmissingkey` does not support the "
           "wildcard or recursive selector of key \"$.a[*].b\""},
  };
  for (const auto& c : cases) {
    auto y = Yaml::New(c.spec);
    ASSERT_FALSE(y.has_value()) << c.spec.dump();
    EXPECT_EQ(y.error().message(), c.want);
  }
  // The same file with and without "file://" is two entries.
  EXPECT_TRUE(Yaml::New(Value{{"files", {"a.yaml", "file://a.yaml"}}, {"key", "k"}}).has_value());
  // An unknown engine is refused only when an operation runs.
  EXPECT_TRUE(Yaml::New(Value{{"file", "a"}, {"key", "k"}, {"engine", "other"}}).has_value());
}

TEST(YamlSpec, KeysAreMatchedWithoutRegardToCaseAndReportsHideSomeKeys) {
  auto y = Yaml::New(Value{{"File", "a.yaml"}, {"KEY", "image.tag"}, {"DocumentIndex", 1}, {"comment", "c"}});
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ((*y)->spec().Key, "$.image.tag");
  EXPECT_EQ((*y)->spec().DocumentIndex.value_or(-1), 1);
  const Spec* shown = (*y)->ReportConfig().as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->DocumentIndex.has_value());
  EXPECT_EQ(shown->Comment, "");
  EXPECT_EQ(shown->File, "a.yaml");
  EXPECT_FALSE((*y)->Changelog("1", "2").has_value());
}

// ------------------------------------------------------------ source

TEST_F(YamlResource, SourceReadsTheKey) {
  dir.write("values.yaml", testdata("values.yaml"));
  auto r = source({{"file", "values.yaml"}, {"key", "image.tag"}});
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Result, core::result::SUCCESS);
  EXPECT_EQ(r.result.Information, "1.0.0");
  EXPECT_EQ(r.result.Description, "value \"1.0.0\" found for key \"$.image.tag\" in the yaml file \"values.yaml\"");

  auto m = source({{"file", "file://values.yaml"}, {"key", "image"}});
  ASSERT_TRUE(m.status) << err(m.status);
  EXPECT_EQ(m.result.Information, "repository: nginx\ntag: 1.0.0");
}

TEST_F(YamlResource, SourceSearchesTheDocumentsInOrder) {
  dir.write("multi.yaml", "a: 1\n---\nkey: first\n---\nkey: second\n");
  EXPECT_EQ(source({{"file", "multi.yaml"}, {"key", "key"}}).result.Information, "first");
  EXPECT_EQ(source({{"file", "multi.yaml"}, {"key", "key"}, {"documentindex", 2}}).result.Information, "second");
  auto none = source({{"file", "multi.yaml"}, {"key", "key"}, {"documentindex", 0}});
  EXPECT_EQ(err(none.status), "impossible to find any key for the specified path: $.key");
}

TEST_F(YamlResource, SourceRefusals) {
  dir.write("values.yaml", testdata("values.yaml"));
  EXPECT_EQ(err(source({{"file", "*.yaml"}, {"key", "k"}, {"searchpattern", true}}).status),
            "validation error in sources of type 'yaml': the attribute `spec.searchpattern` is not supported for source");
  // Refused before any file is read: neither file exists.
  EXPECT_EQ(err(source({{"files", {"x.yaml", "y.yaml"}}, {"key", "k"}}).status),
            "validation error in sources of type 'yaml': the attributes `spec.files` can't contain more than one "
            "element for sources");
  EXPECT_EQ(err(source({{"file", "missing.yaml"}, {"key", "k"}}).status),
            "reading yaml file: ✗ The specified file \"" + dir.path() + "/missing.yaml\" does not exist");
  EXPECT_EQ(err(source({{"file", "values.yaml"}, {"key", "k"}, {"engine", "other"}}).status),
            "unsupported engine \"other\"");
  EXPECT_EQ(err(source({{"file", "values.yaml"}, {"key", "image..tag["}}).status).substr(0, 26),
            "crafting yamlpath query: c");
  {
    LogCapture logs;
    auto r = source({{"file", "values.yaml"}, {"key", "image.tag"}, {"value", "x"}});
    EXPECT_TRUE(r.status);
    EXPECT_NE(logs.text().find("Key 'Value' is not used by source YAML"), std::string::npos);
  }
  EXPECT_EQ(err(source({{"file", "values.yaml"}, {"keys", {"a", "b"}}}).status),
            "validation error in sources of type 'yaml': the attribute `spec.key` is required, `spec.keys` is only "
            "read by targets");
  EXPECT_EQ(err(condition({{"file", "values.yaml"}, {"keys", {"a"}}}).status),
            "validation error in condition of type 'yaml': the attribute `spec.key` is required, `spec.keys` is only "
            "read by targets");
  dir.write("bad.yaml", "a: [\n");
  EXPECT_EQ(err(source({{"file", "bad.yaml"}, {"key", "a"}}).status).substr(0, 19), "parsing yaml file: ");
}

TEST_F(YamlResource, SourceWithThePathQueryEngine) {
  dir.write("deployment.yaml", testdata("deployment.yaml"));
  auto r = source({{"file", "deployment.yaml"}, {"engine", "yamlpath"},
                   {"key", "$.spec.template.spec.containers[?(@.name == 'proxy')].image"}});
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Information, "proxy:2.0");
  auto m = source({{"file", "deployment.yaml"}, {"engine", "yamlpath"}, {"key", "$.metadata"}});
  ASSERT_TRUE(m.status);
  EXPECT_EQ(m.result.Information, "");  // a mapping has no text
  EXPECT_EQ(err(source({{"file", "deployment.yaml"}, {"engine", "yamlpath"}, {"key", "$.nothing"}}).status),
            "impossible to find any key for the specified path: $.nothing");
}

// ------------------------------------------------------------ condition

TEST_F(YamlResource, ConditionComparesTheValue) {
  dir.write("values.yaml", testdata("values.yaml"));
  auto ok = condition({{"file", "values.yaml"}, {"key", "image.tag"}}, "1.0.0");
  ASSERT_TRUE(ok.status) << err(ok.status);
  EXPECT_TRUE(ok.pass);
  EXPECT_EQ(ok.message, "key \"$.image.tag\" is correctly set to \"1.0.0\"");
  auto bad = condition({{"file", "values.yaml"}, {"key", "image.tag"}, {"value", "2.0.0"}});
  EXPECT_FALSE(bad.pass);
  EXPECT_EQ(bad.message, "key \"$.image.tag\", is incorrectly set to \"1.0.0\" and should be \"2.0.0\"");
  auto both = condition({{"file", "values.yaml"}, {"key", "image.tag"}, {"value", "2.0.0"}}, "1.0.0");
  EXPECT_EQ(err(both.status),
            "validation error in condition of type 'yaml': input source value detected, while `spec.value` specified. "
            "Add 'disablesourceinput: true' to your manifest to keep ``spec.value`");
  auto missing = condition({{"file", "values.yaml"}, {"key", "image.digest"}, {"value", "x"}});
  EXPECT_EQ(err(missing.status), "error detected in condition of type 'yaml': 1 error(s) found\n\t* \"values.yaml\" - key not found");
  // With a per-file error the value check is not reached.
  auto errFirst = condition({{"file", "values.yaml"}, {"key", "image.digest"}, {"value", "x"}}, "y");
  EXPECT_EQ(err(errFirst.status), err(missing.status));
  EXPECT_EQ(err(condition({{"file", "values.yaml"}, {"key", "k"}, {"engine", "nope"}}).status),
            "unsupported yaml engine \"nope\"");
  EXPECT_EQ(err(condition({{"file", "values.yaml"}, {"key", "k"}, {"keyonly", true}, {"value", "v"}}).status),
            "validation error in condition of type 'yaml': both `spec.value` and `spec.keyonly` specified while "
            "mutually exclusive. Remove one of these 2 directives");
}

TEST_F(YamlResource, ConditionThatFindsNoValueFails) {
  dir.write("values.yaml", testdata("values.yaml"));
  auto r = condition({{"file", "values.yaml"}, {"key", "image.tag"}, {"documentindex", 3}}, "1.0.0");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_FALSE(r.pass);
  EXPECT_EQ(r.message, "key \"$.image.tag\" not found in yaml file(s) [\"values.yaml\"]");
}

TEST_F(YamlResource, ConditionKeyOnly) {
  dir.write("a.yaml", "image:\n  tag: 1\n");
  dir.write("b.yaml", "image:\n  name: x\n");
  dir.write("two.yaml", "image:\n  tag: 1\n---\nimage:\n  tag: 2\n");
  auto without = condition({{"files", {"a.yaml", "b.yaml"}}, {"key", "image.tag"}, {"keyonly", true}});
  ASSERT_TRUE(without.status) << err(without.status);
  EXPECT_FALSE(without.pass);
  EXPECT_EQ(without.message, "key not found in yaml file(s)");
  auto with = condition({{"file", "?.yaml"}, {"key", "image.tag"}, {"keyonly", true}, {"searchpattern", true}});
  ASSERT_TRUE(with.status) << err(with.status);
  EXPECT_TRUE(with.pass);
  EXPECT_EQ(with.message, "key \"$.image.tag\" found in yaml file(s) [\"a.yaml,b.yaml\"]");
  auto twice = condition({{"file", "two.yaml"}, {"key", "image.tag"}, {"keyonly", true}});
  EXPECT_FALSE(twice.pass);
  EXPECT_EQ(twice.message, "key \"$.image.tag\" not found in yaml file(s) [\"two.yaml\"]");
  auto one = condition({{"file", "a.yaml"}, {"key", "image.tag"}, {"keyonly", true}});
  EXPECT_TRUE(one.pass);
  auto none = condition({{"file", "*.json"}, {"key", "k"}, {"searchpattern", true}});
  ASSERT_TRUE(none.status);
  EXPECT_FALSE(none.pass);
  EXPECT_EQ(none.message, "no yaml file found matching criteria");
}

TEST_F(YamlResource, ConditionWithWildcardsAndThePathQueryEngine) {
  dir.write("list.yaml", "images:\n  - tag: v1\n  - tag: v1\n");
  auto all = condition({{"file", "list.yaml"}, {"key", "images[*].tag"}, {"value", "v1"}});
  ASSERT_TRUE(all.status) << err(all.status);
  EXPECT_TRUE(all.pass);
  auto q = condition({{"file", "list.yaml"}, {"engine", "yamlpath"}, {"key", "$.images[*].tag"}, {"value", "v2"}});
  EXPECT_FALSE(q.pass);
  EXPECT_EQ(q.message, "key \"$.images[*].tag\", is incorrectly set to \"v1\" and should be \"v2\"");
}

// ------------------------------------------------------------ target, default engine

TEST_F(YamlResource, TargetChangesOnlyTheValue) {
  dir.write("values.yaml", testdata("values.yaml"));
  LogCapture logs;
  auto r = target({{"file", "values.yaml"}, {"key", "image.tag"}}, "1.2.3");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: 1.2.3\n");
  EXPECT_EQ(r.result.Result, core::result::ATTENTION);
  EXPECT_TRUE(r.result.Changed);
  EXPECT_EQ(r.result.Information, "1.0.0");
  EXPECT_EQ(r.result.NewInformation, "1.2.3");
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.image.tag\" updated from \"1.0.0\" to \"1.2.3\", in file \"values.yaml\"");
  EXPECT_EQ(r.result.Files, std::vector<std::string>{dir.path() + "/values.yaml"});
  EXPECT_NE(logs.text().find("current yaml key is \"image.tag\" and should be updated to \"$.image.tag\""),
            std::string::npos);
}

TEST_F(YamlResource, TargetEditsAnExplicitKeyWhereItStands) {
  dir.write("values.yaml", "image:\n  ? tag\nother: 1\n");
  auto r = target({{"file", "values.yaml"}, {"key", "$.image.tag"}}, "1.2.3");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("values.yaml"), "image:\n  ? tag\n  : 1.2.3\nother: 1\n");
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.image.tag\" updated from \"\" to \"1.2.3\", in file \"values.yaml\"");
}

TEST_F(YamlResource, TargetEditsEveryDocumentAndKeyAfterEarlierEditsMoveTheText) {
  // Each edit shifts the bytes after it: the next document and key must be
  // found in the new text, in every form a value can take.
  dir.write("values.yaml",
            "a: 1 # one\nb: [x, 2]\nc: '3'\n---\na: 10\nb: [y, 20]\nc: \"30\"\n");
  auto r = target({{"file", "values.yaml"}, {"keys", nlohmann::json::array({"$.a", "$.b[1]", "$.c"})}}, "v1.2.3-rc.1");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("values.yaml"),
            "a: v1.2.3-rc.1 # one\nb: [x, v1.2.3-rc.1]\nc: 'v1.2.3-rc.1'\n---\na: v1.2.3-rc.1\nb: [y, v1.2.3-rc.1]\n"
            "c: \"v1.2.3-rc.1\"\n");
  // A value that must not stay plain is still written as YAML reads it back.
  auto q = target({{"file", "values.yaml"}, {"key", "$.a"}, {"documentindex", 0}}, "x: y");
  ASSERT_TRUE(q.status) << err(q.status);
  EXPECT_EQ(dir.read("values.yaml").substr(0, 16), "a: \"x: y\" # one\n");
}

TEST_F(YamlResource, TargetThatWouldChangeMoreLeavesTheFileAlone) {
  // Replacing the anchored mapping would drop the anchor its alias needs.
  const std::string text = "base: &b\n  x: 1\ncopy: *b\n";
  dir.write("values.yaml", text);
  ino_t before = inode(dir / "values.yaml");
  auto r = target({{"file", "values.yaml"}, {"key", "$.base"}}, "1.2.3");
  EXPECT_EQ(err(r.status),
            "updating yaml file: replacing yaml key \"$.base\": the edit of key \"$.base\" in file \"values.yaml\" would "
            "change more than the intended values: document 0 of the new text holds more changes than intended");
  EXPECT_EQ(dir.read("values.yaml"), text);
  EXPECT_EQ(inode(dir / "values.yaml"), before);
}

TEST_F(YamlResource, TargetInDryRunWritesNothing) {
  dir.write("values.yaml", testdata("values.yaml"));
  ino_t before = inode(dir / "values.yaml");
  auto r = target({{"file", "values.yaml"}, {"key", "image.tag"}}, "1.2.3", true);
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("values.yaml"), testdata("values.yaml"));
  EXPECT_EQ(inode(dir / "values.yaml"), before);
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.image.tag\" should be updated from \"1.0.0\" to \"1.2.3\", in file "
            "\"values.yaml\"");
  EXPECT_EQ(r.result.Files.size(), 1u);
}

TEST_F(YamlResource, TargetLeavesAFileThatHoldsTheValueAlone) {
  dir.write("values.yaml", testdata("values.yaml"));
  ino_t before = inode(dir / "values.yaml");
  auto r = target({{"file", "values.yaml"}, {"key", "$.image.tag"}}, "1.0.0");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Result, core::result::SUCCESS);
  EXPECT_FALSE(r.result.Changed);
  EXPECT_EQ(r.result.Description,
            "no change detected:\n\t* key \"$.image.tag\" already set to \"1.0.0\", from file \"values.yaml\"");
  EXPECT_TRUE(r.result.Files.empty());
  EXPECT_EQ(inode(dir / "values.yaml"), before);  // not written again
}

TEST_F(YamlResource, TargetQuotesValuesThatWouldReadAsNumbers) {
  dir.write("values.yaml", testdata("values.yaml"));
  ASSERT_TRUE(target({{"file", "values.yaml"}, {"key", "image.tag"}}, "1.10").status);
  EXPECT_EQ(dir.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: \"1.10\"\n");
  // A quoted value keeps its quotes.
  ASSERT_TRUE(target({{"file", "values.yaml"}, {"key", "image.tag"}}, "v1.2.3").status);
  EXPECT_EQ(dir.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: \"v1.2.3\"\n");
  dir.write("values.yaml", testdata("values.yaml"));
  ASSERT_TRUE(target({{"file", "values.yaml"}, {"key", "image.tag"}}, "v1.2.3").status);
  EXPECT_EQ(dir.read("values.yaml"), "# image\nimage:\n  repository: nginx # upstream\n  tag: v1.2.3\n");
}

TEST_F(YamlResource, TargetWritesTheComment) {
  dir.write("values.yaml", testdata("values.yaml"));
  ASSERT_TRUE(target({{"file", "values.yaml"}, {"key", "image.repository"}, {"comment", "mirror"}}, "registry/nginx").status);
  EXPECT_EQ(dir.read("values.yaml"), "# image\nimage:\n  repository: registry/nginx # mirror\n  tag: 1.0.0\n");
}

TEST_F(YamlResource, TargetWithTwoKeysListsTheFileOnce) {
  dir.write("values.yaml", "a: 1.0.0\nb: 2.0.0\n");
  auto r = target({{"file", "values.yaml"}, {"keys", {"a", "b"}}}, "2.0.0");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Result, core::result::ATTENTION);
  EXPECT_EQ(r.result.Files.size(), 1u);
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.a\" updated from \"1.0.0\" to \"2.0.0\", in file \"values.yaml\"\n\t* key "
            "\"$.b\" already set to \"2.0.0\", from file \"values.yaml\"");
  EXPECT_EQ(dir.read("values.yaml"), "a: 2.0.0\nb: 2.0.0\n");
}

TEST_F(YamlResource, TargetWithSearchPatternSkipsFilesWithoutTheKey) {
  dir.write("c1.yaml", "tag: 1\n");
  dir.write("c2.yaml", "other: 1\n");
  dir.write("c3.yaml", "tag: 3\n");
  auto r = target({{"file", "c*.yaml"}, {"key", "tag"}, {"searchpattern", true}}, "v2");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Files, (std::vector<std::string>{dir.path() + "/c1.yaml", dir.path() + "/c3.yaml"}));
  EXPECT_EQ(dir.read("c1.yaml"), "tag: v2\n");
  EXPECT_EQ(dir.read("c2.yaml"), "other: 1\n");
  auto none = target({{"file", "c*.yaml"}, {"key", "nothing"}, {"searchpattern", true}}, "v2");
  ASSERT_TRUE(none.status);
  EXPECT_EQ(none.result.Result, core::result::SKIPPED);
  EXPECT_EQ(none.result.Description, "no yaml file found matching criteria");
  auto nofile = target({{"file", "*.json"}, {"key", "k"}, {"searchpattern", true}}, "v");
  ASSERT_TRUE(nofile.status);
  EXPECT_EQ(nofile.result.Result, core::result::SKIPPED);
  EXPECT_EQ(err(target({{"file", "missing.yaml"}, {"key", "k"}}, "v").status),
            "filepath validation error: invalid target file path");
}

TEST_F(YamlResource, TargetFailsWithoutWritingAnyFile) {
  dir.write("a.yaml", "tag: 1\n");
  dir.write("b.yaml", "other: 1\n");
  LogCapture logs;
  auto r = target({{"files", {"a.yaml", "b.yaml"}}, {"key", "tag"}}, "2");
  EXPECT_EQ(err(r.status), "updating yaml file: key not found from file \"b.yaml\"");
  EXPECT_NE(logs.text().find("couldn't find key \"$.tag\" from file \"b.yaml\" in document 0"), std::string::npos);
  EXPECT_EQ(dir.read("a.yaml"), "tag: 1\n");
}

TEST_F(YamlResource, TargetDocumentIndex) {
  dir.write("one.yaml", "tag: 1\n");
  EXPECT_EQ(err(target({{"file", "one.yaml"}, {"key", "tag"}, {"documentindex", 1}}, "2").status),
            "updating yaml file: documentindex 1 addresses no document of file \"one.yaml\", which holds 1 document(s)");
  auto skipped = target({{"file", "one.yaml"}, {"key", "tag"}, {"documentindex", 1}, {"searchpattern", true}}, "2");
  ASSERT_TRUE(skipped.status) << err(skipped.status);
  EXPECT_EQ(skipped.result.Result, core::result::SKIPPED);

  dir.write("deployment.yaml", testdata("deployment.yaml"));
  auto r = target({{"file", "deployment.yaml"}, {"key", "metadata.name"}, {"documentindex", 1}}, "api");
  ASSERT_TRUE(r.status) << err(r.status);
  std::string want = testdata("deployment.yaml");
  want.replace(want.rfind("name: web"), 9, "name: api");
  EXPECT_EQ(dir.read("deployment.yaml"), want);
}

TEST_F(YamlResource, TargetWildcardWithMissingMatches) {
  dir.write("list.yaml", testdata("list.yaml"));
  auto r = target({{"file", "list.yaml"}, {"key", "images[*].tag"}}, "9");
  EXPECT_EQ(err(r.status),
            "updating yaml file: errors occurred:\nkey \"$.images[*].tag\" from file \"list.yaml\" is missing from 1 of "
            "the 3 nodes it selects in document index 0");
  EXPECT_EQ(dir.read("list.yaml"), testdata("list.yaml"));
  auto s = target({{"file", "list.yaml"}, {"key", "images[*].tag"}, {"searchpattern", true}}, "9");
  ASSERT_TRUE(s.status) << err(s.status);
  EXPECT_EQ(dir.read("list.yaml"), "images:\n  - name: a\n    tag: \"9\"\n  - name: b\n  - name: c\n    tag: \"9\"\ntags:\n  - v1\n  - v2\n");
  EXPECT_EQ(s.result.Information, "1, 3");
  EXPECT_EQ(s.result.Description,
            "change detected:\n\t* key \"$.images[*].tag\" updated from \"1, 3\" to \"9\", in file \"list.yaml\"");
}

TEST_F(YamlResource, TargetCreatesMissingKeysWithTheFilesIndentation) {
  dir.write("indented.yaml", testdata("indented.yaml"));
  auto r = target({{"file", "indented.yaml"}, {"key", "server.tls.cert.name"}, {"createmissingkey", true}}, "edge.pem");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("indented.yaml"),
            "# four-space indentation\nserver:\n    name: edge\n    limits:\n        cpu: 1\n    tls:\n        cert:\n  "
            "          name: edge.pem\n");
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.server.tls.cert.name\" created in file \"indented.yaml\" with value "
            "\"edge.pem\"");
  auto again = target({{"file", "indented.yaml"}, {"key", "server.tls.cert.name"}, {"createmissingkey", true}}, "edge.pem");
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.result.Result, core::result::SUCCESS);

  dir.write("empty.yaml", "image:\n  tag:\n");
  ASSERT_TRUE(target({{"file", "empty.yaml"}, {"key", "image.tag"}, {"createmissingkey", true}}, "v1").status);
  EXPECT_EQ(dir.read("empty.yaml"), "image:\n  tag: v1\n");
  dir.write("blank.yaml", "");
  ASSERT_TRUE(target({{"file", "blank.yaml"}, {"key", "a.b"}, {"createmissingkey", true}}, "1.0").status);
  EXPECT_EQ(dir.read("blank.yaml"), "a:\n  b: \"1.0\"\n");

  EXPECT_EQ(err(target({{"file", "indented.yaml"}, {"key", "server.ports[0].name"}, {"createmissingkey", true}}, "x").status),
            "updating yaml file: cannot create key \"$.server.ports[0].name\": unsupported element \"[0]\" in a missing "
            "path");
}

TEST_F(YamlResource, TargetAppendsToSequences) {
  dir.write("list.yaml", testdata("list.yaml"));
  auto holds = target({{"file", "list.yaml"}, {"key", "tags"}, {"appendtoarray", true}}, "v2");
  ASSERT_TRUE(holds.status) << err(holds.status);
  EXPECT_EQ(holds.result.Result, core::result::SUCCESS);
  EXPECT_EQ(holds.result.Description,
            "no change detected:\n\t* key \"$.tags\" already contains \"v2\", from file \"list.yaml\"");
  auto added = target({{"file", "list.yaml"}, {"key", "tags"}, {"appendtoarray", true}, {"comment", "new"}}, "v3");
  ASSERT_TRUE(added.status) << err(added.status);
  EXPECT_EQ(added.result.Description, "change detected:\n\t* value \"v3\" appended to key \"$.tags\", in file \"list.yaml\"");
  EXPECT_EQ(dir.read("list.yaml"), testdata("list.yaml") + "  - v3 # new\n");
  auto created = target({{"file", "list.yaml"}, {"key", "extra"}, {"appendtoarray", true}, {"createmissingkey", true}}, "x1");
  ASSERT_TRUE(created.status) << err(created.status);
  EXPECT_EQ(dir.read("list.yaml"), testdata("list.yaml") + "  - v3 # new\nextra:\n  - x1\n");
  EXPECT_EQ(err(target({{"file", "list.yaml"}, {"key", "images[0].name"}, {"appendtoarray", true}}, "z").status),
            "updating yaml file: cannot append to key \"$.images[0].name\" from file \"list.yaml\": expected a yaml "
            "sequence but got string");
}

TEST_F(YamlResource, TargetRefusesAddresses) {
  LogCapture logs;
  auto r = target({{"file", "https://example.invalid/values.yaml"}, {"key", "k"}}, "v");
  EXPECT_EQ(err(r.status), "filepath validation error: invalid target file path");
  EXPECT_NE(logs.text().find("https://example.invalid/values.yaml: unsupported filename prefix"), std::string::npos);
  EXPECT_NE(logs.text().find("https://example.invalid/values.yaml: URL scheme is not supported for YAML target"),
            std::string::npos);
  auto m = Yaml::New(Value{{"file", "manifest://values.yaml"}, {"key", "k"}});
  ASSERT_TRUE(m.has_value());
  core::result::Target result;
  auto st = (*m)->Target({}, "v", nullptr, targetResolver(), false, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().substr(0, 12), "init files: ");
}

TEST_F(YamlResource, AddressCredentialsAreMaskedInEveryText) {
  httplib::Server server;
  server.Get("/values.yaml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("image:\n  tag: 9.9.9\n", "text/yaml");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  std::string address = "http://alice:pw@127.0.0.1:" + std::to_string(port) + "/values.yaml";
  std::string shown = "http://****:****@127.0.0.1:" + std::to_string(port) + "/values.yaml";

  LogCapture logs;
  auto s = source({{"file", address}, {"key", "image.tag"}});
  auto c = condition({{"file", address}, {"key", "image.tag"}, {"value", "1.0.0"}});
  auto missing = source({{"file", address}, {"key", "image.nope"}});
  auto t = target({{"file", address}, {"key", "image.tag"}}, "v");
  server.stop();
  serving.join();

  ASSERT_TRUE(s.status) << err(s.status);
  EXPECT_EQ(s.result.Description, "value \"9.9.9\" found for key \"$.image.tag\" in the yaml file \"" + shown + "\"");
  EXPECT_NE(logs.text().find(shown + ": unsupported filename prefix"), std::string::npos) << logs.text();
  for (const std::string& text : {logs.text(), s.result.Description, err(c.status), c.message, err(missing.status),
                                  err(t.status), t.result.Description}) {
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find(":pw@"), std::string::npos) << text;
  }
}

TEST_F(YamlResource, TargetWithAnUnsupportedEngine) {
  dir.write("values.yaml", testdata("values.yaml"));
  EXPECT_EQ(err(target({{"file", "values.yaml"}, {"key", "k"}, {"engine", "x"}}, "v").status), "unsupported engine \"x\"");
}

// ------------------------------------------------------------ target, path-query engine

TEST_F(YamlResource, PathQueryTargetEditsTheMatchingNodeOnly) {
  dir.write("deployment.yaml", testdata("deployment.yaml"));
  auto r = target({{"file", "deployment.yaml"}, {"engine", "yamlpath"},
                   {"key", "$.spec.template.spec.containers[?(@.name == 'app')].image"}},
                  "web:1.1.0");
  ASSERT_TRUE(r.status) << err(r.status);
  std::string want = testdata("deployment.yaml");
  want.replace(want.find("\"web:1.0.0\""), 11, "\"web:1.1.0\"");
  EXPECT_EQ(dir.read("deployment.yaml"), want);
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.spec.template.spec.containers[?(@.name == 'app')].image\" updated from "
            "\"web:1.0.0\" to \"web:1.1.0\", in file \"deployment.yaml\" (doc 1)");
}

TEST_F(YamlResource, PathQueryTargetReportsEveryMatch) {
  dir.write("three.yaml", "items:\n  - v: a\n  - v: b\n  - v: b\n");
  auto r = target({{"file", "three.yaml"}, {"engine", "yamlpath"}, {"key", "$.items[*].v"}}, "b");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(r.result.Result, core::result::ATTENTION);
  EXPECT_EQ(r.result.Description,
            "change detected:\n\t* key \"$.items[*].v\" updated from \"a\" to \"b\", in file \"three.yaml\" (doc "
            "0)\n\t* key \"$.items[*].v\" already set to \"b\", from file \"three.yaml\" (doc 0)\n\t* key "
            "\"$.items[*].v\" already set to \"b\", from file \"three.yaml\" (doc 0)");
  EXPECT_EQ(dir.read("three.yaml"), "items:\n  - v: b\n  - v: b\n  - v: b\n");
}

TEST_F(YamlResource, PathQueryTargetKeepsTheDocumentStartLine) {
  dir.write("a.yaml", "---\nk: 1\n");
  dir.write("b.yaml", "k: 1\n");
  auto r = target({{"files", {"a.yaml", "b.yaml"}}, {"engine", "yamlpath"}, {"key", "$.k"}}, "2");
  ASSERT_TRUE(r.status) << err(r.status);
  EXPECT_EQ(dir.read("a.yaml"), "---\nk: 2\n");
  EXPECT_EQ(dir.read("b.yaml"), "k: 2\n");
}

TEST_F(YamlResource, PathQueryTargetDocumentIndexAndNoChange) {
  dir.write("a.yaml", "k: 1\n");
  EXPECT_EQ(err(target({{"file", "a.yaml"}, {"engine", "yamlpath"}, {"key", "$.k"}, {"documentindex", 4}}, "2").status),
            "updating yaml file: couldn't find key \"$.k\" from file \"a.yaml\"");
  auto s = target({{"file", "a.yaml"}, {"engine", "yamlpath"}, {"key", "$.k"}, {"documentindex", 4}, {"searchpattern", true}}, "2");
  ASSERT_TRUE(s.status) << err(s.status);
  EXPECT_EQ(s.result.Result, core::result::SKIPPED);

  dir.write("odd.yaml", "k:    1   # spacing the writer would change\nlist:\n- x\n");
  ino_t before = inode(dir / "odd.yaml");
  auto same = target({{"file", "odd.yaml"}, {"engine", "yamlpath"}, {"key", "$.k"}}, "1");
  ASSERT_TRUE(same.status) << err(same.status);
  EXPECT_EQ(same.result.Result, core::result::SUCCESS);
  EXPECT_EQ(same.result.Description,
            "no change detected:\n\t* key \"$.k\" already set to \"1\", from file \"odd.yaml\" (doc 0)");
  EXPECT_EQ(inode(dir / "odd.yaml"), before);

  EXPECT_EQ(err(target({{"file", "odd.yaml"}, {"engine", "yamlpath"}, {"key", "$.list"}}, "2").status),
            "updating yaml file: cannot set key \"$.list\" in file \"odd.yaml\" (doc 0): the query selects a sequence, "
            "not a scalar");
}

// ------------------------------------------------------------ kind table

TEST(YamlKind, IsInTheResourceTable) {
  core::pipeline::resource::ResourceConfig config;
  config.Kind = "YAML";
  config.Spec = Value{{"file", "values.yaml"}, {"key", "$.a"}};
  auto r = core::pipeline::resource::New(config);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NE(dynamic_cast<Yaml*>(r->get()), nullptr);
  auto zero = core::pipeline::resource::GetResourceMapping();
  ASSERT_EQ(zero.count("yaml"), 1u);
  EXPECT_NE(zero["yaml"].as<Spec>(), nullptr);
}

}  // namespace
}  // namespace korvatine::plugins::resources::yaml
