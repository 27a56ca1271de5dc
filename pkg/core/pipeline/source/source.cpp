#include "pkg/core/pipeline/source/source.hpp"

#include <cctype>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::source {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Stops the log capture and keeps what was captured, on every way out.
struct CaptureGuard {
  io::StringWriter buffer;
  std::function<void()> stop;
  result::Source& result;
  explicit CaptureGuard(result::Source& r) : stop(log::Capture(&buffer)), result(r) {}
  ~CaptureGuard() {
    stop();
    result.SetConsoleOutput(&buffer.str());
  }
};

}  // namespace

Status Config::Validate() {
  auto& rc = ResourceConfig;
  std::vector<std::string> missing;
  if (!rc.DeprecatedSCMID.empty()) {
    if (!rc.SCMID.empty()) {
      log::Warningf("%q and %q are mutually exclusive, ignoring %q", "scmID", "scmid", "scmID");
    } else {
      log::Warningf("%q is deprecated in favor of %q.", "scmID", "scmid");
      rc.SCMID = rc.DeprecatedSCMID;
      rc.DeprecatedSCMID.clear();
    }
  }
  if (rc.Kind.empty()) missing.push_back("kind");
  if (!rc.DeprecatedDependsOn.empty()) {
    if (!rc.DependsOn.empty()) {
      log::Warningf("\"depends_on\" is ignored in favor of \"dependson\".");
    } else {
      log::Warningf("\"depends_on\" is deprecated in favor of \"dependson\".");
      rc.DependsOn = rc.DeprecatedDependsOn;
    }
    rc.DeprecatedDependsOn.clear();
  }
  if (lower(rc.Kind) != rc.Kind) {
    log::Warningf("kind value %q must be lowercase", rc.Kind);
    rc.Kind = lower(rc.Kind);
  }
  bool transformersFailed = false;
  if (auto st = rc.Transformers.Validate(); !st) {
    log::Errorf("%s", st.error().message());
    transformersFailed = true;
  }
  if (!missing.empty()) {
    log::Errorf("missing value for parameter(s) [%q]", join(missing, ","));
    return fail("wrong source configuration");
  }
  if (transformersFailed) return fail("wrong source configuration");
  return {};
}

Status Source::Run(const resource::Context& ctx, cache::SourceCache* cache) {
  CaptureGuard capture(*Result);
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
    auto resolver = plugins::utils::pathresolver::New(Scm.get(), BaseDir, Assets);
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

}  // namespace korvatine::core::pipeline::source
