/*
 * Sends the pipelines' reports to Pelmo one after another when the experimental flag is on;
 * without the flag it only warns if an endpoint is configured, and succeeds.
 */
#include "pkg/core/engine/publish.hpp"

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pelmo/pelmo.hpp"

namespace korvatine::core::engine {

Status publishToPelmo(Engine& e, const pipeline::resource::Context&) {
  if (!pipeline::config::Experimental) {
    if (pelmo::IsConfigured())
      log::Warning(
          "A Pelmo endpoint is configured but publishing reports requires the flag --experimental, skipping. Use "
          "--disable-pelmo-report to silence this warning.");
    return {};
  }
  log::Title("Pelmo - Experimental");
  std::vector<Error> failures;
  for (const auto& p : e.Pipelines) {
    if (auto st = pelmo::Publish(p->Report); !st) {
      // A missing endpoint is no failure and ends the loop, since the remaining reports would have
      // nowhere to go either.
      if (st.error().is(pelmo::ErrNoPelmoAPIURL)) {
        log::Info("no Pelmo endpoint detected, skipping");
        break;
      }
      failures.push_back(errorf("pipeline %q: %w", p->Name, st.error()));
      continue;
    }
    if (!p->Report.ReportURL.empty()) log::Infof("%s:\n\t=> %q", p->Name, url::Redact(p->Report.ReportURL));
  }
  if (failures.empty()) return {};
  // Wraps both the step's own error and the joined causes, so callers can match either.
  return fail(errorf("%w: %w", ErrPelmoPublish, joinErrors(failures)));
}

}  // namespace korvatine::core::engine
