// Release notes of a chart between two versions: from the chart hub's change
// annotations in the repository index, from the forge releases of the chart's
// source repository, or a short text made of the chart entry.

#include <algorithm>
#include <map>
#include <set>

#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/template/template.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/changelog/gitea/gitea.hpp"
#include "pkg/plugins/changelog/github/v3/v3.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

namespace korvatine::plugins::resources::helm {

using Note = core::result::Changelog;
using core::result::Changelogs;

namespace {

constexpr const char* kChangesAnnotation = "artifacthub.io/changes";
constexpr const char* kLinksAnnotation = "artifacthub.io/links";

constexpr record::DecodeOptions kDecode{.exactKeys = false, .scalarsToText = true};

struct link {
  std::string URL;
  std::string Name;
  static const record::Fields<link>& fields() {
    static const record::Fields<link> f{field("URL", &link::URL), field("Name", &link::Name)};
    return f;
  }
};

// The first document of `text` as a T.
template <class T>
Result<T> decodeYaml(const std::string& text) {
  auto docs = yaml::DecodeAllInto<T>(text, kDecode);
  if (!docs) return fail(docs.error());
  // Text without a document gives an empty T and no error, so an empty annotation reads as an
  // empty list.
  if (docs->empty()) return T{};
  return docs->front();
}

// The fallback text, line by line as the entry gives it.
constexpr const char* kFallbackTemplate =
    "\n"
    "Remark: We couldn't identify a way to automatically retrieve changelog information.\n"
    "Please use following information to take informed decision\n"
    "\n"
    "{{ if .Name }}Helm Chart: {{ .Name }}{{ end }}\n"
    "{{ if .Description }}{{ .Description }}{{ end }}\n"
    "{{ if .Home }}Project Home: {{ .Home }}{{ end }}\n"
    "{{ if .KubeVersion }}Require Kubernetes Version: {{ .KubeVersion }}{{ end }}\n"
    "Version created on the {{ .Created }}\n"
    "{{ if .Sources }}\nSources:\n{{ range .Sources }}\n* {{ . }}\n{{ end }}\n{{ end }}"
    "\n"
    "{{ if .URLs }}\nURL:\n{{ range .URLs }}\n* {{ . }}\n{{ end }}\n{{ end }}"
    "\n";

}  // namespace

const record::Fields<change>& change::fields() {
  static const record::Fields<change> f{field("Kind", &change::Kind), field("Description", &change::Description)};
  return f;
}

// Works on the first character, not the first byte, so a multi-byte letter is not cut in two. For
// "added" the first character is "a" and the result is "Added".
std::string capitalize(const std::string& text) {
  if (text.empty()) return text;
  size_t size = 0;
  unicode::decodeRune(text, 0, size);
  // At least one byte is taken, so the two substr calls split the text and no part is lost or
  // doubled.
  if (size == 0) size = 1;
  return unicode::toTitle(text.substr(0, size)) + text.substr(size);
}

std::string renderChanges(const std::vector<change>& changes) {
  // The map sorts the headings by kind, while the descriptions under each keep the order of the
  // annotation. With fixed A, added B, fixed C the text has "## Added" with B, then "## Fixed"
  // with A and C.
  std::map<std::string, std::vector<std::string>> byKind;
  for (const auto& c : changes) byKind[c.Kind].push_back(c.Description);
  std::string out;
  for (const auto& [kind, descriptions] : byKind) {
    out += format("\n## %s\n\n", capitalize(kind));
    for (const auto& d : descriptions) out += format("* %s\n", d);
  }
  return out;
}

// The annotation may be a list of records or a plain list of strings, so both shapes are tried,
// records first. If neither decodes, the annotation comes back word for word, so the reader still
// sees what the chart says.
std::string parseChangeAnnotation(const std::string& annotation) {
  if (auto records = decodeYaml<std::vector<change>>(annotation)) return renderChanges(*records);
  auto texts = decodeYaml<std::vector<std::string>>(annotation);
  if (!texts) {
    log::Debugf("failed to unmarshal %s annotation: %s", kChangesAnnotation, texts.error().message());
    return annotation;
  }
  std::string out = "\n";
  for (const auto& t : *texts) out += format("* %s\n", t);
  return out;
}

namespace {

// Go's text of the entry's creation time.
std::string chartTimeText(const std::string& created) {
  // An empty creation time is passed on as absent, not as a text to be parsed.
  return changelog::github::v3::publishedAtText(created.empty() ? std::nullopt : std::optional<std::string>(created));
}

}  // namespace

std::string Chart::getLongVersion(const std::string& version) const { return format("%s-%s", spec_.Name, version); }

Changelogs Chart::excludeOtherReleases(const Changelogs& notes, const std::string& tag) const {
  Changelogs out;
  // A source repository may release several charts, so a title has to begin with this chart's
  // name. The title equal to `tag` is dropped because the callers pass the version being left. For
  // chart "web" and tag "web-1.0.0", "web-1.1.0" stays while "api-2.0.0" and "web-1.0.0" go.
  for (const auto& n : notes)
    if (n.Title.starts_with(spec_.Name) && n.Title != tag) out.push_back(n);
  return out;
}

// The range leaves out `from` and takes in `to`: between 1.0.0 and 1.2.0 the notes of 1.1.0 and
// 1.2.0 are returned, those of 1.0.0 and 1.3.0 are not. An empty `to` means no upper limit. A
// bound that is no semantic version gives an empty list, which sends Changelog on to the next
// source.
Changelogs Chart::getChangelogsFromArtifactHubAnnotations(const std::string& from, const std::string& to,
                                                           const IndexFile& index) const {
  Changelogs out;
  auto it = index.Entries.find(spec_.Name);
  if (it == index.Entries.end()) return out;
  auto low = semver::Version::Parse(from);
  std::optional<semver::Version> high;
  if (!to.empty()) {
    auto h = semver::Version::Parse(to);
    if (!h) return out;
    high = *h;
  }
  if (!low) return out;
  std::set<std::string> seen;
  for (const auto& entry : it->second) {
    if (seen.count(entry.Version)) continue;
    auto v = semver::Version::Parse(entry.Version);
    // Entries whose version cannot be parsed are passed over, so one odd entry does not cost the
    // chart its other notes.
    if (!v || !v->GreaterThan(*low) || (high && v->GreaterThan(*high))) continue;
    auto a = entry.Annotations.find(kChangesAnnotation);
    if (a == entry.Annotations.end()) continue;
    // A version counts as seen only once its annotation was used. If it is listed twice and just
    // the second entry has the annotation, that second one still gives the note.
    seen.insert(entry.Version);
    out.push_back(Note{entry.Version, parseChangeAnnotation(a->second), chartTimeText(entry.Created), ""});
  }
  return out;
}

Changelogs Chart::getChangelogFromGitHub(const std::string& sourceLink, const std::string& from,
                                         const std::string& to) const {
  const std::string prefix = utils::github::endpoint::PublicURL() + "/";
  // The caller has checked that the link starts with this prefix; without that, substr could throw
  // on a short link. What follows is cut at the slashes, so "owner/repo/tree/main" gives "owner"
  // and "repo" and the rest is ignored.
  std::vector<std::string> parts = strings::Split(sourceLink.substr(prefix.size()), "/");
  if (parts.size() < 2) {
    log::Debugf("invalid chart source link: %s", sourceLink);
    return {};
  }
  changelog::github::v3::Changelog search;
  search.Owner = parts[0];
  search.Repository = parts[1];
  Changelogs found;
  // Releases are looked up by long version, such as "web-1.1.0". A failed search is only logged
  // and leaves the list empty.
  auto answer = search.Search(getLongVersion(from), getLongVersion(to));
  if (!answer) log::Debugf("failed to search github releases: %s", answer.error().message());
  else found = std::move(*answer);
  return excludeOtherReleases(found, getLongVersion(from));
}

// Each failure here is logged at debug level and returned as an empty list, never as an error,
// because Changelog still has its fallback text to offer. The links are read from the entry of
// `from`.
Changelogs Chart::getChangelogsFromForgeReleases(const std::string& from, const std::string& to,
                                                  const IndexFile& index) const {
  auto entry = index.Get(spec_.Name, from);
  if (!entry) {
    log::Debugf("failed to get helm chart information: %s", entry.error().message());
    return {};
  }
  auto a = entry->Annotations.find(kLinksAnnotation);
  if (a == entry->Annotations.end()) {
    log::Debugf("no %s annotation found in %s", kLinksAnnotation, from);
    return {};
  }
  auto links = decodeYaml<std::vector<link>>(a->second);
  if (!links) {
    log::Debugf("failed to unmarshal %s annotation: %s", kLinksAnnotation, links.error().message());
    return {};
  }
  // The link is found by its exact name; the first one called "Chart Source" is used.
  auto source = std::find_if(links->begin(), links->end(), [](const link& l) { return l.Name == "Chart Source"; });
  if (source == links->end()) {
    log::Debugf("no chart source link found in %s annotation", kLinksAnnotation);
    return {};
  }
  log::Debugf("chart source link: %s", source->URL);
  if (source->URL.starts_with(utils::github::endpoint::PublicURL() + "/"))
    return getChangelogFromGitHub(source->URL, from, to);
  auto notes = changelog::gitea::SearchRepository(source->URL, getLongVersion(from), getLongVersion(to));
  if (!notes) {
    log::Debugf("no GitHub or known Gitea releases found for chart source link: %s", source->URL);
    return {};
  }
  return excludeOtherReleases(*notes, getLongVersion(from));
}

std::optional<Changelogs> Chart::Changelog(const std::string& from, const std::string& to) {
  auto index = GetRepoIndexFromURL();
  if (!index) {
    log::Debugf("failed to get helm repository index: %s", index.error().message());
    return std::nullopt;
  }
  // This entry is needed only for the fallback text, yet it is looked up first: without it the
  // result is nullopt, even where annotations exist. It follows foundVersion_, not `from` or `to`.
  auto entry = index->Get(spec_.Name, foundVersion_.OriginalVersion);
  if (!entry) {
    log::Debugf("failed to get helm chart information: %s", entry.error().message());
    return std::nullopt;
  }
  // The annotations come first because they need just the index already at hand, while the forge
  // search makes further requests. The first source that gives a note wins; the sources are not
  // merged.
  Changelogs notes = getChangelogsFromArtifactHubAnnotations(from, to, *index);
  if (!notes.empty()) return notes;
  log::Debugf("no changelog found in %s annotation for versions between %s and %s", kChangesAnnotation, from, to);
  notes = getChangelogsFromForgeReleases(from, to, *index);
  if (!notes.empty()) return notes;

  tmpl::Template t("changelog");
  t.escapeHTML();
  Value params = Value::object();
  params["Name"] = entry->Name;
  params["Description"] = entry->Description;
  params["Home"] = entry->Home;
  params["KubeVersion"] = entry->KubeVersion;
  params["Created"] = chartTimeText(entry->Created);
  params["URLs"] = entry->URLs;
  params["Sources"] = entry->Sources;
  // Only a starting value: both branches below replace it, with the parse error or with the
  // outcome of execute.
  Result<std::string> text = fail("");
  if (auto st = t.parse(kFallbackTemplate); !st) text = fail(st.error());
  else text = t.execute(params);
  if (!text) {
    log::Debugf("failed to render helm chart information: %s", text.error().message());
    return std::nullopt;
  }
  return Changelogs{Note{from, *text, chartTimeText(entry->Created), ""}};
}

}  // namespace korvatine::plugins::resources::helm
