#pragma once
// The records in which every source, condition and target leaves its outcome,
// and the four result marks the whole system uses.
//
// The records declare no keys of their own: JSON writes every field under its
// name in field order (report identifiers are digests of that text), YAML
// under the lower-cased name.

#include <string>
#include <vector>

#include "lib/record/record.hpp"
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
  static const record::Fields<GitBranch>& fields() {
    static const record::Fields<GitBranch> f{
        RECORD_FIELD(GitBranch, Source),
        RECORD_FIELD(GitBranch, Working),
        RECORD_FIELD(GitBranch, Target),
    };
    return f;
  }

};

/// Facts of a resource's checkout.
struct SCM {
  std::string URL;
  GitBranch Branch;
  std::string ID;
  bool BranchReset = false;
  static const record::Fields<SCM>& fields() {
    static const record::Fields<SCM> f{
        RECORD_FIELD(SCM, URL),
        RECORD_FIELD(SCM, Branch),
        RECORD_FIELD(SCM, ID),
        RECORD_FIELD(SCM, BranchReset),
    };
    return f;
  }

};

/// One release note.
struct Changelog {
  std::string Title;
  std::string Body;
  std::string PublishedAt;
  std::string URL;
  /// "Title: ...\nPublished At: ...\nLink: ...\nDescription: ...\n".
  std::string String() const;
  static const record::Fields<Changelog>& fields() {
    static const record::Fields<Changelog> f{
        RECORD_FIELD(Changelog, Title),
        RECORD_FIELD(Changelog, Body),
        RECORD_FIELD(Changelog, PublishedAt),
        RECORD_FIELD(Changelog, URL),
    };
    return f;
  }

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
  /// The entry as reports may show it: a record or a plain value.
  record::Any Config;
  /// Stores the buffer's text, or "<nil>" without a buffer.
  void SetConsoleOutput(const std::string* buffer);
  static const record::Fields<Source>& fields() {
    static const record::Fields<Source> f{
        RECORD_FIELD(Source, Name),
        RECORD_FIELD(Source, Result),
        RECORD_FIELD(Source, Information),
        RECORD_FIELD(Source, Description),
        RECORD_FIELD(Source, Scm),
        RECORD_FIELD(Source, ID),
        RECORD_FIELD(Source, ConsoleOutput),
        RECORD_FIELD(Source, Config),
    };
    return f;
  }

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
  /// The entry as reports may show it: a record or a plain value.
  record::Any Config;
  std::string SourceID;
  void SetConsoleOutput(const std::string* buffer);
  static const record::Fields<Condition>& fields() {
    static const record::Fields<Condition> f{
        RECORD_FIELD(Condition, Name),
        RECORD_FIELD(Condition, Result),
        RECORD_FIELD(Condition, Pass),
        RECORD_FIELD(Condition, Description),
        RECORD_FIELD(Condition, Scm),
        RECORD_FIELD(Condition, ID),
        RECORD_FIELD(Condition, ConsoleOutput),
        RECORD_FIELD(Condition, Config),
        RECORD_FIELD(Condition, SourceID),
    };
    return f;
  }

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
  /// The entry as reports may show it: a record or a plain value.
  record::Any Config;
  std::string SourceID;
  void SetConsoleOutput(const std::string* buffer);
  /// "%q => %q\n%s - %s" of the old and new values, the mark and the description.
  std::string String() const;
  static const record::Fields<Target>& fields() {
    static const record::Fields<Target> f{
        RECORD_FIELD(Target, Name),
        RECORD_FIELD(Target, DryRun),
        RECORD_FIELD(Target, Result),
        RECORD_FIELD(Target, Information),
        RECORD_FIELD(Target, NewInformation),
        RECORD_FIELD(Target, Description),
        RECORD_FIELD(Target, Files),
        RECORD_FIELD(Target, Changed),
        RECORD_FIELD(Target, Scm),
        RECORD_FIELD(Target, ID),
        RECORD_FIELD(Target, ConsoleOutput),
        RECORD_FIELD(Target, Changelogs),
        RECORD_FIELD(Target, Config),
        RECORD_FIELD(Target, SourceID),
    };
    return f;
  }

};

}  // namespace korvatine::core::result
