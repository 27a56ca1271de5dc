#include "lib/aws/sigv4.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"

namespace korvatine::aws {

namespace {

// Fields a proxy may change or that say nothing about the request's meaning.
bool unsignedField(const std::string& lower) {
  static const char* const kNames[] = {"connection", "expect",  "keep-alive",        "proxy-authenticate",
                                       "proxy-authorization", "te", "trailer", "transfer-encoding",
                                       "upgrade", "user-agent", "x-amzn-trace-id", "authorization"};
  for (const char* n : kNames)
    if (lower == n) return true;
  return false;
}

// Leading and trailing blanks dropped, inner runs of blanks made one.
std::string trimAll(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string hostField(const url::URL& u) {
  std::string host = strings::ToLowerASCII(u.Hostname());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string port = u.Port();
  if (!port.empty() && !((u.scheme == "http" && port == "80") || (u.scheme == "https" && port == "443")))
    host += ":" + port;
  return host;
}

// The query as written, its pairs sorted.
std::string canonicalQuery(const std::string& raw) {
  if (raw.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& part : strings::Split(raw, "&")) {
    size_t eq = part.find('=');
    if (eq == std::string::npos) pairs.emplace_back(part, "");
    else pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

}  // namespace

std::string URIEncode(std::string_view text, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string AmzDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Result<Signature> Sign(http::Request& req, const Credentials& creds, std::string_view region,
                       std::string_view service, std::chrono::system_clock::time_point when) {
  if (!creds.HasKeys()) return fail(Error("sign request: no access key and secret key"));
  auto u = url::Parse(req.url);
  if (!u) return fail(errorf("sign request: %w", u.error()));

  std::string payload;
  if (req.getBody) {
    auto body = req.getBody();
    if (!body) return fail(errorf("sign request: %w", body.error()));
    if (*body) {
      auto content = (*body)->ReadAll();
      if (!content) return fail(errorf("sign request: %w", content.error()));
      payload = std::move(*content);
    }
  } else if (req.body) {
    return fail(Error("sign request: the body cannot be read twice"));
  }

  const std::string amzDate = AmzDate(when);
  const std::string day = amzDate.substr(0, 8);
  req.header.Del("Authorization");
  req.header.Set("X-Amz-Date", amzDate);
  req.header.Del("X-Amz-Security-Token");
  if (!creds.SessionToken.empty()) req.header.Set("X-Amz-Security-Token", creds.SessionToken);

  std::map<std::string, std::vector<std::string>> fields;
  for (const auto& [name, value] : req.header.Fields()) {
    std::string lower = strings::ToLowerASCII(name);
    if (!unsignedField(lower)) fields[lower].push_back(trimAll(value));
  }
  if (!fields.contains("host")) fields["host"].push_back(hostField(*u));

  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, values] : fields) {
    canonicalHeaders += name + ":" + strings::Join(values, ",") + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
  }
  std::string path = u->EscapedPath();
  if (path.empty()) path = "/";

  Signature sig;
  sig.CanonicalRequest = req.Method() + "\n" + URIEncode(path, true) + "\n" + canonicalQuery(u->rawQuery) + "\n" +
                         canonicalHeaders + "\n" + signedHeaders + "\n" + hash::Sha256Hex(payload);
  const std::string scope = day + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  sig.StringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + hash::Sha256Hex(sig.CanonicalRequest);

  std::string key = hash::HmacSha256("AWS4" + creds.SecretAccessKey, day);
  key = hash::HmacSha256(key, region);
  key = hash::HmacSha256(key, service);
  key = hash::HmacSha256(key, "aws4_request");
  const std::string signature = hash::Hex(hash::HmacSha256(key, sig.StringToSign));

  sig.Authorization = "AWS4-HMAC-SHA256 Credential=" + creds.AccessKeyID + "/" + scope +
                      ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
  req.header.Set("Authorization", sig.Authorization);
  return sig;
}

}  // namespace korvatine::aws
