#include "pkg/core/pipeline/source/source.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/entry.hpp"

namespace korvatine::core::pipeline::source {

Status Config::Validate() {
  auto& rc = ResourceConfig;
  std::vector<std::string> missing;
  resource::MigrateSCMID(rc);
  if (rc.Kind.empty()) missing.push_back("kind");
  resource::MigrateDependsOn(rc);
  resource::LowercaseKind(rc);
  bool transformersFailed = false;
  if (auto st = rc.Transformers.Validate(); !st) {
    log::Errorf("%s", st.error().message());
    transformersFailed = true;
  }
  if (!missing.empty()) {
    resource::LogMissing(missing);
    return fail("wrong source configuration");
  }
  if (transformersFailed) return fail("wrong source configuration");
  return {};
}

Status Source::Run(const resource::Context& ctx, cache::SourceCache* cache) {
  resource::ConsoleCapture<result::Source> capture(*Result);
  const auto& rc = Config.ResourceConfig;
  auto failed = [&](const Error& e) {
    Result->Result = result::FAILURE;
    return fail(e);
  };

  // An entry whose scm got no handler (disabled, or a kind without one) has
  // no checkout to read: refuse it rather than read the wrong directory.
  if (!rc.SCMID.empty() && !Scm)
    return failed(Error(format("scm %q of the source cannot be used: it is disabled or has no handler", rc.SCMID)));

  std::optional<cache::SCMIdentity> identity;
  if (Scm) {
    auto branches = Scm->GetBranches();
    identity = cache::SCMIdentity{Scm->GetURL(), branches.Source, branches.Working};
  }
  // The key only serves a cache; without one the resource is not built twice.
  std::string key = cache != nullptr ? cache::Key(rc, identity, BaseDir, Assets.Dir) : "";

  bool fromCache = false;
  if (cache != nullptr) {
    if (auto [entry, found] = cache->Get(key); found) {
      log::Debugf("source cache hit for %q", rc.Name);
      Result->Information = entry.Information;
      Result->Description = entry.Description;
      Result->Result = entry.Result;
      fromCache = true;
    }
  }
  if (!fromCache) {
    auto res = resource::New(rc);
    if (!res) return failed(res.error());
    if (Scm) {
      if (auto st = Scm->Checkout(); !st) return failed(st.error());
    }
    auto resolver = core::pathresolver::New(Scm.get(), BaseDir, Assets);
    if (auto st = (*res)->Source(ctx, resolver, *Result); !st) return failed(st.error());
  }

  Output = Result->Information;
  OriginalOutput = Result->Information;
  log::Infof("%s %s", Result->Result, Result->Description);

  if (!rc.Transformers.empty()) {
    auto out = rc.Transformers.Apply(Output);
    if (!out) return failed(out.error());
    Output = std::move(*out);
  }

  if (!fromCache && cache != nullptr && Result->Result == result::SUCCESS)
    cache->Set(key, {Result->Information, Result->Description, Result->Result});

  if (Output.empty() && Result->Result == result::SUCCESS) log::Debugf("empty source detected");
  return {};
}

Value Config::JSONSchema() const {
  return *jsonschema::AppendOneOfToJsonSchema(record::reflectSchema<Config>(),
                                              jsonschema::SpecSchemas(resource::GetResourceMapping()));
}

}  // namespace korvatine::core::pipeline::source
