#include "pkg/core/engine/summary.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::engine {

Status showReports(reports::Reports& reports) {
  reports.Sort();
  if (auto st = reports.Show(); !st) return st;

  auto counts = reports.Summary();
  int total = counts.succeeded + counts.changed + counts.failed + counts.skipped;

  log::Heading("Run Summary");
  log::Infof("Pipeline(s) run:");
  log::Infof("  * Changed:\t%d", counts.changed);
  log::Infof("  * Failed:\t%d", counts.failed);
  log::Infof("  * Skipped:\t%d", counts.skipped);
  log::Infof("  * Succeeded:\t%d", counts.succeeded);
  log::Infof("  * Total:\t%d\n\n", total);

  if (counts.links.size() == 1) {
    log::Infof("One action to follow up:");
    log::Infof("  * %s", counts.links.front());
  } else if (counts.links.size() > 1) {
    log::Infof("%d action(s) to follow up:", counts.links.size());
    for (const auto& link : counts.links) log::Infof("  * %s", link);
  }

  if (counts.failed > 0) return fail(format("%d over %d pipeline failed", counts.failed, total));
  return {};
}

}  // namespace korvatine::core::engine
