// Uploading one pipeline report to the dashboard.

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/record/record.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pelmo/internal.hpp"
#include "pkg/core/pelmo/pelmo.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::pelmo {

// Builds the message in two steps: the status with the server's own words, cut to 512 bytes so
// that a whole error page doesn't land on the terminal, then advice chosen by code.
Error responseError(const std::string& status, int code, const std::string& body, const std::string& dashboardURL,
                    const std::string& apiURL) {
  std::string detail = strings::TrimSpace(body);
  if (detail.size() > 512) detail = detail.substr(0, 512) + "...";
  detail = url::RedactText(detail);
  Error base = detail.empty() ? Error(format("pelmo responded %s", status))
                              : Error(format("pelmo responded %s: %s", status, detail));
  // The login advice needs an address; when only the API URL is known, the placeholder keeps the
  // command readable.
  std::string hint = dashboardURL.empty() ? "<url>" : url::Redact(dashboardURL);
  if (code == 401 || code == 403) return errorf("%w, run `korvatine pelmo login %s` to store a valid token", base, hint);
  // Both errors are wrapped, so is(ErrAPINotFound) holds for the result while the server's answer
  // stays in the text.
  if (code == 404)
    return errorf("%w: %w at %s, Pelmo serves it under <url>%s, run `korvatine pelmo login %s` again or set %s", base,
                  ErrAPINotFound, url::Redact(apiURL), "/api/v1beta1", hint, DefaultEnvVariableAPIURL);
  return base;
}

// Settings are resolved and parsed before the request, so a bad address fails without network
// traffic. ReportURL changes only at the very end, but KorvatineVersion stays set even when the
// upload fails.
Status Publish(reports::Report& report) {
  log::Info("Publishing report to Pelmo");
  endpoint fromEnv = getConfigFromEnv();
  endpoint fromFile;
  // A failed lookup is only logged, because the environment alone may supply all that is needed.
  if (auto f = getConfigFromFile(""); f)
    fromFile = *f;
  else
    log::Debugf("get Pelmo config from file: %s", f.error().message());

  // Decides field by field, so an API address from the file can go with a token from the
  // environment. The secret flag keeps the token's values out of the debug log.
  auto merge = [](const std::string& envValue, const std::string& fileValue, const char* variable, const char* key,
                  bool secret) {
    if (envValue.empty()) return fileValue;
    if (!fileValue.empty() && !secret)
      log::Debugf("%s provided via environment variable %q supersede value %q from %q in config file",
                  url::Redact(envValue), variable, key, url::Redact(fileValue));
    return envValue;
  };
  std::string apiURL = merge(fromEnv.api, fromFile.api, DefaultEnvVariableAPIURL, "api", false);
  std::string dashboardURL = merge(fromEnv.url, fromFile.url, DefaultEnvVariableURL, "url", false);
  std::string token = merge(fromEnv.token, fromFile.token, DefaultEnvVariableAccessToken, "token", true);

  if (apiURL.empty()) return fail(ErrNoPelmoAPIURL);
  auto api = url::Parse(apiURL);
  if (!api) return fail(errorf("parsing report API URL: %w", api.error()));
  // An empty dashboard URL passes through here as well and does not stop the upload.
  auto dashboard = url::Parse(dashboardURL);
  if (!dashboard) return fail(errorf("parsing report URL: %w", dashboard.error()));

  // Must precede the marshaling, or the uploaded copy would lack the version.
  report.KorvatineVersion = version::Version;
  auto body = json::MarshalIndent(record::toValue(report, record::Format::JSON), "", "  ", json::KeyOrder::Stored);
  if (!body) return fail(errorf("marshaling json: %w", body.error()));

  std::string target = joinPath(*api, {"pipeline", "reports"});
  // As in the exported YAML report: the records keep what the resources
  // wrote, the copy that leaves shows addresses and secrets masked.
  auto req = http::NewRequest("POST", target, redact::Text(*body));
  // Without a token the header is left out entirely, as services without authentication expect no
  // empty Bearer.
  if (!token.empty()) req.header.Set("Authorization", "Bearer " + token);
  auto resp = send(req);
  if (!resp) return fail(resp.error());
  auto reply = resp->ReadBody();
  if (!reply) return fail(errorf("reading response from %s: %w", url::Redact(target), reply.error()));

  if (resp->statusCode >= 400) {
    // The debug log gets the whole reply, since the returned error holds at most its first 512
    // bytes.
    log::Debugf("response from %s:\n%s", url::Redact(target), url::RedactText(*reply));
    return fail(responseError(resp->status, resp->statusCode, *reply, dashboardURL, apiURL));
  }
  auto decoded = json::Parse(*reply);
  if (!decoded) return fail(errorf("decoding response from %s: %w", url::Redact(target), decoded.error()));
  std::string reportID;
  if (decoded->is_object()) {
    for (const auto& [k, v] : decoded->items()) {
      // Keys are compared in lower case, so "ReportID" works too. A value that isn't a string is
      // skipped, which leaves the identifier empty and not an error.
      std::string key = unicode::toLower(k);
      if (key == "reportid" && v.is_string()) reportID = v.get<std::string>();
    }
  } else if (!decoded->is_null()) {
    // A null reply counts as one without an identifier; an array or a plain value is an error,
    // even though the server has already accepted the report.
    return fail(errorf("decoding response from %s: %w", url::Redact(target),
                       Error("json: cannot unmarshal " + std::string(decoded->type_name()) + " into the reply")));
  }
  // Needs both parts; otherwise ReportURL keeps the value it had before the call. The identifier
  // is passed as its own segment, so a slash inside it is escaped.
  if (!dashboardURL.empty() && !reportID.empty()) report.ReportURL = joinPath(*dashboard, {"pipeline", "reports", reportID});
  return {};
}

}  // namespace korvatine::core::pelmo
