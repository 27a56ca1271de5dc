#include "lib/aws/ec2.hpp"

#include <chrono>

#include "lib/format/format.hpp"
#include "lib/http/curl.hpp"
#include "lib/url/url.hpp"
#include "lib/xml/xml.hpp"

namespace korvatine::aws {

namespace {

const xml::Element* child(const xml::Element& e, std::string_view name) {
  for (const auto& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

std::string childText(const xml::Element& e, std::string_view name) {
  const xml::Element* c = child(e, name);
  return c ? c->text : std::string();
}

std::string apiErrorText(const APIError& e) {
  return format("operation error EC2: DescribeImages, https response error StatusCode: %d, RequestID: %s, api error "
                "%s: %s",
                e.StatusCode, e.RequestID, e.Code, e.Message);
}

}  // namespace

std::string EC2Endpoint(std::string_view region) { return format(EC2EndpointFormat, std::string(region)); }

std::string EncodeDescribeImages(const std::vector<Filter>& filters, bool dryRun) {
  std::string body = "Action=DescribeImages&Version=" + std::string(EC2APIVersion) +
                     "&DryRun=" + (dryRun ? "true" : "false");
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    body += "&Filter." + n + ".Name=" + URIEncode(filters[i].Name);
    for (size_t j = 0; j < filters[i].Values.size(); ++j)
      body += "&Filter." + n + ".Value." + std::to_string(j + 1) + "=" + URIEncode(filters[i].Values[j]);
  }
  return body;
}

Result<std::vector<Image>> ParseDescribeImagesResponse(std::string_view text) {
  auto root = xml::ParseFirstElement(text);
  if (!root) return fail(errorf("reading the DescribeImages answer: %w", root.error()));
  if (root->name != "DescribeImagesResponse")
    return fail(format("reading the DescribeImages answer: unexpected element %q", root->name));
  std::vector<Image> images;
  const xml::Element* set = child(*root, "imagesSet");
  if (!set) return images;
  for (const auto& item : set->children) {
    if (item.name != "item") continue;
    images.push_back(Image{childText(item, "imageId"), childText(item, "name"), childText(item, "creationDate"),
                           childText(item, "description"), childText(item, "architecture"),
                           childText(item, "platform")});
  }
  return images;
}

std::optional<APIError> ParseErrorResponse(std::string_view text) {
  auto root = xml::ParseFirstElement(text);
  if (!root) return std::nullopt;
  const xml::Element* errors = root->name == "Errors"     ? &*root
                               : root->name == "Response" ? child(*root, "Errors")
                                                          : nullptr;
  if (!errors) return std::nullopt;
  const xml::Element* first = child(*errors, "Error");
  if (!first) return std::nullopt;
  APIError e;
  e.Code = childText(*first, "Code");
  e.Message = childText(*first, "Message");
  e.RequestID = childText(*root, "RequestID");
  if (e.RequestID.empty()) e.RequestID = childText(*root, "RequestId");
  if (e.Code.empty()) return std::nullopt;
  return e;
}

bool IsThrottlingCode(std::string_view code) {
  static const char* const kCodes[] = {"Throttling",           "ThrottlingException",    "ThrottledException",
                                       "RequestThrottledException", "TooManyRequestsException",
                                       "ProvisionedThroughputExceededException", "TransactionInProgressException",
                                       "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException",
                                       "RequestThrottled",     "SlowDown",               "PriorRequestNotComplete",
                                       "EC2ThrottledException"};
  for (const char* c : kCodes)
    if (code == c) return true;
  return false;
}

Result<std::vector<Image>> EC2Client::DescribeImages(const std::vector<Filter>& filters, bool dryRun,
                                                     APIError* apiError) {
  if (!options_.Credentials) return fail(Error("operation error EC2: DescribeImages, no credentials provider"));
  auto creds = options_.Credentials->Retrieve();
  if (!creds) return fail(errorf("operation error EC2: DescribeImages, %w", creds.error()));
  std::string endpoint = options_.Endpoint.empty() ? EC2Endpoint(options_.Region) : options_.Endpoint;
  while (endpoint.size() > 1 && endpoint.back() == '/') endpoint.pop_back();
  http::Clock& clock = options_.Clock ? *options_.Clock : http::SystemClock();
  const std::string body = EncodeDescribeImages(filters, dryRun);
  const int attempts = options_.MaxAttempts < 1 ? 1 : options_.MaxAttempts;

  Error last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Half a second, then doubled for each further attempt.
    if (attempt > 1) (void)clock.Sleep(std::chrono::milliseconds(500) * (1 << (attempt - 2)), {});
    http::Request req = http::NewRequest("POST", endpoint + "/", body);
    req.header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    if (!options_.UserAgent.empty()) req.header.Set("User-Agent", options_.UserAgent);
    // Signed again on each attempt: the signature holds the time.
    auto sig = Sign(req, *creds, options_.Region, "ec2", clock.Now());
    if (!sig) return fail(errorf("operation error EC2: DescribeImages, %w", sig.error()));
    auto resp = options_.Transport->RoundTrip(req);
    if (!resp) {
      if (apiError) *apiError = APIError{};
      last = errorf("operation error EC2: DescribeImages, https response error: Post %q: %w", url::Redact(req.url),
                    resp.error());
      // An endpoint that stalled for the whole limit is not asked again.
      if (resp.error().is(http::ErrTimedOut)) return fail(last);
      continue;
    }
    auto text = resp->ReadBody();
    if (!text) {
      last = errorf("operation error EC2: DescribeImages, reading the answer: %w", text.error());
      continue;
    }
    if (resp->statusCode >= 200 && resp->statusCode < 300) {
      auto images = ParseDescribeImagesResponse(*text);
      if (!images) return fail(errorf("operation error EC2: DescribeImages, %w", images.error()));
      return images;
    }
    APIError e;
    if (auto parsed = ParseErrorResponse(*text)) e = *parsed;
    else e.Code = http::StatusText(resp->statusCode).empty() ? "UnknownError" : http::StatusText(resp->statusCode);
    e.StatusCode = resp->statusCode;
    if (e.RequestID.empty()) e.RequestID = resp->header.Get("X-Amzn-Requestid");
    last = Error(apiErrorText(e));
    if (apiError) *apiError = e;
    const bool retry = resp->statusCode >= 500 || resp->statusCode == 429 || IsThrottlingCode(e.Code);
    if (!retry) return fail(last);
  }
  return fail(last);
}

}  // namespace korvatine::aws
