#include "pkg/plugins/resources/file/file.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <thread>

#include "lib/fs/testing.hpp"
#include "lib/http/testing.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::file {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class FileResource : public core::log::CapturedLogTest {
 protected:
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {dir.path(), dir.path()}); }

  std::unique_ptr<File> make(const Value& spec) {
    auto f = File::New(spec);
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
    return f ? std::move(*f) : nullptr;
  }
  Status source(const Value& spec, core::result::Source& r) { return make(spec)->Source({}, resolver(), r); }
  Status condition(const Value& spec, const std::string& value, bool& pass, std::string& msg) {
    return make(spec)->Condition({}, value, nullptr, resolver(), pass, msg);
  }
  Status target(const Value& spec, const std::string& value, core::result::Target& r, bool dryRun = false) {
    return make(spec)->Target({}, value, nullptr, resolver().ForTarget(), dryRun, r);
  }
  TempDir dir;
};

TEST_F(FileResource, ValidationCollectsEveryProblem) {
  struct Case {
    Value spec;
    std::vector<std::string> want;
  } cases[] = {
      {Value::object(), {"Invalid spec for file resource: both 'file' and 'files' are empty."}},
      {{{"file", "a"}, {"files", {"b"}}}, {"the attributes `spec.file` and `spec.files` are mutually exclusive"}},
      {{{"files", {"a", "a"}}, {"line", 2}},
       {"`spec.files` and `spec.line` are mutually exclusive if there is more than one file",
        "`spec.files` contains duplicated values"}},
      {{{"file", "a"}, {"line", -1}}, {"Line cannot be negative for a file resource."}},
      {{{"file", "a"}, {"line", 1}, {"forcecreate", true}, {"matchpattern", "x"}, {"replacepattern", "y"}},
       {"`spec.forcecreate` and `spec.line`", "`spec.matchpattern` and `spec.line`", "`spec.replacepattern` and `spec.line`"}},
      {{{"file", "a"}, {"content", "c"}, {"replacepattern", "y"}}, {"`spec.replacepattern` and `spec.content`"}},
      {{{"file", "a"}, {"template", "t"}, {"content", "c"}, {"matchpattern", "m"}},
       {"`spec.template` and `spec.content`", "`spec.template` and `spec.matchpattern`"}},
      {{{"file", "a"}, {"templatedata", {{"k", "v"}}}},
       {"the attribute `spec.templateData` is specified but `spec.template` is missing"}},
  };
  for (const auto& c : cases) {
    auto f = File::New(c.spec);
    ASSERT_FALSE(f) << c.spec.dump();
    const std::string msg = f.error().message();
    EXPECT_TRUE(msg.starts_with(
        "validation error: the provided manifest configuration had the following validation errors:\n"))
        << msg;
    for (const auto& w : c.want) EXPECT_TRUE(contains(msg, w)) << msg << "\nwants: " << w;
    if (c.want.size() > 1) { EXPECT_TRUE(contains(msg, "\n\n")) << msg; }
  }
  EXPECT_TRUE(File::New(Value{{"FILE", "a"}, {"MatchPattern", "x"}}));
}

TEST_F(FileResource, SourceReadsContentLineOrMatches) {
  dir.write("v.txt", "name = x\nversion = \"1.0.0\"\nother = \"2.0.0\"\n");
  struct Case {
    Value spec;
    std::string info;
  } cases[] = {
      {{{"file", "v.txt"}}, "name = x\nversion = \"1.0.0\"\nother = \"2.0.0\"\n"},
      {{{"file", "file://v.txt"}, {"line", 2}}, "version = \"1.0.0\""},
      {{{"file", "v.txt"}, {"line", 9}}, ""},
      {{{"file", "v.txt"}, {"matchpattern", "\"[0-9.]+\""}}, "\"1.0.0\"\n\"2.0.0\""},
  };
  for (const auto& c : cases) {
    core::result::Source r;
    ASSERT_TRUE(source(c.spec, r)) << c.spec.dump();
    EXPECT_EQ(r.Result, "✔");
    EXPECT_EQ(r.Information, c.info) << c.spec.dump();
  }
  core::result::Source r;
  ASSERT_TRUE(source({{"file", "v.txt"}, {"line", 1}}, r));
  EXPECT_EQ(r.Description, "content: found from file \"v.txt\":\nname = x");
}

TEST_F(FileResource, SourceFailuresAndSkips) {
  dir.write("v.txt", "abc\n");
  dir.write("img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  core::result::Source r;
  auto st = source({{"file", "v.txt"}, {"matchpattern", "z+"}}, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no line matched in the file \"v.txt\" for the pattern \"z+\"");
  st = source({{"file", "v.txt"}, {"matchpattern", "(a"}}, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("compiling regex: ")) << st.error().message();
  st = source({{"file", "none.txt"}}, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "reading file: ✗ The specified file \"none.txt\" does not exist."));
  st = source({{"file", "v.txt"}, {"content", "x"}, {"forcecreate", true}}, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "the attribute `spec.content` is only supported for conditions and targets\n\n"
                                             "validation error in source of type 'file': the attribute "
                                             "`spec.forcecreate` is only supported for targets"))
      << st.error().message();

  core::result::Source skipped;
  ASSERT_TRUE(source({{"file", "*.txt"}, {"searchpattern", true}, {"matchpattern", "z"}}, skipped));
  EXPECT_EQ(skipped.Result, "-");
  EXPECT_EQ(skipped.Description, "no file found matching criteria");

  core::result::Source binary;
  ASSERT_TRUE(source({{"file", "img.png"}}, binary));
  EXPECT_EQ(binary.Description, "content: found from file \"img.png\":\n<binary content, not displayed>");
  EXPECT_EQ(binary.Information.size(), 16u);
}

TEST_F(FileResource, ServerStallingMidBodyTimesOut) {
  http::testing::StallingServer stalled(http::testing::kStalledMidBody);
  http::testing::ShortStallTimeout shortened;
  core::result::Source r;
  auto st = source({{"file", stalled.URL("/version.txt")}}, r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), stalled.URL("/version.txt") + "\": no data sent or received for 300ms: timed out"))
      << st.error().message();
}

// An address that answers with a server error or redirects without end is
// no missing file: the failure says what happened, and only a "not found"
// answer suggests creating the file.
TEST_F(FileResource, SourceOverHttpNamesTheFailure) {
  httplib::Server server;
  server.Get("/boom", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("1.2.3\n", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::map<std::string, std::string> errors;
  core::result::Source ok;
  Status okStatus = source({{"file", base + "/ok"}}, ok);
  for (const std::string path : {"/boom", "/loop", "/gone"}) {
    core::result::Source r;
    auto st = source({{"file", base + path}}, r);
    errors[path] = st ? "<no error>" : st.error().message();
  }
  server.stop();
  serving.join();

  ASSERT_TRUE(okStatus) << okStatus.error().message();
  EXPECT_EQ(ok.Information, "1.2.3\n");
  EXPECT_TRUE(contains(errors["/boom"], "URL \"" + base + "/boom\" not found or in error, status 500")) << errors["/boom"];
  EXPECT_TRUE(contains(errors["/loop"], "redirects")) << errors["/loop"];
  for (const std::string path : {"/boom", "/loop"}) EXPECT_FALSE(contains(errors[path], "forcecreate")) << errors[path];
  EXPECT_TRUE(contains(errors["/gone"], "does not exist. If you want to create it")) << errors["/gone"];
}

TEST_F(FileResource, Conditions) {
  dir.write("a.txt", "hello\n\nworld\n");
  struct Case {
    Value spec;
    std::string source;
    bool pass;
    const char* logged;
  } cases[] = {
      {{{"file", "a.txt"}, {"content", "hello\n\nworld\n"}}, "", true, "is the same as the specified content."},
      {{{"file", "a.txt"}, {"content", "other"}}, "", false, "is different than the specified content: \n--- a.txt"},
      {{{"file", "a.txt"}, {"line", 3}}, "world", true, "is the same as the input source value."},
      {{{"file", "a.txt"}, {"line", 2}}, "", false, "(line 2) is empty or the file does not exist."},
      {{{"file", "a.txt"}, {"line", 9}}, "", false, "(line 9) is empty or the file does not exist."},
      {{{"file", "a.txt"}, {"line", 1}}, "", true, "(line 1) is not empty and the file exists."},
      {{{"file", "a.txt"}, {"matchpattern", "wor"}}, "", true, "matched the pattern \"wor\""},
      {{{"file", "a.txt"}, {"matchpattern", "xyz"}}, "", false, "did not match the pattern \"xyz\""},
      {{{"file", "a.txt"}}, "", true, ""},
  };
  for (const auto& c : cases) {
    bool pass = !c.pass;
    std::string msg;
    take();
    ASSERT_TRUE(condition(c.spec, c.source, pass, msg)) << c.spec.dump();
    EXPECT_EQ(pass, c.pass) << c.spec.dump();
    EXPECT_EQ(msg, c.pass ? "condition on file [\"a.txt\"] passed" : "condition on file [\"a.txt\"] did not pass");
    EXPECT_TRUE(contains(take(), c.logged)) << c.spec.dump();
  }
  bool pass = true;
  std::string msg;
  auto st = condition({{"file", "a.txt"}, {"content", "x"}}, "1.0", pass, msg);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "file condition: validation error in condition of type 'file': the attributes "
                                  "`sourceid` and `spec.content` are mutually exclusive");
  st = condition({{"file", "missing.txt"}}, "", pass, msg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("file condition: ✗ The specified file \"missing.txt\" does not exist"));
  ASSERT_TRUE(condition({{"file", "*.none"}, {"searchpattern", true}}, "", pass, msg));
  EXPECT_FALSE(pass);
  EXPECT_EQ(msg, "no file found matching criteria");
}

TEST_F(FileResource, TargetReplacesMatchesAndReportsTheGroup) {
  dir.write("v.txt", "version = \"1.0.0\"\n");
  core::result::Target r;
  ASSERT_TRUE(target({{"file", "v.txt"}, {"matchpattern", "version = \"([^\"]*)\""}, {"replacepattern", "version = \"2.0.0\""}},
                     "", r));
  EXPECT_EQ(dir.read("v.txt"), "version = \"2.0.0\"\n");
  EXPECT_EQ(r.Result, "⚠");
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Information, "1.0.0");
  EXPECT_EQ(r.NewInformation, "version = \"2.0.0\"");
  EXPECT_EQ(r.Description, "1 file(s) updated with \"version = \\\"2.0.0\\\"\":\n\t* v.txt\n");
  EXPECT_EQ(r.Files, std::vector<std::string>{dir / "v.txt"});

  // Group references of replacepattern and the source value alike are expanded.
  dir.write("v.txt", "image: app:1.0 # keep\n");
  core::result::Target g;
  ASSERT_TRUE(target({{"file", "v.txt"}, {"matchpattern", "(app):([0-9.]+)"}, {"replacepattern", "${1}:2.0 $$x $9"}}, "", g));
  EXPECT_EQ(dir.read("v.txt"), "image: app:2.0 $x  # keep\n");

  core::result::Target same;
  ASSERT_TRUE(target({{"file", "v.txt"}, {"matchpattern", "app:2.0"}}, "app:2.0", same));
  EXPECT_EQ(same.Result, "✔");
  EXPECT_FALSE(same.Changed);
  EXPECT_EQ(same.Description, "all contents from 'file' and 'files' combined already up to date");

  auto st = target({{"file", "v.txt"}, {"matchpattern", "nothing"}}, "x", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no line matched in file \"v.txt\" for pattern \"nothing\"");
  st = target({{"file", "*.txt"}, {"searchpattern", true}, {"matchpattern", "nothing"}}, "x", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no file found matching criteria for pattern \"nothing\"");
}

TEST_F(FileResource, TargetLinesCreationAndDryRun) {
  dir.write("l.txt", "a\nb\nc");
  core::result::Target r;
  ASSERT_TRUE(target({{"file", "l.txt"}, {"line", 2}, {"content", "b2"}}, "", r));
  EXPECT_EQ(dir.read("l.txt"), "a\nb2\nc\n");
  EXPECT_EQ(r.Result, "⚠");

  // A line beyond the end: nothing to rewrite, so no change is reported.
  auto st = target({{"file", "l.txt"}, {"line", 4}, {"content", "d"}}, "", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "✗ The specified line 4 of the file \"l.txt\" does not exist");
  EXPECT_EQ(dir.read("l.txt"), "a\nb2\nc\n");

  st = target({{"file", "new/dir/x.txt"}, {"content", "hello"}}, "", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "✗ The specified file \"new/dir/x.txt\" does not exist. If you want to create it, you "
                                  "must set the attribute 'spec.forcecreate' to 'true'");
  core::result::Target dry;
  ASSERT_TRUE(target({{"file", "new/dir/x.txt"}, {"content", "hello"}, {"forcecreate", true}}, "", dry, true));
  EXPECT_EQ(dry.Result, "⚠");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  EXPECT_TRUE(contains(take(), "\"new/dir/x.txt\" updated with [dry run] content \"hello\""));
  ASSERT_TRUE(target({{"file", "new/dir/x.txt"}, {"content", "hello"}, {"forcecreate", true}}, "", r));
  EXPECT_EQ(dir.read("new/dir/x.txt"), "hello");
  EXPECT_EQ(r.Description, dry.Description);
}

TEST_F(FileResource, TargetWithoutAnyNewTextEmptiesOrRemoves) {
  dir.write("e.txt", "something");
  dir.write("m.txt", "keep v1.0 keep v2.0");
  core::result::Target r;
  ASSERT_TRUE(target({{"file", "e.txt"}}, "", r));
  EXPECT_EQ(dir.read("e.txt"), "");
  ASSERT_TRUE(target({{"file", "m.txt"}, {"matchpattern", " v[0-9.]+"}}, "", r));
  EXPECT_EQ(dir.read("m.txt"), "keep keep");
  EXPECT_EQ(r.Information, "unknown") << "no capture group, no current value";
}

TEST_F(FileResource, TargetOfSeveralFilesAndRefusedAddresses) {
  dir.write("a.txt", "1.0");
  dir.write("b.txt", "2.0");
  core::result::Target r;
  ASSERT_TRUE(target({{"files", {"b.txt", "a.txt"}}}, "2.0", r));
  EXPECT_EQ(r.Description, "2 file(s) updated with \"2.0\":\n\t* a.txt\n\t* b.txt\n");
  EXPECT_EQ(r.Files, std::vector<std::string>{dir / "a.txt"});
  EXPECT_EQ(dir.read("a.txt"), "2.0");

  auto st = target({{"file", "https://user:secret@example.com/v.txt"}}, "x", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation error in target of type 'file': spec.files item value "
                                  "(\"https://****:****@example.com/v.txt\") is an URL which is not supported for a target");
  auto shown = make({{"file", "https://user:secret@example.com/v.txt?x=1"}})->ReportConfig();
  EXPECT_FALSE(contains(shown.encode(record::Encoding{record::Format::YAML, false}).dump(), "secret"));
}

TEST_F(FileResource, TargetFromATemplate) {
  dir.write("t.tmpl", "v={{ .source }} name={{ .name }} missing={{ .nokey }} up={{ upper \"x\" }}");
  dir.write("out.txt", "");
  core::result::Target r;
  take();
  ASSERT_TRUE(target({{"file", "out.txt"}, {"template", "manifest://t.tmpl"}, {"templatedata", {{"name", "n"}, {"source", "no"}}}},
                     "1.2", r));
  EXPECT_EQ(dir.read("out.txt"), "v=1.2 name=n missing=<no value> up=X");
  EXPECT_TRUE(contains(take(), "TemplateData key 'source' is reserved and will be ignored"));

  ASSERT_TRUE(target({{"file", "out.txt"}, {"template", "file://t.tmpl"}}, "2.0", r));
  EXPECT_EQ(dir.read("out.txt"), "v=2.0 name=<no value> missing=<no value> up=X");

  auto st = target({{"file", "out.txt"}, {"template", "http://user:pw@127.0.0.1:1/t.tmpl"}}, "", r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "invalid template path \"http://****:****@127.0.0.1:1/t.tmpl\"")) << st.error().message();
  st = target({{"file", "out.txt"}, {"template", "t2.tmpl"}}, "", r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to read template file \"t2.tmpl\": ")) << st.error().message();
  dir.write("bad.tmpl", "{{ .x");
  st = target({{"file", "out.txt"}, {"template", "bad.tmpl"}}, "", r);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to parse template from \"bad.tmpl\": ")) << st.error().message();
}

TEST_F(FileResource, BinaryContentShowsCounts) {
  dir.write("img.bin", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  core::result::Target r;
  take();
  ASSERT_TRUE(target({{"file", "img.bin"}}, "text", r));
  EXPECT_TRUE(contains(take(), "binary content differs (10 bytes original, 4 bytes new)"));
  EXPECT_TRUE(isBinaryContent(std::string("a\0b", 3)));
  EXPECT_FALSE(isBinaryContent(""));
  EXPECT_FALSE(isBinaryContent("<html><p>x"));
}

}  // namespace
}  // namespace korvatine::plugins::resources::file
