#pragma once
// For crawler tests: a scratch root with files written below it, option
// maps written as YAML, a crawler built and run on the root, and the
// generated manifests read back as the engine and as plain YAML read them.
// The log goes to a buffer at debug level.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/fs/testing.hpp"
#include "lib/value/value.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::autodiscovery::common::testing {

/// Crawler options: a YAML text or a value already decoded.
struct Opts {
  Opts(const char* yamlText) : Opts(std::string(yamlText)) {}
  Opts(const std::string& yamlText) {
    auto o = yaml::Decode(yamlText);
    EXPECT_TRUE(o) << yamlText;
    if (o) value = *o;
  }
  Opts(const Value& v) : value(v) {}
  Value value;
};

class CrawlerTest : public core::log::CapturedLogTest {
 protected:
  /// Writes `content` to `rel` below the root directory, making
  /// directories; gives the path written.
  std::string write(const std::string& rel, const std::string& content) { return dir.write(rel, content); }
  /// Crawler options written in YAML.
  static Value options(const std::string& yamlText) { return Opts(yamlText).value; }
  /// The manifests of a crawler that must build and crawl.
  template <class C>
  static std::vector<std::string> crawl(Result<std::unique_ptr<C>> c) {
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return {};
    auto m = (*c)->DiscoverManifests();
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : std::vector<std::string>{};
  }
  /// A generated manifest as the engine reads it: exactly one pipeline.
  static core::pipeline::config::Spec loadSpec(const std::string& text) {
    std::vector<core::pipeline::config::Spec> specs;
    auto st = core::pipeline::config::unmarshalConfigSpec(text, specs);
    EXPECT_TRUE(st) << st.error().message() << "\n" << text;
    EXPECT_EQ(specs.size(), 1u) << text;
    return specs.empty() ? core::pipeline::config::Spec{} : specs[0];
  }
  /// The source `id` of a loaded manifest, checked to be a `kind` named `name`.
  static const core::pipeline::resource::ResourceConfig& source(const core::pipeline::config::Spec& spec,
                                                                const std::string& id, const std::string& kind,
                                                                const std::string& name) {
    const auto& src = spec.Sources.at(id).ResourceConfig;
    EXPECT_EQ(src.Kind, kind) << id;
    EXPECT_EQ(src.Name, name) << id;
    return src;
  }
  /// A generated manifest, checked to load as one pipeline, as plain YAML.
  static Value decode(const std::string& text) {
    loadSpec(text);
    auto v = yaml::Decode(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
  }
  /// The one target of a manifest.
  static const Value& target(const Value& m) { return m["targets"].begin().value(); }
  /// An expected manifest: the JSON `text` with `sources` before its
  /// targets, where a manifest writes them.
  static Value withSources(const std::string& text, const Value& sources) {
    const Value parsed = Value::parse(text);
    Value m = Value::object();
    for (const auto& [key, value] : parsed.items()) {
      if (key == "targets") m["sources"] = sources;
      m[key] = value;
    }
    return m;
  }
  /// The `dockerimage` source an image crawler writes for `image`, named
  /// for `what`, with the tag filter and the semver floor of the tag found.
  static Value tagSource(const std::string& image, const std::string& tagFilter, const std::string& floor,
                         const std::string& what = "image") {
    Value filter = {{"kind", "semver"}, {"pattern", floor}};
    return {{"name", "get latest " + what + " tag for \"" + image + "\""},
            {"kind", "dockerimage"},
            {"spec", {{"image", image}, {"tagfilter", tagFilter}, {"versionfilter", filter}}}};
  }
  /// That tag source keyed `id`, and the `dockerdigest` source `<id>-digest`
  /// that asks the digest of the tag it finds.
  static Value tagAndDigestSources(const std::string& id, const std::string& image, const std::string& tagFilter,
                                   const std::string& floor) {
    Value digest = {{"name", "get latest image \"" + image + "\" digest"},
                    {"kind", "dockerdigest"},
                    {"spec", {{"image", image}, {"tag", "{{ source \"" + id + "\" }}"}}},
                    {"dependson", Value::array({id})}};
    return {{id, tagSource(image, tagFilter, floor)}, {id + "-digest", digest}};
  }

  fs::testing::TempDir dir;
};

/// The fixture of the crawler `C`, built with `C::New(options, root, scm, action)`.
template <class C>
class CrawlerOf : public CrawlerTest {
 protected:
  /// The manifests `C` finds below the root with `opts`.
  std::vector<std::string> discover(const Opts& opts = "{}", const std::string& scm = "",
                                    const std::string& action = "") {
    return crawl(C::New(opts.value, dir.path(), scm, action));
  }
  /// The error `C` refuses `opts` with below the root; empty, after a
  /// failed check, when it takes them.
  std::string refusal(const Opts& opts) {
    auto c = C::New(opts.value, dir.path(), "", "");
    EXPECT_FALSE(c) << "the options are taken";
    return c ? std::string() : c.error().message();
  }
};

}  // namespace korvatine::plugins::autodiscovery::common::testing
