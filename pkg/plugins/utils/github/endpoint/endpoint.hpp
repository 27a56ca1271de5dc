#pragma once
// The public GitHub service's addresses, and where the API of a configured
// GitHub address lives. The test-only variable KORVATINE_TEST_GITHUB_URL
// (an http or https address on a loopback host; any other value is ignored)
// stands in for the public service: its "/api/graphql" and "/api/v3" are then
// the public GraphQL and REST endpoints, so a test server needs one address.

#include <string>
#include <string_view>

namespace korvatine::plugins::utils::github::endpoint {

inline constexpr std::string_view kPublicHost = "github.com";
inline constexpr std::string_view kPublicURL = "https://github.com";
inline constexpr std::string_view kPublicGraphQLEndpoint = "https://api.github.com/graphql";
inline constexpr std::string_view kPublicAPIURL = "https://api.github.com";
inline constexpr std::string_view kTestURLVariable = "KORVATINE_TEST_GITHUB_URL";

/// The loopback address of KORVATINE_TEST_GITHUB_URL without trailing "/", or "".
std::string TestURL();
/// The public service's address (web and git).
std::string PublicURL();
/// The public GraphQL endpoint.
std::string PublicGraphQLEndpoint();
/// The public REST root, without trailing "/".
std::string PublicAPIURL();

/// "https://" in front of an address without "https://" or "http://"; white
/// space around it removed.
std::string WithScheme(std::string_view address);
/// True when `address` (with or without scheme, trailing "/" allowed) names
/// the public host itself or the test stand-in.
bool IsPublic(std::string_view address);
/// The REST root for a configured GitHub address: the public one for an
/// empty or public address, else "<address>/api/v3" (GitHub Enterprise).
std::string APIURLFor(std::string_view address);

}  // namespace korvatine::plugins::utils::github::endpoint
