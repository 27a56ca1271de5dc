/*
 * Looks up the release notes of a GitHub repository between two versions and keeps non-empty
 * results in a process-wide map. Search settles the token and the API root, then takes the list
 * from the map or pages through the REST listing, where the Link header of each answer names the
 * next page. The list may then be sorted by semantic version and is cut to the range by position,
 * so sorting has to come first. A mutex guards the map but is not held during requests, so equal
 * searches running at once may both go online.
 */
#include "pkg/plugins/changelog/github/v3/v3.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/http.hpp"
#include "lib/redact/redact.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"
#include "pkg/plugins/utils/github/token/token.hpp"

namespace korvatine::plugins::changelog::github::v3 {

namespace log = core::log;
namespace token = utils::github::token;
namespace endpoint = utils::github::endpoint;

namespace {

std::mutex catalogMu;

std::map<std::string, std::vector<Release>>& catalog() {
  static std::map<std::string, std::vector<Release>> entries;
  return entries;
}

// A member that is missing, null or of another type reads as absent, so a release with a null body
// is still listed. A value that is not an object gives the same answer.
std::optional<std::string> textMember(const Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return std::nullopt;
  return v[key].get<std::string>();
}

std::string rateText(const http::Header& header) {
  return format("Limit: %s, Remaining: %s, Reset: %s", header.Get("X-RateLimit-Limit"),
                header.Get("X-RateLimit-Remaining"), header.Get("X-RateLimit-Reset"));
}

// The error of a refused listing, as GitHub words its refusals.
Error refusal(const http::Response& resp, const std::string& body, const std::string& address) {
  // A body that is not JSON leaves both texts empty; the refusal is then told from status and
  // headers alone.
  Value v = Value::parse(body, nullptr, false);
  std::string message = textMember(v, "message").value_or("");
  std::string docs = strings::ToLowerASCII(textMember(v, "documentation_url").value_or(""));
  // The secondary limit is tested first, so an answer showing both signs is reported as secondary.
  // A 403 with neither sign falls through to the general error, which carries GitHub's own
  // message.
  if (resp.statusCode == 403 || resp.statusCode == 429) {
    if (strings::ToLowerASCII(message).find("secondary rate limit") != std::string::npos ||
        docs.find("secondary-rate-limits") != std::string::npos || docs.ends_with("#abuse-rate-limits"))
      return Error("secondary rate limit reached");
    if (strings::TrimSpace(resp.header.Get("X-RateLimit-Remaining")) == "0") return Error("GitHub rate limit reached");
  }
  return errorf("listing GitHub releases: %w",
                Error(format("GET %s: %s %s", redact::URL(address), resp.status, message)));
}

// Every release of owner/repository, newest first, and the rate-limit text of the last answer.
Result<std::vector<Release>> fetchReleases(const std::string& root, const std::string& owner,
                                           const std::string& repository, const std::string& accessToken) {
  http::Client client(core::httpclient::NewPlainTransport());
  std::vector<Release> releases;
  std::string rate;
  // 0 stands for the first request, which carries no page parameter. The check at the loop's end
  // counts it as page 1, so a link to page 1 stops the loop and a link to page 2 goes on.
  int page = 0;
  for (;;) {
    std::string address = root + "repos/" + url::PathEscape(owner) + "/" + url::PathEscape(repository) +
                          "/releases?per_page=100" + (page > 0 ? "&page=" + std::to_string(page) : "");
    http::Request req = http::NewRequest("GET", address);
    req.header.Set("Accept", "application/vnd.github.v3+json");
    req.header.Set("User-Agent", core::httpclient::UserAgent());
    if (!accessToken.empty()) req.header.Set("Authorization", "Bearer " + accessToken);
    auto resp = client.Do(req);
    if (!resp) return fail(errorf("listing GitHub releases: %w", resp.error()));
    auto body = resp->ReadBody();
    if (!body) return fail(errorf("listing GitHub releases: %w", body.error()));
    if (resp->statusCode < 200 || resp->statusCode > 299) return fail(refusal(*resp, *body, address));
    // Broken JSON or an object under a 2xx status is an error; taken as an empty list it would
    // look like a repository without releases.
    Value list = Value::parse(*body, nullptr, false);
    if (!list.is_array())
      return fail(errorf("listing GitHub releases: %w", Error(format("GET %s: the answer is not a list of releases",
                                                                     redact::URL(address)))));
    for (const auto& r : list) {
      releases.push_back(Release{textMember(r, "tag_name"), textMember(r, "body"), textMember(r, "published_at"),
                                 textMember(r, "html_url")});
    }
    rate = rateText(resp->header);
    int next = 0;
    for (const auto& link : resp->header.Values("Link"))
      if (next == 0) next = NextPage(link);
    // A next page that does not move forward would never end.
    if (next <= std::max(page, 1)) break;
    page = next;
  }
  log::Debugf("GitHub Api limit: %q", rate);
  return releases;
}

bool isSemver(const std::string& s) { return !s.empty() && semver::Version::Parse(s).has_value(); }

}  // namespace

int NextPage(std::string_view link) {
  for (const auto& part : strings::Split(link, ",")) {
    size_t open = part.find('<'), close = part.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) continue;
    bool isNext = false;
    for (const auto& p : strings::Split(std::string_view(part).substr(close + 1), ";")) {
      std::string t = strings::TrimSpace(p);
      if (t == "rel=\"next\"" || t == "rel=next") isNext = true;
    }
    if (!isNext) continue;
    auto u = url::Parse(part.substr(open + 1, close - open - 1));
    if (!u) return 0;
    // Matching the start of each pair keeps per_page from being read as the page:
    // per_page=100&page=2 gives 2.
    for (const auto& kv : strings::Split(u->rawQuery, "&")) {
      if (!kv.starts_with("page=")) continue;
      auto n = strings::ParseInt(kv.substr(5));
      // The upper bound is checked before the cast, so 99999999999 gives 0 and not a wrapped int.
      return n && *n > 0 && *n <= std::numeric_limits<int>::max() ? static_cast<int>(*n) : 0;
    }
    return 0;
  }
  return 0;
}

std::optional<std::vector<Release>> Catalog::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(catalogMu);
  auto it = catalog().find(id);
  if (it == catalog().end()) return std::nullopt;
  // Copied while the lock is held, so the caller can sort or move its list without touching the
  // stored one.
  return it->second;
}

void Catalog::Store(const std::string& id, std::vector<Release> releases) {
  std::lock_guard<std::mutex> lock(catalogMu);
  catalog()[id] = std::move(releases);
}

// A blank address means the public API. Otherwise the root must parse and have a host, and one
// that ends in /api/v3/api/v3 loses its last seven characters, one /api/v3, before the slash is
// added.
Result<std::string> apiRoot(const std::string& address) {
  if (strings::TrimSpace(address).empty()) return endpoint::PublicAPIURL() + "/";
  std::string root = endpoint::APIURLFor(address);
  auto u = url::Parse(root);
  if (!u || u->host.empty()) {
    if (!u) return fail(errorf("configure enterprise url: %w", u.error()));
    return fail(errorf("configure enterprise url: %w", Error(format("%q has no host", redact::URL(address)))));
  }
  // An address that already names the REST root keeps it.
  if (root.ends_with("/api/v3/api/v3")) root.resize(root.size() - 7);
  return root + "/";
}

std::vector<Release> sortBySemver(const std::vector<Release>& releases) {
  std::vector<std::pair<semver::Version, Release>> parsed;
  for (const auto& r : releases) {
    auto v = semver::Version::Parse(r.TagName.value_or(""));
    if (!r.TagName || !v) continue;
    parsed.emplace_back(*v, r);
  }
  // Equal versions such as v1.0.0 and 1.0.0 keep their input order, which a plain sort would not
  // promise.
  std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Release> out;
  for (auto& [v, r] : parsed) out.push_back(std::move(r));
  return out;
}

std::vector<Release> filterBetween(const std::vector<Release>& releases, const std::string& from,
                                   const std::string& to) {
  if (from.empty() && to.empty()) return releases;
  std::vector<Release> out;
  // One walk down the list: to starts the collecting, from ends it and is itself included. With
  // v1.3.0, v1.2.0, v1.1.0, v1.0.0, from v1.0.0 and to v1.2.0 give the last three. If from stands
  // above to, it is met first and is the sole result.
  bool collecting = false, metFrom = false;
  for (const auto& r : releases) {
    std::string tag = r.TagName.value_or("");
    if (!to.empty() && tag == to) collecting = true;
    if (!from.empty() && tag == from) {
      out.push_back(r);
      metFrom = true;
      break;
    }
    if (collecting) out.push_back(r);
  }
  // A from that was never met leaves the range without a lower end, so just its newest release is
  // returned. An empty from keeps everything below to.
  if (out.empty() || from.empty() || metFrom) return out;
  log::Debugf("GitHub release version %q not found so I only return the latest release", from);
  return {out.front()};
}

std::string publishedAtText(const std::optional<std::string>& rfc3339) {
  if (rfc3339 && !rfc3339->empty()) {
    if (auto t = timefmt::Parse(timefmt::RFC3339, *rfc3339)) return t->String();
  }
  return timefmt::Time().String();
}

Result<core::result::Changelogs> Changelog::Search(const std::string& from, const std::string& to) const {
  std::string accessToken = Token;
  // A token set by the caller wins, then the environment's source for this URL, then the fallback
  // source. A failure of the second is logged and the fallback tried; with no source at all the
  // search goes on anonymously.
  if (accessToken.empty()) {
    std::shared_ptr<oauth2::TokenSource> source;
    auto fromEnv = token::GetTokenSourceFromEnv(URL);
    if (!fromEnv) log::Debugf("no GitHub token found in environment variables: %s", fromEnv.error().message());
    else source = fromEnv->source;
    if (!source) {
      source = token::GetFallbackTokenSourceFromEnv().source;
      if (source) log::Debugf("using GitHub token from environment variable");
    }
    if (source) {
      auto t = token::GetAccessToken(source);
      // A source that exists but yields no token ends the search; it does not fall back to an
      // anonymous request.
      if (!t) return fail(errorf("failed to get access token from token source: %w", t.error()));
      log::Debugf("using GitHub token from environment variable");
      accessToken = *t;
    } else {
      log::Debugf("no GitHub token defined, please provide a GitHub token via the setting `token` or one of the "
                  "environment variable KORVATINE_GITHUB_TOKEN or GITHUB_TOKEN.");
    }
  }

  auto root = apiRoot(URL);
  if (!root) return fail(root.error());

  // Both versions are part of the key because the stored list is already cut to their range.
  std::string id = hash::Base64Encode(strings::Join({URL, Owner, Repository, from, to}, "|"));
  std::vector<Release> releases;
  if (auto stored = Catalog::Find(id)) {
    releases = std::move(*stored);
  } else {
    log::Debugf("Changelog releases not detected locally, checking online");
    auto fetched = fetchReleases(*root, Owner, Repository, accessToken);
    if (!fetched) return fail(errorf("fetching GitHub releases: %w", fetched.error()));
    releases = std::move(*fetched);
  }

  // A named kind decides alone: semver sorts, another kind is logged and leaves the listed order.
  // Without a kind, sorting needs both ends to parse as versions. Sorting also drops tags such as
  // nightly.
  if (!VersionFilter.Kind.empty()) {
    if (VersionFilter.Kind == "semver") releases = sortBySemver(releases);
    else
      log::Debugf("version filter of kind %q not supported. Feel free to open an issue explaining your need",
                  VersionFilter.Kind);
  } else if (isSemver(from) && isSemver(to)) {
    releases = sortBySemver(releases);
  }

  releases = filterBetween(releases, from, to);
  // An empty result is left out, so a version published later can still be found by the same
  // search.
  if (!releases.empty()) Catalog::Store(id, releases);

  core::result::Changelogs out;
  for (const auto& r : releases) {
    out.push_back(core::result::Changelog{r.TagName.value_or(""), r.Body.value_or(""), publishedAtText(r.PublishedAt),
                                          r.HTMLURL.value_or("")});
  }
  return out;
}

}  // namespace korvatine::plugins::changelog::github::v3
