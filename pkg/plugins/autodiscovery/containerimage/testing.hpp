#pragma once
// For crawler tests: a fixture with a scratch root directory, the log at
// debug level, and the generated manifests read back as the engine and as
// plain YAML read them.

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

namespace korvatine::plugins::autodiscovery::containerimage::testing {

class CrawlerTest : public core::log::CapturedLogTest {
 protected:
  /// Writes `content` to `rel` below the root directory.
  void write(const std::string& rel, const std::string& content) {
    auto p = std::filesystem::path(dir.path()) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  /// Crawler options written in YAML.
  static Value options(const std::string& yamlText) {
    auto o = yaml::Decode(yamlText);
    EXPECT_TRUE(o) << yamlText;
    return o ? *o : Value::object();
  }
  /// The manifests of a crawler that must build and crawl.
  template <class C>
  static std::vector<std::string> crawl(Result<std::unique_ptr<C>> c) {
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return {};
    auto m = (*c)->DiscoverManifests();
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : std::vector<std::string>{};
  }
  /// A generated manifest, checked to load as one pipeline, as plain YAML.
  static Value decode(const std::string& text) {
    std::vector<core::pipeline::config::Spec> specs;
    auto st = core::pipeline::config::unmarshalConfigSpec(text, specs);
    EXPECT_TRUE(st) << st.error().message() << "\n" << text;
    EXPECT_EQ(specs.size(), 1u) << text;
    auto v = yaml::Decode(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
  }
  /// The one target of a manifest.
  static const Value& target(const Value& m) { return m["targets"].begin().value(); }

  fs::testing::TempDir dir;
};

}  // namespace korvatine::plugins::autodiscovery::containerimage::testing
