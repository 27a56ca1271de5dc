/*
 * Turns a `targets` entry into a written, and possibly committed, change. Validate first rewrites
 * former keys in place, so that Run meets just the current ones. Run sends the source value
 * through the transformers to the resource, then hands a reported change to the scm. It never
 * pushes: it sets ToPush and leaves the push to a separate PushCommits call. Both record the
 * outcome in the shared Result, while the returned Status carries the cause of a failure.
 */
#include "pkg/core/pipeline/target/target.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/entry.hpp"

namespace korvatine::core::pipeline::target {

Status Config::Validate() {
  auto& rc = ResourceConfig;
  std::vector<std::string> missing;
  bool failed = false;
  // Noted now but reported at the end, so the other problems of the entry are logged in the same
  // pass.
  if (rc.Kind.empty()) missing.push_back("kind");
  resource::MigrateDependsOn(rc);
  resource::LowercaseKind(rc);
  resource::MigrateSCMID(rc);
  // Has to precede the disablesourceinput check below, which then also catches a source given
  // under the former key.
  resource::MigrateSourceID(SourceID, DeprecatedSourceID);
  if (!DeprecatedConditionIDs.empty()) {
    if (!rc.DependsOn.empty()) {
      log::Warningf("%q and %q are mutually exclusive, ignoring %q", "conditionids", "dependson", "conditionids");
    } else {
      log::Warningf("%q is deprecated in favor of %q", "conditionids", "dependson");
      // Condition ids become typed dependencies: "a" is added as "condition#a".
      for (const auto& id : DeprecatedConditionIDs) {
        log::Warningf("%q is deprecated in favor of %q: %s", "conditionids", "dependson", id);
        rc.DependsOn.push_back("condition#" + id);
      }
      // If the ids stayed, a second Validate would find both lists filled and warn that they are
      // mutually exclusive.
      DeprecatedConditionIDs.clear();
      DisableConditions = true;
    }
  }
  if (auto st = rc.Transformers.Validate(); !st) {
    log::Errorf("%s", st.error().message());
    failed = true;
  }
  if (!SourceID.empty() && DisableSourceInput) {
    log::Errorf("disablesourceinput is incompatible with sourceid, ignoring the latter");
    failed = true;
  }
  if (!missing.empty()) {
    resource::LogMissing(missing);
    return fail("wrong target configuration");
  }
  if (failed) return fail("wrong target configuration");
  return {};
}

Status Target::Check() const {
  // Run uses the name as the commit message, hence the requirement for entries with an scm.
  if (!Config.ResourceConfig.SCMID.empty() && Config.ResourceConfig.Name.empty())
    return fail(format("%s Target parameter(s) required: [%v]", result::FAILURE, "Name"));
  return {};
}

Status Target::Run(const resource::Context& ctx, const std::string& source, const Options& options) {
  resource::ConsoleCapture<result::Target> capture(*Result);
  const auto& rc = Config.ResourceConfig;
  // The report gets a generic description; the specific cause travels in the returned error.
  auto failed = [&](const Error& e) {
    Result->Result = result::FAILURE;
    Result->Description = "something went wrong during pipeline execution";
    return fail(e);
  };

  std::string input = source;
  // With no transformers an empty source value goes on to the resource unchanged.
  if (!rc.Transformers.empty()) {
    auto out = rc.Transformers.Apply(input);
    if (!out) return failed(out.error());
    input = std::move(*out);
  }
  auto res = resource::New(rc);
  if (!res) return failed(res.error());

  // An entry whose scm got no handler must not fall back to writing in the
  // manifest's directory.
  if (!rc.SCMID.empty() && !Scm)
    return failed(Error(format("scm %q of the target cannot be used: it is disabled or has no handler", rc.SCMID)));

  if (!Scm) {
    auto resolver = core::pathresolver::New(nullptr, BaseDir, Assets).ForTarget();
    if (auto st = (*res)->Target(ctx, input, nullptr, resolver, options.DryRun, *Result); !st) return failed(st.error());
    log::Infof("%s - %s", Result->Result, Result->Description);
    return {};
  }

  // Precedes the checkout, so a nameless target fails before the scm is touched.
  if (auto st = Check(); !st) return failed(st.error());
  if (auto st = Scm->Checkout(); !st) return failed(st.error());
  auto resolver = core::pathresolver::New(Scm.get(), BaseDir, Assets).ForTarget();
  if (auto st = (*res)->Target(ctx, input, Scm.get(), resolver, options.DryRun, *Result); !st)
    return failed(st.error());
  log::Infof("%s - %s", Result->Result, Result->Description);

  // A dry run has still checked out and computed the change by this point.
  if (!Result->Changed || options.DryRun) return {};

  if (options.ExistingOnly) {
    auto exists = Scm->IsRemoteWorkingBranchExist();
    // Returns without the failed helper, so Result keeps the mark and description the resource
    // gave it.
    if (!exists) return fail(format("checking if remote branch exists: %s", exists.error().message()));
    if (!*exists) {
      log::Infof("No new pipeline run will be created as the pipeline is running in existing-only mode");
      Result->Result = result::SKIPPED;
      Result->Description = "pipeline is running in existing-only mode, skipping publish step";
      return {};
    }
  }
  if (options.Commit) {
    if (Result->Description.empty()) return failed(Error("target has no change message"));
    if (Result->Files.empty()) return failed(Error("no changed file to commit"));
    if (auto st = Scm->Add(Result->Files); !st) return failed(st.error());
    if (auto st = Scm->Commit(ctx, rc.Name); !st) return failed(st.error());
  }
  // Independent of Commit: a changed target is marked for pushing even when nothing was committed
  // here.
  if (options.Push) ToPush = true;
  return {};
}

Status Target::PushCommits() {
  const std::string& name = Config.ResourceConfig.Name;
  if (!Scm) return fail(format("scm is not configured for target %q", name));
  bool forced = false;
  auto st = Scm->Push(forced);
  // Stored before the error check, so a reset is reported even when the push fails.
  Result->Scm.BranchReset = forced;
  if (!st) {
    Result->Result = result::FAILURE;
    Result->Description = "failed to push commits";
    return fail(format("pushing commits for target %q: %s", name, st.error().message()));
  }
  return {};
}

Value Config::JSONSchema() const {
  return *jsonschema::AppendOneOfToJsonSchema(record::reflectSchema<Config>(),
                                              jsonschema::SpecSchemas(resource::GetResourceMapping()));
}

}  // namespace korvatine::core::pipeline::target
