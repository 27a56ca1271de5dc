#pragma once
// The commit-message generator every SCM kind uses: the `commitmessage` key
// of SCM specs and the conventional-commit message built from a change
// description.

#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::plugins::scms::git::commit {

/// An empty change description.
inline const Error ErrEmptyCommitMessage("error: empty commit message");

/// The `commitmessage` key.
struct Commit {
  /// Conventional-commit type; absent: "chore"; present but empty: none.
  std::optional<std::string> Type;
  /// Written in parentheses after the type.
  std::string Scope;
  /// The last paragraph of every message.
  std::string Footers;
  /// The title derived from the description (ParseMessage only; no key).
  std::string Title;
  /// The former `title` key: warned about and dropped.
  std::string DeprecatedTitle;
  /// Replaces the body derived from the description.
  std::string Body;
  /// Leaves the credit line out.
  bool HideCredit = false;
  /// Squash the working branch after each commit.
  std::optional<bool> Squash;

  /// Sets the default type and drops the deprecated title (with a warning).
  Status Validate();
  /// The record to render for `description`; this record is left unchanged.
  Result<Commit> ParseMessage(const std::string& description) const;
  /// The full commit message for `description`.
  Result<std::string> Generate(const std::string& description);
  /// `squash` present and true.
  bool IsSquash() const { return Squash.value_or(false); }
  /// The block differs from an empty one (spec merges take it whole then).
  bool IsGiven() const;

  static const record::Fields<Commit>& fields();
};

}  // namespace korvatine::plugins::scms::git::commit
