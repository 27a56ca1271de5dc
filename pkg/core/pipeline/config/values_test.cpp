/*
 * Exercises the loading of template values with real files in a temporary directory: precedence,
 * nested merging, file lookup, refusals and decryption. Tests fill the public lists of a Template,
 * load everything at once and inspect the merged mapping or the error. The secrets tests build on
 * the same fixture and are skipped when the encryption tools are not available.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/sops/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/pipeline/config/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::pipeline::config {
namespace {

using sops::testing::TempDir;
using sops::testing::writeFile;

class ValuesTest : public log::CapturedLogTest {
 protected:
  ValuesTest() : CapturedLogTest(log::LevelInfo) {}
  // Files are written here, and the paths built from it contain a slash, so they open as given and
  // not under a file system root.
  TempDir dir;
};

TEST_F(ValuesTest, InlineOverSecretsOverLaterValuesFile) {
  writeFile(dir.file("a.yaml"), "key: from-a\nonlyA: 1\nnested:\n  x: 1\n  y: 2\nlist: [1, 2, 3]\n");
  writeFile(dir.file("b.yml"), "key: from-b\nnested:\n  y: 20\nlist: [9]\n");
  Template t;
  t.ValuesFiles = {dir.file("a.yaml"), dir.file("b.yml")};
  auto v = t.readAllValues();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["key"], "from-b");
  EXPECT_EQ((*v)["onlyA"], 1);
  // Mappings merge key by key: x survives from the first file while y is taken from the second.
  EXPECT_EQ((*v)["nested"], Value::parse(R"({"x":1,"y":20})"));
  // Lists are replaced whole, so nothing of [1, 2, 3] remains.
  EXPECT_EQ((*v)["list"], Value::parse("[9]"));

  t.ValuesInline = {"key: inline-1\n", "key: inline-2\nother: o\n"};
  // The same template is loaded again. Merging starts from empty mappings each time, so nothing
  // carries over except the configured lists.
  v = t.readAllValues();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["key"], "inline-2");
  EXPECT_EQ((*v)["other"], "o");
  EXPECT_EQ((*v)["onlyA"], 1);
}

// The file name has no slash, so it is found only through the root directory set on the template.
TEST_F(ValuesTest, BareFileNamesOpenInTheFileSystemRoot) {
  writeFile(dir.file("values.json"), R"({"image": "nginx"})");
  Template t;
  t.FileSystemRoot = dir.path();
  t.ValuesFiles = {"values.json"};
  auto v = t.readAllValues();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["image"], "nginx");
}

TEST_F(ValuesTest, RefusesOtherExtensions) {
  writeFile(dir.file("values.txt"), "a: 1\n");
  // Only the first of these exists. The extension is checked before anything is opened, so the
  // others fail with the same message and not with a missing file.
  for (std::string path : {dir.file("values.txt"), std::string(), dir.file("values.YAML")}) {
    out_.clear();
    Template t;
    t.ValuesFiles = {path};
    auto v = t.readAllValues();
    ASSERT_FALSE(v);
    std::string name = path.empty() ? "" : path.substr(path.rfind('/') + 1);
    // The empty path needs its own branch: with no dot to find, substr would be called with npos
    // and throw.
    std::string ext = path.empty() ? "" : name.substr(name.rfind('.'));
    std::string want = format("wrong file extension %q for file %q", ext, name);
    EXPECT_EQ(v.error().message(), want);
    // Compares the whole capture, so the refusal must be logged once and nothing else with it.
    EXPECT_EQ(out_.str(), "ERROR: " + want + "\n");
  }
}

TEST_F(ValuesTest, ReadErrorsComeBack) {
  Template t;
  t.ValuesFiles = {dir.file("missing.yaml")};
  auto v = t.readAllValues();
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("no such file or directory"), std::string::npos) << v.error().message();

  // Valid YAML, but a list at the top level, which is refused because keys could not be merged
  // from it.
  writeFile(dir.file("list.yaml"), "- a\n- b\n");
  t.ValuesFiles = {dir.file("list.yaml")};
  EXPECT_FALSE(t.readAllValues());

  Template u;
  u.ValuesInline = {"[not, a, map]"};
  auto w = u.readAllValues();
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("failed to parse inline value: ")) << w.error().message();
  // This text fails in the parser, the previous one in the mapping check; both errors carry the
  // same prefix.
  u.ValuesInline = {"a: [unclosed"};
  w = u.readAllValues();
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("failed to parse inline value: ")) << w.error().message();
}

// Values and secrets files are read only when regular: a link to a device
// would be read without end, a FIFO would wait for a writer forever.
TEST_F(ValuesTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.yaml").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so a missing check would show as a
  // hanging test.
  ASSERT_EQ(::mkfifo(dir.file("fifo.yaml").c_str(), 0600), 0);
  // Both lists go through the same reader, and the refusal has to come before any decryption.
  for (bool secret : {false, true}) {
    for (const std::string name : {"zero.yaml", "fifo.yaml"}) {
      Template t;
      (secret ? t.SecretsFiles : t.ValuesFiles) = {dir.file(name)};
      auto v = t.readAllValues();
      ASSERT_FALSE(v) << name;
      EXPECT_EQ(v.error().message(), "open " + dir.file(name) + ": not a regular file");
    }
  }
}

// The list in the middle is skipped with a logged error, and the third map still merges into the
// first, giving both b and c under a.
TEST_F(ValuesTest, MergeSkipsWhatIsNotAMap) {
  Value m = mergeValueFile({Value::parse(R"({"a":{"b":1}})"), Value::parse("[1]"), Value::parse(R"({"a":{"c":2}})")});
  EXPECT_EQ(m, Value::parse(R"({"a":{"b":1,"c":2}})"));
  EXPECT_NE(out_.str().find("ERROR: merging values files: "), std::string::npos) << out_.str();
}

// Secrets sealed with a data key that the age program encrypted for a fresh identity.
class SecretsTest : public ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    // Skipping during set-up keeps the test body from running, so the tests may assume a working
    // sealer.
    if (!sealer.ready()) GTEST_SKIP() << "age and age-keygen are needed";
  }
  std::string seal(const Value& plain, bool json) { return sealer.seal(plain, json); }
  Template withKey() {
    Template t;
    // The template looks up its decryption key through the sealer's environment and not that of
    // the process.
    t.LookupEnv = sealer.env();
    return t;
  }
  // Built after the base class, whose temporary directory it is given.
  testing::AgeSealer sealer{dir};
};

// Each key shows one step of the precedence: password comes from the secrets over the values, user
// from the values alone, and token from the second secrets file over the first.
TEST_F(SecretsTest, DecryptsYamlAndJsonSecretsBetweenValuesAndInline) {
  writeFile(dir.file("values.yaml"), "password: from-values\nuser: admin\n");
  writeFile(dir.file("secrets.yml"), seal(Value::parse(R"({"password": "s3cr3t", "token": "t0k"})"), false));
  writeFile(dir.file("secrets.json"), seal(Value::parse(R"({"token": "json-token", "port": 5432})"), true));
  Template t = withKey();
  t.ValuesFiles = {dir.file("values.yaml")};
  t.SecretsFiles = {dir.file("secrets.yml"), dir.file("secrets.json")};
  auto v = t.readAllValues();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["password"], "s3cr3t");
  EXPECT_EQ((*v)["user"], "admin");
  EXPECT_EQ((*v)["token"], "json-token");
  EXPECT_EQ((*v)["port"], 5432);
  // The encryption metadata stored under this key in a sealed file must not appear among the
  // values.
  EXPECT_FALSE(v->contains("sops"));

  t.ValuesInline = {"password: inline\n"};
  v = t.readAllValues();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["password"], "inline");
}

TEST_F(SecretsTest, UndecryptableSecretsFail) {
  // An unencrypted file listed as a secret is an error; it is not accepted as plain values.
  writeFile(dir.file("plain.yaml"), "password: clear\n");
  Template t = withKey();
  t.SecretsFiles = {dir.file("plain.yaml")};
  EXPECT_FALSE(t.readAllValues());

  // Sealed for us, but no key is configured.
  writeFile(dir.file("secrets.yaml"), seal(Value::parse(R"({"password": "s3cr3t"})"), false));
  Template noKey;
  // Answers that no variable is set, so a key configured on the machine running the test cannot
  // make decryption succeed.
  noKey.LookupEnv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  noKey.SecretsFiles = {dir.file("secrets.yaml")};
  auto v = noKey.readAllValues();
  ASSERT_FALSE(v);
  // The failure message must not reveal the sealed value.
  EXPECT_EQ(v.error().message().find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
