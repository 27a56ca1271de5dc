#pragma once
// The "helmchart" resource kind: versions of a chart published in a chart
// repository (an index served over HTTP or HTTPS, or kept on disk) or in an
// OCI registry, checked as a condition, and, as a target, a value written
// into a file of a chart directory followed by the bump of the chart's own
// version (and appVersion when asked) in its Chart.yaml.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/oci/credentials.hpp"
#include "lib/oci/reference.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::resources::helm {

/// A target whose settings cannot be used; each problem is logged first.
inline const Error ErrWrongConfig("wrong helm configuration");

/// The manifest keys of the kind.
struct Spec {
  /// The file of the chart directory a target edits; "values.yaml" when empty.
  std::string File;
  /// The key a target sets in that file, in the key syntax of the yaml kind.
  std::string Key;
  /// Sources and conditions: the chart's name; targets: the chart directory.
  std::string Name;
  /// The target leaves out the dependency update.
  bool SkipPackaging = false;
  /// Where versions are read: "oci://host/path", an http(s) repository, or a
  /// repository directory (or its index.yaml) on disk, optionally "file://".
  std::string URL;
  /// Written by a target instead of the source value.
  std::string Value;
  /// Checked by a condition; empty: the source value.
  std::string Version;
  /// How a target bumps the chart version: a comma-separated list of major,
  /// minor and patch, or one of auto and none; "minor" when empty.
  std::string VersionIncrement;
  /// The target also sets the chart's appVersion to the written value.
  bool AppVersion = false;
  core::versionfilter::Filter VersionFilter;
  /// All three for an OCI registry; username and password for Basic
  /// authentication to an http(s) repository.
  utils::docker::InlineKeyChain InlineKeyChain;

  static const record::Fields<Spec>& fields();
};

/// One published version of a chart, as a repository index lists it.
struct ChartVersion {
  std::string Name;
  std::string Version;
  std::string AppVersion;
  std::string Description;
  std::string Home;
  std::string KubeVersion;
  std::vector<std::string> Sources;
  std::vector<std::string> URLs;
  std::string Digest;
  /// As written in the index (an RFC 3339 time).
  std::string Created;
  std::map<std::string, std::string> Annotations;

  static const record::Fields<ChartVersion>& fields();
};

/// A chart repository index.
struct IndexFile {
  std::string APIVersion;
  std::string Generated;
  /// Chart name to its versions; newest first once loaded.
  std::map<std::string, std::vector<ChartVersion>> Entries;

  /// The entry of `name` for `version`: an entry with exactly that text,
  /// else the first (newest) whose version satisfies `version` read as a
  /// constraint; an empty version means any release version.
  Result<ChartVersion> Get(const std::string& name, const std::string& version) const;
  /// Orders every chart's versions newest first by semantic-version
  /// precedence, texts that are no version last; a stable sort.
  void SortEntries();

  static const record::Fields<IndexFile>& fields();
};

/// Parses an index (YAML, so JSON too), orders it and checks its apiVersion.
Result<IndexFile> loadIndex(std::string_view data);

/// The chart metadata a target reads from Chart.yaml.
struct Metadata {
  std::string Version;
  std::string AppVersion;

  static const record::Fields<Metadata>& fields();
};
/// The first document of a Chart.yaml; empty fields for an empty file.
Result<Metadata> parseMetadata(std::string_view data);

/// The problems of a version-increment setting, in list order.
std::vector<std::string> validateVersionIncrement(const std::string& rules);

/// Applies the increment `rules` to `start`. `oldValue` and `newValue` are
/// the values before and after the edit, which "auto" compares.
Result<std::string> incrementVersion(const std::string& start, const std::string& rules, const std::string& oldValue,
                                     const std::string& newValue);

/// An address as every text shows it: user information masked, and the
/// values of its query too.
std::string maskURL(const std::string& address);

/// One record of the chart hub's change annotation.
struct change {
  /// A category such as added or fixed.
  std::string Kind;
  std::string Description;

  static const record::Fields<change>& fields();
};

/// The change annotation as Markdown: records grouped by kind, a plain list
/// of texts as one list; anything else unchanged.
std::string parseChangeAnnotation(const std::string& annotation);
/// "\n## <Kind>\n\n" and "* <description>\n" lines, kinds in byte order.
std::string renderChanges(const std::vector<change>& changes);
/// The first character in title case.
std::string capitalize(const std::string& text);

/// True for a plain-HTTP address off this machine: credentials sent there
/// travel in the clear.
bool credentialsInClear(const std::string& address);

/// The resource.
class Chart : public core::pipeline::resource::Resource {
 public:
  /// Decodes (keys matched without regard to case), completes the version
  /// filter (kind "semver" by default) and checks the inline credentials.
  static Result<std::unique_ptr<Chart>> New(const Value& spec);

  /// The notes of the versions above `from` up to `to`: the chart hub's change
  /// annotations of the index entries, else the forge releases of the
  /// entry's "Chart Source" link, else a text made of the entry; none for
  /// charts that are not in an http(s) repository.
  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The settings with `url` masked and without the credentials.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  /// The forms of source and condition for an "oci://" url.
  Status OCISource(core::result::Source& result);
  Status OCICondition(const std::string& source, bool& pass, std::string& message);

  /// The index of an http(s) repository; an answer with status 400 or above
  /// is an error.
  Result<IndexFile> GetRepoIndexFromURL();
  /// The index of a repository on disk.
  Result<IndexFile> GetRepoIndexFromFile(const Resolver& resolver);

  /// Fills in the defaults of `file` and `versionincrement` and logs every
  /// problem of a target's settings; ErrWrongConfig when there is any.
  Status ValidateTarget();
  std::vector<std::string> validateVersionInc();
  /// Chart.yaml after the values changed: appVersion when asked, then the
  /// version bumped from the source branch's version (with an SCM) or the
  /// working copy's, never below the working copy's.
  Status MetadataUpdate(const std::string& value, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                        core::result::Target& result);
  Status metadataYamlPathUpdate(const std::string& yamlPath, const std::string& value, ScmHandler* scm,
                                const Resolver& resolver, bool dryRun, core::result::Target& result);
  /// Removes a stale requirements.lock when the target edits requirements.yaml.
  Status RequirementsUpdate(const std::string& chartDirectory);
  /// Fetches the chart's dependencies into its charts directory and writes
  /// its lock file again, with progress lines in `out`.
  Status DependencyUpdate(std::string& out, const std::string& chartDirectory);

  core::result::Changelogs getChangelogsFromArtifactHubAnnotations(const std::string& from, const std::string& to,
                                                                    const IndexFile& index) const;
  core::result::Changelogs getChangelogsFromForgeReleases(const std::string& from, const std::string& to,
                                                          const IndexFile& index) const;
  core::result::Changelogs getChangelogFromGitHub(const std::string& sourceLink, const std::string& from,
                                                  const std::string& to) const;
  /// Without the notes whose title does not begin with the chart's name,
  /// and without the one titled `tag`.
  core::result::Changelogs excludeOtherReleases(const core::result::Changelogs& notes, const std::string& tag) const;
  /// The release tag of a chart version: "<name>-<version>".
  std::string getLongVersion(const std::string& version) const;

  const Spec& spec() const { return spec_; }
  /// What the last source run found.
  const core::versionfilter::Version& foundVersion() const { return foundVersion_; }

 private:
  Chart() = default;
  Status source(const Resolver& resolver, core::result::Source& result);
  Status condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message);
  Status target(const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result);
  Result<oci::Reference> ociReference(const std::string& text) const;
  std::string ociRepository() const;

  Spec spec_;
  /// Registry requests have a transport of their own: the proxy comes from
  /// the environment only.
  utils::docker::RegistryAccess registry_;
  core::versionfilter::Version foundVersion_;
  core::versionfilter::Filter versionFilter_;
};

/// The path a target opens for `path` (relative to the resolver's base; an
/// absolute one rooted in the SCM's working directory), refused when it
/// leaves that directory.
Result<std::string> resolveChartPath(const Resolver& resolver, const std::string& path);
/// `path` as handed on to a resolver: rooted in the SCM's working directory
/// when the resolver confines paths.
std::string rootedPath(const Resolver& resolver, const std::string& path);

}  // namespace korvatine::plugins::resources::helm
