#include "pkg/plugins/scms/gitea/client/client.hpp"

#include "lib/format/format.hpp"
#include "lib/http/clock.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/gitea/credential/credential.hpp"

namespace korvatine::plugins::scms::gitea::client {

namespace forgeclient = utils::forgeclient;
namespace log = core::log;

namespace {

constexpr std::string_view kRetryLater = "Please try again later";

// A client's error for an address that does not parse or names no host.
Status checkAddress(const std::string& address) {
  auto u = url::Parse(address);
  if (!u) return fail(u.error());
  if (u->host.empty()) return fail(format("parse %q: no host in the address", redact::URL(address)));
  return {};
}

// Repeats a request while the policy asks for it, waiting 1 s, 2 s, 4 s ...
// (at most kMergeRetryWaitMax) between attempts.
class retryingTransport : public http::Transport {
 public:
  explicit retryingTransport(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}

  Result<http::Response> RoundTrip(const http::Request& in) override {
    http::Request req = in;
    std::optional<std::string> saved;
    if (req.body) {
      auto content = req.body->ReadAll();
      (void)req.body->Close();
      if (!content) return fail(errorf("reading request body: %w", content.error()));
      saved = std::move(*content);
    }
    for (int attempt = 1;; ++attempt) {
      if (saved) req.body = http::NewStringBody(*saved);
      auto resp = inner_->Do(req);
      http::Response* answer = resp ? &*resp : nullptr;
      auto [retry, err] = retryMerge(req.context, answer, resp ? Error() : resp.error());
      if (!retry) {
        if (err.empty() && resp) return resp;
        Error cause = err.empty() ? resp.error() : err;
        if (resp) (void)resp->body->Close();
        return fail(errorf("%s %s giving up after %d attempt(s): %w", req.Method(), redact::URL(req.url),
                           attempt, cause));
      }
      if (resp) {
        (void)resp->body->ReadAll();
        (void)resp->body->Close();
      }
      if (attempt > kMergeRetries)
        return fail(format("%s %s giving up after %d attempt(s)", req.Method(), redact::URL(req.url), attempt));
      std::chrono::nanoseconds wait = kMergeRetryWaitMin * (1LL << (attempt - 1));
      if (wait > kMergeRetryWaitMax) wait = kMergeRetryWaitMax;
      Status slept = mergeRetrySleep ? mergeRetrySleep(wait, req.context) : http::SystemClock().Sleep(wait, req.context);
      if (!slept) return fail(slept.error());
    }
  }

 private:
  std::shared_ptr<http::Client> inner_;
};

// The member "message" of a JSON object, its name matched without regard to case.
std::optional<std::string> messageOf(const std::string& body) {
  Value v = Value::parse(body, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string key = it.key();
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "message") return it.value().is_string() ? it.value().get<std::string>() : std::string();
  }
  return std::string();
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("URL", &Spec::URL).doc("url is the Gitea server address").required().omitEmpty(),
      field("Username", &Spec::Username).doc("username is the Gitea user name").omitEmpty(),
      field("Token", &Spec::Token).doc("token is a Gitea access token").omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const { return forgeclient::RequireURL(URL); }

Status Spec::Sanitize() {
  if (auto st = Validate(); !st) return st;
  URL = forgeclient::WithScheme(URL);
  auto [username, token] = credential::GetCredentialsFromEnv();
  if (Username.empty()) Username = username;
  if (Token.empty()) Token = token;
  if (Username.empty() && !Token.empty()) Username = "oauth2";
  return {};
}

Result<Client> New(const std::string& url, const std::string& username, const std::string& token) {
  (void)username;
  if (auto st = checkAddress(url); !st) return fail(st.error());
  Client c(url, forgeclient::NewHTTPClient());
  if (!token.empty())
    c.Wrap([&](std::shared_ptr<http::Transport> inner) { return forgeclient::BearerAuth(std::move(inner), url, token); });
  return c;
}

Result<Client> NewSDKClient(const std::string& url, const std::string& username, const std::string& token) {
  (void)username;
  if (auto st = checkAddress(url); !st) return fail(st.error());
  auto retrying = std::make_shared<http::Client>(std::make_shared<retryingTransport>(forgeclient::NewHTTPClient()));
  Client c(url, retrying);
  c.SetTimeout(kSDKTimeout);
  if (!token.empty())
    c.Wrap([&](std::shared_ptr<http::Transport> inner) {
      return forgeclient::HeaderAuth(std::move(inner), url, "Authorization", "token " + token);
    });
  return c;
}

std::pair<bool, Error> retryMerge(const http::Context& ctx, http::Response* response, const Error& transportError) {
  if (Error e = ctx.Err(); !e.empty()) return {false, e};
  if (!transportError.empty()) return {false, transportError};
  if (!response) return {false, Error()};
  const http::Request& req = response->request;
  std::string path;
  if (auto u = url::Parse(req.url)) path = u->path;
  const int code = response->statusCode;
  if (req.Method() != "POST" || path.find("/pulls/") == std::string::npos || !path.ends_with("/merge") ||
      (code != 405 && code != 409))
    return {false, Error()};
  auto body = response->body ? response->body->ReadAll() : Result<std::string>(std::string());
  if (response->body) (void)response->body->Close();
  if (!body) return {false, body.error()};
  response->body = http::NewStringBody(*body);
  auto message = messageOf(*body);
  if (!message) return {false, Error()};
  if (code == 409 && message->starts_with(ErrAutoMergeAlreadyScheduled.message() + " [pull_id: "))
    return {false, ErrAutoMergeAlreadyScheduled};
  if (code == 405 && *message == kRetryLater) {
    log::Debugf("Gitea asked to retry the merge request");
    return {true, Error()};
  }
  return {false, Error()};
}

}  // namespace korvatine::plugins::scms::gitea::client
