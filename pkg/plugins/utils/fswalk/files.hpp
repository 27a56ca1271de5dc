#pragma once
// What the crawlers of one autodiscovery run share of the tree they read:
// each directory listed once, each file read once, each YAML text parsed once
// and each of its documents turned into a Value once. Crawlers only read the
// tree, so a crawler served from the run's store sees what it would have read
// itself, errors included. Without a RunFiles on the thread nothing is kept.
//
//   fswalk::RunFiles run;                       // for the crawlers of one run
//   auto text = fswalk::ReadFile(path);         // as fs::ReadFile
//   auto stream = fswalk::ParseYAML(path, *text);
//   auto docs = fswalk::DecodeAllInto<T>(path, *text);

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/fs/walk.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::plugins::utils::fswalk {

/// The store of one run, installed on this thread for its lifetime (an
/// inner one while another is installed adds nothing: the outer one serves).
class RunFiles {
 public:
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  struct Store;

 private:
  std::unique_ptr<Store> store_;
};

/// fs::ReadFile, once per run.
Result<std::string> ReadFile(const std::string& path);
/// fs::WalkDir, each directory listed once per run (fs::WalkTree).
Status WalkStored(const std::string& root, const fs::WalkDirFunc& fn);
/// fs::ReadDir, once per run.
Result<std::vector<fs::DirEntry>> ReadDir(const std::string& path);

/// A parsed YAML text, each document's Value made on first use.
class YAMLStream {
 public:
  explicit YAMLStream(std::string_view text);
  /// yaml::Parse of the text.
  const Result<std::vector<yaml::Document>>& docs() const { return docs_; }
  struct DocValue {
    /// yaml::ToValue of the document's root.
    Result<Value> value;
    /// The source texts ToValue noted (for record decoding).
    std::map<std::string, std::string> texts;
  };
  /// The Value of document `i` (of a successful parse).
  const DocValue& value(size_t i) const;

 private:
  Result<std::vector<yaml::Document>> docs_;
  mutable std::vector<std::unique_ptr<DocValue>> values_;
};

/// The parse of `text`, the text of `path`: shared within a run by every
/// reader of the same text of that path.
std::shared_ptr<const YAMLStream> ParseYAML(const std::string& path, std::string_view text);

/// yaml::DecodeAllInto of `text` (the text of `path`), from the run's parse.
template <class T>
Result<std::vector<T>> DecodeAllInto(const std::string& path, std::string_view text,
                                     const record::DecodeOptions& options = {.exactKeys = true,
                                                                             .scalarsToText = true}) {
  auto stream = ParseYAML(path, text);
  const auto& docs = stream->docs();
  if (!docs) return fail(docs.error());
  std::vector<T> out;
  out.reserve(docs->size());
  for (size_t i = 0; i < docs->size(); ++i) {
    const auto& v = stream->value(i);
    if (!v.value) return fail(v.value.error());
    record::DecodeOptions o = options;
    o.scalarTexts = &v.texts;
    T r{};
    if (auto st = record::decode(*v.value, r, o); !st) return fail(st.error());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvatine::plugins::utils::fswalk
