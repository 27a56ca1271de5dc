#pragma once
// What the crawlers share: the construction steps and the option keys they
// have in common (with their field declarations), the walk that lists the
// files to read and the loop over them, the checks and verdicts of `ignore`
// and `only` rules, key paths into crawled YAML, the template pieces every
// manifest repeats, and the template data that carries crawled values into a
// manifest template already escaped for the place each one takes.
//
// A crawler declares its own `MatchingRule` and `MatchingRules` (fields()
// through RuleFields, `Validate()` through RequireFields and matching
// through AnyRuleMatches), takes `ImageSpec<MatchingRules>` (image.hpp) or a
// `Spec` of its own derived from `SpecBase<MatchingRules>` whose fields()
// come from SpecFields, and then:
//
//   auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID,
//                                                {.digest = true, .filematch = {"Dockerfile"}});
//   ...
//   return common::CrawlFiles(crawl, "Dockerfile(s)", [&](const common::FileAt& at, auto& manifests) {
//     ... read at.path, and per item:
//     if (!common::Keep(spec.Ignore, spec.Only, matches, ignoredLine, notOnlyLine, at)) continue;
//     common::TemplateData data;  data.Text("ImageName", name); ...
//     if (auto m = common::RenderLogged(parsedTemplate, data)) manifests.push_back(std::move(*m));
//   });
//
// Escaping, once for all crawlers: every text field X of TemplateData is
// stored three times, so that the stored template picks the form of its place:
//   {{ .X }}     inside a single-quoted value: quotes doubled, "{{"/"}}"
//                written so that the manifest's run-time rendering gives them
//                back, line breaks as a blank line with an indented
//                continuation;
//   {{ .XKey }}  inside a double-quoted mapping key (keys are never rendered
//                at run time): backslash, quote and control characters escaped;
//   {{ .XRef }}  a whole template string literal inside a single-quoted
//                value, as in `{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}`.
// No crawled value can thus end its scalar, add a key or start a document.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/format/format.hpp"
#include "lib/record/record.hpp"
#include "lib/template/val.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/reader.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::common {

/// Decodes a crawler's option map into its `Spec` (keys without regard to
/// case, unknown keys ignored) and validates `Ignore`, then `Only`:
/// "invalid ignore spec: %w", "invalid only spec: %w".
template <class Spec>
Result<Spec> DecodeSpec(const Value& options) {
  auto spec = record::decodeAs<Spec>(options.is_null() ? Value::object() : options);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Ignore.Validate(); !st) return fail(errorf("invalid ignore spec: %w", st.error()));
  if (auto st = spec->Only.Validate(); !st) return fail(errorf("invalid only spec: %w", st.error()));
  return spec;
}

/// The shared keys of a crawler's `Spec`, as decoded.
struct Options {
  /// `rootdir`.
  std::string RootDir;
  /// `versionfilter`.
  core::versionfilter::Filter VersionFilter;
  /// `digest`; unset: the crawler's default.
  std::optional<bool> Digest;
  /// `filematch` (or `files`); empty: the crawler's default list.
  std::vector<std::string> FileMatch;
  /// `registrymappings`, for the crawlers that have the key.
  const utils::docker::RegistryMappings* RegistryMappings = nullptr;
};

/// The keys a crawler's `Spec` starts with, over the crawler's own rule
/// lists; the `Spec` derives from it and adds its own keys.
template <class Rules>
struct SpecBase {
  std::string RootDir;
  Rules Ignore;
  Rules Only;
  core::versionfilter::Filter VersionFilter;

  /// The shared keys, for NewCrawl.
  Options options() const { return Options{.RootDir = RootDir, .VersionFilter = VersionFilter}; }
};

/// The settings of a crawler that walks its root itself, without a Crawl.
struct RootSettings {
  /// The root directory; empty: no working directory.
  std::string rootDir;
  std::string scmID;
  std::string actionID;
  /// The filter in force.
  core::versionfilter::Filter versionFilter;
};

/// RootSettings of the keys `rootdir` (`settingRootDir`) and `versionfilter`,
/// for a crawl given `crawlRoot`: the filter
/// (utils::crawler::VersionFilter), then the root directory
/// (utils::crawler::RootDir, which may drop the SCM id). Logs nothing of an
/// empty root: each crawler says what that means for it.
RootSettings SettleRoot(const std::string& settingRootDir, const core::versionfilter::Filter& versionfilter,
                        const std::string& crawlRoot, const std::string& scmID, const std::string& actionID);

/// The shared keys of the settings `s` of a crawler of images: SpecBase's,
/// `digest`, `registrymappings` and the base-name patterns `files`.
template <class S>
Options ImageOptions(const S& s, const std::vector<std::string>& files = {}) {
  return Options{.RootDir = s.RootDir,
                 .VersionFilter = s.VersionFilter,
                 .Digest = s.Digest,
                 .FileMatch = files,
                 .RegistryMappings = &s.RegistryMappings};
}

/// A crawler's own defaults.
struct Defaults {
  bool digest = true;
  std::vector<std::string> filematch;
  /// Log an empty root directory as a warning instead of an error.
  bool warnNoRoot = false;
};

/// Where one found file stands.
struct FileAt {
  /// The path that was walked to.
  std::string path;
  /// Relative to the root directory: what rules and targets see.
  std::string relPath;
  /// Its base name and its directory (relative), for the messages.
  std::string base;
  std::string dir;
};

/// The settings in force, fixed by NewCrawl and never changed by a crawl.
struct Crawl {
  bool digest = false;
  /// The root directory: file paths are made relative to it.
  std::string rootDir;
  /// The directory walked: the root directory, or the part `rootdir` names.
  std::string searchDir;
  /// An absolute `rootdir` replaced the root directory handed
  /// to the crawler, which generated manifests still resolve paths against.
  bool rootReplaced = false;
  std::vector<std::string> filematch;
  std::string actionID;
  std::string scmID;
  /// The filter in force: the given one, or semver "*".
  core::versionfilter::Filter versionFilter;
  /// The `versionfilter` key was given (a field of it is set).
  bool versionFilterGiven = false;

  /// No working directory: the crawler finds nothing.
  bool empty() const { return rootDir.empty(); }
  /// The file a generated target names for `relPath`: `relPath`, or the
  /// absolute path when the root directory was replaced.
  std::string TargetFile(const std::string& relPath) const;
  /// The relative path, base name and directory of a walked file.
  Result<FileAt> Locate(const std::string& path) const;
};

/// The relative path (to `rootDir`), base name and directory of a walked file.
Result<FileAt> Locate(const std::string& rootDir, const std::string& path);

/// "rootdir %q leaves the root directory".
Error ErrRootDirOutside(const std::string& rootdir);

/// The construction steps after decoding: registry mappings validated
/// (their error unchanged), the root directory, the filter, `digest` and
/// the file patterns in force.
///
/// Root directory: a relative `rootdir` narrows the walk below the root; an
/// absolute one replaces the root, and an SCM id given with it is dropped
/// with the warning "rootdir %q is an absolute path, scmID %q will be
/// ignored" (targets edit the crawled files). A `rootdir` that climbs above where it starts
/// through ".." is refused. An empty root logs "no working directory defined"
/// and gives an empty Crawl, no error.
Result<Crawl> NewCrawl(const Options& options, const std::string& rootDir, const std::string& scmID,
                    const std::string& actionID, const Defaults& defaults);

/// The files below `searchDir` whose base name matches one of `patterns`,
/// each once, in walk order (entries of a directory in lexical order).
/// Logs "Looking for <what> in %q" and "%d potential <what> found" at debug
/// level; a malformed pattern is logged at error level and matches nothing.
/// Only a failed walk is an error.
Result<std::vector<std::string>> FindFiles(const std::string& searchDir, const std::vector<std::string>& patterns,
                                           std::string_view what);

/// What a crawler does with one found file: appends the manifests it gives.
using FileVisit = std::function<void(const FileAt&, std::vector<std::string>&)>;

/// For each of `files`: "parsing file %q" at debug level, its place below
/// `rootDir` (a file that cannot be made relative is logged and passed
/// over) and `visit`. The manifests of all, in order.
std::vector<std::string> VisitFiles(const std::string& rootDir, const std::vector<std::string>& files,
                                    const FileVisit& visit);

/// A crawl over the files of `crawl`: FindFiles on its search directory,
/// then VisitFiles. Nothing for an empty Crawl; only a failed walk is an
/// error.
Result<std::vector<std::string>> CrawlFiles(const Crawl& crawl, std::string_view what, const FileVisit& visit);

/// What a crawler reads for the run's store: the files below the search
/// directory of `crawl` whose base name matches one of `patterns` (those
/// FindFiles would list; none for an empty Crawl), of which it goes on with
/// the texts `uses` takes (none: all).
core::pipeline::autodiscovery::Reader ReaderOf(const Crawl& crawl, const std::vector<std::string>& patterns,
                               std::function<bool(std::string_view)> uses = {}, bool again = false);

/// False only when `text` provably holds none of `words`: none is in it, nor
/// a backslash (an escape could spell one; the YAML reader takes UTF-8 text
/// only). A crawler whose finds all need one of the words in the file passes
/// over a file without them instead of parsing it.
bool MayHold(std::string_view text, std::initializer_list<std::string_view> words);

/// False only when `text` provably holds none of `words`, read as YAML: none
/// is in it, nor does it once the escapes of double-quoted scalars are
/// decoded (a hexadecimal one, an escaped line break, space, quote, ...).
/// Unlike MayHold, a backslash that decodes to none of a word's characters (a
/// regular expression's "\d" or "\.") does not count: in a double-quoted
/// scalar that is an error, elsewhere it stands as written. The words hold no
/// white space, which is all a folded line break gives.
bool MaySpell(std::string_view text, std::initializer_list<std::string_view> words);

/// DecodeSpec, then NewCrawl on the settings' `options()`.
template <class Spec>
Result<std::pair<Spec, Crawl>> DecodeAndSettle(const Value& options, const std::string& rootDir,
                                               const std::string& scmID, const std::string& actionID,
                                               const Defaults& defaults);

// ---------------------------------------------------------------- settings fields

/// What the fields every crawler's `Spec` shares say: the rules of `ignore`
/// and `only` pick `items` ("dependencies", "images"); `versionFilter` is the
/// documentation of `versionfilter`.
struct FieldDocs {
  std::string_view items;
  std::string_view versionFilter = "version filter of the generated sources";
};

/// The field `name` of S held in `member`, which S may inherit (SpecBase).
template <class S, class M, class Base>
record::Field<S> fieldOf(std::string name, M Base::*member) {
  return record::field<S, M>(std::move(name), member);
}

/// `rootdir`.
template <class S>
record::Field<S> RootDirField() {
  return fieldOf<S>("RootDir", &S::RootDir).doc("directory to crawl, absolute or relative to the root").omitEmpty();
}
/// `ignore`, over `items`.
template <class S>
record::Field<S> IgnoreField(std::string_view items) {
  return fieldOf<S>("Ignore", &S::Ignore).doc(std::string(items) + " to leave out").omitEmpty();
}
/// `only`, over `items`.
template <class S>
record::Field<S> OnlyField(std::string_view items) {
  return fieldOf<S>("Only", &S::Only).doc("when set, the only " + std::string(items) + " to keep").omitEmpty();
}
/// `versionfilter`.
template <class S>
record::Field<S> VersionFilterField(std::string_view doc = FieldDocs{}.versionFilter) {
  return fieldOf<S>("VersionFilter", &S::VersionFilter).doc(std::string(doc)).omitEmpty();
}
/// `age`.
template <class S>
record::Field<S> AgeField(std::string_view doc = "release-age window of the generated sources") {
  return record::field("Age", &S::Age).doc(std::string(doc)).omitEmpty();
}
/// `vulnerability`.
template <class S>
record::Field<S> VulnerabilityField(
    std::string_view doc = "move dependencies to the lowest version without known vulnerabilities instead") {
  return record::field("Vulnerability", &S::Vulnerability).doc(std::string(doc)).omitEmpty();
}

/// The fields of a crawler's `Spec` in their usual order: `rootdir`,
/// `ignore`, `only`, `versionfilter`, then the crawler's own `rest`; a
/// crawler whose own keys come before `versionfilter` names them in
/// `beforeFilter`.
template <class S>
record::Fields<S> SpecFields(const FieldDocs& docs, std::initializer_list<record::Field<S>> rest = {},
                             std::initializer_list<record::Field<S>> beforeFilter = {}) {
  std::vector<record::Field<S>> all{RootDirField<S>(), IgnoreField<S>(docs.items), OnlyField<S>(docs.items)};
  all.insert(all.end(), beforeFilter.begin(), beforeFilter.end());
  all.push_back(VersionFilterField<S>(docs.versionFilter));
  all.insert(all.end(), rest.begin(), rest.end());
  return record::Fields<S>(std::move(all));
}

/// `path` of an `ignore` or `only` rule: "glob matched against <over>".
template <class R>
record::Field<R> RulePathField(std::string_view over) {
  return record::field("Path", &R::Path).doc("glob matched against " + std::string(over)).omitEmpty();
}

/// A rule's map of names to version constraints, `key` naming what the map's
/// keys are: "<key> to version constraint; an empty constraint matches every
/// version".
template <class R, class M>
record::Field<R> ConstraintsField(std::string name, M R::*member, std::string_view key) {
  return record::field(std::move(name), member)
      .doc(std::string(key) + " to version constraint; an empty constraint matches every version")
      .omitEmpty();
}

/// The fields of an `ignore` or `only` rule: `path` (RulePathField of
/// `over`), then the rule's own `rest`.
template <class R>
record::Fields<R> RuleFields(std::string_view over, std::initializer_list<record::Field<R>> rest) {
  std::vector<record::Field<R>> all{RulePathField<R>(over)};
  all.insert(all.end(), rest.begin(), rest.end());
  return record::Fields<R>(std::move(all));
}

// ---------------------------------------------------------------- rules

using utils::crawler::MatchPath;
using utils::crawler::RuleCheck;

/// A list criterion: one entry equals `value`. Logs "<what> %q matching rule %q".
bool MatchEqual(std::string_view what, const std::string& value, const std::vector<std::string>& entries);
/// A list criterion: `value` begins with one entry. Logs as MatchEqual.
bool MatchPrefix(std::string_view what, const std::string& value, const std::vector<std::string>& entries);

/// "rule %d has no valid fields (<fields> must be specified)".
Error ErrNoValidFields(size_t rule, std::string_view fields);

/// The rule list's check: the first rule of `rules` for which `unset` holds
/// (it sets none of `fields`) fails with ErrNoValidFields.
template <class Rules, class Unset>
Status RequireFields(const Rules& rules, std::string_view fields, Unset unset) {
  for (size_t i = 0; i < rules.size(); ++i)
    if (unset(rules[i])) return fail(ErrNoValidFields(i + 1, fields));
  return {};
}

/// Whether a rule of `rules` matches: its `path` glob (MatchPath of
/// `relPath` on `rootDir`), when set, and the criteria `criteria(rule,
/// check)` adds all hold.
template <class Rules, class Criteria>
bool AnyRuleMatches(const Rules& rules, const std::string& rootDir, const std::string& relPath, Criteria criteria) {
  for (const auto& rule : rules) {
    RuleCheck check;
    if (!rule.Path.empty()) check.add(MatchPath(rootDir, relPath, rule.Path));
    criteria(rule, check);
    if (check.matches()) return true;
  }
  return false;
}

/// Applies `ignore` (when not empty) then `only` (when not empty) to one
/// item; `matches(rules)` tells whether a rule list matches it. A dropped
/// item logs `ignored` or `notOnly` at debug level, formatted with the
/// file's base name and directory.
template <class Rules, class Matches>
bool Keep(const Rules& ignore, const Rules& only, Matches matches, std::string_view ignored, std::string_view notOnly,
          const FileAt& at);

/// The key path step of a mapping key: ".name" when the key is made of
/// letters, digits, "-" and "_", otherwise ".'name'" with quote and
/// backslash escaped by a backslash.
std::string KeySegment(std::string_view key);

// ---------------------------------------------------------------- templates

/// The `versionfilter` of a generated source (6 blanks in), from the fields
/// <prefix>VersionFilterKind, <prefix>VersionFilterPattern and
/// <prefix>VersionFilterRegex (written for the regex kinds only), each
/// value between `quote`s.
std::string VersionFilterTemplate(std::string_view prefix = "", char quote = '\'');

/// The `age` window of a generated source (6 blanks in), from the fields
/// SourceAge.Minimum and SourceAge.Maximum, only when one is set.
inline constexpr const char* kSourceAgeTemplate = R"(
{{- if or .SourceAge.Minimum .SourceAge.Maximum }}
      age:
{{- if .SourceAge.Minimum }}
        minimum: '{{ .SourceAge.Minimum }}'
{{- end }}
{{- if .SourceAge.Maximum }}
        maximum: '{{ .SourceAge.Maximum }}'
{{- end }}
{{- end }})";

/// `actions` with one entry keyed by the single-quoted field `ActionID` and
/// titled by the field `TargetName`, only when there is an action id.
inline constexpr const char* kTargetTitledActions = R"(
{{- if .ActionID }}
actions:
  '{{ .ActionID }}':
    title: '{{ .TargetName }}'
{{- end }}
)";

/// The head of a manifest template: its `name` (a template text for a
/// single-quoted value), then kTargetTitledActions.
std::string HeadTemplate(std::string_view name);
/// HeadTemplate of the field ManifestName, then `sources` opening with the entry keyed
/// `sourceKey` (a template text) and named by the field SourceName; the
/// crawler goes on with that source's `kind`.
std::string ManifestHeadTemplate(std::string_view sourceKey);

/// The rest of a `vulnerability/osv` source (its `kind` on, 4 blanks in)
/// and the condition `vulnerable`, named `name` (a template text), that
/// fails when the version in use has known vulnerabilities; both read the
/// template "osv" the crawler defines.
std::string VulnerableTemplate(std::string_view name);

/// The `scmid` line of a generated resource (4 blanks in), only when there
/// is an SCM (the field `ScmID`).
inline constexpr const char* kScm = R"(
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }})";

/// A crawled or configured text for a single-quoted scalar of a stored
/// template: "{{"/"}}" written so that the manifest's rendering gives them
/// back, quotes doubled (the `{{ .X }}` form of TemplateData).
std::string sq(std::string_view value);
/// The same for a double-quoted scalar: backslash, quote and control
/// characters escaped.
std::string dq(std::string_view value);

/// The record a manifest template runs on (see the header comment), kept in
/// the template's own form so that a render converts nothing.
class TemplateData {
 public:
  TemplateData();
  /// Sets the text field `field` (and `fieldKey`, `fieldRef`).
  TemplateData& Text(const std::string& field, std::string_view value);
  /// Sets the text fields <prefix>Username, <prefix>Password and
  /// <prefix>Token.
  TemplateData& Credentials(const std::string& prefix, const utils::docker::InlineKeyChain& keys);
  /// Sets a flag (true renders an `if`).
  TemplateData& Flag(const std::string& field, bool on);
  /// Sets `field` to `value` as given: its escaping is the caller's.
  TemplateData& Set(const std::string& field, const Value& value);
  /// What a template renders on.
  const tmpl::Val& data() const { return data_; }
  /// The record as data (to nest it in another one).
  Value value() const { return data_.toValue(); }

 private:
  tmpl::Val data_;
};

/// `manifest` rendered on `data`; a failed render is logged at debug level
/// and gives none (the item is passed over).
std::optional<std::string> RenderLogged(const utils::crawler::ManifestTemplate& manifest, const TemplateData& data);

// ---------------------------------------------------------------- details

void logDropped(std::string_view line, const FileAt& at);

template <class Spec>
Result<std::pair<Spec, Crawl>> DecodeAndSettle(const Value& options, const std::string& rootDir,
                                               const std::string& scmID, const std::string& actionID,
                                               const Defaults& defaults) {
  auto spec = DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  auto crawl = NewCrawl(spec->options(), rootDir, scmID, actionID, defaults);
  if (!crawl) return fail(crawl.error());
  return std::pair<Spec, Crawl>{std::move(*spec), std::move(*crawl)};
}

template <class Rules, class Matches>
bool Keep(const Rules& ignore, const Rules& only, Matches matches, std::string_view ignored, std::string_view notOnly,
          const FileAt& at) {
  if (!ignore.empty() && matches(ignore)) {
    logDropped(ignored, at);
    return false;
  }
  if (!only.empty() && !matches(only)) {
    logDropped(notOnly, at);
    return false;
  }
  return true;
}

}  // namespace korvatine::plugins::autodiscovery::common
