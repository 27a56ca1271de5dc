#pragma once
// The "toml" resource kind: reads a value of a TOML file by selector as a
// source, checks values in TOML files as a condition, and sets them as a
// target. The `engine` setting picks the generation of the "sift" query
// engine; every generation splices changes into the file, so comments and layout stay and only the changed
// values' bytes change; created keys go at the end of their table.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/filequery/filequery.hpp"

namespace korvatine::plugins::resources::toml {

inline const Error ErrSpecFileUndefined("toml file undefined");
inline const Error ErrSpecKeyUndefined("toml key or query undefined");
inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrWrongSpec("wrong spec content");
inline const Error ErrSpecVersionFilterRequireMultiple(
    "in the context of a source, parameter \"versionfilter\" and \"query\" must be used together");

/// The manifest keys of the kind.
struct Spec {
  /// "sift" (or "sift/v3"), "sift/v2" or "sift/v1"; absent means "sift/v1".
  std::string Engine;
  /// One TOML file; a leading "file://" is removed.
  std::string File;
  /// Several TOML files; excludes File.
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
  /// First-generation targets without Query: create the key when the file lacks it.
  bool CreateMissingKey = false;

  /// Logs every problem at error level; ErrWrongSpec when there is one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class Toml : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<Toml>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  Status Condition(const core::pipeline::resource::Context& ctx, const std::string& source,
                   core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Every key of the settings; addresses masked.
  record::Any ReportConfig() override;
  Status Source(const core::pipeline::resource::Context& ctx, const core::pathresolver::Resolver& resolver,
                core::result::Source& result) override;
  /// Every file is edited in memory first; files are written only when all
  /// edits succeeded, and listed in Files once written. In dry run nothing is written.
  Status Target(const core::pipeline::resource::Context& ctx, const std::string& source,
                core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }
  const std::string& engine() const { return engine_; }

 private:
  explicit Toml(Spec spec) : spec_(std::move(spec)) {}
  Status source(const core::pathresolver::Resolver& resolver, core::result::Source& result);
  Status condition(const std::string& source, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message);
  Status target(const std::string& source, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result);

  Spec spec_;
  std::vector<utils::filequery::FileContent> contents_;
  core::versionfilter::Filter versionFilter_;
  std::string engine_;
};

}  // namespace korvatine::plugins::resources::toml
