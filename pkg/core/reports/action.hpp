#pragma once
// The report an action carries in its pull or merge request: which targets of
// a pipeline changed, why, and the release notes of the new versions.
//
// A request body holds one report per pipeline, in one of two forms: an
// HTML-like XML form (forges that render HTML in bodies) or Markdown. A later
// run reads the body back and merges its own report into it, so a request
// accumulates the changes of several runs; the report `ID` (the pipeline's)
// is the merge key.
//
// The renderings sort and normalise the action's own targets in place, so the
// holder of the action sees the sorted targets afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::core::reports {

/// Release notes of one new version.
struct ActionTargetChangelog {
  std::string Title;        ///< the version, usually
  std::string Description;  ///< the notes

  static const record::Fields<ActionTargetChangelog>& fields();
  bool operator==(const ActionTargetChangelog&) const = default;
};

/// One changed target.
struct ActionTarget {
  std::string ID;           ///< identifier of the target; merge key of targets
  std::string Title;        ///< name of the target
  std::string Description;  ///< what the target changed (or why it failed)
  std::vector<ActionTargetChangelog> Changelogs;

  /// Merges `other` into this target: changelogs are united by title (on a
  /// title present on both sides, the entry of the longer list stays); when
  /// `otherIsNewer`, title and description become `other`'s. `ID` stays.
  void Merge(const ActionTarget& other, bool otherIsNewer);

  static const record::Fields<ActionTarget>& fields();
  bool operator==(const ActionTarget&) const = default;
};

/// Link to the CI job that ran the pipeline.
struct PipelineURL {
  std::string URL;
  std::string Name;

  static const record::Fields<PipelineURL>& fields();
  bool operator==(const PipelineURL&) const = default;
};

/// The report of one action of one pipeline.
struct Action {
  std::string ID;             ///< identifier of the pipeline; merge key of reports
  std::string Title;          ///< title of the request (not written in bodies)
  std::string PipelineTitle;  ///< title of the pipeline
  std::string Description;    ///< description of the report
  std::vector<ActionTarget> Targets;
  std::optional<reports::PipelineURL> PipelineURL;
  std::string Link;     ///< address of the request, set by the action handler
  bool DryRun = false;  ///< the action only described the request (not written in bodies)

  /// Sorts, then writes this action alone as indented XML (root `Action`).
  std::string String();
  /// Sorts, normalises target descriptions, then writes the XML body form:
  /// root `Actions` holding this one action as `action`.
  std::string ToActionsString();
  /// Normalises target descriptions (no sorting), then writes the Markdown
  /// body form.
  std::string ToActionsMarkdownString();
  /// Sets `PipelineURL` to the job link of the CI system the process runs
  /// in; leaves it as it is (and logs at debug level) outside CI.
  void UpdatePipelineURL();
  /// Merges `other` into this action: targets are united by `ID` (matching
  /// targets merged), then when `otherIsNewer` the pipeline title and
  /// description become `other`'s; finally the action is sorted. `ID`,
  /// `Title`, `PipelineURL`, `Link` and `DryRun` stay.
  void Merge(const Action& other, bool otherIsNewer);

  /// Orders targets by `ID` and each target's changelogs by version, highest
  /// first (titles that are no versions compare in byte order).
  void sort();
  /// Turns the joined error list of a failed target ("\n\t* " items) into a
  /// Markdown list behind a blank line.
  void updateTargetDescriptions();

  /// JSON and YAML keys (the report export and upload).
  static const record::Fields<Action>& fields();
  bool operator==(const Action&) const = default;
};

/// The reports held in one request body.
struct Actions {
  std::vector<Action> Actions;

  /// Merges the older list `other` into this newer one: reports are united by
  /// `ID`, matching reports merged with the newer side providing titles and
  /// descriptions.
  void Merge(const reports::Actions& other);
  /// Sorts the reports by `ID`, then writes them as indented XML (root `Actions`).
  std::string String();
};

/// Merges the XML report of a new run into the XML body of an old one and
/// returns the XML of the result. When either text is empty the other one is
/// returned; when either does not parse (logged at error level), `newReport`.
std::string MergeFromString(std::string_view oldReport, std::string_view newReport);

/// Merges the Markdown report of a new run into the Markdown body of an old
/// one; the reports are rendered in `ID` order, separated by an empty line.
/// Never fails: text that is no report simply contributes no reports.
Result<std::string> MergeFromMarkdown(std::string_view oldReport, std::string_view newReport);

/// Reads the XML form back: the first element of `text` (whatever its name,
/// anything around it ignored) holds `action` elements. Every action read is
/// sorted.
Result<reports::Actions> parseActions(std::string_view text);

/// Reads the Markdown form back, up to the first thematic break. Never fails.
std::vector<Action> markdownToActions(std::string_view text);

}  // namespace korvatine::core::reports
