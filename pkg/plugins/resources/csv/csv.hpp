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
#include "pkg/plugins/utils/filequery/filequery.hpp"

namespace korvatine::plugins::resources::csv {

inline const Error ErrSpecFileUndefined("csv file undefined");
inline const Error ErrSpecKeyUndefined("csv key or query undefined");
inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrWrongSpec("wrong spec content");
inline const Error ErrSpecVersionFilterRequireMultiple(
    "in the context of a source, parameter \"versionfilter\" and \"query\" must be used together");

/// The manifest keys of the kind.
struct Spec {
  /// "sift" (or "sift/v3"), "sift/v2" or "sift/v1"; absent means "sift/v1".
  std::string Engine;
  /// One CSV file; a leading "file://" is removed.
  std::string File;
  /// Several CSV files; excludes File.
  std::vector<std::string> Files;
  /// Selector of the value.
  std::string Key;
  /// Expected value (condition) or value to write (target); the source's value when empty.
  std::string Value;
  /// First-generation selector that may match many values.
  std::string Query;
  /// Picks one value out of many matches (sources).
  core::versionfilter::Filter VersionFilter;
  /// Deprecated: use Query.
  bool Multiple = false;
  /// Field separator as a character code (59 for ";"); 0 means ",".
  std::int32_t Comma = 0;
  /// Lines that begin with this character are comments; 0 means "#".
  std::int32_t Comment = 0;

  /// Logs every problem at error level; ErrWrongSpec when there is one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

/// One CSV file: the query helper's document over its rows, read and written here.
struct csvContent {
  utils::filequery::FileContent content;
  char32_t comma = ',';
  char32_t comment = '#';

  Status Read(const core::pathresolver::Resolver& resolver);
  Status Write() const;
};

class CSV : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<CSV>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  Status Condition(const core::pipeline::resource::Context& ctx, const std::string& source,
                   core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Engine, File, Files, Key, Query and Value; addresses masked.
  record::Any ReportConfig() override;
  Status Source(const core::pipeline::resource::Context& ctx, const core::pathresolver::Resolver& resolver,
                core::result::Source& result) override;
  /// Every file is edited in memory first; files are written only when all
  /// edits succeeded. In dry run nothing is written.
  Status Target(const core::pipeline::resource::Context& ctx, const std::string& source,
                core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }
  const std::string& engine() const { return engine_; }

 private:
  explicit CSV(Spec spec) : spec_(std::move(spec)) {}
  Status source(const core::pathresolver::Resolver& resolver, core::result::Source& result);
  Status condition(const std::string& source, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message);
  Status target(const std::string& source, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result);

  Spec spec_;
  std::vector<csvContent> contents_;
  core::versionfilter::Filter versionFilter_;
  std::string engine_;
};

}  // namespace korvatine::plugins::resources::csv
