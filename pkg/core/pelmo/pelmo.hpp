#pragma once
// The client of the pelmo dashboard: the credentials file pelmo.json (one
// entry per dashboard API, one of them the default), login and logout, the
// lookups that find the endpoint and token (environment over file), and the
// upload of pipeline reports.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "pkg/core/reports/pipeline_report.hpp"

namespace korvatine::core::pelmo {

inline constexpr const char* DefaultEnvVariableURL = "KORVATINE_PELMO_URL";
inline constexpr const char* DefaultEnvVariableAPIURL = "KORVATINE_PELMO_API_URL";
inline constexpr const char* DefaultEnvVariableAccessToken = "KORVATINE_PELMO_ACCESS_TOKEN";

/// Selects the file entry used for publishing when not empty (--pelmo-api-url).
extern std::string APIURLSelector;

inline const Error ErrNoPelmoAPIURL("no Korvatine API defined");
inline const Error ErrAPINotFound("pelmo API not found");
inline const Error errNoAuthentication("service does not require authentication");

/// One stored login.
struct authData {
  std::string Token;
  std::string API;
  std::string URL;
};

/// The content of pelmo.json.
struct spec {
  std::map<std::string, authData> Auths;
  std::string Default;
};

/// The identity the dashboard's whoami endpoint answers.
struct whoamiResponse {
  std::string Subject, Name, Permission, TokenName;
  std::vector<std::string> Scopes;
};

/// Stores or replaces the entry of a dashboard and makes it the default.
Status Login(const std::string& url, const std::string& apiURL, const std::string& token);
/// Removes the entries whose dashboard URL, API URL or key is `url`.
Status Logout(const std::string& url);
/// The path of pelmo.json, when the file exists.
Result<std::string> ConfigFilePath();
/// Whether a dashboard API is known from the environment or the file.
bool IsConfigured();
/// Uploads `report` (its KorvatineVersion set first) and sets its
/// ReportURL from the dashboard's answer.
Status Publish(reports::Report& report);

// ------------------------------------------------ shared with the tests

/// The entry key of an API URL: scheme and one trailing "/" removed, lower case.
std::string sanitizeTokenID(const std::string& apiURL);
/// The path of pelmo.json; the folder is made only when `create` is set.
Result<std::string> initConfigFile(bool create = true);
Result<spec> readConfigFile(bool create = true);
Status writeConfigFile(const std::string& path, const spec& content);
/// The file's bytes for `content`.
Result<std::string> encodeConfig(const spec& content);
Result<spec> decodeConfig(const std::string& text);

struct endpoint {
  std::string url, api, token;
};
endpoint getConfigFromEnv();
Result<endpoint> getConfigFromFile(const std::string& selector);

/// True for an http:// API address of a host other than this machine.
bool travelsInClear(const std::string& apiURL);

/// The failure of an upload answered `code`.
Error responseError(const std::string& status, int code, const std::string& body, const std::string& dashboardURL,
                    const std::string& apiURL);

/// The time limit of each dashboard call (60 s), for tests.
void SetCallLimitForTesting(std::chrono::milliseconds limit);

}  // namespace korvatine::core::pelmo
