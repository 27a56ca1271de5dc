#pragma once
// Documentation generated from a command tree: one Markdown page per command
// and a single man page for the whole tree.

#include <functional>
#include <string>

#include "lib/cli/command.hpp"
#include "lib/errors/errors.hpp"

namespace korvatine::cli {

/// Turns a page's file name ("korvatine_pipeline.md") into the link written.
using LinkHandler = std::function<std::string(const std::string&)>;
/// Text put in front of a page, given the page's path.
using FilePrepender = std::function<std::string(const std::string&)>;

/// The Markdown page of `cmd`: title, short help, synopsis, use line,
/// examples, options, inherited options and "SEE ALSO" links to the parent
/// and the shown children; the generation-date footer unless switched off on
/// the command or an ancestor.
std::string genMarkdown(const Command& cmd, const LinkHandler& linkHandler);

/// Writes the page of `cmd` and of every shown descendant into `dir`, named
/// after the command path with "_" between the words and ".md". Each file is
/// replaced whole (temporary file, then rename); `dir` must exist.
Status genMarkdownTree(const Command& cmd, const std::string& dir, const FilePrepender& prepender,
                       const LinkHandler& linkHandler);

/// One roff man page in `section` describing the root and every shown command.
std::string genManPage(const Command& root, int section);

}  // namespace korvatine::cli
