/*
 * Runs the go.mod resource against a real file in a temporary directory. The fixture writes one
 * sample file for each test, and the resolver's base directory makes the default relative name
 * "go.mod" point to it. The tests check the exact messages as well as the file's content
 * afterwards, so a change of wording or layout in the resource shows up here. The version
 * conversion is tested on its own, without the fixture.
 */
#include "pkg/plugins/resources/go/gomod/gomod.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvatine::plugins::resources::go::gomod {
namespace {

// Each line serves a case: one direct and one indirect requirement, and two replace lines for the
// same module that differ in the replaced version. The text is already in the layout the formatter
// produces, so after an update just the version should differ.
const char* kFile =
    "module example.com/m\n\n"
    "go 1.21\n\n"
    "require (\n"
    "\texample.com/direct v1.0.0\n"
    "\texample.com/side v0.2.0 // indirect\n"
    ")\n\n"
    "replace example.com/direct v0.9.0 => example.com/fork v0.9.1\n\n"
    "replace example.com/direct v1.0.0 => example.com/fork v1.0.1\n";

// Every test gets its own directory and a fresh sample, so writes in one test cannot reach
// another.
class GoModResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a string literal, because mkdtemp writes the generated name into this
    // buffer.
    char tmpl[] = "/tmp/gomod-resource-XXXXXX";
    dir = ::mkdtemp(tmpl);
    write(kFile);
    resolver.BaseDir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // text is on disk before the resource reads it.
  void write(const std::string& text) { std::ofstream(dir + "/go.mod") << text; }
  std::string read() const {
    std::ifstream in(dir + "/go.mod");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A spec that fails to decode records a test failure here and yields a null pointer.
  std::unique_ptr<GoMod> make(const std::string& spec) {
    auto g = GoMod::New(Value::parse(spec));
    EXPECT_TRUE(g.has_value());
    return g ? std::move(*g) : nullptr;
  }

  std::string dir;
  Resolver resolver;
};

// The cases cover a dropped patch, an added ".0", a current form that is neither two nor three
// numbers, and a leading "v" that disappears in the conversion.
TEST(GoModNewVersion, KeepsTheFilesForm) {
  struct Case {
    const char* current;
    const char* requested;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"1.21", "1.22.3", "1.22"},
                                                   {"1.21.0", "1.22", "1.22.0"},
                                                   {"1.21rc1", "1.22.3", "1.22.3"},
                                                   {"1.21", "v1.23.1", "1.23"}}) {
    auto v = getNewVersion(c.current, c.requested);
    ASSERT_TRUE(v) << c.requested;
    EXPECT_EQ(*v, c.want) << c.current << " " << c.requested;
  }
  auto bad = getNewVersion("1.21", "latest");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed parsing go version \"latest\": ")) << bad.error().message();
}

// The two replace cases differ by `replaceversion` alone: without it the first line gives v0.9.1,
// with "v1.0.0" the second gives v1.0.1.
TEST_F(GoModResource, SourceReadsTheChosenLine) {
  struct Case {
    const char* spec;
    const char* information;
    const char* description;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{}", "1.21", "Golang Version 1.21 found"},
           {R"({"module":"example.com/direct"})", "v1.0.0", "version v1.0.0 found for GO module \"example.com/direct\""},
           {R"({"module":"example.com/side","indirect":true})", "v0.2.0",
            "version v0.2.0 found for GO module \"example.com/side\""},
           {R"({"module":"example.com/direct","replace":true})", "v0.9.1",
            "version v0.9.1 found for GO module \"example.com/direct\""},
           {R"({"module":"example.com/direct","replace":true,"replaceversion":"v1.0.0"})", "v1.0.1",
            "version v1.0.1 found for GO module \"example.com/direct\""},
       }) {
    core::result::Source result;
    ASSERT_TRUE(make(c.spec)->Source({}, resolver, result)) << c.spec;
    EXPECT_EQ(result.Information, c.information) << c.spec;
    EXPECT_EQ(result.Description, c.description) << c.spec;
  }
  core::result::Source result;
  // The module is in the file, but as an indirect requirement, and the spec leaves `indirect` at
  // false.
  auto st = make(R"({"module":"example.com/side"})")->Source({}, resolver, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "searching version: GO module not found");
  st = make(R"({"file":"file://missing/go.mod"})")->Source({}, resolver, result);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "searching version: file \"" + dir + "/missing/go.mod\" does not exist");
}

// The same `pass` and `message` are reused from call to call, so each call has to set them anew.
TEST_F(GoModResource, ConditionMessages) {
  bool pass = false;
  std::string message;
  ASSERT_TRUE(make("{}")->Condition({}, "", nullptr, resolver, pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "Golang version \"1.21\" found");
  ASSERT_TRUE(make(R"({"version":"1.22"})")->Condition({}, "", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "golang version \"1.21\" found, expecting \"1.22\"");
  // With no expected version the message names the module alone; the next call gets its version
  // from the source input and names both.
  ASSERT_TRUE(make(R"({"module":"example.com/direct"})")->Condition({}, "", nullptr, resolver, pass, message));
  EXPECT_EQ(message, "Module \"example.com/direct\" found");
  ASSERT_TRUE(make(R"({"module":"example.com/direct"})")->Condition({}, "v1.0.0", nullptr, resolver, pass, message));
  EXPECT_EQ(message, "Module version \"v1.0.0\" found for \"example.com/direct\"");
  ASSERT_TRUE(make(R"({"module":"example.com/direct"})")->Condition({}, "v2.0.0", nullptr, resolver, pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "golang module version \"v1.0.0\" found for \"example.com/direct\", expecting \"v2.0.0\"");
  auto st = make(R"({"module":"example.com/none"})")->Condition({}, "", nullptr, resolver, pass, message);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "module path \"example.com/none\" not found");
}

// The steps build on one another: no change, a dry run, a real write, then failures that must
// leave the written file as it is.
TEST_F(GoModResource, TargetWritesOnlyRealChanges) {
  core::result::Target t;
  // "1.21.9" shortens to the file's two-number form, "1.21", so nothing changes, while the
  // description still quotes the request in full.
  ASSERT_TRUE(make("{}")->Target({}, "1.21.9", nullptr, resolver, false, t));
  EXPECT_FALSE(t.Changed);
  EXPECT_EQ(t.Result, "✔");
  EXPECT_EQ(t.Description, "go.mod already set Golang version to \"1.21.9\"");
  EXPECT_EQ(read(), kFile);

  core::result::Target dry;
  ASSERT_TRUE(make(R"({"module":"example.com/side","indirect":true})")->Target({}, "v0.3.0", nullptr, resolver, true, dry));
  EXPECT_TRUE(dry.Changed);
  EXPECT_TRUE(dry.Files.empty());
  EXPECT_EQ(dry.Description, "go.mod should update Module path \"example.com/side\" version from \"v0.2.0\" to \"v0.3.0\"");
  EXPECT_EQ(read(), kFile);

  core::result::Target real;
  ASSERT_TRUE(make(R"({"module":"example.com/side","indirect":true})")->Target({}, "v0.3.0", nullptr, resolver, false, real));
  EXPECT_EQ(real.Information, "v0.2.0");
  EXPECT_EQ(real.NewInformation, "v0.3.0");
  EXPECT_EQ(real.Files, std::vector<std::string>{dir + "/go.mod"});
  std::string want = kFile;
  // The 11 characters are the length of "side v0.2.0". Comparing the whole text afterwards proves
  // that the other lines and the indirect marker survive the rewrite.
  want.replace(want.find("side v0.2.0"), 11, "side v0.3.0");
  EXPECT_EQ(read(), want);

  core::result::Target missing;
  auto st = make(R"({"module":"example.com/none"})")->Target({}, "v1.0.0", nullptr, resolver, false, missing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "module \"example.com/none\" not found in file \"" + dir + "/go.mod\"");
  // Without its "v" the version is refused when the edited text is parsed again, before the write.
  // The 6 in the message is the line of example.com/direct in the sample file.
  st = make(R"({"module":"example.com/direct"})")->Target({}, "1.2.3", nullptr, resolver, false, missing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed updating go module \"example.com/direct\" to \"1.2.3\"\n" + dir +
                                      "/go.mod:6: require example.com/direct: version \"1.2.3\" invalid: must be of "
                                      "the form v1.2.3");
  EXPECT_EQ(read(), want);
  st = make("{}")->Target({}, "next", nullptr, resolver, false, missing);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed parsing go version \"next\"")) << st.error().message();
}

// Both replace lines fit, yet the second must keep v1.0.1: the walk ends at the first line it
// changes.
TEST_F(GoModResource, ReplaceWithoutVersionTakesTheFirstLine) {
  core::result::Target t;
  ASSERT_TRUE(make(R"({"module":"example.com/direct","replace":true})")->Target({}, "v0.9.5", nullptr, resolver, false, t));
  std::string want = kFile;
  want.replace(want.find("fork v0.9.1"), 11, "fork v0.9.5");
  EXPECT_EQ(read(), want);
}

// The require block is left open, so parsing fails before any edit is tried.
TEST_F(GoModResource, AnUnreadableFileIsLeftAlone) {
  write("module m\nrequire (\n");
  core::result::Target t;
  auto st = make(R"({"module":"a.com/x"})")->Target({}, "v1.0.0", nullptr, resolver, false, t);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed reading \"" + dir + "/go.mod\": ")) << st.error().message();
  EXPECT_EQ(read(), "module m\nrequire (\n");
}

// Every setting is filled in, so a field that should be hidden would show if it leaked into the
// report.
TEST_F(GoModResource, ReportAndReleaseNotes) {
  auto g = make(R"({"file":"sub/go.mod","module":"m","indirect":true,"replace":true,"replaceversion":"v1","version":"v2"})");
  const record::Any report = g->ReportConfig();
  const Spec* shown = report.as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->File, "sub/go.mod");
  EXPECT_EQ(shown->Module, "m");
  EXPECT_EQ(shown->Version, "v2");
  EXPECT_FALSE(shown->Indirect || shown->Replace);
  EXPECT_EQ(shown->ReplaceVersion, "");
  // Needs no file and no download, since the note is built from the version alone. The zero patch
  // of "1.22.0" leads to the title "1.22".
  auto notes = make("{}")->Changelog("1.21", "1.22.0");
  ASSERT_TRUE(notes && notes->size() == 1);
  EXPECT_EQ((*notes)[0].Title, "1.22");
}

}  // namespace
}  // namespace korvatine::plugins::resources::go::gomod
