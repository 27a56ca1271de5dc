/*
 * Finds Helm chart references in Argo CD YAML files and renders an update manifest for each one
 * that passes the filters. `New` settles the options, `DiscoverManifests` walks the files,
 * `readManifest` decodes those that may hold a source, and `generateManifestBySource` filters and
 * renders a single source. A document index and a YAML key path travel with each source, so that
 * the rendered conditions and target point at the exact entry it was read from. Unreadable files
 * and failing sources are logged and skipped, and do not end the crawl.
 */
#include "pkg/plugins/autodiscovery/argocd/argocd.hpp"

#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::argocd {

namespace log = ::korvatine::core::log;

namespace {

using common::kScm;

// Builds one condition block as template text, so `name` may itself hold template actions. `key`
// is appended to the source's key path: "chart" under "$.spec.source" checks
// "$.spec.source.chart". `value` is the name of a template field, not the text to compare with.
std::string condition(const char* suffix, const char* name, const char* key, const char* value) {
  return std::string(R"(
  "{{ .ConditionIDKey }}-)") + suffix + R"(":
    name: ')" + name + R"('
    kind: 'yaml'
    disablesourceinput: true)" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .TargetKey }}.)" + key + R"('
      documentindex: {{ .TargetYamlDocument }}
      value: '{{ .)" + value + R"( }}')";
}

// Built on the first call and kept. The `{{ "{{" }}` parts render to literal braces, so the result
// still holds an expression such as `{{ source "app" }}` for the pipeline to fill in later. The
// target writes only `targetRevision`; chart name and repository are merely checked by the two
// conditions.
const std::string& manifestTemplate() {
  static const std::string t =
      std::string(R"(name: '{{ .ManifestName }}')") +
      common::ActionsTemplate(
          R"(deps(argocd): update Helm chart {{ .ChartName }} to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }})") +
      helm::ChartSourceTemplate("SourceChartRepository", true) + R"(
conditions:)" +
      condition("name", "Ensure Helm chart name {{ .ChartName }} is specified", "chart", "ChartName") +
      condition("repository", "Ensure Helm chart repository {{ .ChartRepository }} is specified", "repoURL",
                "ChartRepository") +
      R"(
targets:
  "{{ .TargetIDKey }}":
    name: 'deps(helm): update Helm chart "{{ .ChartName }}" to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .TargetKey }}.targetRevision'
      documentindex: {{ .TargetYamlDocument }}
    sourceid: '{{ .SourceID }}'
)";
  return t;
}

// A single source must be complete (repository, revision and chart) to count, while a list only
// has to be non-empty. Incomplete list entries are dropped later, one by one, in
// `generateManifestBySource`.
bool counts(const ArgoCDApplicationSpec& doc) {
  return !doc.Spec.Source.IsZero() || !doc.Spec.Template.Spec.Source.IsZero() || !doc.Spec.Sources.empty() ||
         !doc.Spec.Template.Spec.Sources.empty();
}

}  // namespace

const record::Fields<ApplicationSourceSpec>& ApplicationSourceSpec::fields() {
  using record::field;
  using R = ApplicationSourceSpec;
  static const record::Fields<R> f{field("repoURL", &R::RepoURL).yaml("repoURL").omitEmpty(),
                                   field("targetRevision", &R::TargetRevision).yaml("targetRevision").omitEmpty(),
                                   field("chart", &R::Chart).omitEmpty(), field("ref", &R::Ref).omitEmpty()};
  return f;
}
const record::Fields<ApplicationSources>& ApplicationSources::fields() {
  using record::field;
  using R = ApplicationSources;
  static const record::Fields<R> f{field("source", &R::Source).omitEmpty(), field("sources", &R::Sources).omitEmpty()};
  return f;
}
const record::Fields<ApplicationTemplate>& ApplicationTemplate::fields() {
  using record::field;
  using R = ApplicationTemplate;
  static const record::Fields<R> f{field("spec", &R::Spec).omitEmpty()};
  return f;
}
// One record serves both shapes: an Application fills `source` or `sources`, an ApplicationSet
// holds the same two under `template.spec`.
const record::Fields<ApplicationSpec>& ApplicationSpec::fields() {
  using record::field;
  using R = ApplicationSpec;
  static const record::Fields<R> f{field("source", &R::Source).omitEmpty(), field("sources", &R::Sources).omitEmpty(),
                                   field("template", &R::Template).omitEmpty()};
  return f;
}
const record::Fields<ArgoCDApplicationSpec>& ArgoCDApplicationSpec::fields() {
  using record::field;
  using R = ArgoCDApplicationSpec;
  // `apiVersion` and `kind` are decoded but not tested in this crawler, so a document of another
  // kind with a fitting source counts too.
  static const record::Fields<R> f{field("apiVersion", &R::APIVersion).yaml("apiVersion").omitEmpty(),
                                   field("kind", &R::Kind).omitEmpty(), field("spec", &R::Spec).omitEmpty()};
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "chart sources"},
      {
          field("Auths", &S::Auths).doc("repository host (with its port) to credentials").omitEmpty(),
      });
  return f;
}

namespace {

// A document counts by its source(s); what a parse or decode would say of a
// file without that key is only shown at debug level.
bool usable(std::string_view text) {
  // At debug level every text passes, so that parse errors reach the log. Otherwise both checks
  // must agree that a source is possible. They have to err towards yes, because a text refused
  // here yields no manifest: a key written as "sour\x63e" still has to pass.
  return log::IsDebug() ||
         (common::MaySpell(text, {"source"}) &&
          core::pipeline::autodiscovery::fswalk::MayHoldKeys(text, {"spec"}, {"source", "sources", "template"}));
}

}  // namespace

// Gives an error for a file that cannot be read or parsed, and an empty map for one that holds
// nothing of interest.
Result<std::map<size_t, ArgoCDApplicationSpec>> readManifest(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadUsed(path, usable);
  if (!content) return fail(content.error());
  // No content means the file was read but is not usable, which is no failure.
  if (!*content) return std::map<size_t, ArgoCDApplicationSpec>{};
  auto docs = core::pipeline::autodiscovery::fswalk::DecodeAllInto<ArgoCDApplicationSpec>(path, **content);
  if (!docs) return fail(errorf("parsing yaml file %q: %w", path, docs.error()));
  std::map<size_t, ArgoCDApplicationSpec> out;
  // The key is the position among all documents of the file, including those left out: with a
  // ConfigMap first, the Application after it keeps index 1. Renumbering would aim the target at
  // the wrong document.
  for (size_t i = 0; i < docs->size(); ++i)
    if (counts((*docs)[i])) out.emplace(i, std::move((*docs)[i]));
  return out;
}

Result<std::string> determineChartRepository(const std::string& repoURL) {
  auto u = url::Parse(repoURL);
  if (!u) return fail(u.error());
  if (!u->scheme.empty()) return repoURL;
  return "oci://" + repoURL;
}

Result<std::unique_ptr<ArgoCD>> ArgoCD::New(const Value& options, const std::string& rootDir,
                                            const std::string& scmID, const std::string& actionID) {
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID, {.filematch = ArgoCDFilePatterns});
  if (!settled) return fail(settled.error());
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<ArgoCD> a(new ArgoCD());
  std::tie(a->spec_, a->crawl_) = std::move(*settled);
  return a;
}

core::pipeline::autodiscovery::Readers ArgoCD::Reads() const {
  // Every text it uses is parsed.
  auto r = common::ReaderOf(crawl_, crawl_.filematch, usable);
  r.parses = true;
  return {r};
}

Result<std::vector<std::string>> ArgoCD::DiscoverManifests() {
  log::Heading("ArgoCD");
  return common::CrawlFiles(crawl_, "ArgoCD manifests", [&](const common::FileAt& at, auto& manifests) {
    auto docs = readManifest(at.path);
    // A broken file costs only its own manifests; the crawl goes on with the next one.
    if (!docs) {
      log::Debugf("Failed loading file %s as ArgoCD manifest: %s", at.path, docs.error().message());
      return;
    }
    for (const auto& [index, doc] : *docs) {
      // Returns false only when generating failed. A source skipped on purpose gives no manifest
      // but still returns true.
      auto one = [&](const ApplicationSourceSpec& source, const std::string& key) {
        auto m = generateManifestBySource(source, at.relPath, key, index);
        if (!m) {
          log::Errorf("error discovering application source: %s", m.error().message());
          return false;
        }
        if (*m) manifests.push_back(std::move(**m));
        return true;
      };
      // An absent single source counts as skipped, so the lists below are still tried. A real
      // failure in either single source leaves out the rest of this document.
      if (!one(doc.Spec.Source, "$.spec.source")) continue;
      if (!one(doc.Spec.Template.Spec.Source, "$.spec.template.spec.source")) continue;
      // The results are ignored here, so a failing entry does not stop those after it. `k` counts
      // from 0 over all entries, skipped ones included: the second entry has the key
      // "$.spec.sources[1]".
      for (size_t k = 0; k < doc.Spec.Sources.size(); ++k) one(doc.Spec.Sources[k], format("$.spec.sources[%d]", k));
      for (size_t k = 0; k < doc.Spec.Template.Spec.Sources.size(); ++k)
        one(doc.Spec.Template.Spec.Sources[k], format("$.spec.template.spec.sources[%d]", k));
    }
  });
}

// An empty optional means the source was left out on purpose; an error means that rendering
// failed.
Result<std::optional<std::string>> ArgoCD::generateManifestBySource(const ApplicationSourceSpec& source,
                                                                    const std::string& relFile,
                                                                    const std::string& targetKey,
                                                                    size_t document) const {
  // Also drops plain Git sources, which name no chart.
  if (source.IsZero()) return std::optional<std::string>();
  // An ApplicationSet's generator fills these in for each application.
  for (const std::string* value : {&source.Chart, &source.RepoURL, &source.TargetRevision}) {
    // One templated value out of the three is enough to drop the source, since neither a version
    // filter nor a condition could be built from it.
    if (!utils::crawler::HoldsTemplateSyntax(*value)) continue;
    log::Debugf("Ignoring Helm chart %q from %q, as %q is a template of its generator", source.Chart, relFile, *value);
    return std::optional<std::string>();
  }
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, relFile, source.RepoURL, source.Chart, source.TargetRevision);
  };
  // Ignore rules are tried first, so they win over only rules that match the same chart.
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring Helm chart %q from %q, as matching ignore rule(s)\n", source.Chart, relFile);
    return std::optional<std::string>();
  }
  // The check for emptiness matters: without it, having no only rules would exclude every chart.
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring Helm chart %q from %q, as not matching only rule(s)\n", source.Chart, relFile);
    return std::optional<std::string>();
  }
  // Derived from the current revision, so that the configured filter can be made relative to it.
  const std::string pattern = helm::ChartFilterPattern(crawl_, source.TargetRevision);
  utils::docker::InlineKeyChain creds;
  // A URL that does not parse merely leaves the credentials empty at this point; the same text
  // fails again in `determineChartRepository`, where the source is dropped.
  if (auto u = url::Parse(source.RepoURL); !u) {
    // The host is looked up with its port: "charts.example.com:8443" does not use an entry for
    // "charts.example.com". A repository without a scheme has no host part and therefore gets no
    // credentials.
    log::Debugf("Ignoring auth configuration due to invalid Helm repository URL: %s", u.error().message());
  } else if (auto it = u->host.empty() ? spec_.Auths.end() : spec_.Auths.find(u->host); it != spec_.Auths.end()) {
    creds = it->second;
    log::Debugf("found credentials for repository %q", source.RepoURL);
  }
  auto repo = determineChartRepository(source.RepoURL);
  if (!repo) {
    log::Debugf("invalid URL: %s", repo.error().message());
    return std::optional<std::string>();
  }
  common::TemplateData data;
  // Two forms of the repository are passed. `ChartRepository` keeps the file's own text, because
  // the condition compares it with the file, while `SourceChartRepository` has the scheme the
  // source needs. The chart name serves as source, condition and target identifier, which gives
  // "app", "app-name" and "app-repository" for the chart "app".
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName", format("deps(helm): bump Helm chart %q in ArgoCD manifest %q", source.Chart, relFile))
      .Text("ImageName", "")
      .Text("ChartName", source.Chart)
      .Text("ChartRepository", source.RepoURL)
      .Text("ManifestFile", relFile)
      .Text("ConditionID", source.Chart)
      .Text("SourceChartRepository", *repo)
      .Text("SourceID", source.Chart)
      .Text("SourceName", format("Get latest %q Helm chart version", source.Chart))
      .Text("SourceKind", "helmchart")
      .Text("SourceVersionFilterKind", crawl_.versionFilter.Kind)
      .Text("SourceVersionFilterPattern", pattern)
      .Text("SourceVersionFilterRegex", crawl_.versionFilter.Regex)
      .Text("TargetID", source.Chart)
      .Text("TargetKey", targetKey)
      .Text("TargetYamlDocument", std::to_string(document))
      .Credentials("", creds)
      .Text("File", crawl_.TargetFile(relFile))
      .Text("ScmID", crawl_.scmID);
  // Parsed once and shared by all crawlers, so whatever differs between sources or instances must
  // come in through `data`.
  static const utils::crawler::ManifestTemplate parsed(manifestTemplate());
  auto out = parsed.Render(data.data());
  if (!out) return fail(errorf("error executing template: %w", out.error()));
  return std::optional<std::string>(std::move(*out));
}

}  // namespace korvatine::plugins::autodiscovery::argocd
