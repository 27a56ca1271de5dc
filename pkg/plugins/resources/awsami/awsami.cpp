// The aws/ami resource: settings, the image query, source and condition.

#include "pkg/plugins/resources/awsami/awsami.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::awsami {

namespace {

// Validate compares the lower-cased setting with these, and getLatestAmiID tests for the same two
// literals, so a new order needs a change in both places.
const std::vector<std::string> kSortByValues{"creationdateasc", "creationdatedesc"};

// Every line break followed by two blanks, for nested debug texts.
std::string indented(const std::string& text) { return strings::ReplaceAll(text, "\n", "\n  "); }

// FiltersString ends in a line break and indented adds two blanks after it; cutting that tail
// keeps the closing "---" of the debug text directly below the last filter.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// A date that can't be parsed is logged and becomes the zero time, so one bad image sorts as the
// oldest and does not fail the query.
timefmt::Time creationTime(const aws::Image& image) {
  auto t = timefmt::Parse(timefmt::RFC3339, image.CreationDate);
  if (!t) {
    log::Errorf("%s", t.error().message());
    return timefmt::Time();
  }
  return *t;
}

// Each date is parsed once, not on every comparison.
void sortByCreationDate(std::vector<aws::Image>& images, bool ascending) {
  std::vector<std::pair<timefmt::Time, aws::Image>> keyed;
  keyed.reserve(images.size());
  // creationTime returns its own value before emplace_back moves the image into the pair, so the
  // date is read while the image is still whole.
  for (auto& i : images) keyed.emplace_back(creationTime(i), std::move(i));
  std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
    // Descending order swaps the operands and does not reverse the result, so images of equal
    // dates keep their order both ways.
    return ascending ? a.first.Before(b.first) : b.first.Before(a.first);
  });
  images.clear();
  for (auto& [t, i] : keyed) images.push_back(std::move(i));
}

// Blanks around a comma stay in the values: "a, b" gives "a" and " b".
std::vector<std::string> splitValues(const std::string& values) { return strings::Split(values, ","); }

}  // namespace

const record::Fields<Filter>& Filter::fields() {
  using F = Filter;
  static const record::Fields<F> f{
      field("Name", &F::Name).doc("name is an EC2 DescribeImages filter name").omitEmpty(),
      field("Values", &F::Values).doc("values are the filter's values, separated by \",\"").omitEmpty(),
  };
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("AccessKey", &S::AccessKey).doc("accesskey is the AWS access key ID, used together with secretkey").omitEmpty(),
      field("SecretKey", &S::SecretKey).doc("secretkey is the AWS secret access key").omitEmpty(),
      field("Filters", &S::Filters).doc("filters are the EC2 image filters of the query").omitEmpty(),
      field("Region", &S::Region).doc("region is the AWS region of the query (default \"us-east-1\")").omitEmpty(),
      field("Endpoint", &S::Endpoint).doc("endpoint is the base address of the EC2 service (default: the region's)").omitEmpty(),
      field("DryRun", &S::DryRun).doc("dryrun is passed as the dry-run flag of the EC2 request").omitEmpty(),
      field("SortBy", &S::SortBy)
          .doc("sortby orders the images: \"creationdateasc\" or \"creationdatedesc\" (any case); empty keeps the "
               "order of the answer")
          .omitEmpty(),
  };
  return f;
}

std::string FiltersString(const Filters& filters) {
  std::string out;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += "\n";
    out += format("* %s:\t%q\n", filters[i].Name, filters[i].Values);
  }
  return out;
}

// Changes the spec in place, so build calls it before reading any setting. A wrong sortby is
// reported in the returned list and leaves SortBy as written.
std::vector<Error> Spec::Validate() {
  std::vector<Error> errs;
  if (Region.empty()) {
    Region = DefaultRegion;
    log::Infof("No region specified, falling back to %s\n", Region);
  }
  // Must follow the region default, because the address is made from the region: an empty spec
  // gets the us-east-1 one.
  if (Endpoint.empty()) Endpoint = aws::EC2Endpoint(Region);
  if (!SortBy.empty()) {
    const std::string lower = strings::ToLowerASCII(SortBy);
    if (std::find(kSortByValues.begin(), kSortByValues.end(), lower) != kSortByValues.end()) {
      // Stored in lower case since getLatestAmiID compares exactly: "CreationDateAsc" becomes
      // "creationdateasc".
      SortBy = lower;
    } else {
      log::Infof("Invalid sortBy value %q", SortBy);
      log::Infof("Accepted values: %v", kSortByValues);
      errs.push_back(ErrWrongSortByValue);
    }
  }
  return errs;
}

// The endpoint may carry a user and password, so it goes through redact::URL before it can reach a
// log line.
std::string Spec::String() const {
  return "Region:\t" + Region + "\nEndpoint:\t" + redact::URL(Endpoint) + "\nFilters:\n  " +
         indented(FiltersString(Filters));
}

void ByCreationDateAsc(std::vector<aws::Image>& images) { sortByCreationDate(images, true); }
void ByCreationDateDesc(std::vector<aws::Image>& images) { sortByCreationDate(images, false); }

std::string showShortDescription(const aws::Image& image) {
  std::string out;
  if (!image.Name.empty()) out += format("* name: %s\n", image.Name);
  if (!image.CreationDate.empty()) out += format("* creation date: %s\n", image.CreationDate);
  if (!image.Description.empty()) out += format("* description: %s\n", image.Description);
  if (!image.Architecture.empty()) out += format("* architecture: %s\n", image.Architecture);
  if (!image.Platform.empty()) out += format("* Platform: %s\n", image.Platform);
  return out;
}

namespace {

// The SDK client: signed requests through the shared plain transport.
class sdkClient : public EC2ClientAPI {
 public:
  explicit sdkClient(aws::EC2Options options) : client_(std::move(options)) {}
  Result<std::vector<aws::Image>> DescribeImages(const std::vector<aws::Filter>& filters, bool dryRun,
                                                 aws::APIError* apiError) override {
    return client_.DescribeImages(filters, dryRun, apiError);
  }

 private:
  aws::EC2Client client_;
};

}  // namespace

Result<std::unique_ptr<AMI>> AMI::New(const Value& spec) { return build(spec, nullptr); }

Result<std::unique_ptr<AMI>> AMI::NewWithClient(const Value& spec, std::shared_ptr<EC2ClientAPI> client) {
  return build(spec, std::move(client));
}

// Shared by both factories: decode, validate, turn the filters into query form, then take the
// given client or make one. A given client skips the loading of credentials.
Result<std::unique_ptr<AMI>> AMI::build(const Value& spec, std::shared_ptr<EC2ClientAPI> client) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::vector<Error> errs = s->Validate();
  if (!errs.empty()) {
    // Each problem goes to the log, while the caller gets just ErrSpecNotValid.
    log::Errorf("failed to validate aws/ami configuration");
    for (const auto& e : errs) log::Errorf("%s\n", e.message());
    return fail(ErrSpecNotValid);
  }
  std::unique_ptr<AMI> a(new AMI());
  for (const auto& f : s->Filters) a->ec2Filters_.push_back(aws::Filter{f.Name, splitValues(f.Values)});
  if (!client) {
    aws::CredentialOptions co;
    // The keys count only as a pair; one alone is ignored and the provider loads with empty
    // options.
    if (!s->AccessKey.empty() && !s->SecretKey.empty()) {
      co.AccessKeyID = s->AccessKey;
      co.SecretAccessKey = s->SecretKey;
    }
    auto provider = aws::CredentialsProvider::Load(std::move(co));
    if (!provider) {
      log::Errorf("Failed to load AWS config: %v", provider.error().message());
      return fail(ErrWrongServiceConnection);
    }
    aws::EC2Options o;
    o.Region = s->Region;
    o.Endpoint = s->Endpoint;
    o.Credentials = std::move(*provider);
    o.Transport = core::httpclient::NewPlainTransport();
    o.MaxAttempts = 3;
    o.UserAgent = core::httpclient::UserAgent();
    client = std::make_shared<sdkClient>(std::move(o));
  }
  a->apiClient_ = std::move(client);
  // Moved last, since the filters and connection settings above are read from it.
  a->spec_ = std::move(*s);
  return a;
}

// Has three outcomes: an error when the query fails, an empty string when it matches nothing, and
// otherwise an ID. Source and Condition rely on the empty string to tell "no match" from failure.
Result<std::string> AMI::getLatestAmiID() {
  aws::APIError apiErr;
  auto images = apiClient_->DescribeImages(ec2Filters_, spec_.DryRun, &apiErr);
  if (!images) {
    // A filled Code means the client passed on an API error; with an empty one the error's own
    // text is logged.
    if (!apiErr.Code.empty()) log::Errorf("AWS API Error - Code: %s, Message: %s", apiErr.Code, apiErr.Message);
    else log::Errorf("%s", images.error().message());
    return fail(images.error());
  }
  if (images->empty()) return std::string();
  if (spec_.SortBy == "creationdateasc") ByCreationDateAsc(*images);
  else if (spec_.SortBy == "creationdatedesc") ByCreationDateDesc(*images);
  // The last image is taken whatever the order: creationdateasc gives the newest, creationdatedesc
  // the oldest. back() needs the emptiness check above.
  const aws::Image& last = images->back();
  log::Debugf("Latest AMI ID found:\n  ---\n  %s---\n\n", indented(showShortDescription(last)));
  return last.ImageID;
}

// Names the keys to show instead of those to hide, so a setting added to Spec stays out of the
// report until it is listed here. The endpoint is added afterwards in redacted form.
record::Any AMI::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Filters, &Spec::Region);
  shown.Endpoint = redact::URL(spec_.Endpoint);
  return record::Any::of(shown);
}

Status AMI::Source(const Context&, const Resolver&, core::result::Source& result) {
  log::Debugf("Looking for latest AMI ID matching:\n  ---\n  %s\n  ---\n\n", trimRight(indented(spec_.String())));
  // Set before the first return, so that each early exit leaves the result as failed.
  result.Result = core::result::FAILURE;
  if (spec_.Filters.empty()) return fail(ErrNoFilter);
  auto id = getLatestAmiID();
  if (!id) return fail(errorf("get latest AMI id: %w", id.error()));
  if (id->empty()) {
    // No match is told through the result and not as an error, so the status is still success.
    result.Description = format("no AMI found matching criteria in region %s\n", spec_.Region);
    return {};
  }
  result.Result = core::result::SUCCESS;
  result.Information = *id;
  result.Description = format("AMI %q found\n", *id);
  return {};
}

Status AMI::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                      std::string& message) {
  // Cleared first so that a true left by the caller cannot survive an early return.
  pass = false;
  if (scm) {
    log::Warningf("condition with SCM is not supported, please remove the scm block");
    return fail("condition with SCM is not supported");
  }
  // Either one is enough: with no filters, a source of "ami-1" gives a query on image-id alone.
  if (source.empty() && spec_.Filters.empty()) return fail(ErrNoFilter);
  if (!source.empty()) {
    // An image-id filter in the spec wins, and the source value is then left unused.
    bool named = std::any_of(spec_.Filters.begin(), spec_.Filters.end(),
                             [](const Filter& f) { return f.Name == "image-id"; });
    if (!named) {
      // Both lists must grow together: the query sends ec2Filters_, while the debug text and
      // ReportConfig read spec_. A source "ami-1,ami-2" becomes two values of one filter.
      spec_.Filters.push_back(Filter{"image-id", source});
      ec2Filters_.push_back(aws::Filter{"image-id", splitValues(source)});
    }
  }
  log::Debugf("Looking for latest AMI ID matching:\n  ---\n  %s\n  ---\n\n", trimRight(indented(spec_.String())));
  auto id = getLatestAmiID();
  if (!id) return fail(errorf("getting latest AMI ID: %w", id.error()));
  if (id->empty()) {
    message = format("no AMI found matching criteria for region %s\n", spec_.Region);
    return {};
  }
  pass = true;
  message = format("AMI %q found\n", *id);
  return {};
}

// NoTarget answers Target with this text.
AMI::AMI() : NoTarget("Target not supported for the plugin AWS/AMI") {}

}  // namespace korvatine::plugins::resources::awsami
