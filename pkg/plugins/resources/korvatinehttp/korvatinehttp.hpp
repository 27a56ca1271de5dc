#pragma once
// The "http" resource kind: one HTTP endpoint. A source's value is the
// response body or one response header; a condition checks the status code
// and headers. Requests go through the shared HTTP layer (retries, response
// cache, one request per second per resource).

#include <map>
#include <memory>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::korvatinehttp {

/// How to call.
struct Request {
  /// The method as written; empty: GET.
  std::string Verb;
  /// Required with POST, PUT and PATCH; not sent with other methods.
  std::string Body;
  /// Request headers, one value each. They are never sent to another host.
  std::map<std::string, std::string> Headers;
  /// Redirects are not followed.
  bool NoFollowRedirects = false;

  static const record::Fields<Request>& fields();
};

/// What a condition's response must show.
struct ResponseAsserts {
  /// Expected header values, compared exactly.
  std::map<std::string, std::string> Headers;
  /// The expected status code; 0 or less: no status assert.
  int StatusCode = 0;

  static const record::Fields<ResponseAsserts>& fields();
};

/// The manifest keys of the kind.
struct Spec {
  /// The endpoint; required.
  std::string Url;
  /// Sources: the header whose value is the source value; redirects are then not followed.
  std::string ReturnResponseHeader;
  korvatinehttp::Request Request;
  korvatinehttp::ResponseAsserts ResponseAsserts;

  static const record::Fields<Spec>& fields();
};

/// A response status of 400 or more where none is allowed.
struct ErrHttpError {
  int resStatusCode = 0;
  /// "[http] status code %d received while 1XX, 2XX or 3XX is expected."; `as<ErrHttpError>()` finds this record.
  Error error() const;
};

/// The resource.
class Http : public core::pipeline::resource::NoTarget {
 public:
  /// Decodes, validates and prepares the request and its client.
  static Result<std::unique_ptr<Http>> New(const Value& spec);

  /// One entry whose body and link are the masked address.
  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Only the masked address and the response header name.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const http::Request& request() const { return httpReq_; }

 private:
  Http();
  Result<http::Response> performHttpRequest();
  std::string maskedURL() const;

  Spec spec_;
  std::shared_ptr<http::HTTPClient> httpClient_;
  http::Request httpReq_;
};

}  // namespace korvatine::plugins::resources::korvatinehttp
