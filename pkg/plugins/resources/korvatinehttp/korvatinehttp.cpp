// The http resource: settings, the prepared request and its client, source
// and condition.

#include "pkg/plugins/resources/korvatinehttp/korvatinehttp.hpp"

#include <chrono>

#include "lib/format/format.hpp"
#include "lib/http/origin.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::korvatinehttp {

// ----------------------------------------------------------- settings

const record::Fields<Request>& Request::fields() {
  using R = Request;
  static const record::Fields<R> f{
      field("Verb", &R::Verb).doc("verb is the request method, GET when empty").omitEmptyYAML(),
      field("Body", &R::Body).doc("body is the request body, required with POST, PUT and PATCH").omitEmptyYAML(),
      field("Headers", &R::Headers).doc("headers are the request headers, one value each").omitEmptyYAML(),
      field("NoFollowRedirects", &R::NoFollowRedirects)
          .doc("nofollowredirects stops redirects from being followed")
          .omitEmptyYAML(),
  };
  return f;
}

const record::Fields<ResponseAsserts>& ResponseAsserts::fields() {
  using A = ResponseAsserts;
  static const record::Fields<A> f{
      field("Headers", &A::Headers).doc("headers are the expected response header values").omitEmptyYAML(),
      field("StatusCode", &A::StatusCode).doc("statuscode is the expected status code").omitEmptyYAML(),
  };
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Url", &S::Url).doc("url is the endpoint to call").required().omitEmptyYAML(),
      field("ReturnResponseHeader", &S::ReturnResponseHeader)
          .doc("returnresponseheader names the response header whose value a source returns instead of the body; "
               "redirects are then not followed"),
      field("Request", &S::Request).doc("request tells how to call the endpoint"),
      field("ResponseAsserts", &S::ResponseAsserts).doc("responseasserts are what a condition's response must show"),
  };
  return f;
}

Error ErrHttpError::error() const {
  return Error::withPayload(format("[http] status code %d received while 1XX, 2XX or 3XX is expected.", resStatusCode),
                            *this);
}

namespace {

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Keeps the configured request headers to the host they were written for:
// a redirect elsewhere goes without any of them.
class sameHostHeaders : public http::Transport {
 public:
  sameHostHeaders(std::shared_ptr<http::Transport> inner, std::string origin, std::vector<std::string> names)
      : inner_(std::move(inner)), origin_(std::move(origin)), names_(std::move(names)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override {
    if (names_.empty() || http::OriginOf(req.url) == origin_) return inner_->RoundTrip(req);
    http::Request stripped = req;
    for (const auto& n : names_) stripped.header.Del(n);
    return inner_->RoundTrip(stripped);
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::string origin_;
  std::vector<std::string> names_;
};

}  // namespace

// ------------------------------------------------------------- resource

Result<std::unique_ptr<Http>> Http::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->Url.empty()) return fail("spec.url is not set but required");
  const bool asserts = s->ResponseAsserts.StatusCode != 0 || !s->ResponseAsserts.Headers.empty();
  if (!s->ReturnResponseHeader.empty() && asserts)
    return fail("spec.returnresponseheader cannot be used with spec.responseasserts");

  std::unique_ptr<Http> h(new Http());
  h->spec_ = std::move(*s);
  const Spec& sp = h->spec_;

  std::string method = sp.Request.Verb.empty() ? "GET" : sp.Request.Verb;
  for (unsigned char c : method)
    if (!isTokenChar(c)) return fail(format("net/http: invalid method %q", method));
  auto parsed = url::Parse(sp.Url);
  if (!parsed) return fail(Error(url::RedactText(parsed.error().message())));
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    if (sp.Request.Body.empty()) return fail("requires spec.body when using POST, PUT or PATCH method");
    h->httpReq_ = http::NewRequest(method, sp.Url, sp.Request.Body);
  } else {
    h->httpReq_ = http::NewRequest(method, sp.Url);
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : sp.Request.Headers) {
    h->httpReq_.header.Set(name, value);
    names.push_back(http::CanonicalHeaderKey(name));
  }

  auto throttled = core::httpclient::NewThrottledRetryClient(std::chrono::seconds(1), 1);
  auto client = std::make_shared<http::Client>(
      std::make_shared<sameHostHeaders>(throttled->transport(), http::OriginOf(sp.Url), std::move(names)));
  const bool noFollow = !sp.ReturnResponseHeader.empty() || sp.Request.NoFollowRedirects || asserts;
  if (noFollow) {
    client->SetCheckRedirect([](const http::Request&, const std::vector<http::Request>&) -> Status {
      log::Debugf("spec.returnresponseheader defined: HTTP client won't follow redirects");
      return fail(http::ErrUseLastResponse);
    });
  }
  h->httpClient_ = std::move(client);
  return h;
}

std::string Http::maskedURL() const { return redact::URL(spec_.Url); }

std::optional<core::result::Changelogs> Http::Changelog(const std::string&, const std::string&) {
  core::result::Changelogs out;
  core::result::Changelog entry;
  entry.Title = "Changelog";
  entry.Body = maskedURL();
  entry.URL = maskedURL();
  out.push_back(entry);
  return out;
}

record::Any Http::ReportConfig() {
  Spec shown;
  shown.Url = maskedURL();
  shown.ReturnResponseHeader = spec_.ReturnResponseHeader;
  return record::Any::of(shown);
}

Result<http::Response> Http::performHttpRequest() {
  log::Debugf("[http] Request to execute: %s %s", httpReq_.Method(), redact::URL(httpReq_.url));
  auto resp = httpClient_->Do(httpReq_);
  if (!resp) return fail(resp.error());
  log::Debugf("[http] Response received: %s", resp->status);
  return resp;
}

namespace {

// Closes the body on every way out.
struct bodyCloser {
  const http::Response& r;
  ~bodyCloser() {
    if (r.body) (void)r.body->Close();
  }
};

}  // namespace

Status Http::Source(const Context&, const Resolver&, core::result::Source& result) {
  result.Result = core::result::FAILURE;
  auto resp = performHttpRequest();
  if (!resp) return fail(resp.error());
  bodyCloser closer{*resp};
  if (resp->statusCode >= 400) return fail(ErrHttpError{resp->statusCode}.error());
  result.Result = core::result::SUCCESS;
  result.Description = format("[http] response received from %q.", maskedURL());
  std::string value;
  if (!spec_.ReturnResponseHeader.empty()) {
    value = resp->header.Get(spec_.ReturnResponseHeader);
    log::Debugf("[http] source: header %q found with %d characters", spec_.ReturnResponseHeader, value.size());
  } else {
    auto body = resp->body->ReadAll();
    if (!body) return fail(body.error());
    value = std::move(*body);
    log::Debugf("[http] source: response body received (with %d characters)", value.size());
  }
  result.Information = value;
  return {};
}

Status Http::Condition(const Context&, const std::string&, ScmHandler*, const Resolver&, bool& pass,
                       std::string& message) {
  pass = false;
  auto resp = performHttpRequest();
  if (!resp) return fail(resp.error());
  bodyCloser closer{*resp};
  std::vector<std::string> failures;
  const int code = resp->statusCode;
  if (spec_.ResponseAsserts.StatusCode <= 0) {
    if (code >= 500) return fail(ErrHttpError{code}.error());
    if (code >= 400) failures.push_back(format("Received status code %d which is >= 400, e.g. client or server HTTP error", code));
  } else if (code != spec_.ResponseAsserts.StatusCode) {
    failures.push_back(format("Received status code %d while expecting %d.", code, spec_.ResponseAsserts.StatusCode));
  }
  for (const auto& [name, expected] : spec_.ResponseAsserts.Headers) {
    std::string found = resp->header.Get(name);
    if (found != expected) failures.push_back(format("Found value %q for header %q while expecting %q", found, name, expected));
  }
  if (failures.empty()) {
    pass = true;
    message = format("[http] condition with URL: %q passed", maskedURL());
    return {};
  }
  message = format("[http] condition with URL: %q did NOT pass with the following errors: %s", maskedURL(),
                   strings::Join(failures, "\n"));
  return {};
}

Http::Http() : NoTarget("Target not supported for the plugin http") {}

}  // namespace korvatine::plugins::resources::korvatinehttp
