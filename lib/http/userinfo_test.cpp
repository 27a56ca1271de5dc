#include "lib/http/userinfo.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/curl.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::http {
namespace {

TEST(HttpUserinfo, MovedIntoBasicAuth) {
  Request r = WithUserinfoAsBasicAuth(NewRequest("GET", "http://al%40ce:p%3Ass@127.0.0.1:8/x?q=1"));
  EXPECT_EQ(r.url, "http://127.0.0.1:8/x?q=1");
  EXPECT_EQ(r.header.Get("Authorization"), "Basic YWxAY2U6cDpzcw==");  // "al@ce:p:ss"
  Request own = NewRequest("GET", "http://u:p@h/x");
  own.header.Set("Authorization", "Bearer t");
  EXPECT_EQ(WithUserinfoAsBasicAuth(own).header.Get("Authorization"), "Bearer t");
  EXPECT_EQ(WithUserinfoAsBasicAuth(NewRequest("GET", "http://h/x")).header.Has("Authorization"), false);
}

// Served for real: the credentials reach the first server and a redirect on
// it, never the other server a redirect leads to.
TEST(HttpUserinfo, OnlyToTheirHost) {
  testing::TestServer other, first;
  std::mutex mu;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.path + " " + req.get_header_value("Authorization"));
    res.set_content("ok", "text/plain");
  };
  other.server().Get("/elsewhere", record);
  other.Start();
  first.server().Get("/start", [&](const httplib::Request& req, httplib::Response& res) {
    record(req, res);
    res.status = 302;
    res.set_header("Location", "/same");
  });
  first.server().Get("/same", [&](const httplib::Request& req, httplib::Response& res) {
    record(req, res);
    res.status = 302;
    res.set_header("Location", other.URL("/elsewhere"));
  });
  first.Start();
  UserinfoClient c(std::make_shared<Client>(NewCurlTransport()));
  std::string address = first.URL("/start");
  address.insert(7, "u:pw@");
  auto resp = c.Get(address);
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(seen, (std::vector<std::string>{"/start Basic dTpwdw==", "/same Basic dTpwdw==", "/elsewhere "}));
}

}  // namespace
}  // namespace korvatine::http
