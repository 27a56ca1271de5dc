#pragma once
// The end of a run: the reports printed, counted and summed up.

#include "lib/errors/errors.hpp"
#include "pkg/core/reports/pipeline_report.hpp"

namespace korvatine::core::engine {

/// Sorts `reports`, prints them and the run summary with the links to follow
/// up; fails with "%d over %d pipeline failed" when a report is "✗".
Status showReports(reports::Reports& reports);

/// Logs `title`, then a line for each count of `counts` and their total (the
/// total's line ending in `totalEnd`); gives the total.
int logCounts(const std::string& title, const reports::SummaryCounts& counts, const std::string& totalEnd = "");

}  // namespace korvatine::core::engine
