/*
 * Runs two paged GraphQL listings against GitHub and gathers each into one flat list of strings.
 * Nested record types describe the shape of an answer, and their field tables supply the selection
 * and arguments of the query. Each listing loops page by page, carrying the end cursor of one
 * answer into the next request, until the server reports no further page. When a request is
 * refused for the rate limit, both go through pauseBeforeRetry and then start over from the first
 * page with a higher retry number.
 */
#include "pkg/plugins/scms/github/search.hpp"

#include "lib/graphql/graphql.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/github/ratelimit.hpp"

namespace korvatine::plugins::scms::github {

namespace log = core::log;
using record::field;

namespace {

// GitHub accepts at most 100 items per page of a connection, so this needs the fewest requests:
// 250 repositories take three, of 100, 100 and 50.
constexpr std::int64_t kPageSize = 100;

struct repositorySearchQuery {
  struct ownerLogin {
    std::string Login;
    static const record::Fields<ownerLogin>& fields() {
      static const record::Fields<ownerLogin> f{field("Login", &ownerLogin::Login)};
      return f;
    }
  };
  struct repository {
    ownerLogin Owner;
    std::string Name;
    std::string NameWithOwner;
    bool IsArchived = false;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("Owner", &repository::Owner), field("Name", &repository::Name),
          field("NameWithOwner", &repository::NameWithOwner), field("IsArchived", &repository::IsArchived)};
      return f;
    }
  };
  struct node {
    repository Repository;
    static const record::Fields<node>& fields() {
      // A search yields a union of types, so the repository fields must sit in an inline fragment;
      // GraphQL refuses to select them on the union itself.
      static const record::Fields<node> f{field("Repository", &node::Repository).graphql("... on Repository")};
      return f;
    }
  };
  struct edge {
    std::string Cursor;
    node Node;
    static const record::Fields<edge>& fields() {
      static const record::Fields<edge> f{field("Cursor", &edge::Cursor), field("Node", &edge::Node)};
      return f;
    }
  };
  struct search {
    std::int64_t RepositoryCount = 0;
    connectionPageInfo PageInfo;
    std::vector<edge> Edges;
    static const record::Fields<search>& fields() {
      static const record::Fields<search> f{field("RepositoryCount", &search::RepositoryCount),
                                            field("PageInfo", &search::PageInfo), field("Edges", &search::Edges)};
      return f;
    }
  };
  github::RateLimit RateLimit;
  search Search;
  static const record::Fields<repositorySearchQuery>& fields() {
    // The $ names here must match the keys of the variables that SearchRepositories passes with
    // the query.
    static const record::Fields<repositorySearchQuery> f{
        field("RateLimit", &repositorySearchQuery::RateLimit),
        field("Search", &repositorySearchQuery::Search)
            .graphql("search(query: $query, type: REPOSITORY, first: $first, after: $after)")};
    return f;
  }
};

struct branchListQuery {
  struct branchName {
    std::string Name;
    static const record::Fields<branchName>& fields() {
      static const record::Fields<branchName> f{field("Name", &branchName::Name)};
      return f;
    }
  };
  struct branchPageInfo {
    bool HasNextPage = false;
    std::string EndCursor;
    static const record::Fields<branchPageInfo>& fields() {
      static const record::Fields<branchPageInfo> f{field("HasNextPage", &branchPageInfo::HasNextPage),
                                                    field("EndCursor", &branchPageInfo::EndCursor)};
      return f;
    }
  };
  struct refs {
    std::vector<branchName> Nodes;
    branchPageInfo PageInfo;
    static const record::Fields<refs>& fields() {
      static const record::Fields<refs> f{field("Nodes", &refs::Nodes), field("PageInfo", &refs::PageInfo)};
      return f;
    }
  };
  struct repository {
    refs Refs;
    static const record::Fields<repository>& fields() {
      // The prefix keeps tags and other refs out of the listing; the names come back without it,
      // as main and not refs/heads/main.
      static const record::Fields<repository> f{
          field("Refs", &repository::Refs).graphql(R"(refs(refPrefix: "refs/heads/", first: $first, after: $after))")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<branchListQuery>& fields() {
    static const record::Fields<branchListQuery> f{
        field("RateLimit", &branchListQuery::RateLimit),
        field("Repository", &branchListQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

// An empty cursor stands for the first page and is sent as null. The type is given by name because
// a null carries none, and it is String rather than String! so that null is allowed.
graphql::Variable nullableString(const std::string& s) {
  return graphql::Variable{s.empty() ? Value(nullptr) : Value(s), "String"};
}

}  // namespace

const record::Fields<connectionPageInfo>& connectionPageInfo::fields() {
  using P = connectionPageInfo;
  static const record::Fields<P> f{field("HasNextPage", &P::HasNextPage), field("HasPreviousPage", &P::HasPreviousPage),
                                   field("EndCursor", &P::EndCursor), field("StartCursor", &P::StartCursor)};
  return f;
}

// The retry number counts from 0: refusals 0 to MaxRetry - 1 pause and return true, and refusal
// MaxRetry returns false, which makes MaxRetry + 1 attempts in all. The credit is queried and
// logged even for that last one.
bool pauseBeforeRetry(client::Client& c, const http::Context& ctx, int retry) {
  auto credit = queryRateLimit(c, ctx);
  // A failed credit query is only logged; the retry still goes ahead with whatever
  // credit.rateLimit holds.
  if (!credit.status) log::Errorf("Error querying GitHub API rate limit: %s", credit.status.error().message());
  log::Debugln(credit.rateLimit ? credit.rateLimit->String() : std::string("<nil>"));
  if (retry >= client::MaxRetry) return false;
  log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", retry + 1, client::MaxRetry);
  Pause(credit.rateLimit, ctx);
  return true;
}

Result<std::vector<std::string>> SearchRepositories(client::Client& c, const std::string& query, int retry,
                                                    const http::Context& ctx) {
  std::vector<std::string> found;
  std::string after;
  for (;;) {
    // A fresh target per page, so nothing decoded from the previous page can linger in it.
    repositorySearchQuery q;
    auto st = c.Query(ctx, graphql::Target::of(q),
                      {{"query", graphql::String(query)},
                       {"first", graphql::Int(kPageSize)},
                       {"after", graphql::String(after)}});
    if (!st) {
      // The retry runs the whole search again from the first page and returns that result, so
      // names gathered so far are dropped rather than listed twice. The order of the two tests
      // matters: other errors must not trigger the credit query or the pause.
      if (client::IsRateLimitError(st.error()) && pauseBeforeRetry(c, ctx, retry))
        return SearchRepositories(c, query, retry + 1, ctx);
      return fail(st.error());
    }
    log::Debugln(q.RateLimit.String());
    for (const auto& e : q.Search.Edges) found.push_back(e.Node.Repository.NameWithOwner);
    if (!q.Search.PageInfo.HasNextPage) return found;
    after = q.Search.PageInfo.EndCursor;
  }
}

Result<std::vector<std::string>> ListBranches(client::Client& c, const std::string& owner, const std::string& name,
                                              int retry, const http::Context& ctx) {
  std::vector<std::string> branches;
  std::string after;
  for (;;) {
    branchListQuery q;
    auto st = c.Query(ctx, graphql::Target::of(q),
                      {{"owner", graphql::String(owner)},
                       {"name", graphql::String(name)},
                       {"first", graphql::Int(kPageSize)},
                       {"after", nullableString(after)}});
    if (!st) {
      // Retries are counted per listing: ScmsGenerator starts each repository at 0, so refusals on
      // one do not use up the attempts of the next.
      if (client::IsRateLimitError(st.error()) && pauseBeforeRetry(c, ctx, retry))
        return ListBranches(c, owner, name, retry + 1, ctx);
      return fail(errorf("failed to list branches: %w", st.error()));
    }
    log::Debugln(q.RateLimit.String());
    for (const auto& n : q.Repository.Refs.Nodes) branches.push_back(n.Name);
    if (!q.Repository.Refs.PageInfo.HasNextPage) return branches;
    after = q.Repository.Refs.PageInfo.EndCursor;
  }
}

}  // namespace korvatine::plugins::scms::github
