// The release and tag searches of the GitHub SCM handler. Both connections
// are ordered newest first and read with `last: 100` walking `before`
// backwards, so every page is older than none before it and walking each
// page from its end gives the oldest entry first.

#include "pkg/plugins/scms/github/releases.hpp"

#include "lib/format/format.hpp"
#include "lib/graphql/graphql.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/changelog/github/v3/v3.hpp"
#include "pkg/plugins/scms/github/github.hpp"
#include "pkg/plugins/scms/github/search.hpp"

namespace korvatine::plugins::scms::github {

namespace log = core::log;
using record::field;

namespace {

struct oid {
  std::string Oid;
  static const record::Fields<oid>& fields() {
    static const record::Fields<oid> f{field("Oid", &oid::Oid)};
    return f;
  }
};

// The release as it is decoded from the answer, with its dates still as text. toReleaseNode turns
// it into the public ReleaseNode, where missing dates become the zero time.
struct releaseNode {
  std::string Name;
  std::string TagName;
  oid TagCommit;
  bool IsDraft = false;
  bool IsLatest = false;
  bool IsPrerelease = false;
  std::string CreatedAt;
  std::string PublishedAt;
  static const record::Fields<releaseNode>& fields() {
    using N = releaseNode;
    static const record::Fields<N> f{field("Name", &N::Name),           field("TagName", &N::TagName),
                                     field("TagCommit", &N::TagCommit), field("IsDraft", &N::IsDraft),
                                     field("IsLatest", &N::IsLatest),   field("IsPrerelease", &N::IsPrerelease),
                                     field("CreatedAt", &N::CreatedAt), field("PublishedAt", &N::PublishedAt)};
    return f;
  }
};

// One list entry with its cursor. The member is called Node_ because the template parameter
// already takes the name Node; the field is still registered as "Node".
template <class Node>
struct edge {
  std::string Cursor;
  Node Node_;
  static const record::Fields<edge>& fields() {
    static const record::Fields<edge> f{field("Cursor", &edge::Cursor), field("Node", &edge::Node_)};
    return f;
  }
};

// The page shape shared by the release and tag queries. PageInfo decides whether another page is
// read; TotalCount is compared only by SearchTags.
template <class Node>
struct connection {
  std::int64_t TotalCount = 0;
  connectionPageInfo PageInfo;
  std::vector<edge<Node>> Edges;
  static const record::Fields<connection>& fields() {
    static const record::Fields<connection> f{field("TotalCount", &connection::TotalCount),
                                              field("PageInfo", &connection::PageInfo),
                                              field("Edges", &connection::Edges)};
    return f;
  }
};

// The argument texts in the fields name the variables $owner, $repository, $before and $orderBy.
// SearchReleases has to pass variables under exactly these names, so a rename must be made in both
// places.
struct releasesQuery {
  struct repository {
    connection<releaseNode> Releases;
    static const record::Fields<repository>& fields() {
      // With the newest first, `last: 100` before a cursor picks the hundred entries just ahead of
      // it, which are the oldest ones not read yet.
      static const record::Fields<repository> f{
          field("Releases", &repository::Releases).graphql("releases(last: 100, before: $before, orderBy: $orderBy)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<releasesQuery>& fields() {
    static const record::Fields<releasesQuery> f{
        field("RateLimit", &releasesQuery::RateLimit),
        field("Repository", &releasesQuery::Repository).graphql("repository(owner: $owner, name: $repository)")};
    return f;
  }
};

struct tagNode {
  std::string Name;
  static const record::Fields<tagNode>& fields() {
    static const record::Fields<tagNode> f{field("Name", &tagNode::Name)};
    return f;
  }
};

// The same shape as releasesQuery, with $refPrefix added so that SearchTags can limit the refs to
// those under refs/tags/.
struct tagsQuery {
  struct repository {
    connection<tagNode> Refs;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("Refs", &repository::Refs)
              .graphql("refs(refPrefix: $refPrefix, last: 100, before: $before,orderBy: $orderBy)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<tagsQuery>& fields() {
    static const record::Fields<tagsQuery> f{
        field("RateLimit", &tagsQuery::RateLimit),
        field("Repository", &tagsQuery::Repository).graphql("repository(owner: $owner, name: $repository)")};
    return f;
  }
};

// The first page has no cursor yet and sends null, which asks for the very end of the list. The
// type is the nullable "String" for that reason; "String!" would not admit null.
graphql::Variable cursor(const std::string& before) {
  return graphql::Variable{before.empty() ? Value(nullptr) : Value(before), "String"};
}

// A GraphQL date-time; the zero time when absent or unreadable.
timefmt::Time dateTime(const std::string& text) {
  if (text.empty()) return timefmt::Time();
  auto t = timefmt::Parse(timefmt::RFC3339, text);
  return t ? *t : timefmt::Time();
}

// The values are matched to the members of ReleaseNode by position, so a member added or moved
// there must be followed here. The three flags in a row are all bool, and swapping them would
// still compile.
ReleaseNode toReleaseNode(const releaseNode& n) {
  return ReleaseNode{n.Name,     n.TagName,      TagCommit{n.TagCommit.Oid}, n.IsDraft, n.IsLatest, n.IsPrerelease,
                     dateTime(n.CreatedAt), dateTime(n.PublishedAt)};
}

// Whether the filter keeps a release (Latest is handled by the caller).
bool kept(const ReleaseType& t, const releaseNode& n) {
  // The draft test comes first, so a release that is both a draft and a pre-release is judged by
  // the Draft flag alone: with only PreRelease set it is dropped.
  if (n.IsDraft) return t.Draft;
  if (n.IsPrerelease) return t.PreRelease;
  return t.Release;
}

// Runs the full search with a retry count of 0 and reduces each release to one string with `p`.
// The order is kept and a release whose string is empty still gets its entry. An error is logged
// and then returned as it came.
template <class Project>
Result<std::vector<std::string>> project(Github& g, const http::Context& ctx, const ReleaseType& t, Project p) {
  auto releases = g.SearchReleases(ctx, t, 0);
  if (!releases) {
    log::Errorf("\t%s", releases.error().message());
    return fail(releases.error());
  }
  std::vector<std::string> out;
  for (const auto& r : *releases) out.push_back(p(r));
  return out;
}

}  // namespace

const record::Fields<ReleaseType>& ReleaseType::fields() {
  static const record::Fields<ReleaseType> f{
      field("Draft", &ReleaseType::Draft).doc("draft keeps draft releases").omitEmpty(),
      field("PreRelease", &ReleaseType::PreRelease).doc("prerelease keeps published pre-releases").omitEmpty(),
      field("Release", &ReleaseType::Release)
          .doc("release keeps published releases that are not pre-releases")
          .omitEmpty(),
      field("Latest", &ReleaseType::Latest)
          .doc("latest keeps only the release GitHub marks as the latest")
          .omitEmpty(),
  };
  return f;
}

// Latest is not looked at, so a filter with only Latest set gets Release as well. That does not
// change the result, since SearchReleases tests Latest before the other flags.
void ReleaseType::Init() {
  if (!Draft && !PreRelease && !Release) Release = true;
}

// The zero time stands for a missing date and also for one that could not be parsed, so both fall
// back to the creation date.
timefmt::Time ReleaseNode::PublicationDate() const {
  return PublishedAt == timefmt::Time() ? CreatedAt : PublishedAt;
}

// Reads page after page from the old end of the list towards the new one and filters while
// reading. `retry` is the number of rate-limit refusals so far; outside callers pass 0.
Result<std::vector<ReleaseNode>> Github::SearchReleases(const http::Context& ctx, const ReleaseType& releaseType,
                                                        int retry) {
  std::vector<ReleaseNode> releases;
  std::string before;
  for (;;) {
    // A new record for each page, so no entries of the page before can remain in it.
    releasesQuery q;
    auto st = client_->Query(ctx, graphql::Target::of(q),
                             {{"owner", graphql::String(Spec_.Owner)},
                              {"repository", graphql::String(Spec_.Repository)},
                              {"before", cursor(before)},
                              {"orderBy", graphql::Variable{Value::object({{"field", "CREATED_AT"}, {"direction", "DESC"}}),
                                                            "ReleaseOrder!"}}});
    if (!st) {
      if (!client::IsRateLimitError(st.error())) return fail(errorf("querying GitHub API: %w", st.error()));
      // The retry starts over with an empty list and no cursor, so the pages already read are
      // dropped and nothing appears twice. The count is passed on and not reset by good pages, so
      // refusals on different pages share one limit.
      if (pauseBeforeRetry(*client_, ctx, retry)) return SearchReleases(ctx, releaseType, retry + 1);
      return fail(std::string(kFinalAttemptFailed));
    }
    log::Debugln(q.RateLimit.String());
    const auto& edges = q.Repository.Releases.Edges;
    // The index is tested before it is lowered: three edges are visited as 2, 1, 0, and an empty
    // page skips the loop without the unsigned index wrapping inside it.
    for (size_t i = edges.size(); i-- > 0;) {
      const releaseNode& n = edges[i].Node_;
      if (releaseType.Latest) {
        if (!n.IsLatest) continue;
        releases.push_back(toReleaseNode(n));
        // Leaves only the walk over this page; the paging below goes on as usual.
        break;
      }
      if (kept(releaseType, n)) releases.push_back(toReleaseNode(n));
    }
    const auto& page = q.Repository.Releases.PageInfo;
    // The empty cursor has to end the loop as well: it would be sent as null and fetch the first
    // page again, without end.
    if (!page.HasPreviousPage || page.StartCursor.empty()) {
      log::Debugf("%d releases found", releases.size());
      return releases;
    }
    // The start cursor belongs to the newest entry of this page. In pages of two, a list 2.0, 1.1,
    // 1.0, 0.9 gives 1.0 and 0.9 first, and the next page ends just ahead of 1.0.
    before = page.StartCursor;
  }
}

Result<std::vector<std::string>> Github::SearchReleasesByTagName(const http::Context& ctx, const ReleaseType& t) {
  return project(*this, ctx, t, [](const ReleaseNode& r) { return r.TagName; });
}

Result<std::vector<std::string>> Github::SearchReleasesByTagHash(const http::Context& ctx, const ReleaseType& t) {
  return project(*this, ctx, t, [](const ReleaseNode& r) { return r.TagCommit.Oid; });
}

Result<std::vector<std::string>> Github::SearchReleasesByTitle(const http::Context& ctx, const ReleaseType& t) {
  return project(*this, ctx, t, [](const ReleaseNode& r) { return r.Name; });
}

// Pages like SearchReleases but keeps each name and counts them in `seen`, so that the total can
// be checked at the end.
Result<std::vector<std::string>> Github::SearchTags(const http::Context& ctx, int retry) {
  std::vector<std::string> tags;
  std::string before;
  std::int64_t seen = 0;
  for (;;) {
    tagsQuery q;
    auto st = client_->Query(ctx, graphql::Target::of(q),
                             {{"owner", graphql::String(Spec_.Owner)},
                              {"repository", graphql::String(Spec_.Repository)},
                              {"refPrefix", graphql::String("refs/tags/")},
                              {"before", cursor(before)},
                              {"orderBy", graphql::Variable{Value::object({{"field", "TAG_COMMIT_DATE"}, {"direction", "DESC"}}),
                                                            "RefOrder!"}}});
    if (!st) {
      if (!client::IsRateLimitError(st.error())) return fail(errorf("querying GitHub API: %w", st.error()));
      // Starting over also resets `seen`; names from the abandoned run would otherwise be counted
      // twice and miss the total.
      if (pauseBeforeRetry(*client_, ctx, retry)) return SearchTags(ctx, retry + 1);
      return fail(std::string(kFinalAttemptFailed));
    }
    log::Debugln(q.RateLimit.String());
    const auto& edges = q.Repository.Refs.Edges;
    for (size_t i = edges.size(); i-- > 0;) {
      tags.push_back(edges[i].Node_.Name);
      ++seen;
    }
    const auto& page = q.Repository.Refs.PageInfo;
    if (!page.HasPreviousPage || page.StartCursor.empty()) {
      // The count over the pages must match the total given with the last page. 100 and 50 names
      // against a total of 151 fail with "found 150, expected 151", which can happen when tags
      // change while the pages are read.
      if (seen == q.Repository.Refs.TotalCount) {
        log::Debugf("%d tags found", seen);
        return tags;
      }
      // The names found still go back with the error.
      return std::unexpected(Error::withPayload(
          format("something went wrong, found %d, expected %d", seen, q.Repository.Refs.TotalCount), tags));
    }
    before = page.StartCursor;
  }
}

// Works through the v3 changelog search instead of the GraphQL client, so it needs the access
// token itself and stops early when there is none.
Result<std::string> Github::Changelog(const core::versionfilter::Version& version) {
  auto t = accessToken();
  if (!t) return fail(t.error());
  changelog::github::v3::Changelog search;
  search.URL = Spec_.URL;
  search.Owner = Spec_.Owner;
  search.Repository = Spec_.Repository;
  search.Token = *t;
  // The same version is passed as both arguments, and only the first note found is used.
  auto notes = search.Search(version.OriginalVersion, version.OriginalVersion);
  if (!notes) return fail(errorf("searching for github release changelog: %w", notes.error()));
  // front() below needs at least one entry, so an empty result is turned into an error first.
  if (notes->empty()) return fail("no release detected");
  const auto& first = notes->front();
  return format("\nRelease published on the %v at the url %v\n\n%v", first.PublishedAt, first.URL, first.Body);
}

}  // namespace korvatine::plugins::scms::github
