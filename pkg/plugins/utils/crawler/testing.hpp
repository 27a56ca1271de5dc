#pragma once
// For crawler tests: a scratch root with files written below it, option
// maps written as YAML, and generated manifests read back the way the
// engine reads them. The log goes to a buffer at debug level.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/fs/testing.hpp"
#include "lib/value/value.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::utils::crawler::testing {

class CrawlerTest : public core::log::CapturedLogTest {
 protected:
  /// Writes `content` to `rel` below the root, making directories.
  void write(const std::string& rel, const std::string& content) {
    auto p = std::filesystem::path(dir.path()) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  /// The option map a crawler entry written as `yamlText` gives.
  Value options(const std::string& yamlText) {
    std::map<std::string, std::string> texts;
    auto docs = yaml::Parse(yamlText);
    EXPECT_TRUE(docs) << yamlText;
    if (!docs || docs->empty()) return Value();
    auto v = yaml::ToValue((*docs)[0].root, texts);
    return v ? *v : Value();
  }
  /// The generated manifest as the engine reads it: exactly one document.
  core::pipeline::config::Spec decode(const std::string& text) {
    std::vector<core::pipeline::config::Spec> specs;
    auto st = core::pipeline::config::unmarshalConfigSpec(text, specs);
    EXPECT_TRUE(st) << st.error().message() << "\n" << text;
    EXPECT_EQ(specs.size(), 1u) << text;
    return specs.empty() ? core::pipeline::config::Spec{} : specs[0];
  }
  fs::testing::TempDir dir;
};

}  // namespace korvatine::plugins::utils::crawler::testing
