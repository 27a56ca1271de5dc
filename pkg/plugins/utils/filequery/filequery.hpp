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
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::utils::filequery {

/// The query engine's name and the `engine` values of its three generations.
inline constexpr std::string_view kEngineName = "sift";
inline const std::string EngineV1 = "sift/v1";
inline const std::string EngineV2 = "sift/v2";
inline const std::string EngineV3 = "sift/v3";

inline const Error ErrEngineFailedParsingByteFormat("failed to parse file");
inline const Error ErrEmptyEngineNode("no sift query-engine data: the file was not read");

/// The stored `engine` value: "sift" is "sift/v3", absent or empty is "sift/v1", anything else unchanged.
std::string ResolveEngine(const std::string& engine);
/// Warns that the first and second generations are deprecated.
void WarnIfDeprecated(const std::string& resolved);

/// Free text with the user information of every address in it masked.
std::string Mask(std::string_view text);
/// The error with the user information of addresses masked (identities kept).
Error Mask(const Error& err);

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
  Status ResolvePath(const pathresolver::Resolver& resolver);
  /// Resolves, reads and decodes the file.
  Status Read(const pathresolver::Resolver& resolver);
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
