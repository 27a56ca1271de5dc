/*
 * Checks the dockerfile resource end to end: specs are built through Dockerfile::New, then run as
 * a source, a condition or a target against files in a temporary directory. Fixture helpers write
 * the input, build the resource and turn a failed Status into its message, so exact texts can be
 * compared. Each test sets up its own files, and within a test later steps may build on what an
 * earlier target wrote. The tests pin the order of checks, the reported result fields, the bytes
 * left on disk and the confinement of paths to a checkout.
 */
#include "pkg/plugins/resources/dockerfile/dockerfile.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::dockerfile {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

// Reports a fixed directory as the checkout, so path resolution can be tested without a real
// repository.
struct Checkout : pr::ScmDirectoryGetter {
  explicit Checkout(std::string d) : dir(std::move(d)) {}
  std::string GetDirectory() override { return dir; }
  std::string dir;
};

const Value kArgV = {{"keyword", "ARG"}, {"matcher", "V"}};
// The two stages give V different values, so the value read tells which stage was used: 1 for
// "build", 2 for the last one.
const std::string kStages = "FROM node AS build\nARG V=1\nFROM alpine\nARG V=2\n";

// GoogleTest builds a new fixture object for each test, so dir and the files in it are not shared
// between tests.
class DockerfileResource : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
  // the calling test.
  void write(const std::string& name, const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / name, content)); }
  // The marker keeps a file that cannot be read apart from an empty one.
  std::string read(const std::string& name) { return fs::ReadFile(dir / name).value_or("<missing>"); }
  // Without a checkout getter, relative names resolve against the temporary directory, which is
  // why expected messages hold dir / name.
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  // For specs that are expected to build: a refusal is recorded as a test failure together with
  // its message. Specs meant to be refused go through newError.
  std::unique_ptr<Dockerfile> make(const Value& spec) {
    auto d = Dockerfile::New(spec);
    EXPECT_TRUE(d) << (d ? "" : d.error().message());
    return d ? std::move(*d) : nullptr;
  }
  // "<built>" marks success, so a spec accepted by mistake cannot pass for one refused with an
  // empty message.
  std::string newError(const Value& spec) {
    auto d = Dockerfile::New(spec);
    return d ? "<built>" : d.error().message();
  }
  std::string err(const Status& s) const { return s ? "" : s.error().message(); }
  TempDir dir;
};

// Pins which specs are refused, with which text, and which of two errors wins when a spec has
// both.
TEST_F(DockerfileResource, Construction) {
  EXPECT_EQ(newError({{"file", "a"}, {"files", {"b"}}, {"instruction", kArgV}}),
            "parsing error: spec.file and spec.files are mutually exclusive");
  // A parser error comes first.
  EXPECT_EQ(newError({{"file", "a"}, {"files", {"b"}}, {"instruction", {{"keyword", "FOO"}, {"matcher", "x"}}}}),
            "✗ Unknown keyword \"FOO\" provided for Dockerfile's instruction");
  // A number is no boolean, so the map as a whole is not recognised as an instruction. The text
  // "yes" further down gets past that step and fails later, when it is parsed as a boolean.
  EXPECT_EQ(newError({{"file", "a"}, {"instruction", {{"keyword", "ARG"}, {"matcher", "V"}, {"ignoreUnsetValue", 1}}}}),
            "parsing error: cannot determine instruction: map[ignoreUnsetValue:1 keyword:ARG matcher:V]");
  EXPECT_EQ(newError({{"file", "a"}, {"instruction", Value::array({"ARG"})}}), "parsing error: cannot determine instruction: [ARG]");
  // A missing instruction is refused at construction, whereas a missing file name is reported only
  // when the resource runs.
  EXPECT_EQ(newError({{"file", "a"}}), "parsing error: cannot determine instruction: <nil>");
  EXPECT_EQ(newError({{"file", "a"}, {"instruction", "FROM[0][0]"}}), "<built>");
  EXPECT_EQ(newError({{"file", "a"}, {"instruction", {{"keyword", "ARG"}, {"matcher", "V"}, {"ignoreUnsetValue", "yes"}}}}),
            "cannot parse instruction: 'ignoreUnsetValue' \"yes\" is not a valid boolean: strconv.ParseBool: parsing "
            "\"yes\": invalid syntax");

  // Keys are matched without regard to case; a YAML boolean reads as its text.
  write("Dockerfile", "ARG V\nARG V=1\n");
  auto d = make({{"FILE", "Dockerfile"}, {"Instruction", {{"keyword", "ARG"}, {"matcher", "V"}, {"ignoreUnsetValue", true}}}});
  ASSERT_TRUE(d);
  core::result::Target t;
  // The fifth argument asks for a dry run, so this call checks the report and not the file.
  ASSERT_TRUE(d->Target({}, "2", nullptr, resolver().ForTarget(), true, t));
  EXPECT_EQ(t.Description, "changed lines [2] of file \"Dockerfile\"");
  auto shown = d->ReportConfig();
  ASSERT_NE(shown.as<Spec>(), nullptr);
  EXPECT_EQ(shown.as<Spec>()->File, "Dockerfile");
}

// Reads values with and without a stage, then goes through the ways a source can fail.
TEST_F(DockerfileResource, Source) {
  write("Dockerfile", "FROM alpine\nARG VERSION=1.2.3\n");
  core::result::Source r;
  ASSERT_TRUE(make({{"file", "Dockerfile"}, {"instruction", {{"keyword", "ARG"}, {"matcher", "VERSION"}}}})
                  ->Source({}, resolver(), r));
  EXPECT_EQ(r.Result, core::result::SUCCESS);
  EXPECT_EQ(r.Information, "1.2.3");
  // The / operator binds tighter than +, so the path is built before the texts around it are
  // joined.
  EXPECT_EQ(r.Description, "value \"1.2.3\" found for last stage in the dockerfile file \"" + dir / "Dockerfile" + "\"");

  write("stages", kStages);
  core::result::Source s;
  // Naming the stage gives 1; the last stage of the same file would give 2.
  ASSERT_TRUE(make({{"file", "stages"}, {"instruction", kArgV}, {"stage", "build"}})->Source({}, resolver(), s));
  EXPECT_EQ(s.Information, "1");
  EXPECT_EQ(s.Description, "value \"1\" found for stage \"build\" in the dockerfile file \"" + dir / "stages" + "\"");

  // Files "a" and "b" do not exist here, yet the first case reports the number of files: that
  // check comes before any file is opened. The second case shows that a spec without a file still
  // builds and fails on use.
  const struct {
    Value spec;
    std::string error;
  } failures[] = {
      {{{"files", {"a", "b"}}, {"instruction", kArgV}},
       "validation error in sources of type 'dockerfile': the attributes `spec.files` can't contain more than one "
       "element for sources"},
      {{{"instruction", kArgV}}, "no dockerfile specified"},
      {{{"file", "missing"}, {"instruction", kArgV}}, "the file " + dir / "missing" + " does not exist"},
      {{{"file", "stages"}, {"instruction", kArgV}, {"stage", "other"}},
       "no value found for stage \"other\" in the dockerfile file \"" + dir / "stages" + "\""},
      {{{"file", "Dockerfile"}, {"instruction", {{"keyword", "ENV"}, {"matcher", "X"}}}},
       "no value found for last stage in the dockerfile file \"" + dir / "Dockerfile" + "\""},
      // A position reads no value.
      {{{"file", "Dockerfile"}, {"instruction", "FROM[0][0]"}},
       "no value found for last stage in the dockerfile file \"" + dir / "Dockerfile" + "\""},
  };
  for (const auto& f : failures) {
    core::result::Source x;
    EXPECT_EQ(err(make(f.spec)->Source({}, resolver(), x)), f.error);
  }
}

// A condition passes only when each listed file matches, and its message reports the files that
// match as well as those that do not.
TEST_F(DockerfileResource, ConditionNamesEveryFile) {
  write("a", "FROM node:20 AS build\n");
  write("b", "FROM alpine:3.18\n");
  const Value spec = {{"files", {"a", "b"}}, {"instruction", {{"keyword", "FROM"}, {"matcher", "node"}}}};
  // Starts as true, so the false expected below must have been written by the call.
  bool pass = true;
  std::string message;
  ASSERT_TRUE(make(spec)->Condition({}, "ignored", nullptr, resolver(), pass, message));
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "key map[\"keyword\":\"FROM\" \"matcher\":\"node\"] found in Dockerfile \"" + dir / "a" +
                         "\", key map[\"keyword\":\"FROM\" \"matcher\":\"node\"] not found in Dockerfile \"" + dir / "b" +
                         "\"");
  // With node in both files the same spec now passes.
  write("b", "FROM node:22\n");
  ASSERT_TRUE(make(spec)->Condition({}, "", nullptr, resolver(), pass, message));
  EXPECT_TRUE(pass);

  // An empty list has no file that could fail, so the condition holds and there is nothing to
  // report.
  ASSERT_TRUE(make({{"files", Value::array()}, {"instruction", kArgV}})->Condition({}, "", nullptr, resolver(), pass, message));
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "");
  // A file that does not exist is an error of the call, not a condition that is merely unmet.
  EXPECT_EQ(err(make({{"file", "nope"}, {"instruction", kArgV}})->Condition({}, "", nullptr, resolver(), pass, message)),
            "the file " + dir / "nope" + " does not exist");
}

// Takes the same two files through a dry run, a real run, a repeated run and a run over all
// stages, in that order; the later expectations depend on the earlier writes.
TEST_F(DockerfileResource, TargetWritesOnlyChangedFilesKeepingLineEnds) {
  // File "a" has CRLF line ends and no line end after its last line, both of which must survive
  // the edit. File "b" already holds 3, so a target writing 3 must leave it out of the report.
  write("a", "FROM node AS build\r\nARG V=1\r\nFROM alpine\r\nARG V=2");
  write("b", "FROM x AS build\nARG V=3 # same\n");
  const Value spec = {{"files", {"a", "b"}}, {"instruction", kArgV}, {"stage", "build"}};

  // A dry run reports the change as a real one would, but the file must still hold V=1 afterwards.
  core::result::Target dry;
  ASSERT_TRUE(make(spec)->Target({}, "3", nullptr, resolver().ForTarget(), true, dry));
  EXPECT_TRUE(dry.Changed);
  EXPECT_EQ(dry.Result, core::result::ATTENTION);
  EXPECT_EQ(dry.Information, "unknown");
  EXPECT_EQ(dry.NewInformation, "3");
  EXPECT_EQ(dry.Description, "changed lines [2] of file \"a\"");
  EXPECT_EQ(dry.Files, std::vector<std::string>{dir / "a"});
  EXPECT_EQ(read("a"), "FROM node AS build\r\nARG V=1\r\nFROM alpine\r\nARG V=2");

  core::result::Target r;
  // Only the ARG in stage "build" becomes 3; the one in the last stage stays 2.
  ASSERT_TRUE(make(spec)->Target({}, "3", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Files, std::vector<std::string>{dir / "a"});
  EXPECT_EQ(read("a"), "FROM node AS build\r\nARG V=3\r\nFROM alpine\r\nARG V=2");
  EXPECT_EQ(read("b"), "FROM x AS build\nARG V=3 # same\n");

  // Running again with the same value finds nothing to change, so the result turns from ATTENTION
  // to SUCCESS and no file is listed.
  core::result::Target again;
  ASSERT_TRUE(make(spec)->Target({}, "3", nullptr, resolver().ForTarget(), false, again));
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(again.Result, core::result::SUCCESS);
  EXPECT_TRUE(again.Files.empty());
  EXPECT_EQ(again.Description, "");

  core::result::Target all;
  ASSERT_TRUE(make({{"files", {"a", "b"}}, {"instruction", kArgV}})->Target({}, "4", nullptr, resolver().ForTarget(), false, all));
  EXPECT_EQ(all.Description, "changed lines [2 4] of file \"a\", changed lines [2] of file \"b\"");
  EXPECT_EQ(read("b"), "FROM x AS build\nARG V=4 # same\n");

  core::result::Target empty;
  ASSERT_TRUE(make({{"files", Value::array()}, {"instruction", kArgV}})->Target({}, "4", nullptr, resolver().ForTarget(), false, empty));
  EXPECT_FALSE(empty.Changed);
}

// File "a" alone could be updated, but "b" has no ARG. Since "a" must stay as it was, no file may
// be written until the new content of each one is known.
TEST_F(DockerfileResource, TargetWritesNothingWhenAFileFails) {
  write("a", "ARG V=1\n");
  write("b", "FROM alpine\n");
  core::result::Target r;
  EXPECT_EQ(err(make({{"files", {"a", "b"}}, {"instruction", kArgV}})->Target({}, "2", nullptr, resolver().ForTarget(), false, r)),
            "✗ No line found matching the keyword \"ARG\" and the matcher \"V\"");
  EXPECT_EQ(read("a"), "ARG V=1\n");
  EXPECT_FALSE(make({{"file", "missing"}, {"instruction", kArgV}})->Target({}, "2", nullptr, resolver().ForTarget(), false, r));
  // A target has to write its file back, so a URL is refused with its own message.
  EXPECT_EQ(err(make({{"file", "https://example.com/Dockerfile"}, {"instruction", kArgV}})
                    ->Target({}, "2", nullptr, resolver().ForTarget(), false, r)),
            "URL scheme is not supported for dockerfile target: \"https://example.com/Dockerfile\"");
}

// A target without a source value (disablesourceinput) would write the empty
// text into every line: it is refused, in either instruction form.
TEST_F(DockerfileResource, TargetRefusesAnEmptyValue) {
  write("Dockerfile", "ARG VERSION=1.0.0\n");
  // The same edit in keyword and matcher form and in position form; texts holds the expected
  // message at the same index.
  const Value specs[] = {{{"file", "Dockerfile"}, {"instruction", {{"keyword", "ARG"}, {"matcher", "VERSION"}}}},
                         {{"file", "Dockerfile"}, {"instruction", "ARG[0][0]"}}};
  const std::string texts[] = {"no value to write for map[\"keyword\":\"ARG\" \"matcher\":\"VERSION\"]: the "
                               "source value is empty",
                               "no value to write for \"ARG[0][0]\": the source value is empty"};
  for (size_t i = 0; i < 2; ++i) {
    core::result::Target r;
    EXPECT_EQ(err(make(specs[i])->Target({}, "", nullptr, resolver().ForTarget(), false, r)), texts[i]);
    EXPECT_FALSE(r.Changed);
    // The refusal has to come before any write, so the old version is still in place.
    EXPECT_EQ(read("Dockerfile"), "ARG VERSION=1.0.0\n");
  }
}

// With a checkout, names resolve below its directory, and a name that climbs out is refused by
// source, condition and target alike.
TEST_F(DockerfileResource, PathsStayInTheCheckout) {
  ASSERT_TRUE(fs::MkdirAll(dir / "repo", 0755));
  write("repo/Dockerfile", "ARG V=1\n");
  // This file exists and would match, so the failures below come from the path and not from a
  // missing file or value.
  write("outside", "ARG V=1\n");
  Checkout scm(dir / "repo");
  pr::Resolver inRepo = pr::New(&scm, dir.path(), {});

  core::result::Source s;
  // A leading slash means the root of the checkout: "/Dockerfile" is read from repo/Dockerfile.
  ASSERT_TRUE(make({{"file", "/Dockerfile"}, {"instruction", kArgV}})->Source({}, inRepo, s));
  EXPECT_EQ(s.Information, "1");
  core::result::Target t;
  ASSERT_TRUE(make({{"file", "/Dockerfile"}, {"instruction", kArgV}})->Target({}, "2", nullptr, inRepo.ForTarget(), false, t));
  EXPECT_EQ(read("repo/Dockerfile"), "ARG V=2\n");
  bool pass = false;
  std::string message;
  ASSERT_TRUE(make({{"file", "/Dockerfile"}, {"instruction", kArgV}})->Condition({}, "", nullptr, inRepo, pass, message));
  EXPECT_TRUE(pass);

  // Both forms would lead to the file beside the checkout, one relative and one starting at its
  // root.
  for (const std::string escape : {"../outside", "/../outside"}) {
    EXPECT_FALSE(make({{"file", escape}, {"instruction", kArgV}})->Source({}, inRepo, s)) << escape;
    EXPECT_FALSE(make({{"file", escape}, {"instruction", kArgV}})->Condition({}, "", nullptr, inRepo, pass, message));
    EXPECT_FALSE(make({{"file", escape}, {"instruction", kArgV}})->Target({}, "3", nullptr, inRepo.ForTarget(), false, t));
  }
  EXPECT_EQ(read("outside"), "ARG V=1\n");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerfile
