/*
 * Finds Helm charts below a root and renders one update manifest per remote dependency and per
 * container image. DiscoverManifests runs two independent passes, one over chart files and one
 * over values files; each reads a file into records, drops entries by the rules, fills a
 * TemplateData and renders it with a template parsed once. The settings in spec_ and crawl_ are
 * settled by New and only read afterwards. Reads describes the same files to the framework, so
 * that the cheap cut of their top-level entries can be made ahead and picked up by readEntries.
 */
#include "pkg/plugins/autodiscovery/helm/helm.hpp"

#include <algorithm>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/keyscan.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/autodiscovery/helm/charts.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::helm {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

// The records a chart file and a values file are read into.
struct chartDependencyRecord {
  std::string Name, Repository, Version;
  static const record::Fields<chartDependencyRecord>& fields() {
    using record::field;
    using R = chartDependencyRecord;
    static const record::Fields<R> f{field("name", &R::Name).omitEmpty(), field("repository", &R::Repository).omitEmpty(),
                                     field("version", &R::Version).omitEmpty()};
    return f;
  }
};
struct chartRecord {
  std::string Name;
  std::vector<chartDependencyRecord> Dependencies;
  static const record::Fields<chartRecord>& fields() {
    using record::field;
    using R = chartRecord;
    static const record::Fields<R> f{field("name", &R::Name).omitEmpty(),
                                     field("dependencies", &R::Dependencies).omitEmpty()};
    return f;
  }
};
struct imageRef {
  std::string Registry, Repository, Tag;
  static const record::Fields<imageRef>& fields() {
    using record::field;
    using R = imageRef;
    static const record::Fields<R> f{field("registry", &R::Registry).omitEmpty(),
                                     field("repository", &R::Repository).omitEmpty(),
                                     field("tag", &R::Tag).omitEmpty()};
    return f;
  }
};
struct valuesContent {
  imageRef Image;
  std::map<std::string, imageRef> Images;
  static const record::Fields<valuesContent>& fields() {
    using record::field;
    using R = valuesContent;
    static const record::Fields<R> f{field("image", &R::Image).omitEmpty(), field("images", &R::Images).omitEmpty()};
    return f;
  }
};

// The slow path: it parses the whole text and keeps the first document only. A file without
// documents gives a default T, so an empty chart or values file counts as one with nothing to
// update, not as an error.
template <class T>
Result<T> decodeFirst(const std::string& path, std::string_view content) {
  auto docs = core::pipeline::autodiscovery::fswalk::DecodeAllInto<T>(path, content);
  if (!docs) return fail(errorf("%s: %w", path, docs.error()));
  if (docs->empty()) return T{};
  return std::move(docs->front());
}

// Starts with a newline and is indented to the keys of a target's `spec`, so it has to be appended
// directly after the last of those keys. `skippackaging` is written in both cases,
// `versionincrement` only when it is set.
constexpr const char* kSkipPackaging = R"(
      skippackaging: {{ if .TargetChartSkipPackaging }}true{{ else }}false{{ end }}
{{- if .TargetChartVersionIncrement }}
      versionincrement: '{{ .TargetChartVersionIncrement }}'
{{- end }})";

using common::kScm;

const std::string& dependencyTemplate() {
  // The quoted braces survive the first rendering: `{{ "{{" }} source "helmchart" {{ "}}" }}`
  // comes out as `{{ source "helmchart" }}`, to be evaluated when the generated manifest runs.
  // That name, the key under `sources` and the target's `sourceid` must stay the same word.
  static const std::string t = std::string(R"(name: '{{ .ManifestName }}')") +
                               common::ActionsTemplate(
                                   R"(deps: update Helm chart dependency to {{ "{{" }} source "helmchart" {{ "}}" }})") +
                               R"(sources:
  helmchart:
    name: '{{ .SourceName }}'
    kind: 'helmchart'
    spec:
      name: '{{ .DependencyName }}'
      url: '{{ .DependencyRepository }}'
{{- if .Username }}
      username: '{{ .Username }}'
{{- end }}
{{- if .Password }}
      password: '{{ .Password }}'
{{- end }}
{{- if .Token }}
      token: '{{ .Token }}'
{{- end }})" + common::VersionFilterTemplate("Source") + R"(
conditions:
  "{{ .ConditionIDKey }}":
    name: 'Ensure Helm chart dependency "{{ .DependencyName }}" is specified'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .ConditionKey }}'
      value: '{{ .DependencyName }}'
    disablesourceinput: true
targets:
  "{{ .TargetIDKey }}":
    name: 'Bump Helm chart dependency "{{ .DependencyName }}" for Helm chart "{{ .ChartName }}"'
    kind: 'helmchart')" + kScm + R"(
    spec:
      file: '{{ .TargetFile }}'
      key: '{{ .TargetKey }}'
      name: '{{ .TargetChartName }}')" + kSkipPackaging + R"(
    sourceid: 'helmchart'
)";
  return t;
}

// One optional condition entry. The prefix is pasted into the field names, so "Registry" reads
// HasRegistry, ConditionRegistryIDKey, ConditionRegistryName, ConditionRegistryKey and
// ConditionRegistryValue; imageManifest has to fill the matching data for each prefix used here.
// The `{{-` markers eat the newline before them, so a false flag leaves no blank line in the YAML.
std::string condition(const std::string& prefix) {
  return R"(
{{- if .Has)" + prefix + R"( }}
  "{{ .Condition)" + prefix + R"(IDKey }}":
    name: '{{ .Condition)" + prefix + R"(Name }}'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .Condition)" + prefix + R"(Key }}'
      value: '{{ .Condition)" + prefix + R"(Value }}'
    disablesourceinput: true
{{- end }})";
}

const std::string& imageTemplate(Shape shape) {
  auto make = [](Shape s) {
    const bool tagOnly = s == Shape::Tag;
    std::string t = tagOnly ? R"(name: 'deps(helm): bump image "{{ .ImageName }}" tag for chart "{{ .ChartName }}"')"
                            : R"(name: 'deps(helm): bump image "{{ .ImageName }}" digest for chart "{{ .ChartName }}"')";
    // Only the Digest shape has a fixed title; the other two quote the output of the source named
    // "image", again through braces that outlive the first rendering.
    t += common::ActionsTemplate(
        s == Shape::Digest ? R"(deps(helm): update Docker image {{ .ImageName }} digest)"
                           : R"(deps(helm): update Docker image {{ .ImageName }} to {{ "{{" }} source "image" {{ "}}" }})");
    std::string sources = common::ImageSourcesTemplate(s);
    if (s == Shape::TagAndDigest) {
      // The searched sentence must stay word for word what ImageSourcesTemplate writes for this
      // shape. If it is reworded there, find gives npos and replace throws std::out_of_range on
      // the first use of any image template.
      auto at = sources.find("get latest image tag for \"{{ .SourceImageName }}\"");
      sources.replace(at, std::string_view("get latest image tag for \"{{ .SourceImageName }}\"").size(),
                      "get latest \"{{ .SourceImageName }}\" container tag");
    }
    t += sources;
    // The conditions come in a fixed order: registry, repository, then the mirror entry, whose key
    // is the target's key with "-mirror" appended.
    t += "conditions:" + condition("Registry") + condition("Repository") +
         common::MirrorConditionEntry("container image", R"("{{ .TargetIDKey }}-mirror")") + R"(
targets:
  "{{ .TargetIDKey }}":
    name: ')" + std::string(tagOnly ? R"(deps(helm): bump image "{{ .ImageName }}" tag)"
                                     : R"(deps(helm): bump image "{{ .ImageName }}" digest)") +
         R"('
    kind: 'helmchart')" + kScm + R"(
    spec:
      file: '{{ .TargetFile }}'
      name: '{{ .TargetChartName }}'
      key: '{{ .TargetKey }}')" + kSkipPackaging + R"(
    sourceid: ')" + common::TargetSourceTemplate(s) + R"('
)";
    return t;
  };
  // The first call builds all three texts, whichever shape it asks for; later calls return
  // references to these statics, which stay valid for the rest of the program.
  static const std::string tag = make(Shape::Tag), both = make(Shape::TagAndDigest), digest = make(Shape::Digest);
  return shape == Shape::Tag ? tag : shape == Shape::TagAndDigest ? both : digest;
}

const utils::crawler::ManifestTemplate& parsedImageTemplate(Shape shape) {
  static const common::ShapeTemplates templates(imageTemplate);
  return templates[shape];
}

// Strips slashes at both ends and keeps those inside: for "/a/b/" the first other character is at
// 1 and the last at 3, so three characters, "a/b", are returned. The early return covers "" and
// "///", where substr would otherwise be called with npos and throw.
std::string trimSlashes(const std::string& s) {
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of('/') - b + 1);
}

// Turns a name into an id without slashes, "team/app" becoming "team_app". The parameter is a
// copy, so the caller's name keeps its slashes.
std::string underscored(std::string s) {
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

// A reference cut before its first "@" when it carries a sha256 digest.
std::string withoutDigest(const std::string& s) {
  // "app:1.2@sha256:ab" gives "app:1.2", and a bare "@sha256:ab" gives an empty string, which
  // getValuesFileContent has to handle. Text with an "@" but no "@sha256" is returned whole.
  return s.find("@sha256") == std::string::npos ? s : s.substr(0, s.find('@'));
}

// Where the chart of a file found below the root stands.
struct ChartAt {
  std::string dir;   // relative to the root, "." at the root
  std::string name;  // base name of dir
};
ChartAt chartOf(const common::FileAt& at) { return {at.dir, fs::Base(at.dir)}; }

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the chart directory relative to the root",
      {
          field("Dependencies", &R::Dependencies).doc("dependency name to version constraint").omitEmpty(),
          field("Containers", &R::Containers).doc("image name to tag constraint").omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  // The predicate is true for a rule that sets none of its three fields, which is the case to
  // refuse; the text names the fields of which at least one is needed.
  return common::RequireFields(*this, "path, dependencies, or containers", [](const auto& r) {
    return r.Path.empty() && r.Dependencies.empty() && r.Containers.empty();
  });
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& chartDir, const std::string& depName,
                                    const std::string& depVersion, const std::string& image,
                                    const std::string& tag) const {
  // Dependencies and images share these rules: dependencyManifest passes an empty image and tag,
  // imageManifest an empty dependency name and version. A rule that sets both maps therefore adds
  // two checks, one of them on empty strings.
  return common::AnyRuleMatches(*this, rootDir, chartDir, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Dependencies.empty()) check.add(utils::crawler::MatchNameVersion(rule.Dependencies, depName, depVersion));
    if (!rule.Containers.empty()) check.add(utils::crawler::MatchNameVersion(rule.Containers, image, tag));
  });
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Auths", &S::Auths).doc("host to the credentials of the generated specs").omitEmpty(),
      field("RegistryMappings", &S::RegistryMappings)
          .doc("mirror prefix to the upstream prefix the image sources ask")
          .omitEmpty(),
      field("Digest", &S::Digest).doc("pin images by digest (default true)").omitEmpty(),
      field("IgnoreContainer", &S::IgnoreContainer).doc("no image manifests").omitEmpty(),
      field("IgnoreChartDependency", &S::IgnoreChartDependency).doc("no dependency manifests").omitEmpty(),
      common::IgnoreField<S>("dependencies and images"),
      common::RootDirField<S>(),
      common::OnlyField<S>("dependencies and images"),
      common::VersionFilterField<S>(),
      field("SkipPackaging", &S::SkipPackaging).doc("copied into every generated helmchart target").omitEmpty(),
      field("VersionIncrement", &S::VersionIncrement)
          .doc("copied into every generated helmchart target")
          .omitEmpty(),
  };
  return f;
}

// Takes the path of a file, not of a directory, and looks beside it: for "web/values.yaml" it
// tries "web/Chart.yaml", then "web/Chart.yml". Parent directories are not searched, so a values
// file in a subfolder of a chart does not count.
bool isChartRootDirectory(const std::string& path) {
  const std::string dir = fs::Dir(path);
  for (const auto& name : ChartValidFiles)
    if (fs::Exists(fs::Join(dir, name))) return true;
  return false;
}

// The top-level `keys` of a chart's file. Chart and values files can be large
// and only a few of their top-level entries are read: those alone are parsed
// where the text is laid out plainly enough to cut them out; anything else,
// and any error, is the whole parse's.
template <class T>
std::optional<T> cutEntries(std::string_view text, std::initializer_list<std::string_view> keys) {
  if (auto entries = yaml::RootEntries(text, keys)) {
    auto docs = yaml::DecodeAllInto<T>(*entries);
    // No value means "undecided, parse the whole file", never "nothing found". Zero documents in
    // the cut text mean that none of the keys has content, so a default T is a real answer; more
    // than one document is left to decodeFirst, which takes the first.
    if (docs && docs->size() <= 1) return docs->empty() ? T{} : std::move(docs->front());
  }
  return std::nullopt;
}

// These names must cover the fields of chartRecord, as kValuesKeys must cover those of
// valuesContent. A field added to a record but not here would stay empty whenever the cut
// succeeds, and be filled only when the whole file is parsed.
const std::initializer_list<std::string_view> kChartKeys = {"name", "dependencies"};
const std::initializer_list<std::string_view> kValuesKeys = {"image", "images"};

// Tries three ways in order of cost: a cut prepared earlier, a cut made now, then the full parse.
// Only a failed read or a failed full parse reaches the caller as an error, since a failed cut
// merely moves on to the next step.
template <class T>
Result<T> readEntries(const std::string& path, std::initializer_list<std::string_view> keys) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  // The cut may have been made ahead, as the crawler's Reader tells.
  auto cut = core::pipeline::autodiscovery::fswalk::PreparedAs<T>(path, *content);
  // An optional within an optional: an empty outer one means that nothing was prepared, so the cut
  // is made here. An outer one holding an empty inner one means that the cut was already tried in
  // vain, and it is not repeated before the full parse.
  if (!cut) cut.emplace(cutEntries<T>(*content, keys));
  if (*cut) return std::move(**cut);
  return decodeFirst<T>(path, *content);
}

// A Reader of chart files of type T: their cut made ahead, else their parse.
template <class T>
core::pipeline::autodiscovery::Reader entriesReader(core::pipeline::autodiscovery::Reader r,
                                                    std::initializer_list<std::string_view> keys) {
  // Copying an initializer_list copies no elements, so the captured `keys` must refer to a list
  // that outlives the Reader. The namespace-level constants do; a braced list written at the call
  // would leave the lambda with a dangling range. The std::any holds exactly a T, the type
  // readEntries has to ask for, and stays empty when the cut fails.
  r.prepare = [keys](std::string_view text) -> std::any {
    if (auto cut = cutEntries<T>(text, keys)) return std::move(*cut);
    return {};
  };
  r.parses = true;
  return r;
}

Result<chartMetadata> getChartMetadata(const std::string& path) {
  log::Debugf("Chart %q found in %q", fs::Base(fs::Dir(path)), fs::Dir(path));
  auto rec = readEntries<chartRecord>(path, kChartKeys);
  if (!rec) return fail(rec.error());
  chartMetadata out{rec->Name, {}};
  // Every dependency is kept, in file order, including those without a repository. Their position
  // becomes the index in the YAML path of the manifest, so filtering or sorting here would make
  // the target write to another entry.
  for (const auto& d : rec->Dependencies) {
    out.dependencies.push_back({d.Name, d.Repository, d.Version});
    log::Debugf("  * %s %s %s", d.Name, d.Version, d.Repository);
  }
  return out;
}

// Flattens `image` and `images` into one list and records for each entry the YAML paths at which
// it was found. An error means that the file could not be read or decoded; a file without images
// gives an empty list.
Result<std::vector<imageData>> getValuesFileContent(const std::string& path) {
  log::Debugf("Chart values file %q found in %q", fs::Base(fs::Dir(path)), fs::Dir(path));
  auto rec = readEntries<valuesContent>(path, kValuesKeys);
  if (!rec) return fail(rec.error());
  std::vector<imageData> out;
  auto keep = [&](const imageRef& ref, const std::string& base) {
    // The initializers follow the declaration order of imageData, and all seven members are
    // strings, so a swap would still compile. Repository "app@sha256:ab" is stored as "app" for
    // lookups and unchanged as writtenRepository; base "$.image" yields "$.image.registry",
    // "$.image.repository" and "$.image.tag".
    imageData d{ref.Registry, withoutDigest(ref.Repository), ref.Repository, withoutDigest(ref.Tag),
                base + ".registry", base + ".repository", base + ".tag"};
    // Tested after the digest is cut, so a tag of just "@sha256:ab" becomes "latest" too, not only
    // a missing one.
    if (d.tag.empty()) {
      log::Debugf("No tag set for image %q using 'latest' as default", d.repository);
      d.tag = "latest";
    }
    // The callers test the repository as written; one made of a digest alone passes them and is
    // empty only after the cut.
    if (d.repository.empty()) return;
    log::Debugf("  * %s:%s", d.repository, d.tag);
    out.push_back(std::move(d));
  };
  // A missing tag is accepted here and becomes "latest", whereas the loop below asks for both
  // repository and tag.
  if (!rec->Image.Repository.empty()) keep(rec->Image, "$.image");
  // std::map: the entries in byte order of their keys.
  for (const auto& [key, ref] : rec->Images)
    if (!ref.Repository.empty() && !ref.Tag.empty()) keep(ref, "$.images" + common::KeySegment(key));
  return out;
}

// Decodes and settles the options before any object exists, so a caller gets either a crawler with
// complete settings or the error. Digest pinning defaults to on.
Result<std::unique_ptr<Helm>> Helm::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                        const std::string& actionID) {
  auto settled =
      common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID, {.digest = true, .filematch = ChartValidFiles});
  if (!settled) return fail(settled.error());
  // The constructor is private, which rules out std::make_unique; the raw pointer is owned at
  // once.
  std::unique_ptr<Helm> h(new Helm());
  std::tie(h->spec_, h->crawl_) = std::move(*settled);
  return h;
}

// Charts are read again for their values files.
core::pipeline::autodiscovery::Readers Helm::Reads() const {
  // The record type, file names and keys of each reader mirror those used by the two discovery
  // passes. If a pass changes one of them, the reader has to follow, or its prepared cut will not
  // fit what readEntries asks for.
  return {entriesReader<chartRecord>(common::ReaderOf(crawl_, ChartValidFiles, {}, true), kChartKeys),
          entriesReader<valuesContent>(common::ReaderOf(crawl_, ValuesFiles), kValuesKeys)};
}

// A pass that fails is logged and adds nothing, and the other one still runs. The result is
// therefore a success even if both fail, then with an empty list. Dependency manifests come before
// image manifests.
Result<std::vector<std::string>> Helm::DiscoverManifests() {
  log::Heading("Helm");
  std::vector<std::string> out;
  if (!spec_.IgnoreChartDependency) {
    auto deps = discoverHelmDependenciesManifests();
    if (deps) out = std::move(*deps);
    else log::Errorf("generating Helm chart dependencies manifest(s): %s", deps.error().message());
  }
  if (!spec_.IgnoreContainer) {
    auto images = discoverHelmContainerManifests();
    if (images) out.insert(out.end(), images->begin(), images->end());
    else log::Errorf("generating container update manifest(s): %s", images.error().message());
  }
  return out;
}

Result<std::vector<std::string>> Helm::discoverHelmDependenciesManifests() const {
  // Each pass works on its own copy, because the file names differ between passes while crawl_ is
  // shared and the method is const.
  common::Crawl crawl = crawl_;
  crawl.filematch = ChartValidFiles;
  return common::CrawlFiles(crawl, "Helm charts", [&](const common::FileAt& at, auto& manifests) {
    auto chart = getChartMetadata(at.path);
    // A chart file that cannot be read or decoded is skipped with a debug message only, and the
    // crawl goes on with the next file.
    if (!chart) {
      log::Debugf("%s", chart.error().message());
      return;
    }
    // k counts all dependencies of the file, including those for which no manifest is made: if the
    // first of two is local, the second still gets index 1.
    for (size_t k = 0; k < chart->dependencies.size(); ++k)
      if (auto m = dependencyManifest(at, chartOf(at).dir, chart->dependencies[k], k)) manifests.push_back(std::move(*m));
  });
}

std::optional<std::string> Helm::dependencyManifest(const common::FileAt& at, const std::string& chartDir,
                                                    const dependency& dep, size_t index) const {
  const std::string chartName = fs::Base(chartDir);
  // Without a remote repository there is nowhere to ask for newer versions, so these are left out
  // before any rule is looked at.
  if (dep.repository.empty() || dep.repository.starts_with("file://")) {
    log::Debugf("Ignoring dependency %q for chart %q as it is a local dependency\n", dep.name, chartName);
    return std::nullopt;
  }
  const std::string pattern = ChartFilterPattern(crawl_, dep.version);
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, chartDir, dep.name, dep.version, "", "");
  };
  // Ignore is tested before Only, so a dependency matching both is dropped. Both tests first check
  // for an empty list: an unset Only must let everything through instead of demanding a match that
  // no rule could give.
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring Dependency version update from file %q, as matching ignore rule(s)\n", at.relPath);
    return std::nullopt;
  }
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring Dependency version update from %q, as not matching only rule(s)\n", at.relPath);
    return std::nullopt;
  }
  utils::docker::InlineKeyChain creds;
  // Credentials are looked up by the host of the repository URL, not by the whole URL. A URL that
  // does not parse, or a host without an entry, leaves `creds` empty, and the manifest is still
  // generated.
  if (auto u = url::Parse(dep.repository); !u) {
    log::Debugf("Ignoring auth configuration due to invalid Helm repository URL: %s", u.error().message());
  } else if (auto it = spec_.Auths.find(u->host); it != spec_.Auths.end()) {
    creds = it->second;
    log::Debugf("found credentials for repository %q", dep.repository);
  }
  const std::string id = underscored(dep.name);
  common::TemplateData data;
  // Condition and target address the entry by position: index 2 gives `$.dependencies[2].name` and
  // `$.dependencies[2].version`. The condition on the name thus guards the target against a list
  // that was reordered since the crawl. The target gets the chart directory as its name and only
  // the base name as its file, while the condition's File is built from the path relative to the
  // root.
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName", format("Bump dependency %q for Helm chart %q", dep.name, chartName))
      .Text("ImageName", "")
      .Text("ChartName", chartName)
      .Text("DependencyName", dep.name)
      .Text("DependencyRepository", dep.repository)
      .Text("ConditionID", id)
      .Text("ConditionKey", format("$.dependencies[%d].name", index))
      .Text("FleetBundle", chartName)
      .Text("SourceName", format("Get latest %q Helm chart version", dep.name))
      .Text("SourceVersionFilterKind", crawl_.versionFilter.Kind)
      .Text("SourceVersionFilterPattern", pattern)
      .Text("SourceVersionFilterRegex", crawl_.versionFilter.Regex)
      .Text("TargetID", id)
      .Text("TargetKey", format("$.dependencies[%d].version", index))
      .Text("TargetChartName", crawl_.TargetFile(chartDir))
      .Flag("TargetChartSkipPackaging", spec_.SkipPackaging)
      .Text("TargetChartVersionIncrement", spec_.VersionIncrement)
      .Text("TargetFile", at.base)
      .Credentials("", creds)
      .Text("File", crawl_.TargetFile(at.relPath))
      .Text("ScmID", crawl_.scmID);
  // Parsed on the first call and shared by all later ones, which is possible because everything
  // that varies is in `data`, not in the template text.
  static const utils::crawler::ManifestTemplate parsed(dependencyTemplate());
  return common::RenderLogged(parsed, data);
}

Result<std::vector<std::string>> Helm::discoverHelmContainerManifests() const {
  common::Crawl crawl = crawl_;
  crawl.filematch = ValuesFiles;
  return common::CrawlFiles(crawl, "Helm charts", [&](const common::FileAt& at, auto& manifests) {
    // Many projects have a values.yaml that is not Helm's; only one with a chart file beside it is
    // read.
    if (!isChartRootDirectory(at.path)) return;
    auto images = getValuesFileContent(at.path);
    if (!images) {
      // One values file that does not decode leaves the other charts' images.
      log::Errorf("%s", images.error().message());
      return;
    }
    for (const auto& image : *images)
      if (auto m = imageManifest(at, chartOf(at).dir, image)) manifests.push_back(std::move(*m));
  });
}

// Turns one image into a manifest, or into nothing when it is templated, ruled out or cannot be
// resolved. The cheap tests on the name come first and resolving comes last, so an excluded image
// is never resolved.
std::optional<std::string> Helm::imageManifest(const common::FileAt& at, const std::string& chartDir,
                                               const imageData& image) const {
  // Slashes are trimmed only when two parts are joined, so that exactly one stands between them:
  // "reg/" and "/team/app" give "reg/team/app". Without a registry the repository is used as it
  // is. This full name is what the rules' Containers, the id and the resolving see.
  const std::string name =
      image.registry.empty() ? image.repository : trimSlashes(image.registry) + "/" + trimSlashes(image.repository);
  if (common::TemplatedImage(name + ":" + image.tag, at.relPath)) return std::nullopt;
  const std::string id = underscored(name);
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, chartDir, "", "", name, image.tag);
  };
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring container version update from file %q, as matching ignore rule(s)\n", at.relPath);
    return std::nullopt;
  }
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring container version update from %q, as not matching only rule(s)\n", at.relPath);
    return std::nullopt;
  }
  auto resolved = common::ResolveImageOrLog(name, image.tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!resolved) return std::nullopt;
  common::TemplateData data;
  common::FillImageData(data, *resolved, "image", id, at.base, crawl_);
  const std::string chartName = fs::Base(chartDir);
  // HasRegistry drops the registry condition when the values file sets none. HasRepository can be
  // constant because getValuesFileContent keeps no entry without a repository. The repository
  // condition must expect the text as written: for "app@sha256:ab" the cleaned "app" would not
  // equal what the file holds. The target writes to the entry's `tag` key whatever the shape.
  data.Text("ChartName", chartName)
      .Flag("HasRegistry", !image.registry.empty())
      .Text("ConditionRegistryID", id + "-registry")
      .Text("ConditionRegistryKey", image.yamlRegistryPath)
      .Text("ConditionRegistryName", format("Ensure container registry %q is specified", image.registry))
      .Text("ConditionRegistryValue", image.registry)
      .Flag("HasRepository", true)
      .Text("ConditionRepositoryID", id + "-repository")
      .Text("ConditionRepositoryKey", image.yamlRepositoryPath)
      .Text("ConditionRepositoryName", format("Ensure container repository %q is specified", image.repository))
      .Text("ConditionRepositoryValue", image.writtenRepository)
      .Text("TargetKey", image.yamlTagPath)
      .Text("TargetChartName", crawl_.TargetFile(chartDir))
      .Flag("TargetChartSkipPackaging", spec_.SkipPackaging)
      .Text("TargetChartVersionIncrement", spec_.VersionIncrement)
      .Text("File", crawl_.TargetFile(at.relPath));
  // The template follows the shape that resolving arrived at, so it agrees with the sources
  // FillImageData has just described.
  return common::RenderLogged(parsedImageTemplate(resolved->shape), data);
}

}  // namespace korvatine::plugins::autodiscovery::helm
