/*
 * Loads the manifests, compares each with its file, optionally writes the difference back, and
 * turns each outcome into a report mark. One manifest's failure does not stop the others, and a
 * partial loading failure is held back until the summary is printed.
 */
#include "pkg/core/engine/upgrade.hpp"
#include "lib/format/format.hpp"
#include "pkg/core/engine/summary.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

Status ManifestUpgrade(Engine& e, bool inPlace) {
  log::Title("Manifest Upgrade");
  Status loaded = e.LoadConfigurations();

  if (e.Pipelines.empty()) {
    if (!loaded) log::Errorf("%s", telemetry::SanitizeError(loaded.error()));
    return fail("no valid pipeline found");
  }
  if (!loaded) {
    log::Errorf("%s", telemetry::SanitizeError(loaded.error()));
    log::Infof("\n%d pipeline(s) successfully loaded\n", e.Pipelines.size());
  }

  // Kept apart from counts.failed, which also includes documents that did not load: one good and
  // one unparsable manifest give counts.failed 1 but upgradeFailures 0, so the loading error is
  // returned.
  int upgradeFailures = 0;
  for (const auto& p : e.Pipelines) {
    std::string mark;
    auto different = p->Config ? p->Config->IsManifestDifferentThanOnDisk()
                               : Result<bool>(fail("the pipeline has no manifest document"));
    if (!different) {
      mark = result::FAILURE;
      log::Errorf("skipping manifest upgrade because of %q", telemetry::SanitizeError(different.error()));
    } else if (inPlace && *different) {
      if (auto st = p->Config->SaveOnDisk(); !st) {
        mark = result::FAILURE;
        log::Errorf("failed writing manifest change back to disk because of %q", telemetry::SanitizeError(st.error()));
      } else {
        mark = result::ATTENTION;
      }
    } else {
      // Reached when nothing differs or when writing was not asked for; a pending change still
      // gets the attention mark.
      mark = *different ? result::ATTENTION : result::SUCCESS;
    }
    if (mark == result::FAILURE) ++upgradeFailures;
    // The mark must be set before the push, which copies the report.
    p->Report.Result = mark;
    e.Reports.push_back(p->Report);
  }

  auto counts = e.Reports.Summary();
  log::Title("Summary");
  int total = logCounts("Manifest(s) upgrade:", counts);

  // Documents that did not load are counted as failed too, but then the
  // loading error says more, unless an upgrade itself failed.
  if (upgradeFailures > 0) return fail(format("%d over %d manifest upgrade failed", counts.failed, total));
  return loaded;
}

}  // namespace korvatine::core::engine
