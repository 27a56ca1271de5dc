#pragma once
// One `conditions` entry: its configuration with validation, and the
// run-time condition that checks a source value through its resource.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::condition {

/// A `conditions` entry.
struct Config {
  resource::ResourceConfig ResourceConfig;
  /// Former form of `sourceid`.
  std::string DeprecatedSourceID;
  /// The source whose output the condition receives.
  std::string SourceID;
  /// The condition receives no source value.
  bool DisableSourceInput = false;
  /// Inverts the outcome.
  bool FailWhen = false;

  /// Migrates former keys, lower-cases the kind, validates the transformers;
  /// fails with "wrong condition configuration" or the transformers' error.
  Status Validate();
  /// One alternative per resource kind, `spec` the kind's own settings.
  Value JSONSchema() const;

  static const record::Fields<Config>& fields() {
    using record::field;
    static const record::Fields<Config> f{
        field("ResourceConfig", &Config::ResourceConfig).embed(),
        field("DeprecatedSourceID", &Config::DeprecatedSourceID).yaml("sourceID").hidden().omitEmpty(),
        field("SourceID", &Config::SourceID).doc("the source whose value the condition receives").omitEmpty(),
        field("DisableSourceInput", &Config::DisableSourceInput).doc("the condition receives no source value").omitEmpty(),
        field("FailWhen", &Config::FailWhen).doc("inverts the outcome of the condition").omitEmpty(),
    };
    return f;
  }
};

/// The run-time condition of a pipeline.
struct Condition {
  /// Outcome of the last run; shared with the pipeline's report.
  std::shared_ptr<result::Condition> Result = std::make_shared<result::Condition>();
  condition::Config Config;
  /// The handler of the entry's scm; null when it names none.
  std::shared_ptr<scm::ScmHandler> Scm;
  std::string BaseDir;
  core::pathresolver::ManifestAssets Assets;

  /// Checks `source`. A condition that does not hold is no error: it ends
  /// "✗" with Pass false.
  Status Run(const resource::Context& ctx, const std::string& source);
};

}  // namespace korvatine::core::pipeline::condition
