/*
 * Turns the Helm chart named in a Fleet bundle file into the text of an update manifest.
 * DiscoverManifests walks the files picked by the crawl settings; for each one getFleetBundleData
 * decodes the first document, and bundleManifest filters it and fills in the template. New settles
 * spec_ and crawl_ before a crawler is handed out, and the later steps just read them. A bundle
 * that cannot be read or decoded is logged at debug level and passed over, so it does not stop the
 * crawl.
 */
#include "pkg/plugins/autodiscovery/fleet/fleet.hpp"

#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::fleet {

namespace log = ::korvatine::core::log;

namespace {

using common::kScm;

// The result is rendered twice: here with the bundle's values, and later by the pipeline. What the
// pipeline must evaluate is therefore written as {{ "{{" }}, which comes out as a plain {{; for
// the chart app the title ends in {{ source "app" }}. The conditions check the chart name and
// repository in the same file whose version the target rewrites.
const std::string& manifestTemplate() {
  static const std::string t =
      std::string(R"(name: '{{ .ManifestName }}')") +
      common::ActionsTemplate(
          R"(deps: update Helm chart "{{ .ChartName }}" to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }})") +
      helm::ChartSourceTemplate("ChartRepository", false) + R"(
conditions:
  "{{ .ConditionIDKey }}-name":
    name: 'Ensure Helm chart name {{ .ChartName }} is specified'
    kind: 'yaml'
    disablesourceinput: true)" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '$.helm.chart'
      value: '{{ .ChartName }}'
  "{{ .ConditionIDKey }}-repository":
    name: 'Ensure Helm chart repository {{ .ChartRepository }} is specified'
    kind: 'yaml'
    disablesourceinput: true)" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '$.helm.repo'
      value: '{{ .ChartRepository }}'
targets:
  "{{ .TargetIDKey }}":
    name: 'deps(helm): bump chart "{{ .ChartName }}" in Fleet bundle "{{ .FleetBundle }}"'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '$.helm.version'
    sourceid: '{{ .SourceID }}'
)";
  return t;
}

}  // namespace

const record::Fields<auth>& auth::fields() {
  using record::field;
  static const record::Fields<auth> f{field("Token", &auth::Token).doc("bearer token").omitEmpty()};
  return f;
}

const record::Fields<fleetHelmData>& fleetHelmData::fields() {
  using record::field;
  using R = fleetHelmData;
  static const record::Fields<R> f{field("chart", &R::Chart).omitEmpty(), field("repo", &R::Repo).omitEmpty(),
                                   field("version", &R::Version).omitEmpty()};
  return f;
}

const record::Fields<fleetMetadata>& fleetMetadata::fields() {
  using record::field;
  static const record::Fields<fleetMetadata> f{field("helm", &fleetMetadata::Helm).omitEmpty()};
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Auths", &S::Auths).doc("repository host (with its port) to a token").omitEmpty(),
      common::RootDirField<S>(),
      common::IgnoreField<S>("bundles"),
      common::OnlyField<S>("bundles"),
      common::VersionFilterField<S>(),
  };
  return f;
}

Result<fleetMetadata> getFleetBundleData(const std::string& path) {
  log::Debugf("Fleet bundle %q found in %q", fs::Base(fs::Dir(path)), fs::Dir(path));
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  auto docs = core::pipeline::autodiscovery::fswalk::DecodeAllInto<fleetMetadata>(path, *content);
  if (!docs) return fail(errorf("%s: %w", path, docs.error()));
  // front() on an empty list is undefined. The empty record returned instead has no chart, so
  // bundleManifest passes it over without an error.
  if (docs->empty()) return fleetMetadata{};
  const auto& h = docs->front().Helm;
  log::Debugf("  * chart %q, repository %q, version %q", h.Chart, h.Repo, h.Version);
  return docs->front();
}

Result<std::unique_ptr<Fleet>> Fleet::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID) {
  // The bundle file names are the default patterns. Nothing is built when the options fail to
  // decode or settle, so a Fleet always comes with both members filled.
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID, {.filematch = FleetBundleFiles});
  if (!settled) return fail(settled.error());
  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<Fleet> f(new Fleet());
  std::tie(f->spec_, f->crawl_) = std::move(*settled);
  return f;
}

// Every bundle file read is parsed.
core::pipeline::autodiscovery::Readers Fleet::Reads() const {
  auto r = common::ReaderOf(crawl_, crawl_.filematch);
  r.parses = true;
  return {r};
}

Result<std::vector<std::string>> Fleet::DiscoverManifests() {
  log::Heading("Rancher Fleet");
  return common::CrawlFiles(crawl_, "Fleet bundle(s)", [&](const common::FileAt& at, auto& manifests) {
    auto bundle = getFleetBundleData(at.path);
    if (!bundle) {
      log::Debugf("%s", bundle.error().message());
      return;
    }
    // No value means the bundle was passed over, for a missing field, by a rule or in rendering.
    if (auto m = bundleManifest(at, *bundle)) manifests.push_back(std::move(*m));
  });
}

std::optional<std::string> Fleet::bundleManifest(const common::FileAt& at, const fleetMetadata& bundle) const {
  const auto& h = bundle.Helm;
  if (h.Chart.empty() || h.Repo.empty()) return std::nullopt;
  // The chart names the pipeline's resources: ids are never rendered.
  if (common::Templated("chart", h.Chart, at.relPath)) return std::nullopt;
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, at.relPath, h.Repo, h.Chart, h.Version);
  };
  // The ignore rules are asked first, so a bundle that matches both lists is dropped.
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring Helm chart %q from %q, as matching ignore rule(s)\n", h.Chart, at.relPath);
    return std::nullopt;
  }
  // An empty list means no restriction, so it must be tested before the rules are asked.
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring Helm chart %q from %q, as not matching only rule(s)\n", h.Chart, at.relPath);
    return std::nullopt;
  }
  std::string token;
  if (auto u = url::Parse(h.Repo); !u) {
    log::Debugf("Ignoring auth configuration due to invalid Helm repository URL: %s", u.error().message());
  } else if (auto it = spec_.Auths.find(u->host); it != spec_.Auths.end()) {
    token = it->second.Token;
    log::Debugf("found token for repository %q", h.Repo);
  }
  const std::string pattern = helm::ChartFilterPattern(crawl_, h.Version);
  // The bundle goes by the name of its directory: apps/web/fleet.yaml gives web, and a bundle in
  // the root gives a single dot.
  const std::string bundleName = fs::Base(at.dir);
  common::TemplateData data;
  // The chart name is the id of the source, the conditions and the target alike. This works
  // because a manifest covers one chart.
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName",
            format("deps(rancher/fleet): bump %q Fleet bundle for %q Helm chart", bundleName, h.Chart))
      .Text("ImageName", "")
      .Text("ChartName", h.Chart)
      .Text("ChartRepository", h.Repo)
      .Text("ConditionID", h.Chart)
      .Text("FleetBundle", bundleName)
      .Text("SourceID", h.Chart)
      .Text("SourceName", format("Get latest %q Helm chart version", h.Chart))
      .Text("SourceKind", "helmchart")
      .Text("SourceVersionFilterKind", crawl_.versionFilter.Kind)
      .Text("SourceVersionFilterPattern", pattern)
      .Text("SourceVersionFilterRegex", crawl_.versionFilter.Regex)
      .Text("Token", token)
      .Text("TargetID", h.Chart)
      .Text("File", crawl_.TargetFile(at.relPath))
      .Text("ScmID", crawl_.scmID);
  // Parsed once, for the first bundle that gets this far, and shared by all crawlers afterwards;
  // the bundle's own values come in through data alone.
  static const utils::crawler::ManifestTemplate parsed(manifestTemplate());
  return common::RenderLogged(parsed, data);
}

}  // namespace korvatine::plugins::autodiscovery::fleet
