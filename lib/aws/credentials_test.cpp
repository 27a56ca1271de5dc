#include "lib/aws/credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "lib/fs/fs.hpp"
#include "lib/http/curl.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::aws {
namespace {

namespace stdfs = std::filesystem;

TEST(AwsIni, Parse) {
  auto ini = ParseIni(
      "# comment\n"
      "[default]\n"
      "aws_access_key_id = AKID1\r\n"
      "AWS_Secret_Access_Key=se=cret \n"
      "s3 =\n"
      "  max_concurrent_requests = 10\n"
      "; another\n"
      "[ profile dev ]\n"
      "region = eu-west-1\n");
  ASSERT_TRUE(ini) << ini.error().message();
  EXPECT_EQ((*ini)["default"]["aws_access_key_id"], "AKID1");
  EXPECT_EQ((*ini)["default"]["aws_secret_access_key"], "se=cret");
  EXPECT_EQ((*ini)["default"]["s3"], "");
  EXPECT_FALSE((*ini)["default"].contains("max_concurrent_requests"));
  EXPECT_EQ((*ini)["profile dev"]["region"], "eu-west-1");
}

TEST(AwsIni, Errors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[default\nkey = v\n", "line 1: section header without closing bracket"},
      {"key = v\n", "line 1: key outside of any section"},
      {"[a]\n\njust words\n", "line 3: expected a key = value line"},
      {"[]\n", "line 1: empty section name"},
      {"[a]\n = v\n", "line 2: empty key"},
  };
  for (const auto& c : cases) {
    auto ini = ParseIni(c.text);
    ASSERT_FALSE(ini) << c.text;
    EXPECT_EQ(ini.error().message(), c.error);
  }
}

// A fake instance metadata service speaking IMDSv2.
class MetadataServer {
 public:
  MetadataServer() {
    auto& s = server.server();
    s.Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back("PUT token ttl=" + req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds"));
      res.set_content("TOKEN-1", "text/plain");
    });
    s.Get("/latest/meta-data/iam/security-credentials/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back("GET roles token=" + req.get_header_value("X-aws-ec2-metadata-token"));
      if (req.get_header_value("X-aws-ec2-metadata-token") != "TOKEN-1") {
        res.status = 401;
        return;
      }
      res.set_content("web-role\n", "text/plain");
    });
    s.Get("/latest/meta-data/iam/security-credentials/web-role",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu);
            log.push_back("GET keys token=" + req.get_header_value("X-aws-ec2-metadata-token"));
            if (req.get_header_value("X-aws-ec2-metadata-token") != "TOKEN-1") {
              res.status = 401;
              return;
            }
            res.set_content(R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":"ASIAMETA",)"
                            R"("SecretAccessKey":"meta-secret","Token":"meta-token","Expiration":"2030-01-01T00:00:00Z"})",
                            "application/json");
          });
    server.Start();
  }
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> log;
};

TEST(AwsMetadata, TokenExchange) {
  MetadataServer md;
  auto transport = http::NewCurlTransport();
  auto c = FetchMetadataCredentials(*transport, md.server.URL("/"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->AccessKeyID, "ASIAMETA");
  EXPECT_EQ(c->SecretAccessKey, "meta-secret");
  EXPECT_EQ(c->SessionToken, "meta-token");
  EXPECT_EQ(c->Source, "instance metadata");
  EXPECT_EQ(md.log, (std::vector<std::string>{"PUT token ttl=21600", "GET roles token=TOKEN-1",
                                               "GET keys token=TOKEN-1"}));
}

TEST(AwsMetadata, FailuresNameTheStepAndNeverTheAnswer) {
  http::testing::TestServer srv;
  srv.server().Put("/latest/api/token", [](const httplib::Request&, httplib::Response& res) { res.set_content("T", "text/plain"); });
  srv.server().Get("/latest/meta-data/iam/security-credentials/",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("r", "text/plain"); });
  srv.server().Get("/latest/meta-data/iam/security-credentials/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"SecretAccessKey":"leaked" )", "application/json");
  });
  srv.Start();
  auto transport = http::NewCurlTransport();
  auto c = FetchMetadataCredentials(*transport, srv.URL(""));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "instance metadata credentials: the answer is not a JSON object");

  http::testing::TestServer none;
  none.Start();
  auto d = FetchMetadataCredentials(*transport, none.URL(""));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("instance metadata token: PUT"), std::string::npos) << d.error().message();
}

class AwsCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    home = (stdfs::temp_directory_path() / ("aws-home-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    stdfs::create_directories(home + "/.aws");
    env["HOME"] = home;
    env["AWS_EC2_METADATA_DISABLED"] = "true";
  }
  void TearDown() override { stdfs::remove_all(home); }
  void write(const std::string& rel, const std::string& text) {
    stdfs::create_directories(stdfs::path(home + "/" + rel).parent_path());
    ASSERT_TRUE(fs::WriteFile(home + "/" + rel, text));
  }

  Result<Credentials> retrieve(std::string key = "", std::string secret = "") {
    CredentialOptions o;
    o.AccessKeyID = std::move(key);
    o.SecretAccessKey = std::move(secret);
    o.Getenv = [this](const std::string& n) {
      auto it = env.find(n);
      return it == env.end() ? std::string() : it->second;
    };
    auto p = CredentialsProvider::Load(std::move(o));
    if (!p) return fail(p.error());
    return (*p)->Retrieve();
  }

  std::string home;
  std::map<std::string, std::string> env;
};

TEST_F(AwsCredentials, Order) {
  write(".aws/credentials", "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n");
  write(".aws/config", "[default]\naws_access_key_id = CONFKEY\naws_secret_access_key = confsecret\n"
                       "[profile dev]\naws_access_key_id = DEVKEY\naws_secret_access_key = devsecret\n");
  env["AWS_ACCESS_KEY_ID"] = "ENVKEY";
  env["AWS_SECRET_ACCESS_KEY"] = "envsecret";
  env["AWS_SESSION_TOKEN"] = "envtoken";

  auto c = retrieve("STATICKEY", "staticsecret");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->AccessKeyID, "STATICKEY");
  EXPECT_EQ(c->SessionToken, "");
  EXPECT_EQ(c->Source, "static");

  // An access key alone is no static pair.
  c = retrieve("STATICKEY", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "ENVKEY");
  EXPECT_EQ(c->SessionToken, "envtoken");
  EXPECT_EQ(c->Source, "environment");

  env.erase("AWS_SECRET_ACCESS_KEY");
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "FILEKEY");
  EXPECT_EQ(c->Source, "shared files");

  write(".aws/credentials", "[other]\naws_access_key_id = X\naws_secret_access_key = Y\n");
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "CONFKEY");

  env["AWS_PROFILE"] = "dev";
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "DEVKEY");

  env["AWS_PROFILE"] = "other";
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "X");
}

TEST_F(AwsCredentials, FilesNamedByTheEnvironment) {
  write("elsewhere/creds", "[default]\naws_access_key_id = A1\naws_secret_access_key = S1\n");
  write("elsewhere/conf", "[profile p]\naws_access_key_id = A2\naws_secret_access_key = S2\n");
  env["AWS_SHARED_CREDENTIALS_FILE"] = home + "/elsewhere/creds";
  env["AWS_CONFIG_FILE"] = home + "/elsewhere/conf";
  auto c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "A1");
  env["AWS_PROFILE"] = "p";
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "A2");
}

TEST_F(AwsCredentials, UnusableConfiguration) {
  env["AWS_PROFILE"] = "nowhere";
  auto c = retrieve();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "failed to get shared config profile, nowhere");

  env.erase("AWS_PROFILE");
  write(".aws/config", "[default\n");
  c = retrieve();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("line 1: section header without closing bracket"), std::string::npos);
}

TEST_F(AwsCredentials, NoneFound) {
  auto c = retrieve();
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("instance metadata is disabled"), std::string::npos) << c.error().message();
}

TEST_F(AwsCredentials, InstanceMetadataLast) {
  MetadataServer md;
  env.erase("AWS_EC2_METADATA_DISABLED");
  env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = md.server.URL("");
  auto c = retrieve();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->AccessKeyID, "ASIAMETA");
  EXPECT_EQ(c->Source, "instance metadata");

  // Any key source before it wins without asking it.
  md.log.clear();
  env["AWS_ACCESS_KEY_ID"] = "ENVKEY";
  env["AWS_SECRET_ACCESS_KEY"] = "envsecret";
  c = retrieve();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "ENVKEY");
  EXPECT_TRUE(md.log.empty());

  // A service that never answers is given up after the time limit.
  http::testing::TestServer silent;
  silent.server().Put("/latest/api/token", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  silent.Start();
  env.erase("AWS_ACCESS_KEY_ID");
  env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = silent.URL("");
  auto late = retrieve();
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message().find("no instance metadata: instance metadata token:"), std::string::npos)
      << late.error().message();

  // "TRUE" disables it too.
  env.erase("AWS_ACCESS_KEY_ID");
  env["AWS_EC2_METADATA_DISABLED"] = "TRUE";
  EXPECT_FALSE(retrieve());
  EXPECT_TRUE(md.log.empty());
}

}  // namespace
}  // namespace korvatine::aws
