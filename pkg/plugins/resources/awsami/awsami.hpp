#pragma once
// The "aws/ami" resource kind: Amazon machine images found with EC2
// DescribeImages filters. A source gives the image ID of the last image in
// the chosen creation-date order; a condition checks that an image matching
// the filters (and the source value as image ID) exists.

#include <memory>
#include <string>
#include <vector>

#include "lib/aws/ec2.hpp"
#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::awsami {

inline const Error ErrSpecNotValid("ami spec not valid");
inline const Error ErrWrongServiceConnection("can't connect to aws api");
inline const Error ErrWrongSortByValue("wrong value for key 'sortBy'");
inline const Error ErrNoFilter("no filter specified");

inline constexpr const char* DefaultRegion = "us-east-1";

/// One DescribeImages filter; several values are separated by ",".
struct Filter {
  std::string Name;
  std::string Values;

  static const record::Fields<Filter>& fields();
};

using Filters = std::vector<Filter>;

/// "* name:\t\"values\"\n" per filter, an empty line between two.
std::string FiltersString(const Filters& filters);

/// The manifest keys of the kind.
struct Spec {
  std::string AccessKey;
  std::string SecretKey;
  std::vector<Filter> Filters;
  std::string Region;
  std::string Endpoint;
  bool DryRun = false;
  std::string SortBy;

  /// Completes the settings (region, endpoint, lower-cased sortby) and gives
  /// every problem found.
  std::vector<Error> Validate();
  /// Region, endpoint and filters, for debug lines (never the keys).
  std::string String() const;
  static const record::Fields<Spec>& fields();
};

/// The one EC2 operation the kind needs.
class EC2ClientAPI {
 public:
  virtual ~EC2ClientAPI() = default;
  virtual Result<std::vector<aws::Image>> DescribeImages(const std::vector<aws::Filter>& filters, bool dryRun,
                                                         aws::APIError* apiError) = 0;
};

/// Oldest first and newest first; a date that is no RFC 3339 time counts as
/// the zero time; images of equal dates keep the answer's order.
void ByCreationDateAsc(std::vector<aws::Image>& images);
void ByCreationDateDesc(std::vector<aws::Image>& images);

/// "* name: ...\n" and the other fields present, for debug lines.
std::string showShortDescription(const aws::Image& image);

class AMI : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<AMI>> New(const Value& spec);
  /// With a client of the caller's (tests).
  static Result<std::unique_ptr<AMI>> NewWithClient(const Value& spec, std::shared_ptr<EC2ClientAPI> client);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Filters, region and endpoint only.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }
  const std::vector<aws::Filter>& ec2Filters() const { return ec2Filters_; }

  /// The image ID of the last image in the settings' order; "" when none matches.
  Result<std::string> getLatestAmiID();

 private:
  AMI();
  static Result<std::unique_ptr<AMI>> build(const Value& spec, std::shared_ptr<EC2ClientAPI> client);

  Spec spec_;
  std::vector<aws::Filter> ec2Filters_;
  std::shared_ptr<EC2ClientAPI> apiClient_;
};

}  // namespace korvatine::plugins::resources::awsami
