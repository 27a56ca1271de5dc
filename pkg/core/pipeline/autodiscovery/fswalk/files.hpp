#pragma once
// What the crawlers of one autodiscovery run share of the tree they read:
// each directory listed once, each file read once, each YAML text parsed once
// and each of its documents turned into a Value once. Crawlers only read the
// tree, so a crawler served from the run's store sees what it would have read
// itself, errors included. Without a RunFiles on the thread nothing is kept.
//
// A run told what each crawler reads (its Readers) keeps a text, and its
// parse, only while a crawler still to come may use it; of a file it let go
// it keeps which crawlers pass over the text, so that none reads it again
// for that. A run told nothing keeps every text.
//
//   fswalk::RunFiles run(readers);              // for the crawlers of one run
//   run.Turn(i);                                // crawler i reads from now on
//   fswalk::ReadAhead ahead(files);             // it is about to read these
//   auto text = fswalk::ReadUsed(path, uses);   // as fs::ReadFile, nullopt: of no use
//   auto stream = fswalk::ParseYAML(path, *text);
//   auto docs = fswalk::DecodeAllInto<T>(path, *text);

#include <any>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/fs/walk.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/autodiscovery/reader.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {

using core::pipeline::autodiscovery::Reader;
using core::pipeline::autodiscovery::Readers;

/// The store of one run, installed on this thread for its lifetime (an
/// inner one while another is installed adds nothing: the outer one serves).
class RunFiles {
 public:
  /// Every text read is kept for the run.
  RunFiles();
  /// The crawlers of the run, in the order they read, and what each reads.
  explicit RunFiles(std::vector<Readers> crawlers);
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  /// Crawler `i` reads from now on; the ones before it have ended.
  void Turn(size_t i);

  struct Counts {
    size_t reads = 0;   ///< files read from the disk
    size_t parses = 0;  ///< YAML texts parsed
    size_t kept = 0;    ///< texts held now
    size_t ahead = 0;   ///< of `parses`, those a window's workers made
  };
  Counts counts() const;

  struct Store;

 private:
  std::unique_ptr<Store> store_;
};

/// What the current crawler of a told run is about to read, in order: while
/// it lives, worker threads read those of `paths` the crawler's Readers want
/// and no crawler read yet, settle which crawlers use or pass over their
/// texts, and make what the crawlers that use a text prepare or parse of it
/// (Reader::prepare, Reader::parses), a bounded window ahead of the furthest
/// the crawler has read, so that its reads find them done. It changes nothing a crawler sees: each file is
/// still read once, with the same users and passers, counts and errors. A
/// file the crawler does not read is let go with the window. Nothing for a
/// run told nothing or a list of a few files. `paths` outlives it.
class ReadAhead {
 public:
  explicit ReadAhead(const std::vector<std::string>& paths);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  struct Window;

 private:
  std::unique_ptr<Window> window_;
};

/// fs::ReadFile, once per run.
Result<std::string> ReadFile(const std::string& path);
/// fs::ReadFile, once per run, for a crawler that goes on only with texts
/// `uses` takes (its Reader's): nullopt for another text.
Result<std::optional<std::string>> ReadUsed(const std::string& path,
                                            const std::function<bool(std::string_view)>& uses);
/// yaml::MayHoldKeys of `text`, for a crawler's pre-check: the crawlers to
/// come are asked of a file's text together when it is first read, and one
/// reading of its layout (yaml::KeyLayout) answers them all.
bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children);
/// `check(text)`, for a crawler's pre-check: asked of the text of a file the
/// store asks the crawlers to come of together, each `question` is answered
/// once for all of them. A question names one check, and outlives the
/// asking (a literal).
bool CheckOnce(std::string_view text, std::string_view question, bool (*check)(std::string_view));
/// fs::WalkDir, each directory listed once per run (fs::WalkTree).
Status WalkStored(const std::string& root, const fs::WalkDirFunc& fn);
/// fs::ReadDir, once per run.
Result<std::vector<fs::DirEntry>> ReadDir(const std::string& path);

/// A parsed YAML text, each document's Value made on first use.
class YAMLStream {
 public:
  explicit YAMLStream(std::string_view text);
  /// A copy, each Value made so far made again in this thread's memory.
  YAMLStream(const YAMLStream& other);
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

/// What the current crawler's Reader prepared of `text`, the text of `path`
/// (Reader::prepare), made ahead by the store; nullptr where nothing was
/// prepared: the crawler makes it itself.
std::shared_ptr<const std::any> Prepared(const std::string& path, std::string_view text);
/// Prepared(path, text) as a T: nullopt where nothing was prepared, or
/// something else than a T; an empty optional inside where the Reader made
/// nothing of the text.
template <class T>
std::optional<std::optional<T>> PreparedAs(const std::string& path, std::string_view text) {
  auto made = Prepared(path, text);
  if (!made) return std::nullopt;
  if (!made->has_value()) return std::optional<T>();
  const T* t = std::any_cast<T>(made.get());
  if (!t) return std::nullopt;
  return std::optional<T>(*t);
}

/// The parse of `text`, the text of `path`: shared within a run by every
/// reader of the same text of that path while the run keeps the text.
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

}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
