// The npm resource: the package document, its version order, the version
// choice under filter and age window, source, condition and release notes.

#include "pkg/plugins/resources/npm/npm.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/changelog/vprefix/vprefix.hpp"

namespace korvatine::plugins::resources::npm {

using core::result::Changelog;
using core::result::Changelogs;

// The table is a function-local static, so it is built on the first call and later calls return a
// reference to the same one. Name is marked required, yet New also tests it for emptiness after
// decoding and reports that with its own message.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Name", &S::Name).doc("name of the package, plain or @scope/name").required().omitEmpty(),
      field("Version", &S::Version).doc("version the condition checks instead of the source value").omitEmpty(),
      field("URL", &S::URL).doc("base address of the default registry, ending in /").omitEmpty(),
      field("RegistryToken", &S::RegistryToken).doc("bearer token for the default registry").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the source's version").omitEmpty(),
      field("AllowDeprecatedVersion", &S::AllowDeprecatedVersion)
          .doc("keep versions the registry marks deprecated")
          .omitEmpty(),
      field("NpmrcPath", &S::NpmrcPath).doc("path of the .npmrc read for scope registries and tokens").omitEmpty(),
      field("Age", &S::Age).doc("release-age window over the publication times").omitEmpty(),
  };
  return f;
}

namespace {

// Collects the member names of the top-level "versions" object.
struct orderedVersionsReader : nlohmann::json_sax<nlohmann::json> {
  // A vector, so names keep document order and a repeated key stays in twice.
  std::vector<std::string> names;
  // Set once "versions" has had a value of whatever type, so that a missing member can be told
  // from an empty object.
  bool found = false;
  // True from the opening of the "versions" container until depth is back at 1.
  bool inVersions = false;
  bool badValue = false;
  std::string badType;
  // Number of containers open around the reader: 0 before the root, 1 among the root's members, 2
  // inside the value of one of them.
  int depth = 0;
  // The last key read at depth 1. It stays put while nested values are read, so at depth 1 it
  // names the member whose value comes next.
  std::string topKey;
  std::string error;

  // Shared by objects and arrays. The test comes before the increment because the container that
  // opens is still a child of the current depth. Clearing the names means that when "versions"
  // occurs as an object twice, the later one replaces the earlier.
  bool open() {
    if (depth == 1 && topKey == "versions") {
      names.clear();
      found = inVersions = true;
    }
    ++depth;
    return true;
  }
  // Decrements first: a depth of 1 then means that a direct member of the root has just ended.
  // Closing one version's entry goes from 3 to 2 and leaves inVersions set, so the next version
  // name is still collected.
  bool close() {
    --depth;
    if (depth == 1) inVersions = false;
    return true;
  }
  // A value other than an object directly under "versions".
  bool scalar(const char* type) {
    // A null marks the member as found but not as bad, so getOrderedVersions returns an empty list
    // for it instead of an error.
    if (depth == 1 && topKey == "versions" && !found) {
      found = true;
      if (std::string_view(type) != "null") {
        badValue = true;
        badType = type;
      }
    }
    return true;
  }
  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("bool"); }
  // The three number callbacks report one type name, which ends up in the error text of
  // getOrderedVersions.
  bool number_integer(number_integer_t) override { return scalar("float64"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("float64"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("float64"); }
  bool string(string_t&) override { return scalar("string"); }
  bool binary(binary_t&) override { return scalar("binary"); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // Must run before open(), which sets found itself and would make this test false, leaving an
    // array under "versions" unreported.
    if (depth == 1 && topKey == "versions" && !found) {
      found = badValue = true;
      badType = "json.Delim";
    }
    return open();
  }
  bool end_array() override { return close(); }
  // In {"versions":{"2.0.0":{"a":1}}} the key "versions" arrives at depth 1 and becomes topKey,
  // "2.0.0" arrives at depth 2 and is collected, and "a" arrives at depth 3 and is ignored.
  bool key(string_t& k) override {
    if (depth == 1) topKey = k;
    else if (depth == 2 && inVersions) names.push_back(k);
    return true;
  }
  // Keeps the text for getOrderedVersions; returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
};

// The value may be of another JSON type: true, false, null and "" do not mark a version as
// deprecated, while "use 3" does.
bool isDeprecated(const VersionEntry& e) { return e.Deprecated.is_string() && !e.Deprecated.get<std::string>().empty(); }

// Text that does not parse as a semantic version counts as no prerelease, so lastPublishedVersion
// may return it even while skipping prereleases.
bool isPrerelease(const std::string& version) {
  auto v = semver::Version::Parse(version);
  return v && !v->Prerelease().empty();
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A missing date and an unreadable one give the same empty result; filterVersionsByAge repeats the
// lookup because it logs the two cases differently.
std::optional<timefmt::Time> releaseTime(const std::map<std::string, std::string>& times, const std::string& v) {
  auto it = times.find(v);
  if (it == times.end()) return std::nullopt;
  auto t = timefmt::Parse(timefmt::RFC3339, it->second);
  if (!t) return std::nullopt;
  return *t;
}

// Without a window the list comes back whole, undated versions included. With one, a version needs
// a readable release date to stay, and the input order is kept.
std::vector<std::string> filterVersionsByAge(const std::vector<std::string>& versions,
                                             const std::map<std::string, std::string>& times,
                                             const core::age::Spec& age) {
  if (age.IsZero()) return versions;
  std::vector<std::string> out;
  for (const auto& v : versions) {
    auto it = times.find(v);
    if (it == times.end()) {
      log::Debugf("ignoring version %q because the registry doesn't report any release date for it\n", v);
      continue;
    }
    auto t = timefmt::Parse(timefmt::RFC3339, it->second);
    if (!t) {
      log::Debugf("ignoring version %q due to invalid release date %q: %q\n", v, it->second, t.error().message());
      continue;
    }
    // True means the release is too recent: with a minimum of 7d, a version released 1 day ago is
    // dropped here and one released 30 days ago stays.
    if (!age.Minimum.empty() && age.IsOlderThan(*t)) {
      log::Debugf("ignoring version %q because its age is below %q (released on %s)\n", v, age.Minimum, t->String());
      continue;
    }
    // The opposite bound: with a maximum of 1y, a version released in 2018 is dropped. When both
    // bounds are set, a version has to pass both.
    if (!age.Maximum.empty() && age.IsNewerThan(*t)) {
      log::Debugf("ignoring version %q because its age is above %q (released on %s)\n", v, age.Maximum, t->String());
      continue;
    }
    out.push_back(v);
  }
  return out;
}

// Ignores the window on purpose of the caller's needs: getVersions uses the result to tell "no
// dates at all" from "dates, but outside the window".
std::vector<std::string> datedVersions(const std::vector<std::string>& versions,
                                       const std::map<std::string, std::string>& times) {
  std::vector<std::string> out;
  for (const auto& v : versions)
    if (releaseTime(times, v)) out.push_back(v);
  return out;
}

// Walks the publication order from its end, so the time of publishing decides and not the version
// number. Returns an empty string when no candidate occurs in that order.
std::string lastPublishedVersion(const std::vector<std::string>& ordered, const std::vector<std::string>& candidates,
                                 bool skipPrereleases) {
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    if (!contains(candidates, *it)) continue;
    if (skipPrereleases && isPrerelease(*it)) {
      log::Debugf("ignoring prerelease %q\n", *it);
      continue;
    }
    return *it;
  }
  return "";
}

// Prefers the tag, then the last published release, then the last published prerelease. With
// 1.0.0, 2.0.0 and 2.1.0-rc.1 in the window and the tag on a too recent 3.0.0, the first walk
// passes over 3.0.0 as no candidate and 2.1.0-rc.1 as a prerelease, and returns 2.0.0.
std::string latestVersionMatchingAge(const std::string& latest, const std::vector<std::string>& ordered,
                                     const std::vector<std::string>& inWindow) {
  if (inWindow.empty()) return "";
  if (contains(inWindow, latest)) return latest;
  log::Debugf(
      "dist-tag latest %q doesn't match the age filter, looking for the most recently published version that does\n",
      latest);
  std::string v = lastPublishedVersion(ordered, inWindow, true);
  if (!v.empty()) return v;
  v = lastPublishedVersion(ordered, inWindow, false);
  if (!v.empty()) {
    log::Debugf("only prereleases match the age filter for that package\n");
    return v;
  }
  // Reached when versions lie in the window but none of them occurs in the publication order, so
  // there is no basis for calling one the last.
  log::Debugf("no publication order reported by the registry, ignoring the %d version(s) matching the age filter\n",
              static_cast<int>(inWindow.size()));
  return "";
}

}  // namespace

// A streaming pass of its own is needed because Data::Versions is a std::map, which sorts its keys
// as text and so puts "1.10.0" before "1.9.0".
Result<std::vector<std::string>> getOrderedVersions(std::string_view body) {
  orderedVersionsReader r;
  if (!nlohmann::json::sax_parse(body, &r)) return fail(format("error unmarshalling json: %q", r.error));
  if (!r.found) return fail(format("error decoding json: %q", "EOF"));
  if (r.badValue) return fail(format("error decoding json: expected string key but got: %s", r.badType));
  // The move is explicit because a member of a local object is not moved implicitly on return.
  return std::move(r.names);
}

// Lenient about single members: one of an unexpected type is left out or left empty. Only invalid
// JSON, a root that is no object, or a failure of getOrderedVersions makes the whole document
// fail.
Result<Data> parseData(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) {
    log::Errorf("error unmarshalling json: %q", doc.error().message());
    return fail(doc.error());
  }
  if (!doc->is_object()) {
    log::Errorf("error unmarshalling json: %q", "the package document is not an object");
    return fail("the package document is not an object");
  }
  Data data;
  const Value& v = *doc;
  if (auto it = v.find("versions"); it != v.end() && it->is_object()) {
    for (const auto& [key, entry] : it->items()) {
      // The key of such an entry still appears in OrderedVersions, so code that goes from there to
      // Versions must expect a miss.
      if (!entry.is_object()) continue;
      VersionEntry e;
      e.Name = json::StringMember(entry, "name");
      e.Version = json::StringMember(entry, "version");
      if (auto d = entry.find("deprecated"); d != entry.end()) e.Deprecated = *d;
      // The map key is the member name, while e.Version is the entry's own field. Range lookups go
      // by the key; getVersions offers the field.
      data.Versions[key] = std::move(e);
    }
  }
  if (auto it = v.find("dist-tags"); it != v.end() && it->is_object())
    for (const auto& [key, tag] : it->items())
      if (tag.is_string()) data.DistTags[key] = tag.get<std::string>();
  if (auto it = v.find("repository"); it != v.end()) {
    if (it->is_string()) {
      // The string form carries no type. Setting "git" is what lets Changelog try the repository
      // searches for it.
      data.Repo.Type = "git";
      data.Repo.URL = repositoryShorthandURL(it->get<std::string>());
    } else if (it->is_object()) {
      data.Repo.Type = json::StringMember(*it, "type");
      data.Repo.URL = json::StringMember(*it, "url");
    }
  }
  if (auto it = v.find("time"); it != v.end() && it->is_object())
    for (const auto& [key, t] : it->items())
      if (t.is_string()) data.Time[key] = t.get<std::string>();
  // Reads the same body a second time. A document without "versions" gets this far and fails here.
  auto ordered = getOrderedVersions(body);
  if (!ordered) return fail(format("error getting ordered versions: %q", ordered.error().message()));
  if (!ordered->empty()) data.OrderedVersions = std::move(*ordered);
  return data;
}

std::string repositoryShorthandURL(const std::string& text) {
  std::string host = GitHubHost, path = text;
  if (size_t colon = text.find(':'); colon != std::string::npos) {
    const std::string prefix = text.substr(0, colon);
    if (prefix == "github") host = GitHubHost;
    else if (prefix == "gitlab") host = GitLabHost;
    else if (prefix == "bitbucket") host = BitbucketHost;
    else return text;
    path = text.substr(colon + 1);
  }
  // Exactly one slash is required, as in "owner/repo". "plain" has none and
  // "github:group/sub/project" has two, so both come back as given, prefix included.
  if (std::count(path.begin(), path.end(), '/') != 1) return text;
  return format("git+https://%s/%s.git", host, path);
}

std::vector<std::string> filterVersions(const std::vector<std::string>& ordered, const std::string& from,
                                        const std::string& to) {
  if (from.empty() && to.empty()) return ordered;
  std::vector<std::string> out;
  bool collecting = false;
  for (const auto& v : ordered) {
    if (v == from) collecting = true;
    if (v == to) {
      // Added even if `from` has not been seen: an empty or later `from` yields just `to`. Leaving
      // the loop here also keeps a version from being added twice when both bounds are equal.
      out.push_back(v);
      break;
    }
    if (collecting) out.push_back(v);
  }
  return out;
}

std::optional<Changelogs> GetChangelogFromNPMRegistry(const Data& data, const std::string& from,
                                                      const std::string& to) {
  Changelogs notes;
  for (const auto& v : filterVersions(data.OrderedVersions, from, to)) {
    auto it = data.Versions.find(v);
    // Happens for a version whose entry was not an object, which parseData leaves out of the map.
    if (it == data.Versions.end()) continue;
    Changelog c;
    c.Title = it->second.Version;
    if (it->second.Deprecated.is_string())
      c.Body = format("Deprecated warning: %s", it->second.Deprecated.get<std::string>());
    notes.push_back(std::move(c));
  }
  if (notes.empty()) return std::nullopt;
  return notes;
}

// An address that names no repository, an unset search, a failed search and an empty answer all
// give nullopt. The failure is only logged, so Changelog can go on to its next source.
std::optional<Changelogs> GetChangelogFromGitHub(const changelog::releasenotes::GitHubSearch& search,
                                                 const std::string& url, const std::string& from,
                                                 const std::string& to) {
  auto repo = changelog::releasenotes::GitHubRepository(url);
  if (!repo || !search) return std::nullopt;
  auto notes = search(repo->first, repo->second, from, to);
  if (!notes) {
    log::Debugf("ignored error, searching releases: %s", notes.error().message());
    return std::nullopt;
  }
  if (notes->empty()) return std::nullopt;
  return std::move(*notes);
}

Result<std::unique_ptr<Npm>> Npm::New(const Value& spec) {
  const char* home = std::getenv("HOME");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  return New(spec, home ? home : "");
}

// Validates everything before a fetch can happen. The order decides which error is seen: a failing
// .npmrc is reported before a missing name, and a bad name before a bad filter or age.
Result<std::unique_ptr<Npm>> Npm::New(const Value& spec, const std::string& home) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Npm> n(new Npm());
  auto rc = getNpmrcConfig(s->NpmrcPath, s->URL, s->RegistryToken, home);
  if (!rc) return fail(rc.error());
  n->rcConfig_ = std::move(*rc);
  if (s->Name.empty()) {
    log::Errorf("npm package name not defined");
    return fail("npm package name not defined");
  }
  if (auto st = validateName(s->Name); !st) return fail(st.error());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  // getVersions works with the filter that Init returned, while ReportConfig shows the one kept in
  // spec_.
  n->versionFilter_ = std::move(filter);
  if (auto a = s->Age.Validate(); !a) return fail(format("wrong age spec %v", a.error().message()));
  n->webClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  n->searches_ = changelog::releasenotes::Default();
  // Moved last because the checks above still read *s.
  n->spec_ = std::move(*s);
  return n;
}

Result<Data> Npm::getPackageData(const std::string& name) {
  const Registry reg = registryFor(rcConfig_, name);
  const std::string address = format("%s%s", reg.Url, name);
  auto req = http::NewRequest("GET", address);
  if (!reg.AuthToken.empty()) req.header.Set("Authorization", "Bearer " + reg.AuthToken);
  auto resp = webClient_->Do(req);
  if (!resp) {
    log::Errorf("something went wrong while getting npm api data %q\n", resp.error().message());
    return fail(resp.error());
  }
  auto body = resp->ReadBody();
  // Tested before the body's own error, so an HTTP failure is reported by its status even if the
  // body could not be read.
  if (resp->statusCode >= 400) {
    log::Errorf("something went wrong while getting npm api data %q\n", redact::URL(address));
    log::Debugf("\n%v\n", resp->status);
    return fail(format("npm registry answered HTTP %d for package %q", resp->statusCode, name));
  }
  if (!body) {
    log::Errorf("something went wrong while getting npm api data%q\n", body.error().message());
    return fail(body.error());
  }
  return parseData(*body);
}

// Fetches the document on each call and replaces data_, which Changelog reads afterwards.
// Deprecation is applied first, then the age window, then the choice of a version.
std::pair<Result<std::string>, std::vector<std::string>> Npm::getVersions() {
  using Out = std::pair<Result<std::string>, std::vector<std::string>>;
  auto data = getPackageData(spec_.Name);
  if (!data) return Out{fail(data.error()), {}};
  data_ = std::move(*data);

  std::vector<std::string> kept, deprecated;
  for (const auto& [key, entry] : data_.Versions) {
    if (!spec_.AllowDeprecatedVersion && isDeprecated(entry)) deprecated.push_back(entry.Version);
    else kept.push_back(entry.Version);
  }
  std::vector<std::string> list;
  if (!kept.empty()) {
    if (!deprecated.empty())
      log::Debugf("ignoring deprecated versions of the npm package %q: %v\n", spec_.Name, deprecated);
    list = std::move(kept);
  } else {
    // When every version is deprecated, they are offered after all, so such a package still yields
    // a version.
    list = std::move(deprecated);
  }

  const bool window = !spec_.Age.IsZero();
  std::vector<std::string> inWindow = filterVersionsByAge(list, data_.Time, spec_.Age);
  std::vector<std::string> dated;
  // Dated versions whether or not they lie in the window, in version order. The list stays empty
  // when no window is set.
  if (window) dated = core::versionfilter::SemverOrder(datedVersions(list, data_.Time));
  // Versions exist but none has a usable date. Wrapping ErrNoVersionMatchingAge lets Source report
  // a skip instead of a failure.
  if (window && !list.empty() && inWindow.empty() && dated.empty())
    return Out{fail(errorf("%w for the npm package %q: the registry reports no release date",
                           core::age::ErrNoVersionMatchingAge, spec_.Name)),
               inWindow};

  if (versionFilter_.Kind == "latest") {
    auto tag = data_.DistTags.find("latest");
    const std::string latest = tag == data_.DistTags.end() ? "" : tag->second;
    // Without a window the tag is passed on as it stands, whatever the filter's pattern. A missing
    // tag becomes an empty string, which Source turns into an error.
    if (!window) return Out{latest, inWindow};
    std::string v = latestVersionMatchingAge(latest, data_.OrderedVersions, inWindow);
    if (v.empty())
      return Out{fail(errorf("%w for the npm package %q", core::age::ErrNoVersionMatchingAge, spec_.Name)), inWindow};
    return Out{v, inWindow};
  }

  // Registries list versions by publication; the filter wants them in
  // version order, so 1.10.0 comes after 1.9.0.
  inWindow = core::versionfilter::SemverOrder(std::move(inWindow));
  auto found = core::age::Search(versionFilter_, dated, inWindow);
  if (found) {
    foundVersion_ = *found;
    return Out{found->GetVersion(), inWindow};
  }
  // Wrapped with %w so that callers can still recognise the error with is(), with the in-window
  // versions returned beside it for Condition.
  if (found.error().is(core::age::ErrNoVersionMatchingAge))
    return Out{fail(errorf("%w for the npm package %q", found.error(), spec_.Name)), inWindow};
  if (window && inWindow.empty() && core::age::MatchesUndated(versionFilter_, list, dated))
    return Out{fail(errorf("%w for the npm package %q: the registry reports no release date for the versions matching %q",
                           core::age::ErrNoVersionMatchingAge, spec_.Name, versionFilter_.Pattern)),
               inWindow};
  // Other errors come with an empty list, and Condition fails on them.
  return Out{fail(found.error()), {}};
}

// An empty age window is no failure: the result is SKIPPED with an ok status, since a version may
// grow into the window later.
Status Npm::Source(const Context&, const Resolver&, core::result::Source& result) {
  auto [version, list] = getVersions();
  if (!version) {
    if (version.error().is(core::age::ErrNoVersionMatchingAge)) {
      result.Result = core::result::SKIPPED;
      result.Description = format("no version of the npm package %q matches the age filter yet", spec_.Name);
      return {};
    }
    return fail(version.error());
  }
  if (version->empty()) return fail(format("unknown version %s found for package name %s ", *version, spec_.Name));
  result.Information = *version;
  result.Result = core::result::SUCCESS;
  result.Description = format("version %s found for package name %q", *version, spec_.Name);
  return {};
}

Status Npm::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                      std::string& message) {
  // Set first, so each early return leaves the condition unmet. A version that is not found is
  // reported through pass and message with an ok status.
  pass = false;
  if (scm) log::Warningf("SCM configuration is not supported for npm condition, aborting");
  const std::string version = spec_.Version.empty() ? source : spec_.Version;
  if (version.empty()) return fail("no version defined");
  auto [found, list] = getVersions();
  // An age error is let through because the list beside it is still valid: the checked version may
  // be in the window even when the filter's pick is not.
  if (!found && !found.error().is(core::age::ErrNoVersionMatchingAge)) return fail(found.error());
  if (contains(list, version)) {
    pass = true;
    message = format("release version %q available", version);
    return {};
  }
  message = spec_.Age.IsZero() ? format("Version %q doesn't exist\n", version)
                               : format("Version %q doesn't exist or doesn't match the age filter\n", version);
  return {};
}

// Tries GitHub, then the Gitea-family search, then the registry's own data, and returns the first
// notes that are not empty. getVersions is called for the data_ it loads; its error, an age
// mismatch included, ends in nullopt.
std::optional<Changelogs> Npm::Changelog(const std::string& from, const std::string& to) {
  auto [version, list] = getVersions();
  if (!version || data_.Versions.empty()) return std::nullopt;
  if (data_.Repo.Type == "git" && !data_.Repo.URL.empty()) {
    const std::string& url = data_.Repo.URL;
    const std::string githubPrefix = std::string("git+https://") + GitHubHost + "/";
    if (url.starts_with(githubPrefix)) {
      std::string reduced = url.substr(std::string("git+https://").size());
      if (reduced.ends_with(".git")) reduced.resize(reduced.size() - 4);
      auto notes = changelog::vprefix::Search(from, to, [&](const std::string& f, const std::string& t) {
        return GetChangelogFromGitHub(searches_.GitHub, reduced, f, t);
      });
      if (notes && !notes->empty()) return notes;
    }
    if (searches_.Gitea) {
      // Takes the full address, scheme included, unlike the GitHub search. A github.com repository
      // gets here too when its search found nothing.
      auto notes = changelog::vprefix::Search(
          from, to, [&](const std::string& f, const std::string& t) { return searches_.Gitea(url, f, t); });
      if (notes && !notes->empty()) return notes;
    }
  }
  return GetChangelogFromNPMRegistry(data_, from, to);
}

// Copies just the listed members, so RegistryToken stays out and a new Spec field is not reported
// until it is named here. URL is not listed either; its redacted form is set afterwards.
record::Any Npm::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Name, &Spec::Version, &Spec::VersionFilter, &Spec::AllowDeprecatedVersion,
                        &Spec::NpmrcPath, &Spec::Age);
  shown.URL = redact::URL(spec_.URL);
  return record::Any::of(shown);
}

Npm::Npm() : NoTarget("Target not supported for the plugin Npm") {}

}  // namespace korvatine::plugins::resources::npm
