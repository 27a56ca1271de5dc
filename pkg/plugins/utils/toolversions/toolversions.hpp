#pragma once
// A `.tool-versions` file: one tool name and its version per line. Lines
// with exactly two fields are entries; every other line (comments, blank
// lines, tools with several versions) is kept as written. Setting a version
// replaces only that field of the tool's first line; a new tool is appended
// as the last line.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/text/text.hpp"

namespace korvatine::plugins::utils::toolversions {

inline const Error ErrToolVersionsFailedParsingByteFormat("failed to parse file");

/// The longest line a file may hold.
inline constexpr size_t kMaxLineLength = 64 * 1024;

struct Entry {
  std::string Key;
  std::string Value;
  size_t valueBegin = 0;  ///< byte range of the version in the text
  size_t valueEnd = 0;
};

/// The entries of a file's text in file order; fails on a line longer than
/// kMaxLineLength.
Result<std::vector<Entry>> Parse(std::string_view text);

/// One `.tool-versions` file.
class FileContent {
 public:
  /// The path read and written; the resolved path once resolved.
  std::string FilePath;
  /// The path as configured.
  std::string OriginalFilePath;
  std::shared_ptr<core::text::TextRetriever> ContentRetriever = std::make_shared<core::text::Text>();
  std::vector<Entry> Entries;

  /// FilePath becomes the resolver's Resolve of OriginalFilePath (taken from
  /// FilePath the first time).
  Status ResolvePath(const core::pathresolver::Resolver& resolver);
  /// Resolves, checks that the file exists, reads and parses it.
  Status Read(const core::pathresolver::Resolver& resolver);
  /// The version of the tool's first entry.
  Result<std::string> Get(const std::string& key) const;
  /// Sets the version of the tool's first entry, or appends a new entry.
  Status Put(const std::string& key, const std::string& value);
  /// Writes the file back atomically; a missing file is never created.
  Status Write() const;

 private:
  bool read_ = false;
  std::string text_;
};

}  // namespace korvatine::plugins::utils::toolversions
