#pragma once
// Release notes kept in one Markdown file, one level-2 heading per release:
// the text cut into sections, and the body of one version's section as
// Markdown.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::changelog::markdown {

/// One release.
struct Section {
  /// The heading's content as written in the source, inline markup included.
  std::string title;
  /// The body (every heading of level 1 or 2 left out) rendered to HTML.
  std::string descriptionHTML;
  /// That HTML converted back to Markdown.
  std::string descriptionMD;
};

/// The sections of a changelog, in document order.
struct Sections {
  std::vector<Section> list;

  /// The Markdown body of the first section titled exactly `version`; "" when none is.
  std::string GetSectionAsMarkdown(const std::string& version) const;
};

/// Cuts a GitHub Flavored Markdown text at its level-2 headings; text before
/// the first one belongs to no section.
Result<Sections> ParseMarkdown(std::string_view text);

}  // namespace korvatine::plugins::changelog::markdown
