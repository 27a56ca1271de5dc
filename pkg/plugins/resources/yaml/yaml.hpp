#pragma once
// The "yaml" resource kind: reads a key of a YAML file as a source, checks a
// key as a condition, and writes keys as a target. The default engine edits
// the file's bytes in place (only the edited scalars change, so comments,
// quoting, indentation, order and other documents stay), can create missing
// keys and append to sequences; the "yamlpath" engine finds keys with a
// JSONPath-like query and writes the documents again with the new texts.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::yaml {

/// Conditions recognise a missing key by this error (also when wrapped).
inline const Error ErrKeyNotFound("key not found");

/// The `engine` values: the default engine (also selected by "" and the name
/// of its YAML library) and the path-query engine.
inline constexpr std::string_view kEngineDefault = "default";
inline constexpr std::string_view kEngineLibfyaml = "libfyaml";
inline constexpr std::string_view kEngineYamlPath = "yamlpath";

/// The manifest keys of the kind.
struct Spec {
  /// 0-based index of the one document of a multi-document file to read or edit; absent: every document.
  std::optional<int> DocumentIndex;
  /// "" or "default" (also "libfyaml"): the default engine; "yamlpath": the path-query engine.
  std::string Engine;
  /// The file: a path, a "file://" path, a "manifest://" path (read only) or, for
  /// sources and conditions, an http(s) address; a glob pattern with SearchPattern.
  std::string File;
  /// Several files, each as File.
  std::vector<std::string> Files;
  /// The key to read, check or write ("image.tag", "$.image.tag").
  std::string Key;
  /// Several keys to write (targets only).
  std::vector<std::string> Keys;
  /// The value to write or expect in place of the source's value.
  std::string Value;
  /// Condition only: check that the key exists, not its value.
  bool KeyOnly = false;
  /// File and Files are glob patterns; files and keys that do not match are skipped.
  bool SearchPattern = false;
  /// Target only: create the key when it is missing.
  bool CreateMissingKey = false;
  /// Target only: append the value to the sequence at the key.
  bool AppendToArray = false;
  /// Target only: a comment written after the value.
  std::string Comment;

  /// The combined validation error, or none.
  Status Validate() const;
  /// {Key} when Key is set, else Keys.
  std::vector<std::string> getKeys() const;

  static const record::Fields<Spec>& fields();
};

/// One step of a key written as a "$"-rooted path.
struct pathElement {
  std::string raw;     ///< the step as written, with its "." or brackets
  std::string name;    ///< a key step's name, quotes and escapes removed
  bool isKey = false;  ///< a plain or quoted key step
};

/// Rewrites a manifest key ("image.tag", "a\.b.c") into a path rooted at "$."
/// ("$.image.tag", "$.'a.b'.c"), warning when it had to change it.
std::string sanitizeYamlPathKey(const std::string& key);
/// The steps of a "$"-rooted key.
Result<std::vector<pathElement>> splitYamlPathKey(const std::string& key);
/// "$" and the raw texts of the first `n` elements.
std::string pathPrefix(const std::vector<pathElement>& elements, size_t n);
/// The number of list levels in which a search wraps the key's matches.
Result<int> multiMatchDepth(const std::string& key);
/// One error listing the problems a condition found in its files.
Error errorsToError(const std::vector<Error>& errors);

/// The resource.
class Yaml : public core::pipeline::resource::Resource {
 public:
  /// Decodes (keys matched without regard to case), rewrites the keys,
  /// validates and indexes the files.
  static Result<std::unique_ptr<Yaml>> New(const Value& spec);
  /// The same from a settings record (the Helm chart resource builds one).
  static Result<std::unique_ptr<Yaml>> New(Spec spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The settings without DocumentIndex and Comment.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Writes the value at every key of every file. Every edit is computed
  /// first; files are written only when all succeeded, and only those whose
  /// content changes. In dry run nothing is written.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  /// The decoded settings, keys rewritten.
  const Spec& spec() const { return spec_; }

 private:
  // The operations themselves; the public ones mask the user information of
  // addresses in every text they give back.
  Status source(const Resolver& resolver, core::result::Source& result);
  Status condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message);
  Status target(const std::string& source, const Resolver& resolver, bool dryRun, core::result::Target& result);

  struct file {
    std::string originalFilePath;  ///< as configured or matched, without "file://"
    std::string filePath;          ///< resolved: where it is read and written
    std::string content;           ///< as read; after a target, the new text
    bool changed = false;          ///< a target gave it a new text (no second copy is kept)
  };

  explicit Yaml(Spec spec);
  Status initFiles(const Resolver& resolver);
  Status UpdateAbsoluteFilePath(const Resolver& resolver);
  /// Reads every file; `checked`: their existence was just checked, so it is not looked up again.
  Status Read(bool checked = false);
  Status validateTargetFilePath();
  Result<std::pair<int, int>> goYamlTarget(const std::string& value, core::result::Target& result, bool dryRun);
  Result<std::pair<int, int>> goYamlPathTarget(const std::string& value, core::result::Target& result, bool dryRun);
  Status writeChangedFiles(bool dryRun);

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::map<std::string, file> files_;
};

}  // namespace korvatine::plugins::resources::yaml
