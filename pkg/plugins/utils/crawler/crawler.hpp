#pragma once
// What every autodiscovery crawler shares: the effective root directory and
// version filter, the checks of `ignore`/`only` rules (path globs, name maps
// with version constraints), the rendering of a manifest template, the
// escaping of crawled values for the place they take in a generated manifest,
// and short probes of external tools.
//
//   auto root = crawler::RootDir(spec.RootDir, rootDir, scmID);   // may clear scmID
//   crawler::RuleCheck c;
//   if (!rule.Path.empty()) c.add(crawler::MatchPath(root, relPath, rule.Path));
//   ... c.matches()
//   auto text = crawler::Render(kTemplate, params);

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"
#include "lib/template/template.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/vulnerability/vulnerability.hpp"

namespace korvatine::plugins::utils::crawler {

/// "no working directory defined".
inline const Error ErrNoWorkingDirectory("no working directory defined");

/// The directory a crawler works from: an absolute `rootdir` replaces
/// `rootDir` and drops `scmID` (with a warning), so that generated targets
/// edit the crawled file itself; otherwise `rootDir`.
std::string RootDir(const std::string& specRootDir, const std::string& rootDir, std::string& scmID);

/// The directory walked: `rootDir` joined with a relative `rootdir`.
std::string SearchDir(const std::string& rootDir, const std::string& specRootDir);

/// The path a generated target names for `relPath`, relative to the root
/// directory `rootDir` that RootDir gave: with an absolute `rootdir` the
/// crawled path itself, absolute, as no SCM checkout holds it; otherwise
/// `relPath`.
std::string TargetPath(const std::string& specRootDir, const std::string& rootDir, const std::string& relPath);

/// The filter of the generated sources: the given one, or semver "*" (with a
/// debug line) when none is given.
core::versionfilter::Filter VersionFilter(const core::versionfilter::Filter& given);

/// `path` relative to `base` (both absolute or both relative, cleaned).
Result<std::string> RelativePath(const std::string& base, const std::string& path);

/// The verdicts of one rule: it matches when every criterion it sets holds.
class RuleCheck {
 public:
  void add(bool verdict) { all_ = all_ && verdict; }
  bool matches() const { return all_; }

 private:
  bool all_ = true;
};

/// The `path` criterion: a glob over the path relative to the root, or, for a
/// pattern beginning with "/", over the root joined with it. A malformed
/// pattern is logged at error level and does not match.
bool MatchPath(const std::string& rootDir, const std::string& relPath, const std::string& pattern);

/// The name-map criterion: `name` is a key whose constraint is empty or
/// accepts `version` (by text equality when either does not parse).
bool MatchNameVersion(const std::map<std::string, std::string>& names, const std::string& name,
                      const std::string& version);

/// Renders `text` as the template "manifest" (standard actions only) on `data`.
Result<std::string> Render(std::string_view text, const Value& data);

/// A crawler's manifest template, parsed once (Render without the parse).
class ManifestTemplate {
 public:
  explicit ManifestTemplate(std::string_view text);
  /// With `funcs` beside the standard actions.
  ManifestTemplate(std::string_view text, const tmpl::FuncMap& funcs);
  ~ManifestTemplate();
  /// The parse error, or the output on `data`.
  Result<std::string> Render(const Value& data) const;
  /// The same on data already in the template's form.
  Result<std::string> Render(const tmpl::Val& data) const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// ---------------------------------------------------------------- escaping

/// Every "{{" and "}}" written so that the manifest's own rendering gives
/// them back literally: each run of braces holding one becomes the action
/// {{ "<run>" }}.
std::string TemplateLiteral(std::string_view value);
/// How far the continuation of a single-quoted scalar broken over lines is
/// indented: deeper than any key of a stored template.
inline constexpr int kContinuationIndent = core::pipeline::config::kYamlQuoteContinuationIndent;
/// Inside a single-quoted YAML scalar: quotes doubled, and each line break
/// ("\n", "\r\n" or "\r") written as a blank line with the next line
/// indented by `indent`, which folding reads back as one "\n". Blanks next
/// to a break are folded away by YAML whatever the writer does.
std::string InSingleQuotes(std::string_view value, int indent = kContinuationIndent);
/// Inside a double-quoted YAML scalar: backslash, quote and control
/// characters escaped.
std::string InDoubleQuotes(std::string_view value);
/// `value` holds "{{" or "}}": a template of the crawled file fills it in
/// (a chart template, a generator's parameter), so it names nothing yet.
bool HoldsTemplateSyntax(std::string_view value);
/// A whole YAML scalar holding exactly `value`: single-quoted, escaped.
std::string Scalar(std::string_view value);
/// One shell word: single-quoted, inner quotes as '\''.
std::string ShellWord(std::string_view value);
/// `command` guarded so that a shell target runs it only outside dry runs,
/// for tools that have no dry-run switch of their own.
std::string OutsideDryRun(std::string_view command);

// ---------------------------------------------------------------- security mode

/// Defines "vulnerabilityoptions": the `url`, `minseverity` and `ignore` keys
/// of a generated vulnerability/osv spec (6 blanks in), from the parameter
/// `.Vulnerability` that VulnerabilityParams makes.
inline constexpr const char* kVulnerabilityOptionsTemplate = R"({{ define "vulnerabilityoptions" }}
{{- if .Vulnerability.URL }}
      url: "{{ .Vulnerability.URL }}"
{{- end }}
{{- if .Vulnerability.MinSeverity }}
      minseverity: "{{ .Vulnerability.MinSeverity }}"
{{- end }}
{{- if .Vulnerability.Ignore }}
      ignore:
{{- range .Vulnerability.Ignore }}
        - "{{ . }}"
{{- end }}
{{- end }}
{{- end }})";

/// The settings as that definition takes them, escaped for double quotes
/// (`strategy` is checked, never written).
Value VulnerabilityParams(const vulnerability::Spec& spec);

// ---------------------------------------------------------------- tools

/// How long a tool probe may run before it counts as not available.
inline constexpr std::chrono::seconds kProbeTimeout{30};

/// Runs `argv` (the program found on PATH) with this process's environment;
/// true when it exits 0 within `timeout`. `output` receives its standard
/// output, `errors` its standard error.
bool ProbeTool(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::shared_ptr<process::Runner>& runner = nullptr,
               std::chrono::milliseconds timeout = kProbeTimeout, std::string* errors = nullptr);
/// Runs `argv` as ProbeTool does (this process's environment, a session of
/// its own, killed at `timeout`) and gives how it ended.
Result<process::Outcome> RunProbe(const std::vector<std::string>& argv, const std::shared_ptr<process::Runner>& runner,
                                  std::chrono::milliseconds timeout);

}  // namespace korvatine::plugins::utils::crawler
