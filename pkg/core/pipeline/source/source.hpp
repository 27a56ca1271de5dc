#pragma once
// One `sources` entry: its configuration with validation, and the run-time
// source that finds a value through its resource, the run's source cache and
// its transformers.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/cache/cache.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::source {

/// A `sources` entry: the shared resource keys, nothing of its own.
struct Config {
  resource::ResourceConfig ResourceConfig;

  /// Migrates former keys, lower-cases the kind, validates the transformers;
  /// fails with "wrong source configuration".
  Status Validate();
  /// One alternative per resource kind, `spec` the kind's own settings.
  Value JSONSchema() const;

  static const record::Fields<Config>& fields() {
    static const record::Fields<Config> f{
        record::field("ResourceConfig", &Config::ResourceConfig).embed(),
    };
    return f;
  }
};

/// The run-time source of a pipeline.
struct Source {
  /// Outcome of the last run; shared with the pipeline's report.
  std::shared_ptr<result::Source> Result = std::make_shared<result::Source>();
  /// The value after the entry's transformers.
  std::string Output;
  /// The value as the resource found it.
  std::string OriginalOutput;
  source::Config Config;
  /// The handler of the entry's scm; null when it names none.
  std::shared_ptr<scm::ScmHandler> Scm;
  /// Base directory of relative paths when there is no scm.
  std::string BaseDir;
  core::pathresolver::ManifestAssets Assets;

  /// Finds the value, from `cache` when an identical source already did
  /// (null: no cache), and records the outcome in Result.
  Status Run(const resource::Context& ctx, cache::SourceCache* cache);
};

}  // namespace korvatine::core::pipeline::source
