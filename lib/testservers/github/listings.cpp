/*
 * Makes a fake GitHub server answer for releases, refs, repository search and the REST release
 * list, each cut into pages. The constructor wraps the server's present "repository" handler and
 * registers the others, after which requests arrive through those handlers while callers fill the
 * object through the Add and Set methods. Both sides share the containers guarded by `mu_`, so a
 * handler copies what it needs under the lock and builds its answer without it. GraphQL answers
 * put their entries in final order and leave the slicing to `connection`; the REST answer computes
 * its own page and `Link` header.
 */
#include "lib/testservers/github/listings.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "lib/hash/hash.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"

namespace korvatine::testservers::github {

namespace {

// 2024-01-01T00:00:00Z, the creation time of a first release without one.
constexpr std::int64_t kFirstCreated = 1704067200;

// Unset and zero differ here: `first: 0` asks for an empty page, while leaving out both `first`
// and `last` means one full page. An empty cursor string sets no bound.
struct PageArgs {
  std::optional<int> first, last;
  std::string after, before;
};

// The index is the zero-based position in the whole list, not in the page. A release added between
// two requests goes to the front of its list and so shifts what an older cursor points at by one.
std::string cursorOf(size_t index) { return hash::Base64Encode("cursor:" + std::to_string(index)); }

// The index a cursor names; nullopt for an empty or foreign one.
std::optional<size_t> indexOf(const std::string& cursor) {
  if (cursor.empty()) return std::nullopt;
  auto text = hash::Base64Decode(cursor);
  // Text that decodes but lacks the prefix was not made by `cursorOf`; `connection` then treats
  // the bound as absent instead of failing.
  if (!text || !text->starts_with("cursor:")) return std::nullopt;
  auto n = strings::ParseInt(text->substr(7));
  // A negative number has to be turned away before the cast, which would make it a huge index.
  if (!n || *n < 0) return std::nullopt;
  return static_cast<size_t>(*n);
}

// Null, text and fractions count as not given, so a variable sent as null acts like a missing
// argument.
std::optional<int> intArg(const Value& v) {
  if (v.is_number_integer()) return v.get<int>();
  return std::nullopt;
}
// Null becomes the empty string, which `indexOf` reads as no cursor; a first request with `after:
// null` therefore starts at the top.
std::string textArg(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The arguments of the first `name(` in `document`, literals and variables resolved.
Value nestedArgs(const std::string& document, const std::string& name, const Value& variables) {
  // Works on the raw query text: `releases(first: 2, after: $c)` with the variable c set to "abc"
  // gives first = 2 and after = "abc". A name that does not occur, or a list that is never closed,
  // gives an empty object and so no limits.
  Value args = Value::object();
  size_t at = document.find(name + "(");
  if (at == std::string::npos) return args;
  size_t open = at + name.size() + 1;
  size_t close = document.find(')', open);
  if (close == std::string::npos) return args;
  // An object literal such as `orderBy: {field: CREATED_AT, direction: DESC}` is cut at its inner
  // comma too. Its pieces end up under `orderBy` and `direction`, keys the callers do not read.
  for (const auto& part : strings::Split(document.substr(open, close - open), ",")) {
    size_t colon = part.find(':');
    if (colon == std::string::npos) continue;
    std::string key = strings::TrimSpace(part.substr(0, colon));
    std::string value = strings::TrimSpace(part.substr(colon + 1));
    if (value.starts_with("$")) {
      std::string var = value.substr(1);
      // A variable the client did not send becomes null rather than an error.
      args[key] = variables.is_object() && variables.contains(var) ? variables[var] : Value(nullptr);
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      args[key] = value.substr(1, value.size() - 2);
    } else if (auto n = strings::ParseInt(value)) {
      args[key] = *n;
    } else {
      // Enum values and booleans stay plain text.
      args[key] = value;
    }
  }
  return args;
}

PageArgs pageArgs(const Value& args) {
  PageArgs p;
  if (!args.is_object()) return p;
  if (args.contains("first")) p.first = intArg(args["first"]);
  if (args.contains("last")) p.last = intArg(args["last"]);
  if (args.contains("after")) p.after = textArg(args["after"]);
  if (args.contains("before")) p.before = textArg(args["before"]);
  return p;
}

// A connection over `nodes` (in connection order) as GitHub answers it.
Value connection(const std::vector<Value>& nodes, const PageArgs& a, int pageSize) {
  // `start` and `end` bound a half-open range that each argument can only narrow. With five nodes,
  // `first: 2` after the cursor of index 1 gives start 2 and end 4, so nodes 2 and 3 with more on
  // both sides; `last: 2` alone gives start 3 and end 5.
  size_t start = 0, end = nodes.size();
  // The nodes the cursors name are left out on both sides. The `min` keeps a cursor beyond the
  // list from pointing past its end.
  if (auto i = indexOf(a.after)) start = std::min(*i + 1, nodes.size());
  if (auto i = indexOf(a.before)) end = std::min(*i, nodes.size());
  // Crossed cursors give an empty page; without this the unsigned `end - start` below would wrap
  // around.
  if (end < start) end = start;
  // `first` is applied before `last`, so with both set `last` picks from the tail of what `first`
  // left.
  if (a.first) end = std::min(end, start + static_cast<size_t>(std::clamp(*a.first, 0, pageSize)));
  // The inner `min` keeps the subtraction from going below `start` when `last` asks for more than
  // there is.
  if (a.last) start = std::max(start, end - std::min(end - start, static_cast<size_t>(std::clamp(*a.last, 0, pageSize))));
  if (!a.first && !a.last) end = std::min(end, start + static_cast<size_t>(pageSize));
  Value edges = Value::array(), list = Value::array();
  for (size_t i = start; i < end; ++i) {
    edges.push_back(Value::object({{"cursor", cursorOf(i)}, {"node", nodes[i]}}));
    list.push_back(nodes[i]);
  }
  // Both flags look at the whole list, as `totalCount` does. An empty page has no cursors to
  // offer, hence the nulls.
  Value page = Value::object({{"hasNextPage", end < nodes.size()},
                              {"hasPreviousPage", start > 0},
                              {"startCursor", start < end ? Value(cursorOf(start)) : Value(nullptr)},
                              {"endCursor", start < end ? Value(cursorOf(end - 1)) : Value(nullptr)}});
  return Value::object({{"totalCount", nodes.size()}, {"edges", edges}, {"nodes", list}, {"pageInfo", page}});
}

std::string lower(std::string s) {
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

Listings::Listings(FakeGitHub& gh) : gh_(gh) {
  // The earlier handler has to be fetched before the next statement registers the new one under
  // the same name. It may be empty, which `repository` checks for.
  FieldHandler inner = gh_.QueryHandler("repository");
  gh_.HandleQuery("repository", [this, inner](const GraphQLField& f, const GraphQLRequest& r) {
    return repository(f, r, inner);
  });
  // The handlers capture `this`, so the object must live as long as the server can still call
  // them.
  gh_.HandleQuery("search", [this](const GraphQLField& f, const GraphQLRequest&) { return search(f); });
  gh_.HandleREST("GET", "/repos/([^/]+)/([^/]+)/releases", [this](const RESTRequest& r) { return restReleases(r); });
}

void Listings::AddRelease(const std::string& owner, const std::string& repo, FakeRelease release) {
  std::lock_guard<std::mutex> lock(mu_);
  // Indexing creates the entry, and that alone makes `snapshot` report the repository as known,
  // even with no bare repository on disk.
  auto& list = repos_[owner + "/" + repo].releases;
  if (release.createdAt.empty()) {
    // Without given times the first release gets 2024-01-01T00:00:00Z, the second 00:01:00, the
    // third 00:02:00. If the previous time does not parse, the start time is used again.
    std::int64_t at = kFirstCreated;
    if (!list.empty()) {
      if (auto prev = timefmt::Parse(timefmt::RFC3339, list.back().createdAt)) at = prev->Unix() + 60;
    }
    release.createdAt = timefmt::Time::Unix(at).UTC().Format(timefmt::RFC3339);
  }
  // A draft keeps its empty publication time, which both the GraphQL and the REST answer turn into
  // null.
  if (release.publishedAt.empty() && !release.draft) release.publishedAt = release.createdAt;
  list.push_back(std::move(release));
}

void Listings::AddTag(const std::string& owner, const std::string& repo, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  repos_[owner + "/" + repo].tags.push_back(name);
}

void Listings::SetArchived(const std::string& owner, const std::string& repo, bool archived) {
  std::lock_guard<std::mutex> lock(mu_);
  // Archiving does not touch `repos_`, so it does not make a repository known. The name must match
  // the directory's case, as `search` looks it up unchanged.
  if (archived) archived_.insert(owner + "/" + repo);
  else archived_.erase(owner + "/" + repo);
}

void Listings::SetPageSize(int size) {
  std::lock_guard<std::mutex> lock(mu_);
  // At least 1, because `restReleases` clamps to a range that starts at 1 and needs an upper bound
  // no smaller.
  pageSize_ = std::max(1, size);
}

std::vector<std::pair<std::string, std::string>> Listings::bareRepositories() {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  // With the error code overload a root that cannot be opened yields an empty range instead of an
  // exception. A directory `o/r.git` comes out as the pair "o" and "r".
  for (const auto& owner : std::filesystem::directory_iterator(gh_.root(), ec)) {
    if (!owner.is_directory()) continue;
    for (const auto& repo : std::filesystem::directory_iterator(owner.path(), ec)) {
      std::string name = repo.path().filename().string();
      if (repo.is_directory() && name.ends_with(".git"))
        out.emplace_back(owner.path().filename().string(), name.substr(0, name.size() - 4));
    }
  }
  // Directory iteration has no defined order, and the cursors of `search` need a stable one.
  std::sort(out.begin(), out.end());
  return out;
}

Value Listings::releaseNode(const std::string& owner, const std::string& repo, const FakeRelease& r, bool latest) {
  std::string commit = r.tagCommit;
  if (commit.empty()) {
    auto tagged = gh_.ResolveRef(owner, repo, "refs/tags/" + r.tagName);
    // The made-up commit depends on owner, repository and tag alone, so repeated queries agree. It
    // is cut to 40 digits, the length of a SHA-1 object name.
    commit = tagged ? *tagged : hash::Sha256Hex(owner + "/" + repo + "@" + r.tagName).substr(0, 40);
  }
  return Value::object({{"name", r.name},
                        {"tagName", r.tagName},
                        {"tagCommit", Value::object({{"oid", commit}})},
                        {"isDraft", r.draft},
                        {"isLatest", latest},
                        {"isPrerelease", r.prerelease},
                        {"createdAt", r.createdAt},
                        {"publishedAt", r.publishedAt.empty() ? Value(nullptr) : Value(r.publishedAt)},
                        {"description", r.body},
                        {"url", gh_.URL() + "/" + owner + "/" + repo + "/releases/tag/" + r.tagName}});
}

Listings::Snapshot Listings::snapshot(const std::string& owner, const std::string& repo) {
  std::lock_guard<std::mutex> lock(mu_);
  // Uses `find` rather than indexing, since a mere query must not create an entry and so make the
  // repository known.
  auto it = repos_.find(owner + "/" + repo);
  if (it == repos_.end()) return Snapshot{Repo{}, false, pageSize_};
  return Snapshot{it->second, true, pageSize_};
}

Result<Value> Listings::repository(const GraphQLField& f, const GraphQLRequest& r, const FieldHandler& inner) {
  std::string owner = textArg(f.args["owner"]), name = textArg(f.args["name"]);
  auto [data, known, pageSize] = snapshot(owner, name);
  bool bare = std::filesystem::exists(gh_.root() + "/" + owner + "/" + name + ".git");
  Value v;
  if (inner) {
    auto base = inner(f, r);
    if (base) v = *base;
    else if (!known) return base;
  }
  if (!v.is_object()) {
    if (!known && !bare)
      return fail(Error::withPayload("Could not resolve to a Repository with the name '" + owner + "/" + name + "'.",
                                     GraphQLErrorType{"NOT_FOUND"}));
    v = Value::object({{"id", "R:" + owner + "/" + name},
                       {"name", name},
                       {"nameWithOwner", owner + "/" + name},
                       {"owner", Value::object({{"__typename", "User"}, {"login", owner}})}});
  }

  if (r.document.find("releases(") != std::string::npos) {
    // Newest first, as CREATED_AT DESC orders them.
    std::optional<size_t> latest;
    // Releases are stored oldest first, so the last match wins. For v1, v2 and a pre-release v3,
    // `latest` is index 1 and the nodes run v3, v2, v1 with v2 marked.
    for (size_t i = 0; i < data.releases.size(); ++i)
      if (!data.releases[i].draft && !data.releases[i].prerelease) latest = i;
    std::vector<Value> nodes;
    // The test reads `i` before lowering it, so the body sees the last index down to 0 and the
    // unsigned counter does not wrap inside it.
    for (size_t i = data.releases.size(); i-- > 0;)
      nodes.push_back(releaseNode(owner, name, data.releases[i], latest && *latest == i));
    v["releases"] = connection(nodes, pageArgs(nestedArgs(r.document, "releases", r.variables)), pageSize);
  }
  if (r.document.find("refs(") != std::string::npos) {
    Value args = nestedArgs(r.document, "refs", r.variables);
    std::string prefix = textArg(args["refPrefix"]);
    std::vector<Value> nodes;
    // Tags come from what was added, branches from Git itself. Another prefix, a missing bare
    // repository or a failing command leaves an empty connection, not an error.
    if (prefix == "refs/tags/") {
      for (size_t i = data.tags.size(); i-- > 0;)
        nodes.push_back(Value::object({{"name", data.tags[i]}, {"prefix", prefix}}));
    } else if (prefix == "refs/heads/" && bare) {
      auto out = gh_.Git(owner, name, {"for-each-ref", "--sort=refname", "--format=%(refname:strip=2)", "refs/heads/"});
      if (out && out->exitCode == 0) {
        for (const auto& line : strings::Split(out->out, "\n"))
          if (!line.empty()) nodes.push_back(Value::object({{"name", line}, {"prefix", prefix}}));
      }
    }
    v["refs"] = connection(nodes, pageArgs(args), pageSize);
  }
  return v;
}

Result<Value> Listings::search(const GraphQLField& f) {
  std::string query = textArg(f.args["query"]);
  std::set<std::string> owners, exact;
  std::vector<std::string> words;
  std::optional<bool> archivedOnly;
  for (const auto& term : strings::Split(query, " ")) {
    if (term.empty()) continue;
    std::string t = lower(term);
    // Owners are alternatives to each other, as are exact names, while the different kinds of
    // filter must all hold. "org:acme user:beta tool" finds repositories of either owner whose
    // name contains "tool".
    if (t.starts_with("org:") || t.starts_with("user:")) owners.insert(t.substr(t.find(':') + 1));
    else if (t.starts_with("repo:")) exact.insert(t.substr(5));
    else if (t.starts_with("archived:")) archivedOnly = t.substr(9) == "true";
    else if (t.find(':') == std::string::npos) words.push_back(t);
  }
  std::set<std::string> archived;
  int pageSize = 100;
  {
    std::lock_guard<std::mutex> lock(mu_);
    archived = archived_;
    pageSize = pageSize_;
  }
  std::vector<Value> nodes;
  // Searches what is on disk; a repository known just through added releases or tags does not
  // appear.
  for (const auto& [owner, name] : bareRepositories()) {
    std::string full = owner + "/" + name;
    if (!owners.empty() && !owners.count(lower(owner))) continue;
    if (!exact.empty() && !exact.count(lower(full))) continue;
    bool isArchived = archived.count(full) > 0;
    if (archivedOnly && *archivedOnly != isArchived) continue;
    bool all = std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return lower(name).find(w) != std::string::npos; });
    if (!all) continue;
    nodes.push_back(Value::object({{"__typename", "Repository"},
                                   {"owner", Value::object({{"__typename", "Organization"}, {"login", owner}})},
                                   {"name", name},
                                   {"nameWithOwner", full},
                                   {"isArchived", isArchived}}));
  }
  Value c = connection(nodes, pageArgs(f.args), pageSize);
  // Counts all matches, not just those on this page.
  c["repositoryCount"] = nodes.size();
  return c;
}

RESTResponse Listings::restReleases(const RESTRequest& r) {
  const std::string owner = r.matches.at(0), name = r.matches.at(1);
  auto [data, known, pageSize] = snapshot(owner, name);
  if (!known && !std::filesystem::exists(gh_.root() + "/" + owner + "/" + name + ".git"))
    return RESTResponse{404, Value::object({{"message", "Not Found"}}), {}};
  auto param = [&](const char* key, int fallback) {
    auto it = r.params.find(key);
    if (it == r.params.end()) return fallback;
    auto n = strings::ParseInt(it->second);
    return n ? static_cast<int>(*n) : fallback;
  };
  // The page size also caps the default: with `SetPageSize(2)` a request without `per_page` gets 2
  // entries, not 30.
  int perPage = std::clamp(param("per_page", 30), 1, std::min(100, pageSize));
  int page = std::max(1, param("page", 1));
  int total = static_cast<int>(data.releases.size());
  // Rounds up: 5 releases at 2 per page give (5 + 1) / 2 = 3 pages. No releases still count as one
  // page, so there is no "next" link.
  int lastPage = std::max(1, (total + perPage - 1) / perPage);

  Value body = Value::array();
  // `i` counts from the newest release while the vector runs from the oldest. With 5 releases and
  // 2 per page, page 2 covers i = 2 and 3, that is vector indices 2 and 1 with ids 3 and 2. An id
  // is thus the position in adding order and stays the same when newer releases arrive.
  for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
    const FakeRelease& rel = data.releases[data.releases.size() - 1 - i];
    body.push_back(Value::object(
        {{"id", total - i},
         {"tag_name", rel.tagName},
         {"name", rel.name},
         {"body", rel.body},
         {"draft", rel.draft},
         {"prerelease", rel.prerelease},
         {"created_at", rel.createdAt},
         {"published_at", rel.publishedAt.empty() ? Value(nullptr) : Value(rel.publishedAt)},
         {"html_url", gh_.URL() + "/" + owner + "/" + name + "/releases/tag/" + rel.tagName}}));
  }
  // Links carry the clamped page size rather than the one asked for, so following them walks the
  // same slices.
  auto link = [&](int n, const char* rel) {
    return "<" + gh_.APIURL() + "/repos/" + owner + "/" + name + "/releases?per_page=" + std::to_string(perPage) +
           "&page=" + std::to_string(n) + ">; rel=\"" + rel + "\"";
  };
  std::vector<std::string> links;
  if (page < lastPage) {
    links.push_back(link(page + 1, "next"));
    links.push_back(link(lastPage, "last"));
  }
  if (page > 1) {
    links.push_back(link(1, "first"));
    links.push_back(link(page - 1, "prev"));
  }
  RESTResponse out{200, body, {}};
  if (!links.empty()) out.headers.emplace_back("Link", strings::Join(links, ", "));
  out.headers.emplace_back("X-RateLimit-Limit", "5000");
  out.headers.emplace_back("X-RateLimit-Remaining", "4999");
  return out;
}

}  // namespace korvatine::testservers::github
