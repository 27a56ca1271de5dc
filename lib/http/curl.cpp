#include "lib/http/curl.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/duration.hpp"

namespace korvatine::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool isLoopback(const std::string& host) {
  if (strings::ToLowerASCII(host) == "localhost") return true;
  unsigned char buf[16];
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, one);
  }
  return false;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

std::once_flag curlInitOnce;

std::atomic<long long> stallTimeoutMs{0};

struct Transfer {
  const Context* ctx = nullptr;
  std::chrono::milliseconds stallTimeout{0};
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
  bool stalled = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string reason;
  size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  std::string_view text = trim(line);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 1xx responses, or a proxy's) starts a new header.
    t->fields.clear();
    t->reason.clear();
    size_t sp = text.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = text.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      t->reason = sp2 == std::string_view::npos ? "" : std::string(trim(rest.substr(sp2 + 1)));
    }
  } else if (!text.empty()) {
    if ((line[0] == ' ' || line[0] == '\t') && !t->fields.empty()) {
      // An obsolete folded line continues the previous field.
      t->fields.back().second += " " + std::string(text);
    } else {
      size_t colon = text.find(':');
      if (colon != std::string_view::npos)
        t->fields.emplace_back(trim(text.substr(0, colon)), trim(text.substr(colon + 1)));
    }
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->maxBodyBytes > 0 && t->body.size() + size * count > t->maxBodyBytes) {
    t->bodyTooLarge = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->Done()) return 1;
  // libcurl calls this about once a second also while nothing moves.
  auto now = std::chrono::steady_clock::now();
  if (down + up != t->moved) {
    t->moved = down + up;
    t->lastProgress = now;
  } else if (t->stallTimeout.count() > 0 && now - t->lastProgress >= t->stallTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions options) : options_(std::move(options)) {}
  ~CurlTransport() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  Result<Response> RoundTrip(const Request& req) override {
    auto parsed = url::Parse(req.url);
    if (!parsed) return fail(parsed.error());
    url::URL u = *parsed;
    if (u.scheme != "http" && u.scheme != "https") return fail(format("unsupported protocol scheme %q", u.scheme));
    if (u.host.empty()) return fail("http: no Host in request URL");
    const std::string method = req.Method();
    if (!isToken(method)) return fail(format("net/http: invalid method %q", method));
    for (const auto& [name, value] : req.header.Fields()) {
      if (!isToken(name)) return fail(format("net/http: invalid header field name %q", name));
      // A line break in a value would let it smuggle in fields or requests.
      if (value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos)
        return fail(format("net/http: invalid header field value for %q", name));
    }
    if (Error e = req.context.Err(); !e.empty()) return fail(e);

    std::optional<std::string> body;
    if (req.body) {
      auto content = req.body->ReadAll();
      (void)req.body->Close();
      if (!content) return fail(content.error());
      body = std::move(*content);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      body = std::string();  // sent with "Content-Length: 0", which servers expect
    }

    u.fragment.clear();
    u.rawFragment.clear();
    const std::string target = u.String();

    CURL* h = acquire();
    struct Release {
      CurlTransport* t;
      CURL* h;
      curl_slist* headers = nullptr;
      ~Release() {
        curl_slist_free_all(headers);
        t->release(h);
      }
    } guard{this, h};
    if (!h) return fail("curl: cannot start a transfer");

    Transfer t;
    t.ctx = &req.context;
    t.maxBodyBytes = options_.maxBodyBytes;
    t.stallTimeout = options_.stallTimeout;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    // A body announced larger than the cap is refused before it arrives.
    if (options_.maxBodyBytes > 0)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
    if (options_.totalTimeout.count() > 0)
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Trusted certificates from the environment, as OpenSSL's own tools and Go programs take them.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0') curl_easy_setopt(h, CURLOPT_CAPATH, d);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const auto [caFile, caDir] = TrustedCertificates(options_, [](const std::string& name) {
      const char* v = std::getenv(name.c_str());
      return std::string(v ? v : "");
    });
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    if (!caDir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());

    ProxyChoice proxy = options_.proxy ? options_.proxy(u) : ProxyFromEnvironment(u);
    // Set even when empty, so that libcurl does not read the environment again.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());

    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      }
    }

    bool decode = !req.header.Has("Accept-Encoding") && method != "HEAD";
    if (decode) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    for (const auto& [name, value] : req.header.Fields()) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      guard.headers = curl_slist_append(guard.headers, line.c_str());
    }
    // No field of libcurl's own making: no "Expect: 100-continue" pause, no
    // default Accept, and no form content type on bodies the caller did not type.
    guard.headers = curl_slist_append(guard.headers, "Expect:");
    if (!req.header.Has("Accept")) guard.headers = curl_slist_append(guard.headers, "Accept:");
    if (body && !req.header.Has("Content-Type")) guard.headers = curl_slist_append(guard.headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, guard.headers);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      if (Error e = req.context.Err(); !e.empty()) return fail(e);
      if (t.stalled)
        return fail(Error::wrapping(
            format("no data sent or received for %s: %s", timefmt::FormatDuration(t.stallTimeout), ErrTimedOut.message()),
            {ErrTimedOut}));
      if (t.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return fail(format("response body exceeds %d bytes", t.maxBodyBytes));
      std::string message = errbuf[0] ? std::string(trim(errbuf)) : curl_easy_strerror(rc);
      return fail(url::RedactText(message));
    }

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    Response resp;
    resp.statusCode = static_cast<int>(code);
    std::string reason = t.reason.empty() ? StatusText(resp.statusCode) : t.reason;
    resp.status = std::to_string(code) + (reason.empty() ? "" : " " + reason);
    for (auto& [name, value] : t.fields) resp.header.Add(name, std::move(value));
    std::string encoding = strings::ToLowerASCII(resp.header.Get("Content-Encoding"));
    if (decode && !encoding.empty() && encoding != "identity") {
      // libcurl decoded the body: the fields describe bytes the caller never sees.
      resp.header.Del("Content-Encoding");
      resp.header.Del("Content-Length");
    } else if (std::string cl = resp.header.Get("Content-Length"); !cl.empty()) {
      char* end = nullptr;
      long long n = std::strtoll(cl.c_str(), &end, 10);
      if (end && *end == '\0' && n >= 0) resp.contentLength = n;
    }
    resp.body = NewStringBody(std::move(t.body));
    resp.request = req;
    return resp;
  }

 private:
  CURL* acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    // libcurl is opened with the first request, not with the transport: most
    // runs build a client and never send anything.
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_easy_init();
  }
  // Handles are kept, with their open connections, for the next request.
  void release(CURL* h) {
    if (!h) return;
    curl_easy_reset(h);
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(h);
  }

  CurlOptions options_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

ProxyChoice ProxyFor(const url::URL& target, const std::function<std::string(const std::string&)>& getenv) {
  auto first = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      std::string v = getenv(n);
      if (!v.empty()) return v;
    }
    return std::string();
  };
  ProxyChoice c;
  if (isLoopback(target.Hostname())) return c;
  if (target.scheme == "https") {
    c.proxy = first({"https_proxy", "HTTPS_PROXY"});
  } else if (getenv("REQUEST_METHOD").empty()) {
    c.proxy = first({"http_proxy", "HTTP_PROXY"});
  } else {
    c.proxy = first({"http_proxy"});
  }
  if (c.proxy.empty()) c.proxy = first({"all_proxy", "ALL_PROXY"});
  if (c.proxy.empty()) return c;
  c.noProxy = first({"no_proxy", "NO_PROXY"});
  return c;
}

ProxyChoice ProxyFromEnvironment(const url::URL& target) {
  return ProxyFor(target, [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v ? v : "");
  });
}

std::pair<std::string, std::string> TrustedCertificates(const CurlOptions& options,
                                                        const std::function<std::string(const std::string&)>& getenv) {
  return {options.caFile.empty() ? getenv("SSL_CERT_FILE") : options.caFile,
          options.caDir.empty() ? getenv("SSL_CERT_DIR") : options.caDir};
}

std::chrono::milliseconds StallTimeout() {
  long long ms = stallTimeoutMs.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kStallTimeout);
}

void SetStallTimeoutForTesting(std::chrono::milliseconds limit) { stallTimeoutMs.store(limit.count()); }

std::shared_ptr<Transport> NewCurlTransport(CurlOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace korvatine::http
