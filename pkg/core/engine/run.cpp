// The run phase: every pipeline in order, then pushing, actions, pruning,
// the completion, publishing, export and summary of the reports.

#include <chrono>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::engine {

namespace {

log::Status statusOf(const std::string& mark) {
  if (mark == result::SUCCESS) return 0;
  if (mark == result::ATTENTION) return 1;
  if (mark == result::FAILURE) return 2;
  return 3;
}

// `error` is already sanitised: spans may leave the machine.
void addFailureEvent(telemetry::Span& span, const std::string& name, const std::string& error) {
  span.AddEvent("pipeline.failed", {{"pipeline.name", name}, {"error", error}});
}

struct Guard {
  std::function<void()> done;
  ~Guard() {
    if (done) done();
  }
};

}  // namespace

int Engine::failedPipelineCount() const {
  // Reports marked "✗": manifests that failed to load, pipelines that failed
  // to clone, to run or in their actions; and pipelines whose report did not
  // turn "✗" but a push left one of their targets failed.
  int failed = 0;
  for (const auto& r : Reports)
    if (r.Result == result::FAILURE) ++failed;
  for (const auto& p : Pipelines) {
    if (p->Report.Result == result::FAILURE) continue;
    for (const auto& [id, t] : p->Targets) {
      if (t.Result && t.Result->Result == result::FAILURE) {
        ++failed;
        break;
      }
    }
  }
  return failed;
}

Status Engine::Run(const pipeline::resource::Context& ctx) {
  log::Title("Pipeline");
  auto span = startSpan("korvatine.run", ctx.span);
  Guard endSpan{[&] { span->End(); }};
  span->SetAttribute("korvatine.pipeline_count", static_cast<int64_t>(Pipelines.size()));
  span->SetAttribute("korvatine.dry_run", Options.Pipeline.Target.DryRun);
  pipeline::resource::Context runCtx{span};

  sourceCache = pipeline::cache::NewSourceCache();
  httpclient::EnableHTTPCache();
  Guard cacheOff{[] { httpclient::DisableHTTPCache(); }};

  std::map<std::string, bool> memo;
  std::vector<Error> errors;
  if (!AutoDiscoveryError.empty()) errors.push_back(AutoDiscoveryError);

  const int total = static_cast<int>(Pipelines.size());
  for (int i = 0; i < total; ++i) {
    auto& p = *Pipelines[i];
    p.SourceCache = sourceCache;
    auto stop = p.CaptureConsoleOutput();
    log::PipelineTitle(p.Name, p.ID, p.Options.Target.DryRun, i + 1, total);
    auto start = std::chrono::steady_clock::now();

    Error err = failedSCMError(p);
    if (!err.empty()) {
      p.Report.Result = result::FAILURE;
      p.Report.Err = telemetry::SanitizeError(err);
    } else if (std::string reason = waitingTrack(runCtx, p, memo); !reason.empty()) {
      skipWaitingPipeline(p, reason);
    } else if (auto st = p.Run(runCtx); !st) {
      err = st.error();
    }

    if (!err.empty()) {
      std::string text = telemetry::SanitizeError(err);
      errors.push_back(Error::wrapping(format("pipeline %q failed: %s", p.Name, text), {err}));
      addFailureEvent(*span, p.Name, text);
      log::Infof("Pipeline %q failed\n", p.Name);
      log::Infof("Skipping due to:\n\t%s\n", text);
    }
    log::PipelineResult(err.empty() ? statusOf(p.Report.Result) : 2, std::chrono::steady_clock::now() - start);
    stop();
  }

  const auto& options = Options.Pipeline.Target;
  if (!options.DryRun && options.Push) {
    auto push = startSpan("korvatine.push_commits", span);
    if (auto st = pushSCMCommits(); !st) {
      errors.push_back(errorf("pushing commits failed: %w", st.error()));
      telemetry::RecordSpanError(*push, st.error());
    }
    push->End();
  }

  {
    auto actions = startSpan("korvatine.run_actions", span);
    if (auto st = runActions(pipeline::resource::Context{actions}); !st) {
      errors.push_back(errorf("running actions failed: %w", st.error()));
      telemetry::RecordSpanError(*actions, st.error());
    }
    actions->End();
  }

  if (!options.DryRun && options.Push && options.CleanGitBranches) {
    auto prune = startSpan("korvatine.prune_scm_branches", span);
    if (auto st = pruneSCMBranches(); !st) {
      errors.push_back(errorf("cleaning git branches failed: %w", st.error()));
      telemetry::RecordSpanError(*prune, st.error());
    }
    prune->End();
  }

  for (const auto& p : Pipelines) {
    p->SaveConsoleOutput();
    if (auto st = p->Report.UpdateCIJob(); !st)
      log::Debugf("updating CI job information: %s", telemetry::SanitizeError(st.error()));
    if (auto st = p->Report.UpdateID(); !st) errors.push_back(errorf("updating report ID failed: %w", st.error()));
  }

  publishError = Error();
  if (!Options.DisablePelmoReport && PublishReports) {
    auto publish = startSpan("korvatine.publish_pelmo", span);
    if (auto st = PublishReports(*this, pipeline::resource::Context{publish}); !st) {
      publishError = st.error();
      log::Errorf("%s", telemetry::SanitizeError(st.error()));
      telemetry::RecordSpanError(*publish, st.error());
    }
    publish->End();
  }

  for (const auto& p : Pipelines) Reports.push_back(p->Report);

  if (Options.ExportReportToYAML) {
    if (auto st = exportReportToYAML(); !st) errors.push_back(errorf("exporting report to YAML failed: %w", st.error()));
  }
  if (auto st = showReports(); !st) errors.push_back(errorf("showing reports failed: %w", st.error()));

  if (errors.empty()) return {};
  for (const auto& e : errors) log::Errorf("%s", telemetry::SanitizeError(e));
  int failed = failedPipelineCount();
  span->SetStatusError(format("%d pipeline(s) failed", failed));
  if (failed == 0) {
    // Every pipeline ran; what failed was the run's own work (an export, the
    // summary): the final error names it instead of counting no failures.
    std::vector<std::string> texts;
    for (const auto& e : errors) texts.push_back(e.message());
    return fail(Error::wrapping(strings::Join(texts, "\n"), errors));
  }
  return fail(Error::wrapping(format("%d pipeline(s) failed during execution", failed), errors));
}

}  // namespace korvatine::core::engine
