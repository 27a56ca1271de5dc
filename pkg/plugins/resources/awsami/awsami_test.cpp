/*
 * Drives the AMI kind through a fake EC2 client, from its settings to the results of Source,
 * Condition and ReportConfig. A test usually builds an AMI with make, which hands it the fixture's
 * shared client; the test can set that client's images or failure and read back the filters and
 * dry-run flags it recorded. Log output is captured by the base fixture and fetched with take().
 * The sorting and debug-text helpers are called directly.
 */
#include "pkg/plugins/resources/awsami/awsami.hpp"

#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::awsami {
namespace {

// Success gives "", so one comparison checks both the status and the error text.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

// Answers with the images whose ID passes the "image-id" filter, if any.
class FakeClient : public EC2ClientAPI {
 public:
  Result<std::vector<aws::Image>> DescribeImages(const std::vector<aws::Filter>& filters, bool dryRun,
                                                 aws::APIError* apiError) override {
    calls.push_back(filters);
    dryRuns.push_back(dryRun);
    // Fills apiError as well as failing, because getLatestAmiID logs from the one and returns the
    // other.
    if (!failure.Code.empty()) {
      if (apiError) *apiError = failure;
      return fail(Error("operation error EC2: DescribeImages, api error " + failure.Code));
    }
    std::vector<aws::Image> out;
    for (const auto& i : images) {
      // Filters other than image-id are ignored, so a "name" filter lets each image pass.
      bool keep = true;
      for (const auto& f : filters)
        if (f.Name == "image-id") keep = std::find(f.Values.begin(), f.Values.end(), i.ImageID) != f.Values.end();
      if (keep) out.push_back(i);
    }
    return out;
  }
  // The newest stands last, so a spec without sortby finds ami-new.
  std::vector<aws::Image> images{{"ami-mid", "u", "2023-06-01T00:00:00.000Z", "", "", ""},
                                 {"ami-old", "u", "2022-01-01T00:00:00.000Z", "", "", ""},
                                 {"ami-new", "u", "2024-02-01T00:00:00.000Z", "d", "x86_64", ""}};
  aws::APIError failure;
  std::vector<std::vector<aws::Filter>> calls;
  std::vector<bool> dryRuns;
};

class AwsAmi : public core::log::CapturedLogTest {
 protected:
  std::unique_ptr<AMI> make(Value spec) {
    auto a = AMI::NewWithClient(spec, client);
    EXPECT_TRUE(a) << (a ? "" : a.error().message());
    return a ? std::move(*a) : nullptr;
  }
  Resolver resolver() const { return core::pathresolver::New(nullptr, ".", {}); }
  // Shared with the AMI under test, so changes made after make still reach it.
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
};

TEST_F(AwsAmi, ValidateCompletesTheSpec) {
  // Region is left out and sortby is in mixed case, so Validate must fill in the one and lower the
  // other.
  auto a = make({{"filters", {{{"name", "name"}, {"values", "ubuntu-*, debian-*"}}}}, {"sortby", "CreationDateAsc"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->spec().Region, "us-east-1");
  EXPECT_EQ(a->spec().Endpoint, "https://ec2.us-east-1.amazonaws.com");
  EXPECT_EQ(a->spec().SortBy, "creationdateasc");
  ASSERT_EQ(a->ec2Filters().size(), 1u);
  // Values are split at "," and keep their blanks.
  EXPECT_EQ(a->ec2Filters()[0].Values, (std::vector<std::string>{"ubuntu-*", " debian-*"}));
  EXPECT_NE(take().find("No region specified, falling back to us-east-1"), std::string::npos);

  auto b = make({{"region", "eu-west-3"}});
  EXPECT_EQ(b->spec().Endpoint, "https://ec2.eu-west-3.amazonaws.com");
}

TEST_F(AwsAmi, WrongSortBy) {
  // Calls NewWithClient directly, since make would record the expected error as a test failure.
  auto a = AMI::NewWithClient({{"sortby", "newest"}}, client);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "ami spec not valid");
  EXPECT_TRUE(a.error().is(ErrSpecNotValid));
  const std::string out = take();
  EXPECT_NE(out.find("Invalid sortBy value \"newest\""), std::string::npos) << out;
  EXPECT_NE(out.find("Accepted values: [creationdateasc creationdatedesc]"), std::string::npos) << out;
  EXPECT_NE(out.find("wrong value for key 'sortBy'"), std::string::npos) << out;
}

TEST_F(AwsAmi, SourceOrder) {
  struct Case {
    std::string sortby, id;
  } cases[] = {{"", "ami-new"}, {"creationdateasc", "ami-new"}, {"creationdatedesc", "ami-old"}};
  for (const auto& c : cases) {
    client->images = {{"ami-mid", "", "2023-06-01T00:00:00Z", "", "", ""},
                      {"ami-new", "", "2024-02-01T00:00:00.000Z", "", "", ""},
                      {"ami-old", "", "2022-01-01T00:00:00Z", "", "", ""}};
    // Turns mid, new, old into old, mid, new: with no sorting, the last of the answer must be
    // ami-new.
    if (c.sortby.empty()) std::swap(client->images[1], client->images[2]), std::swap(client->images[0], client->images[1]);
    Value spec = {{"filters", {{{"name", "name"}, {"values", "u"}}}}};
    if (!c.sortby.empty()) spec["sortby"] = c.sortby;
    auto a = make(spec);
    core::result::Source r;
    ASSERT_EQ(err(a->Source({}, resolver(), r)), "") << c.sortby;
    EXPECT_EQ(r.Result, core::result::SUCCESS);
    EXPECT_EQ(r.Information, c.id) << c.sortby;
    EXPECT_EQ(r.Description, "AMI \"" + c.id + "\" found\n");
  }
}

TEST_F(AwsAmi, EqualDatesKeepTheAnswersOrder) {
  std::vector<aws::Image> images;
  // Even numbers get no valid date and odd ones share a date, giving two groups of 20 ties. A
  // stable ascending sort puts 0, 2 ... 38 at positions 0 to 19 and 1, 3 ... 39 after them;
  // descending swaps the groups but not the order within.
  for (int i = 0; i < 40; ++i)
    images.push_back({"ami-" + std::to_string(i), "", i % 2 ? "2024-01-01T00:00:00Z" : "not a date", "", "", ""});
  auto asc = images;
  ByCreationDateAsc(asc);
  auto desc = images;
  ByCreationDateDesc(desc);
  // Unparsable dates count as the zero time: oldest.
  EXPECT_EQ(asc.front().ImageID, "ami-0");
  EXPECT_EQ(asc[19].ImageID, "ami-38");
  EXPECT_EQ(asc[20].ImageID, "ami-1");
  EXPECT_EQ(asc.back().ImageID, "ami-39");
  EXPECT_EQ(desc.front().ImageID, "ami-1");
  EXPECT_EQ(desc.back().ImageID, "ami-38");
}

TEST_F(AwsAmi, SourceWithoutFilterOrMatch) {
  auto a = make(Value::object());
  core::result::Source r;
  EXPECT_EQ(err(a->Source({}, resolver(), r)), "no filter specified");
  // The filter check comes before the query, so the client is not called.
  EXPECT_TRUE(client->calls.empty());

  client->images.clear();
  auto b = make({{"filters", {{{"name", "name"}, {"values", "none"}}}}, {"region", "eu-north-1"}, {"dryrun", true}});
  core::result::Source r2;
  EXPECT_EQ(err(b->Source({}, resolver(), r2)), "");
  // Finding nothing leaves the call without error; the failure shows in the result.
  EXPECT_EQ(r2.Result, core::result::FAILURE);
  EXPECT_EQ(r2.Description, "no AMI found matching criteria in region eu-north-1\n");
  // The single entry shows that one query was sent, with the flag from the spec.
  EXPECT_EQ(client->dryRuns, (std::vector<bool>{true}));
}

TEST_F(AwsAmi, ApiErrorIsLoggedAndWrapped) {
  client->failure = aws::APIError{401, "AuthFailure", "not valid", "r"};
  auto a = make({{"filters", {{{"name", "name"}, {"values", "u"}}}}});
  core::result::Source r;
  EXPECT_EQ(err(a->Source({}, resolver(), r)), "get latest AMI id: operation error EC2: DescribeImages, api error AuthFailure");
  EXPECT_NE(take().find("AWS API Error - Code: AuthFailure, Message: not valid"), std::string::npos);
  // The fake still fails, so Condition meets the same error under its own prefix.
  bool pass = true;
  std::string message;
  EXPECT_EQ(err(a->Condition({}, "", nullptr, resolver(), pass, message)),
            "getting latest AMI ID: operation error EC2: DescribeImages, api error AuthFailure");
}

TEST_F(AwsAmi, ConditionAddsTheSourceValueAsImageId) {
  auto a = make({{"filters", {{{"name", "name"}, {"values", "u"}}}}});
  bool pass = false;
  std::string message;
  ASSERT_EQ(err(a->Condition({}, "ami-old", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "AMI \"ami-old\" found\n");
  // The spec's own filter comes first and the source value is appended as image-id.
  ASSERT_EQ(client->calls.back().size(), 2u);
  EXPECT_EQ(client->calls.back()[1].Name, "image-id");

  // Needs a new AMI, as the first one's filters now hold image-id ami-old.
  ASSERT_EQ(err(make({{"filters", {{{"name", "name"}, {"values", "u"}}}}})
                    ->Condition({}, "ami-gone", nullptr, resolver(), pass, message)),
            "");
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "no AMI found matching criteria for region us-east-1\n");

  // A spec that names an image already keeps its own.
  auto c = make({{"filters", {{{"name", "image-id"}, {"values", "ami-new"}}}}});
  ASSERT_EQ(err(c->Condition({}, "ami-old", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "AMI \"ami-new\" found\n");
  // One filter shows that the source value was not added beside the spec's image-id.
  EXPECT_EQ(client->calls.back().size(), 1u);

  // With neither a source nor a filter there is nothing to query for.
  EXPECT_EQ(err(make(Value::object())->Condition({}, "", nullptr, resolver(), pass, message)), "no filter specified");
}

TEST_F(AwsAmi, ReportConfigHidesTheKeys) {
  auto a = make({{"accesskey", "AKIDTEST"}, {"secretkey", "S3CR3T"}, {"filters", {{{"name", "name"}, {"values", "u"}}}},
                 {"endpoint", "http://user:pw@127.0.0.1:9"}, {"dryrun", true}, {"sortby", "creationdatedesc"}});
  const std::string shown = a->ReportConfig().encode(record::Encoding{record::Format::YAML}).dump();
  EXPECT_EQ(shown.find("AKIDTEST"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("S3CR3T"), std::string::npos) << shown;
  // The password sits in the endpoint's user part, which must be redacted although the endpoint is
  // reported.
  EXPECT_EQ(shown.find("pw"), std::string::npos) << shown;
  // Not a secret, but ReportConfig lists just filters, region and endpoint.
  EXPECT_EQ(shown.find("creationdatedesc"), std::string::npos) << shown;
  // Not among the settings given above; Validate filled it in.
  EXPECT_NE(shown.find("us-east-1"), std::string::npos) << shown;
  core::result::Target t;
  EXPECT_EQ(err(a->Target({}, "", nullptr, resolver(), false, t)), "Target not supported for the plugin AWS/AMI");
}

TEST_F(AwsAmi, DebugTexts) {
  EXPECT_EQ(FiltersString({{"name", "a,b"}, {"owner-id", "1"}}), "* name:\t\"a,b\"\n\n* owner-id:\t\"1\"\n");
  // The empty description gives no line, and the ID is not shown.
  EXPECT_EQ(showShortDescription({"ami-1", "n", "2024", "", "arm64", "windows"}),
            "* name: n\n* creation date: 2024\n* architecture: arm64\n* Platform: windows\n");
  Spec s;
  s.Region = "r";
  s.Endpoint = "e";
  s.Filters = {{"name", "x"}};
  // The trailing blanks come from indenting the text's last line break; Source and Condition trim
  // them before logging.
  EXPECT_EQ(s.String(), "Region:\tr\nEndpoint:\te\nFilters:\n  * name:\t\"x\"\n  ");
}

}  // namespace
}  // namespace korvatine::plugins::resources::awsami
