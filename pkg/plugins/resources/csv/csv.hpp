#pragma once
// The "csv" resource kind: reads a cell of a CSV file by selector as a
// source (the file is a list of rows, each a map from column header to cell:
// ".[0].version"), checks cells as a condition and sets them as a target.
// Only the records whose cells change are rewritten; comment lines and
// all-empty records stay in place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/filequery/filequery.hpp"
#include "pkg/plugins/utils/filequery/kind.hpp"

namespace korvatine::plugins::resources::csv {

inline const Error ErrSpecFileUndefined("csv file undefined");
inline const Error ErrSpecKeyUndefined("csv key or query undefined");
using utils::filequery::ErrSpecFileAndFilesDefined;
using utils::filequery::ErrSpecVersionFilterRequireMultiple;
using utils::filequery::ErrWrongSpec;

/// The manifest keys of the kind: the shared ones and its own.
struct Spec : utils::filequery::Settings {
  /// Field separator as a character code (59 for ";"); 0 means ",".
  std::int32_t Comma = 0;
  /// Lines that begin with this character are comments; 0 means "#".
  std::int32_t Comment = 0;

  /// Logs every problem at error level; ErrWrongSpec when there is one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// One CSV file: the query helper's document over its rows, read and written here.
struct csvContent : utils::filequery::FileContent {
  char32_t comma = ',';
  char32_t comment = '#';

  csvContent(const std::string& path, char32_t separator, char32_t commentMark)
      : FileContent("csv", path), comma(separator), comment(commentMark) {}
  Status Read(const Resolver& resolver);
  Status Write() const;
};

class CSV : public utils::filequery::FileKind<Spec, csvContent> {
 public:
  static Result<std::unique_ptr<CSV>> New(const Value& spec);

  /// Engine, File, Files, Key, Query and Value; addresses masked.
  record::Any ReportConfig() override;

 private:
  explicit CSV(Spec spec);
  Status condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) override;
  Status target(const std::string& source, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;
};

}  // namespace korvatine::plugins::resources::csv
