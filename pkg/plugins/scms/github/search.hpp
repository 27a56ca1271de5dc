#pragma once
// Paged GraphQL listings across repositories: the repositories a search
// query finds and the branches of one repository, as the search SCM expands
// them. Also the rate-limit step every paged listing of this package shares.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"
#include "lib/record/record.hpp"
#include "pkg/plugins/scms/github/client/client.hpp"

namespace korvatine::plugins::scms::github {

/// The `pageInfo` of a GraphQL connection.
struct connectionPageInfo {
  bool HasNextPage = false;
  bool HasPreviousPage = false;
  std::string EndCursor;
  std::string StartCursor;
  static const record::Fields<connectionPageInfo>& fields();
};

/// "owner/name" of every repository `query` finds, archived ones included, in the order found.
Result<std::vector<std::string>> SearchRepositories(client::Client& c, const std::string& query, int retry,
                                                    const http::Context& ctx);
/// The branch names of owner/name in the order listed.
Result<std::vector<std::string>> ListBranches(client::Client& c, const std::string& owner, const std::string& name,
                                              int retry, const http::Context& ctx);

/// After a rate-limit refusal of attempt `retry`: asks for the credit, logs
/// it and, below client::MaxRetry, warns and pauses; true when the whole
/// operation is to run again.
bool pauseBeforeRetry(client::Client& c, const http::Context& ctx, int retry);

}  // namespace korvatine::plugins::scms::github
