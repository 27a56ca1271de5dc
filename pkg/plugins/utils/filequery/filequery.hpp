#pragma once
// One JSON or TOML file held in memory as a "sift" document: read through the
// text retriever, queried and changed through the three generations of the
// query engine, and written back by splicing the changes into the file's own
// text (comments, key order, layout and number texts stay).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/query/node.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::plugins::utils::filequery {

/// The query engine's name and the `engine` values of its three generations.
inline constexpr std::string_view kEngineName = "sift";
inline const std::string EngineV1 = "sift/v1";
inline const std::string EngineV2 = "sift/v2";
inline const std::string EngineV3 = "sift/v3";

inline const Error ErrEngineFailedParsingByteFormat("failed to parse file");
/// Wrapped by the error of an `engine` value that names no generation.
inline const Error ErrEngineNotSupported("engine not supported");
inline const Error ErrEmptyEngineNode("no sift query-engine data: the file was not read");

/// The stored `engine` value: "sift" is "sift/v3", absent or empty is "sift/v1", anything else unchanged.
std::string ResolveEngine(const std::string& engine);
/// Warns that the first and second generations are deprecated.
void WarnIfDeprecated(const std::string& resolved);

/// Free text with the user information of every address in it masked.
std::string Mask(std::string_view text);
/// The error with the user information of addresses masked (identities kept).
Error Mask(const Error& err);

class FileContent;

// ----------------------------------------------- shared by the json, toml and csv kinds

/// The problems of a spec that every kind checks: no file, no selector, both
/// `file` and `files`, and a newer generation given `query` without `key`.
std::vector<std::string> SpecProblems(const std::string& engine, bool hasFile, bool hasFiles, bool hasKey,
                                      bool hasQuery, const Error& fileUndefined, const Error& keyUndefined,
                                      const Error& fileAndFiles);
/// Logs every problem at error level; `wrongSpec` when there is one.
Status ReportProblems(const std::vector<std::string>& problems, const Error& wrongSpec);
/// After `warning` about the deprecated `multiple`, moves a `key` into an empty `query`.
void MigrateMultiple(bool& multiple, std::string& key, std::string& query, std::string_view warning);
/// A source reads one file; first-generation `query` and `versionfilter` go together.
Status CheckSource(size_t files, const std::string& engine, const std::string& query,
                   const core::versionfilter::Filter& filter, const Error& versionFilterRequiresQuery);

/// How a kind's source words its failures.
struct SourceTexts {
  /// "✗ " before the not-found text.
  bool markNotFound = false;
  /// Wraps other errors of a first-generation single select ("" keeps them as they are).
  std::string_view singleError;
  /// Wraps errors of a first-generation `query`.
  std::string_view multipleError;
  /// Wraps a failed version filter.
  std::string_view filterError;
};
/// A source's value, and the selector it used: a first-generation `query`
/// through the version filter, a first-generation `key` as it is, a newer
/// generation's matches through the version filter.
Result<std::pair<std::string, std::string>> SourceValue(const FileContent& file, const std::string& engine,
                                                        const std::string& key, const std::string& query,
                                                        const core::versionfilter::Filter& filter, const SourceTexts& texts);
/// The values a condition or target compares: a first-generation `query`
/// (every match) or `key` (one value), else the generation's matches of `key`.
/// Errors come back unwrapped; `firstGeneration` tells which kind of query failed.
Result<std::vector<std::string>> CurrentValues(const FileContent& file, const std::string& engine,
                                               const std::string& key, const std::string& query,
                                               bool& firstGeneration);
/// A json or toml condition: reads every file and compares each current value
/// with `value` (set from `source` when empty); one line a value, "<Key> %q,
/// from file %q, is correctly set to %q" or "... is incorrectly set to %q and
/// should be %q", with `keyWord` for <Key>. `readError` wraps a read failure.
Status CompareFiles(std::vector<FileContent>& files, const core::pathresolver::Resolver& resolver, const std::string& engine,
                    const std::string& key, const std::string& query, std::string& value, const std::string& source,
                    std::string_view readError, std::string_view keyWord, bool& pass, std::string& message);
/// A target's put: the third generation's of `key`; else the first
/// generation's of `query` when set, or of `key`.
Status PutValue(FileContent& file, const std::string& engine, const std::string& key, const std::string& query,
                const std::string& value);
/// `st` with its error masked, and `text` masked.
Status Masked(Status st, std::string& text);

class FileContent {
 public:
  /// "json" or "toml" ("csv" for the CSV adapter, which reads and writes itself).
  std::string DataType;
  /// Where the file is read and written; the resolved path after ResolvePath.
  std::string FilePath;
  /// The path as configured; empty until the first ResolvePath.
  std::string OriginalFilePath;
  std::shared_ptr<core::text::TextRetriever> ContentRetriever;
  /// The three generations' views of the same document after a Read.
  query::NodePtr EngineNode;
  query::NodePtr EngineV2Node;
  query::NodePtr EngineV3Data;
  /// The document with its writer.
  std::shared_ptr<query::Document> Document;

  FileContent() = default;
  FileContent(std::string dataType, std::string path)
      : DataType(std::move(dataType)), FilePath(std::move(path)), ContentRetriever(std::make_shared<core::text::Text>()) {}

  /// Resolves the configured path again into FilePath.
  Status ResolvePath(const core::pathresolver::Resolver& resolver);
  /// Resolves, reads and decodes the file.
  Status Read(const core::pathresolver::Resolver& resolver);
  /// Sets the three engine fields to `doc`.
  void SetDocument(std::shared_ptr<query::Document> doc);

  /// First generation, one value.
  Result<std::string> Query(const std::string& selector) const;
  /// First generation, every match.
  Result<std::vector<std::string>> MultipleQuery(const std::string& selector) const;
  Result<std::vector<std::string>> QueryV2(const std::string& selector) const;
  Result<std::vector<std::string>> QueryV3(const std::string& selector) const;
  /// First generation put (creates missing keys); Put and PutMultiple are the same.
  Status Put(const std::string& selector, const std::string& value);
  Status PutMultiple(const std::string& selector, const std::string& value);
  Status PutV2(const std::string& selector, const std::string& value);
  Status PutV3(const std::string& selector, const std::string& value);

  /// The file's text with every put applied.
  Result<std::string> Render() const;
  /// Writes the file atomically (logs its mode and the user first).
  Status Write() const;
  /// Writes the file atomically.
  Status WriteV3() const;
};

}  // namespace korvatine::plugins::utils::filequery
