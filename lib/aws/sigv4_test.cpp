/*
 * Checks request signing against expected texts pinned in a JSON file, then against a few cases
 * written out by hand. A pinned case builds a request, signs it at a fixed time and compares both
 * the returned texts and the header fields set on the request. The other tests sign one request
 * twice, refuse an incomplete key pair and check the percent encoding. Signing times are passed
 * in, so no result depends on the clock.
 */
#include "lib/aws/sigv4.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "lib/fs/fs.hpp"
#include "lib/json/json.hpp"
#include "testpaths.hpp"

namespace korvatine::aws {
namespace {

// timegm reads the broken-down time as UTC, so the result is the same in any local time zone;
// mktime would shift it and change the signature.
std::chrono::system_clock::time_point parseAmzDate(const std::string& s) {
  std::tm tm{};
  strptime(s.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The expected texts were computed by botocore's SigV4Auth for the same
// requests and times, and are pinned in testdata.
TEST(SigV4, MatchesTheSdkSignatures) {
  auto text = fs::ReadFile(std::string(KORVATINE_SOURCE_DIR) + "/lib/aws/testdata/sigv4.json");
  ASSERT_TRUE(text) << text.error().message();
  auto cases = json::Parse(*text);
  // An empty list would let the test pass without comparing anything, so it counts as a failure.
  ASSERT_TRUE(cases && cases->is_array() && !cases->empty());
  for (const auto& c : *cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string body = c["body"];
    // A case with an empty body builds its request without one, and the check further down that
    // reads the body again is skipped for it.
    http::Request req = body.empty() ? http::NewRequest(c["method"], c["url"])
                                     : http::NewRequest(c["method"], c["url"], body);
    for (const auto& h : c["headers"]) req.header.Add(h[0].get<std::string>(), h[1].get<std::string>());
    Credentials creds{c["accessKey"], c["secretKey"], c["token"], "static"};
    auto sig = Sign(req, creds, c["region"].get<std::string>(), c["service"].get<std::string>(),
                    parseAmzDate(c["time"]));
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ(sig->CanonicalRequest, c["canonicalRequest"].get<std::string>());
    EXPECT_EQ(sig->StringToSign, c["stringToSign"].get<std::string>());
    EXPECT_EQ(sig->Authorization, c["authorization"].get<std::string>());
    EXPECT_EQ(req.header.Get("Authorization"), c["authorization"].get<std::string>());
    EXPECT_EQ(req.header.Get("X-Amz-Date"), c["time"].get<std::string>());
    EXPECT_EQ(req.header.Get("X-Amz-Security-Token"), c["token"].get<std::string>());
    // The body is still there to be sent.
    if (!body.empty()) {
      auto again = req.getBody();
      ASSERT_TRUE(again && *again);
      EXPECT_EQ(*(*again)->ReadAll(), body);
    }
  }
}

TEST(SigV4, SigningAgainReplacesTheOldFields) {
  http::Request req = http::NewRequest("POST", "https://ec2.us-east-1.amazonaws.com/", "Action=X");
  // The first signing leaves a token field behind. The second has no token, so the old field must
  // be removed and not merely left alone.
  Credentials withToken{"AKID", "SECRET", "TOKEN", "static"};
  ASSERT_TRUE(Sign(req, withToken, "us-east-1", "ec2", parseAmzDate("20200101T000000Z")));
  Credentials plain{"AKID", "SECRET", "", "static"};
  auto sig = Sign(req, plain, "us-east-1", "ec2", parseAmzDate("20200102T000000Z"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(req.header.Values("Authorization").size(), 1u);
  EXPECT_FALSE(req.header.Has("X-Amz-Security-Token"));
  EXPECT_EQ(req.header.Get("X-Amz-Date"), "20200102T000000Z");
  // Canonical field names are in lower case, hence the spelling searched for. A match would mean
  // the earlier Authorization had been signed along.
  EXPECT_EQ(sig->CanonicalRequest.find("authorization"), std::string::npos);
  // The secret is in no text of the signature.
  EXPECT_EQ(sig->CanonicalRequest.find("SECRET"), std::string::npos);
  EXPECT_EQ(sig->StringToSign.find("SECRET"), std::string::npos);
  EXPECT_EQ(sig->Authorization.find("SECRET"), std::string::npos);
}

TEST(SigV4, RefusesMissingKeys) {
  http::Request req = http::NewRequest("GET", "https://example.com/");
  // HasKeys needs both halves, so an access key without a secret is refused, and the request must
  // stay unsigned.
  auto sig = Sign(req, Credentials{"AKID", "", "", ""}, "us-east-1", "ec2", parseAmzDate("20200101T000000Z"));
  ASSERT_FALSE(sig);
  EXPECT_FALSE(req.header.Has("Authorization"));
}

// Encoding works on bytes: the UTF-8 pair C3 A9 becomes %C3%A9. A literal percent sign becomes
// %25, so encoding a text twice changes it again.
TEST(SigV4, URIEncode) {
  struct Case {
    std::string in, out, outKeepSlash;
  } cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"ubuntu-*", "ubuntu-%2A", "ubuntu-%2A"},
      {"a b/c+d=e", "a%20b%2Fc%2Bd%3De", "a%20b/c%2Bd%3De"},
      {"\xc3\xa9%", "%C3%A9%25", "%C3%A9%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(URIEncode(c.in), c.out) << c.in;
    EXPECT_EQ(URIEncode(c.in, true), c.outKeepSlash) << c.in;
  }
}

}  // namespace
}  // namespace korvatine::aws
