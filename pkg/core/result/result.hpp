#pragma once
// The records in which every source, condition and target leaves its outcome,
// and the four result marks the whole system uses.

#include <string>
#include <vector>

#include "lib/value/value.hpp"

namespace korvatine::core::result {

/// Succeeded; a target with nothing to change; a condition that holds.
inline const std::string SUCCESS = "✔";
/// A target changed something, or would in dry run.
inline const std::string ATTENTION = "⚠";
/// Failed; a condition that does not hold.
inline const std::string FAILURE = "✗";
/// Skipped or not run; every record starts with it.
inline const std::string SKIPPED = "-";

/// The three branches an SCM handler's GetBranches gives.
struct GitBranch {
  std::string Source;
  std::string Working;
  std::string Target;
};

/// Facts of a resource's checkout.
struct SCM {
  std::string URL;
  GitBranch Branch;
  std::string ID;
  bool BranchReset = false;
};

/// One release note.
struct Changelog {
  std::string Title;
  std::string Body;
  std::string PublishedAt;
  std::string URL;
  /// "Title: ...\nPublished At: ...\nLink: ...\nDescription: ...\n".
  std::string String() const;
};

/// Release notes in order.
struct Changelogs : std::vector<Changelog> {
  using std::vector<Changelog>::vector;
  /// Every entry's String joined by "\n".
  std::string String() const;
};

/// The outcome of one source.
struct Source {
  std::string Name;
  std::string Result = SKIPPED;
  std::string Information;
  std::string Description;
  SCM Scm;
  std::string ID;
  std::string ConsoleOutput;
  Value Config;
  /// Stores the buffer's text, or "<nil>" without a buffer.
  void SetConsoleOutput(const std::string* buffer);
};

/// The outcome of one condition.
struct Condition {
  std::string Name;
  std::string Result = SKIPPED;
  bool Pass = false;
  std::string Description;
  SCM Scm;
  std::string ID;
  std::string ConsoleOutput;
  Value Config;
  std::string SourceID;
  void SetConsoleOutput(const std::string* buffer);
};

/// The outcome of one target.
struct Target {
  std::string Name;
  bool DryRun = false;
  std::string Result = SKIPPED;
  std::string Information;
  std::string NewInformation;
  std::string Description;
  std::vector<std::string> Files;
  bool Changed = false;
  SCM Scm;
  std::string ID;
  std::string ConsoleOutput;
  result::Changelogs Changelogs;
  Value Config;
  std::string SourceID;
  void SetConsoleOutput(const std::string* buffer);
  /// "%q => %q\n%s - %s" of the old and new values, the mark and the description.
  std::string String() const;
};

}  // namespace korvatine::core::result
