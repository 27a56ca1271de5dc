#pragma once
// The report of one pipeline run: what its sources, conditions, targets and
// actions did, its overall mark, and its identifier. The run engine keeps
// the reports of a run in `Reports`, prints them as the console summary,
// counts them, exports them as YAML files and publishes them as JSON.
//
// Resource records are shared with the pipeline's resources: a resource that
// writes into its result record changes the report at once.
//
// The report identifier is a SHA-256 over the pipeline name and the JSON
// digests of every resource's report configuration and SCM facts. The
// pipeline freezes it at initialisation, so the same manifest gives the same
// identifier in every run.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/reports/action.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::reports {

/// The CI job that ran a pipeline.
struct CIData {
  std::string URL;
  std::string Name;

  static const record::Fields<CIData>& fields() {
    using record::field;
    static const record::Fields<CIData> f{
        field("URL", &CIData::URL).yaml("url").omitEmptyJSON(),
        field("Name", &CIData::Name).yaml("name").omitEmptyJSON(),
    };
    return f;
  }
};

/// The two digests of one resource: its report configuration and its SCM facts.
struct resourceHashes {
  std::string config;
  std::string scm;
};

/// The report of one pipeline.
struct Report {
  /// Pipeline name ("Loading manifest %q" for a manifest that failed to load).
  std::string Name;
  std::map<std::string, std::string> Labels;
  /// Why the manifest failed to load or the repository failed to clone.
  std::string Err;
  /// The dependency graph as Mermaid text.
  std::string Graph;
  /// Overall mark: "✔", "⚠", "✗" or "-".
  std::string Result = result::SKIPPED;
  /// Report identifier, 64 lower-case hexadecimal digits (set by UpdateID).
  std::string ID;
  std::string PipelineID;
  std::map<std::string, std::shared_ptr<Action>> Actions;
  std::map<std::string, std::shared_ptr<result::Source>> Sources;
  std::map<std::string, std::shared_ptr<result::Condition>> Conditions;
  std::map<std::string, std::shared_ptr<result::Target>> Targets;
  /// Address of the report on the dashboard once published.
  std::string ReportURL;
  std::optional<CIData> CI;
  /// Captured console output of the pipeline.
  std::string ConsoleOutput;
  /// The program's release version, set before publishing.
  std::string KorvatineVersion;

  /// Sets `CI` from the CI system the process runs in; outside CI returns
  /// the detection error ("unknown CI Engine") and changes nothing.
  Status UpdateCIJob();
  /// Sets every resource record's `ID` and its SCM's `ID` from the current
  /// digests, then the report `ID` (the frozen identifier when there is one).
  Status UpdateID();
  /// Computes the report identifier now and keeps it for UpdateID.
  Status FreezeID();
  /// Writes the report as YAML (mode 0644) into `<directory>/<ID>/<local time
  /// as YYYYMMDDhhmmss>.yaml`, the run's report directory when `directory`
  /// is empty; an existing file of that name is replaced. Returns the path.
  korvatine::Result<std::string> ExportToYAML(const std::string& directory) const;

  /// The console lines of this report.
  std::string renderConsole() const;
  /// The report identifier from the records as they stand.
  korvatine::Result<std::string> computeID() const;
  /// The digests of every resource, keyed "source#id", "condition#id", "target#id".
  korvatine::Result<std::map<std::string, resourceHashes>> resourceIDs() const;

  /// The identifier frozen by FreezeID; empty before.
  const std::string& frozenID() const { return stableID; }

  static const record::Fields<Report>& fields() {
    using record::field;
    static const record::Fields<Report> f{
        RECORD_FIELD(Report, Name),
        RECORD_FIELD(Report, Labels),
        RECORD_FIELD(Report, Err),
        RECORD_FIELD(Report, Graph),
        RECORD_FIELD(Report, Result),
        RECORD_FIELD(Report, ID),
        RECORD_FIELD(Report, PipelineID),
        RECORD_FIELD(Report, Actions),
        RECORD_FIELD(Report, Sources),
        RECORD_FIELD(Report, Conditions),
        RECORD_FIELD(Report, Targets),
        RECORD_FIELD(Report, ReportURL),
        RECORD_FIELD(Report, CI),
        RECORD_FIELD(Report, ConsoleOutput).omitEmptyJSON(),
        RECORD_FIELD(Report, KorvatineVersion),
    };
    return f;
  }

 private:
  std::string stableID;
};

/// `ExportToYAML` of a report that may be missing: "report doesn't exist".
korvatine::Result<std::string> ExportToYAML(const Report* report, const std::string& directory);

/// Counts of a run's reports, for the run summary.
struct SummaryCounts {
  int succeeded = 0;
  int changed = 0;
  int failed = 0;
  int skipped = 0;
  /// Links of the actions, each once, none empty.
  std::vector<std::string> links;
};

/// The reports of a run, in the engine's order.
struct Reports : std::vector<Report> {
  using std::vector<Report>::vector;

  /// Prints the "Summary" banner and the console rendering of every report.
  /// Never fails.
  Status Show() const;
  /// The console rendering of every report, joined by "\n".
  std::string render() const;
  /// Stable sort by result: "✔", "-", "⚠", "✗", then anything else.
  void Sort();
  /// Counts by result (an unknown result is logged, not counted) and the
  /// distinct non-empty action links.
  SummaryCounts Summary() const;
};

/// The digest of a value: SHA-256 of its Go-compatible compact JSON, as 64
/// lower-case hexadecimal digits.
korvatine::Result<std::string> getSha256HashFromStruct(const Value& json);
template <class T>
korvatine::Result<std::string> getSha256HashFromStruct(const T& v) {
  return getSha256HashFromStruct(record::toValue(v, record::Format::JSON));
}

/// The text with every non-printable rune written as its escape inside a
/// rune literal (a line feed as backslash and n, ESC as \x1b).
std::string escapeConsole(std::string_view text);

/// The clock of ExportToYAML's file names; null restores the system clock.
void SetReportClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace korvatine::core::reports
