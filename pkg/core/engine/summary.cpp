/*
 * Ends a run by sorting and printing the reports, then logging their counts and follow-up links.
 * The run fails only after all of that is printed, so the summary is there for failed runs too.
 */
#include "pkg/core/engine/summary.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::engine {

int logCounts(const std::string& title, const reports::SummaryCounts& counts, const std::string& totalEnd) {
  // The total is the sum of the four counts, not the number of reports.
  int total = counts.succeeded + counts.changed + counts.failed + counts.skipped;
  log::Infof("%s", title);
  log::Infof("  * Changed:\t%d", counts.changed);
  log::Infof("  * Failed:\t%d", counts.failed);
  log::Infof("  * Skipped:\t%d", counts.skipped);
  log::Infof("  * Succeeded:\t%d", counts.succeeded);
  log::Infof("  * Total:\t%d%s", total, totalEnd);
  return total;
}

Status showReports(reports::Reports& reports) {
  // Sorts in place, so the caller's reports stay in the new order afterwards.
  reports.Sort();
  if (auto st = reports.Show(); !st) return st;

  auto counts = reports.Summary();
  log::Heading("Run Summary");
  int total = logCounts("Pipeline(s) run:", counts, "\n\n");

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
