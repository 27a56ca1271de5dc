/*
 * Runs manifests through loading and then through Config::Update with hand-made pipeline states,
 * checking which strings are filled in, which keep their calls and which errors come back. A test
 * writes a manifest to a temporary directory, loads it into a Config and calls Update with the
 * state the pipeline would have at that moment. The order of the Update calls matters, because a
 * Config remembers which strings still wait and what the last rendering gave. Log output is
 * captured as well, since validation warnings must appear even when an update has nothing to do.
 */
#include <gtest/gtest.h>

#include "lib/io/writer.hpp"
#include "lib/sops/testing.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::pipeline::config {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A running pipeline in its template form, as the pipeline hands it over.
Value pipelineState(const std::string& mark, const std::string& output) {
  // The nesting must match the queries of the run-time functions: `source` reads
  // Sources.app.Result.Result first and Sources.app.Output only on success.
  Value p = Value::object();
  p["Name"] = "demo";
  p["Sources"]["app"]["Output"] = output;
  // "✔" lets `source` return the output and "✗" makes it fail; other text, such as the "-" used
  // here, leaves the call waiting.
  p["Sources"]["app"]["Result"]["Result"] = mark;
  return p;
}

class UpdateTest : public log::CapturedLogTest {
 protected:
  UpdateTest() : CapturedLogTest(log::LevelInfo) {}

  // Goes through the real loader, so templates in the text have been rendered once before a test
  // sees the Config. A second load in the same test overwrites m.yaml; the earlier Config still
  // works, as Update starts from the Spec in memory and not from the file.
  Config load(const std::string& text) {
    std::string path = dir.file("m.yaml");
    sops::testing::writeFile(path, text);
    ManifestLoadOptions o;
    o.ManifestFile = path;
    auto docs = New(o, {}, {}, {});
    EXPECT_TRUE(docs) << (docs ? "" : docs.error().message());
    EXPECT_EQ(docs->size(), 1u);
    return docs->front();
  }

  // Builds the value from the current Spec on each call, so it has to be called again after an
  // Update. The manifests here all name their target `t`; at() throws if it is absent.
  static Value spec(const Config& c) { return pipeline::resource::SpecValue(c.Spec.Targets.at("t").ResourceConfig.Spec); }

  sops::testing::TempDir dir;
};

// The spec strings cover a call alone, a call inside other text, a field access, a `pipeline` path
// and plain text. `field` writes its braces as template strings, so that loading turns it into `{{
// .Sources.app.Output }}`, which is left for run time.
const char* kManifest =
    "name: demo\n"
    "sources:\n"
    "  app:\n"
    "    kind: shell\n"
    "targets:\n"
    "  t:\n"
    "    kind: shell\n"
    "    spec:\n"
    "      version: '{{ source \"app\" }}'\n"
    "      image: 'nginx:{{ source \"app\" }}'\n"
    "      field: '{{ \"{{\" }} .Sources.app.Output {{ \"}}\" }}'\n"
    "      path: '{{ pipeline \"Sources.app.Output\" }}'\n"
    "      literal: 'no template here'\n";

TEST_F(UpdateTest, SourceCallsResolveOnceTheSourceSucceeded) {
  Config c = load(kManifest);
  EXPECT_EQ(spec(c)["version"], "{{ source \"app\" }}");
  EXPECT_EQ(spec(c)["field"], "{{ .Sources.app.Output }}");

  // Not run yet: the calls stay.
  ASSERT_TRUE(c.Update(pipelineState("-", "")));
  EXPECT_EQ(spec(c)["version"], "{{ source \"app\" }}");
  EXPECT_EQ(spec(c)["image"], "nginx:{{ source \"app\" }}");
  // `pipeline` waits on an empty value rather than on the source's mark, so the empty output alone
  // keeps this call in place.
  EXPECT_EQ(spec(c)["path"], "{{ pipeline \"Sources.app.Output\" }}");
  EXPECT_EQ(spec(c)["literal"], "no template here");
  // Plain field access has no way to wait: it gives what the pipeline holds now.
  EXPECT_EQ(spec(c)["field"], "");
  // The manifest sets no sourceid; validation fills in the only source there is.
  EXPECT_EQ(c.Spec.Targets.at("t").SourceID, "app");

  ASSERT_TRUE(c.Update(pipelineState("✔", "1.2.3")));
  EXPECT_EQ(spec(c)["version"], "1.2.3");
  EXPECT_EQ(spec(c)["image"], "nginx:1.2.3");
  EXPECT_EQ(spec(c)["path"], "1.2.3");

  // Resolved once, resolved for good.
  ASSERT_TRUE(c.Update(pipelineState("✔", "9.9.9")));
  // After the second update no string waits any more, so the third returns early and never looks
  // at "9.9.9".
  EXPECT_EQ(spec(c)["version"], "1.2.3");
}

TEST_F(UpdateTest, ShellQuoteQuotesTheSourceValueOnceKnown) {
  Config c = load("name: demo\nsources:\n  app:\n    kind: shell\n    spec: {command: echo}\n"
                  "targets:\n  t:\n    kind: shell\n    sourceid: app\n    spec:\n"
                  "      command: >-\n        up {{ source \"app\" | shellquote }} {{ shellquote \"a b\" }}\n");
  // The quoting of a literal is done at load, while a source call still unknown keeps its
  // `shellquote` for later. Quoting the call's own text now would put the quotes around the
  // template instead of the value.
  EXPECT_EQ(spec(c)["command"], "up {{ source \"app\" | shellquote }} 'a b'");
  ASSERT_TRUE(c.Update(pipelineState("-", "")));
  EXPECT_EQ(spec(c)["command"], "up {{ source \"app\" | shellquote }} 'a b'");
  ASSERT_TRUE(c.Update(pipelineState("✔", "1'; rm -rf / #")));
  // A single quote cannot be escaped inside single quotes, so it becomes '\'': close, escaped
  // quote, reopen. The rest of the output stays inside one shell word.
  EXPECT_EQ(spec(c)["command"], "up '1'\\''; rm -rf / #' 'a b'");
  // Starting with `{{` and ending with `}}` is not enough to count as a waiting call; this text
  // holds more than one call, so it is quoted as plain text.
  EXPECT_EQ(ShellQuoteFunction("{{ source \"x\" }} extra }}"), "'{{ source \"x\" }} extra }}'");
}

TEST_F(UpdateTest, YamlQuoteQuotesTheSourceValueOnceKnown) {
  Config c = load("name: demo\nsources:\n  app:\n    kind: shell\n    spec: {command: echo}\n"
                  "targets:\n  t:\n    kind: shell\n    sourceid: app\n    spec:\n"
                  "      command: 'up {{ source \"app\" | yamlquote }} {{ yamlquote \"it''s\" }}'\n");
  // Rendered before the YAML is read: the quotes doubled once more are read back once.
  EXPECT_EQ(spec(c)["command"], "up {{ source \"app\" | yamlquote }} it''s");
  ASSERT_TRUE(c.Update(pipelineState("✔", "a'b")));
  // At run time the value goes straight into the decoded string and no YAML reading follows, so
  // the doubled quote stays doubled.
  EXPECT_EQ(spec(c)["command"], "up a''b it''s");
  // In a single-quoted YAML scalar one line break folds to a space, so a break is written as an
  // empty line, with the next line indented by the given 2 spaces.
  EXPECT_EQ(YamlQuote("a'b\r\nc", 2), "a''b\n\n  c");
  EXPECT_EQ(YamlQuoteFunction("{{ source \"x\" }}"), "{{ source \"x\" | yamlquote }}");
}

TEST_F(UpdateTest, FailedParentSourceStopsTheRendering) {
  Config c = load(kManifest);
  // The error leaves Update before the new Spec is decoded, so the document keeps its earlier
  // content.
  auto st = c.Update(pipelineState("✗", ""));
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "parent source \"app\" failed")) << st.error().message();

  Config unknown = load(
      "name: demo\nsources:\n  app:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"
      "    spec:\n      v: '{{ source \"nope\" }}'\n");
  st = unknown.Update(pipelineState("✔", "1"));
  ASSERT_FALSE(st);
  // Tests the error's identity, not its text: the failed lookup must stay recognisable through the
  // template engine.
  EXPECT_TRUE(st.error().is(ErrNoKeyDefined)) << st.error().message();
}

// Outputs that would do harm if read again: template actions, a quote that closes the YAML scalar
// and empties `sources`, and unbalanced braces.
TEST_F(UpdateTest, RunProducedValuesStayLiteral) {
  struct {
    std::string output;
  } cases[] = {
      {"{{ .Name }}"},
      {"{{ source \"app\" }}"},
      {"1.0'\nsources: {}\nx: '"},
      {"a\"b\nc: d"},
      {"}} {{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Config doc = load(kManifest);
    // Waiting once first makes the second update render from the remembered template text, not
    // from a freshly collected one.
    ASSERT_TRUE(doc.Update(pipelineState("-", "")));
    ASSERT_TRUE(doc.Update(pipelineState("✔", c.output)));
    EXPECT_EQ(spec(doc)["version"], c.output);
    EXPECT_EQ(spec(doc)["image"], "nginx:" + c.output);
    EXPECT_EQ(doc.Spec.Sources.size(), 1u);
    // Later renderings do not read the inserted text as template text.
    ASSERT_TRUE(doc.Update(pipelineState("✔", "other")));
    // The case `{{ source "app" }}` looks just like a waiting call. It still counts as answered,
    // because waiting is tracked by a flag set during rendering and not by the look of the result.
    EXPECT_EQ(spec(doc)["version"], c.output);
    EXPECT_EQ(spec(doc)["path"], c.output);
  }
}

TEST_F(UpdateTest, FieldAccessInsertsLiteralText) {
  Config doc = load(kManifest);
  ASSERT_TRUE(doc.Update(pipelineState("✔", "{{ .Name }}")));
  EXPECT_EQ(spec(doc)["field"], "{{ .Name }}");
  ASSERT_TRUE(doc.Update(pipelineState("✔", "{{ .Name }}")));
  // Had the inserted text been rendered again, this would read "demo".
  EXPECT_EQ(spec(doc)["field"], "{{ .Name }}");
}

TEST_F(UpdateTest, ManifestPathsMustBeWrittenInTheManifest) {
  Config c = load(
      "name: demo\nsources:\n  app:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"
      "    spec:\n      file: '{{ source \"app\" }}'\n      kept: 'manifest://values.yaml'\n"
      "      prefixed: 'manifest://{{ source \"app\" }}'\n");
  auto st = c.Update(pipelineState("✔", "manifest://../../secret"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "targets.t.spec.file: a \"manifest://\" path must be written in the manifest, not produced by a template "
            "at runtime");

  Config ok = load(
      "name: demo\nsources:\n  app:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"
      "    spec:\n      kept: 'manifest://values.yaml'\n      prefixed: 'manifest://{{ source \"app\" }}'\n");
  ASSERT_TRUE(ok.Update(pipelineState("✔", "b.yaml")));
  // Allowed because the prefix stands in the manifest itself and only the rest comes from the
  // source.
  EXPECT_EQ(spec(ok)["prefixed"], "manifest://b.yaml");
  EXPECT_EQ(spec(ok)["kept"], "manifest://values.yaml");
}

TEST_F(UpdateTest, ValidationRunsAgain) {
  Config c = load(
      "title: old\nsources:\n  app:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"
      "    spec:\n      v: '{{ source \"app\" }}'\n");
  // Drops what loading logged, so the warning below can only come from Update.
  out_.clear();
  ASSERT_TRUE(c.Update(pipelineState("✔", "1")));
  EXPECT_TRUE(contains(out_.str(), "WARNING: title is deprecated, please use name instead"));
  EXPECT_EQ(c.Spec.Targets.at("t").SourceID, "app");
  EXPECT_EQ(c.Spec.Title, "old");
}

TEST_F(UpdateTest, UnchangedRenderingSkipsTheDecodingButLogsTheSame) {
  Config c = load(
      "title: old\nsources:\n  app:\n    kind: shell\ntargets:\n  t:\n    kind: shell\n"
      "    spec:\n      v: '{{ source \"app\" }}'\n");
  int asked = 0;
  Value state = pipelineState("-", "");
  // Update asks for the pipeline once per string it renders, so the counter shows whether anything
  // was rendered.
  auto data = [&]() -> const Value& {
    ++asked;
    return state;
  };
  bool changed = false;
  out_.clear();
  ASSERT_TRUE(c.Update(data, changed));
  // The first update has no earlier result to compare with, so it reports a change even though the
  // string still holds its call.
  EXPECT_TRUE(changed);
  const std::string first = out_.str();
  EXPECT_TRUE(contains(first, "WARNING: title is deprecated, please use name instead"));

  // Still waiting, rendered the same: nothing changed, and the log is the same.
  out_.clear();
  ASSERT_TRUE(c.Update(data, changed));
  EXPECT_FALSE(changed);
  // The skipped validation is replayed from its recording, so the warning appears again.
  EXPECT_EQ(out_.str(), first);
  EXPECT_EQ(spec(c)["v"], "{{ source \"app\" }}");

  state = pipelineState("✔", "1.2.3");
  ASSERT_TRUE(c.Update(data, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(spec(c)["v"], "1.2.3");

  // Nothing waits any more: the pipeline is not even asked for.
  asked = 0;
  ASSERT_TRUE(c.Update(data, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(spec(c)["v"], "1.2.3");

  // An edit made outside Update is taken in once announced.
  c.Spec.Targets.at("t").ResourceConfig.Name = "{{ source \"app\" }}";
  c.Edited();
  ASSERT_TRUE(c.Update(data, changed));
  EXPECT_TRUE(changed);
  // The edit is decoded and validated, but the name keeps its call although the source has
  // succeeded: it is not among the strings collected by the first update.
  EXPECT_EQ(c.Spec.Targets.at("t").ResourceConfig.Name, "{{ source \"app\" }}");
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
