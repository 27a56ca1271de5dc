/*
 * Answers a release-notes query by listing a repository's releases over the Gitea API, picking the
 * range between two versions and turning each pick into a changelog record. Search drives this:
 * catalogID makes a key, publishedReleases answers from a process-wide catalogue or calls back
 * into ListReleases, and selectReleases orders and cuts the list. The catalogue is the shared
 * state, with one mutex for the map and one in each entry, so a slow listing holds up only callers
 * with the same key. Searches by repository reference first go through parseRepositoryURL and then
 * run the same Search without a token.
 */
#include "pkg/plugins/changelog/gitea/gitea.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::changelog::gitea {

namespace log = core::log;
namespace client = plugins::scms::gitea::client;
namespace forgeclient = utils::forgeclient;

namespace {

// The cached state of one catalogue key, with mu guarding the other fields. It starts unloaded and
// without an error, and then either loaded becomes true or err is set for the rest of the process.
struct catalogEntry {
  std::mutex mu;
  bool loaded = false;
  std::vector<Release> releases;
  // Versions that a listing did not contain or that a failed refresh could not confirm. Asking for
  // one of them again is answered from the cache, so an absent version costs one request sequence,
  // not one for each query.
  std::unique_ptr<std::set<std::string>> missing;
  Error err;
};

// Guards the map itself but not what the entries hold. It is released before an entry's own mutex
// is taken, so the two are not held together.
std::mutex catalogMu;
std::unique_ptr<std::map<std::string, std::shared_ptr<catalogEntry>>> catalog;

std::shared_ptr<catalogEntry> catalogEntryFor(const std::string& key) {
  std::lock_guard<std::mutex> lock(catalogMu);
  if (!catalog) catalog = std::make_unique<std::map<std::string, std::shared_ptr<catalogEntry>>>();
  // Indexing inserts a null pointer for a new key, which the next line fills in. The caller gets
  // its own shared_ptr and can use the entry after the map lock is gone.
  auto& entry = (*catalog)[key];
  if (!entry) entry = std::make_shared<catalogEntry>();
  return entry;
}

bool hasTag(const std::vector<Release>& releases, const std::string& tag) {
  return std::any_of(releases.begin(), releases.end(), [&](const Release& r) { return r.TagName == tag; });
}

std::string text(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return "";
  return v[key].get<std::string>();
}

// A time that is absent, not a string or not RFC 3339 becomes the zero time instead of an error.
// Search relies on this when it falls back from PublishedAt to CreatedAt.
timefmt::Time timeOf(const Value& v, const char* key) {
  std::string s = text(v, key);
  if (s.empty()) return timefmt::Time();
  auto t = timefmt::Parse(timefmt::RFC3339, s);
  return t ? *t : timefmt::Time();
}

std::string trimTrailingSlashes(std::string s) {
  while (s.ends_with("/")) s.pop_back();
  return s;
}

}  // namespace

Release releaseFromJSON(const Value& o) {
  Release r;
  r.TagName = text(o, "tag_name");
  r.Name = text(o, "name");
  r.Body = text(o, "body");
  r.HTMLURL = text(o, "html_url");
  // A missing or non-boolean flag counts as false, so a release without "draft" is treated as
  // published.
  r.Draft = o.is_object() && o.contains("draft") && o["draft"].is_boolean() && o["draft"].get<bool>();
  r.Prerelease = o.is_object() && o.contains("prerelease") && o["prerelease"].is_boolean() && o["prerelease"].get<bool>();
  r.CreatedAt = timeOf(o, "created_at");
  r.PublishedAt = timeOf(o, "published_at");
  return r;
}

// Wraps two errors under one message: a typed one that carries this struct, which callers find
// with as<ReleaseListUnavailableError>(), and the original, so that a check such as
// is(ErrNotFound) still matches.
Error ReleaseListUnavailableError::error() const {
  Error typed = Error::withPayload(err.message(), *this);
  return Error::wrapping(err.message(), {typed, err});
}

std::string catalogID(const Changelog& c) {
  std::string server = trimTrailingSlashes(c.URL);
  if (auto u = url::Parse(server)) {
    u->host = strings::ToLowerASCII(u->host);
    server = u->String();
  } else {
    server = strings::TrimSpace(server);
  }
  // The digest stands in for the token in the key, so callers with different tokens do not share a
  // listing.
  std::string token = c.Token.empty() ? "anonymous" : hash::Sha256Hex(c.Token);
  return server + "|" + c.Owner + "|" + c.Repository + "|" + token;
}

// Returns the non-draft releases for the key and calls list only when the cache cannot answer. The
// entry stays locked while list runs, so concurrent callers with the same key wait and then reuse
// its result. For that reason list must not call back in with the same key.
Result<std::vector<Release>> publishedReleases(const std::string& key, const std::string& to,
                                               const std::function<Result<std::vector<Release>>()>& list) {
  auto entry = catalogEntryFor(key);
  std::lock_guard<std::mutex> lock(entry->mu);
  // A failed first listing is final: later calls get the same error without calling list.
  if (!entry->err.empty()) return fail(entry->err);
  if (entry->loaded &&
      (to.empty() || hasTag(entry->releases, to) || (entry->missing && entry->missing->count(to) > 0)))
    return entry->releases;
  if (!entry->missing) entry->missing = std::make_unique<std::set<std::string>>();
  if (entry->loaded) log::Debugf("Gitea release %q not found in cached releases, fetching them again", to);
  auto listed = list();
  if (!listed) {
    if (entry->loaded) {
      log::Debugf("failed to refresh Gitea releases, using cached ones: %s", listed.error().message());
      // Here to cannot be empty, because a loaded entry has already answered an empty to above.
      // Recording it stops the next query for this version from repeating the failed refresh.
      entry->missing->insert(to);
      return entry->releases;
    }
    entry->err = listed.error();
    return fail(entry->err);
  }
  std::vector<Release> published;
  for (auto& r : *listed)
    if (!r.Draft) published.push_back(std::move(r));
  entry->releases = std::move(published);
  entry->loaded = true;
  if (!to.empty() && !hasTag(entry->releases, to)) entry->missing->insert(to);
  return entry->releases;
}

// Cuts an inclusive range out of a list ordered newest first. With only from or only to given, the
// result is that one release, and a to that is not in the list gives nothing.
std::vector<Release> filterReleases(const std::vector<Release>& releases, const std::string& from,
                                    const std::string& to) {
  if (from.empty() && to.empty()) return {};
  long fromAt = -1, toAt = -1;
  for (size_t i = 0; i < releases.size(); ++i) {
    // There is no break, so the last of several equal tags wins. In v3, v2, v1, v2 the tag v2 is
    // at index 3, and the range from v2 to v1 covers indexes 2 and 3.
    if (!from.empty() && releases[i].TagName == from) fromAt = static_cast<long>(i);
    if (!to.empty() && releases[i].TagName == to) toAt = static_cast<long>(i);
  }
  if (to.empty()) return fromAt >= 0 ? std::vector<Release>{releases[fromAt]} : std::vector<Release>{};
  if (toAt < 0) return {};
  if (from.empty()) return {releases[toAt]};
  if (fromAt < 0) {
    log::Debugf("Gitea release version %q not found, returning only %q", from, to);
    return {releases[toAt]};
  }
  // The end iterator is exclusive, hence the + 1 that keeps from in the result. When to comes
  // after from in the list there is no range to cut, and only from is returned.
  if (toAt <= fromAt) return std::vector<Release>(releases.begin() + toAt, releases.begin() + fromAt + 1);
  return {releases[fromAt]};
}

// Puts the releases in the order that fits the filter kind and leaves the cut to filterReleases.
// Tags that yield no version are dropped under semantic ordering, so a from or to among them
// counts as not found.
std::vector<Release> selectReleases(const std::vector<Release>& releases, const std::string& from,
                                    const std::string& to, const core::versionfilter::Filter& filter) {
  const std::string& kind = filter.Kind;
  bool semverOrder = false;
  bool strict = false;
  if (kind.empty() || kind == "latest") {
    auto strip = [](const std::string& s) { return s.starts_with("v") ? s.substr(1) : s; };
    // Without an explicit semver kind, version order is used only if both ends are strict semantic
    // versions after one leading "v". A range such as v1.0.0 to notes keeps the server's order.
    semverOrder = semver::Version::ParseStrict(strip(from)).has_value() &&
                  semver::Version::ParseStrict(strip(to)).has_value();
  } else if (kind == "semver" || kind == "regex/semver") {
    semverOrder = true;
    strict = filter.Strict;
  } else if (kind != "regex") {
    if (to.empty()) return {};
    log::Debugf("Gitea changelog for version kind %q only includes release %q", kind, to);
    // Passing to as both ends makes filterReleases return just that release, or nothing if it is
    // absent.
    return filterReleases(releases, to, to);
  }
  if (!semverOrder) return filterReleases(releases, from, to);

  std::optional<regexp::Regexp> versionRe, replaceRe;
  if (kind == "regex/semver") {
    auto re = regexp::Regexp::Compile(filter.Regex);
    if (!re) {
      log::Debugf("failed to compile Gitea changelog version regex: %s", re.error().message());
      return {};
    }
    versionRe = std::move(*re);
    if (!filter.ReplaceAll.Pattern.empty()) {
      auto rp = regexp::Regexp::Compile(filter.ReplaceAll.Pattern);
      if (!rp) {
        log::Debugf("failed to compile Gitea changelog replacement regex: %s", rp.error().message());
        return {};
      }
      replaceRe = std::move(*rp);
    }
  }
  struct semverRelease {
    Release release;
    semver::Version version;
  };
  std::vector<semverRelease> ordered;
  for (const auto& r : releases) {
    std::string versionText = r.TagName;
    if (versionRe) {
      // The replacement runs before the match. With "^v" replaced by "x" and the regex "^x(.*)$",
      // v1.0.0 becomes x1.0.0 and yields 1.0.0. The release keeps its original tag, which from and
      // to are compared with.
      if (replaceRe) versionText = replaceRe->ReplaceAllString(versionText, filter.ReplaceAll.Replacement);
      auto m = versionRe->FindStringSubmatch(versionText);
      // Skips tags that do not match and also covers a regex without a capture group, which
      // therefore selects nothing.
      if (m.size() < 2) continue;
      versionText = m[1];
    }
    auto v = strict ? semver::Version::ParseStrict(versionText) : semver::Version::Parse(versionText);
    if (!v) continue;
    ordered.push_back({r, *v});
  }
  // Newest version first, as filterReleases expects. The sort is stable, so tags that yield equal
  // versions keep the server's order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const semverRelease& a, const semverRelease& b) { return b.version.LessThan(a.version); });
  std::vector<Release> list;
  list.reserve(ordered.size());
  for (auto& o : ordered) list.push_back(std::move(o.release));
  return filterReleases(list, from, to);
}

Result<std::vector<Release>> ListReleases(const http::Context& ctx, const client::Client& c, const std::string& owner,
                                          const std::string& repository) {
  std::vector<Release> all;
  for (int page = 1;;) {
    forgeclient::Request req;
    req.Path = format("api/v1/repos/%s/%s/releases", url::PathEscape(owner), url::PathEscape(repository));
    req.Query.Set("page", std::to_string(page));
    req.Query.Set("limit", std::to_string(kReleasesPerPage));
    // The 30 seconds apply to each page request, not to the whole listing.
    auto resp = c.Do(ctx.WithTimeout(std::chrono::seconds(30)), req);
    if (!resp) return fail(resp.error());
    if (auto st = resp->Err(); !st) {
      // Only a refusal of page 1 says that the list as a whole is unavailable; on a later page the
      // same status is an ordinary error.
      if (page == 1 && (resp->StatusCode == 403 || resp->StatusCode == 404))
        return fail(ReleaseListUnavailableError{st.error()}.error());
      return fail(st.error());
    }
    auto body = resp->JSON();
    if (!body) return fail(body.error());
    if (!body->is_array()) return fail(Error("the answer is not a list of releases"));
    for (const auto& o : *body) all.push_back(releaseFromJSON(o));
    if (body->empty() || resp->NextPage == 0) break;
    // Page numbers must rise strictly, or a server that links a page to itself or back would keep
    // this loop running forever.
    if (resp->NextPage <= page)
      return fail(format("gitea release pagination did not advance: page %d links to next page %d", page,
                         resp->NextPage));
    page = resp->NextPage;
  }
  return all;
}

Result<core::result::Changelogs> Changelog::Search(const std::string& from, const std::string& to) const {
  std::string key = catalogID(*this);
  // The client is built inside the callback, so a cached answer needs none, and a failure to build
  // it is stored like a failed first listing.
  auto listed = publishedReleases(key, to, [&]() -> Result<std::vector<Release>> {
    auto c = NewClient ? NewClient(URL, "", Token) : client::New(URL, "", Token);
    if (!c) return fail(errorf("creating Gitea client: %w", c.error()));
    return ListReleases(http::Context::Background(), *c, Owner, Repository);
  });
  if (!listed) return fail(errorf("retrieving Gitea releases: %w", listed.error()));
  std::vector<Release> copy = *listed;
  auto selected = selectReleases(copy, from, to, VersionFilter);
  core::result::Changelogs out;
  if (selected.empty()) return out;
  auto u = url::Parse(URL);
  if (!u) return fail(errorf("parsing Gitea URL: %w", u.error()));
  // Record links must not carry the user information that the configured URL may contain.
  u->user.reset();
  std::string web = trimTrailingSlashes(u->String());
  std::string prefix = format("%s/%s/%s/releases/tag/", web, url::PathEscape(Owner), url::PathEscape(Repository));
  for (const auto& r : selected) {
    core::result::Changelog rec;
    rec.Title = r.TagName;
    rec.Body = r.Body;
    rec.PublishedAt = (r.PublishedAt.IsZero() ? r.CreatedAt : r.PublishedAt).String();
    rec.URL = r.HTMLURL.empty() ? prefix + url::PathEscape(r.TagName) : r.HTMLURL;
    out.push_back(std::move(rec));
  }
  return out;
}

bool IsKnownHost(std::string_view host) {
  std::string lower = strings::ToLowerASCII(host);
  return std::find(knownHosts.begin(), knownHosts.end(), lower) != knownHosts.end();
}

// Accepts URLs, "git@host:path" and bare "host/path", each with an optional "git+" in front. The
// host must equal a listed one after lowercasing, and hosts must hold lowercase names. The base is
// always https, whatever scheme the reference used.
std::tuple<std::string, std::string, std::string, bool> parseRepositoryURL(const std::vector<std::string>& hosts,
                                                                           std::string_view reference) {
  const std::tuple<std::string, std::string, std::string, bool> none{"", "", "", false};
  std::string ref = strings::TrimSpace(reference);
  if (ref.starts_with("git+")) ref = ref.substr(4);
  std::string host, path;
  if (ref.find("://") != std::string::npos) {
    auto u = url::Parse(ref);
    if (!u) return none;
    host = u->Hostname();
    path = u->path;
  } else if (ref.starts_with("git@")) {
    ref = ref.substr(4);
    auto colon = ref.find(':');
    if (colon == std::string::npos) return none;
    host = ref.substr(0, colon);
    path = ref.substr(colon + 1);
  } else {
    auto slash = ref.find('/');
    host = ref.substr(0, slash);
    path = slash == std::string::npos ? "" : ref.substr(slash + 1);
  }
  std::string lower = strings::ToLowerASCII(host);
  if (std::find(hosts.begin(), hosts.end(), lower) == hosts.end()) return none;
  while (path.starts_with("/")) path.erase(0, 1);
  while (path.ends_with("/")) path.pop_back();
  auto parts = strings::Split(path, "/");
  // Path segments after the second are ignored, so "o/r.git/tree/main" gives owner o and
  // repository r.
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return none;
  std::string repository = parts[1];
  if (repository.ends_with(".git")) repository.resize(repository.size() - 4);
  // A segment that is only ".git" is empty once the suffix is cut.
  if (repository.empty()) return none;
  return {"https://" + lower, parts[0], repository, true};
}

std::tuple<std::string, std::string, std::string, bool> ParseRepositoryURL(std::string_view reference) {
  return parseRepositoryURL(knownHosts, reference);
}

// The Changelog built here has no token and a default filter, so the two versions alone decide
// between version order and listed order.
std::optional<core::result::Changelogs> searchRepository(const std::vector<std::string>& hosts,
                                                         const ClientFactory& newClient, const std::string& reference,
                                                         const std::string& from, const std::string& to) {
  auto [base, owner, repository, ok] = parseRepositoryURL(hosts, reference);
  if (!ok) return std::nullopt;
  Changelog c;
  c.URL = base;
  c.Owner = owner;
  c.Repository = repository;
  c.NewClient = newClient;
  auto found = c.Search(from, to);
  if (!found) {
    log::Debugf("searching Gitea releases for %s/%s on %s: %s", owner, repository, base, found.error().message());
    return std::nullopt;
  }
  if (found->empty()) return std::nullopt;
  return *found;
}

std::optional<core::result::Changelogs> SearchRepository(const std::string& reference, const std::string& from,
                                                         const std::string& to) {
  // The null factory makes Search fall back to client::New.
  return searchRepository(knownHosts, nullptr, reference, from, to);
}

}  // namespace korvatine::plugins::changelog::gitea
