/*
 * Implements the engine that does no pipeline work: its operations return an error naming what was
 * asked for, so the command line can be built and run without a real engine. Clean is the
 * exception and does remove temporary files. The setters keep their values in public fields, where
 * a caller can read them back, and CoreEngine calls several of them before passing a value on.
 */
#include "cmd/engine.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::cmd {

// The operation starts the sentence, so it is worded as its subject: "running pipelines" gives
// "running pipelines is not available in this build yet".
Error notAvailable(const std::string& operation) {
  return Error(format("%s is not available in this build yet", operation));
}

Status UnavailableEngine::Prepare(const SpanContext&) { return fail(notAvailable("preparing a run")); }
Status UnavailableEngine::Run(const SpanContext&) { return fail(notAvailable("running pipelines")); }
Status UnavailableEngine::Show() { return fail(notAvailable("showing manifests")); }
// Works without a run engine, because it only calls the shared temporary directory code.
Status UnavailableEngine::Clean() { return core::tmp::Clean(); }
Status UnavailableEngine::ManifestUpgrade(bool) { return fail(notAvailable("manifest upgrade")); }
Status UnavailableEngine::ValidateManifests(bool) { return fail(notAvailable("manifest validation")); }
Status UnavailableEngine::ValidateCompose(const ComposeValidateOptions&) {
  return fail(notAvailable("compose validation"));
}
Status UnavailableEngine::PullFromRegistry(const std::string&, bool) { return fail(notAvailable("pulling a policy")); }
Status UnavailableEngine::PushToRegistry(const std::vector<std::string>&, const std::vector<std::string>&, bool, bool,
                                         const PushDetails&) {
  return fail(notAvailable("pushing a policy"));
}
Status UnavailableEngine::Scaffold(const std::string&) { return fail(notAvailable("scaffolding a policy")); }
Status UnavailableEngine::GenerateSchema(const std::string&, const std::string&) {
  return fail(notAvailable("generating JSON schemas"));
}
// The tracer is dropped, since this engine starts no spans.
void UnavailableEngine::SetTracer(core::telemetry::TracerProvider&) {}

void UnavailableEngine::SetExperimental(bool on) { experimental = on; }
std::string UnavailableEngine::DefaultComposeFilename() { return "korvatine-compose.yaml"; }
// Words its error as PullFromRegistry does, so both ways of pulling a policy fail alike.
Result<PolicyFiles> UnavailableEngine::PullPolicy(const std::string&, bool) {
  return fail(notAvailable("pulling a policy"));
}
Result<std::vector<Manifest>> UnavailableEngine::ComposePolicies(const std::string&, bool,
                                                                 const std::vector<std::string>&,
                                                                 const std::vector<std::string>&) {
  return fail(notAvailable("loading compose files"));
}
void UnavailableEngine::SetComposeValidateSchema(bool on) { composeValidateSchema = on; }
void UnavailableEngine::SetTemplatingDiff(bool on) { templatingDiff = on; }

void UnavailableEngine::SetAPIURLSelector(const std::string& url) { apiURLSelector = url; }
Status UnavailableEngine::Login(const std::string&, const std::string&, const std::string&) {
  return fail(notAvailable("pelmo login"));
}
Status UnavailableEngine::Logout(const std::string&) { return fail(notAvailable("pelmo logout")); }
Result<std::string> UnavailableEngine::ConfigFilePath() { return fail(notAvailable("the pelmo config file")); }

}  // namespace korvatine::cmd
