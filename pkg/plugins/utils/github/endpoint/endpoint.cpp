#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

#include <cctype>

#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::utils::github::endpoint {

namespace {

std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string TestURL() {
  auto u = url::LoopbackAddressFromEnv(std::string(kTestURLVariable).c_str());
  return u ? withoutTrailingSlash(u->String()) : "";
}

std::string PublicURL() {
  std::string test = TestURL();
  return test.empty() ? std::string(kPublicURL) : test;
}

std::string PublicGraphQLEndpoint() {
  std::string test = TestURL();
  return test.empty() ? std::string(kPublicGraphQLEndpoint) : test + "/api/graphql";
}

std::string PublicAPIURL() {
  std::string test = TestURL();
  return test.empty() ? std::string(kPublicAPIURL) : test + "/api/v3";
}

std::string WithScheme(std::string_view address) { return utils::forgeclient::WithScheme(strings::TrimSpace(address)); }

bool IsPublic(std::string_view address) {
  std::string s = withoutTrailingSlash(WithScheme(address));
  if (s == kPublicURL) return true;
  std::string test = TestURL();
  return !test.empty() && s == test;
}

std::string APIURLFor(std::string_view address) {
  if (strings::TrimSpace(address).empty() || IsPublic(address)) return PublicAPIURL();
  return withoutTrailingSlash(WithScheme(address)) + "/api/v3";
}

}  // namespace korvatine::plugins::utils::github::endpoint
