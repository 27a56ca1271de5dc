#pragma once
// Manifest documents: reading a manifest file with its partial files,
// rendering it as a template with values and secrets, decoding its YAML
// documents, filling defaults, migrating deprecated keys, validating and
// filtering them; and the run-time re-rendering of a document with the
// results of its pipeline so far.
//
//   auto docs = config::New(load, defaults, pipelineIDs, labels);  // one Config per accepted document
//   for (auto& doc : *docs) pipelines.emplace_back().Init(&doc, options);
//   ...
//   doc.Update(pipelineState);   // before every resource and action, under the pipeline's lock

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/config/autodiscovery.hpp"
#include "pkg/core/pipeline/config/options.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/core/pipeline/condition/condition.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/pipeline/source/source.hpp"
#include "pkg/core/pipeline/target/target.hpp"

namespace korvatine::core::pipeline::config {

/// The manifest file's extension is not one the loader reads.
inline const Error ErrConfigFileTypeNotSupported("file extension not supported");
/// A document failed validation.
inline const Error ErrBadConfig("wrong korvatine configuration");
/// A field query named a key that does not exist.
inline const Error ErrNoKeyDefined("key not defined in configuration");
/// An entry identifier still holds a template action.
inline const Error ErrNotAllowedTemplatedKey("not allowed templated key");

/// Indentation of the YAML that `IsManifestDifferentThanOnDisk` and `SaveOnDisk` write.
extern int YAMLSetIdent;
/// When set, `New` logs the difference between the raw and the rendered text.
extern bool TemplatingDiff;
/// The process-wide `--experimental` switch, as the loader reads it.
extern bool Experimental;

/// Deprecated manifest key to the key that replaces it.
const std::map<std::string, std::string>& deprecatedReplacements();

/// The top-level keys of one manifest document.
struct Spec {
  /// Pipeline name; default: the manifest file's base name in title case.
  std::string Name;
  /// Identifier other manifests name in their `dependson`.
  std::string ID;
  /// `id`s of manifests whose pipelines run first.
  std::vector<std::string> DependsOn;
  /// Pipeline identifier; default: SHA-256 of the name, else the file checksum.
  std::string PipelineID;
  pipeline::autodiscovery::Config AutoDiscovery;
  /// Deprecated in favour of `name`; only warned about.
  std::string Title;
  /// Deprecated in favour of `actions`; moved there on load.
  std::map<std::string, pipeline::action::Config> PullRequests;
  std::map<std::string, pipeline::action::Config> Actions;
  std::map<std::string, pipeline::scm::Config> SCMs;
  std::map<std::string, pipeline::source::Config> Sources;
  std::map<std::string, pipeline::condition::Config> Conditions;
  std::map<std::string, pipeline::target::Config> Targets;
  /// The lowest program version that may run the manifest; default: the program's.
  std::string Version;
  ManifestOptions Options;
  std::map<std::string, std::string> Labels;

  static const record::Fields<Spec>& fields();
};

/// The shared record of one manifest file's documents.
struct manifestStream {
  /// The rendered YAML text that was decoded (partial files first): where
  /// an upgrade finds the deprecated keys to rename in the file.
  std::string rendered;
  /// Partial files were rendered in front of the manifest.
  bool hasPartials = false;
  /// The manifest is CUE source, which YAML must not replace.
  bool isCue = false;
  /// The clear-text values that secrets files gave the rendering, longest
  /// first: masked wherever a rendered document is shown.
  std::vector<std::string> secretTexts;

  /// `text` with every secret value replaced by "****".
  std::string redact(std::string text) const;
};

/// One manifest document as loaded.
class Config {
 public:
  /// An empty document built in memory (no file).
  Config();
  /// A document of `filename` (empty for one built in memory).
  Config(std::string filename, config::Spec spec);

  /// The document's top-level keys.
  config::Spec Spec;

  /// Path of the manifest file as handed to `New`; empty for a document built in memory.
  const std::string& Filename() const { return filename_; }
  /// The manifest's own directory in "manifest" relative-path mode, else the stored base directory.
  std::string BaseDir() const;
  void SetBaseDir(std::string dir) { baseDir_ = std::move(dir); }
  /// The tree "manifest://" paths of this document may not leave.
  core::pathresolver::ManifestAssets ManifestAssets() const;
  const std::string& ManifestID() const { return manifestID_; }
  /// Stores the lower-case hexadecimal SHA-256 of `text` as the manifest identifier.
  void SetManifestID(std::string_view text);
  /// The document's `id`.
  const std::string& DependencyID() const { return Spec.ID; }
  /// Clears everything and gives the document a fresh git handle.
  void Reset();
  /// The git operations used to guess the "local" SCM (tests may replace them).
  void SetGitHandler(std::shared_ptr<pipeline::scm::GitRemotes> git) { git_ = std::move(git); }

  /// Guesses the "local" SCM from the repository around the base directory
  /// when a resource or action names it and none is configured.
  Status EnsureLocalScm();
  /// True when a source, condition, target or action names scm `id`.
  bool needScm(const std::string& id) const;
  /// The title of a change made by target `targetID` to `version`.
  std::string GetChangelogTitle(const std::string& targetID, const std::string& version) const;

  /// Logs the document as YAML at info level.
  Status Display() const;
  /// Compares the manifest file with what `SaveOnDisk` would write, logging the difference.
  Result<bool> IsManifestDifferentThanOnDisk() const;
  /// Rewrites the manifest file (which must exist) atomically with every
  /// document of its stream, this one as it is now. Refused for a file
  /// rendered with partial files, whose content is not the manifest's alone.
  Status SaveOnDisk();

  /// Checks the whole document and completes it (implicit `sourceid`s,
  /// migrated entries stored back); every failing section is reported.
  Status Validate();
  /// The program is recent enough for the document's `version`.
  Status ValidateManifestCompatibility() const;

  /// Re-renders the document with the run-time `source` and `pipeline`
  /// functions over `pipeline`, the running pipeline in its template form
  /// (records keyed by field name: "Sources" → id → {"Output", "Result" → {"Result": mark}}).
  /// Values produced by the run are inserted as literal text: they never
  /// become template actions or YAML structure.
  Status Update(const Value& pipeline);
  /// The same, asking for the pipeline only when a string needs it; `changed`
  /// tells whether the document may differ from what it was before. When no
  /// string renders differently, the document is not decoded and validated
  /// again: code that edits Spec between updates calls Edited().
  Status Update(const std::function<const Value&()>& pipeline, bool& changed);
  /// Tells the next Update that Spec was edited by other code than Update.
  void Edited() { lastUpdate_.reset(); }

  // The per-section checks of Validate.
  Status validateConditions();
  Status validateActions();
  Status validateAutodiscovery();
  Status validateSCMs();
  Status validateSources();
  Status validateTargets();

 private:
  friend Result<std::vector<Config>> New(const struct ManifestLoadOptions&, const ManifestOptions&,
                                         const std::vector<std::string>&, const std::map<std::string, std::string>&);

  /// `current`, the manifest file's text, as an upgrade leaves it: in a YAML
  /// manifest only this document's deprecated keys change, in place.
  Result<std::string> upgradedText(const std::string& current) const;

  std::string filename_;
  std::string manifestID_;
  std::string baseDir_;
  std::shared_ptr<pipeline::scm::GitRemotes> git_;
  /// Position of the document in its file, and the file's documents.
  size_t index_ = 0;
  std::shared_ptr<manifestStream> stream_;
  /// Strings of the document that still hold author template text to render
  /// at run time, by JSON pointer, with that text; seeded at the first Update.
  std::optional<std::map<std::string, std::string>> runtimeTemplates_;
  /// What the last successful Update left: the text it gave each string still
  /// waiting, and what its validation logged.
  struct LastUpdate {
    std::map<std::string, std::string> rendered;
    std::shared_ptr<core::log::Recording> validation;
  };
  std::optional<LastUpdate> lastUpdate_;
};

/// How much a schema finding matters: "error" or "warning".
using Severity = std::string;
inline const Severity SeverityError = "error";
inline const Severity SeverityWarning = "warning";

/// One finding of the schema check of a manifest file.
struct SchemaProblem {
  std::string File;
  /// Zero-based index of the YAML document; empty documents are counted.
  int Document = 0;
  /// Dotted location in the document; empty for the document as a whole.
  std::string Path;
  config::Severity Severity;
  std::string Message;

  /// "file[doc] path: message" ("[doc]" only above 0, the path only when set).
  std::string String() const;
};

/// What the caller gives for one manifest file.
struct ManifestLoadOptions {
  std::string ManifestFile;
  /// Candidate partial files ("_" names); only those in the manifest's directory are used.
  std::vector<std::string> PartialFiles;
  std::vector<std::string> ValuesFiles;
  /// YAML texts given inline.
  std::vector<std::string> ValuesInline;
  /// SOPS-encrypted values files.
  std::vector<std::string> SecretsFiles;
  /// Decode the raw text without rendering it.
  bool DisableTemplating = false;
  /// Also check the decoded text against the manifest schema, through `SchemaCheck`.
  bool CheckSchema = false;
  /// The schema check: manifest path and the text that was decoded.
  std::function<void(const std::string& manifestFile, std::string_view text)> SchemaCheck;
  /// Receives the schema findings when there is no SchemaCheck; without it
  /// each finding is logged as a warning.
  std::function<void(const SchemaProblem&)> SchemaProblems;
};

/// Loads one manifest file: one Config per accepted document, in order.
Result<std::vector<Config>> New(const ManifestLoadOptions& load, const ManifestOptions& defaults,
                                const std::vector<std::string>& pipelineIDs,
                                const std::map<std::string, std::string>& labels);

/// True when `s` holds "{{" and the text after its last "{{" holds "}}".
bool IsTemplatedString(std::string_view s);

/// True when every key of `filter` is among `labels` and every non-empty
/// filter value equals the label's value; an empty filter matches everything.
bool IsMatchingLabel(const std::map<std::string, std::string>& labels,
                     const std::map<std::string, std::string>& filter);

/// Lower-case hexadecimal SHA-256 of the file's whole content.
Result<std::string> FileChecksum(const std::string& path);

/// Walks `path` through nested maps (records appear in their template form,
/// keyed by field name). Each element is tried as written, lower-cased,
/// lower-cased with words capitalised, with words capitalised, and upper-cased;
/// the first that exists wins. A missing step is ErrNoKeyDefined. The result
/// is the text found; other values give their %v text, null an empty text.
Result<std::string> getFieldValueByQuery(const Value& value, const std::vector<std::string>& path);

/// Decodes every document of a rendered YAML stream into a Spec, in order.
Status unmarshalConfigSpec(std::string_view text, std::vector<Spec>& specs);

}  // namespace korvatine::core::pipeline::config
