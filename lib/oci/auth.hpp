#pragma once
// What a registry says when it wants credentials (WWW-Authenticate
// challenges), the token service's answers, and the paging links of lists.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::oci {

/// One challenge: its scheme in lower case ("bearer", "basic") and its
/// parameters, names in lower case.
struct Challenge {
  std::string Scheme;
  std::map<std::string, std::string> Params;
};

/// Every challenge of one WWW-Authenticate value, in order; a malformed
/// tail is dropped.
std::vector<Challenge> ParseChallenges(std::string_view header);

/// The token of a token service's JSON answer ("token", else
/// "access_token"); an error when it holds neither.
Result<std::string> ParseTokenResponse(std::string_view body);

/// The target of the rel="next" entry of a Link value, as written.
std::optional<std::string> NextLink(std::string_view header);

/// "repository:<name>:<actions joined by ,>".
std::string RepositoryScope(const std::string& repository, const std::vector<std::string>& actions);

}  // namespace korvatine::oci
