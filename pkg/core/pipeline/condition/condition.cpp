#include "pkg/core/pipeline/condition/condition.hpp"

#include <cctype>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::condition {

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

struct CaptureGuard {
  io::StringWriter buffer;
  std::function<void()> stop;
  result::Condition& result;
  explicit CaptureGuard(result::Condition& r) : stop(log::Capture(&buffer)), result(r) {}
  ~CaptureGuard() {
    stop();
    result.SetConsoleOutput(&buffer.str());
  }
};

}  // namespace

Status Config::Validate() {
  auto& rc = ResourceConfig;
  std::vector<std::string> missing;
  if (rc.Kind.empty()) missing.push_back("kind");
  if (lower(rc.Kind) != rc.Kind) {
    log::Warningf("kind value %q must be lowercase", rc.Kind);
    rc.Kind = lower(rc.Kind);
  }
  if (!rc.DeprecatedSCMID.empty()) {
    if (!rc.SCMID.empty()) {
      log::Warningf("%q and %q are mutually exclusive, ignoring %q", "scmID", "scmid", "scmID");
    } else {
      log::Warningf("%q is deprecated in favor of %q.", "scmID", "scmid");
      rc.SCMID = rc.DeprecatedSCMID;
      rc.DeprecatedSCMID.clear();
    }
  }
  if (!rc.DeprecatedDependsOn.empty()) {
    if (!rc.DependsOn.empty()) {
      log::Warningf("\"depends_on\" is ignored in favor of \"dependson\".");
    } else {
      log::Warningf("\"depends_on\" is deprecated in favor of \"dependson\".");
      rc.DependsOn = rc.DeprecatedDependsOn;
    }
    rc.DeprecatedDependsOn.clear();
  }
  if (!DeprecatedSourceID.empty()) {
    if (!SourceID.empty()) {
      log::Warningf("%q and %q are mutually exclusive, ignoring %q", "sourceID", "sourceid", "sourceID");
    } else {
      log::Warningf("%q is deprecated in favor of %q.", "sourceID", "sourceid");
      SourceID = DeprecatedSourceID;
      DeprecatedSourceID.clear();
    }
  }
  if (auto st = rc.Transformers.Validate(); !st) return fail(st.error());
  bool failed = false;
  if (!SourceID.empty() && DisableSourceInput) {
    log::Errorf("disablesourceinput is incompatible with sourceid, ignoring the latter");
    failed = true;
  }
  if (!missing.empty()) {
    log::Errorf("missing value for parameter(s) [%q]", join(missing, ","));
    failed = true;
  }
  if (failed) return fail("wrong condition configuration");
  return {};
}

Status Condition::Run(const resource::Context& ctx, const std::string& source) {
  CaptureGuard capture(*Result);
  const auto& rc = Config.ResourceConfig;
  Result->Result = result::FAILURE;
  Result->Pass = false;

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
  auto resolver = plugins::utils::pathresolver::New(Scm.get(), BaseDir, Assets);
  bool pass = false;
  std::string message;
  auto st = (*res)->Condition(ctx, input, Scm.get(), resolver, pass, message);
  Result->Description = message;
  if (!st) {
    // Whatever answer came with the error, a condition that could not be
    // checked does not hold.
    return fail(st.error());
  }
  Result->Pass = pass;
  Result->Result = pass ? result::SUCCESS : result::FAILURE;
  if (Config.FailWhen) {
    log::Debugf("Expected successful condition result to be %v", false);
    Result->Pass = !Result->Pass;
    Result->Result = Result->Pass ? result::SUCCESS : result::FAILURE;
  }
  log::Infof("%s %s", Result->Result, Result->Description);
  return {};
}

}  // namespace korvatine::core::pipeline::condition
