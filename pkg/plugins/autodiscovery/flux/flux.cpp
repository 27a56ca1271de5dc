/*
 * Finds Flux HelmRelease and OCIRepository resources in YAML files and renders an update manifest
 * for those it can follow. The crawl has two passes: DiscoverManifests first decodes the matched
 * files, gathering the HelmRepository objects and the places of the other two kinds; then the two
 * discover methods read those files again and render. The order matters, because a release gives
 * just the name and namespace of its repository, which may stand in another file. The document
 * index from loadKind goes into the manifest, since one file can hold many resources. Trouble with
 * a single file or resource is logged and skipped.
 */
#include "pkg/plugins/autodiscovery/flux/flux.hpp"

#include <algorithm>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::flux {

namespace log = ::korvatine::core::log;
namespace dockerimage = resources::dockerimage;

namespace {

// kind + "." + the group of apiVersion ("group/version"); empty without a group.
std::string kindGroup(const std::string& apiVersion, const std::string& kind) {
  // For helm.toolkit.fluxcd.io/v2 and HelmRelease the result is
  // HelmRelease.helm.toolkit.fluxcd.io, so the API version plays no part in the comparison. A
  // plain v1, or a value with two slashes, gives the empty string, which equals none of the wanted
  // kinds.
  size_t slash = apiVersion.find('/');
  if (slash == std::string::npos || apiVersion.find('/', slash + 1) != std::string::npos) return "";
  return kind + "." + apiVersion.substr(0, slash);
}

// Every kind looked for is in a fluxcd.io group; what a parse or decode
// would say of another file is only shown at debug level.
bool usable(std::string_view text) { return log::IsDebug() || common::MaySpell(text, {"fluxcd.io"}); }

// The documents of `path` decoded into T, by index, those of kind `want`.
template <class T>
Result<std::map<size_t, T>> loadKind(const std::string& path, const std::string& want) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadUsed(path, usable);
  if (!content) return fail(errorf("opening file %s: %w", path, content.error()));
  // The text was read but turned down by usable, which is an empty result and not an error.
  if (!*content) return std::map<size_t, T>{};
  auto stream = core::pipeline::autodiscovery::fswalk::ParseYAML(path, **content);
  const auto& docs = stream->docs();
  if (!docs) return fail(errorf("loading yaml document #%d from %q: %w", 1, path, docs.error()));
  std::map<size_t, T> out;
  // The index counts the documents of the whole stream, null ones and other kinds included,
  // because the manifest addresses the document by this position. In a file with a ConfigMap, an
  // empty document and a HelmRelease, the release is stored under 2.
  for (size_t i = 0; i < docs->size(); ++i) {
    const auto& v = stream->value(i).value;
    if (!v) return fail(errorf("marshaling yaml document #%d from %q: %w", i + 1, path, v.error()));
    if (v->is_null()) continue;
    // A document is decoded into T before its kind is compared, so one of another kind whose
    // fields do not fit T fails the whole file for this kind. The callers then log it and go on
    // with the next kind or file.
    auto rec = record::decodeAs<T>(*v, {.exactKeys = true});
    if (!rec) return fail(errorf("decoding yaml document #%d from %q: %w", i + 1, path, rec.error()));
    if (kindGroup(rec->APIVersion, rec->Kind) == want) out.emplace(i, std::move(*rec));
  }
  return out;
}

using common::kScm;

// Rendered once per release, so the fixed id helmrelease cannot clash inside a manifest. The
// condition checks the chart name in the same file and document that the target writes to. {{ "{{"
// }} comes out as a plain {{, which leaves the source expression for the pipeline to evaluate. The
// token line appears just when a token was found.
const std::string& helmReleaseTemplate() {
  static const std::string t =
      std::string(R"(name: 'deps(flux): bump Helmrelease "{{ .ChartName }}"')") +
      common::ActionsTemplate(R"(deps: update Helm chart to {{ "{{" }} source "helmrelease" {{ "}}" }})") +
      R"(sources:
  helmrelease:
    name: 'Get latest "{{ .ChartName }}" Helm chart version'
    kind: 'helmchart'
    spec:
      name: '{{ .ChartName }}'
      url: '{{ .ChartRepository }}'
{{- if .Token }}
      token: '{{ .Token }}'
{{- end }})" + common::VersionFilterTemplate() + R"(
conditions:
  helmrelease:
    name: 'Ensure Helm Chart name "{{ .ChartName }}"'
    kind: 'yaml'
    disablesourceinput: true)" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '$.spec.chart.spec.chart'
      value: '{{ .ChartName }}'
      documentindex: {{ .TargetYAMLDocument }}
targets:
  helmrelease:
    name: 'deps(flux): bump Helmrelease "{{ .ChartName }}"'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '$.spec.chart.spec.version'
      documentindex: {{ .TargetYAMLDocument }}
    sourceid: 'helmrelease'
)";
  return t;
}

// What a manifest follows: Tag raises the tag alone, Digest keeps the tag and refreshes its
// digest, and TagAndDigest finds a newer tag and then the digest of that tag.
enum class Shape { Tag, Digest, TagAndDigest };

const std::string& ociTemplate(Shape shape) {
  // Joins the text for one shape piece by piece. A piece may refer to the source oci only in the
  // shapes that define it, so a change to one condition below has to be carried through the title,
  // the sources, the mirror condition and the targets.
  auto make = [](Shape s) {
    std::string t = R"(name: 'deps(flux): bump ociRepository "{{ .OCIName }}"')";
    t += common::ActionsTemplate(
        s == Shape::Tag      ? R"(deps: update OCI repository to {{ "{{" }} source "oci" {{ "}}" }})"
        : s == Shape::Digest ? R"(deps: update OCI repository digest for {{ .OCIName }}:{{ .OCIVersion }})"
                             : R"(deps: update OCI repository digest for {{ .OCIName }}:{{ "{{" }} source "oci" {{ "}}" }})");
    t += "sources:";
    // Without a tag source, the digest shape uses the tag from the file, .OCIVersion, wherever the
    // others use the result of oci.
    if (s != Shape::Digest)
      t += R"(
  oci:
    name: 'Get latest "{{ .SourceOCIName }}" OCI artifact tag'
    kind: 'dockerimage'
    spec:
      image: '{{ .SourceOCIName }}'
      tagfilter: '{{ .TagFilter }}')" +
           common::VersionFilterTemplate() + common::CredentialsTemplate("Registry");
    // In the combined shape the digest is asked for the tag that oci finds, so dependson has to
    // put oci first. The transformer cuts the leading @, because spec.ref.digest holds the bare
    // digest, such as sha256:ab and not @sha256:ab.
    if (s != Shape::Tag)
      t += R"(
  oci-digest:
    name: 'Get latest "{{ .SourceOCIName }}" OCI artifact digest'
    kind: 'dockerdigest'
    spec:
      image: '{{ .SourceOCIName }}'
      tag: ')" +
           std::string(s == Shape::Digest ? "{{ .OCIVersion }}" : R"({{ "{{" }} source "oci" {{ "}}" }})") + R"('
      hidetag: true)" + common::CredentialsTemplate("Registry") +
           (s == Shape::TagAndDigest ? "\n    dependson:\n      - 'oci'" : "") + R"(
    transformers:
      - trimprefix: '@')";
    // The mirror must hold exactly what the targets will write. With a digest the value is put
    // together as tag@digest, so tag 1.2 and digest sha256:ab are checked as 1.2@sha256:ab. The
    // tag part comes from the source oci in the combined shape and from a fixed prefix in the
    // digest shape; the tag shape needs no prefix.
    t += R"(
{{- if .MirrorCondition }}
conditions:
  oci-mirror:
    name: 'check OCI artifact "{{ .OCIName }}:{{ if .MirrorPrefixFromSource }}{{ "{{" }} source "oci" {{ "}}" }}@{{ else }}{{ .MirrorConditionPrefix }}{{ end }}{{ "{{" }} source {{ .MirrorConditionSourceIDRef }} {{ "}}" }}" is available on the mirror'
    kind: 'dockerimage'
    sourceid: '{{ .MirrorConditionSourceID }}'
    spec:
      image: '{{ .OCIName }}')" + common::CredentialsTemplate("Mirror") + R"(
{{- if or .MirrorPrefixFromSource .MirrorConditionPrefix }}
    transformers:
      - addprefix: '{{ if .MirrorPrefixFromSource }}{{ "{{" }} source "oci" {{ "}}" }}@{{ else }}{{ .MirrorConditionPrefix }}{{ end }}'
{{- end }}
{{- end }}
targets:)";
    // Builds one yaml target that rewrites a single key of the document. The combined shape uses
    // it twice, since tag and digest are separate keys under spec.ref.
    auto target = [](const char* id, const char* name, const char* key, const char* sourceID) {
      return std::string("\n  ") + id + ":\n    name: '" + name + "'\n    kind: 'yaml'" + kScm +
             "\n    spec:\n      file: '{{ .File }}'\n      key: '" + key +
             "'\n      documentindex: {{ .TargetYAMLDocument }}\n    sourceid: '" + sourceID + "'";
    };
    if (s == Shape::Tag) t += target("oci", R"(deps(flux): bump OCI repository "{{ .OCIName }}")", "$.spec.ref.tag", "oci");
    if (s == Shape::TagAndDigest)
      t += target("oci-tag", R"(deps(flux): bump OCI repository "{{ .OCIName }}" tag)", "$.spec.ref.tag", "oci");
    if (s != Shape::Tag)
      t += target("oci-digest", R"(deps(flux): bump OCI repository "{{ .OCIName }}" digest)", "$.spec.ref.digest",
                  "oci-digest");
    return t + "\n";
  };
  // The first call builds all three texts. They hold no data of a repository, so they can be kept
  // and returned by reference for the rest of the run.
  static const std::string tag = make(Shape::Tag), digest = make(Shape::Digest), both = make(Shape::TagAndDigest);
  return shape == Shape::Tag ? tag : shape == Shape::Digest ? digest : both;
}

// Parsing is done once per shape in the same way, so that rendering many repositories does not
// parse the text again.
const utils::crawler::ManifestTemplate& parsedOCITemplate(Shape shape) {
  static const utils::crawler::ManifestTemplate tag(ociTemplate(Shape::Tag));
  static const utils::crawler::ManifestTemplate digest(ociTemplate(Shape::Digest));
  static const utils::crawler::ManifestTemplate both(ociTemplate(Shape::TagAndDigest));
  return shape == Shape::Tag ? tag : shape == Shape::Digest ? digest : both;
}

}  // namespace

// ---------------------------------------------------------------- records

#define FLUX_FIELDS(Type, ...)                             \
  const record::Fields<Type>& Type::fields() {             \
    using record::field;                                   \
    using R = Type;                                        \
    static const record::Fields<R> f{__VA_ARGS__};         \
    return f;                                              \
  }

// Each use defines the fields() of one record, with R standing for that record inside the list.
// loadKind decodes with exact keys, so the mixed-case YAML keys apiVersion and sourceRef are
// spelled out.
FLUX_FIELDS(Metadata, field("name", &R::Name).omitEmpty(), field("namespace", &R::Namespace).omitEmpty())
FLUX_FIELDS(SourceRef, field("kind", &R::Kind).omitEmpty(), field("name", &R::Name).omitEmpty(),
            field("namespace", &R::Namespace).omitEmpty())
FLUX_FIELDS(ChartTemplateSpec, field("chart", &R::Chart).omitEmpty(), field("version", &R::Version).omitEmpty(),
            field("sourceRef", &R::SourceRef_).yaml("sourceRef").omitEmpty())
FLUX_FIELDS(ChartTemplate, field("spec", &R::Spec).omitEmpty())
FLUX_FIELDS(HelmReleaseSpec, field("chart", &R::Chart).omitEmpty())
FLUX_FIELDS(HelmRelease, field("apiVersion", &R::APIVersion).yaml("apiVersion").omitEmpty(),
            field("kind", &R::Kind).omitEmpty(), field("metadata", &R::Meta).omitEmpty(),
            field("spec", &R::Spec).omitEmpty())
FLUX_FIELDS(HelmRepositorySpec, field("url", &R::URL).omitEmpty(), field("type", &R::Type).omitEmpty())
FLUX_FIELDS(HelmRepository, field("apiVersion", &R::APIVersion).yaml("apiVersion").omitEmpty(),
            field("kind", &R::Kind).omitEmpty(), field("metadata", &R::Meta).omitEmpty(),
            field("spec", &R::Spec).omitEmpty())
FLUX_FIELDS(OCIRepositoryRef, field("tag", &R::Tag).omitEmpty(), field("semver", &R::SemVer).omitEmpty(),
            field("digest", &R::Digest).omitEmpty())
FLUX_FIELDS(OCIRepositorySpec, field("url", &R::URL).omitEmpty(), field("ref", &R::Ref).omitEmpty())
FLUX_FIELDS(OCIRepository, field("apiVersion", &R::APIVersion).yaml("apiVersion").omitEmpty(),
            field("kind", &R::Kind).omitEmpty(), field("metadata", &R::Meta).omitEmpty(),
            field("spec", &R::Spec).omitEmpty())

#undef FLUX_FIELDS

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the file's path relative to the root",
      {
          field("Repositories", &R::Repositories).doc("repository URLs, compared exactly").omitEmpty(),
          field("Artifacts", &R::Artifacts).doc("chart or OCI artifact name to version constraint").omitEmpty(),
      });
  return f;
}

// The predicate describes a rule that sets nothing. One set field is enough for a rule to be
// accepted.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, repositories, or artifacts", [](const auto& r) {
    return r.Path.empty() && r.Repositories.empty() && r.Artifacts.empty();
  });
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                    const std::string& repository, const std::string& artifact,
                                    const std::string& version) const {
  // A field that the rule leaves empty adds no check, so it neither helps nor hinders a match.
  // Repositories are compared as whole strings, while artifacts are looked up by name together
  // with a version constraint.
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Repositories.empty())
      check.add(std::find(rule.Repositories.begin(), rule.Repositories.end(), repository) != rule.Repositories.end());
    if (!rule.Artifacts.empty()) check.add(utils::crawler::MatchNameVersion(rule.Artifacts, artifact, version));
  });
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Auths", &S::Auths).doc("repository host or registry to credentials").omitEmpty(),
      field("RegistryMappings", &S::RegistryMappings)
          .doc("mirror prefix to the upstream prefix the OCI artifact lookups ask")
          .omitEmpty(),
      field("Digest", &S::Digest).doc("pin OCI repositories by digest (default true)").omitEmpty(),
      field("HelmRelease", &S::HelmRelease).doc("handle HelmRelease resources (default true)").omitEmpty(),
      field("Files", &S::Files).doc("glob patterns for the base names of the files to read").omitEmpty(),
      common::IgnoreField<S>("resources"),
      common::OnlyField<S>("resources"),
      field("OCIRepository", &S::OCIRepository).doc("handle OCIRepository resources (default true)").omitEmpty(),
      common::RootDirField<S>(),
      common::VersionFilterField<S>(),
  };
  return f;
}

Result<std::map<size_t, HelmRelease>> loadHelmRelease(const std::string& path) {
  return loadKind<HelmRelease>(path, "HelmRelease.helm.toolkit.fluxcd.io");
}
Result<std::map<size_t, OCIRepository>> loadOCIRepository(const std::string& path) {
  return loadKind<OCIRepository>(path, "OCIRepository.source.toolkit.fluxcd.io");
}
// The index is dropped, because a repository is looked up and not written to. The map is ordered
// by index, so the list keeps the order of the documents, on which the first-match search for a
// release depends.
Result<std::vector<HelmRepository>> loadHelmRepositoryData(const std::string& path) {
  auto found = loadKind<HelmRepository>(path, "HelmRepository.source.toolkit.fluxcd.io");
  if (!found) return fail(found.error());
  std::vector<HelmRepository> out;
  for (auto& [i, r] : *found) out.push_back(std::move(r));
  return out;
}

Result<std::unique_ptr<Flux>> Flux::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                        const std::string& actionID) {
  // Digests are on unless the options say otherwise, and the default file patterns are used when
  // none are given.
  auto settled =
      common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID, {.digest = true, .filematch = defaultFluxFiles});
  if (!settled) return fail(settled.error());
  std::unique_ptr<Flux> f(new Flux());
  std::tie(f->spec_, f->crawl_) = std::move(*settled);
  // Both options are optional values, so that leaving one out, which means true, can be told from
  // an explicit false.
  f->helmRelease_ = f->spec_.HelmRelease.value_or(true);
  f->ociRepository_ = f->spec_.OCIRepository.value_or(true);
  return f;
}

// Files with releases and repositories are read again once all are found.
core::pipeline::autodiscovery::Readers Flux::Reads() const {
  // Every text it uses is parsed.
  auto r = common::ReaderOf(crawl_, crawl_.filematch, usable, true);
  r.parses = true;
  return {r};
}

Result<std::vector<std::string>> Flux::DiscoverManifests() {
  log::Heading("Flux");
  // Each call gathers its own lists: a release may name a repository of any file.
  Found found;
  // The list of manifests offered to the callback stays unused: nothing can be rendered before the
  // repositories of all files are known.
  auto walked = common::CrawlFiles(crawl_, "Flux file(s)", [&](const common::FileAt& at, auto&) {
    // The file is loaded three times, once per kind, and a failure for one kind does not keep the
    // others from being tried. Just the place of the file is kept here; its documents are decoded
    // again in the second pass.
    if (auto oci = loadOCIRepository(at.path); !oci)
      log::Debugf("Failed loading document from %s as OCI Repository: %s", at.path, oci.error().message());
    else if (!oci->empty())
      found.ociRepositoryFiles.push_back(at);
    if (auto repos = loadHelmRepositoryData(at.path); !repos)
      log::Debugf("Failed loading document from %s as HelmRepository: %s", at.path, repos.error().message());
    else
      found.helmRepositories.insert(found.helmRepositories.end(), repos->begin(), repos->end());
    if (auto releases = loadHelmRelease(at.path); !releases) {
      log::Debugf("Failed loading document from %s as HelmRelease: %s", at.path, releases.error().message());
    } else if (!releases->empty()) {
      // The count covers the releases of this file, while the second pass may still drop some of
      // them.
      log::Debugf("Found %d HelmRelease object(s) in %s", releases->size(), at.path);
      found.helmReleaseFiles.push_back(at);
    }
  });
  // A failing walk is the one error returned to the caller; it comes before any rendering, so no
  // partial list is handed out.
  if (!walked) return fail(walked.error());
  if (!found.helmReleaseFiles.empty())
    log::Debugf("%d Flux file(s) found container helmRelease definition", found.helmReleaseFiles.size());
  if (!found.ociRepositoryFiles.empty())
    log::Debugf("%d Flux file(s) found container ociRepository definition", found.ociRepositoryFiles.size());
  if (!found.helmRepositories.empty())
    log::Debugf("%d Flux file(s) found container helmRepository definition", found.helmRepositories.size());
  std::vector<std::string> out;
  // The switches act on this second pass alone, as the first one has already gathered all kinds.
  // Manifests of releases come before those of OCI repositories.
  if (helmRelease_) out = discoverHelmreleaseManifests(found);
  if (ociRepository_) {
    auto oci = discoverOCIRepositoryManifests(found);
    out.insert(out.end(), oci.begin(), oci.end());
  }
  return out;
}

// Joins each release to its repository, applies the rules, then picks the token and version filter
// and renders. A release that fails one of these steps is skipped by itself, and the other
// documents of its file still get their turn.
std::vector<std::string> Flux::discoverHelmreleaseManifests(const Found& found) const {
  std::vector<std::string> out;
  for (const auto& at : found.helmReleaseFiles) {
    // The first pass kept just the place of the file, so the documents and their indexes are
    // decoded anew.
    auto releases = loadHelmRelease(at.path);
    if (!releases) {
      log::Debugf("%s", releases.error().message());
      continue;
    }
    for (const auto& [index, release] : *releases) {
      // The chart template is optional, so it has to be checked before it is dereferenced below.
      if (!release.Spec.Chart) {
        log::Debugf("Ignoring Helmrelease from %q, as it does not define a chart template", at.relPath);
        continue;
      }
      const auto& chart = release.Spec.Chart->Spec;
      // A source reference without a namespace means the namespace of the release: a release in
      // apps that names the repository web is joined to web in apps, not to a web in another
      // namespace.
      const std::string ns = chart.SourceRef_.Namespace.empty() ? release.Meta.Namespace : chart.SourceRef_.Namespace;
      std::string repoURL;
      // Name and namespace must both match. If two repositories share them, the one found first in
      // the crawl gives the URL.
      for (const auto& repo : found.helmRepositories)
        if (repo.Meta.Name == chart.SourceRef_.Name && repo.Meta.Namespace == ns) {
          repoURL = repo.Spec.URL;
          break;
        }
      // Without a version there is nothing to raise, and without a repository there is no place to
      // ask. The latter also covers a reference to a repository that no crawled file defines.
      if (chart.Chart.empty() || chart.Version.empty() || repoURL.empty()) continue;
      // The chart version may be a range, which is not one version that can be compared and
      // raised, so such a release is passed over. Another kind of parse error is just logged, and
      // the release goes on.
      if (auto v = semver::Version::Parse(chart.Version); !v) {
        if (v.error().is(semver::ErrInvalidSemVer)) {
          log::Debugf("Ignoring Helm chart %q from %q, as %q not a valid semver version\n", chart.Chart, at.relPath,
                      chart.Version);
          continue;
        }
        log::Debugf("parsing Helm chart version %q: %s", chart.Version, v.error().message());
      }
      // The rules see the URL taken from the repository object, not the name that the release uses
      // for it.
      auto matches = [&](const MatchingRules& rules) {
        return rules.isMatchingRules(crawl_.rootDir, at.relPath, repoURL, chart.Chart, chart.Version);
      };
      // Ignore is asked before only, so a chart that matches both is dropped.
      if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
        log::Debugf("Ignoring Helm chart %q from %q, as matching ignore rule(s)\n", chart.Chart, at.relPath);
        continue;
      }
      // An empty only list means no restriction, so it must not be asked.
      if (!spec_.Only.empty() && !matches(spec_.Only)) {
        log::Debugf("Ignoring Helm chart %q from %q, as not matching only rule(s)\n", chart.Chart, at.relPath);
        continue;
      }
      std::string token;
      if (auto u = url::Parse(repoURL); !u) {
        log::Debugf("Ignoring auth configuration due to invalid Helm repository URL: %s", u.error().message());
      } else if (auto it = spec_.Auths.find(u->host); it != spec_.Auths.end()) {
        token = it->second.Token;
        log::Debugf("found token for repository %q", u->host);
      }
      // Unless the user gives a filter, any semantic version is accepted. A given filter gets its
      // pattern from the current version; if none can be built, the current version itself becomes
      // the pattern.
      std::string kind = "semver", pattern = "*", regex = "*";
      if (crawl_.versionFilterGiven) {
        kind = crawl_.versionFilter.Kind;
        regex = crawl_.versionFilter.Regex;
        auto p = crawl_.versionFilter.GreaterThanPattern(chart.Version);
        if (p) pattern = *p;
        else {
          log::Debugf("building version filter pattern: %s", p.error().message());
          pattern = chart.Version;
        }
      }
      common::TemplateData data;
      data.Text("ActionID", crawl_.actionID)
          .Text("ChartName", chart.Chart)
          .Text("ChartRepository", repoURL)
          .Text("File", crawl_.TargetFile(at.relPath))
          .Text("ImageName", "")
          .Text("VersionFilterKind", kind)
          .Text("VersionFilterPattern", pattern)
          .Text("VersionFilterRegex", regex)
          .Text("ScmID", crawl_.scmID)
          .Text("TargetYAMLDocument", std::to_string(index))
          .Text("Token", token);
      // Parsed for the first release that reaches this line and reused for the rest, as the text
      // does not depend on the release.
      static const utils::crawler::ManifestTemplate parsed(helmReleaseTemplate());
      auto text = parsed.Render(data.data());
      if (!text) {
        log::Debugf("%s", text.error().message());
        continue;
      }
      out.push_back(std::move(*text));
    }
  }
  return out;
}

// Follows the same steps as for releases, but without a join: the resource itself holds both the
// artifact's address and its tag.
std::vector<std::string> Flux::discoverOCIRepositoryManifests(const Found& found) const {
  std::vector<std::string> out;
  for (const auto& at : found.ociRepositoryFiles) {
    auto repos = loadOCIRepository(at.path);
    if (!repos) {
      log::Debugf("%s", repos.error().message());
      continue;
    }
    for (const auto& [index, repo] : *repos) {
      // The reference is optional and is dereferenced below. One that sets just semver or digest
      // gets past this line and ends at the check for an empty tag.
      if (!repo.Spec.Ref) continue;
      std::string name = repo.Spec.URL;
      if (name.starts_with("oci://")) name = name.substr(6);
      const std::string& tag = repo.Spec.Ref->Tag;
      if (name.empty() || tag.empty()) continue;
      // The address without its scheme is compared as the artifact, and the tag as its version.
      auto matches = [&](const MatchingRules& rules) {
        return rules.isMatchingRules(crawl_.rootDir, at.relPath, "", name, tag);
      };
      if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
        log::Debugf("Ignoring OCI repository %q from %q, as matching ignore rule(s)\n", name, at.relPath);
        continue;
      }
      if (!spec_.Only.empty() && !matches(spec_.Only)) {
        log::Debugf("Ignoring OCI repository %q from %q, as not matching only rule(s)\n", name, at.relPath);
        continue;
      }
      // The rules above have used the name from the file; the mapping applies from here on. With
      // mirror.local/cache mapped to ghcr.io/org, mirror.local/cache/app is looked up as
      // ghcr.io/org/app, while the condition and the target keep the first name.
      const std::string sourceName = utils::docker::ResolveRegistryMappings(spec_.RegistryMappings, name);
      // Without a spec there is no tag source to build, and what remains is to refresh the digest
      // of the present tag, or nothing. This result therefore decides the shape below as well as
      // the filter.
      auto spec = dockerimage::NewDockerImageSpecFromImage(sourceName, tag, spec_.Auths);
      std::string kind = "semver", pattern = "*", regex = "*", tagFilter;
      utils::docker::InlineKeyChain registry, mirror;
      if (spec) {
        kind = spec->VersionFilter.Kind;
        pattern = spec->VersionFilter.Pattern;
        regex = spec->VersionFilter.Regex;
        tagFilter = spec->TagFilter;
        registry = spec->InlineKeyChain;
      }
      // The user's filter replaces the kind, pattern and regex derived from the tag, but the tag
      // filter and the credentials of the spec stay in force.
      if (crawl_.versionFilterGiven) {
        kind = crawl_.versionFilter.Kind;
        regex = crawl_.versionFilter.Regex;
        auto p = crawl_.versionFilter.GreaterThanPattern(tag);
        if (p) pattern = *p;
        else {
          log::Debugf("building version filter pattern: %s", p.error().message());
          // A tag from which no pattern can be built is used as the pattern itself.
          pattern = tag;
        }
      }
      // The names differ just when a mapping applied. The new version is then found upstream, and
      // the mirror has to be asked whether it has it too.
      const bool mirrorCondition = sourceName != name;
      // The mirror's credentials are looked up by the registry named in the file, those of the
      // source by the mapped name, so the two may need separate entries.
      if (auto it = spec_.Auths.find(dockerimage::sanitizeRegistryEndpoint(name)); it != spec_.Auths.end())
        mirror = it->second;
      // A digest target needs the key it rewrites: a file pinning by tag
      // alone keeps the tag-only shape.
      const bool digest = crawl_.digest && !repo.Spec.Ref->Digest.empty();
      Shape shape;
      // A pinned digest with a spec follows both tag and digest, and without one just the digest.
      // A spec alone follows the tag. With neither there is nothing to update, and the repository
      // is skipped.
      if (digest) shape = spec ? Shape::TagAndDigest : Shape::Digest;
      else if (spec) shape = Shape::Tag;
      else {
        log::Infof("No source spec detected");
        continue;
      }
      if (shape == Shape::Digest) registry = {};
      // The mirror entries have to fit the chosen shape. For tag 1.2 with a digest but no spec,
      // the fixed prefix is 1.2@; with a spec the flag takes the tag from the source instead and
      // the prefix stays empty. The condition reads oci-digest when a digest is followed and oci
      // otherwise, the ids that the shape defines.
      common::TemplateData data;
      data.Text("ActionID", crawl_.actionID)
          .Text("TargetYAMLDocument", std::to_string(index))
          .Text("OCIName", name)
          .Text("SourceOCIName", sourceName)
          .Text("OCIVersion", tag)
          .Text("File", crawl_.TargetFile(at.relPath))
          .Text("ImageName", "")
          .Text("VersionFilterKind", kind)
          .Text("VersionFilterPattern", pattern)
          .Text("VersionFilterRegex", regex)
          .Credentials("Registry", registry)
          .Text("ScmID", crawl_.scmID)
          .Text("TagFilter", tagFilter)
          .Flag("MirrorCondition", mirrorCondition)
          .Text("MirrorConditionSourceID", digest ? "oci-digest" : "oci")
          .Flag("MirrorPrefixFromSource", digest && spec.has_value())
          .Text("MirrorConditionPrefix", digest && !spec ? tag + "@" : "")
          .Credentials("Mirror", mirror);
      auto text = parsedOCITemplate(shape).Render(data.data());
      // A failed rendering loses this repository alone; the loop goes on with the next document.
      if (!text) {
        log::Debugf("%s", text.error().message());
        continue;
      }
      out.push_back(std::move(*text));
    }
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::flux
