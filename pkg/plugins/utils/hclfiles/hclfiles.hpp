#pragma once
// The files of the HCL-based kinds (hcl, terraform/lock, terraform/provider):
// indexed from the settings' `file` and `files`, resolved, read, and after a
// target's edits written and reported the same way; and the frame of those
// kinds, which holds them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/format/format.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/text/text.hpp"

namespace korvatine::plugins::utils::hclfiles {

/// A file: where it was named, where it is, what it holds.
struct File {
  std::string originalFilePath;  ///< the entry without "file://"
  std::string filePath;          ///< resolved: where it is read and written
  std::string content;           ///< as read; after an edit, the new text
};
/// The files by their entry without "file://".
using Files = std::map<std::string, File>;

/// Index of the files the settings name: a leading "file://" dropped, repeats collapsed.
Files Index(const std::string& one, const std::vector<std::string>& several);
/// The file keys with the user information of addresses masked.
void Redact(std::string& file, std::vector<std::string>& files);
/// Resolves every file's configured path (debug line naming it when the path changes).
Status Resolve(Files& files, const core::pathresolver::Resolver& resolver);
/// Reads every file; a missing one fails with "✗ The specified file %q does not exist".
Status Read(Files& files, core::text::TextRetriever& retriever);
/// Fails when a file is behind an address, which a target cannot write;
/// the error names `shown`.
Status RefuseAddresses(const Files& files, const std::string& shown);

/// Writes the files named in `changed` (their new content), unless in dry
/// run, then fills `result`: "✔" when nothing changed, else "⚠" with the
/// sorted changed files; the description lists the sorted `notes`.
Status Finish(std::vector<std::string> notes, const std::vector<std::string>& changed, const Files& files,
              core::text::TextRetriever& retriever, bool dryRun, core::result::Target& result);

/// A kind whose `SpecT` names its files in `File` and `Files`: the settings,
/// the files and the retriever that reads and writes them; no release notes.
template <class SpecT>
class FileKind : public core::pipeline::resource::Resource {
 public:
  /// The settings, addresses masked.
  record::Any ReportConfig() override {
    SpecT shown = spec_;
    Redact(shown.File, shown.Files);
    return record::Any::of(shown);
  }

  const SpecT& spec() const { return spec_; }

 protected:
  /// `spec` is checked already.
  explicit FileKind(SpecT spec)
      : spec_(std::move(spec)),
        contentRetriever_(std::make_unique<core::text::Text>()),
        files_(Index(spec_.File, spec_.Files)) {}

  Status resolveFiles(const core::pathresolver::Resolver& resolver) { return Resolve(files_, resolver); }
  Status readFiles() { return Read(files_, *contentRetriever_); }
  /// The one file a condition of the kind named `kind` checks, resolved and
  /// read; more than one fails.
  Result<const File*> conditionFile(const core::pathresolver::Resolver& resolver, const char* kind) {
    if (files_.size() > 1) return fail(format("%s %s condition only supports one file", core::result::FAILURE, kind));
    if (auto st = resolveFiles(resolver); !st) return fail(st.error());
    if (auto st = readFiles(); !st) return fail(st.error());
    return &files_.begin()->second;
  }
  /// The files a target edits, resolved and read (see RefuseAddresses).
  Status targetFiles(const core::pathresolver::Resolver& resolver, const std::string& shown) {
    if (auto st = resolveFiles(resolver); !st) return st;
    if (auto st = RefuseAddresses(files_, shown); !st) return st;
    return readFiles();
  }
  /// See Finish.
  Status finish(std::vector<std::string> notes, const std::vector<std::string>& changed, bool dryRun,
                core::result::Target& result) {
    return Finish(std::move(notes), changed, files_, *contentRetriever_, dryRun, result);
  }

  SpecT spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  Files files_;
};

}  // namespace korvatine::plugins::utils::hclfiles
