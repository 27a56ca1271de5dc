#pragma once
// Rendering a manifest as a template before it is decoded: the values of the
// run (values files, SOPS-encrypted secrets files and inline values, merged
// in that order, later over earlier) are the template's data, and template
// errors are traced back to the file and line the author wrote.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cue/cue.hpp"
#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/config/fragment.hpp"

namespace korvatine::core::pipeline::config {

/// The `shellquote` function of manifests: the text as one shell word; a
/// source reference still waiting for its value (`{{ source "x" }}`) is
/// written back as `{{ source "x" | shellquote }}`, so the value is quoted
/// once it is known.
std::string ShellQuoteFunction(std::string_view text);

/// How far the continuation of a single-quoted scalar broken over lines is
/// indented by YamlQuote: deeper than any key of a generated manifest.
inline constexpr int kYamlQuoteContinuationIndent = 16;

/// The text as the inside of a single-quoted YAML scalar: quotes doubled, and
/// each line break ("\n", "\r\n" or "\r") written as a blank line with the
/// next line indented by `indent`, which folding reads back as one "\n"
/// (blanks next to a break are folded away by YAML whatever the writer does).
std::string YamlQuote(std::string_view text, int indent = kYamlQuoteContinuationIndent);

/// The `yamlquote` function of manifests: YamlQuote; a source reference still
/// waiting for its value is written back as `{{ source "x" | yamlquote }}`, as
/// `shellquote` does.
std::string YamlQuoteFunction(std::string_view text);

/// Looks up an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The rendering context of one manifest file.
struct Template {
  /// The template's name; "cfg" when empty.
  std::string ManifestFile;
  std::vector<std::string> ValuesFiles;
  /// YAML texts, each a mapping.
  std::vector<std::string> ValuesInline;
  std::vector<std::string> SecretsFiles;
  /// What the values files gave, merged.
  Value Values = Value::object();
  /// What the secrets files gave, merged.
  Value Secrets = Value::object();
  /// Which lines of the rendered text came from which file.
  std::vector<manifestFragment> Fragments;
  /// Directory in which values files given by a bare file name are opened.
  std::string FileSystemRoot;
  /// Environment of `requiredEnv` and of the SOPS key lookup; empty: the process environment.
  EnvLookup LookupEnv;

  /// Renders the text of a YAML manifest with the merged values.
  Result<std::string> NewStringTemplate(std::string_view text);

  /// Compiles the text of a CUE manifest with the merged values as the
  /// definition `#values` in scope. Compilation problems stay inside the
  /// result and surface when it is decoded.
  Result<cue::Instance> NewCueTemplate(std::string_view text);

  /// The template name: the manifest file, or "cfg".
  std::string name() const { return ManifestFile.empty() ? "cfg" : ManifestFile; }

  /// Reads values files, secrets files and inline values; the merged map.
  Result<Value> readAllValues();
  /// Reads `files` in order, each merged over the ones before.
  Result<Value> readValuesFiles(const std::vector<std::string>& files, bool secret);
  /// Reads one values (or, with `secret`, SOPS-encrypted) file into `destination`.
  Status readFile(const std::string& path, Value& destination, bool secret);
  /// Decodes inline YAML mappings, each merged over the ones before.
  Result<Value> readValuesInline(const std::vector<std::string>& texts);

  /// The value of an environment variable, empty when unset.
  std::optional<std::string> getenv(const std::string& name) const;
};

/// The texts of every scalar among `secrets` (strings, numbers, booleans
/// excluded), longest first, without duplicates.
std::vector<std::string> secretLeaves(const Value& secrets);

/// Deep merge with override of `maps`, in order, over an empty map: where
/// both values are maps they merge key by key, otherwise the later value
/// wins. A value that is not a map is logged and skipped.
Value mergeValueFile(const std::vector<Value>& maps);

}  // namespace korvatine::core::pipeline::config

namespace korvatine::core::pipeline::config {

/// Refuses a re-rendering that turned a value into a "manifest://" path: such
/// paths must be written in the manifest itself. `before` and `after` are the
/// document before and after rendering.
Status checkInjectedManifestPaths(const Value& before, const Value& after);

/// The first place, by dotted key path ("targets.app.spec.file", "x[2]"),
/// where `after` holds a "manifest://" text that `before` did not already
/// hold at the same place as a "manifest://" text.
std::optional<std::string> injectedManifestPath(const Value* before, const Value& after, const std::string& path);

}  // namespace korvatine::core::pipeline::config
