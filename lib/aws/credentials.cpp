/*
 * Finds AWS credentials by trying sources in a fixed order and keeping the first that HasKeys
 * accepts. Load reads both shared files and settles the profile up front, so a broken file fails
 * there and not at first use. Retrieve then walks the sources under a mutex and caches a success.
 * The metadata source is the last resort and takes three HTTP calls: a token, a role name, then
 * that role's keys.
 */
#include "lib/aws/credentials.hpp"

#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/http/curl.hpp"
#include "lib/json/json.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::aws {

namespace {

// getenv gives null for an unset variable, which a std::string cannot be built from. Unset and
// empty look the same to callers.
std::string processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

std::string trimmed(std::string_view s) { return strings::TrimSpace(s); }

// A missing file is no error: most machines have none.
Result<IniFile> readIni(const std::string& path) {
  // Load passes an empty path when neither the file's variable nor HOME is set.
  if (path.empty() || !fs::Exists(path)) return IniFile{};
  auto text = fs::ReadFile(path);
  if (!text) return fail(errorf("reading %s: %w", path, text.error()));
  auto ini = ParseIni(*text);
  if (!ini) return fail(errorf("reading %s: %w", path, ini.error()));
  return ini;
}

// Absent keys read as empty strings. A nullopt lets fromProfile go on to the next file.
std::optional<Credentials> keysOf(const std::map<std::string, std::string>& section, const char* source) {
  auto get = [&](const char* k) {
    auto it = section.find(k);
    return it == section.end() ? std::string() : it->second;
  };
  Credentials c{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token"), source};
  if (!c.HasKeys()) return std::nullopt;
  return c;
}

// A status other than 200 is reported ahead of a failed body read, and the message carries the
// method, URL and status but not the body.
Result<std::string> metadataCall(http::Transport& transport, http::Request req) {
  auto resp = transport.RoundTrip(req);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (resp->statusCode != 200) return fail(format("%s %s: status %s", req.Method(), req.url, resp->status));
  if (!body) return fail(body.error());
  return body;
}

}  // namespace

Result<IniFile> ParseIni(std::string_view text) {
  IniFile out;
  std::string section;
  bool inSection = false;
  bool openKey = false;  // the last key had an empty value: indented lines below belong to it
  int lineNo = 0;
  for (const auto& raw : strings::Split(text, "\n")) {
    ++lineNo;
    std::string line = raw;
    // Splitting on "\n" leaves the "\r" of files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    std::string t = trimmed(line);
    // Blank and comment lines leave openKey as it is, so a nested block may contain them.
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // After "s3 =", the line "  max_concurrent_requests = 20" is skipped and does not become a key
    // of the section. Below a key that has a value, an indented line is parsed like any other.
    if (indented && openKey) continue;
    if (t[0] == '[') {
      // A lone "[" fails here too, so t has at least two characters below and size() - 2 cannot
      // wrap.
      if (t.back() != ']') return fail(format("line %d: section header without closing bracket", lineNo));
      section = trimmed(std::string_view(t).substr(1, t.size() - 2));
      if (section.empty()) return fail(format("line %d: empty section name", lineNo));
      // Creates the section even when no key follows, so Load can find a profile without keys. A
      // repeated header adds to the same section.
      out[section];
      inSection = true;
      openKey = false;
      continue;
    }
    // Only the first "=" separates: "aws_session_token = ab==" keeps the value "ab==".
    size_t eq = t.find('=');
    if (eq == std::string::npos) return fail(format("line %d: expected a key = value line", lineNo));
    if (!inSection) return fail(format("line %d: key outside of any section", lineNo));
    std::string key = strings::ToLowerASCII(trimmed(std::string_view(t).substr(0, eq)));
    std::string value = trimmed(std::string_view(t).substr(eq + 1));
    if (key.empty()) return fail(format("line %d: empty key", lineNo));
    openKey = value.empty();
    // A key given twice in a section keeps its last value.
    out[section][key] = value;
  }
  return out;
}

Result<std::shared_ptr<CredentialsProvider>> CredentialsProvider::Load(CredentialOptions options) {
  // Must come before the first env() call, which calls Getenv without checking that it is set.
  if (!options.Getenv) options.Getenv = processEnv;
  // The constructor is private, so std::make_shared cannot be used.
  std::shared_ptr<CredentialsProvider> p(new CredentialsProvider(std::move(options)));
  const std::string home = p->env("HOME");
  auto inHome = [&](const char* rel) { return home.empty() ? std::string() : home + "/" + rel; };
  std::string credPath = p->env("AWS_SHARED_CREDENTIALS_FILE");
  if (credPath.empty()) credPath = inHome(".aws/credentials");
  std::string configPath = p->env("AWS_CONFIG_FILE");
  if (configPath.empty()) configPath = inHome(".aws/config");
  auto cred = readIni(credPath);
  if (!cred) return fail(cred.error());
  auto conf = readIni(configPath);
  if (!conf) return fail(conf.error());
  p->credentialsFile_ = std::move(*cred);
  p->configFile_ = std::move(*conf);
  const std::string named = p->env("AWS_PROFILE");
  p->profile_ = named.empty() ? "default" : named;
  // AWS_PROFILE=dev needs [dev] in the credentials file or [profile dev] in the config file; only
  // "default" may go without the prefix there. When the variable is unset nothing is checked, so a
  // machine without files still loads.
  if (!named.empty() && !p->credentialsFile_.contains(named) && !p->configFile_.contains("profile " + named) &&
      !(named == "default" && p->configFile_.contains("default")))
    return fail(format("failed to get shared config profile, %s", named));
  return p;
}

// Keys come from one section and are never combined across files. A credentials section without
// usable keys falls through to the config file.
std::optional<Credentials> CredentialsProvider::fromProfile() const {
  if (auto it = credentialsFile_.find(profile_); it != credentialsFile_.end())
    if (auto c = keysOf(it->second, "shared files")) return c;
  // A plain [default] wins over [profile default] when the config file has both.
  const std::string section = profile_ == "default" && configFile_.contains("default") ? "default" : "profile " + profile_;
  if (auto it = configFile_.find(section); it != configFile_.end())
    if (auto c = keysOf(it->second, "shared files")) return c;
  return std::nullopt;
}

Result<Credentials> CredentialsProvider::fromMetadata() {
  std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (endpoint.empty()) endpoint = DefaultMetadataEndpoint;
  // Built on first need and kept for later attempts. Writing options_ here relies on Retrieve
  // holding mu_.
  if (!options_.MetadataTransport) {
    http::CurlOptions o;
    o.connectTimeout = MetadataTimeout;
    o.totalTimeout = MetadataTimeout;
    // Credentials are a few hundred bytes; a service that sends more is not the one we want.
    o.maxBodyBytes = 64 * 1024;
    // The service is link-local: never through a proxy.
    o.proxy = [](const url::URL&) { return http::ProxyChoice{}; };
    options_.MetadataTransport = http::NewCurlTransport(o);
  }
  return FetchMetadataCredentials(*options_.MetadataTransport, endpoint);
}

Result<Credentials> CredentialsProvider::Retrieve() {
  // Held during the metadata calls as well, so concurrent callers wait and then get the cached
  // result. Failures are not cached: the next call walks the sources again.
  std::lock_guard<std::mutex> lock(mu_);
  if (cached_) return *cached_;
  Credentials c;
  // One static key without the other is ignored, and the search goes on to the environment.
  if (!options_.AccessKeyID.empty() && !options_.SecretAccessKey.empty()) {
    c = Credentials{options_.AccessKeyID, options_.SecretAccessKey, "", "static"};
  } else if (Credentials e{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"),
                           "environment"};
             e.HasKeys()) {
    c = std::move(e);
  } else if (auto p = fromProfile()) {
    c = std::move(*p);
  } else if (strings::ToLowerASCII(trimmed(env("AWS_EC2_METADATA_DISABLED"))) == "true") {
    return fail(Error("failed to retrieve credentials: no static keys, no AWS_ACCESS_KEY_ID and "
                      "AWS_SECRET_ACCESS_KEY, no keys in the shared files, and instance metadata is disabled"));
  } else {
    auto m = fromMetadata();
    if (!m) return fail(errorf("failed to retrieve credentials: no static keys, no AWS_ACCESS_KEY_ID and "
                               "AWS_SECRET_ACCESS_KEY, no keys in the shared files, and no instance metadata: %w",
                               m.error()));
    c = std::move(*m);
  }
  cached_ = c;
  return c;
}

Result<Credentials> FetchMetadataCredentials(http::Transport& transport, const std::string& endpoint) {
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request tokenReq = http::NewRequest("PUT", base + "/latest/api/token");
  // The token's lifetime in seconds: 21600 is six hours.
  tokenReq.header.Set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto token = metadataCall(transport, tokenReq);
  if (!token) return fail(errorf("instance metadata token: %w", token.error()));
  // The token is sent back as a header value, where a trailing line feed must not appear.
  const std::string tok = trimmed(*token);

  http::Request roleReq = http::NewRequest("GET", base + "/latest/meta-data/iam/security-credentials/");
  roleReq.header.Set("X-aws-ec2-metadata-token", tok);
  auto roles = metadataCall(transport, roleReq);
  if (!roles) return fail(errorf("instance metadata role: %w", roles.error()));
  // Only the first line of the answer counts: "role-a\nrole-b" gives "role-a".
  std::string role = trimmed(strings::Split(*roles, "\n").front());
  if (role.empty()) return fail(Error("instance metadata role: the instance has no role"));

  http::Request keyReq = http::NewRequest("GET", base + "/latest/meta-data/iam/security-credentials/" +
                                                     URIEncode(role));
  keyReq.header.Set("X-aws-ec2-metadata-token", tok);
  auto keys = metadataCall(transport, keyReq);
  if (!keys) return fail(errorf("instance metadata credentials: %w", keys.error()));
  auto doc = json::Parse(*keys);
  // The answer holds the secret: its text never goes into the error.
  if (!doc || !doc->is_object()) return fail(Error("instance metadata credentials: the answer is not a JSON object"));
  // A field that is missing or not a string reads as empty, so the checks below treat both alike.
  auto text = [&](const char* k) {
    return doc->contains(k) && (*doc)[k].is_string() ? (*doc)[k].get<std::string>() : std::string();
  };
  // An answer without a Code passes; the key check below then decides.
  if (std::string code = text("Code"); !code.empty() && code != "Success")
    return fail(format("instance metadata credentials: code %q", code));
  Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), "instance metadata"};
  if (!c.HasKeys()) return fail(Error("instance metadata credentials: the answer holds no key pair"));
  return c;
}

}  // namespace korvatine::aws
