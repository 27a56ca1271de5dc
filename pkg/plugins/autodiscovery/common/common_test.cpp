/*
 * Checks the helpers crawlers share: settling the root and search directories, locating and
 * filtering files, scanning YAML text for words, and resolving images and rendering their
 * manifests. Most tests walk a table of inputs and expected results and stream the input into the
 * failure message. The log is shared state: take() hands over what was logged so far, so a bare
 * take() ahead of a step keeps older messages from satisfying a later assertion. The template
 * tests follow a value through Render and YAML decoding, and one of them through a second template
 * run, because a wrong escape may show only after the last stage.
 */
#include "pkg/plugins/autodiscovery/common/common.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/template/function.hpp"
#include "lib/template/template.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/graph.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::common {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class CommonCrawler : public testing::CrawlerTest {
 protected:
  using CrawlerTest::write;
  // This overload would hide the base class's write, so the using line above is needed for the
  // two-argument call to resolve. The content is arbitrary: it serves tests where only the file's
  // path matters.
  void write(const std::string& rel) { write(rel, "x"); }
};

// Locate keeps the path as it was given but cleans the relative form: "/r//a/./b" under "/r/"
// becomes "a/b", which then splits into base "b" and directory "a". A file directly in the root
// has directory ".", and a path beside the root is expressed with ".." instead of being refused.
// None of these files is created here.
TEST(CommonLocate, RelativePathBaseAndDirectory) {
  struct Case {
    std::string root, path, rel, base, dir;
  };
  for (const Case& c : std::vector<Case>{
           {"/r", "/r/a/b/values.yaml", "a/b/values.yaml", "values.yaml", "a/b"},
           {"/r", "/r/Dockerfile", "Dockerfile", "Dockerfile", "."},
           {"/r/", "/r//a/./b", "a/b", "b", "a"},
           {"/r", "/r", ".", ".", "."},
           {"/r/a", "/r/b/c", "../b/c", "c", "../b"},
           {".", "x/.y", "x/.y", ".y", "x"},
       }) {
    Crawl crawl;
    crawl.rootDir = c.root;
    auto at = crawl.Locate(c.path);
    ASSERT_TRUE(at) << c.path;
    EXPECT_EQ(at->path, c.path);
    EXPECT_EQ(at->relPath, c.rel) << c.path;
    EXPECT_EQ(at->base, c.base) << c.path;
    EXPECT_EQ(at->dir, c.dir) << c.path;
  }
  // A relative path can't be expressed against an absolute root, so Locate fails. The "." row
  // above works because both sides are relative.
  Crawl crawl;
  crawl.rootDir = "/r";
  EXPECT_FALSE(crawl.Locate("relative"));
}

// A relative rootdir moves only the search directory: with "sub", files are sought in /repo/sub
// while the root stays /repo, so targets still read "a/Dockerfile". An absolute rootdir replaces
// both directories, makes targets absolute and drops the SCM identifier.
TEST_F(CommonCrawler, RootDirectory) {
  struct Case {
    std::string rootdir, scm;
    std::string root, search, target;  // target: the file a target names for "a/Dockerfile"
    std::string scmKept;
  };
  for (const Case& c : std::vector<Case>{
           {"", "git", "/repo", "/repo", "a/Dockerfile", "git"},
           {"sub", "", "/repo", "/repo/sub", "a/Dockerfile", ""},
           {"sub/../other", "git", "/repo", "/repo/other", "a/Dockerfile", "git"},
           // The absolute directory is crawled and edited, the SCM's checkout not.
           {"/sub", "git", "/sub", "/sub", "/sub/a/Dockerfile", ""},
           // Without SCM the absolute directory replaces the root; targets name the file absolutely.
           {"/elsewhere", "", "/elsewhere", "/elsewhere", "/elsewhere/a/Dockerfile", ""},
       }) {
    auto crawl = NewCrawl(Options{.RootDir = c.rootdir}, "/repo", c.scm, "pr", Defaults{});
    ASSERT_TRUE(crawl) << c.rootdir << ": " << crawl.error().message();
    EXPECT_EQ(crawl->rootDir, c.root) << c.rootdir;
    EXPECT_EQ(crawl->searchDir, c.search) << c.rootdir;
    EXPECT_EQ(crawl->scmID, c.scmKept) << c.rootdir;
    EXPECT_EQ(crawl->TargetFile("a/Dockerfile"), c.target) << c.rootdir;
    EXPECT_EQ(crawl->actionID, "pr");
  }
  // The check applies to the path as a whole, not to its first component: "a/../../x" starts
  // inside the root but amounts to "../x" and is refused. Compare "sub/../other" above, which
  // stays inside and is accepted.
  for (const std::string out : {"..", "../x", "a/../../x", "./../x"}) {
    auto crawl = NewCrawl(Options{.RootDir = out}, "/repo", "", "", Defaults{});
    ASSERT_FALSE(crawl) << out;
    EXPECT_EQ(crawl.error().message(), "rootdir \"" + out + "\" leaves the root directory");
  }
  // Being absolute gives no exemption: a rootdir that climbs with ".." is refused although
  // "/../etc" could be cleaned to "/etc".
  EXPECT_FALSE(NewCrawl(Options{.RootDir = "/../etc"}, "/repo", "git", "", Defaults{}));

  take();
  // With neither a working directory nor a rootdir, NewCrawl still succeeds and returns an empty
  // crawl, so callers have to test empty() as well as the result. The problem is reported in the
  // log, and warnNoRoot lowers that message from an error to a warning.
  auto none = NewCrawl(Options{}, "", "git", "", Defaults{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(contains(take(), "ERROR: no working directory defined"));
  ASSERT_TRUE(NewCrawl(Options{}, "", "", "", Defaults{.warnNoRoot = true}));
  EXPECT_TRUE(contains(take(), "WARNING: no working directory defined"));
}

// Defaults apply only where an option is unset. An explicit Digest of false beats a default of
// true, so unset and false must stay distinguishable, and a given FileMatch replaces the default
// patterns instead of adding to them.
TEST_F(CommonCrawler, DefaultsAndMappings) {
  auto plain = NewCrawl(Options{}, "/repo", "", "", Defaults{.digest = true, .filematch = {"Dockerfile"}});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->digest);
  EXPECT_EQ(plain->filematch, std::vector<std::string>{"Dockerfile"});
  EXPECT_FALSE(plain->versionFilterGiven);
  EXPECT_EQ(plain->versionFilter.Kind, "semver");
  EXPECT_EQ(plain->versionFilter.Pattern, "*");

  // A filter with only its kind set is still a given filter: it is kept unchanged, and its empty
  // pattern isn't filled with the "*" used when no filter is given.
  core::versionfilter::Filter kindOnly;
  kindOnly.Kind = "semver";
  auto given = NewCrawl(Options{.VersionFilter = kindOnly, .Digest = false, .FileMatch = {"*.df"}}, "/repo", "", "",
                     Defaults{.digest = true, .filematch = {"Dockerfile"}});
  ASSERT_TRUE(given);
  EXPECT_FALSE(given->digest);
  EXPECT_EQ(given->filematch, std::vector<std::string>{"*.df"});
  EXPECT_TRUE(given->versionFilterGiven);
  EXPECT_EQ(given->versionFilter, kindOnly);

  // Mappings are checked while the crawl is built, so an entry with an empty mirror side fails
  // here and not later, when an image is resolved.
  utils::docker::RegistryMappings bad{{"", "upstream"}};
  EXPECT_FALSE(NewCrawl(Options{.RegistryMappings = &bad}, "/repo", "", "", Defaults{}));
}

// The files are created in a different order from the expected one, so the list must follow the
// walk, not creation. The expected order agrees with byte order, where "D" sorts before "a". The
// root Dockerfile matches two patterns yet appears once, and dev.Dockerfile is left out because a
// pattern has to match from the start of the name.
TEST_F(CommonCrawler, FilesAreListedOnceInWalkOrder) {
  write("b/Dockerfile.dev");
  write("a/Dockerfile");
  write("Dockerfile");
  write("dev.Dockerfile");
  take();
  // The malformed pattern "[" comes first to show that it is logged and passed over while the
  // patterns after it still apply.
  auto files = FindFiles(dir.path(), {"[", "Dockerfile", "Dockerfile*"}, "Dockerfile(s)");
  ASSERT_TRUE(files) << files.error().message();
  const std::string d = dir.path();
  EXPECT_EQ(*files, (std::vector<std::string>{d + "/Dockerfile", d + "/a/Dockerfile", d + "/b/Dockerfile.dev"}));
  std::string logged = take();
  EXPECT_TRUE(contains(logged, "Looking for Dockerfile(s) in \"" + d + "\"")) << logged;
  EXPECT_TRUE(contains(logged, "3 potential Dockerfile(s) found")) << logged;
  EXPECT_TRUE(contains(logged, "ERROR: syntax error in pattern - \"[\"")) << logged;

  // A directory that can't be walked is a failure, unlike a bad pattern.
  EXPECT_FALSE(FindFiles(d + "/missing", {"*"}, "files"));
}

// MatchEqual compares names as written, so "alpine" doesn't match its long form
// "docker.io/library/alpine". MatchPrefix doesn't stop at a name boundary: the rule "nginx" also
// takes "nginx-exporter:0.1".
TEST_F(CommonCrawler, RulesAndSelection) {
  EXPECT_TRUE(MatchEqual("image", "alpine", {"nginx", "alpine"}));
  EXPECT_FALSE(MatchEqual("image", "docker.io/library/alpine", {"alpine"}));
  EXPECT_TRUE(MatchPrefix("image", "nginx-exporter:0.1", {"nginx"}));
  EXPECT_TRUE(contains(take(), "image \"nginx-exporter:0.1\" matching rule \"nginx\""));

  FileAt at{"/repo/sub/Dockerfile", "sub/Dockerfile", "Dockerfile", "sub"};
  // The predicates disregard the rules they are handed, so here only the emptiness of a list
  // matters. An empty list means that the filter is absent, not that nothing matches.
  std::vector<int> ignore{1}, only{1}, none;
  auto yes = [](const std::vector<int>&) { return true; };
  auto no = [](const std::vector<int>&) { return false; };
  // Ignore wins over only.
  EXPECT_FALSE(Keep(ignore, only, yes, "ignored %q from %q", "not only %q from %q", at));
  EXPECT_TRUE(contains(take(), "ignored \"Dockerfile\" from \"sub\""));
  EXPECT_FALSE(Keep(none, only, no, "ignored %q from %q", "not only %q from %q", at));
  EXPECT_TRUE(contains(take(), "not only \"Dockerfile\" from \"sub\""));
  // With both lists empty the file is kept even though the predicate says no. In the next call an
  // ignore rule exists but doesn't match, which keeps the file too.
  EXPECT_TRUE(Keep(none, none, no, "", "", at));
  EXPECT_TRUE(Keep(ignore, none, no, "", "", at));
}

// Letters, digits, "_" and "-" may follow the dot bare; the other keys here are put in single
// quotes. Unquoted, "a.b" would read as two levels and "a[0]" as an index. Inside the quotes a
// backslash goes before both "'" and "\", and an empty key still needs its quotes to be visible as
// a segment.
TEST_F(CommonCrawler, KeySegments) {
  for (const auto& [key, segment] : std::vector<std::pair<std::string, std::string>>{
           {"web_1-a", ".web_1-a"},
           {"a.b", ".'a.b'"},
           {"it's\\", ".'it\\'s\\\\'"},
           {"", ".''"},
           {"a[0]", ".'a[0]'"},
       })
    EXPECT_EQ(KeySegment(key), segment) << key;
}

// Every way a YAML text can spell a word keeps the word or a backslash in its
// bytes (the reader refuses any encoding but UTF-8).
TEST_F(CommonCrawler, MayHoldAWord) {
  using namespace std::string_literals;
  // UTF-16 text with its byte order mark: a zero byte follows each character, so no word stands in
  // it as consecutive bytes. The explicit length of 8 keeps those zeros, where a plain C string
  // would end at the first.
  const std::string utf16 = "\xff\xfe"s + std::string("k\0:\0 \0v\0", 8);
  struct Case {
    std::string text;
    bool may;
  } cases[] = {
      {"spec:\n  containers: []\n", true},
      {"'containers': 1\n", true},
      {"\"contain\\x65rs\": 1\n", true},
      {"a: &k containers\n*k : 1\n", true},
      {utf16, false},
      {"spec:\n  container: []\n", false},
      {"CONTAINERS: 1\n", false},
      {"", false},
  };
  // One of the words is enough for a yes, and so is a backslash, since it may begin an escape that
  // spells one. The comparison is case-sensitive, and an empty word list gives no.
  for (const auto& c : cases) EXPECT_EQ(MayHold(c.text, {"source", "containers"}), c.may) << c.text;
  EXPECT_FALSE(MayHold("a: 1", {}));
  // This is what makes the no for UTF-16 text harmless: the parser rejects the same bytes, so no
  // document is missed.
  EXPECT_FALSE(yaml::Parse(utf16));
}

// Only escapes that give a word's characters count, not every backslash.
TEST_F(CommonCrawler, MaySpellAWord) {
  struct Case {
    const char* text;
    bool may;
  } cases[] = {
      {"a: source\n", true},
      {"a: \"sour\\x63e\"\n", true},
      {"a: \"sour\\u0063e\"\n", true},
      {"a: \"sour\\U00000063e\"\n", true},
      {"a: \"sou\\\n  rce\"\n", true},
      {"a: \"a\\ b\"\n", true},  // an escaped space, and "a b" is looked for
      {"pattern: ^\\d+\\.\\*$\n", false},
      {"a: \"^\\\\d\\t\\\"\\/\"\n", false},
      {"a: b\\", false},
  };
  // A backslash at a line end counts because YAML joins the two lines, turning "sou" and "rce"
  // into "source". The escapes for a backslash, tab, quote or slash yield characters that neither
  // word has. The last row ends in a lone backslash, so the scan has to stop at the end of the
  // text.
  for (const auto& c : cases) EXPECT_EQ(MaySpell(c.text, {"source", "a b"}), c.may) << c.text;
  EXPECT_FALSE(MaySpell("a: 1", {}));
}

// Escapes spell a word only inside double-quoted scalars: a plain or
// single-quoted scalar holds its backslashes as written.
TEST_F(CommonCrawler, MaySpellThroughDoubleQuotedEscapesOnly) {
  struct Case {
    const char* text;
    bool may;
  } cases[] = {
      {"a: \"\\x73\\x6F\\u0075\\U00000072\\x63\\x65\"\n", true},
      {"a: \"sou\\\r\n   rce\"\n", true},
      {"a: \"sourc\\\n\t\\x65\"\n", true},
      {"a: [\"x\", \"sour\\x63e\"]\n", true},
      {"{\"k\":\"sour\\x63e\"}\n", true},
      {"# it's \"odd\na: \"sour\\x63e\"\n", true},
      {"a: \"\\\"\" \nb: \"sour\\x63e\"\n", true},
      {"a: \"sour\\x63e", true},  // unclosed: the reader's error, not a no
      {"a: sour\\x63e\n", false},
      {"a: 'sour\\x63e'\n", false},
      {"a: 'sou\\\n  rce'\n", false},
      {"- \"a\"\n- sour\\x63e\n", false},
      {"a: \"sour\\\\x63e\"\n", false},
      {"a: \"sour\\qe\"\n", false},
  };
  // The scan has to track quoting to get these right. Quote characters in a comment must not open
  // a scalar, and an escaped quote must not close one. In "sour\\x63e" the two backslashes form
  // one escape, which leaves "x63e" as ordinary text.
  for (const auto& c : cases) EXPECT_EQ(MaySpell(c.text, {"source"}), c.may) << c.text;
}

// The words are looked for together: each of them, wherever it stands.
TEST_F(CommonCrawler, MaySpellFindsEachWordAnywhere) {
  // All three words begin with "p", so each byte of the filler is a possible start. Sliding a word
  // from offset 0 to 70 also places it at the very beginning and the very end of the text.
  const std::string filler(70, 'p');
  for (std::string word : {"presubmits", "postsubmits", "periodics"}) {
    for (size_t at = 0; at <= filler.size(); ++at) {
      std::string text = filler;
      text.insert(at, word);
      EXPECT_TRUE(MaySpell(text, {"presubmits", "postsubmits", "periodics"})) << text;
      // Changing only the last letter leaves the longest possible near miss, such as "periodicx",
      // which a comparison of the beginning alone would accept.
      text[at + word.size() - 1] = 'x';
      EXPECT_FALSE(MaySpell(text, {"presubmits", "postsubmits", "periodics"})) << text;
    }
  }
  // "b" is also the tail of "ab", and both end at the last byte, so overlapping words must not
  // disturb each other.
  EXPECT_TRUE(MaySpell(filler + "ab", {"b", "ab"}));
  EXPECT_FALSE(MaySpell(filler, {"q", "ab"}));
}

// Long texts are looked through in blocks: each word is found wherever it
// stands, up to the last byte, among near misses of it.
TEST_F(CommonCrawler, MaySpellFindsEachWordInLongTexts) {
  // Each line holds "release:", one character short of "releases", so candidates turn up
  // throughout the text. Lines of 15 bytes are added until 1300 is reached, giving 87 lines and
  // 1305 bytes.
  std::string filler;
  for (int i = 0; filler.size() < 1300; ++i) filler += "release: rel-" + std::to_string(i % 10) + "\n";
  for (std::string word : {"releases", "a-word-longer-than-sixteen", "q"}) {
    for (size_t at = 0; at <= filler.size(); ++at) {
      std::string text = filler;
      text.insert(at, word);
      EXPECT_TRUE(MaySpell(text, {word})) << word << " at " << at;
      // The answer must not depend on how many words are sought at once, so each text is checked
      // with the word alone and with the whole set, whose lengths run from 1 to 26.
      EXPECT_TRUE(MaySpell(text, {"releases", "a-word-longer-than-sixteen", "q"})) << word << " at " << at;
      // Only the last byte changes, which for "q" is the whole word.
      text[at + word.size() - 1] = 'x';
      EXPECT_FALSE(MaySpell(text, {word})) << word << " at " << at;
      EXPECT_FALSE(MaySpell(text, {"releases", "a-word-longer-than-sixteen", "q"})) << word << " at " << at;
    }
  }
}

// A crawled value in each of its three places: the manifest keeps the
// template's structure, and once the run-time rendering is done each place
// holds exactly the value.
TEST_F(CommonCrawler, TemplateDataEscapesEachPlace) {
  // The three places need different escaping: .X stands in a single-quoted scalar, .XKey in a
  // double-quoted key, and .XRef is the argument of a source call. The quoted braces in "ref"
  // print as literal braces, which leaves that call for the second rendering.
  const std::string tmpl =
      "value: '{{ .X }}'\n"
      "\"{{ .XKey }}-digest\": 'key'\n"
      "ref: 'x {{ \"{{\" }} source {{ .XRef }} {{ \"}}\" }}'\n"
      "list:\n"
      "  - nested: '{{ .X }}'\n";
  for (const std::string v : {"plain", "it's", "a\"b\\c", "line\nkey: injected", "{{ .Env }}", "}}'\n---\nx: y",
                              "\ttab", "café",
                              // Found by fuzzing.
                              "it'{ {nullvnv }}{{{}}{"}) {
    TemplateData data;
    // One call supplies all three forms, X, XKey and XRef.
    data.Text("X", v);
    auto text = utils::crawler::Render(tmpl, data.value());
    ASSERT_TRUE(text) << text.error().message();
    auto doc = yaml::Decode(*text);
    ASSERT_TRUE(doc) << *text;
    ASSERT_TRUE(doc->is_object()) << *text;
    // The template has four top-level keys. A value such as "line\nkey: injected" that broke out
    // of its quotes would add another or spoil the parse.
    EXPECT_EQ(doc->size(), 4u) << *text;
    EXPECT_TRUE(doc->contains(v + "-digest")) << *text;
    ASSERT_TRUE((*doc)["list"].is_array() && (*doc)["list"].size() == 1u) << *text;

    // The run-time rendering of the manifest's strings.
    tmpl::FuncMap funcs;
    // The stub wraps its argument in angle brackets, so "x <it's>" shows both that the call ran
    // and that its argument arrived without leftover escapes.
    funcs["source"] = tmpl::fn([](std::string id) -> std::string { return "<" + id + ">"; });
    auto rendered = [&](const std::string& s) {
      tmpl::Template t("cfg");
      t.funcs(funcs);
      EXPECT_TRUE(t.parse(s)) << s;
      auto out = t.execute(tmpl::Val::data(Value::object()));
      EXPECT_TRUE(out) << s;
      return out ? *out : std::string();
    };
    // The second rendering runs on an empty object, so a crawled "{{ .Env }}" has to come out as
    // that literal text instead of being evaluated.
    EXPECT_EQ(rendered((*doc)["value"].get<std::string>()), v) << *text;
    EXPECT_EQ(rendered((*doc)["list"][0]["nested"].get<std::string>()), v) << *text;
    EXPECT_EQ(rendered((*doc)["ref"].get<std::string>()), "x <" + v + ">") << *text;
  }
}

TEST_F(CommonCrawler, ImageSteps) {
  auto crawl = NewCrawl(Options{}, "/repo", "", "", Defaults{.digest = true});
  ASSERT_TRUE(crawl);
  // Credentials are keyed by registry host and list username, password and token. The source and
  // mirror hosts get different ones so that a mix-up would show.
  std::map<std::string, utils::docker::InlineKeyChain> auths{{"ghcr.io", {"up", "secret", ""}},
                                                             {"mirror.local", {"", "", "tok"}}};
  utils::docker::RegistryMappings mappings{{"mirror.local/cache", "ghcr.io"}};
  ImageSettings settings{&*crawl, &auths, &mappings};

  // The mapping swaps the prefix "mirror.local/cache" for "ghcr.io" and keeps "/app". Registry
  // credentials then come from the mapped name, Mirror credentials from the name as written.
  auto mapped = ResolveImage("mirror.local/cache/app", "1.9.0", settings);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->SourceImageName, "ghcr.io/app");
  EXPECT_TRUE(mapped->MirrorCondition);
  EXPECT_EQ(mapped->shape, Shape::TagAndDigest);
  EXPECT_EQ(mapped->Registry.Username, "up");
  EXPECT_EQ(mapped->Mirror.Token, "tok");
  EXPECT_EQ(mapped->VersionFilterKind, "semver");
  EXPECT_EQ(mapped->VersionFilterPattern, ">=1.9.0");

  // "latest" gives no version to compare, so no tag source can be built. With digests on, the
  // image is still followed by the digest of that tag.
  auto latest = ResolveImage("alpine", "latest", settings);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->shape, Shape::Digest);
  EXPECT_EQ(latest->TagFilter, "*");
  EXPECT_EQ(latest->VersionFilterPattern, "*");
  EXPECT_FALSE(latest->MirrorCondition);

  // The same tag with digests off leaves nothing to follow, so no image is returned. The null maps
  // stand for no credentials and no mappings.
  auto off = NewCrawl(Options{.Digest = false}, "/repo", "", "", Defaults{});
  EXPECT_FALSE(ResolveImage("alpine", "latest", {&*off, nullptr, nullptr}));
  auto tagOnly = ResolveImage("alpine", "3.18", {&*off, nullptr, nullptr});
  ASSERT_TRUE(tagOnly);
  EXPECT_EQ(tagOnly->shape, Shape::Tag);

  // A `versionfilter` with only its kind set counts as given.
  core::versionfilter::Filter kindOnly;
  kindOnly.Kind = "semver";
  auto given = NewCrawl(Options{.VersionFilter = kindOnly}, "/repo", "", "", Defaults{});
  auto narrowed = ResolveImage("alpine", "3.18.1", {&*given, nullptr, nullptr});
  ASSERT_TRUE(narrowed);
  // The expected pattern comes from the filter's own method, so this pins that the current tag
  // narrows the filter, not how the pattern is spelled.
  auto expected = kindOnly.GreaterThanPattern("3.18.1");
  ASSERT_TRUE(expected);
  EXPECT_EQ(narrowed->VersionFilterPattern, *expected);
  core::versionfilter::Filter regex;
  regex.Kind = "regex/semver";
  regex.Regex = "^v(.*)$";
  auto withRegex = NewCrawl(Options{.VersionFilter = regex}, "/repo", "", "", Defaults{});
  auto r = ResolveImage("alpine", "3.18", {&*withRegex, nullptr, nullptr});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->VersionFilterKind, "regex/semver");
  EXPECT_EQ(r->VersionFilterRegex, "^v(.*)$");
}

TEST_F(CommonCrawler, DependsOnEntriesKeepPortsInTheIdentifier) {
  EXPECT_EQ(DependsOnEntry("alpine"), "alpine");
  EXPECT_EQ(DependsOnEntry("127.0.0.1:5000/app"), "source#127.0.0.1:5000/app:and");
  // Each identifier must survive a round trip through the pipeline's parser. Written bare, the
  // port's ":" would be taken for the start of an operator. "alpine" shows that the operator is
  // "and" when none is written.
  for (const std::string id : {"alpine", "127.0.0.1:5000/app", "a#b"}) {
    auto [parsed, op, category] = core::pipeline::parseDependsOnValue(DependsOnEntry(id));
    EXPECT_EQ(parsed, id);
    EXPECT_EQ(op, "and");
  }
}

// Every shape, with and without mirror, action, SCM and credentials, gives
// one YAML document with the keys of the shape.
TEST_F(CommonCrawler, ShapesRender) {
  for (Shape shape : {Shape::Tag, Shape::TagAndDigest, Shape::Digest}) {
    for (bool full : {false, true}) {
      const std::string text = "name: 'n'" + ActionsTemplate("t") + ImageSourcesTemplate(shape) +
                               MirrorConditionTemplate("Docker image") + "targets:\n  \"{{ .TargetIDKey }}\":\n" +
                               "    sourceid: '" + TargetSourceTemplate(shape) + "'\n";
      Image image;
      image.ImageName = "mirror/app";
      // Differing names are what a mapped image looks like, so they go together with
      // MirrorCondition.
      image.SourceImageName = full ? "up/app" : "mirror/app";
      image.ImageTag = "1.0";
      image.VersionFilterKind = "semver";
      image.MirrorCondition = full;
      // The mirror gets a username only, which shows that empty credentials leave no line behind
      // in the condition's spec.
      if (full) image.Registry = {"u", "p", "t"}, image.Mirror = {"mu", "", ""};
      Crawl crawl;
      // This has to agree with the shape: the templates choose the digest source by shape, while
      // FillImageData chooses the mirror condition's source by this flag.
      crawl.digest = shape != Shape::Tag;
      crawl.actionID = full ? "pr" : "";
      TemplateData data;
      FillImageData(data, image, "app", "app", "Dockerfile", crawl);
      auto out = utils::crawler::Render(text, data.value());
      ASSERT_TRUE(out) << out.error().message();
      auto doc = yaml::Decode(*out);
      ASSERT_TRUE(doc) << *out;
      EXPECT_EQ(doc->contains("actions"), full) << *out;
      EXPECT_EQ(doc->contains("conditions"), full) << *out;
      const Value& sources = (*doc)["sources"];
      EXPECT_EQ(sources.contains("app"), shape != Shape::Digest) << *out;
      EXPECT_EQ(sources.contains("app-digest"), shape != Shape::Tag) << *out;
      EXPECT_EQ((*doc)["targets"]["app"]["sourceid"], shape == Shape::Tag ? "app" : "app-digest") << *out;
      if (full && shape == Shape::TagAndDigest) {
        // The tag filter and pattern were left unset and still appear as empty strings, whereas
        // credentials are written only when they have a value.
        EXPECT_EQ(sources["app"]["spec"], Value::parse(R"({"image":"up/app","tagfilter":"","versionfilter":)"
                                                       R"({"kind":"semver","pattern":""},"username":"u",)"
                                                       R"("password":"p","token":"t"})"))
            << *out;
        // The source call must still be unevaluated after this first rendering, as the tag is
        // known only at run time. The dependson entry makes the tag source run before the digest
        // source.
        EXPECT_EQ(sources["app-digest"]["spec"]["tag"], "{{ source \"app\" }}");
        EXPECT_EQ(sources["app-digest"]["dependson"], Value::parse(R"(["app"])"));
        const Value& mirror = (*doc)["conditions"]["app-mirror"];
        EXPECT_EQ(mirror["sourceid"], "app-digest");
        EXPECT_EQ(mirror["spec"], Value::parse(R"({"image":"mirror/app","username":"mu"})"));
        EXPECT_EQ(mirror["name"], "check Docker image \"mirror/app:{{ source \"app-digest\" }}\" is available on the mirror");
      }
    }
  }
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::common
