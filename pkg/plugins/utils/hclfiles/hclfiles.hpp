#pragma once
// The files of the HCL-based kinds (hcl, terraform/lock, terraform/provider):
// indexed from the spec's `file` and `files`, resolved, read, and after a
// target's edits written and reported the same way.

#include <map>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::utils::hclfiles {

/// A file: where it was named, where it is, what it holds.
struct File {
  std::string originalFilePath;  ///< the entry without "file://"
  std::string filePath;          ///< resolved: where it is read and written
  std::string content;           ///< as read; after an edit, the new text
};
/// The files by their entry without "file://".
using Files = std::map<std::string, File>;

/// Index of the files of a spec: a leading "file://" dropped, repeats collapsed.
Files Index(const std::string& one, const std::vector<std::string>& several);
/// The file keys with the user information of addresses masked.
void Redact(std::string& file, std::vector<std::string>& files);
/// Resolves every file's configured path (debug line naming it when the path changes).
Status Resolve(Files& files, const pathresolver::Resolver& resolver);
/// Reads every file; a missing one fails with "✗ The specified file %q does not exist".
Status Read(Files& files, core::text::TextRetriever& retriever);
/// Writes the files named in `changed` (their new content), unless in dry
/// run, then fills `result`: "✔" when nothing changed, else "⚠" with the
/// sorted changed files; the description lists the sorted `notes`.
Status Finish(std::vector<std::string> notes, const std::vector<std::string>& changed, const Files& files,
              core::text::TextRetriever& retriever, bool dryRun, core::result::Target& result);

}  // namespace korvatine::plugins::utils::hclfiles
