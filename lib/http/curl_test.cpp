#include "lib/http/curl.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/http/testca.hpp"
#include "lib/http/testing.hpp"
#include "lib/process/process.hpp"

namespace korvatine::http {
namespace {

using testing::TestServer;

class CurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      for (const auto& [k, v] : req.headers)
        if (k != "Host" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
          out += k + "=" + v + "\n";
      res.set_header("X-Reply", "yes");
      res.set_content(out, "text/plain");
    });
    auto body = [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.method + " " + req.get_header_value("Content-Type") + "|" +
                          req.get_header_value("Content-Length") + "|" + req.body,
                      "text/plain");
    };
    s.Post("/body", body);
    s.Put("/body", body);
    s.Patch("/body", body);
    s.Delete("/body", body);
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    server_.Start();
    transport_ = NewCurlTransport();
  }
  TestServer server_;
  std::shared_ptr<Transport> transport_;
};

TEST_F(CurlTest, GetSendsOnlyTheCallersFields) {
  auto req = NewRequest("GET", server_.URL("/echo?x=1#frag"));
  req.header.Set("X-Custom", "v");
  auto r = transport_->RoundTrip(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->statusCode, 200);
  EXPECT_EQ(r->status, "200 OK");
  EXPECT_EQ(r->header.Get("x-reply"), "yes");
  std::string body = *r->ReadBody();
  EXPECT_NE(body.find("X-Custom=v\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("Accept=*/*"), std::string::npos) << "no default Accept";
  EXPECT_EQ(body.find("User-Agent="), std::string::npos) << "no library User-Agent";
  // Compressed replies are decoded; the fields about the encoded bytes go.
  EXPECT_FALSE(r->header.Has("Content-Encoding"));

  req.header.Set("Accept-Encoding", "identity");
  auto plain = transport_->RoundTrip(req);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->contentLength, static_cast<std::int64_t>(plain->ReadBody()->size()));
}

TEST_F(CurlTest, BodiesAndMethods) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* contentType;
    const char* want;
  } cases[] = {
      {"POST", "{\"a\":1}", "application/json", "POST application/json|7|{\"a\":1}"},
      {"POST", "raw", nullptr, "POST |3|raw"},
      {"PUT", std::nullopt, nullptr, "PUT |0|"},
      {"PATCH", "p", nullptr, "PATCH |1|p"},
      {"DELETE", std::nullopt, nullptr, "DELETE ||"},
  };
  for (const auto& c : cases) {
    Request req = c.body ? NewRequest(c.method, server_.URL("/body"), *c.body) : NewRequest(c.method, server_.URL("/body"));
    if (c.contentType) req.header.Set("Content-Type", c.contentType);
    auto r = transport_->RoundTrip(req);
    ASSERT_TRUE(r) << c.method << ": " << r.error().message();
    EXPECT_EQ(r->statusCode, 201);
    EXPECT_EQ(r->status, "201 Created");
    EXPECT_EQ(*r->ReadBody(), c.want) << c.method;
  }
}

TEST_F(CurlTest, StatusesAndRedirectsAreResponses) {
  auto missing = transport_->RoundTrip(NewRequest("GET", server_.URL("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->statusCode, 404);
  EXPECT_EQ(missing->status, "404 Not Found");
  auto redirect = transport_->RoundTrip(NewRequest("GET", server_.URL("/redirect")));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->statusCode, 302) << "the transport follows no redirect";
  auto followed = Client(transport_).Get(server_.URL("/redirect"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->statusCode, 200);
  EXPECT_EQ(followed->request.url, server_.URL("/echo"));
  auto head = transport_->RoundTrip(NewRequest("HEAD", server_.URL("/echo")));
  ASSERT_TRUE(head);
  EXPECT_EQ(*head->ReadBody(), "");
}

TEST_F(CurlTest, RefusedRequests) {
  struct Case {
    Request req;
    const char* message;
  };
  Request injected = NewRequest("GET", server_.URL("/echo"));
  injected.header.Set("X-Evil", "a\r\nX-Injected: 1");
  Request badMethod = NewRequest("GE T", server_.URL("/echo"));
  std::vector<Case> cases = {
      {NewRequest("GET", "ftp://example.com/x"), "unsupported protocol scheme \"ftp\""},
      {NewRequest("GET", "http:///path"), "http: no Host in request URL"},
      {NewRequest("GET", "http://exa mple.com/"), "parse \"http://exa mple.com/\": invalid character \" \" in host name"},
      {injected, "net/http: invalid header field value for \"X-Evil\""},
      {badMethod, "net/http: invalid method \"GE T\""},
  };
  for (const auto& c : cases) {
    auto r = transport_->RoundTrip(c.req);
    ASSERT_FALSE(r) << c.req.url;
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  Request cancelled = NewRequest("GET", server_.URL("/echo"));
  cancelled.context = ctx;
  auto r = transport_->RoundTrip(cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrCanceled));
}

TEST_F(CurlTest, ConnectionRefused) {
  TestServer gone;
  gone.Start();
  std::string addr = "http://u:secret@127.0.0.1:" + std::to_string(gone.port()) + "/x";
  gone.Stop();
  auto r = Client(transport_).Get(addr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Get \"http://****:****@127.0.0.1:" + std::to_string(gone.port()) + "/x\": ", 0),
            0u)
      << r.error().message();
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
}

TEST(CurlOptions, EveryTransferIsBounded) {
  CurlOptions defaults;
  EXPECT_GT(defaults.connectTimeout.count(), 0);
  EXPECT_EQ(defaults.stallTimeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults.maxBodyBytes, size_t{512} * 1024 * 1024);
  SetStallTimeoutForTesting(std::chrono::milliseconds(1500));
  EXPECT_EQ(CurlOptions{}.stallTimeout, std::chrono::milliseconds(1500));
  SetStallTimeoutForTesting(std::chrono::milliseconds(0));
  EXPECT_EQ(CurlOptions{}.stallTimeout, kStallTimeout);
}

// A server that accepts and then sends nothing, or stops in the middle of a
// body, ends the request with a time-out naming the masked address.
TEST(CurlLimits, StalledServersTimeOut) {
  for (const char* prefix : {"", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf of a bo"}) {
    testing::StallingServer server(prefix);
    CurlOptions opts;
    opts.stallTimeout = std::chrono::milliseconds(300);
    std::string address = "http://u:secret@127.0.0.1:" + std::to_string(server.port()) + "/x";
    auto r = Client(NewCurlTransport(opts)).Get(address);
    ASSERT_FALSE(r) << prefix;
    EXPECT_EQ(r.error().message(), "Get \"http://****:****@127.0.0.1:" + std::to_string(server.port()) +
                                       "/x\": no data sent or received for 300ms: timed out");
    EXPECT_TRUE(r.error().is(ErrTimedOut));
  }
}

TEST(CurlLimits, AnnouncedBodyOverTheCapIsRefused) {
  testing::StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\n\r\nxyz");
  auto r = NewCurlTransport()->RoundTrip(NewRequest("GET", server.URL("/big")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "response body exceeds 536870912 bytes");
}

TEST(CurlProxy, Choice) {
  using Env = std::map<std::string, std::string>;
  auto choose = [](const std::string& target, const Env& env) {
    auto getenv = [&](const std::string& n) {
      auto it = env.find(n);
      return it == env.end() ? std::string() : it->second;
    };
    return ProxyFor(*url::Parse(target), getenv);
  };
  EXPECT_EQ(choose("http://forge.test/x", {{"HTTP_PROXY", "http://p:1"}}), (ProxyChoice{"http://p:1", ""}));
  EXPECT_EQ(choose("http://forge.test/x", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}),
            (ProxyChoice{"http://low:1", ""}));
  EXPECT_EQ(choose("http://forge.test/x", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}), ProxyChoice{})
      << "a CGI request's Proxy header is no proxy setting";
  EXPECT_EQ(choose("https://forge.test/x", {{"HTTP_PROXY", "http://p:1"}}), ProxyChoice{});
  EXPECT_EQ(choose("https://forge.test/x", {{"HTTPS_PROXY", "http://s:1"}, {"NO_PROXY", ".internal"}}),
            (ProxyChoice{"http://s:1", ".internal"}));
  EXPECT_EQ(choose("https://forge.test/x", {{"ALL_PROXY", "socks5://a:1"}}), (ProxyChoice{"socks5://a:1", ""}));
  for (const char* loop : {"http://localhost:8080/", "http://127.0.0.1/", "http://[::1]:80/"})
    EXPECT_EQ(choose(loop, {{"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://p:1"}}), ProxyChoice{}) << loop;
}

TEST(CurlProxy, UpperCaseHttpProxyIsUsed) {
  TestServer proxy;
  std::string seen;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.method + " " + req.target;
    res.set_content("via-proxy", "text/plain");
  });
  proxy.Start();
  std::string proxyURL = proxy.URL("");
  CurlOptions opts;
  opts.proxy = [&](const url::URL& target) {
    return ProxyFor(target, [&](const std::string& n) { return n == "HTTP_PROXY" ? proxyURL : std::string(); });
  };
  auto r = NewCurlTransport(opts)->RoundTrip(NewRequest("GET", "http://forge.test/api/v1"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r->ReadBody(), "via-proxy");
  EXPECT_EQ(seen, "GET http://forge.test/api/v1");
}

}  // namespace
}  // namespace korvatine::http

namespace korvatine::http {
namespace {

TEST(CurlLimits, BodyCapAndTotalTimeEndTheTransfer) {
  testing::TestServer server;
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sink.write("x", 1);
      return offset < 20;
    });
  });
  server.Start();
  CurlOptions capped;
  capped.maxBodyBytes = 1024;
  auto big = NewCurlTransport(capped)->RoundTrip(NewRequest("GET", server.URL("/big")));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "response body exceeds 1024 bytes");
  capped.maxBodyBytes = 4096;
  EXPECT_TRUE(NewCurlTransport(capped)->RoundTrip(NewRequest("GET", server.URL("/big"))));

  CurlOptions timed;
  timed.totalTimeout = std::chrono::milliseconds(500);
  auto slow = NewCurlTransport(timed)->RoundTrip(NewRequest("GET", server.URL("/slow")));
  EXPECT_FALSE(slow);
}

TEST(CurlTLS, TrustedCertificatesReplaceTheSystemStore) {
  fs::testing::TempDir dir;
  auto ca = testing::MakeTestCA(dir.path());
  ASSERT_TRUE(ca) << ca.error().message();
  httplib::SSLServer srv(ca->certFile.c_str(), ca->keyFile.c_str());
  srv.set_keep_alive_max_count(1);
  srv.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::yield();
  const std::string address = "https://localhost:" + std::to_string(port) + "/";

  CurlOptions system;
  system.caFile = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_FALSE(NewCurlTransport(system)->RoundTrip(NewRequest("GET", address)));

  CurlOptions file;
  file.caFile = ca->caFile;
  auto viaFile = NewCurlTransport(file)->RoundTrip(NewRequest("GET", address));
  ASSERT_TRUE(viaFile) << viaFile.error().message();
  EXPECT_EQ(viaFile->statusCode, 200);
  EXPECT_EQ(*viaFile->ReadBody(), "secure");

  // A directory of hashed certificates, as `openssl rehash` makes it.
  const std::string certs = dir.path() + "/certs";
  ASSERT_TRUE(fs::MkdirAll(certs));
  ASSERT_TRUE(fs::WriteFile(certs + "/ca.pem", *fs::ReadFile(ca->caFile)));
  process::Command rehash;
  rehash.argv = {"openssl", "rehash", certs};
  rehash.env = {"PATH=/usr/bin:/bin"};
  auto rehashed = process::Default()->Run(rehash);
  ASSERT_TRUE(rehashed && rehashed->exitCode == 0);
  CurlOptions directory;
  directory.caDir = certs;
  auto viaDir = NewCurlTransport(directory)->RoundTrip(NewRequest("GET", address));
  ASSERT_TRUE(viaDir) << viaDir.error().message();
  EXPECT_EQ(viaDir->statusCode, 200);

  srv.stop();
  th.join();
}

TEST(CurlTLS, CertificatesFromTheEnvironmentUnlessSet) {
  std::map<std::string, std::string> env{{"SSL_CERT_FILE", "/env/ca.pem"}, {"SSL_CERT_DIR", "/env/certs"}};
  auto getenv = [&](const std::string& n) { return env.count(n) ? env.at(n) : std::string(); };
  EXPECT_EQ(TrustedCertificates(CurlOptions{}, getenv), std::make_pair(std::string("/env/ca.pem"), std::string("/env/certs")));
  CurlOptions set;
  set.caFile = "/own/ca.pem";
  EXPECT_EQ(TrustedCertificates(set, getenv), std::make_pair(std::string("/own/ca.pem"), std::string("/env/certs")));
  env.clear();
  EXPECT_EQ(TrustedCertificates(CurlOptions{}, getenv), std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace korvatine::http
