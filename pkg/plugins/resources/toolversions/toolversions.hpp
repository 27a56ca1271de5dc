#pragma once
// The "toolversions" resource kind: the version a `.tool-versions` file pins
// for one tool, read as a source, checked as a condition and set as a target.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/toolversions/toolversions.hpp"

namespace korvatine::plugins::resources::toolversions {

inline const Error ErrSpecFileUndefined(".tool-versions file undefined");
inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrSpecKeyUndefined("tool-versions key undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// The manifest keys of the kind.
struct Spec {
  /// One `.tool-versions` file; a leading "file://" is removed.
  std::string File;
  /// Several files; exclusive with File.
  std::vector<std::string> Files;
  /// The tool name.
  std::string Key;
  /// The expected version; empty: the source's value.
  std::string Value;
  /// Let a target add the tool when a file lacks it.
  bool CreateMissingKey = false;

  /// Logs every problem and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

class ToolVersions : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<ToolVersions>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Every file's edit is made first; files are written only when all
  /// succeeded, and only those that change. Nothing is written in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit ToolVersions(Spec spec) : spec_(std::move(spec)) {}

  Spec spec_;
  std::vector<utils::toolversions::FileContent> contents_;
};

}  // namespace korvatine::plugins::resources::toolversions
