// The pypi resource: the project document, the release table, the version
// choice under filter and age window, source, condition and release notes.

#include "pkg/plugins/resources/pypi/pypi.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/changelog/vprefix/vprefix.hpp"

namespace korvatine::plugins::resources::pypi {

using core::result::Changelog;
using core::result::Changelogs;

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Built once, on the first call, and then handed out by reference.
  static const record::Fields<S> f{
      field("Name", &S::Name).doc("name of the Python project").required().omitEmpty(),
      field("Version", &S::Version).doc("version the condition checks instead of the source value").omitEmpty(),
      field("URL", &S::URL).doc("base address of the package index").omitEmpty(),
      field("Token", &S::Token).doc("bearer token sent to the index").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the source's version").omitEmpty(),
      field("Age", &S::Age).doc("release-age window over the upload times of the release files").omitEmpty(),
  };
  return f;
}

// Checks the name alone; the age window and the version filter are checked in Pypi::New.
Status Spec::Validate() const {
  if (Name.empty()) return fail("pypi package name not defined");
  return {};
}

namespace {

// Besides a, b and rc it also matches post and dev releases. Group 1 is the release number, group
// 2 post or dev, and groups 4 and 5 the pre-release letter and its number: "1.2rc1" gives "1.2",
// "rc" and "1". Combined suffixes such as "1.0rc1.post2" do not match.
const regexp::Regexp& pep440PreRelease() {
  static const regexp::Regexp re =
      regexp::Regexp::MustCompile(R"(^(\d+(?:\.\d+)*)(?:\.(post|dev)(\d+)|(a|b|rc)(\d+))$)");
  return re;
}

// Matches one or two numeric components, such as "3" or "3.1", but not "3.1.0".
const regexp::Regexp& pep440ShortRelease() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(^\d+(?:\.\d+)?$)");
  return re;
}

// One file that is not yanked is enough; a release without files is not installable.
bool installable(const std::vector<ReleaseFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const ReleaseFile& f) { return !f.Yanked; });
}

bool has(const std::vector<releaseAgeStatus>& list, releaseAgeStatus s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool isPost(const std::string& version) {
  auto m = pep440PreRelease().FindStringSubmatch(version);
  return !m.empty() && m[2] == "post";
}

// The earliest upload time of the files that are not yanked.
std::optional<timefmt::Time> releaseDate(const std::vector<ReleaseFile>& files) {
  // Stays empty when no remaining file has a readable time, which ageStatus reports as
  // statusUndated.
  std::optional<timefmt::Time> earliest;
  for (const auto& f : files) {
    if (f.Yanked) continue;
    auto t = uploadTime(f);
    if (t && (!earliest || t->Before(*earliest))) earliest = t;
  }
  return earliest;
}

// Sorts a release into one of four states. A missing date is decided first, because neither bound
// can be checked without one, and an empty bound is not applied.
releaseAgeStatus ageStatus(const std::string& version, const std::vector<ReleaseFile>& files,
                           const core::age::Spec& age, const timefmt::Time& now) {
  auto t = releaseDate(files);
  if (!t) {
    log::Debugf("ignoring version %q because the registry doesn't report any upload time for it", version);
    return statusUndated;
  }
  if (!age.Minimum.empty() && age.IsOlderThan(*t, now)) {
    log::Debugf("ignoring version %q because its age is below %q (released on %s)", version, age.Minimum,
                t->String());
    return statusTooYoung;
  }
  if (!age.Maximum.empty() && age.IsNewerThan(*t, now)) {
    log::Debugf("ignoring version %q because its age is above %q (released on %s)", version, age.Maximum,
                t->String());
    return statusTooOld;
  }
  return statusInWindow;
}

}  // namespace

// Prefers the ISO 8601 field and falls back to the other one when it is empty or cannot be parsed.
// A bad timestamp is logged and never returned as an error, so it can at most leave the release
// undated.
std::optional<timefmt::Time> uploadTime(const ReleaseFile& file) {
  if (!file.UploadTimeISO8601.empty()) {
    auto t = timefmt::Parse(timefmt::RFC3339, file.UploadTimeISO8601);
    if (t) return *t;
    log::Debugf("ignoring invalid upload time %q: %s", file.UploadTimeISO8601, t.error().message());
  }
  if (!file.UploadTime.empty()) {
    // Two layouts are tried: "2024-05-01T10:00:00" matches this one, and "2024-05-01T10:00:00Z"
    // the RFC 3339 one below.
    auto t = timefmt::Parse("2006-01-02T15:04:05", file.UploadTime);
    if (t) return *t;
    auto t2 = timefmt::Parse(timefmt::RFC3339, file.UploadTime);
    if (t2) return *t2;
    log::Debugf("ignoring invalid upload time %q: %s", file.UploadTime,
                t.error().message() + "\n" + t2.error().message());
  }
  return std::nullopt;
}

// Rewrites a PEP 440 version in semver form: "1.2rc1" becomes "1.2.0-rc.1" and "1.2.3.post1"
// becomes "1.2.3". Text the pattern does not match, including a plain "1.2", comes back unchanged.
// Several releases can therefore share one result, which candidates, original and lookup have to
// allow for.
std::string normalizePEP440(const std::string& version) {
  auto m = pep440PreRelease().FindStringSubmatch(version);
  if (m.empty()) return version;
  std::string rel = m[1];
  if (std::count(rel.begin(), rel.end(), '.') < 2) rel += ".0";
  // The empty string tells availableVersions to drop the release.
  if (m[2] == "dev") return "";
  if (m[2] == "post") return rel;
  if (m[4] == "a") return rel + "-alpha." + m[5];
  if (m[4] == "b") return rel + "-beta." + m[5];
  return rel + "-rc." + m[5];
}

std::string padShortRelease(const std::string& text) {
  if (!pep440ShortRelease().MatchString(text)) return text;
  std::string out = text;
  // The number of dots tells how many components are missing: "3" has none and gets two, giving
  // "3.0.0"; "3.1" has one and gets one, giving "3.1.0".
  for (auto n = 2 - std::count(text.begin(), text.end(), '.'); n > 0; --n) out += ".0";
  return out;
}

// Only a body that is not JSON, or not a JSON object, is an error. Members that are absent or of
// another type are passed over, so callers must expect empty names, links and release lists.
Result<Data> parseData(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return fail(errorf("unmarshalling pypi response: %w", doc.error()));
  if (!doc->is_object()) return fail("unmarshalling pypi response: the project document is not an object");
  Data d;
  const Value& v = *doc;
  if (auto info = v.find("info"); info != v.end() && info->is_object()) {
    d.InfoName = json::StringMember(*info, "name");
    d.InfoVersion = json::StringMember(*info, "version");
    if (auto urls = info->find("project_urls"); urls != info->end() && urls->is_object())
      for (const auto& [label, u] : urls->items())
        if (u.is_string()) d.ProjectURLs[label] = u.get<std::string>();
  }
  if (auto rel = v.find("releases"); rel != v.end() && rel->is_object()) {
    for (const auto& [version, files] : rel->items()) {
      // The entry is created before the type check, so a release with a malformed file list stays
      // in the table with no files and later counts as not installable.
      auto& list = d.Releases[version];
      if (!files.is_array()) continue;
      for (const auto& f : files) {
        if (!f.is_object()) continue;
        ReleaseFile rf;
        if (auto y = f.find("yanked"); y != f.end() && y->is_boolean()) rf.Yanked = y->get<bool>();
        rf.UploadTimeISO8601 = json::StringMember(f, "upload_time_iso_8601");
        rf.UploadTime = json::StringMember(f, "upload_time");
        list.push_back(std::move(rf));
      }
    }
  }
  return d;
}

// Lists the matching releases in ascending order. The pointers refer into byVersion, so they are
// valid only while the table lives and its entries are not removed.
std::vector<const release*> releases::withStatus(const std::vector<releaseAgeStatus>& statuses) const {
  std::vector<const release*> out;
  for (const auto& [text, r] : byVersion)
    if (has(statuses, r.status)) out.push_back(&r);
  std::sort(out.begin(), out.end(), [](const release* a, const release* b) {
    // Versions that could not be parsed go first, below every parsed one. Past this line both
    // sides are parsed or neither is, so checking a alone is enough before b is dereferenced.
    if (a->parsed.has_value() != b->parsed.has_value()) return !a->parsed.has_value();
    if (a->parsed) {
      int c = a->parsed->Compare(*b->parsed);
      if (c != 0) return c < 0;
    }
    // Equal versions with different spellings, such as "1.0" and "1.0.0", are ordered by text to
    // keep the result deterministic.
    return a->version < b->version;
  });
  return out;
}

std::vector<std::string> releases::candidates(const std::vector<releaseAgeStatus>& statuses) const {
  std::vector<std::string> out;
  for (const release* r : withStatus(statuses)) {
    auto it = std::find(out.begin(), out.end(), r->candidate);
    // A repeated candidate moves to its last position, so it ranks by the highest release that
    // maps to it: a, b, a ends up as b, a.
    if (it != out.end()) out.erase(it);
    out.push_back(r->candidate);
  }
  return out;
}

// Maps a candidate back to the published version text. The list is ascending and later matches
// overwrite earlier ones, so the highest release wins: with "1.0.0" and "1.0.0.post1" both in the
// window, "1.0.0" gives "1.0.0.post1". Without a match the candidate itself is returned.
std::string releases::original(const std::string& candidate) const {
  std::string found = candidate;
  for (const release* r : withStatus({statusInWindow}))
    if (r->candidate == candidate) found = r->version;
  return found;
}

// Finds the age status of a version, taking an exact published text before any rewritten
// candidate.
std::optional<releaseAgeStatus> releases::lookup(const std::string& version) const {
  if (auto it = byVersion.find(version); it != byVersion.end()) return it->second.status;
  // Post releases are considered only when no other release has this candidate. A post release
  // inside the window therefore cannot stand in for a plain release outside it, yet "1.0.0" is
  // still found when only "1.0.0.post1" exists.
  for (bool post : {false, true}) {
    std::optional<releaseAgeStatus> best;
    for (const auto& [text, r] : byVersion) {
      if (isPost(text) != post || r.candidate != version) continue;
      // The lowest enum value wins among releases sharing the candidate, so this choice depends on
      // the declaration order of releaseAgeStatus.
      if (!best || r.status < *best) best = r.status;
    }
    if (best) return best;
  }
  return std::nullopt;
}

size_t releases::count(const std::vector<releaseAgeStatus>& statuses) const {
  return static_cast<size_t>(std::count_if(byVersion.begin(), byVersion.end(),
                                           [&](const auto& e) { return has(statuses, e.second.status); }));
}

Result<std::unique_ptr<Pypi>> Pypi::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->URL.empty()) s->URL = DefaultIndexURL;
  if (!s->URL.ends_with("/")) s->URL += "/";
  if (auto a = s->Age.Validate(); !a) return fail(errorf("wrong age spec: %w", a.error()));
  std::unique_ptr<Pypi> p(new Pypi());
  // Init returns the filter to work with. The methods below read versionFilter_ and not the filter
  // that stays in spec_.
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  p->versionFilter_ = std::move(filter);
  p->webClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  p->searches_ = changelog::releasenotes::Default();
  // Moved last, because the steps above still read the decoded spec.
  p->spec_ = std::move(*s);
  return p;
}

Result<Data> Pypi::getPackageData() {
  const std::string address = format("%spypi/%s/json", spec_.URL, url::PathEscape(spec_.Name));
  auto req = http::NewRequest("GET", address);
  if (!spec_.Token.empty()) req.header.Set("Authorization", "Bearer " + spec_.Token);
  auto resp = webClient_->Do(req);
  if (!resp) {
    log::Errorf("fetching pypi package data for %q: %s", spec_.Name, resp.error().message());
    return fail(resp.error());
  }
  auto body = resp->ReadBody();
  // The status is judged before the read result, so an HTTP 404 is reported as such even if its
  // body could not be read.
  if (resp->statusCode > 399)
    return fail(format("pypi API returned HTTP %d for package %q", resp->statusCode, spec_.Name));
  if (!body) return fail(errorf("reading pypi response body: %w", body.error()));
  return parseData(*body);
}

// Fetches the project document and builds the table of releases that can be installed, each with
// its candidate text and age status. It also replaces data_, which checkLatestPublished,
// latestVersion and Changelog read afterwards.
Result<releases> Pypi::availableVersions() {
  auto data = getPackageData();
  // Cleared on failure as well, so that nothing from an earlier fetch is mistaken for the current
  // document.
  data_ = data ? *data : Data{};
  if (!data) return fail(data.error());
  // Read once, so every release is measured against the same moment.
  const timefmt::Time now = now_ ? *now_ : timefmt::Now();
  const bool window = !spec_.Age.IsZero();
  const std::string& kind = versionFilter_.Kind;
  releases table;
  for (const auto& [version, files] : data_.Releases) {
    if (files.empty() || !installable(files)) continue;
    std::string candidate = version;
    // The pep440 kind matches the published text itself; the other kinds get the rewritten form.
    if (kind != "pep440") {
      candidate = normalizePEP440(version);
      if (candidate.empty()) continue;
      // Short releases are padded for latest and for semver that is not strict, so "1.0" takes
      // part as "1.0.0". Strict semver sees "1.0" as it is.
      if (kind == "latest" || (kind == "semver" && !versionFilter_.Strict)) candidate = padShortRelease(candidate);
    }
    release r;
    r.version = version;
    r.candidate = std::move(candidate);
    // Without an age window no date is needed, and every release counts as in the window.
    r.status = window ? ageStatus(version, files, spec_.Age, now) : statusInWindow;
    if (auto p = pep440::Version::Parse(version)) r.parsed = *p;
    table.byVersion.emplace(version, std::move(r));
  }
  return table;
}

// Explains why the version the index calls latest is not in the table. It relies on data_ coming
// from the same availableVersions call as the table.
Status Pypi::checkLatestPublished(const releases& table) const {
  const std::string& latest = data_.InfoVersion;
  if (table.byVersion.contains(latest)) return {};
  auto it = data_.Releases.find(latest);
  // An installable release can be missing from the table only because normalizePEP440 returned an
  // empty string, which it does for dev releases.
  if (it != data_.Releases.end() && installable(it->second))
    return fail(format("latest version %q of package %q is a development release, which the %q versionfilter kind "
                       "ignores",
                       latest, spec_.Name, versionFilter_.Kind));
  return fail(format("latest version %q of package %q is yanked", latest, spec_.Name));
}

// Returns the index's latest version if its age fits, and otherwise looks for a lower release
// inside the window.
Result<std::string> Pypi::latestVersion(const releases& table) const {
  if (auto st = checkLatestPublished(table); !st) return fail(st.error());
  const std::string& latestText = data_.InfoVersion;
  // The check above has returned an error if this entry is missing, so at() finds it.
  const release& latest = table.byVersion.at(latestText);
  if (latest.status == statusInWindow) return latestText;

  std::optional<std::string> found;
  if (!latest.parsed) {
    log::Debugf("no fallback for the latest version %q, which isn't a PEP 440 version", latestText);
  } else {
    std::vector<std::string> below;
    for (const release* r : table.withStatus({statusInWindow}))
      if (r->parsed && r->parsed->Compare(*latest.parsed) < 0) below.push_back(r->version);
    if (!below.empty()) {
      // The list holds published texts, so a pep440 filter is used here whatever kind was
      // configured, and its result needs no mapping back through original.
      core::versionfilter::Filter any{.Kind = "pep440", .Pattern = "*"};
      auto v = any.Search(below);
      if (v) {
        found = v->GetVersion();
      } else if (v.error().is(core::versionfilter::ErrNoVersionFound) || v.error().is(core::versionfilter::ErrNoVersionsFound) ||
                 v.error().is(core::versionfilter::ErrNoValidPep440VersionFound)) {
        log::Debugf("no release below the latest version %q matches the age filter: %s", latestText,
                    v.error().message());
      } else {
        return fail(errorf("looking for a release below the latest version %q: %w", latestText, v.error()));
      }
    }
  }
  // Source recognises the wrapped age error and skips the package instead of failing.
  if (!found)
    return fail(errorf("%w for the PyPI package %q", core::age::ErrNoVersionMatchingAge, spec_.Name));
  log::Debugf("latest version %q of PyPI package %q doesn't match the age filter, using %q", latestText, spec_.Name,
              *found);
  return *found;
}

Result<std::string> Pypi::getVersions() {
  auto table = availableVersions();
  if (!table) return fail(table.error());
  const bool latestKind = versionFilter_.Kind == "latest";
  // Checked ahead of the upload times: the undated case below returns an age error, which Source
  // turns into a skip, and that would hide a yanked latest version.
  if (latestKind)
    if (auto st = checkLatestPublished(*table); !st) return fail(st.error());
  const bool window = !spec_.Age.IsZero();
  // The empty check matters because zero undated releases out of zero would also compare equal and
  // blame the registry for missing dates.
  if (window && !table->byVersion.empty() && table->count({statusUndated}) == table->byVersion.size()) {
    log::Warningf(
        "the registry %q reports no upload time for the PyPI package %q, so the age filter can't be applied: remove "
        "it for this registry",
        redact::URL(spec_.URL), spec_.Name);
    return fail(errorf("%w for the PyPI package %q: the registry reports no upload time",
                       core::age::ErrNoVersionMatchingAge, spec_.Name));
  }
  if (latestKind) return latestVersion(*table);

  // Undated releases are in neither list. The search gets both so that a miss caused by the age
  // window can be told from a filter that matches nothing.
  const auto dated = table->candidates({statusInWindow, statusTooYoung, statusTooOld});
  const auto inWindow = table->candidates({statusInWindow});
  auto found = core::age::Search(versionFilter_, dated, inWindow);
  if (found) {
    foundVersion_ = *found;
    // The search works on candidates, while the caller needs the version as published.
    return table->original(found->GetVersion());
  }
  if (found.error().is(core::age::ErrNoVersionMatchingAge))
    return fail(errorf("%w for the PyPI package %q", found.error(), spec_.Name));
  // The two lists passed here differ only by the undated releases. When those are what the filter
  // matches, the error names the missing upload times and wraps the age error, so Source skips.
  if (window && inWindow.empty() &&
      core::age::MatchesUndated(versionFilter_,
                                 table->candidates({statusInWindow, statusTooYoung, statusTooOld, statusUndated}),
                                 dated))
    return fail(errorf("%w for the PyPI package %q: the registry reports no upload time for the versions matching %q",
                       core::age::ErrNoVersionMatchingAge, spec_.Name, versionFilter_.Pattern));
  return fail(found.error());
}

// A version held back by the age window is a skip with an OK status; other errors are returned as
// failures.
Status Pypi::Source(const Context&, const Resolver&, core::result::Source& result) {
  auto version = getVersions();
  if (!version) {
    if (version.error().is(core::age::ErrNoVersionMatchingAge)) {
      result.Result = core::result::SKIPPED;
      result.Description = format("skipping the PyPI package %q: %s", spec_.Name, version.error().message());
      return {};
    }
    return fail(version.error());
  }
  if (version->empty()) return fail(format("no version found for package %q", spec_.Name));
  result.Information = *version;
  result.Result = core::result::SUCCESS;
  result.Description = format("version %q found for PyPI package %q", *version, spec_.Name);
  return {};
}

// A version that is missing or outside the window is not an error: the status is OK, pass stays
// false and message gives the reason. Errors are left for a missing version setting and a failed
// fetch.
Status Pypi::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                       std::string& message) {
  pass = false;
  if (scm) log::Warningf("SCM configuration is not supported for pypi condition, ignoring");
  const std::string version = spec_.Version.empty() ? source : spec_.Version;
  if (version.empty()) return fail("no version defined");
  auto table = availableVersions();
  if (!table) return fail(table.error());
  auto status = table->lookup(version);
  // Retries with the padded form, matching the padding in availableVersions: if the index lists
  // "3.1.0" and "3.1" is asked for, the first lookup misses and this one hits.
  if (!status && (versionFilter_.Kind == "semver" || versionFilter_.Kind == "latest"))
    status = table->lookup(padShortRelease(version));
  if (!status) {
    message = format("version %q does not exist for PyPI package %q", version, spec_.Name);
    return {};
  }
  switch (*status) {
    // The only state that passes. Without an age window each listed release has it, so existence
    // is enough.
    case statusInWindow:
      pass = true;
      message = format("version %q exists for PyPI package %q", version, spec_.Name);
      break;
    case statusTooYoung:
      message = format("version %q of PyPI package %q exists but doesn't match the age filter yet", version,
                       spec_.Name);
      break;
    case statusTooOld:
      message = format("version %q of PyPI package %q exists but is older than the age filter allows", version,
                       spec_.Name);
      break;
    case statusUndated:
      message = format(
          "version %q of PyPI package %q exists but the registry reports no upload time to check it against the age "
          "filter",
          version, spec_.Name);
      break;
  }
  return {};
}

// Reduces the address to the form GitHubRepository is given, without scheme or ".git". An address
// that is no GitHub repository, a failed search and an empty result all give nullopt, which lets
// Changelog try its next option.
std::optional<Changelogs> Pypi::changelogFromGitHub(const std::string& address, const std::string& from,
                                                    const std::string& to) const {
  std::string rest = address;
  if (rest.starts_with("https://")) rest = rest.substr(8);
  if (rest.starts_with("http://")) rest = rest.substr(7);
  if (rest.ends_with(".git")) rest.resize(rest.size() - 4);
  auto repo = changelog::releasenotes::GitHubRepository(rest);
  if (!repo || !searches_.GitHub) return std::nullopt;
  auto notes = searches_.GitHub(repo->first, repo->second, from, to);
  if (!notes) {
    log::Debugf("searching GitHub releases for %s/%s: %s", repo->first, repo->second, notes.error().message());
    return std::nullopt;
  }
  if (notes->empty()) return std::nullopt;
  return std::move(*notes);
}

// Tries GitHub, then Gitea, and finally builds plain links to the index's version pages.
std::optional<Changelogs> Pypi::Changelog(const std::string& from, const std::string& to) {
  // Reuses the document from an earlier Source or Condition run and fetches it only if there is
  // none.
  if (data_.InfoName.empty() && data_.Releases.empty()) {
    auto d = getPackageData();
    if (!d) return std::nullopt;
    data_ = std::move(*d);
  }
  // The label must be exactly "Source"; other spellings go straight to the links.
  if (auto src = data_.ProjectURLs.find("Source"); src != data_.ProjectURLs.end()) {
    const std::string address = src->second;
    auto notes = changelog::vprefix::Search(
        from, to, [&](const std::string& f, const std::string& t) { return changelogFromGitHub(address, f, t); });
    if (notes && !notes->empty()) return notes;
    if (searches_.Gitea) {
      notes = changelog::vprefix::Search(
          from, to, [&](const std::string& f, const std::string& t) { return searches_.Gitea(address, f, t); });
      if (notes && !notes->empty()) return notes;
    }
  }
  Changelogs notes;
  std::vector<std::string> versions{from};
  // The same version at both ends yields one link, and an empty one is left out below.
  if (!to.empty() && to != from) versions.push_back(to);
  for (const auto& v : versions) {
    if (v.empty()) continue;
    notes.push_back(core::result::Changelog{.Title = v, .URL = format("%spypi/%s/%s/", spec_.URL, spec_.Name, v)});
  }
  if (notes.empty()) return std::nullopt;
  return notes;
}

record::Any Pypi::ReportConfig() {
  // Works on a copy, because spec_ must keep the real token and address for later requests.
  Spec shown = spec_;
  shown.URL = redact::URL(spec_.URL);
  shown.Token.clear();
  return record::Any::of(shown);
}

Pypi::Pypi() : NoTarget("target not supported for the pypi plugin") {}

}  // namespace korvatine::plugins::resources::pypi
