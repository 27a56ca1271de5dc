#pragma once
// The EC2 Query API's DescribeImages operation: a signed form POST, its XML
// answer and the service's <Errors> answer, with the AWS SDKs' retry rule
// (3 attempts on throttling, 5xx answers and transport errors).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/credentials.hpp"
#include "lib/errors/errors.hpp"
#include "lib/http/clock.hpp"
#include "lib/http/http.hpp"

namespace korvatine::aws {

/// The regional EC2 endpoint; "%s" stands for the region.
inline constexpr const char* EC2EndpointFormat = "https://ec2.%s.amazonaws.com";
/// The Query API version the requests name.
inline constexpr const char* EC2APIVersion = "2016-11-15";

/// The EC2 endpoint of `region`.
std::string EC2Endpoint(std::string_view region);

/// One DescribeImages filter: a filter name and its values.
struct Filter {
  std::string Name;
  std::vector<std::string> Values;
};

/// The fields of an image that callers read; absent ones are empty.
struct Image {
  std::string ImageID;
  std::string Name;
  std::string CreationDate;
  std::string Description;
  std::string Architecture;
  std::string Platform;
};

/// An error answer of the service.
struct APIError {
  int StatusCode = 0;
  std::string Code;
  std::string Message;
  std::string RequestID;
};

/// The form body of a DescribeImages request: Action, Version, DryRun
/// ("true"/"false") and Filter.N.Name / Filter.N.Value.M, all URI-encoded.
std::string EncodeDescribeImages(const std::vector<Filter>& filters, bool dryRun);
/// The images of a DescribeImagesResponse, in the answer's order.
Result<std::vector<Image>> ParseDescribeImagesResponse(std::string_view xml);
/// The first error of an <Errors> answer (inside <Response> or alone);
/// nullopt when the text is none.
std::optional<APIError> ParseErrorResponse(std::string_view xml);
/// True for the error codes the SDKs treat as throttling.
bool IsThrottlingCode(std::string_view code);

struct EC2Options {
  std::string Region;
  /// Base address of the service; empty: EC2Endpoint(Region).
  std::string Endpoint;
  std::shared_ptr<CredentialsProvider> Credentials;
  /// Sends each attempt (redirects are not followed).
  std::shared_ptr<http::Transport> Transport;
  /// Waits between attempts; null: the real clock.
  http::Clock* Clock = nullptr;
  int MaxAttempts = 3;
  /// Sent as User-Agent when not empty (never signed).
  std::string UserAgent;
};

class EC2Client {
 public:
  explicit EC2Client(EC2Options options) : options_(std::move(options)) {}

  /// One DescribeImages call. When the service answers with an error, that
  /// error is copied to `apiError` (when given) and returned as
  /// "operation error EC2: DescribeImages, https response error StatusCode:
  /// N, RequestID: ID, api error CODE: MESSAGE".
  Result<std::vector<Image>> DescribeImages(const std::vector<Filter>& filters, bool dryRun,
                                            APIError* apiError = nullptr);

 private:
  EC2Options options_;
};

}  // namespace korvatine::aws
