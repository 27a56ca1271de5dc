#pragma once
// One `targets` entry: its configuration with validation, and the run-time
// target that writes a source value through its resource and, outside dry
// run, commits the change on the working branch.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::target {

/// The run switches every target run receives.
struct Options {
  /// Record changes in the repository.
  bool Commit = false;
  /// Update the remote references.
  bool Push = false;
  /// Remove the working directory at the end.
  bool Clean = false;
  /// Compute and report changes without writing them.
  bool DryRun = false;
  /// Remove working branches that are no longer needed.
  bool CleanGitBranches = false;
  /// Skip targets when the pipeline has no existing remote working branch.
  bool ExistingOnly = false;
};

/// A `targets` entry.
struct Config {
  resource::ResourceConfig ResourceConfig;
  /// Dependencies on other targets count only when those changed something.
  bool DependsOnChange = false;
  /// Former form of `sourceid`.
  std::string DeprecatedSourceID;
  /// The target receives no source value.
  bool DisableSourceInput = false;
  /// The source whose output the target receives.
  std::string SourceID;
  /// Former way to name the conditions the target waits for.
  std::vector<std::string> DeprecatedConditionIDs;
  /// The target does not wait for every condition of the pipeline.
  bool DisableConditions = false;

  /// Migrates former keys, lower-cases the kind, validates the transformers;
  /// fails with "wrong target configuration".
  Status Validate();
  /// One alternative per resource kind, `spec` the kind's own settings.
  Value JSONSchema() const;

  static const record::Fields<Config>& fields() {
    using record::field;
    using C = Config;
    static const record::Fields<C> f{
        field("ResourceConfig", &C::ResourceConfig).embed(),
        field("DependsOnChange", &C::DependsOnChange)
            .doc("dependencies on other targets count only when those targets changed something")
            .omitEmpty(),
        field("DeprecatedSourceID", &C::DeprecatedSourceID).yaml("sourceID").hidden().omitEmpty(),
        field("DisableSourceInput", &C::DisableSourceInput).doc("the target receives no source value").omitEmpty(),
        field("SourceID", &C::SourceID).doc("the source whose value the target receives").omitEmpty(),
        field("DeprecatedConditionIDs", &C::DeprecatedConditionIDs)
            .yaml("conditionids")
            .doc("deprecated: the conditions the target waits for; use dependson")
            .omitEmpty(),
        field("DisableConditions", &C::DisableConditions)
            .doc("the target does not wait for every condition of the pipeline")
            .omitEmpty(),
    };
    return f;
  }
};

/// The run-time target of a pipeline.
struct Target {
  /// Outcome of the last run; shared with the pipeline's report.
  std::shared_ptr<result::Target> Result = std::make_shared<result::Target>();
  target::Config Config;
  /// The target committed a change the engine must push.
  bool ToPush = false;
  /// The run's dry-run switch.
  bool DryRun = false;
  /// The handler of the entry's scm; null when it names none.
  std::shared_ptr<scm::ScmHandler> Scm;
  std::string BaseDir;
  core::pathresolver::ManifestAssets Assets;

  /// A target with an scm must have a name.
  Status Check() const;
  /// Applies `source` through the resource; commits and marks for pushing
  /// as `options` say.
  Status Run(const resource::Context& ctx, const std::string& source, const Options& options);
  /// Pushes the working branch of the target's scm.
  Status PushCommits();
};

}  // namespace korvatine::core::pipeline::target
