#pragma once
// The text a manifest is rendered from is its partial files followed by the
// manifest itself. Fragments remember which lines came from which file, so
// that a template error can name the file and line the author wrote and show
// the lines around it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::core::pipeline::config {

/// The lines of the concatenated text that came from one file.
struct manifestFragment {
  std::string file;
  /// First line in the concatenated text, from 1.
  int firstLine = 0;
  int lineCount = 0;
  int lastLine() const { return firstLine + lineCount - 1; }
};

/// Where a template error points.
struct templateLocation {
  manifestFragment fragment;
  /// Line within the fragment's file, from 1.
  int line = 0;
  /// Line within the concatenated text.
  int concatLine = 0;
};

/// Adds `content` of `file` after the last fragment; returns the content,
/// ending with a newline when it is not empty, for the caller to append.
std::string appendFragment(std::vector<manifestFragment>& fragments, const std::string& file, std::string content);

/// Rewrites a positional template error of template `name` ("template: NAME:LINE[:COL]: ...")
/// to name the fragment's file and its own line instead. Errors that are not
/// positional, or point outside every fragment, come back unchanged and
/// without location. The new error wraps the engine's error.
std::pair<std::optional<templateLocation>, Error> locateTemplateError(const Error& err, std::string_view name,
                                                                      const std::vector<manifestFragment>& fragments);

/// The lines around the location, at most `context` on each side and never
/// outside the fragment, each "> " or "  ", the line number within the file,
/// " | " and the line. Empty without location.
std::string renderExcerpt(std::string_view text, const std::optional<templateLocation>& location, int context);

/// The located error, followed by an empty line and the excerpt when there is one.
Error locateError(const Error& err, std::string_view name, const std::vector<manifestFragment>& fragments,
                  std::string_view text);

}  // namespace korvatine::core::pipeline::config
