/*
 * Validates a condition entry and runs it against a source value. Run goes from the cheap checks
 * to the costly ones: scm presence, resource construction, transformers, then checkout and the
 * resource's own check. Validate first moves former keys to their current fields, so its later
 * checks see only the current ones.
 */
#include "pkg/core/pipeline/condition/condition.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/entry.hpp"

namespace korvatine::core::pipeline::condition {

Status Config::Validate() {
  auto& rc = ResourceConfig;
  std::vector<std::string> missing;
  if (rc.Kind.empty()) missing.push_back("kind");
  resource::LowercaseKind(rc);
  resource::MigrateSCMID(rc);
  resource::MigrateDependsOn(rc);
  resource::MigrateSourceID(SourceID, DeprecatedSourceID);
  if (auto st = rc.Transformers.Validate(); !st) return fail(st.error());
  // Faults are collected rather than returned at once, so one call logs both the sourceid conflict
  // and a missing kind.
  bool failed = false;
  if (!SourceID.empty() && DisableSourceInput) {
    log::Errorf("disablesourceinput is incompatible with sourceid, ignoring the latter");
    failed = true;
  }
  if (!missing.empty()) {
    resource::LogMissing(missing);
    failed = true;
  }
  if (failed) return fail("wrong condition configuration");
  return {};
}

Status Condition::Run(const resource::Context& ctx, const std::string& source) {
  resource::ConsoleCapture<result::Condition> capture(*Result);
  const auto& rc = Config.ResourceConfig;
  // Starting from failure means that each early return below leaves a failed outcome, also when an
  // earlier run of the same object had passed.
  Result->Result = result::FAILURE;
  Result->Pass = false;

  // Without this stop the resolver would get a null handler and the condition would be checked
  // against BaseDir instead of the named checkout.
  if (!rc.SCMID.empty() && !Scm)
    return fail(format("scm %q of the condition cannot be used: it is disabled or has no handler", rc.SCMID));

  auto res = resource::New(rc);
  if (!res) return fail(res.error());

  std::string input = source;
  if (!rc.Transformers.empty()) {
    auto out = rc.Transformers.Apply(input);
    if (!out) return fail(out.error());
    input = std::move(*out);
  }
  if (Scm) {
    if (auto st = Scm->Checkout(); !st) return fail(st.error());
  }
  auto resolver = core::pathresolver::New(Scm.get(), BaseDir, Assets);
  bool pass = false;
  std::string message;
  auto st = (*res)->Condition(ctx, input, Scm.get(), resolver, pass, message);
  // Stored before the error check, so the report keeps the resource's message even when the check
  // failed.
  Result->Description = message;
  if (!st) {
    // Whatever answer came with the error, a condition that could not be
    // checked does not hold.
    return fail(st.error());
  }
  Result->Pass = pass;
  Result->Result = pass ? result::SUCCESS : result::FAILURE;
  // Inversion comes after the error return, so a lookup that fails can never turn into a pass.
  if (Config.FailWhen) {
    log::Debugf("Expected successful condition result to be %v", false);
    Result->Pass = !Result->Pass;
    Result->Result = Result->Pass ? result::SUCCESS : result::FAILURE;
  }
  log::Infof("%s %s", Result->Result, Result->Description);
  return {};
}

Value Config::JSONSchema() const {
  return *jsonschema::AppendOneOfToJsonSchema(record::reflectSchema<Config>(),
                                              jsonschema::SpecSchemas(resource::GetResourceMapping()));
}

}  // namespace korvatine::core::pipeline::condition
