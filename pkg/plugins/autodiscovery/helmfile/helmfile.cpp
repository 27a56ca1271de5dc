/*
 * Turns the releases of a helmfile into update manifests. New checks the option keys, decodes the
 * spec and sets up the crawl; DiscoverManifests then reads each file through getHelmfileMetadata
 * and passes its releases one by one to releaseManifest. A file that cannot be read or decoded,
 * and a release without a known repository or a version, is logged at debug level and passed over,
 * so the rest of the crawl goes on. The usable test decides whether a text is worth parsing, and
 * Reads declares the same test to the caller.
 */
#include "pkg/plugins/autodiscovery/helmfile/helmfile.hpp"

#include <cctype>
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

namespace korvatine::plugins::autodiscovery::helmfile {

namespace log = ::korvatine::core::log;

namespace {

// The records tie YAML keys to members for decoding. getHelmfileMetadata copies them into the
// public structs, so a new key needs a member in both.
struct repositoryRecord {
  std::string Name, URL, Username, Password;
  bool OCI = false;
  static const record::Fields<repositoryRecord>& fields() {
    using record::field;
    using R = repositoryRecord;
    static const record::Fields<R> f{field("name", &R::Name).omitEmpty(), field("url", &R::URL).omitEmpty(),
                                     field("oci", &R::OCI).omitEmpty(), field("username", &R::Username).omitEmpty(),
                                     field("password", &R::Password).omitEmpty()};
    return f;
  }
};
struct releaseRecord {
  std::string Name, Chart, Version;
  static const record::Fields<releaseRecord>& fields() {
    using record::field;
    using R = releaseRecord;
    static const record::Fields<R> f{field("name", &R::Name).omitEmpty(), field("chart", &R::Chart).omitEmpty(),
                                     field("version", &R::Version).omitEmpty()};
    return f;
  }
};
struct fileRecord {
  std::string Name;
  std::vector<repositoryRecord> Repositories;
  std::vector<releaseRecord> Releases;
  static const record::Fields<fileRecord>& fields() {
    using record::field;
    using R = fileRecord;
    static const record::Fields<R> f{field("name", &R::Name).omitEmpty(),
                                     field("repositories", &R::Repositories).omitEmpty(),
                                     field("releases", &R::Releases).omitEmpty()};
    return f;
  }
};

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // have for bytes outside ASCII.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first option key that Spec does not declare.
std::optional<std::string> unknownKey(const Value& options) {
  // Options that are not an object have no keys to check and are left to DecodeSpec.
  if (!options.is_object()) return std::nullopt;
  for (auto it = options.begin(); it != options.end(); ++it) {
    bool known = false;
    // A key is known if it equals either name of a field, without regard to case, so "auths" is
    // accepted for Auths.
    for (const auto& f : Spec::fields())
      if (lower(it.key()) == lower(f.info.name) || lower(it.key()) == lower(f.info.yamlKey)) known = true;
    if (!known) return it.key();
  }
  return std::nullopt;
}

using common::kScm;

// The target's name, which also titles the action: it holds a `source`
// expression the pipeline renders, so it is written here and not filled in.
constexpr const char* kTargetName =
    R"(deps(helmfile): update "{{ .SourceID }}" Helm Chart version to {{ "{{" }} source {{ .SourceIDRef }}{{ "}}" }})";

// Rendering this text leaves a second expression behind: the quoted braces in kTargetName come out
// as plain braces, so for a release web the title ends in {{ source "web"}}, for the pipeline to
// evaluate. The condition brings its own value and disables source input, because it checks the
// chart's name while the source yields a version. The target gets that version through sourceid.
const std::string& manifestTemplate() {
  static const std::string t = std::string(R"(name: '{{ .ManifestName }}')") + common::ActionsTemplate(kTargetName) +
                               helm::ChartSourceTemplate("ChartRepository", false) + R"(
conditions:
  "{{ .ConditionIDKey }}":
    name: '{{ .ConditionName }}'
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .ConditionKey }}'
      value: '{{ .ConditionValue }}'
    disablesourceinput: true
targets:
  "{{ .TargetIDKey }}":
    name: ')" + kTargetName + R"('
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .File }}'
      key: '{{ .TargetKey }}'
    sourceid: '{{ .SourceID }}'
)";
  return t;
}

}  // namespace

// unknownKey checks against this table as well, so an option that is not listed here is refused by
// New.
const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      common::RootDirField<S>(),
      common::IgnoreField<S>("releases"),
      common::OnlyField<S>("releases"),
      field("Auths", &S::Auths).doc("repository host to credentials; only the token is used").omitEmpty(),
      common::VersionFilterField<S>(),
  };
  return f;
}

namespace {

// Only releases give manifests; what a parse or decode would say of a file
// without that key is only shown at debug level.
bool usable(std::string_view text) {
  // The level is asked on each call, so a change between two crawls takes effect. MayHoldKeys sees
  // only texts that MaySpell lets through.
  return log::IsDebug() || (common::MaySpell(text, {"releases"}) &&
                            core::pipeline::autodiscovery::fswalk::MayHoldKeys(text, {"releases"}, {}));
}

}  // namespace

Result<helmfileMetadata> getHelmfileMetadata(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadUsed(path, usable);
  if (!content) return fail(content.error());
  // The read succeeded but there is no text to use. This gives metadata without releases, not an
  // error, and the caller's loop then does nothing.
  if (!*content) return helmfileMetadata{};
  auto docs = core::pipeline::autodiscovery::fswalk::DecodeAllInto<fileRecord>(path, **content);
  if (!docs) return fail(errorf("%s: %w", path, docs.error()));
  helmfileMetadata out;
  if (docs->empty()) return out;
  // Only the first document counts: releases that follow a "---" line after another document are
  // not seen.
  const auto& doc = docs->front();
  out.name = doc.Name;
  // The values are matched by position, so their order must follow the members of repository.
  // Swapping two of the strings would still compile.
  for (const auto& r : doc.Repositories) out.repositories.push_back({r.Name, r.URL, r.OCI, r.Username, r.Password});
  for (const auto& r : doc.Releases) {
    out.releases.push_back({r.Name, r.Chart, r.Version});
    log::Debugf("  * %s %s", r.Name, r.Version);
  }
  return out;
}

Result<std::unique_ptr<Helmfile>> Helmfile::New(const Value& options, const std::string& rootDir,
                                                const std::string& scmID, const std::string& actionID) {
  // Checked before decoding, so that a misspelt key is reported by name: an option digest gives
  // "invalid spec: '' has invalid keys: digest".
  if (auto key = unknownKey(options))
    return fail(errorf("invalid spec: %w", Error(format("'' has invalid keys: %s", *key))));
  auto settled = common::DecodeSpec<Spec>(options);
  if (!settled) {
    // Rule errors already say which list they are from.
    if (settled.error().message().starts_with("invalid ")) return fail(settled.error());
    return fail(errorf("invalid spec: %w", settled.error()));
  }
  auto crawl = common::NewCrawl(settled->options(), rootDir, scmID, actionID, {.filematch = DefaultFilePattern});
  if (!crawl) return fail(crawl.error());
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<Helmfile> h(new Helmfile());
  // Moved only now, because NewCrawl above still reads its options from settled.
  h->spec_ = std::move(*settled);
  h->crawl_ = std::move(*crawl);
  return h;
}

// The patterns and the test are those the crawl itself uses. A change to what getHelmfileMetadata
// reads must be made here too.
core::pipeline::autodiscovery::Readers Helmfile::Reads() const {
  // Every text it uses is parsed.
  auto r = common::ReaderOf(crawl_, crawl_.filematch, usable);
  r.parses = true;
  return {r};
}

Result<std::vector<std::string>> Helmfile::DiscoverManifests() {
  log::Heading("Helmfile");
  return common::CrawlFiles(crawl_, "helmfile(s)", [&](const common::FileAt& at, auto& manifests) {
    auto file = getHelmfileMetadata(at.path);
    if (!file) {
      log::Debugf("%s", file.error().message());
      return;
    }
    // k counts skipped releases as well, because it becomes the index in the YAML path: with two
    // skipped entries in front, the third release is still $.releases[2].
    for (size_t k = 0; k < file->releases.size(); ++k)
      if (auto m = releaseManifest(at, *file, file->releases[k], k)) manifests.push_back(std::move(*m));
  });
}

// Gives nothing as soon as one requirement fails. The repository is settled first, since the token
// lookup and the rules below work on its rewritten URL.
std::optional<std::string> Helmfile::releaseManifest(const common::FileAt& at, const helmfileMetadata& file,
                                                     const release& rel, size_t index) const {
  const repository* repo = nullptr;
  // The slash is part of the prefix: without it a repository a would also claim ab/app, which
  // belongs to ab. The first repository that fits wins.
  for (const auto& r : file.repositories)
    if (rel.chart.starts_with(r.name + "/")) {
      repo = &r;
      break;
    }
  // For a/web and repository a this cuts two characters and leaves web. A chart given as "a/"
  // leaves an empty name and is skipped below.
  std::string chart = repo ? rel.chart.substr(repo->name.size() + 1) : "";
  std::string repoURL = repo ? repo->url : "";
  if (!repo || chart.empty() || repoURL.empty()) {
    log::Debugf("repository not identified for release %q, skipping", rel.chart);
    return std::nullopt;
  }
  if (repo->oci) {
    if (repoURL.starts_with("https://")) repoURL = repoURL.substr(8);
    else if (repoURL.starts_with("http://")) repoURL = repoURL.substr(7);
    repoURL = "oci://" + repoURL;
  }
  if (rel.version.empty()) {
    log::Debugf("no version specified for release %q, skipping", rel.chart);
    return std::nullopt;
  }
  // The release names the pipeline's resources: ids are never rendered.
  if (common::Templated("release", rel.name, at.relPath)) return std::nullopt;
  std::string token;
  // A URL that does not parse costs the release its token, not its manifest. The lookup needs the
  // host as an exact key of Auths.
  if (auto u = url::Parse(repoURL); !u) {
    log::Debugf("Ignoring auth configuration due to invalid Helm repository URL: %s", u.error().message());
  } else if (auto it = spec_.Auths.find(u->host); it != spec_.Auths.end()) {
    token = it->second.Token;
    log::Debugf("found token for repository %q", repoURL);
  }
  const std::string pattern = helm::ChartFilterPattern(crawl_, rel.version);
  const std::string dirName = fs::Base(at.dir);
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, at.relPath, repoURL, chart, rel.version);
  };
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring Helmfile release %q from %q, as matching ignore rule(s)\n", rel.chart, dirName);
    return std::nullopt;
  }
  // An empty list must not be asked, or having no only rules could exclude every release. Ignore
  // has been applied before, so a release that both lists match is dropped.
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring Helmfile release %q from %q, as not matching only rule(s)\n", rel.chart, dirName);
    return std::nullopt;
  }
  common::TemplateData data;
  // The template also uses ConditionIDKey, TargetIDKey and SourceIDRef, which are not set here but
  // derived from the entries without the suffix. Renaming an entry means renaming its derived
  // forms in the template.
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName", format("Bump %q Helm Chart version for Helmfile %q", rel.name, at.relPath))
      .Text("ChartName", chart)
      .Text("ChartRepository", repoURL)
      .Text("ConditionID", rel.name)
      .Text("ConditionName", format("Ensure release %q is specified for Helmfile %q", rel.name, at.relPath))
      .Text("ConditionKey", format("$.releases[%d].chart", index))
      .Text("ConditionValue", rel.chart)
      .Text("SourceID", rel.name)
      .Text("SourceName", format("Get latest %q Helm Chart version", rel.name))
      .Text("SourceKind", "helmchart")
      .Text("SourceVersionFilterKind", crawl_.versionFilter.Kind)
      .Text("SourceVersionFilterPattern", pattern)
      .Text("SourceVersionFilterRegex", crawl_.versionFilter.Regex)
      .Text("TargetID", rel.name)
      .Text("TargetKey", format("$.releases[%d].version", index))
      .Text("File", crawl_.TargetFile(at.relPath))
      .Text("Token", token)
      .Text("ScmID", crawl_.scmID);
  // Parsed on the first call and then shared; the language runs this initialisation once even if
  // calls overlap.
  static const utils::crawler::ManifestTemplate parsed(manifestTemplate());
  return common::RenderLogged(parsed, data);
}

}  // namespace korvatine::plugins::autodiscovery::helmfile
