#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/origin.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::forgeclient {

namespace {

class headerAuth : public http::Transport {
 public:
  headerAuth(std::shared_ptr<http::Transport> inner, std::string origin, std::string name, std::string value)
      : inner_(std::move(inner)), origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)) {}

  Result<http::Response> RoundTrip(const http::Request& req) override {
    if (req.header.Has(name_) || origin_.empty() || http::OriginOf(req.url) != origin_) return inner_->RoundTrip(req);
    http::Request copy = req;
    copy.header.Set(name_, value_);
    return inner_->RoundTrip(copy);
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::string origin_;
  std::string name_;
  std::string value_;
};

std::optional<int> pageNumber(std::string_view text) {
  auto n = strings::ParseInt(strings::TrimSpace(text));
  if (!n || *n < 0 || *n > 1000000000) return std::nullopt;
  return static_cast<int>(*n);
}

// The "page" parameter of one Link target.
int pageOfLink(const std::string& target) {
  auto u = url::Parse(target);
  if (!u) return 0;
  auto q = url::ParseQuery(u->rawQuery);
  if (!q) return 0;
  return pageNumber(q->Get("page")).value_or(0);
}

}  // namespace

std::string WithScheme(std::string_view address) {
  if (address.starts_with("https://") || address.starts_with("http://")) return std::string(address);
  return "https://" + std::string(address);
}

std::string LoopbackTestURL(std::string_view variable) {
  auto u = url::LoopbackAddressFromEnv(std::string(variable).c_str());
  if (!u) return "";
  std::string s = u->String();
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::pair<std::string, std::string> CredentialsFromEnv(std::string_view forge, const char* usernameVariable,
                                                       const char* tokenVariable) {
  auto read = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::string username = read(usernameVariable);
  if (!username.empty()) core::log::Debugf("%s username found in environment variable %s", forge, usernameVariable);
  std::string token = read(tokenVariable);
  if (!token.empty()) core::log::Debugf("%s token found in environment variable %s", forge, tokenVariable);
  return {username, token};
}

Status RequireKeys(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& failure) {
  std::vector<std::string> missing;
  for (const auto& [name, value] : keys)
    if (value.empty()) missing.push_back(name);
  if (missing.empty()) return {};
  core::log::Errorf("missing parameter(s) [%s]", strings::Join(missing, ","));
  return fail(failure);
}

Status RequireURL(const std::string& url) {
  if (!url.empty()) return {};
  core::log::Errorf("missing %q parameter", "url");
  return fail("wrong configuration");
}

std::string TextOf(const Value& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t IntOf(const Value& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

bool SameOrigin(const std::string& a, const std::string& b) { return http::SameOrigin(a, b); }

void InheritCredentials(const std::string& actionURL, const std::string& scmURL,
                        const std::vector<InheritedCredential>& credentials) {
  bool wanted = false;
  for (const auto& c : credentials)
    if (c.value->empty() && !c.fromScm.empty()) wanted = true;
  if (!wanted) return;
  if (!SameOrigin(actionURL, scmURL)) {
    std::string host;
    if (auto u = url::Parse(actionURL)) host = u->host;
    core::log::Warningf("not sending the SCM's credentials to %q: the action's url is not on the SCM's server", host);
    return;
  }
  for (const auto& c : credentials)
    if (c.value->empty()) *c.value = c.fromScm;
}

std::shared_ptr<http::Client> NewHTTPClient() { return core::httpclient::NewUncachedClient(); }

std::shared_ptr<http::Transport> HeaderAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                            std::string name, std::string value) {
  return std::make_shared<headerAuth>(std::move(inner), http::OriginOf(WithScheme(base)), std::move(name),
                                      std::move(value));
}

std::shared_ptr<http::Transport> BearerAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                            const std::string& token) {
  return HeaderAuth(std::move(inner), base, "Authorization", "Bearer " + token);
}

std::shared_ptr<http::Transport> BasicAuth(std::shared_ptr<http::Transport> inner, const std::string& base,
                                           const std::string& username, const std::string& password) {
  return HeaderAuth(std::move(inner), base, "Authorization", "Basic " + hash::Base64Encode(username + ":" + password));
}

void ReadPaging(const http::Header& header, int& next, int& last) {
  next = 0;
  last = 0;
  for (const auto& link : header.Values("Link")) {
    // <address>; rel="next", <address>; rel="last"
    size_t pos = 0;
    while (pos < link.size()) {
      size_t open = link.find('<', pos);
      if (open == std::string::npos) break;
      size_t close = link.find('>', open);
      if (close == std::string::npos) break;
      size_t end = link.find(',', close);
      if (end == std::string::npos) end = link.size();
      std::string target = link.substr(open + 1, close - open - 1);
      std::string params = link.substr(close + 1, end - close - 1);
      for (const auto& p : strings::Split(params, ";")) {
        std::string param = strings::TrimSpace(p);
        if (!param.starts_with("rel=")) continue;
        std::string rel = param.substr(4);
        if (rel.size() >= 2 && rel.front() == '"' && rel.back() == '"') rel = rel.substr(1, rel.size() - 2);
        for (const auto& r : strings::Split(rel, " ")) {
          if (r == "next") next = pageOfLink(target);
          if (r == "last") last = pageOfLink(target);
        }
      }
      pos = end + 1;
    }
  }
  if (next == 0) next = pageNumber(header.Get("X-Next-Page")).value_or(0);
  if (last == 0) last = pageNumber(header.Get("X-Total-Pages")).value_or(0);
}

std::string ErrorMessage(std::string_view body) {
  Value v = Value::parse(body, nullptr, false);
  if (!v.is_object()) return "";
  auto text = [](const Value& x) -> std::string {
    if (x.is_string()) return x.get<std::string>();
    if (x.is_object() || x.is_array()) return x.dump();
    return "";
  };
  if (v.contains("message") && !text(v["message"]).empty()) return text(v["message"]);
  if (v.contains("error")) {
    const Value& e = v["error"];
    if (e.is_object() && e.contains("message")) return text(e["message"]);
    if (e.is_string()) return e.get<std::string>();
  }
  if (v.contains("errors") && v["errors"].is_array() && !v["errors"].empty()) {
    const Value& first = v["errors"][0];
    if (first.is_object() && first.contains("message")) return text(first["message"]);
    return text(first);
  }
  return "";
}

Result<Value> Response::JSON() const {
  Value v = Value::parse(Body, nullptr, false);
  if (v.is_discarded()) return fail(format("decoding the answer of status %d: not JSON", StatusCode));
  return v;
}

Status Response::Err() const {
  if (StatusCode < 400) return {};
  if (StatusCode == 404) return fail(ErrNotFound);
  std::string message = ErrorMessage(Body);
  std::string status = format("%d %s", StatusCode, http::StatusText(StatusCode));
  if (message.empty()) return fail(redact::Text(status));
  return fail(redact::Text(status + ": " + message));
}

Client::Client(std::string baseURL, std::shared_ptr<http::Client> httpClient)
    : baseURL_(std::move(baseURL)), http_(std::move(httpClient)) {
  if (!http_) http_ = NewHTTPClient();
}

void Client::Wrap(const std::function<std::shared_ptr<http::Transport>(std::shared_ptr<http::Transport>)>& layer) {
  http_ = std::make_shared<http::Client>(layer(http_->transport()));
}

std::string Client::URLFor(const std::string& path, const url::Values& query) const {
  std::string base = baseURL_;
  while (base.ends_with("/")) base.pop_back();
  std::string rest = path;
  while (rest.starts_with("/")) rest.erase(0, 1);
  std::string address = rest.empty() ? base : base + "/" + rest;
  std::string encoded = query.Encode();
  if (!encoded.empty()) address += (address.find('?') == std::string::npos ? "?" : "&") + encoded;
  return address;
}

Result<Response> Client::Do(const http::Context& ctx, const Request& request) const {
  std::string address = URLFor(request.Path, request.Query);
  http::Request req = request.JSON   ? http::NewRequest(request.Method, address, request.JSON->dump())
                       : request.Body ? http::NewRequest(request.Method, address, *request.Body)
                                      : http::NewRequest(request.Method, address);
  req.header = request.Header;
  if (request.JSON && !req.header.Has("Content-Type")) req.header.Set("Content-Type", "application/json");
  if (!req.header.Has("Accept")) req.header.Set("Accept", "application/json");
  if (!userAgent_.empty() && !req.header.Has("User-Agent")) req.header.Set("User-Agent", userAgent_);
  std::chrono::nanoseconds limit = request.Timeout.count() > 0 ? request.Timeout : timeout_;
  req.context = limit.count() > 0 ? ctx.WithTimeout(limit) : ctx;

  auto resp = http_->Do(req);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (!body) return fail(errorf("reading the answer of %s %s: %w", req.Method(), redact::URL(address), body.error()));
  Response out;
  out.StatusCode = resp->statusCode;
  out.Header = resp->header;
  out.Body = std::move(*body);
  ReadPaging(out.Header, out.NextPage, out.LastPage);
  return out;
}

Result<Response> Client::Call(const http::Context& ctx, const Request& request) const {
  auto resp = Do(ctx, request);
  if (!resp) return resp;
  if (auto st = resp->Err(); !st) return fail(st.error());
  return resp;
}

Result<Value> Client::GetJSON(const http::Context& ctx, const std::string& path, const url::Values& query) const {
  Request r;
  r.Path = path;
  r.Query = query;
  auto resp = Call(ctx, r);
  if (!resp) return fail(resp.error());
  return resp->JSON();
}

}  // namespace korvatine::plugins::utils::forgeclient
