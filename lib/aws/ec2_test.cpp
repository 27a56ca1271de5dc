#include "lib/aws/ec2.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lib/http/curl.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::aws {
namespace {

const char kImages[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<DescribeImagesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">
    <requestId>59dbff89-35bd-4eac-99ed-be587EXAMPLE</requestId>
    <imagesSet>
        <item>
            <imageId>ami-1a2b3c4d</imageId>
            <imageLocation>amazon/getting-started</imageLocation>
            <name>ubuntu-jammy &amp; more</name>
            <creationDate>2023-05-01T10:00:00.000Z</creationDate>
            <description>Jammy</description>
            <architecture>x86_64</architecture>
            <blockDeviceMapping><item><deviceName>/dev/sda1</deviceName></item></blockDeviceMapping>
        </item>
        <item>
            <imageId>ami-2</imageId>
            <platform>windows</platform>
        </item>
    </imagesSet>
</DescribeImagesResponse>)";

const char kAuthFailure[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Response><Errors><Error><Code>AuthFailure</Code><Message>AWS was not able to validate the provided access credentials</Message></Error></Errors><RequestID>req-9</RequestID></Response>)";

TEST(EC2, EncodeDescribeImages) {
  EXPECT_EQ(EncodeDescribeImages({}, false), "Action=DescribeImages&Version=2016-11-15&DryRun=false");
  EXPECT_EQ(EncodeDescribeImages({{"name", {"ubuntu-*"}}, {"image-id", {"ami-1", " ami-2"}}}, true),
            "Action=DescribeImages&Version=2016-11-15&DryRun=true&Filter.1.Name=name&Filter.1.Value.1=ubuntu-%2A"
            "&Filter.2.Name=image-id&Filter.2.Value.1=ami-1&Filter.2.Value.2=%20ami-2");
}

TEST(EC2, ParseDescribeImagesResponse) {
  auto images = ParseDescribeImagesResponse(kImages);
  ASSERT_TRUE(images) << images.error().message();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].ImageID, "ami-1a2b3c4d");
  EXPECT_EQ((*images)[0].Name, "ubuntu-jammy & more");
  EXPECT_EQ((*images)[0].CreationDate, "2023-05-01T10:00:00.000Z");
  EXPECT_EQ((*images)[0].Description, "Jammy");
  EXPECT_EQ((*images)[0].Architecture, "x86_64");
  EXPECT_EQ((*images)[0].Platform, "");
  EXPECT_EQ((*images)[1].Platform, "windows");

  auto empty = ParseDescribeImagesResponse("<DescribeImagesResponse><imagesSet/></DescribeImagesResponse>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(ParseDescribeImagesResponse(kAuthFailure));
  EXPECT_FALSE(ParseDescribeImagesResponse("<DescribeImagesResponse><imagesSet>"));
}

TEST(EC2, ParseErrorResponse) {
  auto e = ParseErrorResponse(kAuthFailure);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Code, "AuthFailure");
  EXPECT_EQ(e->Message, "AWS was not able to validate the provided access credentials");
  EXPECT_EQ(e->RequestID, "req-9");
  EXPECT_FALSE(ParseErrorResponse("not xml"));
  EXPECT_FALSE(ParseErrorResponse(kImages));
}

// A fake EC2 that answers with the statuses and bodies queued, then images.
class FakeEC2 : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      bodies.push_back(req.body);
      authorizations.push_back(req.get_header_value("Authorization"));
      if (!answers.empty()) {
        auto [status, body] = answers.front();
        answers.erase(answers.begin());
        res.status = status;
        res.set_content(body, "text/xml");
        return;
      }
      res.set_content(kImages, "text/xml");
    });
    server.Start();
  }
  EC2Client client(const std::string& key = "AKIDTEST", const std::string& endpoint = "") {
    CredentialOptions co;
    co.AccessKeyID = key;
    co.SecretAccessKey = "S";
    co.Getenv = [](const std::string&) { return std::string(); };
    EC2Options o;
    o.Region = "us-east-1";
    o.Endpoint = endpoint.empty() ? server.URL("") : endpoint;
    o.Credentials = *CredentialsProvider::Load(co);
    o.Transport = http::NewCurlTransport();
    o.Clock = &clock;
    return EC2Client(o);
  }
  http::testing::TestServer server;
  http::FakeClock clock;
  std::mutex mu;
  std::vector<std::pair<int, std::string>> answers;
  std::vector<std::string> bodies, authorizations;
};

TEST_F(FakeEC2, SignedFormPost) {
  auto images = client().DescribeImages({{"name", {"ubuntu-*"}}}, false);
  ASSERT_TRUE(images) << images.error().message();
  EXPECT_EQ(images->size(), 2u);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], "Action=DescribeImages&Version=2016-11-15&DryRun=false&Filter.1.Name=name&Filter.1.Value.1=ubuntu-%2A");
  EXPECT_EQ(authorizations[0].rfind("AWS4-HMAC-SHA256 Credential=AKIDTEST/20231114/us-east-1/ec2/aws4_request, ", 0), 0u)
      << authorizations[0];
}

TEST_F(FakeEC2, TheSignatureDoesNotFollowARedirect) {
  http::testing::RedirectProbe probe(307);
  auto images = client("AKIDTEST", probe.URL("")).DescribeImages({{"name", {"ubuntu-*"}}}, false);
  EXPECT_FALSE(images);
  ASSERT_FALSE(probe.AtOrigin().empty());
  EXPECT_EQ(probe.Landed(), 0);
}

// A stalled endpoint is asked once, and the time-out names its masked address.
TEST_F(FakeEC2, AStalledEndpointTimesOutOnceNamingIt) {
  http::testing::StallingServer stalled;
  http::testing::ShortStallTimeout shorter;
  const std::string endpoint = "http://u:secret@127.0.0.1:" + std::to_string(stalled.port());
  auto images = client("AKIDTEST", endpoint).DescribeImages({}, false);
  ASSERT_FALSE(images);
  EXPECT_TRUE(images.error().is(http::ErrTimedOut)) << images.error().message();
  EXPECT_EQ(stalled.connections(), 1);
  EXPECT_NE(images.error().message().find("Post \"http://****:****@127.0.0.1:" + std::to_string(stalled.port()) + "/\""),
            std::string::npos)
      << images.error().message();
  EXPECT_EQ(images.error().message().find("secret"), std::string::npos) << images.error().message();
}

TEST_F(FakeEC2, Retries) {
  struct Case {
    std::vector<std::pair<int, std::string>> answers;
    size_t requests;
    bool ok;
    std::string code;
  } cases[] = {
      {{{503, "busy"}}, 2, true, ""},
      {{{400, "<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>slow</Message></Error></Errors></Response>"},
        {500, "<Response><Errors><Error><Code>InternalError</Code><Message>x</Message></Error></Errors></Response>"}},
       3, true, ""},
      {{{503, ""}, {503, ""}, {503, ""}, {503, ""}}, 3, false, "Service Unavailable"},
      {{{401, kAuthFailure}}, 1, false, "AuthFailure"},
  };
  for (const auto& c : cases) {
    answers = c.answers;
    bodies.clear();
    APIError apiErr;
    auto images = client().DescribeImages({}, false, &apiErr);
    EXPECT_EQ(bodies.size(), c.requests);
    EXPECT_EQ(static_cast<bool>(images), c.ok);
    if (!c.ok) {
      EXPECT_EQ(apiErr.Code, c.code);
      ASSERT_FALSE(images);
      EXPECT_NE(images.error().message().find("api error " + c.code), std::string::npos) << images.error().message();
    }
  }
  EXPECT_EQ(client().DescribeImages({}, false).has_value(), true);
  auto sleeps = clock.Sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], std::chrono::milliseconds(500));
}

TEST_F(FakeEC2, AuthFailureMessage) {
  answers = {{401, kAuthFailure}};
  auto images = client().DescribeImages({}, false);
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().message(),
            "operation error EC2: DescribeImages, https response error StatusCode: 401, RequestID: req-9, api error "
            "AuthFailure: AWS was not able to validate the provided access credentials");
}

}  // namespace
}  // namespace korvatine::aws
