// The one HTTP request of the command line itself (the release index), made
// with libcurl directly.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "cmd/version.hpp"
#include "lib/format/format.hpp"

namespace korvatine::cmd {

namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<std::string> curlGet(const std::string& url) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* h = curl_easy_init();
  if (!h) return fail(format("Get %q: cannot start an HTTP request", url));
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = "";
  std::string agent = "korvatine/" + (Version().empty() ? std::string("dev") : Version());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl reads only the lower-case http_proxy; the upper-case form counts too.
  if (url.rfind("http://", 0) == 0 && env("http_proxy").empty() && !env("HTTP_PROXY").empty())
    curl_easy_setopt(h, CURLOPT_PROXY, env("HTTP_PROXY").c_str());

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc == CURLE_OK) return body;

  std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  std::string msg = format("Get %q: %s", url, why);
  bool duringBody = status != 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE ||
                                    rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_BAD_CONTENT_ENCODING);
  if (duringBody) return fail(Error::withPayload(msg, BodyReadError{}));
  return fail(msg);
}

}  // namespace korvatine::cmd
