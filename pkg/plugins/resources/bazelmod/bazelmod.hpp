#pragma once
// The "bazelmod" resource kind: the version one `bazel_dep` call of a
// MODULE.bazel file gives a module, read as a source, checked as a condition
// and rewritten in place as a target.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::bazelmod {

inline const Error ErrSpecFileUndefined("bazelmod file undefined");
inline const Error ErrSpecModuleUndefined("bazelmod module undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// The manifest keys of the kind.
struct Spec {
  /// The MODULE.bazel file; one leading "file://" is removed.
  std::string File;
  /// The `name` of the `bazel_dep` call.
  std::string Module;

  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class Bazelmod : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<Bazelmod>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Writes the file only when its version differs and not in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  Bazelmod() = default;
  struct loaded;
  Result<loaded> load(const Resolver& resolver);

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
};

}  // namespace korvatine::plugins::resources::bazelmod
